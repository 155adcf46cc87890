#include "platform/preference_collection.h"

#include <QHash>
#include <QSet>

#include "platform/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstring>

namespace {

bool isJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Writes `id` as a JSON string the way JsonWriter writes one, so that an assembled object reads
// exactly like one written whole.
void appendJsonString(QByteArray& out, const QString& id) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const QByteArray utf8 = id.toUtf8();
    out.append('"');
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && c != '"' && c != '\\') {
            out.append(c);
            continue;
        }
        out.append('\\');
        switch (c) {
        case '"':
        case '\\':
            out.append(c);
            break;
        case '\b':
            out.append('b');
            break;
        case '\f':
            out.append('f');
            break;
        case '\n':
            out.append('n');
            break;
        case '\r':
            out.append('r');
            break;
        case '\t':
            out.append('t');
            break;
        default:
            out.append("u00").append(kHexDigits[u >> 4]).append(kHexDigits[u & 0xF]);
        }
    }
    out.append('"');
}

// The elements of a list entry's text, without its brackets; a text that is no list stands for
// one element.
QByteArrayView listEntryElements(const QByteArray& text) {
    QByteArrayView view(text);
    while (!view.isEmpty() && isJsonBlank(view.front())) {
        view = view.sliced(1);
    }
    while (!view.isEmpty() && isJsonBlank(view.back())) {
        view.chop(1);
    }
    if (view.size() >= 2 && view.front() == '[' && view.back() == ']') {
        view = view.sliced(1, view.size() - 2);
        while (!view.isEmpty() && isJsonBlank(view.front())) {
            view = view.sliced(1);
        }
        while (!view.isEmpty() && isJsonBlank(view.back())) {
            view.chop(1);
        }
    }
    return view;
}

// Reads a whole text event by event, noting where each member of the root object, or each
// element of the root list, stands in it, without building any value.
class CollectionSplitter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CollectionSplitter> {
public:
    CollectionSplitter(const QByteArray& text, const rapidjson::MemoryStream& stream,
                       const PreferenceCollection::Layout& layout)
        : m_text(text), m_stream(stream), m_layout(layout) {}

    QString rootError;
    bool tooDeep = false;

    bool Default() { return scalar(); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalar(); }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        if (m_depth == 2 && m_groupNext) {
            m_group = QString::fromUtf8(str, length);
            m_hasGroup = true;
        }
        return scalar();
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        if (m_depth == 1) {
            m_id = QString::fromUtf8(str, length);
            m_valueStart = skip(qsizetype(m_stream.Tell()), ":");
        } else if (m_depth == 2) {
            m_groupNext = !m_layout.groupMember.isEmpty() &&
                          QByteArrayView(str, length) == QByteArrayView(m_layout.groupMember);
        }
        return true;
    }
    bool StartObject() { return enter(true); }
    bool StartArray() { return enter(false); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool EndArray(rapidjson::SizeType) { return leave(); }

    QList<PreferenceCollection::Entry> takeEntries() {
        if (m_layout.shape == PreferenceCollection::Shape::object) {
            return std::move(m_entries);
        }
        if (m_runs.isEmpty() && !m_leading.isEmpty()) {
            m_runs.append({QString(), std::move(m_leading)});
        }
        QList<PreferenceCollection::Entry> entries;
        entries.reserve(m_runs.size());
        QSet<QString> used;
        for (const Run& run : std::as_const(m_runs)) {
            QString id = run.id;
            for (int n = 2; used.contains(id); ++n) {
                id = run.id + QLatin1Char('#') + QString::number(n);
            }
            used.insert(id);
            qsizetype size = 2;
            for (const QByteArrayView element : run.elements) {
                size += element.size() + 1;
            }
            QByteArray text;
            text.reserve(size);
            text.append('[');
            for (qsizetype i = 0; i < run.elements.size(); ++i) {
                if (i > 0) {
                    text.append(',');
                }
                text.append(run.elements[i]);
            }
            text.append(']');
            entries.append({id, std::move(text)});
        }
        return entries;
    }

private:
    struct Run {
        QString id;
        QList<QByteArrayView> elements;
    };

    qsizetype skip(qsizetype pos, const char* also) const {
        while (pos < m_text.size() &&
               (isJsonBlank(m_text[pos]) || std::strchr(also, m_text[pos]) != nullptr)) {
            ++pos;
        }
        return pos;
    }

    bool isObjectShape() const { return m_layout.shape == PreferenceCollection::Shape::object; }

    bool enter(bool object) {
        if (m_depth == 0) {
            if (object != isObjectShape()) {
                return refuseRoot();
            }
            m_afterPrevious = qsizetype(m_stream.Tell());
        } else if (m_depth == 1 && !isObjectShape()) {
            beginElement(object);
        } else if (m_depth == 2) {
            m_groupNext = false;
        }
        if (++m_depth > JsonDocument::kMaxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }

    bool leave() {
        --m_depth;
        if (m_depth == 1) {
            valueEnded();
        }
        return true;
    }

    bool scalar() {
        if (m_depth == 0) {
            return refuseRoot();
        }
        if (m_depth == 1) {
            if (!isObjectShape()) {
                beginElement(false);
            }
            valueEnded();
        } else if (m_depth == 2) {
            m_groupNext = false;
        }
        return true;
    }

    bool refuseRoot() {
        rootError = isObjectShape() ? QStringLiteral("the stored value is not a JSON object")
                                    : QStringLiteral("the stored value is not a JSON list");
        return false;
    }

    void beginElement(bool object) {
        m_valueStart = skip(m_afterPrevious, ",");
        m_elementIsObject = object;
        m_hasGroup = false;
        m_groupNext = false;
    }

    void valueEnded() {
        const qsizetype end = qsizetype(m_stream.Tell());
        const QByteArrayView value = QByteArrayView(m_text).sliced(m_valueStart, end - m_valueStart);
        m_afterPrevious = end;
        if (isObjectShape()) {
            const auto it = m_positions.constFind(m_id);
            if (it == m_positions.cend()) {
                m_positions.insert(m_id, m_entries.size());
                m_entries.append({m_id, value.toByteArray()});
            } else {
                m_entries[*it].text = value.toByteArray();
            }
        } else if (m_layout.groupMember.isEmpty()) {
            m_runs.append({QString::number(m_runs.size()), {value}});
        } else if (m_elementIsObject && m_hasGroup) {
            if (m_runs.isEmpty() || m_runs.last().id != m_group) {
                m_runs.append({m_group, {}});
                if (m_runs.size() == 1) {
                    m_runs.last().elements = std::move(m_leading);
                    m_leading.clear();
                }
            }
            m_runs.last().elements.append(value);
        } else if (m_runs.isEmpty()) {
            m_leading.append(value);
        } else {
            m_runs.last().elements.append(value);
        }
    }

    const QByteArray& m_text;
    const rapidjson::MemoryStream& m_stream;
    const PreferenceCollection::Layout& m_layout;
    int m_depth = 0;
    qsizetype m_afterPrevious = 0;
    qsizetype m_valueStart = 0;
    QString m_id;
    bool m_elementIsObject = false;
    bool m_groupNext = false;
    bool m_hasGroup = false;
    QString m_group;
    QList<PreferenceCollection::Entry> m_entries; // object members
    QHash<QString, qsizetype> m_positions;
    QList<Run> m_runs;               // list entries
    QList<QByteArrayView> m_leading; // elements before the first that names its run
};

} // namespace

PreferenceCollection::PreferenceCollection(Shape shape, QList<Entry> entries)
    : m_shape(shape), m_entries(std::move(entries)) {}

PreferenceCollection PreferenceCollection::wholeText(Shape shape, QByteArray text) {
    PreferenceCollection value(shape, {});
    value.m_wholeText = std::move(text);
    return value;
}

QByteArray PreferenceCollection::toText() const {
    return m_wholeText ? *m_wholeText : assemble(m_shape, m_entries);
}

QByteArray PreferenceCollection::assemble(Shape shape, const QList<Entry>& entries) {
    qsizetype size = 2;
    for (const Entry& entry : entries) {
        size += entry.text.size() + 1 + (shape == Shape::object ? entry.id.size() + 3 : 0);
    }
    QByteArray out;
    out.reserve(size);
    out.append(shape == Shape::object ? '{' : '[');
    bool first = true;
    for (const Entry& entry : entries) {
        if (shape == Shape::object) {
            if (!first) {
                out.append(',');
            }
            appendJsonString(out, entry.id);
            out.append(':');
            out.append(entry.text);
        } else {
            const QByteArrayView elements = listEntryElements(entry.text);
            if (elements.isEmpty()) {
                continue;
            }
            if (!first) {
                out.append(',');
            }
            out.append(elements);
        }
        first = false;
    }
    out.append(shape == Shape::object ? '}' : ']');
    return out;
}

std::optional<QList<PreferenceCollection::Entry>>
PreferenceCollection::split(const Layout& layout, const QByteArray& text, QString* error) {
    rapidjson::MemoryStream stream(text.constData(), size_t(text.size()));
    CollectionSplitter splitter(text, stream, layout);
    rapidjson::Reader reader;
    rapidjson::ParseResult outcome =
        reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag>(stream,
                                                                                                    splitter);
    if (!outcome.IsError() && qsizetype(stream.Tell()) != text.size()) {
        // The reader takes a NUL byte for the end of the text; what follows it is still there.
        outcome.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    }
    if (outcome.IsError()) {
        if (error) {
            if (!splitter.rootError.isEmpty()) {
                *error = splitter.rootError;
            } else {
                *error = QStringLiteral("invalid JSON at offset %1: %2")
                             .arg(outcome.Offset())
                             .arg(splitter.tooDeep
                                      ? QStringLiteral("nested more than %1 levels deep")
                                            .arg(JsonDocument::kMaxDepth)
                                      : QString::fromUtf8(rapidjson::GetParseError_En(outcome.Code())));
            }
        }
        return std::nullopt;
    }
    return splitter.takeEntries();
}

QByteArray PreferenceCollection::shapeName(Shape shape) {
    return shape == Shape::object ? QByteArrayLiteral("object") : QByteArrayLiteral("list");
}

std::optional<PreferenceCollection::Shape> PreferenceCollection::shapeFromName(const QByteArray& name) {
    if (name == "object") {
        return Shape::object;
    }
    if (name == "list") {
        return Shape::list;
    }
    return std::nullopt;
}

#include "platform/preference_collection.h"

#include <QHash>
#include <QSet>

#include "platform/byte_arena.h"
#include "platform/json.h"
#include "platform/json_structure.h"

#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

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
    while (!view.isEmpty() && JsonStructure::isBlank(view.front())) {
        view = view.sliced(1);
    }
    while (!view.isEmpty() && JsonStructure::isBlank(view.back())) {
        view.chop(1);
    }
    if (view.size() >= 2 && view.front() == '[' && view.back() == ']') {
        view = view.sliced(1, view.size() - 2);
        while (!view.isEmpty() && JsonStructure::isBlank(view.front())) {
            view = view.sliced(1);
        }
        while (!view.isEmpty() && JsonStructure::isBlank(view.back())) {
            view.chop(1);
        }
    }
    return view;
}

// Reads a whole list event by event, noting where each element of the root list stands in it,
// without building any value.
class ListSplitter : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ListSplitter> {
public:
    ListSplitter(const QByteArray& text, const rapidjson::MemoryStream& stream,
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
        if (m_depth == 2) {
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
               (JsonStructure::isBlank(m_text[pos]) || std::strchr(also, m_text[pos]) != nullptr)) {
            ++pos;
        }
        return pos;
    }

    bool enter(bool object) {
        if (m_depth == 0) {
            if (object) {
                return refuseRoot();
            }
            m_afterPrevious = qsizetype(m_stream.Tell());
        } else if (m_depth == 1) {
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
            beginElement(false);
            valueEnded();
        } else if (m_depth == 2) {
            m_groupNext = false;
        }
        return true;
    }

    bool refuseRoot() {
        rootError = QStringLiteral("the stored value is not a JSON list");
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
        if (m_layout.groupMember.isEmpty()) {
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
    bool m_elementIsObject = false;
    bool m_groupNext = false;
    bool m_hasGroup = false;
    QString m_group;
    QList<Run> m_runs;               // list entries
    QList<QByteArrayView> m_leading; // elements before the first that names its run
};


// ---- an object split on all cores ----

// Where one member of the root object stands in its text.
struct RootMemberSpan {
    qsizetype nameBegin = 0; // at the opening quote
    qsizetype nameEnd = 0;   // past the closing quote
    qsizetype valueBegin = 0;
    qsizetype valueEnd = 0;
};

// Finds the members of a root object by its structure alone: strings, brackets, the colons and
// commas between members. Whether each name and value is well-formed JSON is checked afterwards,
// member by member on all cores; together that is what reading the whole text checks.
class RootObjectScan {
public:
    explicit RootObjectScan(const QByteArray& text) : m_data(text.constData()), m_size(text.size()) {}

    bool run() {
        qsizetype pos = blanks(0);
        if (pos == m_size) {
            return fail(0, rapidjson::kParseErrorDocumentEmpty);
        }
        if (m_data[pos] != '{') {
            if (std::strchr("[\"-0123456789tfn", m_data[pos]) != nullptr && m_data[pos] != '\0') {
                notObject = true;
                return false;
            }
            return fail(pos, rapidjson::kParseErrorValueInvalid);
        }
        pos = blanks(pos + 1);
        if (pos < m_size && m_data[pos] == '}') {
            return atEnd(pos + 1);
        }
        for (;;) {
            if (pos == m_size || m_data[pos] != '"') {
                return fail(pos, rapidjson::kParseErrorObjectMissName);
            }
            RootMemberSpan member;
            member.nameBegin = pos;
            member.nameEnd = stringEnd(pos);
            if (member.nameEnd < 0) {
                return fail(pos, rapidjson::kParseErrorStringMissQuotationMark);
            }
            pos = blanks(member.nameEnd);
            if (pos == m_size || m_data[pos] != ':') {
                return fail(pos, rapidjson::kParseErrorObjectMissColon);
            }
            pos = blanks(pos + 1);
            member.valueBegin = pos;
            member.valueEnd = valueEnd(pos);
            if (member.valueEnd <= pos) {
                return fail(pos, rapidjson::kParseErrorValueInvalid);
            }
            members.append(member);
            pos = blanks(member.valueEnd);
            if (pos < m_size && m_data[pos] == ',') {
                pos = blanks(pos + 1);
                continue;
            }
            if (pos < m_size && m_data[pos] == '}') {
                return atEnd(pos + 1);
            }
            return fail(pos, rapidjson::kParseErrorObjectMissCommaOrCurlyBracket);
        }
    }

    QList<RootMemberSpan> members;
    bool notObject = false;
    qsizetype errorOffset = 0;
    rapidjson::ParseErrorCode errorCode = rapidjson::kParseErrorNone;

private:
    bool fail(qsizetype offset, rapidjson::ParseErrorCode code) {
        errorOffset = offset;
        errorCode = code;
        return false;
    }

    // Only blanks may follow the root; a NUL byte is not one.
    bool atEnd(qsizetype pos) {
        pos = blanks(pos);
        return pos == m_size || fail(pos, rapidjson::kParseErrorDocumentRootNotSingular);
    }

    qsizetype blanks(qsizetype pos) const {
        while (pos < m_size && JsonStructure::isBlank(m_data[pos])) {
            ++pos;
        }
        return pos;
    }

    // Past the closing quote of the string opening at `pos`, or -1. A quote closes the string
    // unless an odd run of backslashes stands before it.
    qsizetype stringEnd(qsizetype pos) const {
        return JsonStructure::stringEnd(m_data, m_size, pos);
    }

    // Past the value starting at `pos`; `pos` itself when there is none, -1 when it is cut off.
    qsizetype valueEnd(qsizetype pos) const { return JsonStructure::valueEnd(m_data, m_size, pos); }

    const char* m_data;
    qsizetype m_size;
};

// Reads one JSON value checking what reading it within the whole text checks, without keeping
// anything: its nesting counts from the root object it is a member of.
class MemberValueCheck : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MemberValueCheck> {
public:
    explicit MemberValueCheck(bool readsName = false) : m_readsName(readsName) {}

    bool tooDeep = false;
    QString name; // the text of a name read with readsName

    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        if (m_readsName) {
            name = QString::fromUtf8(str, qsizetype(length));
        }
        return true;
    }
    bool Key(const char*, rapidjson::SizeType, bool) { return true; }
    bool StartObject() { return enter(); }
    bool StartArray() { return enter(); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool EndArray(rapidjson::SizeType) { return leave(); }

private:
    bool enter() {
        if (++m_depth + 1 > JsonDocument::kMaxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --m_depth;
        return true;
    }
    bool m_readsName;
    int m_depth = 0;
};

struct MemberProblem {
    qsizetype offset = 0;
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
    bool tooDeep = false;
};

// Reads the text [begin, end) of `data` as one JSON value; the problem, offset in the whole text.
template <unsigned kFlags>
std::optional<MemberProblem> checkJsonValue(const char* data, qsizetype begin, qsizetype end,
                                            MemberValueCheck& check) {
    rapidjson::MemoryStream stream(data + begin, size_t(end - begin));
    rapidjson::Reader reader;
    rapidjson::ParseResult outcome = reader.Parse<kFlags>(stream, check);
    if (!outcome.IsError() && qsizetype(stream.Tell()) != end - begin) {
        outcome.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    }
    if (!outcome.IsError()) {
        return std::nullopt;
    }
    return MemberProblem{begin + qsizetype(outcome.Offset()), outcome.Code(), check.tooDeep};
}

// A member's name as the text stands for it: most names are plain ASCII and are taken as they
// are, the others read as a JSON string.
std::optional<MemberProblem> readMemberName(const char* data, const RootMemberSpan& span, QString& name) {
    const QByteArrayView inner(data + span.nameBegin + 1, span.nameEnd - span.nameBegin - 2);
    const bool plain = std::all_of(inner.begin(), inner.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80 && c != '\\';
    });
    if (plain) {
        name = QString::fromLatin1(inner);
        return std::nullopt;
    }
    MemberValueCheck check(true);
    std::optional<MemberProblem> problem =
        checkJsonValue<rapidjson::kParseValidateEncodingFlag>(data, span.nameBegin, span.nameEnd, check);
    name = std::move(check.name);
    return problem;
}

// Below this many members a text is split on the calling thread alone.
constexpr qsizetype kMinMembersForWorkers = 512;

QString objectSplitError(qsizetype offset, const QString& why) {
    return QStringLiteral("invalid JSON at offset %1: %2").arg(offset).arg(why);
}

QString memberProblemText(const MemberProblem& problem) {
    return objectSplitError(problem.offset,
                            problem.tooDeep
                                ? QStringLiteral("nested more than %1 levels deep").arg(JsonDocument::kMaxDepth)
                                : QString::fromUtf8(rapidjson::GetParseError_En(problem.code)));
}

// A root object's members found by its structure, with their names read: what is left to check
// is whether each value is JSON, for the members before the first name that is none.
struct ScannedRootObject {
    QList<RootMemberSpan> spans;
    QList<QString> names;
    qsizetype valuesToCheck = 0;
    std::optional<MemberProblem> nameProblem; // of member valuesToCheck
};

std::optional<ScannedRootObject> scanRootObject(const QByteArray& text, QString* error) {
    RootObjectScan scan(text);
    if (!scan.run()) {
        if (error) {
            *error = scan.notObject
                         ? QStringLiteral("the stored value is not a JSON object")
                         : objectSplitError(scan.errorOffset,
                                            QString::fromUtf8(rapidjson::GetParseError_En(scan.errorCode)));
        }
        return std::nullopt;
    }
    ScannedRootObject scanned;
    scanned.spans = std::move(scan.members);
    const qsizetype count = scanned.spans.size();
    scanned.names.resize(count);
    scanned.valuesToCheck = count;
    // Names are short and mostly plain: read here, they let a store compare the entries with what
    // it holds while the values are still being checked.
    for (qsizetype i = 0; i < count; ++i) {
        if ((scanned.nameProblem = readMemberName(text.constData(), scanned.spans[i], scanned.names[i]))) {
            scanned.valuesToCheck = i;
            break;
        }
    }
    return scanned;
}

// The runs of members checked by one task each: a few per core even out runs that take longer.
QList<std::pair<qsizetype, qsizetype>> memberRuns(qsizetype count) {
    QList<std::pair<qsizetype, qsizetype>> runs;
    const qsizetype runLength =
        count < kMinMembersForWorkers ? std::max<qsizetype>(count, 1)
                                      : std::max<qsizetype>(64, count / (4 * QThread::idealThreadCount()) + 1);
    for (qsizetype begin = 0; begin < count; begin += runLength) {
        runs.append({begin, std::min(count, begin + runLength)});
    }
    return runs;
}

// Checks the values of the members in `run` as JSON, noting each one's problem; stops at the
// first, as the text's first problem is in this run or an earlier one.
void checkMemberValues(const QByteArray& text, const QList<RootMemberSpan>& spans,
                       std::pair<qsizetype, qsizetype> run, QList<std::optional<MemberProblem>>& problems) {
    for (qsizetype i = run.first; i < run.second; ++i) {
        MemberValueCheck check;
        problems[i] =
            checkJsonValue<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag>(
                text.constData(), spans[i].valueBegin, spans[i].valueEnd, check);
        if (problems[i]) {
            return;
        }
    }
}

// The text's first problem: a value before the first unreadable name, or that name.
std::optional<QString> firstObjectProblem(const ScannedRootObject& scanned,
                                          const QList<std::optional<MemberProblem>>& problems) {
    for (qsizetype i = 0; i < scanned.valuesToCheck; ++i) {
        if (problems[i]) {
            return memberProblemText(*problems[i]);
        }
    }
    if (scanned.nameProblem) {
        return memberProblemText(*scanned.nameProblem);
    }
    return std::nullopt;
}

// The entries in the order of their first statement, each with its last value as `valueOf` gives it.
template <class ValueOf>
QList<PreferenceCollection::Entry> objectEntries(ScannedRootObject& scanned, ValueOf valueOf) {
    const qsizetype count = scanned.spans.size();
    QList<PreferenceCollection::Entry> entries;
    entries.reserve(count);
    QHash<QString, qsizetype> placeOf;
    placeOf.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const auto at = placeOf.constFind(scanned.names[i]);
        if (at == placeOf.cend()) {
            placeOf.insert(scanned.names[i], entries.size());
            entries.append({std::move(scanned.names[i]), valueOf(i)});
        } else {
            entries[*at].text = valueOf(i);
        }
    }
    return entries;
}

QByteArray valueInPlace(const QByteArray& text, const RootMemberSpan& span) {
    return QByteArray::fromRawData(text.constData() + span.valueBegin, span.valueEnd - span.valueBegin);
}

// Splits an object with every value checked before it returns; `copyTexts` puts the values into
// one buffer of their own (each followed by a NUL byte), copied by the threads that check them.
std::optional<QList<PreferenceCollection::Entry>> splitObject(const QByteArray& text, QString* error,
                                                             bool copyTexts) {
    std::optional<ScannedRootObject> scanned = scanRootObject(text, error);
    if (!scanned) {
        return std::nullopt;
    }
    const QList<RootMemberSpan>& spans = scanned->spans;
    const qsizetype count = spans.size();
    std::vector<qsizetype> offsets(size_t(count) + 1, 0);
    for (qsizetype i = 0; i < count; ++i) {
        offsets[size_t(i) + 1] = offsets[size_t(i)] + (spans[i].valueEnd - spans[i].valueBegin) + 1;
    }
    QByteArray arena(copyTexts ? offsets.back() : 0, Qt::Uninitialized);
    char* const base = arena.data(); // taken once: once a piece shares the buffer, data() would copy it
    adviseLargePages(base, arena.size());

    QList<std::optional<MemberProblem>> problems(count);
    const auto checkRun = [&](const std::pair<qsizetype, qsizetype>& run) {
        checkMemberValues(text, spans, run, problems);
        if (copyTexts) {
            for (qsizetype i = run.first; i < run.second; ++i) {
                const qsizetype size = spans[i].valueEnd - spans[i].valueBegin;
                std::memcpy(base + offsets[size_t(i)], text.constData() + spans[i].valueBegin, size_t(size));
                base[offsets[size_t(i)] + size] = '\0';
            }
        }
    };
    const QList<std::pair<qsizetype, qsizetype>> runs = memberRuns(scanned->valuesToCheck);
    if (runs.size() <= 1) {
        for (const auto& run : runs) {
            checkRun(run);
        }
    } else {
        QtConcurrent::blockingMap(runs, checkRun);
    }
    if (std::optional<QString> problem = firstObjectProblem(*scanned, problems)) {
        if (error) {
            *error = std::move(*problem);
        }
        return std::nullopt;
    }
    return objectEntries(*scanned, [&](qsizetype i) {
        return copyTexts ? sharedArenaPiece(arena, offsets[size_t(i)], offsets[size_t(i) + 1] - offsets[size_t(i)] - 1)
                         : valueInPlace(text, spans[i]);
    });
}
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
    if (layout.shape == Shape::object) {
        return splitObject(text, error, true);
    }
    rapidjson::MemoryStream stream(text.constData(), size_t(text.size()));
    ListSplitter splitter(text, stream, layout);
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

std::optional<QList<PreferenceCollection::Entry>>
PreferenceCollection::splitInPlace(const Layout& layout, const QByteArray& text, QString* error) {
    if (layout.shape == Shape::object) {
        ObjectSplit split(text);
        if (!split.finish(error)) {
            return std::nullopt;
        }
        return split.entries();
    }
    return split(layout, text, error);
}

// What the threads checking an object's values share with the split that waits for them.
struct PreferenceCollection::ObjectSplit::Checks {
    QByteArray text; // a reference to the caller's bytes, kept while the checks read them
    ScannedRootObject scanned;
    QList<std::pair<qsizetype, qsizetype>> runs;
    QList<std::optional<MemberProblem>> problems;
    QFuture<void> running;
};

PreferenceCollection::ObjectSplit::ObjectSplit(const QByteArray& text) {
    std::optional<ScannedRootObject> scanned = scanRootObject(text, &m_error);
    if (!scanned) {
        return;
    }
    if (scanned->nameProblem) {
        // No entries to hand out: the text's first problem is found now, which is rare.
        QList<std::optional<MemberProblem>> problems(scanned->spans.size());
        checkMemberValues(text, scanned->spans, {0, scanned->valuesToCheck}, problems);
        m_error = firstObjectProblem(*scanned, problems).value_or(QString());
        return;
    }
    m_checks = std::make_unique<Checks>();
    Checks& checks = *m_checks;
    checks.text = text;
    checks.problems.resize(scanned->spans.size());
    checks.runs = memberRuns(scanned->valuesToCheck);
    // The names are taken by the entries below; the checks need only the spans.
    m_entries = objectEntries(*scanned, [&](qsizetype i) { return valueInPlace(text, scanned->spans[i]); });
    checks.scanned = std::move(*scanned);
    if (checks.runs.size() > 1) {
        checks.running = QtConcurrent::map(checks.runs, [&checks](const std::pair<qsizetype, qsizetype>& run) {
            checkMemberValues(checks.text, checks.scanned.spans, run, checks.problems);
        });
    } else {
        for (const auto& run : std::as_const(checks.runs)) {
            checkMemberValues(checks.text, checks.scanned.spans, run, checks.problems);
        }
    }
}

PreferenceCollection::ObjectSplit::~ObjectSplit() {
    if (m_checks) {
        m_checks->running.cancel();
        m_checks->running.waitForFinished();
    }
}

const QList<PreferenceCollection::Entry>& PreferenceCollection::ObjectSplit::entries() const {
    static const QList<Entry> kNoEntries;
    return m_entries ? *m_entries : kNoEntries;
}

bool PreferenceCollection::ObjectSplit::finish(QString* error) {
    if (m_checks) {
        m_checks->running.waitForFinished();
        if (std::optional<QString> problem = firstObjectProblem(m_checks->scanned, m_checks->problems)) {
            m_error = std::move(*problem);
            m_entries.reset();
            m_checks.reset();
        }
    }
    if (!m_entries && error) {
        *error = m_error;
    }
    return m_entries.has_value();
}

// ---- an object read a piece at a time ----

PreferenceCollection::ObjectStream::ObjectStream(Member member, bool checkMembers)
    : m_member(std::move(member)), m_checkMembers(checkMembers) {}

bool PreferenceCollection::ObjectStream::feed(QByteArrayView bytes) {
    if (!m_error.isEmpty()) {
        return false;
    }
    m_window.append(bytes);
    if (m_window.size() >= m_rescanAt) {
        scan(false);
    }
    return m_error.isEmpty();
}

bool PreferenceCollection::ObjectStream::finish() {
    if (m_error.isEmpty()) {
        scan(true);
    }
    return m_error.isEmpty();
}

// Reads what the window holds complete; a member cut off by its end is read again once more has
// come (the window at least twice as long, so that a large member is not read over and over).
void PreferenceCollection::ObjectStream::scan(bool ended) {
    const char* const data = m_window.constData();
    const qsizetype size = m_window.size();
    const auto blanks = [&](qsizetype pos) {
        while (pos < size && JsonStructure::isBlank(data[pos])) {
            ++pos;
        }
        return pos;
    };
    const auto fail = [&](qsizetype pos, rapidjson::ParseErrorCode code) {
        m_error = objectSplitError(m_base + pos, QString::fromUtf8(rapidjson::GetParseError_En(code)));
    };
    const auto failMember = [&](MemberProblem problem) {
        problem.offset += m_base;
        m_error = memberProblemText(problem);
    };
    // What is left from `pos` waits for more; false when nothing more comes.
    const auto waitFrom = [&](qsizetype pos) {
        m_pos = pos;
        m_rescanAt = 2 * (size - pos);
        return !ended;
    };
    for (;;) {
        const qsizetype pos = blanks(m_pos);
        if (pos == size) {
            if (waitFrom(pos) || m_expect == Expect::end) {
                break;
            }
            if (m_expect == Expect::root) {
                m_error = objectSplitError(0, QString::fromUtf8(rapidjson::GetParseError_En(
                                                  rapidjson::kParseErrorDocumentEmpty)));
            } else {
                fail(pos, m_expect == Expect::separator ? rapidjson::kParseErrorObjectMissCommaOrCurlyBracket
                                                        : rapidjson::kParseErrorObjectMissName);
            }
            return;
        }
        const char c = data[pos];
        if (m_expect == Expect::root) {
            if (c != '{') {
                if (std::strchr("[\"-0123456789tfn", c) != nullptr && c != '\0') {
                    m_error = QStringLiteral("the stored value is not a JSON object");
                } else {
                    fail(pos, rapidjson::kParseErrorValueInvalid);
                }
                return;
            }
            m_pos = pos + 1;
            m_expect = Expect::firstName;
            continue;
        }
        if (m_expect == Expect::end) {
            fail(pos, rapidjson::kParseErrorDocumentRootNotSingular); // only blanks may follow the root
            return;
        }
        if (m_expect == Expect::separator || (m_expect == Expect::firstName && c == '}')) {
            if (c == '}') {
                m_pos = pos + 1;
                m_expect = Expect::end;
            } else if (c == ',' && m_expect == Expect::separator) {
                m_pos = pos + 1;
                m_expect = Expect::name;
            } else {
                fail(pos, rapidjson::kParseErrorObjectMissCommaOrCurlyBracket);
                return;
            }
            continue;
        }
        // A member: its name, a colon, its value, all in the window or none of it read yet.
        if (c != '"') {
            fail(pos, rapidjson::kParseErrorObjectMissName);
            return;
        }
        RootMemberSpan span;
        span.nameBegin = pos;
        span.nameEnd = JsonStructure::stringEnd(data, size, pos);
        if (span.nameEnd < 0) {
            if (!waitFrom(pos)) {
                fail(pos, rapidjson::kParseErrorStringMissQuotationMark);
            }
            break;
        }
        const qsizetype colon = blanks(span.nameEnd);
        if (colon == size) {
            if (!waitFrom(pos)) {
                fail(colon, rapidjson::kParseErrorObjectMissColon);
            }
            break;
        }
        if (data[colon] != ':') {
            fail(colon, rapidjson::kParseErrorObjectMissColon);
            return;
        }
        span.valueBegin = blanks(colon + 1);
        const qsizetype begin = span.valueBegin;
        qsizetype end = begin < size ? JsonStructure::valueEnd(data, size, begin) : -1;
        if (end == size && !ended && std::strchr("\"{[", data[begin]) == nullptr) {
            end = -1; // a number may go on in the next piece
        }
        if (end < 0) {
            if (!waitFrom(pos)) {
                fail(begin, rapidjson::kParseErrorValueInvalid);
            }
            break;
        }
        if (end == begin) {
            fail(begin, rapidjson::kParseErrorValueInvalid);
            return;
        }
        span.valueEnd = end;
        QString name;
        if (m_checkMembers) {
            if (std::optional<MemberProblem> problem = readMemberName(data, span, name)) {
                failMember(*problem);
                return;
            }
            MemberValueCheck check;
            if (std::optional<MemberProblem> problem =
                    checkJsonValue<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag>(
                        data, begin, end, check)) {
                failMember(*problem);
                return;
            }
        }
        m_member(name, QByteArrayView(data + begin, end - begin));
        m_pos = end;
        m_expect = Expect::separator;
    }
    // What was handed on goes; the member waiting for more stays.
    m_window.remove(0, m_pos);
    m_base += m_pos;
    m_pos = 0;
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

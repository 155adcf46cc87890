#include "platform/json.h"
#include "platform/json_structure.h"

#include <QStringEncoder>

#include <utility>

#include <bounded_json.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

const char* kindName(const rapidjson::Value* value) {
    if (value == nullptr) {
        return "nothing";
    }
    switch (value->GetType()) {
    case rapidjson::kNullType:
        return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        return "a boolean";
    case rapidjson::kObjectType:
        return "an object";
    case rapidjson::kArrayType:
        return "a list";
    case rapidjson::kStringType:
        return "text";
    case rapidjson::kNumberType:
        return value->IsDouble() ? "a real" : "an integer";
    }
    return "an unknown value";
}

std::string quotedKey(std::string_view key) {
    std::string text;
    text.reserve(key.size() + 4);
    text += '"';
    text += key;
    text += "\": ";
    return text;
}

[[noreturn]] void throwKind(std::string_view key, const char* expected, const rapidjson::Value* found) {
    std::string message = key.empty() ? std::string() : quotedKey(key);
    message += "expected ";
    message += expected;
    message += ", found ";
    message += kindName(found);
    throw JsonError(message);
}

using mirevo::localhttp::DepthLimitedHandler;

} // namespace

// What a document read from a part of a larger text keeps of it: the text (shared, not copied),
// where its kept lists stand in it, and where each member value of the root stands.
struct JsonSource {
    QByteArray text;
    struct Kept {
        qsizetype count = 0;
        bool objectsOnly = true;
    };
    // By the start of the list in `text`, which the document's string value for it points at.
    QHash<const char*, Kept> keptLists;
    QList<std::pair<qsizetype, qsizetype>> memberRanges; // [begin, end) in `text`

    const Kept* kept(const rapidjson::Value& value) const {
        if (!value.IsString() || keptLists.isEmpty()) {
            return nullptr;
        }
        const auto it = keptLists.constFind(value.GetString());
        return it == keptLists.cend() ? nullptr : &*it;
    }
};

namespace {

// Writes a parsed value; a kept list goes out as the text it was read from.
template <class Writer> void writeParsed(Writer& writer, const rapidjson::Value& value, const JsonSource* source) {
    if (source == nullptr) {
        value.Accept(writer);
        return;
    }
    if (value.IsObject()) {
        writer.StartObject();
        for (const auto& member : value.GetObject()) {
            writer.Key(member.name.GetString(), member.name.GetStringLength());
            writeParsed(writer, member.value, source);
        }
        writer.EndObject(value.MemberCount());
    } else if (value.IsArray()) {
        writer.StartArray();
        for (const rapidjson::Value& element : value.GetArray()) {
            writeParsed(writer, element, source);
        }
        writer.EndArray(value.Size());
    } else if (source->kept(value)) {
        writer.RawValue(value.GetString(), value.GetStringLength(), rapidjson::kArrayType);
    } else {
        value.Accept(writer);
    }
}

// Reads a part of a text as an object of its own: a comma that starts the part reads as '{', and
// a part that does not end the object gets a '}' after its last byte. Offsets are those in the
// whole text. Such a part is read from a copy that holds those two bytes, so that taking a byte is
// a plain load (the reader takes every byte of a stored library once; a test per byte for the two
// substituted ones costs more than the copy). A part that is the whole text is read where it is:
// the NUL after the bytes of a QByteArray that owns them ends it.
class PartStream {
public:
    using Ch = char;

    PartStream(const QByteArray& text, qsizetype begin, qsizetype end, bool opens, bool closes)
        : m_begin(begin) {
        const bool ownsItsBytes = text.size() > 0 && text.capacity() >= text.size(); // not fromRawData
        if (opens || closes || begin != 0 || end != text.size() || !ownsItsBytes) {
            m_copy.reserve(std::size_t(end - begin) + 1);
            m_copy.append(text.constData() + begin, std::size_t(end - begin));
            if (opens && !m_copy.empty()) {
                m_copy[0] = '{';
            }
            if (closes) {
                m_copy.push_back('}');
            }
            m_start = m_copy.c_str(); // the terminating NUL ends the reading, as the end of a text does
            m_end = m_start + m_copy.size();
        } else {
            m_start = text.constData();
            m_end = m_start + text.size();
        }
        m_cur = m_start;
    }

    Ch Peek() const { return *m_cur; }
    Ch Take() { return *m_cur == '\0' && m_cur == m_end ? '\0' : *m_cur++; }
    size_t Tell() const { return size_t(position()); }
    qsizetype position() const { return m_begin + (m_cur - m_start); }

    // Only for in-place parsing, which is never asked of this stream.
    Ch* PutBegin() {
        RAPIDJSON_ASSERT(false);
        return nullptr;
    }
    void Put(Ch) { RAPIDJSON_ASSERT(false); }
    void Flush() { RAPIDJSON_ASSERT(false); }
    size_t PutEnd(Ch*) {
        RAPIDJSON_ASSERT(false);
        return 0;
    }

private:
    qsizetype m_begin;
    std::string m_copy;
    const char* m_start = nullptr;
    const char* m_end = nullptr;
    const char* m_cur = nullptr;
};

[[noreturn]] void throwParseError(const rapidjson::ParseResult& outcome, bool tooDeep, qsizetype offsetBase = 0) {
    std::string message = "invalid JSON at offset " + std::to_string(qsizetype(outcome.Offset()) + offsetBase) + ": ";
    message += tooDeep ? "nested more than " + std::to_string(JsonDocument::kMaxDepth) + " levels deep"
                       : rapidjson::GetParseError_En(outcome.Code());
    throw JsonError(message);
}

// Builds the document of a part like DepthLimitedHandler, and besides notes where each member
// value of the root stands and keeps the lists under the kept key, at the level of the
// members' own objects, as text: their events only count elements (and the nesting limit).
class PartHandler {
public:
    // The lists kept are those under keptKey in the objects at depth keptLevel: 2 for the
    // members' own objects of a part, 1 for a record read alone.
    PartHandler(rapidjson::Document& document, JsonSource& source, const PartStream& stream,
                std::string_view keptKey, int keptLevel)
        : m_document(document), m_source(source), m_stream(stream), m_keptKey(keptKey),
          m_keptLevel(keptLevel) {}

    bool tooDeep() const { return m_tooDeep; }

    bool Null() {
        return scalar([&] { return m_document.Null(); });
    }
    bool Bool(bool b) {
        return scalar([&] { return m_document.Bool(b); });
    }
    bool Int(int i) {
        return scalar([&] { return m_document.Int(i); });
    }
    bool Uint(unsigned i) {
        return scalar([&] { return m_document.Uint(i); });
    }
    bool Int64(int64_t i) {
        return scalar([&] { return m_document.Int64(i); });
    }
    bool Uint64(uint64_t i) {
        return scalar([&] { return m_document.Uint64(i); });
    }
    bool Double(double d) {
        return scalar([&] { return m_document.Double(d); });
    }
    // The part is read with numbers as text: a kept list holds most of the numbers of a stored
    // library and needs only their syntax checked, and converting each to its exact value is most
    // of the reading's cost. A number outside a kept list is converted here exactly as a whole
    // reading converts it.
    bool RawNumber(const char* str, rapidjson::SizeType length, bool /*copy*/) {
        return scalar([&] { return mirevo::localhttp::forwardNumber(m_document, str, length); });
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) {
        return scalar([&] { return m_document.String(str, length, copy); });
    }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) {
        if (m_keptDepth > 0) {
            return true;
        }
        if (m_depth == 1) {
            beginMember();
        }
        if (m_depth == m_keptLevel) {
            m_keyIsKept = !m_keptKey.empty() && std::string_view(str, length) == m_keptKey;
        }
        return m_document.Key(str, length, copy);
    }
    bool StartObject() {
        if (m_keptDepth > 0) {
            countElement(true);
            return enter();
        }
        return enter() && m_document.StartObject();
    }
    bool EndObject(rapidjson::SizeType count) {
        --m_depth;
        if (m_keptDepth > 0) {
            return true;
        }
        return m_document.EndObject(count) && afterValue();
    }
    bool StartArray() {
        if (m_keptDepth > 0) {
            countElement(false);
            return enter();
        }
        if (m_depth == m_keptLevel && m_keyIsKept) {
            m_keptStart = m_stream.position() - 1; // the '[' just read
            m_kept = {};
            if (!enter()) {
                return false;
            }
            m_keptDepth = m_depth;
            return true;
        }
        return enter() && m_document.StartArray();
    }
    bool EndArray(rapidjson::SizeType count) {
        --m_depth;
        if (m_keptDepth > 0) {
            if (m_depth >= m_keptDepth) {
                return true;
            }
            m_keptDepth = 0;
            const char* start = m_source.text.constData() + m_keptStart;
            m_source.keptLists.insert(start, m_kept);
            // Not copied: the value points into the source, which the document keeps.
            return m_document.String(start, rapidjson::SizeType(m_stream.position() - m_keptStart), false);
        }
        return m_document.EndArray(count) && afterValue();
    }

private:
    template <class Forward> bool scalar(Forward forward) {
        if (m_keptDepth > 0) {
            if (m_depth == m_keptDepth) {
                ++m_kept.count;
                m_kept.objectsOnly = false;
            }
            return true;
        }
        return forward() && afterValue();
    }

    void countElement(bool isObject) {
        if (m_depth == m_keptDepth) {
            ++m_kept.count;
            m_kept.objectsOnly = m_kept.objectsOnly && isObject;
        }
    }

    bool enter() {
        if (++m_depth > JsonDocument::kMaxDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    // Right after a key of the root: its value starts past the colon and any blanks.
    void beginMember() {
        const QByteArray& text = m_source.text;
        qsizetype pos = m_stream.position();
        while (pos < text.size() &&
               (text[pos] == ':' || text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
            ++pos;
        }
        m_memberStart = pos;
    }

    // A value just ended; at the root's level it is a member's.
    bool afterValue() {
        if (m_depth == 1) {
            m_source.memberRanges.append({m_memberStart, m_stream.position()});
        }
        return true;
    }

    rapidjson::Document& m_document;
    JsonSource& m_source;
    const PartStream& m_stream;
    std::string_view m_keptKey;
    int m_keptLevel;
    int m_depth = 0;
    bool m_tooDeep = false;
    bool m_keyIsKept = false;
    int m_keptDepth = 0; // the depth of the kept list being read; 0 outside one
    qsizetype m_keptStart = 0;
    JsonSource::Kept m_kept;
    qsizetype m_memberStart = 0;
};

} // namespace

// ---- JsonValue ----

const rapidjson::Value::Member* JsonValue::find(std::string_view key) const {
    if (m_value == nullptr || m_value->IsNull()) {
        return nullptr;
    }
    if (!m_value->IsObject()) {
        throwKind("an object");
    }
    const rapidjson::SizeType count = m_value->MemberCount();
    const rapidjson::Value::Member* members = m_value->MemberBegin().operator->();
    rapidjson::SizeType index = m_hint < count ? m_hint : 0;
    for (rapidjson::SizeType step = 0; step < count; ++step) {
        const rapidjson::Value& name = members[index].name;
        if (name.GetStringLength() == key.size() &&
            std::memcmp(name.GetString(), key.data(), key.size()) == 0) {
            m_hint = index + 1;
            return &members[index];
        }
        if (++index == count) {
            index = 0;
        }
    }
    return nullptr;
}

const rapidjson::Value* JsonValue::present(std::string_view key) const {
    const rapidjson::Value::Member* member = find(key);
    return member != nullptr && !member->value.IsNull() ? &member->value : nullptr;
}

void JsonValue::throwKind(const char* expected) const {
    const std::string_view key = m_name != nullptr
                                     ? std::string_view(m_name->GetString(), m_name->GetStringLength())
                                     : std::string_view();
    ::throwKind(key, expected, m_value);
}

JsonValue JsonValue::member(std::string_view key) const {
    const rapidjson::Value::Member* member = find(key);
    if (member == nullptr) {
        return {};
    }
    // The stored member name outlives the caller's key, so it is the one kept for messages.
    return JsonValue(&member->value, &member->name, m_source);
}

std::optional<QString> JsonValue::optString(std::string_view key) const {
    const rapidjson::Value* value = present(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->IsString()) {
        ::throwKind(key, "text", value);
    }
    return QString::fromUtf8(value->GetString(), value->GetStringLength());
}

QString JsonValue::string(std::string_view key, const QString& fallback) const {
    std::optional<QString> text = optString(key);
    return text ? *std::move(text) : fallback;
}

std::optional<double> JsonValue::optNumber(std::string_view key) const {
    const rapidjson::Value* value = present(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->IsNumber()) {
        ::throwKind(key, "a number", value);
    }
    return value->GetDouble();
}

double JsonValue::number(std::string_view key, double fallback) const {
    return optNumber(key).value_or(fallback);
}

std::optional<qint64> JsonValue::optInteger(std::string_view key) const {
    const rapidjson::Value* value = present(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->IsInt64()) {
        ::throwKind(key, value->IsUint64() ? "an integer within 64 bits" : "an integer", value);
    }
    return value->GetInt64();
}

qint64 JsonValue::integer(std::string_view key, qint64 fallback) const {
    return optInteger(key).value_or(fallback);
}

std::optional<bool> JsonValue::optBool(std::string_view key) const {
    const rapidjson::Value* value = present(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->IsBool()) {
        ::throwKind(key, "a boolean", value);
    }
    return value->GetBool();
}

bool JsonValue::boolean(std::string_view key, bool fallback) const {
    return optBool(key).value_or(fallback);
}

JsonValue JsonValue::object(std::string_view key) const {
    JsonValue value = member(key);
    if (!value.isNull() && !value.isObject()) {
        value.throwKind("an object");
    }
    return value.isNull() ? JsonValue() : value;
}

JsonValue JsonValue::array(std::string_view key) const {
    JsonValue value = member(key);
    if (!value.isNull() && !value.isArray()) {
        value.throwKind("a list");
    }
    return value.isNull() ? JsonValue() : value;
}

JsonValue JsonValue::requireObject(std::string_view key) const {
    JsonValue value = member(key);
    if (!value.isObject()) {
        ::throwKind(key, "an object", value.m_value);
    }
    return value;
}

QString JsonValue::toString() const {
    if (!isString()) {
        throwKind("text");
    }
    return QString::fromUtf8(m_value->GetString(), m_value->GetStringLength());
}

double JsonValue::toDouble() const {
    if (!isNumber()) {
        throwKind("a number");
    }
    return m_value->GetDouble();
}

qint64 JsonValue::toInt64() const {
    if (m_value == nullptr || !m_value->IsInt64()) {
        throwKind(isNumber() && m_value->IsUint64() ? "an integer within 64 bits" : "an integer");
    }
    return m_value->GetInt64();
}

bool JsonValue::toBool() const {
    if (!isBool()) {
        throwKind("a boolean");
    }
    return m_value->GetBool();
}

JsonMemberRange JsonValue::members() const {
    if (isNull()) {
        return {JsonMemberIterator(), JsonMemberIterator()};
    }
    if (!m_value->IsObject()) {
        throwKind("an object");
    }
    return {JsonMemberIterator(m_value->MemberBegin().operator->(), m_source),
            JsonMemberIterator(m_value->MemberEnd().operator->(), m_source)};
}

JsonElementRange JsonValue::elements() const {
    if (isNull()) {
        return {JsonElementIterator(), JsonElementIterator()};
    }
    if (!m_value->IsArray()) {
        throwKind("a list");
    }
    return {JsonElementIterator(m_value->Begin(), m_source), JsonElementIterator(m_value->End(), m_source)};
}

qsizetype JsonValue::size() const {
    if (isObject()) {
        return m_value->MemberCount();
    }
    if (isArray()) {
        return m_value->Size();
    }
    return 0;
}

QByteArray JsonValue::raw() const {
    if (m_value == nullptr) {
        return QByteArrayLiteral("null");
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writeParsed(writer, *m_value, m_source);
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}

bool JsonValue::isKept() const {
    return m_value != nullptr && m_source->kept(*m_value) != nullptr;
}

std::optional<JsonKeptList> JsonValue::keptList() const {
    const JsonSource::Kept* kept = m_source && m_value ? m_source->kept(*m_value) : nullptr;
    if (kept == nullptr) {
        return std::nullopt;
    }
    return JsonKeptList{m_source->text, QByteArrayView(m_value->GetString(), m_value->GetStringLength()),
                        kept->count, kept->objectsOnly};
}

JsonMember JsonMemberIterator::operator*() const {
    return {QString::fromUtf8(m_member->name.GetString(), m_member->name.GetStringLength()),
            JsonValue(&m_member->value, &m_member->name, m_source)};
}

// ---- JsonDocument ----

JsonDocument::JsonDocument() : m_document(std::make_unique<rapidjson::Document>()) {}

// Stored reals must read back bit for bit, so the parser's default is full precision.
static_assert(rapidjson::kParseDefaultFlags & rapidjson::kParseFullPrecisionFlag);

JsonDocument JsonDocument::parse(std::string_view utf8) {
    return parseUtf8<rapidjson::kParseDefaultFlags | rapidjson::kParseValidateEncodingFlag>(utf8);
}

JsonDocument JsonDocument::parse(QStringView text) {
    // QString::toUtf8 never yields malformed UTF-8, so checking it again would only cost time
    // on the largest texts we read (the stored caches).
    const QByteArray utf8 = text.toUtf8();
    return parseUtf8<rapidjson::kParseDefaultFlags>(std::string_view(utf8.constData(), size_t(utf8.size())));
}

JsonDocument JsonDocument::parseObjectPart(const QByteArray& text, qsizetype begin, qsizetype end, bool first,
                                           bool last, std::string_view keptListKey) {
    return parseObjectText(text, begin, end, first, last, keptListKey, 2);
}

JsonDocument JsonDocument::parseRecord(const QByteArray& text, std::string_view keptListKey) {
    return parseObjectText(text, 0, text.size(), true, true, keptListKey, 1);
}

JsonDocument JsonDocument::parseObjectText(const QByteArray& text, qsizetype begin, qsizetype end, bool first,
                                           bool last, std::string_view keptListKey, int keptLevel) {
    if (begin < 0 || end > text.size() || begin > end) {
        throw JsonError("invalid JSON: the part lies outside the text");
    }
    if (!first && (begin == end || text[begin] != ',')) {
        throw JsonError("invalid JSON: a part of an object must start with a comma");
    }
    JsonDocument result;
    result.m_source = std::make_shared<JsonSource>();
    result.m_source->text = text;
    rapidjson::Document& document = *result.m_document;
    PartStream stream(text, begin, end, !first, !last);
    PartHandler handler(document, *result.m_source, stream, keptListKey, keptLevel);
    rapidjson::ParseResult outcome;
    auto generate = [&](rapidjson::Document&) {
        rapidjson::Reader reader;
        outcome = reader.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
        return !outcome.IsError();
    };
    document.Populate(generate);
    const qsizetype expectedEnd = last ? end : end + 1; // past the '}' added to the part
    if (!outcome.IsError() && (stream.position() != expectedEnd || !document.IsObject())) {
        // A NUL byte reads as the end of the text; what follows it is still there.
        outcome.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    }
    if (outcome.IsError()) {
        throwParseError(outcome, handler.tooDeep());
    }
    return result;
}

QByteArray JsonDocument::memberSourceText(qsizetype i) const {
    if (!m_source || i < 0 || i >= m_source->memberRanges.size()) {
        return {};
    }
    const auto [begin, end] = m_source->memberRanges.at(i);
    return m_source->text.sliced(begin, end - begin);
}

template <unsigned kFlags> JsonDocument JsonDocument::parseUtf8(std::string_view utf8) {
    JsonDocument result;
    rapidjson::Document& document = *result.m_document;
    rapidjson::MemoryStream stream(utf8.data(), utf8.size());
    DepthLimitedHandler handler(document, JsonDocument::kMaxDepth);
    rapidjson::ParseResult outcome;
    auto generate = [&](rapidjson::Document&) {
        rapidjson::Reader reader;
        outcome = reader.Parse<kFlags | rapidjson::kParseNumbersAsStringsFlag>(stream, handler);
        if (outcome.Code() == rapidjson::kParseErrorTermination && handler.numberTooBig()) {
            outcome.Set(rapidjson::kParseErrorNumberTooBig, outcome.Offset());
        }
        return !outcome.IsError();
    };
    document.Populate(generate);
    if (!outcome.IsError() && stream.Tell() != utf8.size()) {
        // The parser takes a NUL byte for the end of the text; what follows it is still there.
        outcome.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    }
    if (outcome.IsError()) {
        throwParseError(outcome, handler.tooDeep());
    }
    return result;
}

// ---- the structure of a large text ----

namespace {

[[noreturn]] void throwStructureError(qsizetype offset, rapidjson::ParseErrorCode code) {
    throw JsonError("invalid JSON at offset " + std::to_string(offset) + ": " + rapidjson::GetParseError_En(code));
}

// Reads the structure of text[.., end): where strings and values end. A string ends at the first
// quote that no odd run of backslashes stands before; a nested value at the bracket that closes
// its first one.
class StructureScan {
public:
    StructureScan(QByteArrayView text, qsizetype end) : m_data(text.data()), m_end(end) {}

    qsizetype blanks(qsizetype pos) const {
        while (pos < m_end && JsonStructure::isBlank(m_data[pos])) {
            ++pos;
        }
        return pos;
    }

    // Past the closing quote of the string opening at `pos`, or -1.
    qsizetype stringEnd(qsizetype pos) const {
        return JsonStructure::stringEnd(m_data, m_end, pos);
    }

    // Past the value starting at `pos`: `pos` itself when none starts there, -1 when it is cut off.
    qsizetype valueEnd(qsizetype pos) const {
        if (pos >= m_end) {
            return pos;
        }
        const char first = m_data[pos];
        if (first == '"') {
            return stringEnd(pos);
        }
        if (first != '{' && first != '[') {
            qsizetype end = pos;
            while (end < m_end && !JsonStructure::isBlank(m_data[end]) && std::strchr(",:}]{[\"", m_data[end]) == nullptr) {
                ++end;
            }
            return end;
        }
        return JsonStructure::containerEnd(m_data, m_end, pos);
    }

    // The value at `pos` (which a value must start at): its end, or the error where it fails.
    qsizetype requireValue(qsizetype pos) const {
        const qsizetype end = valueEnd(pos);
        if (end < 0) {
            throwStructureError(m_end, pos < m_end && m_data[pos] == '"' ? rapidjson::kParseErrorStringMissQuotationMark
                                                                          : rapidjson::kParseErrorValueInvalid);
        }
        if (end == pos) {
            throwStructureError(pos, rapidjson::kParseErrorValueInvalid);
        }
        return end;
    }

    // Runs over the values of an object (with their names) or a list between its brackets.
    template <class Each> void eachValue(JsonSpan container, char open, char close, Each each) const {
        if (container.begin >= container.end || m_data[container.begin] != open) {
            throwStructureError(container.begin, rapidjson::kParseErrorValueInvalid);
        }
        const bool object = open == '{';
        qsizetype pos = blanks(container.begin + 1);
        if (pos < m_end && m_data[pos] == close) {
            return finish(pos + 1, container);
        }
        for (;;) {
            JsonSpan name;
            if (object) {
                if (pos == m_end || m_data[pos] != '"') {
                    throwStructureError(pos, rapidjson::kParseErrorObjectMissName);
                }
                name = {pos, requireValue(pos)};
                pos = blanks(name.end);
                if (pos == m_end || m_data[pos] != ':') {
                    throwStructureError(pos, rapidjson::kParseErrorObjectMissColon);
                }
                pos = blanks(pos + 1);
            }
            const JsonSpan value{pos, requireValue(pos)};
            each(name, value);
            pos = blanks(value.end);
            if (pos < m_end && m_data[pos] == ',') {
                pos = blanks(pos + 1);
                continue;
            }
            if (pos < m_end && m_data[pos] == close) {
                return finish(pos + 1, container);
            }
            throwStructureError(pos, object ? rapidjson::kParseErrorObjectMissCommaOrCurlyBracket
                                            : rapidjson::kParseErrorArrayMissCommaOrSquareBracket);
        }
    }

private:
    void finish(qsizetype past, JsonSpan container) const {
        if (past != container.end) {
            throwStructureError(past, rapidjson::kParseErrorValueInvalid);
        }
    }

    const char* m_data;
    qsizetype m_end;
};

// A member's name: most are plain ASCII and taken as they are, the others read as JSON text.
QString jsonNameAt(QByteArrayView text, JsonSpan name) {
    const QByteArrayView inner = text.sliced(name.begin + 1, name.end - name.begin - 2);
    const bool plain = std::all_of(inner.begin(), inner.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x80 && c != '\\';
    });
    if (plain) {
        return QString::fromLatin1(inner);
    }
    const JsonDocument document = JsonStructure::parseAt(text, name, 0);
    return document.root().toString();
}

// Reads a value for its errors alone, its nesting counted from where it stands.
class JsonCheckOnly : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonCheckOnly> {
public:
    explicit JsonCheckOnly(int enclosingDepth) : m_depth(enclosingDepth) {}
    bool tooDeep = false;
    bool StartObject() { return enter(); }
    bool StartArray() { return enter(); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool EndArray(rapidjson::SizeType) { return leave(); }

private:
    bool enter() {
        if (++m_depth > JsonDocument::kMaxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --m_depth;
        return true;
    }
    int m_depth;
};

} // namespace

JsonSpan JsonStructure::valueIn(QByteArrayView text, JsonSpan span) {
    const StructureScan scan(text, span.end);
    const qsizetype begin = scan.blanks(span.begin);
    if (begin == span.end) {
        throwStructureError(begin, rapidjson::kParseErrorDocumentEmpty);
    }
    const qsizetype end = scan.requireValue(begin);
    if (scan.blanks(end) != span.end) {
        throwStructureError(scan.blanks(end), rapidjson::kParseErrorDocumentRootNotSingular);
    }
    return {begin, end};
}

QList<JsonMemberSpan> JsonStructure::members(QByteArrayView text, JsonSpan object) {
    QList<JsonMemberSpan> out;
    StructureScan(text, object.end).eachValue(object, '{', '}', [&](JsonSpan name, JsonSpan value) {
        out.append({jsonNameAt(text, name), value});
    });
    return out;
}

QList<JsonSpan> JsonStructure::elements(QByteArrayView text, JsonSpan list) {
    QList<JsonSpan> out;
    StructureScan(text, list.end).eachValue(list, '[', ']', [&](JsonSpan, JsonSpan value) { out.append(value); });
    return out;
}

const JsonMemberSpan* JsonStructure::find(const QList<JsonMemberSpan>& members, QLatin1StringView name) {
    for (const JsonMemberSpan& member : members) {
        if (member.name == name) {
            return &member;
        }
    }
    return nullptr;
}

JsonDocument JsonStructure::parseAt(QByteArrayView text, JsonSpan span, int enclosingDepth) {
    // Checked first where it stands, with its nesting: the document then reads it as it is.
    checkJsonAt(text, span, enclosingDepth);
    return JsonDocument::parse(std::string_view(text.data() + span.begin, size_t(span.end - span.begin)));
}

void JsonStructure::checkJsonAt(QByteArrayView text, JsonSpan span, int enclosingDepth) {
    rapidjson::MemoryStream stream(text.data() + span.begin, size_t(span.end - span.begin));
    JsonCheckOnly check(enclosingDepth);
    rapidjson::Reader reader;
    rapidjson::ParseResult outcome =
        reader.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseValidateEncodingFlag>(stream, check);
    if (!outcome.IsError() && qsizetype(stream.Tell()) != span.end - span.begin) {
        outcome.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    }
    if (outcome.IsError()) {
        throwParseError(outcome, check.tooDeep, span.begin);
    }
}

// ---- JsonWriter ----

JsonWriter::JsonWriter() : m_writer(m_buffer) {}

void JsonWriter::key(std::string_view utf8) {
    m_writer.Key(utf8.data(), rapidjson::SizeType(utf8.size()));
}

void JsonWriter::key(const QString& name) {
    writeUtf16(name, true);
}

void JsonWriter::value(const QString& text) {
    writeUtf16(text, false);
}

void JsonWriter::value(std::string_view utf8) {
    m_writer.String(utf8.data(), rapidjson::SizeType(utf8.size()));
}

void JsonWriter::value(double number) {
    if (std::isfinite(number)) {
        m_writer.Double(number);
    } else {
        m_writer.Null();
    }
}

void JsonWriter::value(const JsonValue& parsed) {
    if (parsed.rapid() == nullptr) {
        m_writer.Null();
    } else {
        writeParsed(m_writer, *parsed.rapid(), parsed.m_source);
    }
}

void JsonWriter::raw(QByteArrayView json) {
    if (json.isEmpty()) {
        m_writer.Null();
    } else {
        m_writer.RawValue(json.constData(), size_t(json.size()), rapidjson::kObjectType);
    }
}

void JsonWriter::writeUtf16(QStringView text, bool asKey) {
    // Converting into one reused buffer spares an allocation per string of a large record set.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    m_scratch.resize(encoder.requiredSpace(text.size()));
    char* end = encoder.appendToBuffer(m_scratch.data(), text);
    const auto length = rapidjson::SizeType(end - m_scratch.constData());
    if (asKey) {
        m_writer.Key(m_scratch.constData(), length);
    } else {
        m_writer.String(m_scratch.constData(), length);
    }
}

#include "platform/json.h"

#include <QStringEncoder>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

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

// Forwards the parser's events to the document and stops it once nesting passes the limit;
// both the parser and the writer recurse once per level.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(rapidjson::Document& document) : m_document(document) {}

    bool tooDeep() const { return m_tooDeep; }

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned i) { return m_document.Uint(i); }
    bool Int64(int64_t i) { return m_document.Int64(i); }
    bool Uint64(uint64_t i) { return m_document.Uint64(i); }
    bool Double(double d) { return m_document.Double(d); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool copy) {
        return m_document.RawNumber(str, length, copy);
    }
    bool String(const char* str, rapidjson::SizeType length, bool copy) {
        return m_document.String(str, length, copy);
    }
    bool Key(const char* str, rapidjson::SizeType length, bool copy) {
        return m_document.Key(str, length, copy);
    }
    bool StartObject() { return enter() && m_document.StartObject(); }
    bool EndObject(rapidjson::SizeType count) {
        --m_depth;
        return m_document.EndObject(count);
    }
    bool StartArray() { return enter() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType count) {
        --m_depth;
        return m_document.EndArray(count);
    }

private:
    bool enter() {
        if (++m_depth > JsonDocument::kMaxDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    rapidjson::Document& m_document;
    int m_depth = 0;
    bool m_tooDeep = false;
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
    return JsonValue(&member->value, &member->name);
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
    return {JsonMemberIterator(m_value->MemberBegin().operator->()),
            JsonMemberIterator(m_value->MemberEnd().operator->())};
}

JsonElementRange JsonValue::elements() const {
    if (isNull()) {
        return {JsonElementIterator(), JsonElementIterator()};
    }
    if (!m_value->IsArray()) {
        throwKind("a list");
    }
    return {JsonElementIterator(m_value->Begin()), JsonElementIterator(m_value->End())};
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
    m_value->Accept(writer);
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}

JsonMember JsonMemberIterator::operator*() const {
    return {QString::fromUtf8(m_member->name.GetString(), m_member->name.GetStringLength()),
            JsonValue(&m_member->value, &m_member->name)};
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

JsonDocument JsonDocument::parseObjectPart(QStringView part, bool first, bool last) {
    if (!first) {
        if (!part.startsWith(u',')) {
            throw JsonError("invalid JSON: a part of an object must start with a comma");
        }
        part = part.mid(1);
    }
    // The part becomes an object of its own: '{' for the comma, '}' at a cut end. Converted
    // straight into one buffer, as the parts of a stored library are megabytes each.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    QByteArray utf8(encoder.requiredSpace(part.size()) + 2, Qt::Uninitialized);
    char* out = utf8.data();
    if (!first) {
        *out++ = '{';
    }
    out = encoder.appendToBuffer(out, part);
    if (!last) {
        *out++ = '}';
    }
    return parseUtf8<rapidjson::kParseDefaultFlags>(std::string_view(utf8.constData(), size_t(out - utf8.constData())));
}

template <unsigned kFlags> JsonDocument JsonDocument::parseUtf8(std::string_view utf8) {
    JsonDocument result;
    rapidjson::Document& document = *result.m_document;
    rapidjson::MemoryStream stream(utf8.data(), utf8.size());
    DepthLimitedHandler handler(document);
    rapidjson::ParseResult outcome;
    auto generate = [&](rapidjson::Document&) {
        rapidjson::Reader reader;
        outcome = reader.Parse<kFlags>(stream, handler);
        return !outcome.IsError();
    };
    document.Populate(generate);
    if (!outcome.IsError() && stream.Tell() != utf8.size()) {
        // The parser takes a NUL byte for the end of the text; what follows it is still there.
        outcome.Set(rapidjson::kParseErrorDocumentRootNotSingular, stream.Tell());
    }
    if (outcome.IsError()) {
        std::string message = "invalid JSON at offset " + std::to_string(outcome.Offset()) + ": ";
        message += handler.tooDeep() ? "nested more than " + std::to_string(kMaxDepth) + " levels deep"
                                     : rapidjson::GetParseError_En(outcome.Code());
        throw JsonError(message);
    }
    return result;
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
        parsed.rapid()->Accept(m_writer);
    }
}

void JsonWriter::raw(const QByteArray& json) {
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

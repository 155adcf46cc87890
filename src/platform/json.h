#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

// Thrown for text that is not JSON and for a value of the wrong kind; a record that meets one
// is unreadable as a whole, and the store that reads it decides what follows.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonValue;
class JsonMemberRange;
class JsonElementRange;
struct JsonSource;

// A list kept as the text it was read from instead of being parsed into values (see
// JsonDocument::parseObjectPart): the text is a slice of the document's source, which `owner`
// keeps alive, so keeping it costs no copy.
struct JsonKeptList {
    QByteArray owner;
    QByteArrayView text; // from '[' to ']', as it stood in the source
    qsizetype count = 0; // elements
    bool objectsOnly = true;
};

// A read-only view of one value inside a JsonDocument; valid while the document lives. Stored
// records are read strictly: a missing or null key takes the caller's default, a key holding
// another kind of value throws. Integers and reals stay apart (130 is an integer, 130.0 a real).
//
// Records are written in a fixed key order and read back in that same order, so a member
// lookup starts where the previous one on this view ended: reading a record of n keys costs
// n comparisons instead of n²/2. Keep one view per record and read its keys through it. A view
// is used by one thread at a time. When an object holds the same key twice, which of them a
// lookup finds is unspecified; iteration shows both.
class JsonValue {
public:
    JsonValue() = default;
    explicit JsonValue(const rapidjson::Value* value, const rapidjson::Value* name = nullptr,
                       const JsonSource* source = nullptr)
        : m_value(value), m_name(name), m_source(source) {}

    bool isMissing() const { return m_value == nullptr; }
    bool isNull() const { return m_value == nullptr || m_value->IsNull(); } // missing too
    bool isObject() const { return m_value && m_value->IsObject(); }
    bool isArray() const { return m_value && m_value->IsArray(); }
    bool isString() const { return m_value && m_value->IsString() && !(m_source && isKept()); }
    bool isNumber() const { return m_value && m_value->IsNumber(); }
    bool isInt() const { return m_value && m_value->IsNumber() && !m_value->IsDouble(); }
    bool isReal() const { return m_value && m_value->IsDouble(); }
    bool isBool() const { return m_value && m_value->IsBool(); }

    // Members of an object in document order; elements of a list. An empty range on null;
    // any other kind throws.
    JsonMemberRange members() const;
    JsonElementRange elements() const;
    // Members of an object or elements of a list; 0 for anything else.
    qsizetype size() const;

    // The member's value, or a missing view when the key is absent. Throws when this value is
    // neither an object nor null, so a record read from a number or a list fails.
    JsonValue member(std::string_view key) const;
    JsonValue operator[](std::string_view key) const { return member(key); }

    // Typed members: missing or null gives the default (or nullopt), another kind throws.
    std::optional<QString> optString(std::string_view key) const;
    QString string(std::string_view key, const QString& fallback = {}) const;
    std::optional<double> optNumber(std::string_view key) const; // any number, as a real
    double number(std::string_view key, double fallback = 0) const;
    std::optional<qint64> optInteger(std::string_view key) const; // a real throws
    qint64 integer(std::string_view key, qint64 fallback = 0) const;
    std::optional<bool> optBool(std::string_view key) const;
    bool boolean(std::string_view key, bool fallback = false) const;
    // Missing or null give a missing view (which reads as empty); another kind throws.
    JsonValue object(std::string_view key) const;
    JsonValue array(std::string_view key) const;
    // For parts a record cannot do without: missing or null throws as well.
    JsonValue requireObject(std::string_view key) const;

    // The value itself; another kind, null included, throws.
    QString toString() const;
    double toDouble() const;
    qint64 toInt64() const;
    bool toBool() const;

    // This value as compact JSON text, for values a record holds as received and writes back
    // with JsonWriter::raw. Key order and number kinds are kept; "null" when missing. A kept
    // list is written as it stood.
    QByteArray raw() const;

    // The list this value stands for when the parser kept it as text; nullopt for any other
    // value. Such a value is neither a list nor text to the other accessors.
    std::optional<JsonKeptList> keptList() const;

    // The underlying value for the rare reader that needs more; null when missing.
    const rapidjson::Value* rapid() const { return m_value; }

private:
    friend class JsonWriter;

    const rapidjson::Value::Member* find(std::string_view key) const;
    const rapidjson::Value* present(std::string_view key) const; // null when missing or null
    [[noreturn]] void throwKind(const char* expected) const;
    bool isKept() const;

    const rapidjson::Value* m_value = nullptr;
    const rapidjson::Value* m_name = nullptr;   // the key this value was reached by, for messages
    const JsonSource* m_source = nullptr;        // of a document with kept lists
    mutable rapidjson::SizeType m_hint = 0;     // where the next member lookup starts
};

struct JsonMember {
    QString key;
    JsonValue value;
};

class JsonMemberIterator {
public:
    using difference_type = std::ptrdiff_t;
    using value_type = JsonMember;

    JsonMemberIterator() = default;
    explicit JsonMemberIterator(const rapidjson::Value::Member* member, const JsonSource* source = nullptr)
        : m_member(member), m_source(source) {}
    JsonMember operator*() const;
    JsonMemberIterator& operator++() {
        ++m_member;
        return *this;
    }
    JsonMemberIterator operator++(int) {
        JsonMemberIterator old = *this;
        ++m_member;
        return old;
    }
    bool operator==(const JsonMemberIterator&) const = default;

private:
    const rapidjson::Value::Member* m_member = nullptr;
    const JsonSource* m_source = nullptr;
};

class JsonMemberRange {
public:
    JsonMemberRange(JsonMemberIterator begin, JsonMemberIterator end) : m_begin(begin), m_end(end) {}
    JsonMemberIterator begin() const { return m_begin; }
    JsonMemberIterator end() const { return m_end; }

private:
    JsonMemberIterator m_begin;
    JsonMemberIterator m_end;
};

class JsonElementIterator {
public:
    using difference_type = std::ptrdiff_t;
    using value_type = JsonValue;

    JsonElementIterator() = default;
    explicit JsonElementIterator(const rapidjson::Value* element, const JsonSource* source = nullptr)
        : m_element(element), m_source(source) {}
    JsonValue operator*() const { return JsonValue(m_element, nullptr, m_source); }
    JsonElementIterator& operator++() {
        ++m_element;
        return *this;
    }
    JsonElementIterator operator++(int) {
        JsonElementIterator old = *this;
        ++m_element;
        return old;
    }
    bool operator==(const JsonElementIterator&) const = default;

private:
    const rapidjson::Value* m_element = nullptr;
    const JsonSource* m_source = nullptr;
};

class JsonElementRange {
public:
    JsonElementRange(JsonElementIterator begin, JsonElementIterator end) : m_begin(begin), m_end(end) {}
    JsonElementIterator begin() const { return m_begin; }
    JsonElementIterator end() const { return m_end; }

private:
    JsonElementIterator m_begin;
    JsonElementIterator m_end;
};

// Owns parsed JSON. Views handed out by root() stay valid while the document lives, also
// across a move of the document.
class JsonDocument {
public:
    JsonDocument(); // root is null

    // Throws JsonError naming the byte offset of the fault. Nesting is limited so hostile
    // input ends as an error rather than a stack overflow.
    static JsonDocument parse(std::string_view utf8);
    static JsonDocument parse(const char* utf8) { return parse(std::string_view(utf8)); }
    static JsonDocument parse(const QByteArray& utf8) {
        return parse(std::string_view(utf8.data(), utf8.size()));
    }
    static JsonDocument parse(const QString& text) { return parse(QStringView(text)); }
    // UTF-8 converted from UTF-16 is always well formed, so it is not checked again.
    static JsonDocument parse(QStringView text);

    // The bytes [begin, end) of an object's UTF-8 text that was cut, at commas between its
    // members, into parts read separately (on several threads): the first part starts with the
    // object's '{', every later one with the comma before its first member, and only the last
    // one holds the closing '}'. Gives the part's members as one object. A part that is not such
    // a run of whole members, as when a cut fell inside a member, throws JsonError; so when every
    // part reads, the whole text is that object. The text is read where it is, never copied.
    //
    // Lists under `keptListKey` in the members' own objects are not parsed into values but kept
    // as their text (JsonValue::keptList), which the document shares with `text`: the bulk of a
    // stored library is such lists, which are read elsewhere, if ever, and written back as they
    // are. Strings are not checked for malformed UTF-8 here; they are converted as they are
    // read, as QString::fromUtf8 converts them.
    static JsonDocument parseObjectPart(const QByteArray& text, qsizetype begin, qsizetype end, bool first,
                                        bool last, std::string_view keptListKey = {});

    // One record, a JSON object read on its own as parseObjectPart reads each member of an object:
    // the lists under `keptListKey` among the record's own members are kept as text, which the
    // document shares with `text`.
    static JsonDocument parseRecord(const QByteArray& text, std::string_view keptListKey);

    JsonValue root() const { return JsonValue(m_document.get(), nullptr, m_source.get()); }

    // For a document from parseObjectPart: the text of the i-th member's value of the root
    // exactly as it stood in the source.
    QByteArray memberSourceText(qsizetype i) const;

    static constexpr int kMaxDepth = 256;

private:
    template <unsigned kFlags> static JsonDocument parseUtf8(std::string_view utf8);
    static JsonDocument parseObjectText(const QByteArray& text, qsizetype begin, qsizetype end, bool first,
                                        bool last, std::string_view keptListKey, int keptLevel);

    std::unique_ptr<rapidjson::Document> m_document;
    std::shared_ptr<JsonSource> m_source; // only with kept lists or member texts
};

// Compact JSON text built in order. Reals are always written as reals (130.0 as "130.0") so
// they read back as reals; integers as integers.
class JsonWriter {
public:
    JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void beginObject() { m_writer.StartObject(); }
    void endObject() { m_writer.EndObject(); }
    void beginArray() { m_writer.StartArray(); }
    void endArray() { m_writer.EndArray(); }

    void key(const char* utf8) { key(std::string_view(utf8)); }
    void key(std::string_view utf8);
    void key(const QString& name);

    void value(const QString& text);
    void value(const char* utf8) { value(std::string_view(utf8)); }
    void value(std::string_view utf8);
    // JSON has no NaN or infinity; they are written as null.
    void value(double number);
    template <std::integral T>
    requires(!std::same_as<T, bool>) void value(T number) {
        if constexpr (std::is_signed_v<T>) {
            m_writer.Int64(number);
        } else {
            m_writer.Uint64(number);
        }
    }
    void value(bool flag) { m_writer.Bool(flag); }
    template <typename T> void value(const std::optional<T>& optional) {
        if (optional) {
            value(*optional);
        } else {
            null();
        }
    }
    // A parsed value as it was read (a missing view writes null, a kept list its text).
    void value(const JsonValue& parsed);
    void null() { m_writer.Null(); }
    // Inserts JSON text captured earlier (JsonValue::raw) as one value; it is not checked, so
    // it must be one complete JSON value. Empty text writes null.
    void raw(const QByteArray& json) { raw(QByteArrayView(json)); }
    void raw(QByteArrayView json);

    // A key and its value, so a record's toJson reads as its list of fields.
    template <typename T> void field(const char* name, const T& v) {
        key(name);
        value(v);
    }

    bool isComplete() const { return m_writer.IsComplete(); }
    // The text written since the last move, appended to `out` and dropped here, also in the middle
    // of a document: a long text is then not held twice, in this buffer and in its copy.
    qsizetype heldSize() const { return qsizetype(m_buffer.GetSize()); }
    void moveTextTo(QByteArray& out) {
        out.append(m_buffer.GetString(), qsizetype(m_buffer.GetSize()));
        m_buffer.Clear();
    }
    QByteArray toUtf8() const { return QByteArray(m_buffer.GetString(), qsizetype(m_buffer.GetSize())); }
    QString toString() const {
        return QString::fromUtf8(m_buffer.GetString(), qsizetype(m_buffer.GetSize()));
    }

private:
    void writeUtf16(QStringView text, bool asKey);

    rapidjson::StringBuffer m_buffer;
    rapidjson::Writer<rapidjson::StringBuffer> m_writer;
    QByteArray m_scratch; // reused for QString to UTF-8 conversion
};

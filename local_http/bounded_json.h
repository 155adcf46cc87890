#pragma once

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <string_view>
#include <system_error>

namespace mirevo::localhttp {

// Deeper nesting than this is refused: readers and writers of a value recurse once per level, and
// no document of these servers comes near it.
inline constexpr int kMaxJsonDepth = 256;

// Gives a number's text (as the parser checked it) to `handler` as the parser would type it:
// an integer as Int, Uint, Int64 or Uint64 by its size, one beyond 64 bits or with a fraction or
// an exponent as a real, exactly rounded. The parser's own exact conversion misreads reals at the
// edge of the double range (and stops a build with checks on an assertion), so readers take
// numbers as text and convert them here. False for a real beyond the largest double.
template <class Handler> bool forwardNumber(Handler& handler, const char* text, std::size_t length) {
    const char* const end = text + length;
    const std::string_view number(text, length);
    if (number.find_first_of(".eE") == std::string_view::npos) {
        if (!number.empty() && number.front() == '-') {
            std::int64_t value = 0;
            const auto [stop, error] = std::from_chars(text, end, value);
            if (error == std::errc() && stop == end) {
                return value >= INT_MIN ? handler.Int(static_cast<int>(value)) : handler.Int64(value);
            }
        } else {
            std::uint64_t value = 0;
            const auto [stop, error] = std::from_chars(text, end, value);
            if (error == std::errc() && stop == end) {
                return value <= UINT_MAX ? handler.Uint(static_cast<unsigned>(value)) : handler.Uint64(value);
            }
        }
    }
    double value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error == std::errc() && stop == end) {
        return handler.Double(value);
    }
    if (error != std::errc::result_out_of_range) {
        return false;
    }
    // Out of range gives no value: a real too small for a double reads as its nearest (zero or a
    // subnormal), one too large is refused. The C locale, whatever the program's own.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(number);
    value = strtod_l(copy.c_str(), nullptr, cLocale);
    return std::isfinite(value) && handler.Double(value);
}

// Accepts every number: for readers that only check that each number converts.
struct AnyNumber {
    bool Int(int) { return true; }
    bool Uint(unsigned) { return true; }
    bool Int64(std::int64_t) { return true; }
    bool Uint64(std::uint64_t) { return true; }
    bool Double(double) { return true; }
};

// Forwards a parser's events to a document, behind a count of open objects and arrays, and stops
// the parser once nesting passes `maxDepth`: the parser may keep its own stack on the heap, but
// every reader and writer of the built value recurses once per level. Header-only, so the
// application's own JSON reading shares it without linking these servers' code.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(rapidjson::Document& document, int maxDepth = kMaxJsonDepth)
        : m_document(document), m_maxDepth(maxDepth) {}

    bool tooDeep() const { return m_tooDeep; }
    bool numberTooBig() const { return m_numberTooBig; }

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned i) { return m_document.Uint(i); }
    bool Int64(int64_t i) { return m_document.Int64(i); }
    bool Uint64(uint64_t i) { return m_document.Uint64(i); }
    bool Double(double d) { return m_document.Double(d); }
    // Read with kParseNumbersAsStringsFlag: converted by forwardNumber.
    bool RawNumber(const char* str, rapidjson::SizeType length, bool /*copy*/) {
        if (forwardNumber(*this, str, length)) {
            return true;
        }
        m_numberTooBig = true;
        return false;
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
        if (++m_depth > m_maxDepth) {
            m_tooDeep = true;
            return false;
        }
        return true;
    }

    rapidjson::Document& m_document;
    int m_maxDepth;
    int m_depth = 0;
    bool m_tooDeep = false;
    bool m_numberTooBig = false;
};

// Parses `text` into `document` without recursion (the parser keeps its own stack on the heap),
// stopping once nesting passes kMaxJsonDepth. False on any error, the depth included; the
// document is then null.
inline bool parseBoundedJson(rapidjson::Document& document, const char* text, std::size_t length) {
    bool parsed = false;
    // Populate hands the document's handler to a generator and takes the one value it built.
    auto generate = [&](rapidjson::Document& handler) {
        DepthLimitedHandler counted(handler);
        rapidjson::MemoryStream stream(text, length);
        rapidjson::Reader reader;
        parsed = !reader
                      .Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag |
                             rapidjson::kParseValidateEncodingFlag>(stream, counted)
                      .IsError();
        return parsed;
    };
    document.Populate(generate);
    if (!parsed) {
        document.SetNull();
        return false;
    }
    return true;
}

inline bool parseBoundedJson(rapidjson::Document& document, const std::string& text) {
    return parseBoundedJson(document, text.data(), text.size());
}

} // namespace mirevo::localhttp

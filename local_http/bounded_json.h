#pragma once

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirevo::localhttp {

// Deeper nesting than this is refused: readers and writers of a value recurse once per level, and
// no document of these servers comes near it.
inline constexpr int kMaxJsonDepth = 256;

// Forwards a parser's events to a document, behind a count of open objects and arrays, and stops
// the parser once nesting passes `maxDepth`: the parser may keep its own stack on the heap, but
// every reader and writer of the built value recurses once per level. Header-only, so the
// application's own JSON reading shares it without linking these servers' code.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(rapidjson::Document& document, int maxDepth = kMaxJsonDepth)
        : m_document(document), m_maxDepth(maxDepth) {}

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
                      .Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag |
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

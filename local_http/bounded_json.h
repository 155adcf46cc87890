#pragma once

#include <rapidjson/document.h>
#include <rapidjson/reader.h>

#include <cstddef>

namespace mirevo::localhttp {

// Deeper nesting than this is refused: readers and writers of a value recurse once per level, and
// no document of these servers comes near it.
inline constexpr int kMaxJsonDepth = 256;

// Parses `text` into `document` without recursion (the parser keeps its own stack on the heap),
// stopping once nesting passes kMaxJsonDepth. False on any error, the depth included; the
// document is then null.
inline bool parseBoundedJson(rapidjson::Document& document, const char* text, std::size_t length) {
    // The document's own event handlers, behind a count of open objects and arrays.
    struct Depth {
        rapidjson::Document& document;
        int depth = 0;

        bool Null() { return document.Null(); }
        bool Bool(bool b) { return document.Bool(b); }
        bool Int(int i) { return document.Int(i); }
        bool Uint(unsigned i) { return document.Uint(i); }
        bool Int64(int64_t i) { return document.Int64(i); }
        bool Uint64(uint64_t i) { return document.Uint64(i); }
        bool Double(double d) { return document.Double(d); }
        bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) {
            return document.RawNumber(s, n, copy);
        }
        bool String(const char* s, rapidjson::SizeType n, bool copy) { return document.String(s, n, copy); }
        bool Key(const char* s, rapidjson::SizeType n, bool copy) { return document.Key(s, n, copy); }
        bool StartObject() { return ++depth <= kMaxJsonDepth && document.StartObject(); }
        bool EndObject(rapidjson::SizeType n) {
            --depth;
            return document.EndObject(n);
        }
        bool StartArray() { return ++depth <= kMaxJsonDepth && document.StartArray(); }
        bool EndArray(rapidjson::SizeType n) {
            --depth;
            return document.EndArray(n);
        }
    };
    bool parsed = false;
    // Populate hands the document's handler to a generator and takes the one value it built.
    auto generate = [&](rapidjson::Document& handler) {
        Depth counted{handler};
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

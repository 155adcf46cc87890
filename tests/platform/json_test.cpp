#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/json.h"
#include "platform/json_structure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Runs the reader and returns the JsonError message, or "" when nothing was thrown.
std::string errorOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const JsonError& error) {
        return error.what();
    }
    return {};
}

// Copies every member and element through the writer, the way a store writes back what it read.
void copyThrough(JsonWriter& writer, JsonValue value) {
    if (value.isObject()) {
        writer.beginObject();
        for (const auto& [key, member] : value.members()) {
            writer.key(key);
            copyThrough(writer, member);
        }
        writer.endObject();
    } else if (value.isArray()) {
        writer.beginArray();
        for (JsonValue element : value.elements()) {
            copyThrough(writer, element);
        }
        writer.endArray();
    } else {
        writer.value(value);
    }
}

QByteArray rewritten(const QByteArray& json) {
    const JsonDocument document = JsonDocument::parse(json);
    JsonWriter writer;
    copyThrough(writer, document.root());
    return writer.toUtf8();
}

TEST(Json, KeysKeepDocumentOrderThroughReadAndWrite) {
    const QByteArray json =
        R"({"zeta":1,"alpha":{"mid":true,"b":null,"a":[3,{"y":1,"x":2}]},"Mid":"x","_":[]})";
    JsonDocument document = JsonDocument::parse(json);

    QStringList keys;
    for (const auto& [key, value] : document.root().members()) {
        keys << key;
    }
    EXPECT_EQ(keys, QStringList({"zeta", "alpha", "Mid", "_"}));
    EXPECT_EQ(document.root().raw(), json);
    EXPECT_EQ(rewritten(json), json);
}

TEST(Json, NumberKindsSurviveReadAndWrite) {
    struct Case {
        const char* text;
        bool isInt;
        const char* written;
    };
    const Case cases[] = {
        {"130", true, "130"},
        {"130.0", false, "130.0"},
        {"-7", true, "-7"},
        {"1e2", false, "100.0"},
        {"-0.0", false, "-0.0"},
        {"0.1", false, "0.1"},
        {"0.30000000000000004", false, nullptr}, // 17 digits may be written differently
        {"123456.78901234567", false, nullptr},
        {"9007199254740993", true, "9007199254740993"}, // beyond a double's exact integers
        {"-9223372036854775808", true, "-9223372036854775808"},
        {"1.7976931348623157e308", false, "1.7976931348623157e308"},
        {"5e-324", false, "5e-324"},
        {"1e-400", false, "0.0"}, // below the smallest subnormal: its nearest double
        {"2.2250738585072011e-308", false, "2.225073858507201e-308"}, // the largest subnormal
        {"-2147483648", true, "-2147483648"},
        {"18446744073709551615", true, "18446744073709551615"},
        {"123456789012345678901234567890", false, nullptr}, // beyond 64 bits: a real
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        JsonDocument document = JsonDocument::parse(QByteArray("[") + c.text + "]");
        JsonValue number = *document.root().elements().begin();
        EXPECT_EQ(number.isInt(), c.isInt);
        EXPECT_EQ(number.isReal(), !c.isInt);
        const QByteArray written = number.raw();
        if (c.written != nullptr) {
            EXPECT_EQ(written, c.written);
        }
        JsonDocument again = JsonDocument::parse(written);
        EXPECT_EQ(again.root().isReal(), !c.isInt);
        if (!c.isInt) {
            // Full precision both ways: the written text reads back as the very same double.
            EXPECT_EQ(std::bit_cast<quint64>(again.root().toDouble()),
                      std::bit_cast<quint64>(number.toDouble()));
        }
    }
}

// Numbers whose text the parser's own conversion misread: each reads as its nearest double.
TEST(Json, RealsAtTheEdgesReadAsTheirNearestDouble) {
    const std::pair<const char*, double> cases[] = {
        {"18446744073709551615775809", 18446744073709551615775809.0}, // 2^64 - 1 rounded past 64 bits
        {"18446744073709551615.5", 18446744073709551615.5},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"-1e-400", -0.0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const double read = JsonDocument::parse(QByteArray(text)).root().toDouble();
        EXPECT_EQ(std::bit_cast<quint64>(read), std::bit_cast<quint64>(expected));
    }
}

TEST(Json, WrittenRealsReadBackBitForBit) {
    // A fixed spread of bit patterns: tiny, huge, subnormal and everyday magnitudes.
    std::vector<double> reals;
    quint64 bits = 0x9E3779B97F4A7C15ULL;
    while (reals.size() < 2000) {
        bits = bits * 6364136223846793005ULL + 1442695040888963407ULL;
        if (std::isfinite(std::bit_cast<double>(bits))) {
            reals.push_back(std::bit_cast<double>(bits));
        }
    }
    JsonWriter writer;
    writer.beginArray();
    for (double real : reals) {
        writer.value(real);
    }
    writer.endArray();

    const JsonDocument document = JsonDocument::parse(writer.toUtf8());
    size_t i = 0;
    for (JsonValue read : document.root().elements()) {
        ASSERT_TRUE(read.isReal()) << read.raw().toStdString();
        ASSERT_EQ(std::bit_cast<quint64>(read.toDouble()), std::bit_cast<quint64>(reals[i]))
            << read.raw().toStdString();
        ++i;
    }
    EXPECT_EQ(i, reals.size());
}

TEST(Json, IntegerRejectsRealsAndNumberAcceptsBoth) {
    JsonDocument document = JsonDocument::parse(QByteArray(
        R"({"int":7,"real":7.0,"frac":7.9,"neg":-3,"big":18446744073709551615,"text":"7","nil":null})"));
    JsonValue root = document.root();

    EXPECT_EQ(root.integer("int", 5), 7);
    EXPECT_EQ(root.integer("neg", 5), -3);
    EXPECT_EQ(root.integer("absent", 5), 5);
    EXPECT_EQ(root.integer("nil", 5), 5);
    EXPECT_EQ(root.optInteger("nil"), std::nullopt);
    EXPECT_THAT(errorOf([&] { root.integer("real", 5); }),
                HasSubstr("\"real\": expected an integer, found a real"));
    EXPECT_THAT(errorOf([&] { root.optInteger("frac"); }), HasSubstr("expected an integer, found a real"));
    EXPECT_THAT(errorOf([&] { root.integer("big"); }),
                HasSubstr("\"big\": expected an integer within 64 bits"));
    EXPECT_THAT(errorOf([&] { root.integer("text"); }), HasSubstr("found text"));
    EXPECT_THAT(errorOf([&] { root["real"].toInt64(); }), HasSubstr("\"real\": expected an integer"));

    EXPECT_EQ(root.number("int", 1), 7.0);
    EXPECT_EQ(root.number("real", 1), 7.0);
    EXPECT_EQ(root.number("frac", 1), 7.9);
    EXPECT_EQ(root.number("big", 1), 18446744073709551615.0);
    EXPECT_EQ(root.number("nil", 0.5), 0.5);
    EXPECT_EQ(root.optNumber("absent"), std::nullopt);
    EXPECT_THAT(errorOf([&] { root.number("text"); }), HasSubstr("\"text\": expected a number, found text"));
}

TEST(Json, WrongKindMakesTheReadFailWhileMissingAndNullTakeDefaults) {
    JsonDocument document =
        JsonDocument::parse(QByteArray(R"({"s":"x","n":1,"r":1.5,"b":true,"o":{"k":1},"a":[1],"nil":null})"));
    JsonValue root = document.root();

    struct Read {
        const char* name;
        std::function<void(JsonValue, const char*)> read;
        const char* expected;
        std::vector<const char*> wrongKeys;
    };
    const Read reads[] = {
        {"string",
         [](JsonValue v, const char* k) { v.string(k); },
         "expected text",
         {"n", "r", "b", "o", "a"}},
        {"optString", [](JsonValue v, const char* k) { v.optString(k); }, "expected text", {"n", "b"}},
        {"boolean",
         [](JsonValue v, const char* k) { v.boolean(k); },
         "expected a boolean",
         {"s", "n", "o", "a"}},
        {"optBool", [](JsonValue v, const char* k) { v.optBool(k); }, "expected a boolean", {"n", "s"}},
        {"number",
         [](JsonValue v, const char* k) { v.number(k); },
         "expected a number",
         {"s", "b", "o", "a"}},
        {"object",
         [](JsonValue v, const char* k) { v.object(k); },
         "expected an object",
         {"s", "n", "b", "a"}},
        {"array", [](JsonValue v, const char* k) { v.array(k); }, "expected a list", {"s", "n", "b", "o"}},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        for (const char* key : r.wrongKeys) {
            EXPECT_THAT(errorOf([&] { r.read(root, key); }),
                        HasSubstr("\"" + std::string(key) + "\": " + r.expected))
                << key;
        }
        for (const char* key : {"absent", "nil"}) {
            EXPECT_EQ(errorOf([&] { r.read(root, key); }), "") << key;
        }
    }

    EXPECT_EQ(root.string("absent", "unknown"), "unknown");
    EXPECT_EQ(root.string("nil", "unknown"), "unknown");
    EXPECT_EQ(root.string("s", "unknown"), "x");
    EXPECT_EQ(root.optString("nil"), std::nullopt);
    EXPECT_EQ(root.boolean("nil", true), true);
    EXPECT_EQ(root.boolean("b", false), true);
    EXPECT_EQ(root.optBool("absent"), std::nullopt);
    EXPECT_EQ(root.object("o").integer("k"), 1);
    EXPECT_EQ(root.array("a").size(), 1);

    // A missing part reads as empty, so its own fields take their defaults.
    EXPECT_TRUE(root.object("nil").isMissing());
    EXPECT_EQ(root.object("absent").number("bpm", 120), 120);
    EXPECT_EQ(root.array("absent").elements().begin(), root.array("absent").elements().end());
    EXPECT_EQ(root["o"]["absent"]["deeper"].integer("x", 4), 4);
}

TEST(Json, ReadingMembersOfSomethingOtherThanAnObjectFails) {
    JsonDocument document = JsonDocument::parse(QByteArray(R"({"list":[1,"two"],"n":3,"nil":null})"));
    JsonValue root = document.root();
    JsonValue list = root["list"];

    // A record stored as a list or a number is unreadable, not a record of defaults.
    EXPECT_THAT(errorOf([&] { list.number("x"); }), HasSubstr("\"list\": expected an object, found a list"));
    EXPECT_THAT(errorOf([&] { root["n"]["x"]; }), HasSubstr("\"n\": expected an object, found an integer"));
    EXPECT_THAT(errorOf([&] { root["n"].members(); }), HasSubstr("expected an object"));
    EXPECT_THAT(errorOf([&] { root.elements(); }), HasSubstr("expected a list, found an object"));
    EXPECT_EQ(root["nil"].members().begin(), root["nil"].members().end());

    std::vector<std::string> errors;
    for (JsonValue element : list.elements()) {
        errors.push_back(errorOf([&] { element.toString(); }));
    }
    EXPECT_THAT(errors, ::testing::ElementsAre("expected text, found an integer", ""));

    EXPECT_THAT(errorOf([&] { root.requireObject("absent"); }),
                HasSubstr("\"absent\": expected an object, found nothing"));
    EXPECT_THAT(errorOf([&] { root.requireObject("nil"); }),
                HasSubstr("\"nil\": expected an object, found null"));
    EXPECT_THAT(errorOf([&] { root.requireObject("n"); }), HasSubstr("found an integer"));
    EXPECT_THAT(errorOf([&] { root["nil"].toBool(); }), HasSubstr("\"nil\": expected a boolean, found null"));
    EXPECT_THAT(errorOf([&] { root["absent"].toDouble(); }), HasSubstr("found nothing"));
}

TEST(Json, LookupsFindEveryKeyWhateverTheOrderOfReading) {
    // Lookups start where the previous one ended; reading out of order, twice, or a key that is
    // absent must still find the right member.
    JsonDocument document = JsonDocument::parse(QByteArray(R"({"a":0,"b":1,"c":2,"d":3,"ab":4,"e":5})"));
    const std::vector<std::vector<const char*>> orders = {
        {"a", "b", "c", "d", "ab", "e"},
        {"e", "ab", "d", "c", "b", "a"},
        {"c", "x", "c", "a", "e", "e", "b", "zz", "d", "ab"},
        {"ab", "a", "ab", "b", "e", "a"},
    };
    const std::map<std::string, int> expected = {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}, {"ab", 4}, {"e", 5}};
    for (const auto& order : orders) {
        JsonValue record = document.root();
        for (const char* key : order) {
            auto it = expected.find(key);
            EXPECT_EQ(record.integer(key, -1), it == expected.end() ? -1 : it->second) << key;
        }
    }
}

TEST(Json, UnicodeAndEscapesRoundTrip) {
    const QByteArray json =
        R"({"caf\u00e9 \ud83c\udfb5":"\"q\" \\ \/ \b\f\n\r\t \u0001 nul\u0000end \u00e9\u20ac"})";
    JsonDocument document = JsonDocument::parse(json);
    const QString expectedKey = QString::fromUtf8("café 🎵");
    const QString expectedText =
        QString::fromUtf8("\"q\" \\ / \b\f\n\r\t \x01 nul") + QChar(0) + QString::fromUtf8("end é€");

    const auto [key, value] = *document.root().members().begin();
    EXPECT_EQ(key, expectedKey);
    EXPECT_EQ(value.toString(), expectedText);

    JsonWriter writer;
    writer.beginObject();
    writer.field("utf8 é", "ü");
    writer.key(expectedKey);
    writer.value(expectedText);
    writer.endObject();
    const QByteArray written = writer.toUtf8();
    // Non-ASCII text is written as UTF-8 as it is; only what JSON requires is escaped.
    EXPECT_THAT(written.toStdString(), HasSubstr("\"utf8 é\":\"ü\",\"café 🎵\":"));
    EXPECT_THAT(written.toStdString(), HasSubstr(R"(\"q\" \\ / \b\f\n\r\t \u0001 nul\u0000end é€)"));

    JsonDocument again = JsonDocument::parse(writer.toString());
    EXPECT_EQ(again.root().string("utf8 é"), QString::fromUtf8("ü"));
    EXPECT_EQ(again.root().string("café 🎵"), expectedText);

    // Half a surrogate pair at the end of a text is replaced, not held back as if the rest
    // of the pair were still to come.
    JsonWriter broken;
    broken.beginArray();
    broken.value(QStringLiteral("a") + QChar(0xD83C));
    broken.value(QStringLiteral("b"));
    broken.endArray();
    EXPECT_EQ(broken.toString(), QStringLiteral("[\"a\uFFFD\",\"b\"]"));
}

TEST(Json, WriterKeepsRealsApartFromIntegers) {
    JsonWriter writer;
    writer.beginArray();
    writer.value(130.0);
    writer.value(130);
    writer.value(qint64(-9007199254740993));
    writer.value(quint64(18446744073709551615ULL));
    writer.value(0.1);
    writer.value(-0.0);
    writer.value(std::nan(""));
    writer.value(std::numeric_limits<double>::infinity());
    writer.value(true);
    writer.value(std::optional<double>());
    writer.value(std::optional<double>(2.0));
    writer.value(std::optional<QString>());
    writer.value(std::optional<QString>(QStringLiteral("x")));
    writer.value(std::optional<qint64>(5));
    writer.value(JsonValue());
    writer.null();
    writer.raw(QByteArray());
    writer.endArray();
    ASSERT_TRUE(writer.isComplete());
    EXPECT_EQ(writer.toUtf8(),
              QByteArray(R"([130.0,130,-9007199254740993,18446744073709551615,0.1,-0.0,null,null,)"
                         R"(true,null,2.0,null,"x",5,null,null,null])"));
}

TEST(Json, RawCaptureWritesValuesBackAsReceived) {
    // A record holding waveform points as received: each element is captured and written back
    // inside a new record, keeping its key order and number kinds.
    const QByteArray points[] = {
        R"({"t":0,"amp":0.0,"z":"a","nested":{"y":[1,2.5,null,true],"x":{}},"a":false})",
        R"({"time":1.5,"low":1,"mid":0.25,"high":130.0})",
        R"({})",
    };
    const QByteArray record = "{\"id\":\"t1\",\"waveformData\":[" + points[0] + "," + points[1] + "," +
                              points[2] + "],\"bpm\":128.0}";
    JsonDocument document = JsonDocument::parse(record);

    std::vector<QByteArray> held;
    for (JsonValue point : document.root().array("waveformData").elements()) {
        held.push_back(point.raw());
    }
    ASSERT_EQ(held.size(), 3u);
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(held[i], points[i]);
    }

    JsonWriter writer;
    writer.beginObject();
    writer.field("id", "t1");
    writer.key("waveformData");
    writer.beginArray();
    for (const QByteArray& point : held) {
        writer.raw(point);
    }
    writer.endArray();
    writer.field("bpm", document.root()["bpm"]);
    writer.endObject();
    EXPECT_EQ(writer.toUtf8(), record);
}

TEST(Json, MalformedTextIsAnError) {
    const std::pair<QByteArray, const char*> cases[] = {
        {"", "offset 0"},
        {"   ", "offset 3"},
        {"{", "offset 1"},
        {R"({"a":})", "offset 5"},
        {R"({"a":1,})", "offset 7"},
        {"[1,]", "offset 3"},
        {"{'a':1}", "offset 1"},
        {R"({"a":1} x)", "offset 8"},
        {"NaN", "offset 0"},
        {"[01]", "offset 2"},
        {"[1.]", "offset 3"},
        {"\"tab\tinside\"", "offset"},
        {"\"\xff\xfe\"", "offset"}, // not UTF-8
        {QByteArray("[1]\0[2]", 7), "offset 3"},
        {"tru", "offset"},
        {R"(["\ud83c"])", "offset"}, // a lone surrogate
        // Beyond the largest double although the exponent alone is in range (the parser's own
        // conversion misread these and stopped a checked build).
        {"[18446744071e306]", "offset 1: Number too big"},
        {"[2e308]", "offset 1: Number too big"},
        {R"({"a":-17976931348623159e292})", "offset 5: Number too big"},
    };
    for (const auto& [text, where] : cases) {
        SCOPED_TRACE(text.toStdString());
        const std::string error = errorOf([&text = text] { JsonDocument::parse(text); });
        EXPECT_THAT(error, HasSubstr("invalid JSON at "));
        EXPECT_THAT(error, HasSubstr(where));
        if (text.isValidUtf8()) {
            // Text read back from the preference store takes the other way in.
            EXPECT_EQ(errorOf([&text = text] { JsonDocument::parse(QString::fromUtf8(text)); }), error);
        }
    }
}

TEST(Json, NestingIsLimitedSoHostileInputCannotOverflowTheStack) {
    auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    EXPECT_EQ(errorOf([&] { JsonDocument::parse(nested(JsonDocument::kMaxDepth)); }), "");
    EXPECT_THAT(errorOf([&] { JsonDocument::parse(nested(JsonDocument::kMaxDepth + 1)); }),
                HasSubstr("nested more than"));
    EXPECT_THAT(errorOf([&] { JsonDocument::parse(QByteArray(1'000'000, '[')); }),
                HasSubstr("nested more than"));
}

TEST(Json, ViewsOutliveAMoveOfTheirDocument) {
    JsonDocument source = JsonDocument::parse(QByteArray(R"({"k":{"v":"kept"}})"));
    JsonValue inner = source.root()["k"];
    JsonDocument moved = std::move(source);
    EXPECT_EQ(inner.string("v"), "kept");
    EXPECT_TRUE(JsonDocument().root().isNull());
}

TEST(Json, FiftyThousandKeysKeepTheirOrderAndWriteBackIdentically) {
    // The analysis cache: one object keyed by track id in library order, which is not sorted.
    constexpr int kCount = 50'000;
    auto idAt = [](int position) { return (position * 7919) % kCount; }; // a fixed permutation
    std::string text = "{";
    text.reserve(kCount * 40);
    char entry[80];
    for (int i = 0; i < kCount; ++i) {
        const int id = idAt(i);
        text.append(entry, std::snprintf(entry, sizeof entry, "%s\"track_%d\":{\"bpm\":%d.5,\"dj\":%d}",
                                         i > 0 ? "," : "", id, id, id % 10));
    }
    text += '}';
    const QByteArray json = QByteArray::fromStdString(text);

    JsonDocument document = JsonDocument::parse(json);
    ASSERT_EQ(document.root().size(), kCount);
    int position = 0;
    for (const auto& [key, value] : document.root().members()) {
        ASSERT_TRUE(key.startsWith(u"track_")) << key.toStdString();
        ASSERT_EQ(QStringView(key).mid(6).toInt(), idAt(position)) << "at " << position;
        ++position;
    }
    EXPECT_EQ(document.root()["track_49999"].integer("dj"), 9);

    JsonWriter writer;
    copyThrough(writer, document.root());
    EXPECT_TRUE(writer.toUtf8() == json);
}

} // namespace

namespace {

// The object `text` cut before each of `cutBefore` (the comma ahead of a member), as the
// library store reads a large text in parts.
std::vector<JsonDocument> readInParts(const QByteArray& text, const std::vector<QByteArray>& cutBefore,
                                      std::string_view keptKey) {
    std::vector<qsizetype> cuts;
    for (const QByteArray& member : cutBefore) {
        cuts.push_back(text.indexOf("," + member));
    }
    std::vector<JsonDocument> parts;
    qsizetype begin = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const qsizetype end = i < cuts.size() ? cuts[i] : text.size();
        parts.push_back(JsonDocument::parseObjectPart(text, begin, end, i == 0, i == cuts.size(), keptKey));
        begin = end;
    }
    return parts;
}

} // namespace

TEST(Json, PartsOfAnObjectReadWhereTheyLieAndKeepTheNamedListsAsText) {
    const QByteArray text = R"({"a":{"w":[{"x":1},{"y":[2.50]}],"v":1.5} ,"b":{"w":[]},"c":{"w":[1,{}]},)"
                            R"("d": 5,"e":{"n":{"w":[{"z":0}]},"w":null},"f":{"w":{"k":[]}}})";
    const std::vector<JsonDocument> parts = readInParts(text, {"\"b\"", "\"d\""}, "w");
    ASSERT_EQ(parts.size(), 3u);

    const JsonValue a = parts[0].root()["a"];
    const std::optional<JsonKeptList> points = a["w"].keptList();
    ASSERT_TRUE(points.has_value());
    EXPECT_EQ(points->text, QByteArrayView(R"([{"x":1},{"y":[2.50]}])"));
    EXPECT_EQ(points->count, 2);
    EXPECT_TRUE(points->objectsOnly);
    // The very bytes of the source, which the list keeps alive, not a copy.
    EXPECT_EQ(points->owner.constData(), text.constData());
    EXPECT_GE(points->text.data(), text.constData());
    EXPECT_LT(points->text.data(), text.constData() + text.size());
    // A kept list is neither text nor a parsed list to the other readers, and goes out as read.
    EXPECT_FALSE(a["w"].isString());
    EXPECT_FALSE(a["w"].isArray());
    EXPECT_EQ(a.number("v"), 1.5);
    EXPECT_EQ(a.raw(), QByteArray(R"({"w":[{"x":1},{"y":[2.50]}],"v":1.5})"));
    JsonWriter writer;
    writer.value(a);
    EXPECT_EQ(writer.toUtf8(), a.raw());
    EXPECT_EQ(parts[0].memberSourceText(0), QByteArray(R"({"w":[{"x":1},{"y":[2.50]}],"v":1.5})"));

    const JsonValue b = parts[1].root()["b"];
    ASSERT_TRUE(b["w"].keptList().has_value());
    EXPECT_EQ(b["w"].keptList()->count, 0);
    const std::optional<JsonKeptList> mixed = parts[1].root()["c"]["w"].keptList();
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->count, 2);
    EXPECT_FALSE(mixed->objectsOnly);
    EXPECT_EQ(parts[1].memberSourceText(1), QByteArray(R"({"w":[1,{}]})"));

    // Only lists, and only at the level of the members' own objects, are kept.
    const JsonValue e = parts[2].root()["e"];
    EXPECT_TRUE(e["n"]["w"].isArray());
    EXPECT_TRUE(e["w"].isNull());
    EXPECT_TRUE(parts[2].root()["f"]["w"].isObject());
    EXPECT_EQ(parts[2].root().integer("d"), 5);
    EXPECT_EQ(parts[2].memberSourceText(0), QByteArray("5"));
    EXPECT_EQ(parts[2].memberSourceText(1), QByteArray(R"({"n":{"w":[{"z":0}]},"w":null})"));
    EXPECT_EQ(parts[2].memberSourceText(9), QByteArray());

    // Without a kept key every list is parsed.
    EXPECT_TRUE(readInParts(text, {"\"b\""}, {})[0].root()["a"]["w"].isArray());
}

// A part reads its numbers as text and converts those outside kept lists itself: each must come
// out as the same kind and the very value a whole reading gives.
TEST(Json, NumbersInAPartReadAsInAWholeText) {
    const char* numbers[] = {"0",   "-0",   "7",       "7.0",  "-12",   "4294967295", "4294967296",
                             "-2147483649", "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
                             "0.1", "2.5e-3", "1E+2", "-1.7976931348623157e308", "0.30000000000000004",
                             "3.141592653589793238462643383279", "1e-400", "2.2250738585072011e-308"};
    for (const char* n : numbers) {
        SCOPED_TRACE(n);
        const QByteArray text = QByteArray(R"({"a":{"v":)") + n + R"(,"w":[)" + n + R"(]},"b":)" + n + "}";
        const JsonDocument whole = JsonDocument::parse(text);
        const std::vector<JsonDocument> parts = readInParts(text, {"\"b\""}, "w");
        const JsonValue fromWhole[] = {whole.root()["a"]["v"], whole.root()["b"]};
        const JsonValue fromParts[] = {parts[0].root()["a"]["v"], parts[1].root()["b"]};
        for (int i = 0; i < 2; ++i) {
            JsonWriter a;
            a.value(fromWhole[i]);
            JsonWriter b;
            b.value(fromParts[i]);
            EXPECT_EQ(b.toUtf8(), a.toUtf8());
            EXPECT_EQ(fromParts[i].isInt(), fromWhole[i].isInt());
        }
        EXPECT_EQ(parts[0].root()["a"]["w"].keptList()->count, 1);
    }
    // Inside a kept list a number is only checked, and a malformed one is still an error; outside
    // one, a real beyond the largest double is one too.
    for (const char* bad : {"[1, 2.]", "[01]", "[-]", "[1e]", "[1]}, \"b\":18446744071e306, \"c\":{\"d\":1"}) {
        SCOPED_TRACE(bad);
        const QByteArray text = QByteArray(R"({"a":{"w":)") + bad + "}}";
        EXPECT_THAT(errorOf([&] { JsonDocument::parseObjectPart(text, 0, text.size(), true, true, "w"); }),
                    HasSubstr("invalid JSON"));
    }
}

TEST(Json, APartThatIsNotARunOfWholeMembersIsAnError) {
    const QByteArray text = R"({"a":{"w":[{"x":1}]},"b":{"w":[{"y":"p,q"}]},"c":3})";
    const qsizetype b = text.indexOf(",\"b\"");
    const qsizetype c = text.indexOf(",\"c\"");
    const qsizetype insideB = text.indexOf(",q");
    const QByteArray deep = "{\"a\":{\"w\":[" + QByteArray(300, '[') + QByteArray(300, ']') + "]}}";
    const QByteArray withNul = QByteArray(R"({"a":1,"b":2})").replace(',', QByteArray("\0", 1));
    const struct {
        const char* name;
        QByteArray text;
        qsizetype begin, end;
        bool first, last;
    } cases[] = {
        {"a later part not starting at a comma", text, b + 1, c, false, false},
        {"a cut inside a member", text, b, insideB, false, false},
        {"a part going on after the cut", text, insideB, text.size(), false, true},
        {"the first part without its opening", text, b, c, true, false},
        {"the last part without its closing", text, c, text.size() - 1, false, true},
        {"a kept list nested too deep", deep, 0, deep.size(), true, true},
        {"a NUL byte", withNul, 0, withNul.size(), true, true},
        {"outside the text", text, c, text.size() + 1, false, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_THAT(
            errorOf([&] { JsonDocument::parseObjectPart(t.text, t.begin, t.end, t.first, t.last, "w"); }),
            HasSubstr("invalid JSON"));
    }
    // The same cuts where they belong read.
    EXPECT_EQ(errorOf([&] {
                  JsonDocument::parseObjectPart(text, 0, b, true, false, "w");
                  JsonDocument::parseObjectPart(text, b, c, false, false, "w");
                  JsonDocument::parseObjectPart(text, c, text.size(), false, true, "w");
              }),
              "");
}

// ---- the structure of a large text ----

namespace {

// The parts a structural reading finds on the first levels, each read on its own below them, put
// together as one text: what reading the text whole and writing it again gives.
QByteArray readByStructure(const QByteArray& text, JsonSpan span, int depth) {
    const JsonSpan value = JsonStructure::valueIn(text, span);
    const char kind = JsonStructure::kindOf(text, value);
    // Below the first levels, a part is read whole where it stands.
    if ((kind != '{' && kind != '[') || depth >= 2) {
        return JsonStructure::parseAt(text, value, depth).root().raw();
    }
    QByteArray out(1, kind);
    bool first = true;
    const auto part = [&](JsonSpan element) {
        out.append(first ? "" : ",").append(readByStructure(text, element, depth + 1));
        first = false;
    };
    if (kind == '{') {
        for (const JsonMemberSpan& member : JsonStructure::members(text, value)) {
            JsonWriter name;
            name.value(member.name);
            out.append(first ? "" : ",").append(name.toUtf8()).append(':');
            first = true;
            part(member.value);
        }
    } else {
        for (const JsonSpan element : JsonStructure::elements(text, value)) {
            part(element);
        }
    }
    return out.append(kind == '{' ? '}' : ']');
}

} // namespace

// A text read by its structure, part by part, reads as the whole text does: the same values, and
// an error wherever reading it whole fails.
TEST(JsonStructureTest, PartsReadAsTheWholeTextReads) {
    const QByteArray deep = QByteArray("{\"a\":") + QByteArray(JsonDocument::kMaxDepth - 1, '[') +
                            QByteArray(JsonDocument::kMaxDepth - 1, ']') + "}";
    const QByteArray tooDeep = QByteArray("{\"a\":[") + QByteArray(JsonDocument::kMaxDepth - 1, '[') +
                               QByteArray(JsonDocument::kMaxDepth - 1, ']') + "]}";
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"brackets, quotes and backslashes in texts",
         R"({"a\"}":"]}\\","b":["[{\"",{"c\\":"\\\\"}],"d":"\u007d"})"},
        {"blanks everywhere", " \n{ \"a\" :\t[ 1 , { } , [ ] ,\r\n\"x\" ] , \"b\" : null }\n "},
        {"names escaped and beyond ASCII", R"({"t\u0031":1,"tëst":2,"\ud83c\udfb5":3})"},
        {"a name stated twice", R"({"a":1,"a":[2]})"},
        {"numbers as they stand", R"([1.50,-0,2e1,1E-2,130.0])"},
        {"empty object and list", "{\"a\":{},\"b\":[]}"},
        {"nested as deep as allowed", deep},
        {"nested too deep", tooDeep},
        {"a missing comma", R"({"a":1 "b":2})"},
        {"a comma too many", R"({"a":1,})"},
        {"a list's comma too many", "[1,2,]"},
        {"a missing colon", R"({"a" 1})"},
        {"a name that is no text", "{1:2}"},
        {"a text cut off", R"({"a":"b})"},
        {"a bracket of the wrong kind", R"({"a":[1}})"},
        {"a value that is no JSON", R"({"a":tru})"},
        {"a number too large", R"({"a":1e400})"},
        {"malformed UTF-8 in a text", QByteArray("{\"a\":\"\xff\"}")},
        {"malformed UTF-8 in a name", QByteArray("{\"\xc3\":1}")},
        {"a NUL byte in a value", QByteArray("{\"a\":1\0,\"b\":2}", 14)},
        {"something after the value", R"({"a":1}x)"},
        {"nothing", "  "},
        {"a text", R"("just text")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QByteArray> whole;
        try {
            whole = JsonDocument::parse(c.text).root().raw();
        } catch (const JsonError&) {
        }
        if (whole) {
            EXPECT_EQ(readByStructure(c.text, {0, c.text.size()}, 0), *whole);
        } else {
            EXPECT_THROW(readByStructure(c.text, {0, c.text.size()}, 0), JsonError);
        }
    }
}

TEST(JsonStructureTest, SpansAndOffsetsAreThoseInTheWholeText) {
    const QByteArray text = R"(  {"a" : [1, "x"] , "b":{"c":2}}  )";
    const JsonSpan root = JsonStructure::valueIn(text, {0, text.size()});
    EXPECT_EQ(root.in(text), QByteArrayView(R"({"a" : [1, "x"] , "b":{"c":2}})"));
    const QList<JsonMemberSpan> members = JsonStructure::members(text, root);
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members[0].name, "a");
    EXPECT_EQ(members[0].value.in(text), QByteArrayView(R"([1, "x"])"));
    EXPECT_EQ(JsonStructure::find(members, QLatin1StringView("b")), &members[1]);
    EXPECT_EQ(JsonStructure::find(members, QLatin1StringView("z")), nullptr);
    const QList<JsonSpan> elements = JsonStructure::elements(text, members[0].value);
    ASSERT_EQ(elements.size(), 2);
    EXPECT_EQ(elements[1].in(text), QByteArrayView("\"x\""));
    EXPECT_EQ(JsonStructure::parseAt(text, elements[1], 2).root().toString(), "x");
    // An error names where it is in the whole text.
    const QByteArray bad = R"({"a":[1,2],"b":[3,x]})";
    const JsonSpan b = JsonStructure::members(bad, {0, bad.size()})[1].value;
    EXPECT_THAT(errorOf([&] { JsonStructure::checkJsonAt(bad, b, 1); }), HasSubstr("offset 18"));
    EXPECT_THROW(JsonStructure::members(bad, b), JsonError); // a list is no object
}

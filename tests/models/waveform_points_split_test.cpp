/*
 * Checks the cutting of the waveform points out of an analysis record's JSON text and their return
 * to it. of() yields the record without its top-level waveformData member, the text of the points
 * and the place they came from; splice() takes those three and must give back the entry byte for
 * byte, spacing and order included. Fixed cases and generated records go through one shared
 * helper, while a written analysis and malformed texts have tests of their own.
 */
#include "models/waveform_points_split.h"

#include "models/audio_analysis.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char* name;
    QByteArray entry;
    QByteArray record;
    QByteArray points; // empty: no member
};

void expectSplitAndBack(const QByteArray& entry, const QByteArray& record, const QByteArray& points,
                        const std::string& name) {
    const WaveformPointsSplit split = WaveformPointsSplit::of(entry);
    EXPECT_EQ(split.record, record) << name;
    EXPECT_EQ(split.points, points) << name;
    // Empty points mean the entry has no such member: place must then be absent and splice must
    // return the record unchanged. An empty array is a different case, as its text is "[]".
    EXPECT_EQ(split.place.present(), !points.isEmpty()) << name;
    EXPECT_EQ(WaveformPointsSplit::splice(split.record, split.points, split.place), entry) << name;
}

TEST(WaveformPointsSplit, CutsTheTopLevelMemberAndPutsItBackByteForByte) {
    const std::vector<SplitCase> cases = {
        {"first", R"({"waveformData":[{"b":0.1}],"track":"a"})", R"({"track":"a"})", R"([{"b":0.1}])"},
        {"middle", R"({"a":1,"waveformData":[],"b":2})", R"({"a":1,"b":2})", "[]"},
        {"last", R"({"a":1,"waveformData":[{"m":0.5}]})", R"({"a":1})", R"([{"m":0.5}])"},
        {"only", R"({"waveformData":[{"t":1}]})", "{}", R"([{"t":1}])"},
        {"absent", R"({"a":"x","b":null,"c":[1,{"d":true}]})", R"({"a":"x","b":null,"c":[1,{"d":true}]})", ""},
        {"empty object", "{}", "{}", ""},
        {"null points", R"({"waveformData":null,"a":1})", R"({"a":1})", "null"},
        {"look-alikes in strings and nested objects",
         R"({"title":"say \"waveformData\":[1]","track":{"waveformData":[9]},"waveformData":[{"b":1}],"n":"a\\"})",
         R"({"title":"say \"waveformData\":[1]","track":{"waveformData":[9]},"n":"a\\"})", R"([{"b":1}])"},
        {"brackets and escapes inside the points", R"({"a":"]}","waveformData":[{"x":"]}\"{["}],"z":"\u00e9"})",
         R"({"a":"]}","z":"\u00e9"})", R"([{"x":"]}\"{["}])"},
        {"a key that only starts the same", R"({"waveformDataX":[1],"waveformData":[2]})", R"({"waveformDataX":[1]})",
         "[2]"},
        {"the first of two", R"({"waveformData":[1],"waveformData":[2]})", R"({"waveformData":[2]})", "[1]"},
        {"spaced later member", "{\n  \"a\": 1,\n  \"waveformData\" : [ {\"b\": 0.5} ],\n  \"b\": 2\n}",
         "{\n  \"a\": 1,\n  \"b\": 2\n}", "[ {\"b\": 0.5} ]"},
        {"spaced first member", "{ \"waveformData\": [1] ,\n \"a\": 1 }", "{ \"a\": 1 }", "[1]"},
        {"spaced only member", " { \"waveformData\": [] } ", " {  } ", "[]"},
    };
    // The cut takes one separator along so that the rest stays valid: a first member goes with the
    // comma and space after it, a later one with those before it. So
    // {"a":1,"waveformData":[],"b":2} leaves {"a":1,"b":2}. Where the member appears twice, only
    // the first is cut.
    for (const SplitCase& c : cases) {
        expectSplitAndBack(c.entry, c.record, c.points, c.name);
    }
}

// What the library writes: the record that remains reads as the same analysis without points,
// and other points put in the place read back as those points.
TEST(WaveformPointsSplit, AWrittenAnalysisSplitsIntoItsRecordAndItsPoints) {
    AudioAnalysis a;
    // The path holds text that looks like the member. Its quotes are escaped in the written JSON,
    // so the search for the unescaped key further down doesn't match it.
    a.track.filePath = QStringLiteral("/music/\"waveformData\":[ü]/a.mp3");
    a.track.fileName = QStringLiteral("a.mp3");
    a.track.title = QStringLiteral("Back\\slash \"quoted\" ]}");
    a.duration = 312.5;
    a.fingerprint = QStringLiteral("fp");
    a.waveformData = WaveformData::fromJsonText(R"([{"b":0.5,"m":0.25,"t":0.125},{"b":1,"m":0,"t":0.5}])");
    const QByteArray entry = a.toJson();

    const WaveformPointsSplit split = WaveformPointsSplit::of(entry);
    EXPECT_EQ(split.points, a.waveformData.json());
    EXPECT_FALSE(split.record.contains("\"waveformData\":["));
    AudioAnalysis withoutPoints = a;
    withoutPoints.waveformData = {};
    EXPECT_EQ(AudioAnalysis::fromFullJson(JsonDocument::parse(split.record).root()), withoutPoints);
    EXPECT_EQ(WaveformPointsSplit::splice(split.record, split.points, split.place), entry);

    // The place isn't tied to the old points: a text of another length can go there, and the
    // result equals what the changed analysis writes itself.
    const QByteArray other = R"([{"b":0.9,"m":0.1,"t":0.2}])";
    AudioAnalysis reanalysed = a;
    reanalysed.waveformData = WaveformData::fromJsonText(other);
    EXPECT_EQ(WaveformPointsSplit::splice(split.record, other, split.place), reanalysed.toJson());
}

TEST(WaveformPointsSplit, TextThatIsNoObjectOrAPlaceOutsideTheRecordThrows) {
    // The texts are empty, an array, cut off, without a colon, comma or value, or go on after the
    // closing brace. The last one breaks off inside the points.
    for (const QByteArray& text : {QByteArray(), QByteArray("[]"), QByteArray(R"({"a":1)"), QByteArray(R"({"a" 1})"),
                                  QByteArray(R"({"a":1}x)"), QByteArray(R"({"a":"open})"), QByteArray(R"({"a":})"),
                                  QByteArray(R"({"a":1 "b":2})"), QByteArray(R"({"waveformData":[1,2)")}) {
        EXPECT_THROW(WaveformPointsSplit::of(text), JsonError) << text.toStdString();
    }
    // The place lies behind "a":1, further along than the two characters of {} reach, so it must
    // be refused.
    const WaveformPointsSplit split = WaveformPointsSplit::of(R"({"a":1,"waveformData":[]})");
    EXPECT_THROW(WaveformPointsSplit::splice("{}", "[]", split.place), JsonError);
}

// Generated records: members of every kind, strings with escapes and look-alike keys, the
// points anywhere or nowhere, compact or spaced as a hand-edited file would be.
class RecordGenerator {
public:
    // A fixed seed gives the same number sequence on each run, so a failing round can be repeated
    // with the same standard library.
    explicit RecordGenerator(unsigned seed) : m_random(seed) {}

    // Gives 0 to n - 1; n must be at least 1, or the range would be empty.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    QByteArray string() {
        // Each piece is complete on its own, escapes included, so joined in any order they still
        // form a valid JSON string. Brackets, commas and escaped quotes in it would mislead a scan
        // that doesn't keep track of strings.
        static const char* const kPieces[] = {"a", "waveformData", "\\\"", "\\\\", "\\u00e9", "]", "}", "{", "[",
                                              ",", ":", "ü", "\\n", " "};
        QByteArray text = "\"";
        for (int n = below(6); n > 0; --n) {
            text += kPieces[below(std::size(kPieces))];
        }
        return text + "\"";
    }

    QByteArray value(int depth) {
        // At depth 3 only cases 0 to 3 can be drawn, and both nested cases pass depth + 1, so the
        // recursion ends.
        switch (below(depth > 2 ? 4 : 6)) {
        case 0: return string();
        case 1: return QByteArray::number(below(2000) - 1000) + (below(2) ? ".5" : "");
        case 2: return below(2) ? "true" : "null";
        case 3: return "false";
        case 4: {
            QByteArray list = "[";
            for (int n = below(4), i = 0; i < n; ++i) {
                list += (i ? "," : "") + value(depth + 1);
            }
            return list + "]";
        }
        default: {
            QList<QByteArray> members;
            for (int n = below(4); n > 0; --n) {
                members.append(key() + ":" + value(depth + 1));
            }
            return "{" + members.join(',') + "}";
        }
        }
    }

    QByteArray key() {
        // About one key in four is the look-alike; inside nested objects it stays, and the split
        // must leave it there.
        return below(4) == 0 ? QByteArray("\"waveformData\"") : below(2) ? string() : QByteArray("\"k\"");
    }

private:
    std::mt19937 m_random;
};

TEST(WaveformPointsSplit, GeneratedRecordsSplitAndComeBackWhole) {
    RecordGenerator gen(20261216);
    static const char* const kSeparators[] = {",", " , ", ",\n  ", "\t,"};
    for (int round = 0; round < 500; ++round) {
        QList<QByteArray> members;
        for (int n = gen.below(7); n > 0; --n) {
            QByteArray k = gen.key();
            // string() can produce this exact key as well, so the finished text is compared rather
            // than its source. Another top-level member of that name could be cut in place of the
            // one the expected points belong to.
            if (k == "\"waveformData\"") {
                k = "\"track\""; // only the member put below is at the top level
            }
            members.append(k + (gen.below(2) ? ":" : " : ") + gen.value(0));
        }
        const QByteArray separator = kSeparators[gen.below(std::size(kSeparators))];
        const QByteArray record = "{" + members.join(separator) + "}";
        const bool withPoints = gen.below(5) != 0;
        QByteArray points;
        QList<QByteArray> all = members;
        if (withPoints) {
            points = gen.value(0);
            // The position runs from 0 to the number of members, so the points can come first,
            // last or alone. value() gives no empty text, so empty points still mean that there is
            // no member.
            all.insert(gen.below(int(members.size()) + 1), "\"waveformData\":" + points);
        }
        const QByteArray entry = "{" + all.join(separator) + "}";
        expectSplitAndBack(entry, record, points, "round " + std::to_string(round) + ": " + entry.toStdString());
        // Stops at the first failing round, whose message already carries the whole entry.
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace

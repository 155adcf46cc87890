/*
 * Covers rule-based collections at two levels: the single rule, and the collection that holds
 * rules together with a logic mode. Stored JSON is read into objects, and the results are checked
 * by writing them again, by looking at fields, or by the descriptions they give in English and
 * Spanish. Reading is lenient about some values, such as dates that do not parse, and strict about
 * values of the wrong kind, which throw JsonError. Descriptions that depend on the date are given
 * a fixed current time, so they do not vary with the clock.
 */
#include "l10n/app_localizations.h"
#include "models/smart_collection.h"
#include "platform/json.h"
#include "support/test_data.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// The temporary document lives until the end of the full expression, so its root is valid
// throughout fromJson. The collection is returned by value.
SmartCollection readCollection(const char* json) {
    return SmartCollection::fromJson(JsonDocument::parse(json).root());
}
CollectionRule readRule(const char* json) {
    return CollectionRule::fromJson(JsonDocument::parse(json).root());
}

// One day in microseconds, 86,400,000,000, the unit of usecSinceEpoch. The first factor is widened
// because the product does not fit in 32 bits.
constexpr qint64 kDay = qint64(24) * 3600 * 1000 * 1000;

const AppLocalizationsEn kEnglish;
const AppLocalizationsEs kSpanish;

TEST(CollectionRule, WritesOnlyTheParametersThatAreSetAndReadsThemBack) {
    // Each stored text is its own round trip: read, write, the same text.
    const char* stored[] = {
        R"({"type":0,"minBpm":130.0,"maxBpm":145.0})",
        R"({"type":0,"minBpm":127.5})",
        R"({"type":1,"keys":["8A","9A"]})",
        R"({"type":2,"referenceKey":"8A"})",
        R"({"type":3,"energies":["high","very_high"]})",
        R"({"type":4,"genres":["melodic techno","progressive house"]})",
        R"({"type":5,"trackTypes":["peak time"]})",
        R"({"type":6,"textQuery":""})",
        R"({"type":7,"textQuery":"mix"})",
        R"({"type":8,"minDuration":180,"maxDuration":480})",
        R"({"type":9,"afterDate":"2024-05-01T12:00:00.123456"})",
        R"({"type":10,"tags":["warm","vinyl"]})",
        R"({"type":3})",
    };
    for (const char* json : stored) {
        // Comparing the text also fixes the key order, the decimal point in 130.0 and the fraction
        // digits of the date. An empty textQuery is kept here, whereas the next test shows empty
        // sets being dropped.
        EXPECT_EQ(readRule(json).toJson(), QByteArray(json));
    }
}

TEST(CollectionRule, NormalisesWhatItReadsTheWayItWritesIt) {
    // These inputs are accepted but do not come back as they were. Each pair gives the stored text
    // and the form it takes after one read and write.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        // An integer tempo comes back as a real.
        {R"({"type":0,"minBpm":130,"maxBpm":145})", R"({"type":0,"minBpm":130.0,"maxBpm":145.0})"},
        // Empty sets and absent ones are both left out.
        {R"({"type":1,"keys":[]})", R"({"type":1})"},
        {R"({"type":10,"tags":[]})", R"({"type":10})"},
        // Sets hold each text once, at its first place.
        {R"({"type":1,"keys":["8A","9A","8A"]})", R"({"type":1,"keys":["8A","9A"]})"},
        // A date that does not parse is no date.
        {R"({"type":9,"afterDate":"yesterday"})", R"({"type":9})"},
        // Parameters in another order are written in field order; nulls are absent.
        {R"({"maxDuration":300,"type":8,"minDuration":null})", R"({"type":8,"maxDuration":300})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readRule(c.in).toJson(), QByteArray(c.out)) << c.in;
    }
}

TEST(CollectionRule, TellsAbsentTagsFromAnEmptySet) {
    // The difference exists only in memory: no tags reads as nullopt and [] as an empty list, but
    // both are written without the key and described as "any". Code that needs to tell them apart
    // has to look at the field before the rule is stored.
    EXPECT_EQ(readRule(R"({"type":10})").tags, std::nullopt);
    EXPECT_EQ(readRule(R"({"type":10,"tags":[]})").tags, QStringList());
    EXPECT_EQ(readRule(R"({"type":10})").displayDescription(kEnglish), QStringLiteral("Tags: any"));
    EXPECT_EQ(readRule(R"({"type":10,"tags":[]})").displayDescription(kEnglish), QStringLiteral("Tags: any"));
}

TEST(CollectionRule, RejectsUnknownKindsAndValuesOfTheWrongKind) {
    // The type must be an integer from 0 to 10, so 1.0 and "0" fail as well as 11 and -1. A set is
    // refused as a whole when one element is no string, as in ["8A",8]. For afterDate a number
    // throws, although text that does not parse as a date is merely read as no date.
    const char* unreadable[] = {
        R"({})",
        R"({"type":11})",
        R"({"type":12})",
        R"({"type":-1})",
        R"({"type":1.0})",
        R"({"type":"0"})",
        R"({"type":0,"minBpm":"130"})",
        R"({"type":8,"minDuration":180.5})",
        R"({"type":1,"keys":"8A"})",
        R"({"type":1,"keys":["8A",8]})",
        R"({"type":10,"tags":{"a":1}})",
        R"({"type":9,"afterDate":20240501})",
        R"([0])",
    };
    for (const char* json : unreadable) {
        EXPECT_THROW(readRule(json), JsonError) << json;
    }
}

TEST(CollectionRule, DescribesItselfInOneLineOfEitherLanguage) {
    const Timestamp now = isoTime("2024-06-30T12:00:00.000");
    // Tempos are rounded to whole numbers, so 127.5 to 140.4 reads 128-140. Long sets shrink to a
    // count, but not at the same length: three keys are still listed and four are counted, while
    // three genres are already counted and four track types are still listed. Energy names are
    // matched without regard to case and translated, so LOW becomes Low or Baja, and an unknown
    // one such as Alta is shown as stored. Durations are in seconds: 185 gives 3:05.
    const struct {
        const char* json;
        const char* english;
        const char* spanish;
    } cases[] = {
        {R"({"type":0,"minBpm":127.5,"maxBpm":140.4})", "BPM 128-140", "BPM 128-140"},
        {R"({"type":0,"minBpm":120})", "BPM ≥ 120", "BPM ≥ 120"},
        {R"({"type":0,"maxBpm":140})", "BPM ≤ 140", "BPM ≤ 140"},
        {R"({"type":0})", "BPM: any", "BPM: cualquiera"},
        {R"({"type":1,"keys":["8A","9A","10A"]})", "Key: 8A, 9A, 10A", "Key: 8A, 9A, 10A"},
        {R"({"type":1,"keys":["8A","9A","10A","11A"]})", "Key: 4 selected", "Key: 4 seleccionadas"},
        {R"({"type":1})", "Key: any", "Key: cualquiera"},
        {R"({"type":2,"referenceKey":"8a"})", "Compatible: 8a", "Compatible con 8a"},
        {R"({"type":2})", "Compatible: ?", "Compatible con ?"},
        {R"({"type":3,"energies":["high","very_high","LOW","Alta"]})", "Energy: High, Very High, Low, Alta",
         "Energía: Alta, Muy Alta, Baja, Alta"},
        {R"({"type":3,"energies":["medium"]})", "Energy: Medium", "Energía: Media"},
        {R"({"type":3})", "Energy: any", "Energía: cualquiera"},
        {R"({"type":4,"genres":["techno","house"]})", "Genre: techno, house", "Género: techno, house"},
        {R"({"type":4,"genres":["techno","house","trance"]})", "Genre: 3 selected",
         "Género: 3 seleccionados"},
        {R"({"type":4})", "Genre: any", "Género: cualquiera"},
        {R"({"type":5,"trackTypes":["peak time","warmup","closing","tool"]})",
         "Type: peak time, warmup, closing, tool", "Tipo: peak time, warmup, closing, tool"},
        {R"({"type":5})", "Type: any", "Tipo: cualquiera"},
        {R"({"type":6,"textQuery":"Daft"})", "Artist contains \"Daft\"", "Artista contiene \"Daft\""},
        {R"({"type":6})", "Artist contains \"\"", "Artista contiene \"\""},
        {R"({"type":7,"textQuery":"mix"})", "Title contains \"mix\"", "Título contiene \"mix\""},
        {R"({"type":8,"minDuration":180,"maxDuration":480})", "Duration 3:00 - 8:00", "Duración 3:00 - 8:00"},
        {R"({"type":8,"maxDuration":300})", "Duration 0:00 - 5:00", "Duración 0:00 - 5:00"},
        {R"({"type":8,"minDuration":185})", "Duration 3:05 - ∞", "Duración 3:05 - ∞"},
        {R"({"type":9})", "Date: any", "Fecha: cualquiera"},
        {R"({"type":9,"afterDate":"yesterday"})", "Date: any", "Fecha: cualquiera"},
        {R"({"type":10,"tags":["a","b","c","d"]})", "Tags: 4 selected", "Tags: 4 seleccionados"},
        {R"({"type":10,"tags":["a","b"]})", "Tags: a, b", "Tags: a, b"},
        {R"({"type":10})", "Tags: any", "Tags: cualquiera"},
    };
    for (const auto& c : cases) {
        // The expected texts hold accented letters and signs such as ≥ and ∞, so they are
        // converted from UTF-8 explicitly. The rule is read again for each language.
        EXPECT_EQ(readRule(c.json).displayDescription(kEnglish, now), QString::fromUtf8(c.english)) << c.json;
        EXPECT_EQ(readRule(c.json).displayDescription(kSpanish, now), QString::fromUtf8(c.spanish)) << c.json;
    }
}

TEST(CollectionRule, DescribesAnAddedAfterRuleByTheDaysSinceItsDate) {
    const Timestamp now = isoTime("2024-06-30T12:00:00.000");
    // Only whole days count, and each limit includes its own day: up to 7 is the last week, up to
    // 30 the last month, up to 90 the last three months. One microsecond short of 8 days is still
    // 7, and exactly 8 moves on to the month. From 91 days the date itself is shown, as
    // day/month/year without leading zeros: 91 days before 30 June 2024 is 31/3/2024. A date in
    // the future falls in the first group.
    const struct {
        qint64 micros; // before now
        const char* english;
        const char* spanish;
    } cases[] = {
        {-3 * kDay, "Added last week", "Añadidos en la última semana"}, // in the future
        {7 * kDay, "Added last week", "Añadidos en la última semana"},
        {8 * kDay - 1, "Added last week", "Añadidos en la última semana"}, // 7.99 days are 7 whole days
        {8 * kDay, "Added last month", "Añadidos en el último mes"},
        {30 * kDay, "Added last month", "Añadidos en el último mes"},
        {90 * kDay, "Added last 3 months", "Añadidos en los últimos 3 meses"},
        {91 * kDay, "Added since 31/3/2024", "Añadidos desde el 31/3/2024"},
        {180 * kDay, "Added since 2/1/2024", "Añadidos desde el 2/1/2024"},
    };
    for (const auto& c : cases) {
        CollectionRule rule(CollectionRuleType::addedAfter);
        // The offset is subtracted, so the negative one in the first row gives a date three days
        // after now.
        rule.afterDate = Timestamp{now.usecSinceEpoch - c.micros};
        EXPECT_EQ(rule.displayDescription(kEnglish, now), QString::fromUtf8(c.english)) << c.micros;
        EXPECT_EQ(rule.displayDescription(kSpanish, now), QString::fromUtf8(c.spanish)) << c.micros;
    }
}

TEST(SmartCollection, WritesItsKeysInOrderAndReadsThemBackExactly) {
    // The two dates have six and three fraction digits, and both forms must survive the round
    // trip. The name contains escaped quotes, and 4287323382 is 0xFF8B5CF6 in decimal.
    const QByteArray json(
        R"({"id":"1718000000000","name":"Peak \"time\"","color":4287323382,"icon":983720,)"
        R"("rules":[{"type":0,"minBpm":130.0,"maxBpm":145.0},{"type":3,"energies":["high"]}],)"
        R"("logicMode":"or","createdAt":"2024-05-01T12:00:00.123456",)"
        R"("updatedAt":"2024-05-02T08:00:00.000"})");
    const SmartCollection collection = readCollection(json.constData());
    EXPECT_EQ(collection.color, 0xFF8B5CF6);
    EXPECT_EQ(collection.icon, 983720);
    EXPECT_EQ(collection.logicMode, CollectionLogicMode::or_);
    EXPECT_EQ(collection.toJson(), json);
}

TEST(SmartCollection, AMapWithOnlyIdAndNameTakesTheDefaults) {
    // Taken before reading, so a date no earlier than this shows that the missing ones were filled
    // with the current time. The exact value cannot be known to the test.
    const Timestamp before = Timestamp::now();
    const SmartCollection collection = readCollection(R"({"id":"1","name":"n"})");
    EXPECT_EQ(collection.color, 0xFF8B5CF6);
    EXPECT_EQ(collection.icon, 62870);
    EXPECT_TRUE(collection.rules.isEmpty());
    EXPECT_EQ(collection.logicMode, CollectionLogicMode::and_);
    EXPECT_GE(collection.createdAt, before);
    EXPECT_GE(collection.updatedAt, before);
    // A creation date that does not parse is treated like a missing one and gets the current time,
    // without an error.
    EXPECT_GE(readCollection(R"({"id":"1","name":"n","createdAt":"soon"})").createdAt, before);
}

TEST(SmartCollection, ReadsOnlyTheExactOrAsOrLogic) {
    EXPECT_EQ(readCollection(R"({"id":"1","name":"n","logicMode":"or"})").logicMode,
              CollectionLogicMode::or_);
    // The comparison is case-sensitive, and whatever is not exactly "or" gives the and mode. That
    // includes a value of the wrong kind, such as 1, which does not throw here.
    EXPECT_EQ(readCollection(R"({"id":"1","name":"n","logicMode":"OR"})").logicMode,
              CollectionLogicMode::and_);
    EXPECT_EQ(readCollection(R"({"id":"1","name":"n","logicMode":1})").logicMode, CollectionLogicMode::and_);
}

TEST(SmartCollection, RejectsMissingTextsAndValuesOfTheWrongKind) {
    // The id and name are required strings. Colours and icons must be integers, so a real such as
    // 4287323382.0 is refused. The last row shows that one rule of an unknown type makes the whole
    // collection unreadable, instead of being skipped.
    const char* unreadable[] = {
        R"({"name":"n"})",
        R"({"id":"1"})",
        R"({"id":1,"name":"n"})",
        R"({"id":"1","name":"n","color":"red"})",
        R"({"id":"1","name":"n","color":4287323382.0})",
        R"({"id":"1","name":"n","icon":"star"})",
        R"({"id":"1","name":"n","rules":{}})",
        R"({"id":"1","name":"n","rules":[1]})",
        R"({"id":"1","name":"n","rules":[{"type":11}]})",
    };
    for (const char* json : unreadable) {
        EXPECT_THROW(readCollection(json), JsonError) << json;
    }
}

TEST(SmartCollection, IsIdentifiedByItsIdAndSummarisesItsRules) {
    SmartCollection a = readCollection(R"({"id":"1","name":"A"})");
    SmartCollection b = readCollection(R"({"id":"1","name":"B","color":1})");
    // The two differ in name and colour, so only the id can make them equal. The set below keeps
    // one of them only if the hash follows the same rule as equality.
    EXPECT_EQ(a, b);
    EXPECT_EQ(QSet<SmartCollection>({a, b}).size(), 1);

    EXPECT_EQ(a.rulesSummary(kEnglish), QStringLiteral("No rules"));
    EXPECT_EQ(a.rulesSummary(kSpanish), QStringLiteral("Sin reglas"));
    CollectionRule genre(CollectionRuleType::genreSet);
    // A single rule is summarised by its own description, while two or more give only their
    // number. The genre rule has no values yet, hence "any".
    a.rules = {genre};
    EXPECT_EQ(a.rulesSummary(kEnglish), QStringLiteral("Genre: any"));
    EXPECT_EQ(a.rulesSummary(kSpanish), QStringLiteral("Género: cualquiera"));
    a.rules.append(CollectionRule(CollectionRuleType::keySet));
    EXPECT_EQ(a.rulesSummary(kEnglish), QStringLiteral("2 active rules"));
    EXPECT_EQ(a.rulesSummary(kSpanish), QStringLiteral("2 reglas activas"));

    // The argument becomes the new update time, and the creation time stays.
    const SmartCollection updated = a.copyWith(isoTime("2030-01-01T00:00:00.000"));
    EXPECT_EQ(updated.updatedAt, isoTime("2030-01-01T00:00:00.000"));
    EXPECT_EQ(updated.createdAt, a.createdAt);
    SmartCollection expected = a;
    expected.updatedAt = updated.updatedAt;
    // Compares the written text because equality would be satisfied by the id alone. Apart from
    // the update time, the copy must hold what the source holds, including both rules.
    EXPECT_EQ(updated.toJson(), expected.toJson());
}

} // namespace

/*
 * Checks that a smart collection picks the same tracks whichever way its rules are evaluated: on
 * one track, over a plain list, or through a CollectionMatchIndex. A fixed table of cases pins
 * down what each kind of rule accepts, and every case then goes through both the service and the
 * index. The later tests take the service's plain list functions as the reference and compare
 * index versions that were built fresh, patched from an earlier version or prepared up front. They
 * also pin how much work a version may do, counted in passes and retests, and that it refers to
 * the records of its own list.
 */
#include "domain/collection_matching.h"
#include "services/smart_collections_service.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>

namespace {

// Gives the baseline track that the cases vary: 8A, 128 BPM, high energy, peak_time, 300 seconds.
// The edit runs after all defaults are set, so whatever it writes wins, and a case needs to name
// only the field it is about.
TrackMeta matchTrack(const std::function<void(TrackMeta&)>& edit = {}) {
    TrackMeta t = mixingTrack(QStringLiteral("t"), QStringLiteral("8A"), 128.0, QStringLiteral("high"),
                              QStringLiteral("peak_time"));
    t.artist = QStringLiteral("Talvoren");
    t.title = QStringLiteral("Night Drive");
    t.displayStyle = QStringLiteral("Melodic Techno");
    t.duration = std::chrono::seconds(300);
    t.addedAt = isoTime("2025-03-10T18:00:00");
    // The default argument is an empty std::function, and calling an empty one throws
    // std::bad_function_call, so the call has to depend on this test.
    if (edit) {
        edit(t);
    }
    return t;
}

// Unlike matchTrack, this runs the edit unconditionally, so callers must pass a real callable.
// Fields the edit leaves alone keep what the rule's constructor gave them.
CollectionRule makeRule(CollectionRuleType type, const std::function<void(CollectionRule&)>& edit) {
    CollectionRule rule(type);
    edit(rule);
    return rule;
}

// One row of the table, filled by position, so the order of the fields is part of how the rows are
// written. The name is a borrowed pointer; the rows use string literals, which live as long as the
// program.
struct RuleCase {
    const char* name;
    CollectionRule rule;
    TrackMeta track;
    // The result expected both from the rule alone and from a collection that holds just this
    // rule.
    bool matches;
};

using T = CollectionRuleType;

// Builds the table from small helpers, each of which sets up one kind of rule or changes one track
// field. A case therefore differs from the baseline only in the field under test, and a wrong
// result points at that field.
std::vector<RuleCase> ruleCases() {
    // Capturing by reference is enough here, because makeRule runs the edit before it returns and
    // keeps no copy of it.
    const auto bpm = [](std::optional<double> min, std::optional<double> max) {
        return makeRule(T::bpmRange, [&](CollectionRule& r) {
            r.minBpm = min;
            r.maxBpm = max;
        });
    };
    // Takes an optional so that a track without a tempo can be told from one stored as 0 BPM. The
    // table expects both to fail, even against a rule with neither limit set.
    const auto withBpm = [](std::optional<double> v) { return matchTrack([&](TrackMeta& t) { t.bpm = v; }); };
    const auto keys = [](QStringList k) { return makeRule(T::keySet, [&](CollectionRule& r) { r.keys = k; }); };
    const auto code = [](std::optional<QString> c) { return matchTrack([&](TrackMeta& t) { t.camelot = c; }); };
    // Compatibility, unlike the key set, needs a code from the table of 24. For 8A the accepted
    // codes are 8A, 7A, 9A and 8B, but not the diagonals 9B and 7B, and numbers wrap, so 12B
    // accepts 1B. A reference that is no such code, such as 13A or Am, matches nothing, not even
    // itself, whereas no reference at all matches any track.
    const auto compatible = [](std::optional<QString> ref) {
        return makeRule(T::keyCompatible, [&](CollectionRule& r) { r.referenceKey = ref; });
    };
    // Known energy words are reduced to one level before comparing, so "Alta", " alta " and "HIGH"
    // all meet "high", and "very high" meets "muy_alta". An unknown word is only lower-cased and
    // keeps its blanks: " huge " meets " Huge ", but "huge" does not meet " huge ".
    const auto energies = [](QStringList e) { return makeRule(T::energySet, [&](CollectionRule& r) { r.energies = e; }); };
    const auto energy = [](QString e) { return matchTrack([&](TrackMeta& t) { t.displayEnergy = e; }); };
    // Genres are compared as whole names after trimming and ignoring case. "Melodic Techno " meets
    // "melodic techno", while "Melodic Techno Remix" does not, since a contained name is not
    // enough.
    const auto genres = [](QStringList g) { return makeRule(T::genreSet, [&](CollectionRule& r) { r.genres = g; }); };
    const auto style = [](QString s) { return matchTrack([&](TrackMeta& t) { t.displayStyle = s; }); };
    const auto types = [](QStringList g) { return makeRule(T::trackTypeSet, [&](CollectionRule& r) { r.trackTypes = g; }); };
    // An absent type and an empty one are different inputs: a rule holding the empty string
    // accepts a track whose type is empty, but not one that has no type.
    const auto type = [](std::optional<QString> s) { return matchTrack([&](TrackMeta& t) { t.trackType = s; }); };
    // The artist rule looks for the query anywhere in the name, ignoring case. No query or an
    // empty one accepts even a track without an artist. The query is used as it stands, so "
    // talvoren" with its leading blank is not found in "Talvoren"; trimming has to happen before
    // the rule is made.
    const auto artistRule = [](std::optional<QString> q) {
        return makeRule(T::artistContains, [&](CollectionRule& r) { r.textQuery = q; });
    };
    const auto artist = [](std::optional<QString> a) { return matchTrack([&](TrackMeta& t) { t.artist = a; }); };
    // Uses the same textQuery field as the artist rule, so the rule's type alone decides which
    // track field is searched.
    const auto titleRule = [](std::optional<QString> q) {
        return makeRule(T::titleContains, [&](CollectionRule& r) { r.textQuery = q; });
    };
    const auto title = [](QString s) { return matchTrack([&](TrackMeta& t) { t.title = s; }); };
    // The limits are whole seconds while the track keeps milliseconds, and the track is truncated
    // before comparing. 480'999 ms counts as 480 and still meets an upper limit of 480; 481 s does
    // not.
    const auto duration = [](std::optional<qint64> min, std::optional<qint64> max) {
        return makeRule(T::durationRange, [&](CollectionRule& r) {
            r.minDuration = min;
            r.maxDuration = max;
        });
    };
    const auto lasting = [](std::chrono::milliseconds d) { return matchTrack([&](TrackMeta& t) { t.duration = d; }); };
    // The limit itself is excluded, unlike the BPM and duration ranges: a track added exactly at
    // the date fails and one added a second later passes. Without a date every track passes.
    const auto after = [](std::optional<Timestamp> d) {
        return makeRule(T::addedAfter, [&](CollectionRule& r) { r.afterDate = d; });
    };
    const auto added = [](const char* iso) { return matchTrack([&](TrackMeta& t) { t.addedAt = isoTime(iso); }); };
    // A rule that names a tag rejects the baseline track, whereas an empty or absent list sets no
    // condition and accepts it.
    const auto tags = [](std::optional<QStringList> g) { return makeRule(T::tagsContain, [&](CollectionRule& r) { r.tags = g; }); };
    using std::chrono::milliseconds;
    // The order of the rows carries no meaning, as each row is checked by itself. A recurring
    // distinction is between a rule that asks for nothing, which accepts tracks even without a
    // value, and BPM, where a track without a tempo fails in any case.
    return {
        {"bpm lower bound inclusive", bpm(130, 145), withBpm(130.0), true},
        {"bpm upper bound inclusive", bpm(130, 145), withBpm(145.0), true},
        {"bpm above upper bound", bpm(130, 145), withBpm(145.01), false},
        {"bpm below lower bound", bpm(130, 145), withBpm(129.99), false},
        {"no track bpm", bpm(130, 145), withBpm(std::nullopt), false},
        {"no track bpm, open rule", bpm(std::nullopt, std::nullopt), withBpm(std::nullopt), false},
        {"0 BPM is no tempo, under an upper bound", bpm(std::nullopt, 130), withBpm(0.0), false},
        {"0 BPM is no tempo, open rule", bpm(std::nullopt, std::nullopt), withBpm(0.0), false},
        {"only a lower bound", bpm(120, std::nullopt), withBpm(400.0), true},
        {"keys lower-case rule", keys({QStringLiteral("8a")}), code(QStringLiteral("8A")), true},
        {"keys lower-case track", keys({QStringLiteral("8A")}), code(QStringLiteral("8a")), true},
        {"keys other code", keys({QStringLiteral("8A")}), code(QStringLiteral("9A")), false},
        {"keys empty set", keys({}), code(std::nullopt), true},
        {"keys no code", keys({QStringLiteral("8A")}), code(std::nullopt), false},
        {"keys empty code", keys({QStringLiteral("8A")}), code(QString()), false},
        {"keys outside the 24 on both sides", keys({QStringLiteral("13a")}), code(QStringLiteral("13A")),
         true},
        {"keys outside the 24, other code", keys({QStringLiteral("13A")}), code(QStringLiteral("8A")), false},
        {"keys leading zero is another code", keys({QStringLiteral("08A")}), code(QStringLiteral("8A")),
         false},
        {"keys leading zero on the track", keys({QStringLiteral("8A")}), code(QStringLiteral("08a")), false},
        {"keys code not trimmed", keys({QStringLiteral("8A")}), code(QStringLiteral("8A ")), false},
        {"keys empty rule key", keys({QString()}), code(QString()), false},
        {"keys upper-casing outside ASCII", keys({QStringLiteral("SS")}), code(QStringLiteral("\u00DF")),
         true},
        {"keys ten to twelve", keys({QStringLiteral("10b"), QStringLiteral("12A")}),
         code(QStringLiteral("12a")), true},
        {"compatible same", compatible(QStringLiteral("8A")), code(QStringLiteral("8A")), true},
        {"compatible below", compatible(QStringLiteral("8A")), code(QStringLiteral("7A")), true},
        {"compatible above", compatible(QStringLiteral("8A")), code(QStringLiteral("9A")), true},
        {"compatible other letter", compatible(QStringLiteral("8A")), code(QStringLiteral("8B")), true},
        {"compatible diagonal up", compatible(QStringLiteral("8A")), code(QStringLiteral("9B")), false},
        {"compatible diagonal down", compatible(QStringLiteral("8A")), code(QStringLiteral("7B")), false},
        {"compatible wraps", compatible(QStringLiteral("12B")), code(QStringLiteral("1B")), true},
        {"compatible lower-case reference", compatible(QStringLiteral("8a")), code(QStringLiteral("9a")),
         true},
        {"compatible outside the table", compatible(QStringLiteral("13A")), code(QStringLiteral("13A")),
         false},
        {"compatible key name", compatible(QStringLiteral("Am")), code(QStringLiteral("8A")), false},
        {"compatible no code", compatible(QStringLiteral("8A")), code(std::nullopt), false},
        {"compatible no reference", compatible(std::nullopt), code(std::nullopt), true},
        {"compatible reference not trimmed", compatible(QStringLiteral(" 8A")), code(QStringLiteral("8A")),
         false},
        {"energy Spanish", energies({QStringLiteral("high")}), energy(QStringLiteral("Alta")), true},
        {"energy spaced", energies({QStringLiteral("high")}), energy(QStringLiteral(" alta ")), true},
        {"energy capitals", energies({QStringLiteral("high")}), energy(QStringLiteral("HIGH")), true},
        {"energy very high", energies({QStringLiteral("muy_alta")}), energy(QStringLiteral("very high")),
         true},
        {"energy other word", energies({QStringLiteral("high")}), energy(QStringLiteral("low")), false},
        {"energy unknown spaced word", energies({QStringLiteral(" huge ")}), energy(QStringLiteral(" Huge ")),
         true},
        {"energy unknown word keeps blanks", energies({QStringLiteral("huge")}),
         energy(QStringLiteral(" huge ")), false},
        {"energy empty set", energies({}), energy(QStringLiteral("whatever")), true},
        {"energy other blanks", energies({QStringLiteral("medium")}), energy(QStringLiteral("\tMedium\n")),
         true},
        {"energy empty word", energies({QString()}), energy(QString()), true},
        {"energy empty word is no level", energies({QStringLiteral("low")}), energy(QString()), false},
        {"energy Spanish capitals", energies({QStringLiteral("very_high")}),
         energy(QStringLiteral("MUY ALTA")), true},
        {"energy unknown word outside ASCII", energies({QStringLiteral("\u00C9norme")}),
         energy(QStringLiteral("\u00E9NORME")), true},
        {"genre trailing blank", genres({QStringLiteral("melodic techno")}),
         style(QStringLiteral("Melodic Techno ")), true},
        {"genre no substring", genres({QStringLiteral("melodic techno")}),
         style(QStringLiteral("Melodic Techno Remix")), false},
        {"genre empty set", genres({}), style(QString()), true},
        {"type peak time against peak_time", types({QStringLiteral("peak time")}),
         type(QStringLiteral("peak_time")), true},
        {"type peak_time against peak time", types({QStringLiteral("peak_time")}),
         type(QStringLiteral("Peak Time")), true},
        {"type peak stays distinct", types({QStringLiteral("peak")}), type(QStringLiteral("peak_time")),
         false},
        {"type case and blanks", types({QStringLiteral(" Opener ")}), type(QStringLiteral("opener")), true},
        {"type none", types({QStringLiteral("opener")}), type(std::nullopt), false},
        {"type empty set", types({}), type(std::nullopt), true},
        {"type other blanks and capitals", types({QStringLiteral("peak time")}),
         type(QStringLiteral("\tPEAK_TIME ")), true},
        {"type no-break blank trimmed", types({QStringLiteral("warmup")}),
         type(QStringLiteral(" Warmup\u00A0")), true},
        {"type unknown on both sides", types({QStringLiteral("Deep_Groove")}),
         type(QStringLiteral("deep groove")), true},
        {"type unknown against a known one", types({QStringLiteral("deep groove")}),
         type(QStringLiteral("warmup")), false},
        {"type known against an unknown one", types({QStringLiteral("warmup")}),
         type(QStringLiteral("warm up")), false},
        {"type outside ASCII", types({QStringLiteral("\u00C9pico")}), type(QStringLiteral("\u00E9PICO")),
         true},
        {"type empty", types({QString()}), type(QString()), true},
        {"type empty against none", types({QString()}), type(std::nullopt), false},
        {"artist contains", artistRule(QStringLiteral("TALV")), artist(QStringLiteral("Talvoren")), true},
        {"artist none", artistRule(QStringLiteral("a")), artist(std::nullopt), false},
        {"artist empty query, no artist", artistRule(QString()), artist(std::nullopt), true},
        {"artist no query", artistRule(std::nullopt), artist(std::nullopt), true},
        {"artist query not trimmed", artistRule(QStringLiteral(" talvoren")),
         artist(QStringLiteral("Talvoren")), false},
        {"title contains", titleRule(QStringLiteral("mix")), title(QStringLiteral("Remix (Extended)")), true},
        {"title misses", titleRule(QStringLiteral("dub")), title(QStringLiteral("Remix")), false},
        {"duration lower bound", duration(180, 480), lasting(std::chrono::seconds(180)), true},
        {"duration upper bound", duration(180, 480), lasting(std::chrono::seconds(480)), true},
        {"duration truncated seconds", duration(180, 480), lasting(milliseconds(480'999)), true},
        {"duration too long", duration(180, 480), lasting(std::chrono::seconds(481)), false},
        {"duration only a maximum", duration(std::nullopt, 300), lasting(std::chrono::seconds(10)), true},
        {"added after", after(isoTime("2025-03-01T00:00:00")), added("2025-03-01T00:00:01"), true},
        {"added at the limit", after(isoTime("2025-03-01T00:00:00")), added("2025-03-01T00:00:00"), false},
        {"added no date", after(std::nullopt), added("2000-01-01T00:00:00"), true},
        {"tags with a tag", tags(QStringList{QStringLiteral("x")}), matchTrack(), false},
        {"tags empty", tags(QStringList{}), matchTrack(), true},
        {"tags absent", tags(std::nullopt), matchTrack(), true},
    };
}

// Every collection made here has the same id and name and the default times, so two of them differ
// only in rules and mode. An index that told them apart by id alone would mix them up.
SmartCollection collectionOf(QList<CollectionRule> rules, CollectionLogicMode mode = CollectionLogicMode::and_) {
    SmartCollection c;
    c.id = QStringLiteral("c");
    c.name = QStringLiteral("C");
    c.rules = std::move(rules);
    c.logicMode = mode;
    return c;
}

} // namespace

// Every case through the one-track path and through the prepared list (built fresh, and
// patched from a previous version), so the two cannot drift apart.
TEST(CollectionMatching, RuleCasesAgreeOnBothPaths) {
    for (const RuleCase& c : ruleCases()) {
        // Adds the case name to any failure below. The checks are EXPECTs, so one wrong row does
        // not keep the later rows from running.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SmartCollectionsService::trackMatchesRule(c.track, c.rule), c.matches);
        // With a single rule the logic mode has nothing to combine, so the collection must give
        // the very answer of the rule.
        const SmartCollection collection = collectionOf({c.rule});
        EXPECT_EQ(SmartCollectionsService::trackMatchesCollection(c.track, collection), c.matches);
        EXPECT_EQ(SmartCollectionsService::countTracksForCollection(collection, {c.track}), c.matches ? 1 : 0);
        // Built without a previous version, so nothing in it can come from an earlier state of the
        // track.
        const CollectionMatchIndex fresh(QList<TrackMeta>{c.track});
        EXPECT_EQ(fresh.count(collection), c.matches ? 1 : 0);
        // An earlier state of the same track with another title and tempo. If its prepared text
        // were carried over unchanged, the row "title contains" would search "mix" in "Other"
        // instead of "Remix (Extended)" and count 0 instead of 1.
        TrackMeta before = matchTrack([](TrackMeta& t) {
            t.title = QStringLiteral("Other");
            t.bpm = 1;
        });
        // The shared id is what makes this an earlier version of the track and not a different
        // one.
        before.id = c.track.id;
        // The previous index was never asked about the collection, so there is no match to carry
        // over; this row exercises the patched records alone.
        const CollectionMatchIndex patched(QList<TrackMeta>{c.track}, CollectionMatchIndex(QList<TrackMeta>{before}));
        EXPECT_EQ(patched.count(collection), c.matches ? 1 : 0);
        // Here the previous index has already counted the collection and the track has not
        // changed, so a match carried over must still be right.
        const CollectionMatchIndex reused(QList<TrackMeta>{c.track}, fresh);
        EXPECT_EQ(reused.count(collection), c.matches ? 1 : 0);
    }
}

// Combines one failing rule with one passing rule to tell the two modes apart, then pins what a
// collection without rules gives.
TEST(CollectionMatching, LogicModesAndRulelessCollections) {
    const TrackMeta lowAt128 = matchTrack([](TrackMeta& t) {
        t.bpm = 128;
        t.displayEnergy = QStringLiteral("low");
    });
    // 128 BPM lies far outside 200 to 210, so this rule is the failing half of each pair and the
    // energy rule the passing half.
    CollectionRule fast(T::bpmRange);
    fast.minBpm = 200;
    fast.maxBpm = 210;
    CollectionRule low(T::energySet);
    low.energies = {QStringLiteral("low")};
    EXPECT_TRUE(SmartCollectionsService::trackMatchesCollection(lowAt128, collectionOf({fast, low}, CollectionLogicMode::or_)));
    EXPECT_FALSE(SmartCollectionsService::trackMatchesCollection(lowAt128, collectionOf({fast, low})));
    // A rule that names a tag fails like any other rule: under or_ the energy rule still lets the
    // track in, and only under and_ does it keep the track out.
    CollectionRule tagged(T::tagsContain);
    tagged.tags = QStringList{QStringLiteral("x")};
    EXPECT_TRUE(SmartCollectionsService::trackMatchesCollection(lowAt128, collectionOf({tagged, low}, CollectionLogicMode::or_)));
    EXPECT_FALSE(SmartCollectionsService::trackMatchesCollection(lowAt128, collectionOf({tagged, low})));

    // Without rules the two kinds of question differ on purpose of the contract: the check of one
    // track says yes, as no rule fails, while lists and counts stay empty. Code that builds a list
    // by calling the one-track check must handle this case itself.
    const SmartCollection ruleless = collectionOf({});
    EXPECT_TRUE(SmartCollectionsService::trackMatchesCollection(lowAt128, ruleless));
    EXPECT_TRUE(SmartCollectionsService::getTracksForCollection(ruleless, {lowAt128}).isEmpty());
    EXPECT_EQ(SmartCollectionsService::countTracksForCollection(ruleless, {lowAt128}), 0);
    EXPECT_EQ(CollectionMatchIndex(QList<TrackMeta>{lowAt128}).count(ruleless), 0);
}

// The input is c, b, a, c, and b at 90 BPM fails the minimum of 100, so the result must be c, a,
// c. Sorting by id or dropping repeated ids would change it.
TEST(CollectionMatching, ListsKeepInputOrderAndDuplicates) {
    TrackMeta a = matchTrack();
    a.id = QStringLiteral("a");
    TrackMeta b = matchTrack([](TrackMeta& t) { t.bpm = 90; });
    b.id = QStringLiteral("b");
    TrackMeta c = matchTrack();
    c.id = QStringLiteral("c");
    CollectionRule rule(T::bpmRange);
    rule.minBpm = 100;
    const QList<TrackMeta> input{c, b, a, c};
    EXPECT_EQ(trackIds(SmartCollectionsService::getTracksForCollection(collectionOf({rule}), input)),
              (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("c")}));
    // The id c occurs twice in the input, so the index has to work by place in the list; a lookup
    // by id alone would lose one of the two rows.
    const CollectionMatchIndex index(input);
    EXPECT_EQ(trackIds(index.match(collectionOf({rule})).rows.tracks()),
              (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("c")}));
}

// A count is computed once per collection version and list version; a changed collection (its
// update time or its rules) counts again, and a new list version starts over.
TEST(CollectionMatching, MatchesAreKeptPerCollectionVersion) {
    QList<TrackMeta> tracks;
    for (int i = 0; i < 10; ++i) {
        // The tempos run from 120 to 129, one track each, so the expected count for a lower limit
        // can be read off: 125 leaves 5 and 128 leaves 2.
        TrackMeta t = matchTrack([i](TrackMeta& m) { m.bpm = 120 + i; });
        t.id = QString::number(i);
        tracks.append(t);
    }
    CollectionRule rule(T::bpmRange);
    rule.minBpm = 125;
    SmartCollection collection = collectionOf({rule});
    const CollectionMatchIndex index(tracks);
    EXPECT_EQ(index.count(collection), 5);
    // The second count and the match after it must be answered from the result of the first, which
    // is why passes() still reads 1 afterwards.
    EXPECT_EQ(index.count(collection), 5);
    EXPECT_EQ(index.match(collection).count(), 5);
    EXPECT_EQ(index.passes(), 1);
    // Changes the rule but neither the id nor the update time. The index has to notice the rules
    // themselves, or it would return the old 5.
    collection.rules[0].minBpm = 128;
    EXPECT_EQ(index.count(collection), 2);
    // One microsecond more is already another version of the collection. The count stays at 2 but
    // is worked out again, which makes the third pass after those for the limits 125 and 128.
    collection.updatedAt = Timestamp{collection.updatedAt.usecSinceEpoch + 1};
    EXPECT_EQ(index.count(collection), 2);
    EXPECT_EQ(index.passes(), 3);

    // A new list version carries the matches over and tests only the changed record again.
    tracks[9].bpm = 100;
    // Track 9 went from 129 to 100 BPM and drops out of the limit of 128, leaving only track 8.
    const CollectionMatchIndex next(tracks, index);
    // Asked before count, so that the answer shows what was carried over and not what the count
    // itself has just added.
    EXPECT_TRUE(next.knows(collection));
    EXPECT_EQ(next.count(collection), 1);
    // The new version keeps its own tally. Zero passes and one retest mean that the nine unchanged
    // tracks were not tested again.
    EXPECT_EQ(next.passes(), 0);
    EXPECT_EQ(next.retests(), 1);
}

namespace {

// A small library whose values come from short lists, so that random edits move tracks in and
// out of collections often; the lists hold the awkward values of the rule cases.
class RandomLibrary {
public:
    // A fixed seed repeats the same run with the same standard library. The engine's numbers are
    // set by the C++ standard, but the distributions are left to each library, so another platform
    // may draw a different sequence.
    explicit RandomLibrary(unsigned seed) : m_random(seed) {}

    // Returns a reference into the given vector, so the result must be copied before that vector
    // goes away. The callers with a temporary list copy it within the same expression. The list
    // must not be empty, as size() - 1 would wrap around.
    template <class V> const V& pick(const std::vector<V>& values) {
        return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(m_random)];
    }
    // Gives 0 to n - 1 and needs n of at least 1, which is why callers check for an empty list
    // before drawing a place in it.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    // Fills a new track by running edit over all nine fields, so new and edited tracks draw from
    // the same values. Ids count up from r0 and are not used again, so a removed track never comes
    // back under its old id.
    TrackMeta track() {
        TrackMeta t;
        t.id = QStringLiteral("r%1").arg(m_next++);
        for (int field = 0; field < 9; ++field) {
            edit(t, field);
        }
        return t;
    }
    // Replaces one field, numbered 0 to 8, with a drawn value. The draw may hit the value already
    // there, so an edit does not always change the track.
    void edit(TrackMeta& t, int field) {
        static const std::vector<std::optional<double>> bpms{std::nullopt, 118.0, 124.0, 128.0, 130.0, 133.5, 145.0};
        static const std::vector<std::optional<QString>> codes{
            std::nullopt, QString(), QStringLiteral("8A"), QStringLiteral("8a"), QStringLiteral("9A"),
            QStringLiteral("8B"), QStringLiteral("12B"), QStringLiteral("1B"), QStringLiteral("13A"),
            QStringLiteral("08A"), QStringLiteral("\u00DF"), QStringLiteral("10b")};
        static const std::vector<QString> energies{QStringLiteral("low"), QStringLiteral("Alta"), QStringLiteral(" alta "),
                                                   QStringLiteral("HIGH"), QStringLiteral("very high"),
                                                   QStringLiteral("media"), QStringLiteral(" huge "), QString(),
                                                   QStringLiteral("\u00C9NORME")};
        static const std::vector<QString> styles{QStringLiteral("Techno"), QStringLiteral("Melodic Techno "),
                                                 QStringLiteral("melodic techno remix"), QStringLiteral("House"),
                                                 QString()};
        static const std::vector<std::optional<QString>> types{std::nullopt, QStringLiteral("peak_time"),
                                                               QStringLiteral("Peak Time"), QStringLiteral("peak"),
                                                               QStringLiteral(" Opener "), QStringLiteral("deep_groove"),
                                                               QStringLiteral(" Warmup\u00A0"), QString()};
        static const std::vector<std::optional<QString>> artists{std::nullopt, QString(), QStringLiteral("Talvoren"),
                                                                 QStringLiteral("DJ Nightshift")};
        static const std::vector<QString> titles{QStringLiteral("Remix (Extended)"), QStringLiteral("Night Drive"),
                                                 QStringLiteral("Dub"), QString()};
        switch (field) {
        case 0: t.bpm = pick(bpms); break;
        case 1: t.camelot = pick(codes); break;
        case 2: t.displayEnergy = pick(energies); break;
        case 3: t.displayStyle = pick(styles); break;
        case 4: t.trackType = pick(types); break;
        case 5: t.artist = pick(artists); break;
        case 6: t.title = pick(titles); break;
        // Gives 0, 120, 240 or 360 seconds, with or without 999 ms on top. 240'999 ms must still
        // meet the upper limit of 240 seconds that the random rules use, because the comparison
        // truncates.
        case 7: t.duration = std::chrono::milliseconds(below(4) * 120'000 + below(2) * 999); break;
        // Lands one microsecond before the date used by the random rules, exactly on it, or one
        // after. Only the last may match, as the date itself is excluded.
        default: t.addedAt = Timestamp{isoTime("2025-03-01T00:00:00").usecSinceEpoch + (below(3) - 1)}; break;
        }
    }

private:
    // Tracks, edits and collections all draw from this one engine, so one more draw anywhere
    // shifts everything that follows in the run.
    std::mt19937 m_random;
    int m_next = 0;
};

// Makes a collection of 0 to 3 random rules with the id c followed by n. Calling it again with the
// same n gives a replacement under the same id, which is how the test below changes a collection.
// Drawing no rules is wanted too, since such a collection must list nothing.
SmartCollection randomCollection(RandomLibrary& r, int n) {
    const auto rule = [&r]() {
        // Casts a drawn number to a kind, which relies on the kinds being numbered from 0 without
        // gaps up to the count.
        CollectionRule x(CollectionRuleType(r.below(kCollectionRuleTypeCount)));
        // There is no default branch: a newly added kind would keep its constructor's values until
        // it gets a case here, and compilers can warn about the one left out.
        switch (x.type) {
        // Each limit is drawn by itself, so open, half-open and closed ranges all occur. The
        // limits 124, 128, 130 and 145 are also track tempos, so the inclusive ends get tested.
        case T::bpmRange: x.minBpm = r.pick<std::optional<double>>({std::nullopt, 124.0, 128.0});
                          x.maxBpm = r.pick<std::optional<double>>({std::nullopt, 130.0, 145.0}); break;
        case T::keySet: x.keys = r.pick<QStringList>({{}, {QStringLiteral("8a")}, {QStringLiteral("9A"), QStringLiteral("13A")}, {QStringLiteral("ss"), QStringLiteral("10B")}}); break;
        // Covers the whole span of results: no reference accepts all tracks, Am accepts none, and
        // 12b accepts 1B across the wrap.
        case T::keyCompatible: x.referenceKey = r.pick<std::optional<QString>>({std::nullopt, QStringLiteral("8A"), QStringLiteral("12b"), QStringLiteral("Am")}); break;
        case T::energySet: x.energies = r.pick<QStringList>({{}, {QStringLiteral("high")}, {QStringLiteral("muy_alta"), QStringLiteral(" huge ")}, {QString(), QStringLiteral("\u00E9norme")}}); break;
        case T::genreSet: x.genres = r.pick<QStringList>({{}, {QStringLiteral("melodic techno")}, {QStringLiteral(" house"), QStringLiteral("techno")}}); break;
        case T::trackTypeSet: x.trackTypes = r.pick<QStringList>({{}, {QStringLiteral("peak time")}, {QStringLiteral("opener"), QStringLiteral("peak")}, {QStringLiteral("Deep Groove"), QStringLiteral("warmup")}}); break;
        // The two text kinds share one case because they share the field. " talv" starts with a
        // blank and so must not find "Talvoren".
        case T::artistContains:
        case T::titleContains: x.textQuery = r.pick<std::optional<QString>>({std::nullopt, QString(), QStringLiteral("MIX"), QStringLiteral("night"), QStringLiteral(" talv")}); break;
        case T::durationRange: x.minDuration = r.pick<std::optional<qint64>>({std::nullopt, 120});
                               x.maxDuration = r.pick<std::optional<qint64>>({std::nullopt, 240}); break;
        case T::addedAfter: x.afterDate = r.pick<std::optional<Timestamp>>({std::nullopt, isoTime("2025-03-01T00:00:00")}); break;
        case T::tagsContain: x.tags = r.pick<std::optional<QStringList>>({std::nullopt, QStringList{}, QStringList{QStringLiteral("x")}}); break;
        }
        return x;
    };
    SmartCollection c;
    c.id = QStringLiteral("c%1").arg(n);
    c.name = c.id;
    c.logicMode = r.below(2) ? CollectionLogicMode::or_ : CollectionLogicMode::and_;
    for (int i = r.below(4); i > 0; --i) {
        c.rules.append(rule());
    }
    return c;
}

} // namespace

// Versions patched one from the other over random edits, additions, removals and moves give
// exactly the plain function's lists, and so does the list a worker prepares from scratch. A
// second chain is told which places changed whenever the records kept their places (the list
// provider's patch), and must give the same lists.
TEST(CollectionMatching, PatchedVersionsEqualFullRecountsOverRandomChanges) {
    RandomLibrary r(20251215);
    QList<TrackMeta> tracks;
    // Near the end of the first chunk of records, so that additions open new chunks.
    for (int i = 0; i < 240; ++i) {
        tracks.append(r.track());
    }
    QList<SmartCollection> collections;
    for (int i = 0; i < 14; ++i) {
        collections.append(randomCollection(r, i));
    }
    // Both chains start from one version that already knows every collection, so each later
    // version has matches to carry over.
    CollectionMatchIndex index = CollectionMatchIndex::prepared(tracks, collections);
    CollectionMatchIndex told = index;
    qsizetype retests = 0;
    qsizetype toldRetests = 0;
    for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE(step);
        // Values 0 to 4 edit fields, 5 appends, 6 removes, 7 moves, 8 replaces a collection, and 9
        // changes nothing. Half of the steps are therefore edits.
        const int change = r.below(10);
        // The places handed to the second chain. They come in the order drawn, may repeat when the
        // same track is hit twice, and may name a track whose value did not really change; the
        // index has to cope with all three.
        std::vector<qsizetype> changed;
        bool keptPlaces = true;
        if (change < 5) { // edits of one field of a few tracks
            for (int k = 1 + r.below(3); k > 0 && !tracks.isEmpty(); --k) {
                const int at = r.below(int(tracks.size()));
                r.edit(tracks[at], r.below(9));
                changed.push_back(at);
            }
        } else if (change == 5) {
            for (int k = 1 + r.below(20); k > 0; --k) {
                // Appending leaves the earlier places as they were, so keptPlaces stays true and
                // the new places are not reported. The told version has to find them from the
                // longer list.
                tracks.append(r.track());
            }
        } else if (change == 6 && !tracks.isEmpty()) {
            tracks.removeAt(r.below(int(tracks.size())));
            // All later tracks move up by one, so places no longer line up with the previous
            // version and this step must go without the list of changes.
            keptPlaces = false;
        } else if (change == 7 && tracks.size() > 1) {
            tracks.move(r.below(int(tracks.size())), r.below(int(tracks.size())));
            keptPlaces = false;
        } else if (change == 8) {
            const int i = r.below(int(collections.size()));
            collections[i] = randomCollection(r, i);
            // The step number makes the update times of successive replacements differ, as they
            // would after real edits.
            collections[i].updatedAt = Timestamp{collections[i].updatedAt.usecSinceEpoch + step};
        } // else: a version with nothing changed
        const bool collectionsChanged = change == 8;
        // This chain gets no hint and has to find the changes by itself.
        CollectionMatchIndex next(tracks, index);
        CollectionMatchIndex nextTold = keptPlaces ? CollectionMatchIndex(tracks, told, changed)
                                                   : CollectionMatchIndex(tracks, told);
        for (const SmartCollection& c : collections) {
            SCOPED_TRACE(c.id.toStdString());
            // Checked before the matches below are read, since reading one could make the
            // collection known. In a step that replaces a collection, the new one cannot be known
            // yet, so the check is left out.
            if (!collectionsChanged) {
                EXPECT_TRUE(next.knows(c));
                EXPECT_TRUE(nextTold.knows(c));
            }
            // The plain function tests every track without any kept state, which makes it the
            // reference for both chains.
            const QList<TrackMeta> plain = SmartCollectionsService::getTracksForCollection(c, tracks);
            EXPECT_EQ(trackIds(next.match(c).rows.tracks()), trackIds(plain));
            EXPECT_EQ(next.count(c), SmartCollectionsService::countTracksForCollection(c, tracks));
            // Compares whole records and not just ids, so a row with the right id but an outdated
            // field is caught as well.
            EXPECT_EQ(nextTold.match(c).rows.tracks(), plain);
        }
        EXPECT_EQ(nextTold.index().tracks(), tracks);
        // Only a replaced collection may cost a full pass. For changes to tracks, one pass already
        // means that a match was recounted instead of patched.
        EXPECT_LE(next.passes(), collectionsChanged ? 1 : 0);
        EXPECT_LE(nextTold.passes(), collectionsChanged ? 1 : 0);
        retests += next.retests();
        toldRetests += nextTold.retests();
        // Each version becomes the base of the next, so a wrong patch would be carried on and show
        // up in later steps too.
        index = next;
        told = nextTold;
    }
    // Without these two checks the test could pass with nothing ever retested, for example if
    // edits never reached a kept match.
    EXPECT_GT(retests, 0);
    EXPECT_GT(toldRetests, 0);
    // Prepared from the final lists with no history, to show that some 200 patches in a row end at
    // the same rows as a new start.
    const CollectionMatchIndex fresh = CollectionMatchIndex::prepared(tracks, collections);
    for (const SmartCollection& c : collections) {
        EXPECT_TRUE(fresh.knows(c));
        EXPECT_EQ(trackIds(fresh.match(c).rows.tracks()), trackIds(index.match(c).rows.tracks()));
        EXPECT_EQ(fresh.match(c).rows.tracks(), told.match(c).rows.tracks());
    }
}

// A list of many chunks is prepared and counted in parts on all cores: the parts, put together,
// give exactly the plain function's lists, and the index holds the list's records with their keys.
TEST(CollectionMatching, ListPreparedInPartsEqualsPlainPass) {
    RandomLibrary r(424242);
    QList<TrackMeta> tracks;
    // Twenty full chunks and 17 records more, so the last chunk is only partly filled. Writing the
    // length in chunks keeps the list long enough to be split if the chunk size changes.
    for (int i = 0; i < 20 * TrackIndex::kChunkSize + 17; ++i) {
        tracks.append(r.track());
    }
    QList<SmartCollection> collections;
    for (int i = 0; i < 16; ++i) {
        collections.append(randomCollection(r, i));
    }
    const CollectionMatchIndex prepared = CollectionMatchIndex::prepared(tracks, collections);
    // Gets no collections in advance, so it works out each match when first asked; it is the
    // counterpart to the version prepared in parts.
    const CollectionMatchIndex plain(tracks);
    EXPECT_EQ(prepared.index().tracks(), tracks);
    // Samples every 97th record across the list and compares its stored keys with keys worked out
    // anew from the track, so keys put at the wrong place by a part would show.
    for (qsizetype i = 0; i < tracks.size(); i += 97) {
        EXPECT_EQ(prepared.index().keysAt(i).lowered, TrackIndex::keysOf(tracks[i]).lowered);
    }
    // One pass per collection, 16 in all, done during preparation. It is read before any match
    // call, which could add to the tally.
    EXPECT_EQ(prepared.passes(), collections.size());
    for (const SmartCollection& c : collections) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_TRUE(prepared.knows(c));
        const QList<TrackMeta> expected = SmartCollectionsService::getTracksForCollection(c, tracks);
        EXPECT_EQ(prepared.match(c).rows.tracks(), expected);
        EXPECT_EQ(plain.match(c).rows.tracks(), expected);
    }
}

// Every version holds the records of the list it was made from, not copies of them (a library
// of 50,000 would be kept twice): made whole, carried over, patched at the places told and
// prepared in a worker. Its owner then writes a change into a new list, so an older version, and
// the rows it handed out, still read their own records.
TEST(CollectionMatching, VersionsHoldTheirListsOwnRecords) {
    QList<TrackMeta> tracks;
    for (int i = 0; i < 600; ++i) {
        // The tempos cycle through 100 to 159, so each occurs ten times in 600 tracks. The ten
        // tempos from 150 up give the 100 matches expected below, and the first of them is at
        // place 50.
        TrackMeta t = matchTrack([i](TrackMeta& m) { m.bpm = 100 + i % 60; });
        t.id = QString::number(i);
        tracks.append(t);
    }
    CollectionRule rule(T::bpmRange);
    rule.minBpm = 150;
    const SmartCollection fast = collectionOf({rule});
    // Compares addresses, not values: an index with equal copies of the records would pass an
    // ordinary comparison but fails this one. The sizes are compared first so that at(i) stays in
    // range for both.
    const auto holdsRecordsOf = [](const CollectionMatchIndex& index, const QList<TrackMeta>& list) {
        if (index.size() != list.size()) {
            return false;
        }
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (&index.at(i) != &list.at(i)) {
                return false;
            }
        }
        return true;
    };
    const CollectionMatchIndex first(tracks);
    EXPECT_TRUE(holdsRecordsOf(first, std::as_const(tracks)));
    EXPECT_EQ(first.count(fast), 100);
    // Kept through the later changes to show that rows handed out earlier go on reading the first
    // version's records.
    const CollectionMatch firstRows = first.match(fast);
    const TrackMeta* const firstFast = &firstRows.rows.at(0);
    EXPECT_EQ(firstFast, &std::as_const(tracks).at(50));

    // Writing through the non-const operator[] detaches the list from the storage it shares with
    // the first version, so the change lands in new storage and the first version still reads 100.
    tracks[300].bpm = 155; // was 100
    // Track 301 has 101 BPM and stays out of the collection whatever its title is, but its keys
    // must be renewed and it counts as a retest.
    tracks[301].title = QStringLiteral("Renamed");
    // The places are given in descending order, so the index must not rely on them being sorted.
    const CollectionMatchIndex second(tracks, first, {301, 300});
    EXPECT_TRUE(holdsRecordsOf(second, std::as_const(tracks)));
    // The 100 earlier matches plus track 300, which now has 155 BPM.
    EXPECT_EQ(second.count(fast), 101);
    EXPECT_EQ(second.retests(), 2);
    EXPECT_EQ(second.at(301).title, QStringLiteral("Renamed"));
    EXPECT_EQ(second.index().keysAt(301).title(), QStringLiteral("renamed"));
    // Track 50 was not edited, yet its row must point into the new list and not into the one the
    // first version holds.
    EXPECT_EQ(&second.match(fast).rows.at(0), &std::as_const(tracks).at(50));
    // The first version and its rows are untouched by the change.
    EXPECT_EQ(first.at(300).bpm, 100.0);
    EXPECT_EQ(first.count(fast), 100);
    EXPECT_NE(first.at(301).title, QStringLiteral("Renamed"));
    EXPECT_EQ(&firstRows.rows.at(0), firstFast);
    EXPECT_EQ(firstRows.count(), 100);

    // Moves the first track to the end and so shifts all others by one place; the index gets no
    // places and must match the records up itself. The count stays at 101, as no tempo changes.
    tracks.move(0, 599);
    const CollectionMatchIndex carried(tracks, second);
    EXPECT_TRUE(holdsRecordsOf(carried, std::as_const(tracks)));
    EXPECT_EQ(carried.count(fast), 101);

    // Takes the keys of an earlier index as a starting point, whose records stand in another
    // order. The result must still refer to the records of the list passed in.
    const CollectionMatchIndex prepared = CollectionMatchIndex::prepared(tracks, {fast}, second.index());
    EXPECT_TRUE(holdsRecordsOf(prepared, std::as_const(tracks)));
    EXPECT_EQ(prepared.count(fast), 101);
    // In tracks the id 0 now stands last, while the second version still has it first.
    EXPECT_EQ(second.at(0).id, QStringLiteral("0"));
}

// Pins the difference between the two: an energy word is trimmed only if it is a known level, so "
// Huge " becomes " huge " with its blanks, while a track type is always trimmed, lower-cased and
// has its underscores turned into blanks.
TEST(CollectionMatching, EnergyAndTypeNormalisation) {
    EXPECT_EQ(CollectionMatching::normalizeEnergy(QStringLiteral(" Muy Alta ")), QStringLiteral("very_high"));
    EXPECT_EQ(CollectionMatching::normalizeEnergy(QStringLiteral("MEDIA")), QStringLiteral("medium"));
    EXPECT_EQ(CollectionMatching::normalizeEnergy(QStringLiteral(" Huge ")), QStringLiteral(" huge "));
    EXPECT_EQ(CollectionMatching::normalizeTrackType(QStringLiteral(" Peak_Time ")), QStringLiteral("peak time"));
}

/*
 * Checks how the suggestion engine scores, explains, ranks and cuts off candidates, and how its
 * reason keys become English and Spanish text. Small edit functions change one field each;
 * reference and candidate apply them to two fixed tracks, so a case names only what departs from a
 * pair that scores 100. The engine returns its reasons as one text of keys joined by a bullet, and
 * the last test feeds texts of that form to the localizer. The tests share only constant no-op
 * edits, so their order does not matter.
 */
#include "domain/smart_suggest_engine.h"
#include "l10n/app_localizations.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

// Named rather than anonymous: the tests of one folder may be compiled together.
namespace smart_suggest_engine_test {

using Edit = std::function<void(TrackMeta&)>;
using ConfigEdit = std::function<void(SuggestConfig&)>;

// These do nothing but are not empty: edits are called without a check, and calling an empty
// std::function throws std::bad_function_call.
const Edit keep = [](TrackMeta&) {};
const ConfigEdit defaults = [](SuggestConfig&) {};

// An empty optional clears the tempo. The cases try that on the candidate beside a stored 0 and a
// stored NaN, and each of the three must cost the full 30 tempo points.
Edit bpm(std::optional<double> value) {
    return [value](TrackMeta& t) { t.bpm = value; };
}
Edit code(std::optional<QString> value) {
    return [value](TrackMeta& t) { t.camelot = value; };
}
// The lambda keeps the pointer, not the text, and reads it when the edit runs. The argument must
// therefore outlive the Edit, which string literals do; the same holds for genre, type and artist
// below.
Edit energy(const char* word) {
    return [word](TrackMeta& t) { t.displayEnergy = QString::fromUtf8(word); };
}
Edit genre(const char* style) {
    return [style](TrackMeta& t) { t.displayStyle = QString::fromUtf8(style); };
}
Edit type(const char* value) {
    return [value](TrackMeta& t) { t.trackType = QString::fromUtf8(value); };
}
Edit artist(const char* value) {
    return [value](TrackMeta& t) { t.artist = QString::fromUtf8(value); };
}
// The first edit runs before the second, so b wins where both write the same field. Nesting
// combines more than two. The closure owns copies, so temporaries may be passed.
Edit both(Edit a, Edit b) {
    return [a, b](TrackMeta& t) {
        a(t);
        b(t);
    };
}
ConfigEdit keyFilter(KeyFilterMode mode) {
    return [mode](SuggestConfig& c) { c.keyFilter = mode; };
}
ConfigEdit energyTolerance(int value) {
    return [value](SuggestConfig& c) { c.energyTolerance = value; };
}

// The reference plays 128 BPM in 8A at medium energy, techno. The candidate changes one thing at a
// time against a neutral track: the reference's tempo, no code (a match without a reason), medium
// energy, techno.
TrackMeta reference(const Edit& edit) {
    TrackMeta t = mixingTrack("ref", QStringLiteral("8A"), 128);
    edit(t);
    return t;
}

TrackMeta candidate(const Edit& edit, const QString& id = QStringLiteral("cand")) {
    // Having no code earns the full 30 key points, so cases about other rules start from 100: 30
    // for tempo, 30 for key, 25 for energy and 15 for genre.
    TrackMeta t = mixingTrack(id, std::nullopt, 128);
    edit(t);
    return t;
}

// The pair has a direction: `suggested` was offered for `source`. The time is the same in each
// entry, so no expected result can hang on which verdict is newer.
SuggestHistoryEntry verdict(const char* source, const char* suggested, const char* action) {
    return SuggestHistoryEntry{QString::fromUtf8(source), QString::fromUtf8(suggested), QString::fromUtf8(action),
                               Timestamp{1'700'000'000'000'000}};
}


// The expected scores are 100 less what a rule withholds. No tempo match costs 30, an adjustable
// tempo 15, half or double tempo 10. An incompatible key costs 25 under the camelot rule and 30
// under neighbour. A strong energy change costs 13, a larger one 25. A subgenre costs 5, a related
// genre 7, an unrelated one 15, and a shared artist 15.
TEST(SmartSuggestEngine, ScoresEachRuleWithItsReasons) {
    // Flags and score are separate results: double tempo scores 90 with all four flags set, while
    // a strong energy change still earns 12 points with its flag off.
    struct Case {
        const char* what;
        ConfigEdit config;
        Edit ref;
        Edit cand;
        double score;
        std::array<bool, 4> matches; // bpm, key, energy, genre
        const char* reasons;
    };
    const std::array<bool, 4> all{true, true, true, true};
    // The rows pin the edges of each rule. 126.5 against 128 is 1.5 slower and reported as -2,
    // while 127.5 is under 1 away and identical. Camelot needs a row for the reference's code, so
    // 13A twice scores 75 although the texts are equal; neighbour accepts equal texts such as 8a
    // twice. Flow adds to a sum that is already 100, and the score stays at 100. "compatible"
    // appears when no other reason exists: 100 - 30 - 25 leaves 45.
    const Case cases[] = {
        {"neutral candidate", defaults, keep, keep, 100, all, "bpm_identical \u2022 energy_same"},
        // Tempo, tolerance 4.
        {"2 BPM faster", defaults, keep, bpm(130), 100, all, "bpm_close:+2 \u2022 energy_same"},
        {"under 1 BPM away", defaults, keep, bpm(127.5), 100, all, "bpm_identical \u2022 energy_same"},
        {"1.5 slower rounds to 2", defaults, keep, bpm(126.5), 100, all, "bpm_close:-2 \u2022 energy_same"},
        {"6 faster: adjust",
         defaults,
         keep,
         bpm(134),
         85,
         {false, true, true, true},
         "bpm_adjust:+6 \u2022 energy_same"},
        {"6 slower: adjust",
         defaults,
         keep,
         bpm(122),
         85,
         {false, true, true, true},
         "bpm_adjust:-6 \u2022 energy_same"},
        {"exactly 8 away: adjust",
         defaults,
         keep,
         bpm(136),
         85,
         {false, true, true, true},
         "bpm_adjust:+8 \u2022 energy_same"},
        {"half tempo", defaults, keep, bpm(64), 90, all, "bpm_double_half \u2022 energy_same"},
        {"double tempo", defaults, keep, bpm(256), 90, all, "bpm_double_half \u2022 energy_same"},
        {"far away", defaults, keep, bpm(100), 70, {false, true, true, true}, "energy_same"},
        // Without a tempo on either side there is no tempo match and no tempo score.
        {"candidate without tempo",
         defaults,
         keep,
         bpm(std::nullopt),
         70,
         {false, true, true, true},
         "energy_same"},
        {"candidate tempo NaN",
         defaults,
         keep,
         bpm(std::numeric_limits<double>::quiet_NaN()),
         70,
         {false, true, true, true},
         "energy_same"},
        {"candidate tempo 0", defaults, keep, bpm(0), 70, {false, true, true, true}, "energy_same"},
        {"reference tempo 0: no tempo matches it",
         defaults,
         bpm(0),
         bpm(140),
         70,
         {false, true, true, true},
         "energy_same"},
        {"reference tempo 0 next to another 0",
         defaults,
         bpm(0),
         bpm(0),
         70,
         {false, true, true, true},
         "energy_same"},
        // Key, rule camelot, reference 8A.
        {"same key", defaults, keep, code("8A"), 100, all,
         "bpm_identical \u2022 same_key \u2022 energy_same"},
        {"key up", defaults, keep, code("9A"), 100, all, "bpm_identical \u2022 key_up \u2022 energy_same"},
        {"key down", defaults, keep, code("7A"), 100, all,
         "bpm_identical \u2022 key_down \u2022 energy_same"},
        {"minor to major", defaults, keep, code("8B"), 100, all,
         "bpm_identical \u2022 minor_to_major \u2022 energy_same"},
        {"major to minor", defaults, code("8B"), code("8A"), 100, all,
         "bpm_identical \u2022 major_to_minor \u2022 energy_same"},
        {"12A to 1A is up", defaults, code("12A"), code("1A"), 100, all,
         "bpm_identical \u2022 key_up \u2022 energy_same"},
        {"1B to 12B is down", defaults, code("1B"), code("12B"), 100, all,
         "bpm_identical \u2022 key_down \u2022 energy_same"},
        {"incompatible",
         defaults,
         keep,
         code("10A"),
         75,
         {true, false, true, true},
         "bpm_identical \u2022 energy_same"},
        {"empty candidate code", defaults, keep, code(""), 100, all, "bpm_identical \u2022 energy_same"},
        {"lower-case reference has no row",
         defaults,
         code("8a"),
         code("8a"),
         75,
         {true, false, true, true},
         "bpm_identical \u2022 energy_same"},
        {"13A next to 13a",
         defaults,
         code("13A"),
         code("13a"),
         75,
         {true, false, true, true},
         "bpm_identical \u2022 energy_same"},
        {"13A twice has no row either",
         defaults,
         code("13A"),
         code("13A"),
         75,
         {true, false, true, true},
         "bpm_identical \u2022 energy_same"},
        // Key, rule neighbour.
        {"neighbour: same key", keyFilter(KeyFilterMode::neighbor), keep, code("8A"), 100, all,
         "bpm_identical \u2022 same_key \u2022 energy_same"},
        {"neighbour: up", keyFilter(KeyFilterMode::neighbor), keep, code("9A"), 100, all,
         "bpm_identical \u2022 key_up \u2022 energy_same"},
        {"neighbour: the parallel key is out",
         keyFilter(KeyFilterMode::neighbor),
         keep,
         code("8B"),
         70,
         {true, false, true, true},
         "bpm_identical \u2022 energy_same"},
        {"neighbour: incompatible",
         keyFilter(KeyFilterMode::neighbor),
         keep,
         code("10A"),
         70,
         {true, false, true, true},
         "bpm_identical \u2022 energy_same"},
        {"neighbour: lower-case reference, same text", keyFilter(KeyFilterMode::neighbor), code("8a"),
         code("8a"), 100, all, "bpm_identical \u2022 same_key \u2022 energy_same"},
        {"neighbour: lower-case reference, 8A",
         keyFilter(KeyFilterMode::neighbor),
         code("8a"),
         code("8A"),
         70,
         {true, false, true, true},
         "bpm_identical \u2022 energy_same"},
        // Key, rule all.
        {"all keys", keyFilter(KeyFilterMode::all), keep, code("3B"), 100, all,
         "bpm_identical \u2022 energy_same"},
        // Energy.
        {"one step up", defaults, keep, energy("high"), 100, all, "bpm_identical \u2022 energy_up"},
        {"one step down", defaults, energy("high"), energy("medium"), 100, all,
         "bpm_identical \u2022 energy_down"},
        {"two steps up: strong",
         defaults,
         energy("low"),
         energy("high"),
         87,
         {true, true, false, true},
         "bpm_identical \u2022 energy_up_strong"},
        {"two steps down: strong",
         defaults,
         energy("very_high"),
         energy("medium"),
         87,
         {true, true, false, true},
         "bpm_identical \u2022 energy_down_strong"},
        {"three steps and no tempo: nothing",
         defaults,
         energy("low"),
         both(energy("very_high"), bpm(std::nullopt)),
         45,
         {false, true, false, true},
         "compatible"},
        {"tolerance 1: one step is strong",
         energyTolerance(1),
         keep,
         energy("high"),
         87,
         {true, true, false, true},
         "bpm_identical \u2022 energy_up_strong"},
        {"unknown word is medium", defaults, keep, energy("loud"), 100, all,
         "bpm_identical \u2022 energy_same"},
        // Genre.
        {"subgenre", defaults, keep, genre("melodic techno"), 95, all,
         "bpm_identical \u2022 energy_same \u2022 subgenre"},
        {"subgenre by substring", defaults, genre("trance"), genre("psytrance"), 95, all,
         "bpm_identical \u2022 energy_same \u2022 subgenre"},
        {"related genre", defaults, genre("dubstep"), genre("riddim"), 93, all,
         "bpm_identical \u2022 energy_same \u2022 related_genre"},
        {"related genre, any case", defaults, genre("Deep House"), genre("CHICAGO house"), 93, all,
         "bpm_identical \u2022 energy_same \u2022 related_genre"},
        {"unrelated",
         defaults,
         keep,
         genre("house"),
         85,
         {true, true, true, false},
         "bpm_identical \u2022 energy_same"},
        {"letter case only", defaults, genre("Techno"), genre("TECHNO"), 100, all,
         "bpm_identical \u2022 energy_same"},
        {"empty candidate genre", defaults, keep, genre(""), 100, all, "bpm_identical \u2022 energy_same"},
        {"empty reference genre", defaults, genre(""), genre("house"), 100, all,
         "bpm_identical \u2022 energy_same"},
        // Track-type flow.
        {"builder flows to peak time, shown at 100", defaults, type("builder"), type("Peak Time"), 100, all,
         "bpm_identical \u2022 energy_same \u2022 flow_to:peak time"},
        {"the classifier's peak_time flows like peak time", defaults, type("peak_time"), type("anthem"), 100,
         all, "bpm_identical \u2022 energy_same \u2022 flow_to:anthem"},
        {"builder flows to the classifier's peak_time", defaults, type("builder"), type("peak_time"), 100,
         all, "bpm_identical \u2022 energy_same \u2022 flow_to:peak_time"},
        {"warmup to peak_time is not in the table", defaults, type("warmup"), type("peak_time"), 100, all,
         "bpm_identical \u2022 energy_same"},
        // Artist.
        {"same artist", defaults, artist("DJ Nova"), artist("dj nova"), 85, all,
         "bpm_identical \u2022 energy_same \u2022 same_artist"},
        {"empty artists are not the same", defaults, artist(""), artist(""), 100, all,
         "bpm_identical \u2022 energy_same"},
    };
    for (const Case& c : cases) {
        SuggestConfig config;
        c.config(config);
        const QList<SuggestResult> results =
            SmartSuggestEngine::suggest(config, {}, QList<TrackMeta>{candidate(c.cand)}, reference(c.ref));
        // An ASSERT leaves the whole test, later cases included. That is needed here because
        // first() below must have an element to return.
        ASSERT_EQ(results.size(), 1) << c.what;
        const SuggestResult& r = results.first();
        EXPECT_EQ(r.score, c.score) << c.what;
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((std::array<bool, 4>{r.bpmMatch, r.keyMatch, r.energyMatch, r.genreMatch}), c.matches) << c.what;
        // The order of the keys counts too: tempo first, then key, then energy, with genre, flow
        // or artist at the end.
        EXPECT_EQ(r.reasons, QString::fromUtf8(c.reasons)) << c.what;
    }
}

// Only verdicts from the reference to the candidate count: a rejection takes 20, an acceptance
// adds 3, and one does not cancel the other. The remaining entries must change nothing: another
// source, the reversed pair, an unknown action, and a track absent from the library.
TEST(SmartSuggestEngine, EarlierVerdictsOnTheSamePairCount) {
    const QList<SuggestHistoryEntry> history{
        verdict("ref", "cand", "accepted"), verdict("ref", "cand", "rejected"), verdict("other", "plain", "rejected"),
        verdict("cand", "ref", "rejected"), verdict("ref", "plain", "maybe"),   verdict("ref", "gone", "rejected")};
    // "plain" stands second here but first in the result, so score decides before library order.
    // Its two history entries, one from another source and one with the action "maybe", leave it
    // at 100.
    const QList<TrackMeta> library{candidate(keep), candidate(keep, QStringLiteral("plain"))};
    const QList<SuggestResult> results = SmartSuggestEngine::suggest({}, history, library, reference(keep));
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results.at(0).track.id, "plain");
    EXPECT_EQ(results.at(0).score, 100);
    EXPECT_EQ(results.at(1).track.id, "cand");
    EXPECT_EQ(results.at(1).score, 83); // 100 - 20 + 3
    // The rejection is named first although the history lists the acceptance first, so the reasons
    // do not follow the order of the history.
    EXPECT_EQ(results.at(1).reasons,
              QStringLiteral(
                  "bpm_identical \u2022 energy_same \u2022 previously_rejected \u2022 previously_accepted"));
}

TEST(SmartSuggestEngine, KeepsTheTenBestAboveTheMinimumInLibraryOrderOnTies) {
    // 35 exactly: no tempo match (100 BPM), no code (30), far energy, unrelated genre, and a
    // type that flows (5). 33: double tempo (20), an incompatible key (5) and a related genre (8).
    const Edit exactly35 = both(both(bpm(100), energy("very_high")), both(genre("techno"), type("warmup")));
    const Edit only33 = both(both(bpm(256), code("3B")), both(energy("very_high"), genre("riddim")));
    // Low energy puts both very_high candidates three steps away, which earns nothing. Dubstep is
    // related to riddim but not to techno, and opener flows to warmup; changing any of these
    // fields shifts the two sums.
    const TrackMeta ref = reference(both(both(energy("low"), type("opener")), genre("dubstep")));
    const QList<SuggestResult> edge = SmartSuggestEngine::suggest(
        {}, {}, QList<TrackMeta>{candidate(exactly35, "35"), candidate(only33, "33")}, ref);
    ASSERT_EQ(edge.size(), 1);
    EXPECT_EQ(edge.first().track.id, "35");
    EXPECT_EQ(edge.first().score, 35);
    // The key earns its 30 points without a reason, so the flow is all that is named. "compatible"
    // is not added once another reason exists.
    EXPECT_EQ(edge.first().reasons, QStringLiteral("flow_to:warmup"));

    QList<TrackMeta> library{reference(keep)}; // the reference itself is never suggested
    // t0, t3, t6 and t9 are 6 BPM faster and score 85; the other seven score 100.
    for (int i = 0; i < 11; ++i) {
        // Two scores only: the ties come back in library order.
        library.append(candidate(i % 3 == 0 ? bpm(134) : keep, QStringLiteral("t%1").arg(i)));
    }
    const auto ids = [](const QList<SuggestResult>& results) {
        QStringList result;
        for (const SuggestResult& r : results) {
            result.append(r.track.id);
        }
        return result;
    };
    // The seven tracks at 100 come first, then three of the four at 85. That makes ten, so t9, the
    // last of the ties, is cut.
    EXPECT_EQ(ids(SmartSuggestEngine::suggest({}, {}, library, reference(keep))),
              (QStringList{"t1", "t2", "t4", "t5", "t7", "t8", "t10", "t0", "t3", "t6"}));
    // Without t10, ten candidates remain beside the reference. All ten come back, so the reference
    // does not use up a place within the limit.
    library.removeLast();
    EXPECT_EQ(SmartSuggestEngine::suggest({}, {}, library, reference(keep)).size(), 10);
    // With nothing but copies of the reference the answer is an empty list, although such a track
    // would fit its own tempo, key, energy and genre.
    EXPECT_TRUE(SmartSuggestEngine::suggest({}, {}, QList<TrackMeta>{reference(keep), reference(keep)},
                                            reference(keep))
                    .isEmpty());

    // A prepared library gives the same answer as the plain list.
    const SuggestLibrary prepared(library);
    EXPECT_EQ(SmartSuggestEngine::suggest({}, {}, prepared, reference(keep)),
              SmartSuggestEngine::suggest({}, {}, library, reference(keep)));
}

// A text is split at the bullets; each part is trimmed, looked up by what stands before its first
// colon, and joined again. In "flow_to:<b>a:b</b>" the second colon therefore belongs to the
// argument. Unknown keys, a part that starts with a colon and the empty text come back as they
// are.
TEST(SuggestReasonKeys, LocalizesEachKnownKeyAndPassesTheRestUnchanged) {
    const AppLocalizationsEn en;
    const AppLocalizationsEs es;
    // Each row holds the keys, the English and the Spanish text. What follows the colon is placed
    // inside the sentence: "bpm_adjust:-6" becomes "BPM -6 (adjust)".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"bpm_identical", "BPM identical", "BPM idéntico"},
        {"bpm_close:+2", "BPM +2", "BPM +2"},
        {"bpm_adjust:-6", "BPM -6 (adjust)", "BPM -6 (ajuste)"},
        {"bpm_double_half", "Double/half tempo", "Doble/mitad tempo"},
        {"same_key", "Same key", "Misma key"},
        {"key_compatible", "Key compatible", "Key compatible"},
        {"key_up", "Key up (+1)", "Subida tonal (+1)"},
        {"key_down", "Key down (-1)", "Bajada tonal (-1)"},
        {"minor_to_major", "Minor \u2192 Major", "Menor \u2192 Mayor"},
        {"major_to_minor", "Major \u2192 Minor", "Mayor \u2192 Menor"},
        {"energy_same", "Same energy", "Misma energía"},
        {"energy_up", "Energy up", "Sube energía"},
        {"energy_down", "Energy down", "Baja energía"},
        {"energy_up_strong", "Energy up (strong)", "Sube energía (fuerte)"},
        {"energy_down_strong", "Energy down (strong)", "Baja energía (fuerte)"},
        {"subgenre", "Subgenre", "Subgénero"},
        {"related_genre", "Related genre", "Género afín"},
        {"flow_to:peak time", "Flow \u2192 peak time", "Flujo \u2192 peak time"},
        {"flow_to:<b>a:b</b>", "Flow \u2192 <b>a:b</b>", "Flujo \u2192 <b>a:b</b>"},
        {"same_artist", "Same artist", "Mismo artista"},
        {"compatible", "Compatible", "Compatible"},
        {"previously_rejected", "Previously rejected", "Previously rejected"},
        {"previously_accepted", "Previously accepted", "Previously accepted"},
        {"something_new", "something_new", "something_new"},
        {":same_key", ":same_key", ":same_key"},
        {"", "", ""},
        {"bpm_identical \u2022 same_key \u2022 flow_to:peak time", "BPM identical \u2022 Same key \u2022 Flow \u2192 peak time",
         "BPM idéntico \u2022 Misma key \u2022 Flujo \u2192 peak time"},
        {"  same_key  \u2022 odd ", "Same key \u2022 odd", "Misma key \u2022 odd"},
    };
    for (const auto& [reasons, english, spanish] : cases) {
        EXPECT_EQ(SuggestReasonKeys::localize(en, QString::fromUtf8(reasons)), QString::fromUtf8(english)) << reasons;
        EXPECT_EQ(SuggestReasonKeys::localize(es, QString::fromUtf8(reasons)), QString::fromUtf8(spanish)) << reasons;
    }
}

} // namespace smart_suggest_engine_test

/*
 * Runs the same search, style, energy and type criteria over a plain track list and over a
 * prepared TrackIndex, and expects the same tracks in library order from both. The records are
 * chosen so that each criterion has near misses, such as three techno styles of which one is
 * exactly that word. Further tests narrow an already filtered index, check that filtering without
 * criteria copies nothing, and pin down which energy words count as equal.
 */
#include "domain/track_filter.h"
#include "domain/track_index.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A missing artist or type stays distinct from an empty one: "b" has no artist, "e" has an empty
// one. File name suffix, percentage and duration are fixed, as no criterion here looks at them.
TrackMeta track(const char* id, const char* title, std::optional<QString> artist, const char* style,
                const char* energy, std::optional<QString> type) {
    TrackMeta t(QString::fromUtf8(id), QString::fromUtf8(id) + ".mp3", QString::fromUtf8(title),
                QString::fromUtf8(style), QString::fromUtf8(energy), "90%", std::chrono::seconds(300));
    t.artist = std::move(artist);
    t.trackType = std::move(type);
    return t;
}

QList<TrackMeta> library() {
    return {
        track("a", "Sunrise", "DJ Deep", "deep house", "high", "peak"),
        track("b", "Night Drive", std::nullopt, "Techno", "MUY ALTA", "Opener"),
        track("c", "Deep Blue", "Ana", "trance", "baja", std::nullopt),
        track("d", "Äther Klang", "Ölm", "Minimal Techno", "very high", "closing"),
        track("e", "Two Words", "", "house", "medium", "warmup"),
        track("f", "Heat", "Ray", "Hard Techno", "muy_alta", "PEAK"),
        // U+FFFF is what a prepared index puts between a record's texts.
        track("g", "Zero\uffffWidth", "Mo", "ambient", "medium", std::nullopt),
    };
}

// The query is stored exactly as given. Lower-casing it is left to the filter, and blanks at its
// ends stay significant.
FilterConfig searchFor(const char* query) {
    FilterConfig config;
    config.searchQuery = QString::fromUtf8(query);
    return config;
}

} // namespace

// Equal constData pointers prove that the list is shared, not copied. A non-const data() call on a
// shared QList would detach it and spoil the comparison.
TEST(TrackFilter, WithoutCriteriaGivesBackTheVeryListGiven) {
    const QList<TrackMeta> tracks = library();
    EXPECT_FALSE(FilterConfig{}.hasActiveFilters());
    EXPECT_EQ(TrackFilter(FilterConfig{}).filter(tracks).constData(), tracks.constData());

    const TrackIndex index(tracks);
    EXPECT_EQ(TrackFilter(FilterConfig{}).filter(index).tracks().constData(), tracks.constData());
    EXPECT_EQ(index.tracks().constData(), tracks.constData());
}

TEST(TrackFilter, CriteriaOverListAndIndexAlike) {
    const auto withStyles = [](QSet<QString> styles) {
        FilterConfig c;
        c.styles = std::move(styles);
        return c;
    };
    const auto withEnergies = [](QSet<QString> energies) {
        FilterConfig c;
        c.energies = std::move(energies);
        return c;
    };
    const auto withTypes = [](QSet<QString> types) {
        FilterConfig c;
        c.trackTypes = std::move(types);
        return c;
    };
    // "deep" alone finds "a" by its artist and "c" by its title; the style then removes "a", so
    // only "c" passes both.
    FilterConfig searchAndStyle = searchFor("deep");
    searchAndStyle.styles = {"trance"};

    // Style "techno" finds only "b", because "minimal techno" and "hard techno" are different
    // whole values, while the search for "techno" finds all three. The two U+FFFF queries guard
    // the index's joined text: its separators must not count as content, or the first would match
    // more than "g" and the second would run from g's title into its artist.
    const std::tuple<const char*, FilterConfig, QStringList> cases[] = {
        {"query lower-cased, in title, artist or style", searchFor("DEEP"), {"a", "c"}},
        {"track without artist matched on title", searchFor("night"), {"b"}},
        {"track without artist matched on style", searchFor("techno"), {"b", "d", "f"}},
        {"query not trimmed: a trailing blank must occur", searchFor("drive "), {}},
        {"a leading blank occurs inside the title", searchFor(" drive"), {"b"}},
        {"letters outside ASCII lower-cased", searchFor("ÄTHER"), {"d"}},
        {"artist outside ASCII", searchFor("ölm"), {"d"}},
        {"no match", searchFor("xyz"), {}},
        {"a query may hold any character", searchFor("\uffff"), {"g"}},
        {"a match never spans title and artist", searchFor("width\uffffmo"), {}},
        {"styles compare the lower-cased style whole", withStyles({"techno"}), {"b"}},
        {"several styles", withStyles({"deep house", "trance"}), {"a", "c"}},
        {"Spanish energy word matches English", withEnergies({"Alta"}), {"a"}},
        {"very_high matches muy alta and very high", withEnergies({"very_high"}), {"b", "d"}},
        {"muy_alta is no known word: only itself", withEnergies({"MUY_ALTA"}), {"f"}},
        {"low matches baja", withEnergies({"low"}), {"c"}},
        {"types lower-cased, tracks without type never pass", withTypes({"opener", "peak"}), {"a", "b", "f"}},
        {"every criterion must pass", searchAndStyle, {"c"}},
    };
    const QList<TrackMeta> tracks = library();
    const TrackIndex index(tracks);
    for (const auto& [what, config, expected] : cases) {
        const TrackFilter filter(config);
        EXPECT_TRUE(config.hasActiveFilters()) << what;
        EXPECT_EQ(trackIds(filter.filter(tracks)), expected) << what;
        EXPECT_EQ(trackIds(filter.filter(index).tracks()), expected) << what;
    }
    EXPECT_EQ(trackIds(tracks), QStringList({"a", "b", "c", "d", "e", "f", "g"})); // the input is untouched
}

TEST(TrackFilter, NarrowingAFilteredIndexKeepsTheRightRecords) {
    // Keystroke after keystroke: each narrowed index must still point at the right records.
    const TrackIndex all(library());
    const TrackIndex techno = TrackFilter(searchFor("techno")).filter(all);
    ASSERT_EQ(trackIds(techno.tracks()), QStringList({"b", "d", "f"}));
    FilterConfig hard = searchFor("hard");
    // "f" is row 0 here, row 2 in `techno` and row 5 in the full library. at and keysAt must both
    // lead from the narrowed row to that one record, or the track and its lower-cased keys would
    // belong to different songs.
    const TrackIndex hardTechno = TrackFilter(hard).filter(techno);
    ASSERT_EQ(hardTechno.size(), 1);
    EXPECT_EQ(hardTechno.at(0).id, "f");
    EXPECT_EQ(hardTechno.keysAt(0).style().toString(), "hard techno");
    EXPECT_EQ(hardTechno.keysAt(0).artist().toString(), "ray");
    EXPECT_EQ(hardTechno.keysAt(0).title().toString(), "heat");
    EXPECT_TRUE(TrackFilter(searchFor("zzz")).filter(hardTechno).isEmpty());
}

// Known words are recognised in any case and become one English form. Since unknown words keep
// their case, the filter has to fold case itself for "MUY_ALTA" to find "muy_alta".
TEST(TrackFilter, NormalizeEnergy) {
    const std::pair<const char*, const char*> cases[] = {
        {"low", "low"},
        {"BAJA", "low"},
        {"Media", "medium"},
        {"alta", "high"},
        {"very_high", "very_high"},
        {"Muy Alta", "very_high"},
        {"very high", "very_high"},
        {"muy_alta", "muy_alta"}, // not known here
        {"Peak", "Peak"},         // unknown words come back as given, case kept
        {"", ""},
    };
    for (const auto& [word, normalized] : cases) {
        EXPECT_EQ(normalizeEnergy(QString::fromUtf8(word)), QString::fromUtf8(normalized)) << word;
    }
}

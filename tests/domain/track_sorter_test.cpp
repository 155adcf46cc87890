/*
 * Checks the order that each sort field gives, in both directions, along with the handling of ties
 * and the small value type that holds field and direction. A case lists texts; a setter writes
 * each into one field of a track whose id is its position, so the expected order can be written as
 * ids. sortedAllWays then sorts those tracks as a plain list, as an index and as a narrowed index,
 * and each form must give the same answer.
 */
#include "domain/track_index.h"
#include "domain/track_sorter.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace {

using Setter = std::function<void(TrackMeta&, const std::optional<QString>&)>;

// Tracks whose id is their position ("0", "1", ...), each with one field set from a text.
QList<TrackMeta> tracksWith(const Setter& set, const std::vector<std::optional<QString>>& values) {
    QList<TrackMeta> tracks;
    for (std::size_t i = 0; i < values.size(); ++i) {
        TrackMeta t(QString::number(i), "f.mp3", "title", "style", "medium", "90%", std::chrono::seconds(1));
        // All tracks start with the same added time, so it cannot hide a wrong order among equal
        // keys. The setter runs afterwards and may replace it, as the cases for the recent field
        // do.
        t.addedAt = Timestamp{1'700'000'000'000'000};
        set(t, values[i]);
        tracks.append(t);
    }
    return tracks;
}

// Every way of sorting must agree: the plain list, a prepared index, and a narrowed index whose
// rows are scattered among records it leaves out.
std::vector<QStringList> sortedAllWays(const QList<TrackMeta>& tracks, SortConfig config) {
    const TrackIndex index(tracks);
    QList<TrackMeta> interleaved;
    std::vector<qsizetype> kept;
    // Each track is preceded by a copy with the id "left out". After the copy is appended, size()
    // is the position the real track is about to take, so three tracks fill records 0 to 5 and
    // `kept` holds 1, 3 and 5. A sort that mistakes row numbers for record numbers brings up a
    // "left out" id.
    for (const TrackMeta& t : tracks) {
        TrackMeta other = t;
        other.id = "left out";
        interleaved.append(other);
        kept.push_back(interleaved.size());
        interleaved.append(t);
    }
    const TrackIndex narrowed = TrackIndex(interleaved).select(kept);
    // The first three go through sort; the last uses sortIndex, which returns an index, and reads
    // the order back through tracks().
    return {trackIds(TrackSorter::sort(tracks, config)), trackIds(TrackSorter::sort(index, config)),
            trackIds(TrackSorter::sort(narrowed, config)), trackIds(TrackSorter::sortIndex(narrowed, config).tracks())};
}

const std::nullopt_t none = std::nullopt;

} // namespace

TEST(TrackSorter, EachFieldAscendingAndDescending) {
    const Setter camelot = [](TrackMeta& t, const auto& v) { t.camelot = v; };
    // Setters that dereference the value need a text in each row of their case, since reading an
    // empty optional is undefined. Those that assign `v` itself accept `none`.
    const Setter energy = [](TrackMeta& t, const auto& v) { t.displayEnergy = *v; };
    // The text "nan" stands for a NaN tempo and `none` for a missing one; other texts are parsed
    // as numbers.
    const Setter bpm = [](TrackMeta& t, const auto& v) {
        t.bpm = !v ? std::nullopt
                   : std::optional<double>(*v == "nan" ? std::numeric_limits<double>::quiet_NaN()
                                                       : v->toDouble());
    };
    const Setter title = [](TrackMeta& t, const auto& v) { t.title = *v; };
    const Setter artist = [](TrackMeta& t, const auto& v) { t.artist = v; };
    const Setter type = [](TrackMeta& t, const auto& v) { t.trackType = v; };
    const Setter style = [](TrackMeta& t, const auto& v) { t.displayStyle = *v; };
    const Setter year = [](TrackMeta& t, const auto& v) { t.year = v; };
    const Setter duration = [](TrackMeta& t, const auto& v) {
        t.duration = std::chrono::milliseconds(v->toLongLong());
    };
    // The text must be a valid ISO time, because the parsed result is dereferenced without a
    // check.
    const Setter added = [](TrackMeta& t, const auto& v) { t.addedAt = *Timestamp::parseIso(*v); };

    struct Case {
        const char* what;
        SortField field;
        Setter set;
        std::vector<std::optional<QString>> values;
        QStringList ascending; // ids; no two values compare equal
    };
    // The key rank is the number for A codes and the number plus 12 for B codes: "1B" is 13, "8b"
    // 20 and "12B" 24. The code is also found inside "Key 3A". Texts compare by code unit, not by
    // language, so "émile" follows "zed" and, as years are texts, "99" follows "2005". A shorter
    // text precedes a longer one that starts with it, even where the next character is NUL: "ab",
    // then "ab" NUL "z", then "abcd". Missing tempo counts as 0 and so lands after -1.
    const Case cases[] = {
        {"key: none first, then 1A..12A numerically, then 1B..12B",
         SortField::key,
         camelot,
         {"12A", "1B", "10A", none, "9A", "1A", "8b", "Key 3A", "12B"},
         {"3", "5", "7", "4", "2", "0", "1", "6", "8"}},
        {"energy ranks, Spanish and English",
         SortField::energy,
         energy,
         {"muy alta", "high", "BAJA"},
         {"2", "1", "0"}},
        {"bpm, missing as 0", SortField::bpm, bpm, {"128", none, "90.5", "-1"}, {"3", "1", "2", "0"}},
        {"name: lower-cased title, code-unit order",
         SortField::name,
         title,
         {"beta", "Alpha", "Zed", "émile", "alpha two"},
         {"1", "4", "0", "2", "3"}},
        // Texts that share their first code units, or differ only beyond them, or in length.
        {"name: prefixes and lengths",
         SortField::name,
         title,
         {"abcde", "ab", "abcd", "b", "abcdd", QStringLiteral("ab") + QChar(0) + "z", "zz\u00e9", "zz\uffff",
          "a"},
         {"8", "1", "5", "2", "4", "0", "3", "6", "7"}},
        {"artist: missing is the empty text",
         SortField::artist,
         artist,
         {"Mia", none, "adam", "Émile"},
         {"1", "2", "0", "3"}},
        {"type: case-sensitive, capitals first",
         SortField::type,
         type,
         {"opener", "Peak", none, "anthem"},
         {"2", "1", "3", "0"}},
        {"style: lower-cased", SortField::style, style, {"Techno", "house", "Ambient"}, {"2", "1", "0"}},
        {"year: texts, missing first",
         SortField::year,
         year,
         {"2005", "99", none, "1999"},
         {"2", "3", "0", "1"}},
        {"duration", SortField::duration, duration, {"300000", "5000", "299999"}, {"1", "2", "0"}},
        {"recent: added date and time, to the microsecond",
         SortField::recent,
         added,
         {"2024-05-01T10:00:00.000001", "2023-12-31T23:59:59.999", "2024-05-01T10:00:00.000"},
         {"1", "2", "0"}},
    };
    for (const Case& c : cases) {
        const QList<TrackMeta> tracks = tracksWith(c.set, c.values);
        QStringList descending = c.ascending;
        // Plain reversal gives the right descending order only because no two values of a case
        // compare equal; ties are tested separately below.
        std::reverse(descending.begin(), descending.end());
        for (const QStringList& got : sortedAllWays(tracks, {c.field, SortDirection::asc})) {
            EXPECT_EQ(got, c.ascending) << c.what;
        }
        for (const QStringList& got : sortedAllWays(tracks, {c.field, SortDirection::desc})) {
            EXPECT_EQ(got, descending) << c.what;
        }
        EXPECT_EQ(trackIds(tracks).size(), qsizetype(c.values.size()));
    }
}

// Sorting is stable both ways, so descending is not ascending read backwards. In the key case,
// reversing the ascending ids would give 2, 3, 0, 5, 4, 1, but tied tracks must stay in library
// order: 2, 0, 3, 1, 4, 5.
TEST(TrackSorter, EqualKeysKeepTheirOrderInBothDirections) {
    const Setter camelot = [](TrackMeta& t, const auto& v) { t.camelot = v; };
    const Setter energy = [](TrackMeta& t, const auto& v) { t.displayEnergy = *v; };
    const Setter bpm = [](TrackMeta& t, const auto& v) {
        t.bpm = !v ? std::nullopt
                   : std::optional<double>(*v == "nan" ? std::numeric_limits<double>::quiet_NaN()
                                                       : v->toDouble());
    };
    const Setter title = [](TrackMeta& t, const auto& v) { t.title = *v; };
    // Both orders are written out, since with ties neither can be derived from the other by
    // reversing.
    struct Case {
        const char* what;
        SortField field;
        Setter set;
        std::vector<std::optional<QString>> values;
        QStringList ascending;
        QStringList descending;
    };
    const Case cases[] = {
        // 0B is 12, the same as 12A; no code, an empty code and a text without one are all 0.
        {"key",
         SortField::key,
         camelot,
         {"0B", none, "1B", "12A", "", "8C"},
         {"1", "4", "5", "0", "3", "2"},
         {"2", "0", "3", "1", "4", "5"}},
        // "very high" and "muy_alta" are no known words: ranked 2 like medium.
        {"energy",
         SortField::energy,
         energy,
         {"very high", "medium", "low", "muy_alta", "very_high"},
         {"2", "0", "1", "3", "4"},
         {"4", "0", "1", "3", "2"}},
        // A NaN tempo counts as none, so the order stays a strict one.
        {"bpm", SortField::bpm, bpm, {"nan", "120", none, "0"}, {"0", "2", "3", "1"}, {"1", "0", "2", "3"}},
        {"name", SortField::name, title, {"ALPHA", "beta", "alpha"}, {"0", "2", "1"}, {"1", "0", "2"}},
    };
    for (const Case& c : cases) {
        const QList<TrackMeta> tracks = tracksWith(c.set, c.values);
        for (const QStringList& got : sortedAllWays(tracks, {c.field, SortDirection::asc})) {
            EXPECT_EQ(got, c.ascending) << c.what;
        }
        for (const QStringList& got : sortedAllWays(tracks, {c.field, SortDirection::desc})) {
            EXPECT_EQ(got, c.descending) << c.what;
        }
    }
}

TEST(TrackSorter, GivenListIsLeftAsItWas) {
    QList<TrackMeta> tracks = tracksWith([](TrackMeta& t, const auto& v) { t.title = *v; }, {"b", "c", "a"});
    const QList<TrackMeta> before = tracks;
    const QList<TrackMeta> sorted = TrackSorter::sort(tracks, {SortField::name, SortDirection::asc});
    EXPECT_EQ(tracks, before);
    // Compared with literal ids as well, because `before` may share its storage with `tracks` and
    // would then change along with it if a sort wrote into the shared buffer.
    EXPECT_EQ(trackIds(tracks), QStringList({"0", "1", "2"}));
    // The sorted list has storage of its own, and asking through constData avoids detaching either
    // list.
    EXPECT_NE(sorted.constData(), tracks.constData());
    EXPECT_EQ(sorted.at(0), tracks.at(2)); // the same records, whole
}

// A default configuration sorts by recent, newest first. toggleDirection and copyWith return a
// changed copy and leave the original alone, which is why they can be called on the constant
// `start`; copyWith without an argument gives an equal copy.
TEST(SortConfig, CopiesAndTexts) {
    const SortConfig start;
    EXPECT_EQ(start, (SortConfig{SortField::recent, SortDirection::desc}));
    EXPECT_EQ(start.toggleDirection(), (SortConfig{SortField::recent, SortDirection::asc}));
    EXPECT_EQ(start.toggleDirection().toggleDirection(), start);
    const SortConfig byBpm{SortField::bpm, SortDirection::asc};
    EXPECT_EQ(byBpm.copyWith(), byBpm);
    EXPECT_EQ(byBpm.copyWith(SortDirection::desc), (SortConfig{SortField::bpm, SortDirection::desc}));

    // The texts carry the type name as a prefix and must match exactly, so renaming an enumerator
    // does not by itself change what is expected here.
    const std::pair<SortField, const char*> fields[] = {
        {SortField::recent, "SortField.recent"}, {SortField::energy, "SortField.energy"},
        {SortField::bpm, "SortField.bpm"},       {SortField::key, "SortField.key"},
        {SortField::name, "SortField.name"},     {SortField::artist, "SortField.artist"},
        {SortField::type, "SortField.type"},     {SortField::duration, "SortField.duration"},
        {SortField::style, "SortField.style"},   {SortField::year, "SortField.year"},
    };
    for (const auto& [field, text] : fields) {
        EXPECT_EQ(toString(field), text);
    }
    EXPECT_EQ(toString(SortDirection::asc), "SortDirection.asc");
    EXPECT_EQ(toString(SortDirection::desc), "SortDirection.desc");
}

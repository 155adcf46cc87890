/*
 * Checks the report's figures, texts and layout rules by calling PdfExportService's static
 * functions and comparing what they return, without rendering a page. Small builders at the top
 * make tracks and override maps. The tests feed these to the statistics, the effective-value
 * lookup and the track row, so one set of inputs shows how a track's own values and its override
 * combine. The remaining tests run tables of input and expected output through the text cutting,
 * colours, dates, file names, bar sizes and page counts. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include "report_fixture.h"
#include "services/reports/pdf_export_service.h"

#include <chrono>

using ReportFixture::reportTrack;

namespace {

using ReportCounts = QList<std::pair<QString, int>>;

// Sets the fields that the statistics read. The tempo is assigned after construction because it is
// optional: nullopt stands for a track with no tempo at all, which differs from a stored 0.
// Camelot code and track type are left for the caller to fill in.
TrackMeta statsTrack(const QString& id, std::optional<double> bpm, const QString& genre,
                     const QString& energy, std::chrono::milliseconds duration = std::chrono::seconds(240)) {
    TrackMeta t(id, id + QStringLiteral(".mp3"), id, genre, energy, QStringLiteral("90%"), duration);
    t.bpm = bpm;
    return t;
}

OverridesMap overridesOf(std::initializer_list<std::pair<QString, TrackOverride>> entries) {
    OverridesMap map;
    for (const auto& [id, o] : entries) {
        map.insert(id, o);
    }
    return map;
}

// Each argument has three meanings: nullopt leaves the track's own value in force, an empty string
// replaces it with nothing, and any other text replaces it with that text.
TrackOverride styleAndEnergy(std::optional<QString> style, std::optional<QString> energy) {
    TrackOverride o;
    o.style = std::move(style);
    o.energy = std::move(energy);
    return o;
}

} // namespace

TEST(PdfReportStatsTest, EmptyListGivesTheEmptyRecord) {
    const auto stats = PdfExportService::calculateStats({}, {});
    // The default record already carries the text "0h 0m", and the average of no tempos is 0.0
    // rather than the result of a division by zero.
    EXPECT_EQ(stats, PdfExportService::Stats{});
    EXPECT_EQ(stats.trackCount, 0);
    EXPECT_EQ(stats.totalDuration, QStringLiteral("0h 0m"));
    EXPECT_EQ(stats.avgBpm, 0.0);
    EXPECT_EQ(stats.minBpm, 0.0);
    EXPECT_EQ(stats.maxBpm, 0.0);
    EXPECT_TRUE(stats.genreCounts.isEmpty() && stats.bpmBins.isEmpty());
}

TEST(PdfReportStatsTest, FiguresCountsAndBins) {
    // 126.9 lies just under 127, the border between the bins 126 and 128, while t1 sits exactly on
    // it.
    TrackMeta typed =
        statsTrack(QStringLiteral("t5"), 126.9, QStringLiteral("techno"), QStringLiteral("medium"));
    typed.trackType = QStringLiteral("peak_time");
    typed.camelot = QStringLiteral("8A");
    // Zero durations here and below leave the total to t1 and t2 alone.
    typed.duration = std::chrono::milliseconds(0);
    TrackMeta emptyType =
        statsTrack(QStringLiteral("t6"), 125.0, QStringLiteral("House"), QStringLiteral("alta"));
    // An empty type and an empty Camelot code are set but hold nothing, so they must be left out
    // of the counts just like unset ones.
    emptyType.trackType = QString();
    emptyType.camelot = QString();
    emptyType.duration = std::chrono::milliseconds(0);
    const QList<TrackMeta> tracks{
        statsTrack(QStringLiteral("t1"), 127.0, QStringLiteral("techno"), QStringLiteral("high"),
                   std::chrono::hours(12)),
        statsTrack(QStringLiteral("t2"), std::nullopt, QStringLiteral("Unknown"), QStringLiteral("high"),
                   std::chrono::minutes(5) + std::chrono::milliseconds(59'999)),
        statsTrack(QStringLiteral("t3"), 0.0, QString(), QString(), std::chrono::milliseconds(0)),
        statsTrack(QStringLiteral("t4"), 130.0, QStringLiteral("trance"), QStringLiteral("low"),
                   std::chrono::milliseconds(0)),
        typed,
        emptyType,
    };
    // t4's override wins for its genre and energy word; t6's empty style hides its genre.
    const OverridesMap overrides = overridesOf(
        {{QStringLiteral("t4"), styleAndEnergy(QStringLiteral("Minimal"), QStringLiteral("very_high"))},
         {QStringLiteral("t6"), styleAndEnergy(QString(), std::nullopt)},
         {QStringLiteral("t1"), TrackOverride{}}});
    // t1's entry in the map sets no field. It must not hide the track's own values, so techno
    // still counts both t1 and t5.
    const auto stats = PdfExportService::calculateStats(tracks, overrides);

    EXPECT_EQ(stats.trackCount, 6);
    EXPECT_EQ(stats.totalDuration, QStringLiteral("12h 5m")); // 12:05:59.999 in all
    // The BPM set: every track with a tempo; t2 has none, and t3's 0 is no tempo either.
    EXPECT_DOUBLE_EQ(stats.minBpm, 125.0);
    EXPECT_DOUBLE_EQ(stats.maxBpm, 130.0);
    // The divisor is the number of tracks with a tempo, not all six: 508.9 / 4 = 127.225. Dividing
    // by 6, or letting t3's 0 in, would pull the average down.
    EXPECT_DOUBLE_EQ(stats.avgBpm, (127.0 + 130.0 + 126.9 + 125.0) / 4);
    // Bins are 2 BPM wide and named by their even centre, with halves going up: 127.0 / 2 = 63.5
    // gives 64 and bin 128, 126.9 / 2 = 63.45 gives 63 and bin 126, and 125.0 / 2 = 62.5 also
    // gives 126. Entries stay in the order in which the bins were first met, not in order of
    // tempo.
    EXPECT_EQ(stats.bpmBins.entries(), (QList<std::pair<int, int>>{{128, 1}, {130, 1}, {126, 2}}));
    // "Unknown" counts as no genre, so t2 adds nothing, and neither does t3's empty one.
    EXPECT_EQ(stats.genreCounts.entries(),
              (ReportCounts{{QStringLiteral("techno"), 2}, {QStringLiteral("Minimal"), 1}}));
    // Words as written: "high" and "alta" are two keys; an empty word is not counted.
    EXPECT_EQ(stats.energyCounts.entries(), (ReportCounts{{QStringLiteral("high"), 2},
                                                          {QStringLiteral("very_high"), 1},
                                                          {QStringLiteral("medium"), 1},
                                                          {QStringLiteral("alta"), 1}}));
    // Only t5 has a code; the unset ones and t6's empty one make no entry.
    EXPECT_EQ(stats.camelotCounts.entries(), (ReportCounts{{QStringLiteral("8A"), 1}}));
    EXPECT_EQ(stats.trackTypeCounts.entries(), (ReportCounts{{QStringLiteral("peak_time"), 1}}));
}

// The lookup answers from the override alone and never falls back to the track, so nullopt tells
// the caller to use the track's own value. "genre" and "style" are two names for the same override
// field. "trackType" gives nullopt even though the override sets it.
TEST(PdfReportStatsTest, EffectiveValuesComeOnlyFromTheOverride) {
    TrackOverride o;
    o.style = QStringLiteral("Minimal");
    o.energy = QStringLiteral("alta");
    o.artist = QStringLiteral("A");
    o.title = QStringLiteral("T");
    o.trackType = QStringLiteral("tool");
    const OverridesMap overrides = overridesOf({{QStringLiteral("x"), o}});
    const TrackMeta track =
        statsTrack(QStringLiteral("x"), 120.0, QStringLiteral("techno"), QStringLiteral("low"));
    const struct {
        const char* field;
        std::optional<QString> expected;
    } cases[] = {{"genre", QStringLiteral("Minimal")},
                 {"style", QStringLiteral("Minimal")},
                 {"energy", QStringLiteral("alta")},
                 {"artist", QStringLiteral("A")},
                 {"title", QStringLiteral("T")},
                 {"trackType", std::nullopt},
                 {"bpm", std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(PdfExportService::getEffectiveValue(track, overrides, QString::fromLatin1(c.field)),
                  c.expected)
            << c.field;
    }
    const TrackMeta other =
        statsTrack(QStringLiteral("y"), 120.0, QStringLiteral("techno"), QStringLiteral("low"));
    // A track without an entry in the map gets nullopt too, although its own genre is techno.
    EXPECT_EQ(PdfExportService::getEffectiveValue(other, overrides, QStringLiteral("genre")), std::nullopt);
}

// The adjustment is applied once, when fromAnalysis builds the track: 128 - 2.5 = 125.5. The row
// and the statistics receive the same override again and must not apply it a second time, which
// would show 123.
TEST(PdfReportLayoutTest, ARowShowsTheTempoTheDjSet) {
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("s02.mp3");
    a.tempo.bpm = 128;
    TrackOverride o;
    o.bpmAdjust = -2.5; // a tempo taken from a DJ-software library
    const OverridesMap overrides = overridesOf({{QStringLiteral("x"), o}});
    const TrackMeta track = TrackMeta::fromAnalysis(QStringLiteral("x"), a, o);
    const QStringList row = PdfExportService::trackRow(track, overrides, 1);
    // With no title in the analysis, the title cell shows the file name without its extension.
    EXPECT_EQ(row.at(1), QStringLiteral("s02"));
    EXPECT_EQ(row.at(4), QStringLiteral("125.5"));
    const PdfExportService::Stats stats = PdfExportService::calculateStats({track}, overrides);
    EXPECT_DOUBLE_EQ(stats.avgBpm, 125.5);
}

// Both cuts work on whole visible characters, so a combining accent is not parted from its letter,
// nor a surrogate pair or a joined emoji split in half.
TEST(PdfReportTextTest, CutsCountWhatAReaderSeesAsCharacters) {
    const QString e = QStringLiteral("e\u0301");        // e and a combining accent: one character
    const QString emoji = QStringLiteral("\U0001F3A7"); // two UTF-16 units
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F467"); // one character of five units
    const struct {
        QString text;
        int limit;
        QString expected;
    } truncations[] = {
        {QString(28, QLatin1Char('a')), 28, QString(28, QLatin1Char('a'))},
        {QString(29, QLatin1Char('a')), 28, QString(26, QLatin1Char('a')) + QStringLiteral("..")},
        {QStringLiteral("peak_time"), 8, QStringLiteral("peak_t..")},
        {QStringLiteral("warmup"), 8, QStringLiteral("warmup")},
        {QString(25, QLatin1Char('a')) + e + QStringLiteral("xyz"), 28,
         QString(25, QLatin1Char('a')) + e + QStringLiteral("..")},
        {QString(25, QLatin1Char('a')) + emoji + QStringLiteral("xyz"), 28,
         QString(25, QLatin1Char('a')) + emoji + QStringLiteral("..")},
        // 28 characters in more than 28 units: not cut.
        {QString(20, QLatin1Char('a')) + family + family + QString(6, QLatin1Char('b')), 28,
         QString(20, QLatin1Char('a')) + family + family + QString(6, QLatin1Char('b'))},
        {QString(), 28, QString()},
    };
    // The two dots count towards the limit: 29 letters at a limit of 28 keep 26 and add "..", and
    // the 9 characters of "peak_time" at 8 keep 6. The two family emojis make 20 + 2 + 6 = 28
    // characters out of 36 UTF-16 units, which still fits.
    for (const auto& c : truncations) {
        EXPECT_EQ(PdfExportService::truncate(c.text, c.limit), c.expected) << c.text.toStdString();
    }
    const struct {
        QString label;
        QString expected;
    } labels[] = {
        {QStringLiteral("Melodic Techno"), QStringLiteral("Melodic Techno")},     // 14: whole
        {QStringLiteral("Progressive Hou"), QStringLiteral("Progressive Ho...")}, // 15: 14 and "..."
        {QString(13, QLatin1Char('a')) + e + QStringLiteral("b"),
         QString(13, QLatin1Char('a')) + e + QStringLiteral("...")},
        {QString(13, QLatin1Char('a')) + family + QStringLiteral("b"),
         QString(13, QLatin1Char('a')) + family + QStringLiteral("...")},
        {QString(13, QLatin1Char('a')) + family, QString(13, QLatin1Char('a')) + family},
    };
    // Here the dots come on top of the limit, unlike in truncate: 14 characters are kept and "..."
    // is added, so a cut label is 17 characters long.
    for (const auto& c : labels) {
        EXPECT_EQ(PdfExportService::chartLabel(c.label), c.expected) << c.label.toStdString();
    }
}

// The number alone picks the colour, so 8A and 8B match. A number past 12 gets the colour of 12.
// "?" and an empty code are grey, while other text that is not a valid code, such as "x" or the
// lower-case "8a", gets the colour of 1.
TEST(PdfReportTextTest, CamelotColours) {
    const struct {
        QString code;
        QRgb expected;
    } cases[] = {{QStringLiteral("8A"), 0xFF84CC16},  {QStringLiteral("8B"), 0xFF84CC16},
                 {QStringLiteral("12B"), 0xFFA855F7}, {QStringLiteral("1A"), 0xFF22C55E},
                 {QStringLiteral("8a"), 0xFF22C55E},  {QStringLiteral("99A"), 0xFFA855F7},
                 {QStringLiteral("?"), 0xFF555566},   {QString(), 0xFF555566},
                 {QStringLiteral("x"), 0xFF22C55E}};
    for (const auto& c : cases) {
        EXPECT_EQ(PdfExportService::camelotColor(c.code).rgba(), c.expected) << c.code.toStdString();
    }
}

TEST(PdfReportTextTest, DatesAndFileNames) {
    // A one-digit day and month show the difference between the two forms: the full date writes 7
    // without a leading zero, the stamp pads both to 03 and 07.
    const QDate march(2025, 3, 7);
    EXPECT_EQ(PdfExportService::formatFullDate(march, ReportLanguage::english),
              QStringLiteral("March 7, 2025"));
    EXPECT_EQ(PdfExportService::formatFullDate(march, ReportLanguage::spanish),
              QStringLiteral("7 de Marzo de 2025"));
    EXPECT_EQ(PdfExportService::formatFullDate(QDate(2024, 12, 31), ReportLanguage::spanish),
              QStringLiteral("31 de Diciembre de 2024"));
    EXPECT_EQ(PdfExportService::formatFullDate(QDate(2024, 1, 1), ReportLanguage::english),
              QStringLiteral("January 1, 2024"));
    EXPECT_EQ(PdfExportService::dateStamp(march), QStringLiteral("20250307"));
    EXPECT_EQ(PdfExportService::dateStamp(QDate(2026, 12, 15)), QStringLiteral("20261215"));

    EXPECT_EQ(PdfExportService::libraryFileName(march), QStringLiteral("Mirevo_Library_20250307.pdf"));
    // Only ASCII letters, digits, spaces, underscores and hyphens stay in the name; everything
    // else is dropped, not replaced. So "é", tabs, line breaks and the no-break space vanish, and
    // "../../etc" becomes the plain name "etc". A name with nothing left gives two underscores in
    // a row, and a long one is cut at 100 characters.
    const struct {
        QString name;
        QString expected;
    } sessions[] = {
        {QStringLiteral("Set #1 (Friday)"), QStringLiteral("Mirevo_Session_Set 1 Friday_20250307.pdf")},
        {QStringLiteral("#()!"), QStringLiteral("Mirevo_Session__20250307.pdf")},
        {QStringLiteral("Café Noir_b-side"), QStringLiteral("Mirevo_Session_Caf Noir_b-side_20250307.pdf")},
        {QStringLiteral("A\tB\nC\r\u00A0D"), QStringLiteral("Mirevo_Session_ABCD_20250307.pdf")},
        {QStringLiteral("../../etc"), QStringLiteral("Mirevo_Session_etc_20250307.pdf")},
        {QString(150, QLatin1Char('x')), QStringLiteral("Mirevo_Session_") + QString(100, QLatin1Char('x')) +
                                             QStringLiteral("_20250307.pdf")},
    };
    for (const auto& c : sessions) {
        EXPECT_EQ(PdfExportService::sessionFileName(c.name, march), c.expected) << c.name.toStdString();
    }
}

TEST(PdfReportLayoutTest, BarSharesHistogramHeightsAndChartOrder) {
    const struct {
        int count, reference, share;
    } shares[] = {{10, 10, 100}, {9, 10, 90}, {999, 1000, 99}, {1, 101, 1}, {1, 1000, 1}, {0, 5, 1}};
    // The share is a whole percentage rounded down, so 999 of 1000 is 99 and only a full count
    // reaches 100. It never drops below 1: 1 of 1000 and even 0 of 5 give 1.
    for (const auto& c : shares) {
        EXPECT_EQ(PdfExportService::barShare(c.count, c.reference), c.share) << c.count << "/" << c.reference;
    }
    const struct {
        int count, reference;
        double height;
    } heights[] = {{40, 40, 70}, {20, 40, 35}, {1, 40, 2}, {1, 35, 2}, {2, 35, 4}};
    // The height is proportional, with 70 for the reference count: 20 of 40 gives 35 and 2 of 35
    // gives 4. 1 of 40 works out at 1.75 and comes out as 2.
    for (const auto& c : heights) {
        EXPECT_DOUBLE_EQ(PdfExportService::histogramBarHeight(c.count, c.reference), c.height)
            << c.count << "/" << c.reference;
    }

    FirstMetCounts<QString> counts;
    for (const char* key : {"b", "a", "c", "a", "d", "c", "e"}) {
        counts.add(QString::fromLatin1(key));
    }
    // Higher counts come first and ties keep the order in which the keys were first met. a and c
    // both have 2, with a met earlier. b, d and e have 1 each, and b takes the last of the three
    // places because it was met first.
    EXPECT_EQ(PdfExportService::chartEntries(counts, 3),
              (ReportCounts{{QStringLiteral("a"), 2}, {QStringLiteral("c"), 2}, {QStringLiteral("b"), 1}}));
    // A limit above the number of keys returns them all, with no padding.
    EXPECT_EQ(PdfExportService::chartEntries(counts, 10).size(), 5);
}

TEST(PdfReportLayoutTest, TrackPagesRowsAndTheCapNote) {
    const struct {
        qsizetype tracks;
        int pages;
    } pages[] = {{0, 1}, {1, 1}, {25, 1}, {26, 2}, {2500, 100}, {2501, 100}, {50'000, 100}};
    // A page holds 25 rows and the list stops at 100 pages, which is 2,500 tracks. An empty list
    // still gets one page, so the report always has a list section.
    for (const auto& c : pages) {
        EXPECT_EQ(PdfExportService::trackPageCount(c.tracks), c.pages) << c.tracks;
    }

    // The values sit on the edges of the row's formatting: a title one character too long, unset
    // fields that must show as "-", and a tempo that rounds up to 128.0.
    TrackMeta t = reportTrack(3);
    t.title = QString(29, QLatin1Char('T'));
    t.artist = std::nullopt;
    t.bpm = 127.96;
    t.key = std::nullopt;
    t.duration = std::chrono::seconds(60);
    t.trackType = QStringLiteral("peak_time");
    TrackOverride o;
    o.style = QStringLiteral("Progressive House Deep");
    o.energy = QStringLiteral("muy alta");
    o.artist = QStringLiteral("Not shown"); // only genre and energy come from an override here
    const OverridesMap overrides = overridesOf({{t.id, o}});
    // Cells run in this order: number, title, artist, genre, tempo, key, Camelot code, energy,
    // type, duration. The genre column holds 18 characters, so the 22 of "Progressive House Deep"
    // become 16 and "..".
    EXPECT_EQ(PdfExportService::trackRow(t, overrides, 26),
              (QStringList{QStringLiteral("26"), QString(26, QLatin1Char('T')) + QStringLiteral(".."),
                           QStringLiteral("-"), QStringLiteral("Progressive Hous.."), QStringLiteral("128.0"),
                           QStringLiteral("-"), t.camelot.value(), QStringLiteral("muy alta"),
                           QStringLiteral("peak_t.."), QStringLiteral("1:00")}));
    const struct {
        std::chrono::milliseconds duration;
        const char* shown;
    } durations[] = {{std::chrono::milliseconds(59'900), "0:59"},
                     {std::chrono::seconds(245), "4:05"},
                     {std::chrono::minutes(75), "75:00"}};
    // Seconds are cut rather than rounded, so 59.9 s shows 0:59, and minutes run past 60 instead
    // of turning into hours.
    for (const auto& c : durations) {
        t.duration = c.duration;
        EXPECT_EQ(PdfExportService::trackRow(t, {}, 1).last(), QString::fromLatin1(c.shown));
    }
    t.bpm = std::nullopt;
    t.trackType = std::nullopt;
    // Without an override the genre cell falls back to the track's own displayStyle.
    const QStringList plain = PdfExportService::trackRow(t, {}, 1);
    EXPECT_EQ(plain.at(3), t.displayStyle);
    EXPECT_EQ(plain.at(4), QStringLiteral("-"));
    EXPECT_EQ(plain.at(8), QStringLiteral("-"));

    // Exactly 2,500 tracks are all listed, so the note begins with track 2,501. Its thousands
    // separator follows the report's language: a comma in English, a dot in Spanish.
    EXPECT_EQ(PdfExportService::trackCapNote(2500, ReportLanguage::english), std::nullopt);
    EXPECT_EQ(PdfExportService::trackCapNote(2501, ReportLanguage::english),
              QStringLiteral("First 2,500 of 2,501 tracks"));
    EXPECT_EQ(PdfExportService::trackCapNote(1'250'000, ReportLanguage::spanish),
              QStringLiteral("Primeros 2.500 de 1.250.000 tracks"));
}

/*
 * Checks the plain data behind a track's info dialog without opening any widget. Tests start from
 * a TrackInfoInputs made by inputsOf, change a few of its fields, pass it to TrackInfoSheet::build
 * or copyText and compare the resulting texts, colours and order with literals. Small helpers
 * flatten badges, rows and chips into string lists, so one comparison covers content, order and
 * the absence of extras. The static helpers for the timeline, source names and times are also
 * called directly with numbers that sit on rounding and range edges.
 */
#include "domain/track_info_sheet.h"

#include "l10n/app_localizations.h"
#include "support/qt_print.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The base analysis with every optional text filled in, so a line that vanishes from the sheet is
// the doing of the test that cleared it. It sets no track type and no tempo or genre source; tests
// that need a source add it themselves.
AudioAnalysis sheetAnalysis() {
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("Night Drive.mp3");
    a.track.filePath = QStringLiteral("/music/Night Drive.mp3");
    a.track.title = QStringLiteral("Night Drive");
    a.track.artist = QStringLiteral("Kora");
    a.tempo.bpm = 124;
    a.tempo.bpmConfidence = 0.914;
    a.key.key = QStringLiteral("Am");
    a.key.camelot = QStringLiteral("8A");
    // As a percentage this is 77.5 and the chip must read 78%, so cutting off the decimals would
    // show up. The tempo confidence of 0.914 covers the other direction with 91%.
    a.key.confidence = 0.775;
    a.energy.energyDJ = 6;
    a.genre = QStringLiteral("Melodic Techno");
    a.label = QStringLiteral("Afterlife");
    a.album = QStringLiteral("Drives");
    a.year = QStringLiteral("2021");
    a.duration = 372;
    // Built in local time, and the sheet is expected to show the same clock time, so the result
    // does not depend on the machine's time zone.
    a.analyzedAt = Timestamp::fromDateTime(QDateTime(QDate(2025, 2, 1), QTime(10, 5)));
    return a;
}

// With an analysis the track's metadata is derived from it and from the override, if there is one.
// Without one the metadata is written out by hand: no path, a Spanish energy word and 61 seconds.
// The override is also stored beside the metadata, because the sheet reads it there as well.
TrackInfoInputs inputsOf(std::optional<AudioAnalysis> analysis, std::optional<TrackOverride> o = std::nullopt) {
    TrackInfoInputs in;
    in.track = analysis ? TrackMeta::fromAnalysis(QStringLiteral("t1"), *analysis, o)
                        : TrackMeta(QStringLiteral("t1"), QStringLiteral("Lost.flac"), QStringLiteral("Lost"),
                                    QStringLiteral("House"), QStringLiteral("alta"), QStringLiteral("0%"),
                                    std::chrono::milliseconds(61'000));
    // The moves come last because fromAnalysis above still reads both optionals.
    in.analysis = std::move(analysis);
    in.trackOverride = std::move(o);
    return in;
}

QStringList badgeTexts(const TrackInfoSheet& sheet) {
    QStringList texts;
    for (const auto& badge : sheet.badges) {
        texts.append(badge.text);
    }
    return texts;
}

// Joins each row as caption=value, so a value under the wrong caption fails as surely as a wrong
// value.
QStringList rowCaptions(const TrackInfoSheet& sheet) {
    QStringList texts;
    for (const auto& row : sheet.metaRows) {
        texts.append(row.caption + QLatin1Char('=') + row.value);
    }
    return texts;
}

QStringList chipTexts(const QList<TrackInfoSheet::Chip>& chips) {
    QStringList texts;
    for (const auto& chip : chips) {
        texts.append(chip.text);
    }
    return texts;
}

// One English and one Spanish set of texts, constant and shared by the tests; a case picks its
// language by the object it passes to build.
const AppLocalizationsEn kSheetEn;
const AppLocalizationsEs kSheetEs;

} // namespace

// Badges keep a fixed order: favourite first, then the origin, with the edit mark or the tempo
// source before the year. Each case gives the full list, so a badge that should not appear fails
// the comparison too.
TEST(TrackInfoSheet, HeaderBadges) {
    struct Case {
        const char* name;
        std::function<void(TrackInfoInputs&)> setup;
        QStringList badges;
    };
    // The badge compares the source exactly, so "Beatport" with a capital earns none, although
    // displaySource further down accepts both spellings. An origin other than mobile falls back to
    // "Desktop".
    const Case cases[] = {
        {"a plain desktop track with a year", [](TrackInfoInputs&) {}, {"Desktop", "2021"}},
        {"a favourite comes first",
         [](TrackInfoInputs& in) { in.favorite = true; },
         {"Favorite", "Desktop", "2021"}},
        {"an override with only notes is an edit",
         [](TrackInfoInputs& in) {
             // Only the notes are set and no visible field differs, yet the track counts as
             // edited.
             TrackOverride o;
             o.notes = QStringLiteral("long intro");
             in.trackOverride = o;
         },
         {"Desktop", "Edited", "2021"}},
        {"a mobile track",
         [](TrackInfoInputs& in) { in.track.origin = QStringLiteral("mobile"); },
         {"Mobile", "2021"}},
        {"a community track shows as desktop",
         [](TrackInfoInputs& in) { in.track.origin = QStringLiteral("community"); },
         {"Desktop", "2021"}},
        {"a tempo from beatport",
         [](TrackInfoInputs& in) { in.analysis->bpmSource = QStringLiteral("beatport"); },
         {"Desktop", "Beatport", "2021"}},
        {"Beatport with a capital earns no badge",
         [](TrackInfoInputs& in) { in.analysis->bpmSource = QStringLiteral("Beatport"); },
         {"Desktop", "2021"}},
        {"a tempo from rekordbox",
         [](TrackInfoInputs& in) { in.analysis->bpmSource = QStringLiteral("rekordbox"); },
         {"Desktop", "Rekordbox", "2021"}},
        {"an empty year shows nothing", [](TrackInfoInputs& in) { in.track.year = QString(); }, {"Desktop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh inputs for each case, so what one setup changes cannot reach the next.
        TrackInfoInputs in = inputsOf(sheetAnalysis());
        c.setup(in);
        EXPECT_EQ(badgeTexts(TrackInfoSheet::build(in, kSheetEn)), c.badges);
    }
    TrackInfoInputs favourite = inputsOf(sheetAnalysis());
    favourite.favorite = true;
    // The favourite badge is translated, and it is the first in the list, so first() is the one to
    // read.
    EXPECT_EQ(TrackInfoSheet::build(favourite, kSheetEs).badges.first().text, QStringLiteral("Favorito"));
}

TEST(TrackInfoSheet, TechnicalMetadataAndOrganisationWithAnAnalysis) {
    TrackInfoInputs in = inputsOf(sheetAnalysis());
    in.analysis->bpmSource = QStringLiteral("id3");
    in.analysis->genreSource = QStringLiteral("collective_memory");
    in.track.origin = QStringLiteral("community");
    // Set after inputsOf has built the track's metadata, which therefore knows nothing of these
    // edits. The artist and energy expected below can only come from the override itself.
    TrackOverride o;
    o.energy = QStringLiteral("muy alta");
    o.artist = QStringLiteral("Kora & Friends");
    in.trackOverride = o;
    LibraryFolder warmup;
    // The markup in the name must reach the chip unchanged; the sheet hands out plain text and
    // neither strips nor escapes it.
    warmup.name = QStringLiteral("Warm-up <b>set</b>");
    warmup.color = 0xFF22C55E;
    in.folders = {warmup};
    SmartCollection ruleless;
    ruleless.name = QStringLiteral("Everything");
    // Setting this optional, even with a collection that has no rules, is what makes
    // collectionChips present. The next test leaves it unset and expects no chips object at all.
    in.matchingCollections = QList<SmartCollection>{ruleless};

    const TrackInfoSheet sheet = TrackInfoSheet::build(in, kSheetEs);
    EXPECT_EQ(sheet.artist, QStringLiteral("Kora & Friends"));
    // Stops the test here if the number differs, because the lines below index the cards by
    // position: tempo, key, Camelot code, energy and duration.
    ASSERT_EQ(sheet.cards.size(), 5);
    EXPECT_EQ(sheet.cards[0].value, QStringLiteral("124.0"));
    EXPECT_EQ(sheet.cards[0].badge, QStringLiteral("ID3"));
    EXPECT_EQ(sheet.cards[1].value, QStringLiteral("Am"));
    EXPECT_EQ(sheet.cards[2].value, QStringLiteral("8A"));
    EXPECT_EQ(sheet.cards[3].value, QStringLiteral("MUY ALTA"));
    EXPECT_EQ(sheet.cards[3].caption, QStringLiteral("Energía"));
    EXPECT_EQ(sheet.cards[3].color, QColor(0xFFFF5252u));
    // 372 seconds are 6 minutes and 12 seconds, and the minutes are not padded.
    EXPECT_EQ(sheet.cards[4].value, QStringLiteral("6:12"));
    // The level is the analysis's own even though the word was edited.
    EXPECT_EQ(chipTexts(sheet.chips), (QStringList{QStringLiteral("Confianza BPM: 91%"), QStringLiteral("Confianza Key: 78%"),
                                                   QStringLiteral("Energía DJ: 6/10"), QStringLiteral("Año: 2021")}));
    EXPECT_EQ(sheet.chips[2].color, QColor(0xFFFFAB40u));
    // The captions mix languages even on the Spanish sheet: "Género" is translated, while "Track
    // Type", "Label", "Album" and both source captions stay English.
    EXPECT_EQ(rowCaptions(sheet), (QStringList{QStringLiteral("Género=Melodic Techno"), QStringLiteral("Track Type=peak"),
                                               QStringLiteral("Label=Afterlife"), QStringLiteral("Album=Drives"),
                                               QStringLiteral("BPM Source=ID3 Tag"),
                                               QStringLiteral("Genre Source=Community")}));
    EXPECT_EQ(sheet.metaRows.last().dot, QColor(0xFFFFC107u));
    EXPECT_EQ(chipTexts(sheet.folderChips), QStringList{QStringLiteral("Warm-up <b>set</b>")});
    ASSERT_TRUE(sheet.collectionChips);
    EXPECT_EQ(chipTexts(*sheet.collectionChips), QStringList{QStringLiteral("Everything")});
    // The origin line names the community, whereas the header badge for the same origin says
    // "Desktop".
    EXPECT_EQ(sheet.originText, QStringLiteral("Origen: Community"));
    EXPECT_EQ(sheet.analyzedText, QStringLiteral("Analizado el: 01/02/2025 10:05"));
    EXPECT_EQ(sheet.path, QStringLiteral("/music/Night Drive.mp3"));
}

TEST(TrackInfoSheet, WithoutAnAnalysisOrAPath) {
    TrackInfoInputs in = inputsOf(std::nullopt);
    in.track.trackType = QStringLiteral("anthem");
    // With no analysis there is no analysis date, so the sheet's "Analyzed on" line falls back to
    // the time the track was added.
    in.track.addedAt = Timestamp::fromDateTime(QDateTime(QDate(2024, 12, 24), QTime(23, 59)));
    const TrackInfoSheet sheet = TrackInfoSheet::build(in, kSheetEn);
    EXPECT_EQ(sheet.artist, QStringLiteral("Unknown"));
    // An em dash takes the place of the missing tempo, and its card has no source badge.
    EXPECT_EQ(sheet.cards[0].value, QString(QChar(0x2014)));
    EXPECT_EQ(sheet.cards[0].badge, QString());
    EXPECT_EQ(sheet.cards[3].value, QStringLiteral("HIGH")); // "alta" normalised
    EXPECT_EQ(sheet.cards[4].value, QStringLiteral("1:01"));
    // The level follows from the word "alta" when no analysis supplies a number. The confidence
    // and year chips are left out instead of being shown as zero.
    EXPECT_EQ(chipTexts(sheet.chips), QStringList{QStringLiteral("Energy DJ: 7/10")});
    EXPECT_EQ(rowCaptions(sheet), (QStringList{QStringLiteral("Genre=House"), QStringLiteral("Track Type=anthem"),
                                               QStringLiteral("BPM Source=Analysis")}));
    EXPECT_EQ(sheet.analyzedText, QStringLiteral("Analyzed on: 24/12/2024 23:59"));
    EXPECT_FALSE(sheet.path);
    EXPECT_FALSE(sheet.showStructure);
    EXPECT_FALSE(sheet.collectionChips);
    EXPECT_EQ(badgeTexts(sheet), QStringList{QStringLiteral("Desktop")});
}

TEST(TrackInfoSheet, StructureAndTimeline) {
    struct Case {
        const char* name;
        std::function<void(StructureAnalysis&)> setup;
        bool shown;
        QList<bool> flags; // drop, intro, buildup, breakdown, outro
    };
    // A buildup alone does not bring up the structure block, but it is marked once another flag,
    // such as a drop, has opened it.
    const Case cases[] = {
        {"no flags", [](StructureAnalysis&) {}, false, {}},
        {"a buildup alone", [](StructureAnalysis& s) { s.hasBuildup = true; }, false, {}},
        {"an outro alone", [](StructureAnalysis& s) { s.hasOutro = true; }, true, {false, false, false, false, true}},
        {"drop and buildup",
         [](StructureAnalysis& s) {
             s.hasDrop = true;
             s.hasBuildup = true;
         },
         true,
         {true, false, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioAnalysis a = sheetAnalysis();
        c.setup(a.structure);
        const TrackInfoSheet sheet = TrackInfoSheet::build(inputsOf(a), kSheetEn);
        EXPECT_EQ(sheet.showStructure, c.shown);
        QList<bool> flags;
        for (const auto& flag : sheet.flags) {
            flags.append(flag.set);
        }
        // A hidden block has an empty list, while a shown one has all five entries in fixed order,
        // unset flags included.
        EXPECT_EQ(flags, c.flags);
    }

    // A half-second section of a 300-s track on a 600-px strip is drawn 2 px wide; a later
    // section past the end is held inside the strip.
    const QList<TrackSection> sections{{QStringLiteral("Drop"), 30, 30.5, 0.5}, {QStringLiteral("outro"), 280, 330, 0.5},
                                       {QStringLiteral("Vocal"), 83.4, 59.6, 0.5}};
    // The scale is 600 px / 300 s = 2 px per second. The first section starts at 30 * 2 = 60 px;
    // its half second would be 1 px and is raised to 2.
    const auto boxes = TrackInfoSheet::timelineBoxes(sections, 300, 600);
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_DOUBLE_EQ(boxes[0].x, 60);
    EXPECT_DOUBLE_EQ(boxes[0].width, 2);
    EXPECT_EQ(boxes[0].color, QColor(0xFFFF5252u));
    EXPECT_EQ(boxes[0].tooltip, QStringLiteral("Drop (00:30 - 00:31)"));
    // From 280 to 330 s is 50 s, so 100 px. The box keeps its full width although only 40 px
    // remain after its start at 560 px.
    EXPECT_DOUBLE_EQ(boxes[1].width, 100);
    // An unknown section name gets the translucent fallback colour. It needs fromRgba, because the
    // QColor constructor taking a QRgb ignores alpha and would give opaque white.
    EXPECT_EQ(boxes[2].color, QColor::fromRgba(0x3DFFFFFFu));
    EXPECT_EQ(boxes[2].tooltip, QStringLiteral("Vocal (01:23 - 01:00)"));
    // A track length of zero gives no boxes, since there is no scale to divide by.
    EXPECT_TRUE(TrackInfoSheet::timelineBoxes(sections, 0, 600).isEmpty());

    AudioAnalysis noLength = sheetAnalysis();
    noLength.structure.hasDrop = true;
    noLength.structure.sections = sections;
    // The drop and the sections are present, so the zero duration is the only reason for build to
    // leave the timeline empty.
    noLength.duration = 0;
    EXPECT_TRUE(TrackInfoSheet::build(inputsOf(noLength), kSheetEn).sections.isEmpty());
}

TEST(TrackInfoSheet, SourcesAndTimes) {
    struct Case {
        const char* source;
        const char* shown;
        QRgb color;
    };
    // Known names are matched without regard to case in the "beatport" pair. A source outside the
    // table, such as "Spotify", keeps its own name and takes the fallback colour shared with plain
    // analysis.
    const Case cases[] = {
        {"beatport", "Beatport", 0xFF22C55E},   {"Beatport", "Beatport", 0xFF22C55E},
        {"rekordbox", "Rekordbox", 0xFF3B82F6}, {"discogs", "Discogs", 0xFFFFAB40},
        {"MusicBrainz", "MusicBrainz", 0xFFE040FB}, {"id3", "ID3 Tag", 0xFF10B981},
        {"collective", "Community", 0xFFFFC107}, {"chunked_analysis", "Analysis", 0x3DFFFFFF},
        {"Spotify", "Spotify", 0x3DFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(TrackInfoSheet::displaySource(QString::fromLatin1(c.source)), QString::fromLatin1(c.shown));
        EXPECT_EQ(TrackInfoSheet::sourceColor(QString::fromLatin1(c.source)), QColor::fromRgba(c.color));
    }
    EXPECT_EQ(TrackInfoSheet::formatSeconds(83.4), QStringLiteral("01:23"));
    // Rounding happens before the split into minutes and seconds: 59.6 becomes 60 and carries over
    // to 01:00, never 00:60.
    EXPECT_EQ(TrackInfoSheet::formatSeconds(59.6), QStringLiteral("01:00"));
    EXPECT_EQ(TrackInfoSheet::formatDuration(std::chrono::seconds(185)), QStringLiteral("3:05"));
    // Minutes run on past an hour; there is no hours field.
    EXPECT_EQ(TrackInfoSheet::formatDuration(std::chrono::minutes(75)), QStringLiteral("75:00"));
}

TEST(TrackInfoSheet, CopiedText) {
    TrackOverride o;
    o.title = QStringLiteral("Night Drive (Edit)");
    // Here the override goes in through inputsOf, so the track's metadata and trackOverride agree
    // on the edited title.
    const TrackInfoInputs full = inputsOf(sheetAnalysis(), o);
    EXPECT_EQ(TrackInfoSheet::copyText(full),
              QStringLiteral("Kora - Night Drive (Edit)\n"
                             "BPM: 124.0 | Key: Am | Camelot: 8A\n"
                             "Energy: high | Duration: 6:12\n"
                             "Genre: Melodic Techno\n"
                             "Type: peak\n"
                             "Label: Afterlife\n"
                             "Album: Drives\n"
                             "Year: 2021\n"
                             "Path: /music/Night Drive.mp3\n"));

    // Without tempo, key and code, with an empty type and without a path.
    TrackInfoInputs bare = inputsOf(std::nullopt);
    bare.track.trackType = QString();
    // copyText takes no localisation: labels are English and the energy word is copied as stored,
    // so "alta" stays where the English sheet shows HIGH. An empty type keeps its line, while
    // label, album, year and path lose theirs.
    EXPECT_EQ(TrackInfoSheet::copyText(bare), QStringLiteral("Unknown - Lost\n"
                                                             "BPM: ? | Key: ? | Camelot: ?\n"
                                                             "Energy: alta | Duration: 1:01\n"
                                                             "Genre: House\n"
                                                             "Type: \n"));
}

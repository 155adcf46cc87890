#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "formats/analysed_track.h"
#include "formats/fixtures/library_fixtures.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"
#include "services/export/desktop_export_service.h"
#include "services/export/export_test_support.h"
#include "services/library_import_execution.h"
#include "services/library_import_service.h"
#include "support/test_root.h"

#include <cmath>
#include <functional>

namespace {

// The track of every file below, analysed by the engine at a rounded 128 BPM.
const QString kTrackId = QStringLiteral("warehouse");

void addTrack(AppRoot& root) {
    addAnalysedTrack(root, kTrackId, QStringLiteral("C:\\Music\\Dub\\warehouse dub.mp3"), 397);
}

// A Traktor collection holding the track, with the given TEMPO BPM and CUE_V2 lines.
QByteArray traktorFile(const char* bpm, const QString& cues) {
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<NML VERSION="20"><HEAD COMPANY="www.native-instruments.com" PROGRAM="Traktor Pro 3"></HEAD>
<MUSICFOLDERS></MUSICFOLDERS>
<COLLECTION ENTRIES="1">
<ENTRY MODIFIED_DATE="2026/11/2" MODIFIED_TIME="61000" AUDIO_ID="AQcBEREREREhEREzM" TITLE="Warehouse Dub" ARTIST="Kessler &amp; Ory">
<LOCATION DIR="/:Music/:Dub/:" FILE="warehouse dub.mp3" VOLUME="C:" VOLUMEID="4a1e77"></LOCATION>
<ALBUM TRACK="3" TITLE="Basement Tapes"></ALBUM>
<INFO BITRATE="320000" GENRE="Dub Techno" PLAYTIME="397" PLAYTIME_FLOAT="396.930603" IMPORT_DATE="2026/10/30" FLAGS="14"></INFO>
<TEMPO BPM="%1" BPM_QUALITY="100.000000"></TEMPO>
<LOUDNESS PEAK_DB="-0.318" PERCEIVED_DB="0.512" ANALYZED_DB="0.512"></LOUDNESS>
<MUSICAL_KEY VALUE="21"></MUSICAL_KEY>
%2</ENTRY>
</COLLECTION>
<PLAYLISTS><NODE TYPE="FOLDER" NAME="$ROOT"><SUBNODES COUNT="0"></SUBNODES></NODE></PLAYLISTS>
</NML>
)")
        .arg(QLatin1String(bpm), cues)
        .toUtf8();
}

// A rekordbox collection holding the track, with the given AverageBpm, TEMPO and POSITION_MARK lines.
QByteArray rekordboxFile(const char* averageBpm, const QString& children) {
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<DJ_PLAYLISTS Version="1.0.0">
  <PRODUCT Name="rekordbox" Version="6.8.5" Company="AlphaTheta"/>
  <COLLECTION Entries="1">
    <TRACK TrackID="208811467" Name="Warehouse Dub" Artist="Kessler &amp; Ory" Composer="" Album="Basement Tapes" Grouping="" Genre="Dub Techno" Kind="MP3 File" Size="15880000" TotalTime="397" DiscNumber="0" TrackNumber="3" Year="2019" AverageBpm="%1" DateAdded="2026-10-30" BitRate="320" SampleRate="44100" Comments="" PlayCount="7" Rating="0" Location="file://localhost/C:/Music/Dub/warehouse%20dub.mp3" Remixer="" Tonality="Bbm" Label="" Mix="">
%2    </TRACK>
  </COLLECTION>
  <PLAYLISTS><NODE Type="0" Name="ROOT" Count="0"/></PLAYLISTS>
</DJ_PLAYLISTS>
)")
        .arg(QLatin1String(averageBpm), children)
        .toUtf8();
}

// The file through the import wizard's logic with its default options.
void importInto(AppRoot& root, ImportFormat format, const QByteArray& bytes) {
    QTemporaryDir dir;
    const QString path = LibraryFixtures::writeFixture(dir.path(), QStringLiteral("library"), bytes);
    const QList<TrackMeta> library = root.get<LibraryTracksProvider>().get();
    const ImportResult read = QCoro::waitFor(LibraryImportService::importLibrary(format, path, library));
    EXPECT_TRUE(read.errors.isEmpty()) << read.errors.join(u'\n').toStdString();
    ASSERT_EQ(read.matched.size(), 1);
    const std::optional<LibraryImportCounts> counts = QCoro::waitFor(
        executeLibraryImport(root.get<TrackOverridesNotifier>(), root.get<CueService>(), library, read.matched,
                             LibraryImportOptions{}, std::make_shared<LibraryImportProgress>(),
                             root.get<AnalysisCacheNotifier>().state()));
    ASSERT_TRUE(counts);
}

// What the export dialog hands the writer for the library's track, and what the writer makes of it.
QByteArray exportFrom(AppRoot& root, ImportFormat format) {
    ExportData data;
    data.name = QStringLiteral("Round trip");
    data.analyses = root.get<AnalysisCacheNotifier>().state();
    data.overrides = root.get<TrackOverridesNotifier>().state();
    data.tracks = root.get<LibraryTracksProvider>().get();
    OrderedMap<QList<TrackCue>> cues;
    cues.insert(kTrackId, root.get<CueService>().getCuesForTrack(kTrackId));
    data.cues = std::move(cues);
    return DesktopExportService::generate(data, format == ImportFormat::traktor ? ExportFormat::traktor
                                                                                : ExportFormat::rekordbox);
}

// The file's elements of one name, each as its listed attributes ("-" where absent).
QStringList rows(const QByteArray& bytes, const QString& element, const QStringList& attributes,
                 const std::function<bool(const ExportFixture::XmlElement&)>& keep = {}) {
    QStringList out;
    for (const ExportFixture::XmlElement& e : ExportFixture::parseXml(bytes)) {
        if (e.name != element || (keep && !keep(e))) {
            continue;
        }
        QStringList values;
        for (const QString& attribute : attributes) {
            const auto found = e.attrs.find(attribute);
            values.append(found == e.attrs.end() ? QStringLiteral("-") : found->second);
        }
        out.append(values.join(u' '));
    }
    return out;
}

bool isGridMarker(const ExportFixture::XmlElement& e) {
    return e.attrs.at(QStringLiteral("TYPE")) == QLatin1String("4");
}
bool isCue(const ExportFixture::XmlElement& e) {
    return !isGridMarker(e);
}

// Traktor's markers as a DJ left them: the first on pad A and named, later ones off the first's
// grid (a quarter beat, 126 ms, at 292,876 ms), one more on a pad of its own.
const QString kTraktorMarkers = QStringLiteral(
    R"(<CUE_V2 NAME="(c) first kick" DISPL_ORDER="0" TYPE="4" START="50.118500" LEN="0.000000" REPEATS="-1" HOTCUE="0"></CUE_V2>
<CUE_V2 NAME="AutoGrid" DISPL_ORDER="0" TYPE="4" START="128618.402442" LEN="0.000000" REPEATS="-1" HOTCUE="-1"></CUE_V2>
<CUE_V2 NAME="Intro" DISPL_ORDER="0" TYPE="1" START="1000.000000" LEN="0.000000" REPEATS="-1" HOTCUE="1"></CUE_V2>
<CUE_V2 NAME="Beat" DISPL_ORDER="0" TYPE="4" START="292876.126000" LEN="0.000000" REPEATS="-1" HOTCUE="-1"></CUE_V2>
<CUE_V2 NAME="break grid" DISPL_ORDER="0" TYPE="4" START="201330.870000" LEN="0.000000" REPEATS="-1" HOTCUE="5"></CUE_V2>
)");

const QStringList kTraktorMarkerRows = {
    QStringLiteral("50.1185 0 (c) first kick"), QStringLiteral("128618.402442 -1 AutoGrid"),
    QStringLiteral("292876.126 -1 Beat"), QStringLiteral("201330.87 5 break grid")};

} // namespace

// Every grid marker of a Traktor entry comes back from our export where it was, on its pad and
// with its name, also after the program has started again over its store; a cue placed here takes
// neither a marker's pad nor the hot cue's.
TEST(GridRoundTrip, EveryTraktorGridMarkerKeepsItsPlacePadAndName) {
    TestRoot first;
    addTrack(first.root());
    importInto(first.root(), ImportFormat::traktor, traktorFile("128.000000", kTraktorMarkers));
    first.root().get<CueService>().addCue(kTrackId, 96000, CueType::drop);

    const QByteArray written = exportFrom(first.root(), ImportFormat::traktor);
    const QStringList markerAttributes = {QStringLiteral("START"), QStringLiteral("HOTCUE"), QStringLiteral("NAME")};
    EXPECT_EQ(rows(written, QStringLiteral("CUE_V2"), markerAttributes, isGridMarker), kTraktorMarkerRows);
    EXPECT_EQ(rows(written, QStringLiteral("CUE_V2"), markerAttributes, isCue),
              (QStringList{QStringLiteral("1000 1 Intro"), QStringLiteral("96000 2 Drop")}))
        << "the drop placed here on the lowest pad that neither a marker nor a cue holds";

    QCoro::waitFor(first.root().get<CueService>().flushPendingSave());
    QCoro::waitFor(first.root().get<TrackOverridesNotifier>().flushPendingSave());
    AppRoot& again = first.restart();
    QCoro::waitFor(again.get<AnalysisCacheNotifier>().loadFromDisk());
    QCoro::waitFor(again.get<TrackOverridesNotifier>().loadFromDisk());
    QCoro::waitFor(again.get<CueService>().load());
    EXPECT_EQ(rows(exportFrom(again, ImportFormat::traktor), QStringLiteral("CUE_V2"), markerAttributes, isGridMarker),
              kTraktorMarkerRows)
        << "kept in the store";

    // Traktor → program → Traktor → program → Traktor gives the same file's grid.
    TestRoot second;
    addTrack(second.root());
    importInto(second.root(), ImportFormat::traktor, written);
    EXPECT_EQ(rows(exportFrom(second.root(), ImportFormat::traktor), QStringLiteral("CUE_V2"), markerAttributes,
                   isGridMarker),
              kTraktorMarkerRows);
}

// rekordbox reads its tempo map from one entry to the next: Traktor's markers, listed in any
// order, go to it in the order they lie in the track.
TEST(GridRoundTrip, TraktorMarkersBecomeATempoMapInTrackOrder) {
    TestRoot root;
    addTrack(root.root());
    importInto(root.root(), ImportFormat::traktor, traktorFile("127.998000", kTraktorMarkers));
    EXPECT_EQ(rows(exportFrom(root.root(), ImportFormat::rekordbox), QStringLiteral("TEMPO"),
                   {QStringLiteral("Inizio"), QStringLiteral("Bpm")}),
              (QStringList{QStringLiteral("0.0501185 127.998"), QStringLiteral("128.618402442 127.998"),
                           QStringLiteral("201.33087 127.998"), QStringLiteral("292.876126 127.998")}));
}

// A grid the DJ moves in the editor after the import moves its first marker, which keeps its pad
// and name; the others stay where the file had them.
TEST(GridRoundTrip, AMovedGridMovesOnlyItsFirstMarker) {
    TestRoot root;
    addTrack(root.root());
    importInto(root.root(), ImportFormat::traktor, traktorFile("128.000000", kTraktorMarkers));
    TrackOverride moved = root.root().get<TrackOverridesNotifier>().state().value(kTrackId);
    moved.beatOffset = 0.08 - 0.05;
    QCoro::waitFor(root.root().get<TrackOverridesNotifier>().setOverride(kTrackId, moved));
    QStringList want = kTraktorMarkerRows;
    want[0] = QStringLiteral("80 0 (c) first kick");
    EXPECT_EQ(rows(exportFrom(root.root(), ImportFormat::traktor), QStringLiteral("CUE_V2"),
                   {QStringLiteral("START"), QStringLiteral("HOTCUE"), QStringLiteral("NAME")}, isGridMarker),
              want);
}

namespace {

// A rekordbox tempo map of ten entries: a drummer's tempo drifting, bars starting on other beats.
const char* const kTempoMap[][4] = {
    {"0.050", "126.00", "4/4", "1"},   {"30.527", "126.40", "4/4", "1"},  {"61.002", "127.10", "4/4", "2"},
    {"91.214", "127.85", "4/4", "1"},  {"121.330", "128.20", "4/4", "3"}, {"151.391", "128.00", "3/4", "1"},
    {"181.406", "127.60", "4/4", "1"}, {"211.480", "127.25", "4/4", "4"}, {"241.618", "126.90", "4/4", "1"},
    {"271.802", "126.55", "4/4", "2"},
};

QString tempoMapLines() {
    QString lines;
    for (const auto& entry : kTempoMap) {
        lines += QStringLiteral(R"(      <TEMPO Inizio="%1" Bpm="%2" Metro="%3" Battito="%4"/>
)")
                     .arg(QLatin1String(entry[0]), QLatin1String(entry[1]), QLatin1String(entry[2]),
                          QLatin1String(entry[3]));
    }
    return lines;
}

const QStringList kTempoAttributes = {QStringLiteral("Inizio"), QStringLiteral("Bpm"), QStringLiteral("Metro"),
                                      QStringLiteral("Battito")};

} // namespace

// A tempo map comes back whole: every entry with its start, tempo, metre and beat, not only the
// first; also through a second import and export.
TEST(GridRoundTrip, ARekordboxTempoMapComesBackWhole) {
    QStringList want;
    for (const auto& entry : kTempoMap) {
        want.append(QStringList{QLatin1String(entry[0]), QLatin1String(entry[1]), QLatin1String(entry[2]),
                                QLatin1String(entry[3])}
                        .join(u' '));
    }
    QByteArray file = rekordboxFile("127.19", tempoMapLines());
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        TestRoot root;
        addTrack(root.root());
        importInto(root.root(), ImportFormat::rekordbox, file);
        file = exportFrom(root.root(), ImportFormat::rekordbox);
        EXPECT_EQ(rows(file, QStringLiteral("TEMPO"), kTempoAttributes), want);
        EXPECT_EQ(rows(file, QStringLiteral("TRACK"), {QStringLiteral("AverageBpm")}).value(0),
                  QStringLiteral("127.19"));
    }
}

// The DJ's tempo is the one exported, however little it differs from the engine's rounded one, in
// the full precision of each format; a tempo equal to the engine's changes nothing.
TEST(GridRoundTrip, TheDjsTempoIsKeptToTheLastDigit) {
    struct Case {
        const char* name;
        ImportFormat format;
        QByteArray file;
        QString element;
        QString attribute;
        QString want;
    };
    const QString tempo = QStringLiteral(R"(      <TEMPO Inizio="0.050" Bpm="127.998" Metro="4/4" Battito="1"/>
)");
    const QString marker = QStringLiteral(
        R"(<CUE_V2 NAME="AutoGrid" DISPL_ORDER="0" TYPE="4" START="50.000000" LEN="0.000000" REPEATS="-1" HOTCUE="-1"></CUE_V2>
)");
    const Case cases[] = {
        {"traktor", ImportFormat::traktor, traktorFile("127.998000", marker), QStringLiteral("TEMPO"),
         QStringLiteral("BPM"), QStringLiteral("127.998000")},
        {"traktor, a thousandth off", ImportFormat::traktor, traktorFile("125.005000", marker),
         QStringLiteral("TEMPO"), QStringLiteral("BPM"), QStringLiteral("125.005000")},
        {"rekordbox", ImportFormat::rekordbox, rekordboxFile("127.998", tempo), QStringLiteral("TRACK"),
         QStringLiteral("AverageBpm"), QStringLiteral("127.998")},
        {"rekordbox grid", ImportFormat::rekordbox, rekordboxFile("127.998", tempo), QStringLiteral("TEMPO"),
         QStringLiteral("Bpm"), QStringLiteral("127.998")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot root;
        addTrack(root.root());
        importInto(root.root(), c.format, c.file);
        const QByteArray written = exportFrom(root.root(), c.format);
        EXPECT_EQ(rows(written, c.element, {c.attribute}).value(0), c.want);
    }

    TestRoot same;
    addTrack(same.root());
    importInto(same.root(), ImportFormat::traktor, traktorFile("128.000000", marker));
    EXPECT_FALSE(same.root().get<TrackOverridesNotifier>().state().value(kTrackId).bpmAdjust)
        << "the analysis's own tempo is no correction of it";
    EXPECT_EQ(rows(exportFrom(same.root(), ImportFormat::traktor), QStringLiteral("TEMPO"), {QStringLiteral("BPM")}),
              QStringList{QStringLiteral("128.000000")});
}

// A Load cue keeps its length through either program and back, as a loop does.
TEST(GridRoundTrip, EveryCueKindKeepsItsLength) {
    const QString traktorCues = QStringLiteral(
        R"(<CUE_V2 NAME="Load" DISPL_ORDER="0" TYPE="3" START="250.000000" LEN="1875.000000" REPEATS="-1" HOTCUE="2"></CUE_V2>
<CUE_V2 NAME="Roll" DISPL_ORDER="0" TYPE="5" START="48000.000000" LEN="8000.000000" REPEATS="-1" HOTCUE="4"></CUE_V2>
)");
    const QString rekordboxMarks = QStringLiteral(
        R"(      <POSITION_MARK Name="Load" Type="3" Start="0.250" End="2.125" Num="2"/>
      <POSITION_MARK Name="Roll" Type="4" Start="48.000" End="56.000" Num="4" Red="255" Green="160" Blue="0"/>
)");
    struct Case {
        const char* name;
        ImportFormat from;
        QByteArray file;
    };
    const Case cases[] = {{"traktor", ImportFormat::traktor, traktorFile("128.000000", traktorCues)},
                          {"rekordbox", ImportFormat::rekordbox, rekordboxFile("128.00", rekordboxMarks)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot root;
        addTrack(root.root());
        importInto(root.root(), c.from, c.file);
        QStringList stored;
        for (const TrackCue& cue : root.root().get<CueService>().getCuesForTrack(kTrackId)) {
            stored.append(QStringLiteral("%1-%2").arg(cue.positionMs).arg(cue.endPositionMs.value_or(-1)));
        }
        EXPECT_EQ(stored, (QStringList{QStringLiteral("250-2125"), QStringLiteral("48000-56000")}));
        EXPECT_EQ(rows(exportFrom(root.root(), ImportFormat::traktor), QStringLiteral("CUE_V2"),
                       {QStringLiteral("TYPE"), QStringLiteral("START"), QStringLiteral("LEN")}, isCue),
                  (QStringList{QStringLiteral("3 250 1875"), QStringLiteral("5 48000 8000")}));
        EXPECT_EQ(rows(exportFrom(root.root(), ImportFormat::rekordbox), QStringLiteral("POSITION_MARK"),
                       {QStringLiteral("Type"), QStringLiteral("Start"), QStringLiteral("End")}),
                  (QStringList{QStringLiteral("3 0.250 2.125"), QStringLiteral("4 48.000 56.000")}));
    }
}

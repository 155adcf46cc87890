#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "domain/beat_grid.h"
#include "formats/analysed_track.h"
#include "formats/fixtures/library_fixtures.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"
#include "services/export/desktop_export_service.h"
#include "services/export/export_test_support.h"
#include "services/export/rekordbox_xml_reader.h"
#include "services/export/rekordbox_xml_writer.h"
#include "services/export/traktor_nml_reader.h"
#include "services/export/traktor_nml_writer.h"
#include "services/library_import_execution.h"
#include "services/library_import_service.h"
#include "support/test_root.h"

#include <cmath>

namespace {

struct RoundTripTrack {
    const char* path;
    const char* key;
    double bpm;
    const char* genre;
};

// Paths with the characters that break naive writers or readers, in drive and slash form.
const RoundTripTrack kRoundTripTracks[] = {
    {"C:\\My Music\\a b.mp3", "Am", 128.0, "Techno"},
    {"/music/100%Techno.mp3", "F#m", 127.5, "Tech House"},
    {"/music/#1 hit?.mp3", "Db", 90.25, "Hip Hop & R&B"},
    {"/música/été.flac", "Bbm", 174.0, "Drum & Bass"},
    {"/rock & roll/a.mp3", "E", 100.0, "Rock <live>"},
    {"D:\\x\\y.wav", "C", 140.0, "Trance"},
};

// Thirteen cues: more than the eight hot cues of either program, every type, labels and notes.
QList<TrackCue> roundTripCues() {
    using ExportFixture::cue;
    const auto text = [](const char* t) { return std::optional<QString>(QString::fromUtf8(t)); };
    return {cue(CueType::mixIn, 1500, std::nullopt, text("In")),
            cue(CueType::drop, 64000, std::nullopt, std::nullopt, text("big one")),
            cue(CueType::loop, 70000, 78500, text("Roll")),
            cue(CueType::breakdown, 90000),
            cue(CueType::vocal, 100000, std::nullopt, std::nullopt, text("hook")),
            cue(CueType::buildup, 110000),
            cue(CueType::custom, 120000, std::nullopt, text("Mark"), text("check | twice")),
            cue(CueType::mixOut, 300250),
            cue(CueType::custom, 310000),
            cue(CueType::drop, 320000, std::nullopt, text("Second drop")),
            cue(CueType::loop, 330000),
            cue(CueType::mixOut, 340000, std::nullopt, std::nullopt, text("fade")),
            cue(CueType::vocal, 350000, std::nullopt, text("Ä & <b>"))};
}

ExportData roundTripData() {
    ExportData data;
    data.name = QStringLiteral("Round trip");
    OrderedMap<QList<TrackCue>> cues;
    int i = 0;
    for (const RoundTripTrack& r : kRoundTripTracks) {
        const QString id = QStringLiteral("t%1").arg(i++);
        TrackMeta track = ExportFixture::track(id, QStringLiteral("Title ") + id, QString::fromUtf8(r.path));
        track.fileName = LibraryImportService::extractFilename(*track.path);
        track.key = QString::fromLatin1(r.key);
        track.bpm = r.bpm;
        data.tracks.append(track);
        data.analyses.insert(id,
                             ExportFixture::analysis(QString::fromUtf8(r.genre), 0.05, 60.0 / r.bpm, r.bpm));
        cues.insert(id, roundTripCues());
    }
    data.cues = std::move(cues);
    return data;
}

ParsedLibrary readBack(ImportFormat format, const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return format == ImportFormat::rekordbox ? readRekordboxXml(buffer) : readTraktorNml(buffer);
}

QString slashed(QString path) {
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

// What the export writes, the import reads back: paths, keys, tempos, genres and cues, and each
// track matches itself by its full path.
TEST(LibraryRoundTrip, ExportedFilesReadBackToTheSameTracks) {
    const ExportData data = roundTripData();
    for (const ImportFormat format : {ImportFormat::rekordbox, ImportFormat::traktor}) {
        SCOPED_TRACE(importFormatName(format).toStdString());
        const QByteArray bytes =
            format == ImportFormat::rekordbox ? writeRekordboxXml(data) : writeTraktorNml(data);
        const ParsedLibrary parsed = readBack(format, bytes);
        EXPECT_TRUE(parsed.errors.isEmpty()) << parsed.errors.join(u'\n').toStdString();
        ASSERT_EQ(parsed.tracks.size(), data.tracks.size());
        for (qsizetype i = 0; i < parsed.tracks.size(); ++i) {
            const ImportedTrack& back = parsed.tracks[i];
            const TrackMeta& sent = data.tracks[i];
            const RoundTripTrack& r = kRoundTripTracks[i];
            EXPECT_EQ(slashed(back.filePath), slashed(*sent.path));
            EXPECT_EQ(back.key, QString::fromLatin1(r.key));
            EXPECT_EQ(back.bpm, r.bpm);
            EXPECT_EQ(back.genre, QString::fromUtf8(r.genre));
            EXPECT_EQ(back.title, sent.title);
            EXPECT_EQ(back.artist, sent.artist);
            // Every cue comes back with its place, end, label, note and type, a labelled drop,
            // breakdown, vocal or build-up included.
            const QList<TrackCue> sentCues = roundTripCues();
            ASSERT_EQ(back.cues.size(), sentCues.size());
            for (qsizetype c = 0; c < sentCues.size(); ++c) {
                const TrackCue& want = sentCues[c];
                const ImportedCue& got = back.cues[c];
                SCOPED_TRACE(c);
                EXPECT_EQ(mapImportedCueType(got.type), want.type);
                EXPECT_EQ(got.positionMs, want.positionMs);
                EXPECT_EQ(got.endMs, want.endPositionMs);
                EXPECT_EQ(got.name, want.label);
                EXPECT_EQ(got.note, want.note);
            }
        }
        const ImportResult result = LibraryImportService::buildResult(parsed.tracks, data.tracks, {});
        ASSERT_EQ(result.matched.size(), data.tracks.size());
        for (qsizetype i = 0; i < result.matched.size(); ++i) {
            EXPECT_EQ(result.matched[i].matchedTrackId, data.tracks[i].id) << "by its own full path";
        }
    }
}

// A tempo taken from a DJ-software file is stored as the difference to the analysed one; the
// library's record carries the tempo in use, so the file's own tempo is what goes out again.
TEST(LibraryRoundTrip, AnImportedTempoIsTheOneExportedAgain) {
    AudioAnalysis analysed;
    analysed.track.fileName = QStringLiteral("a.mp3");
    analysed.track.filePath = QStringLiteral("/music/a.mp3");
    analysed.tempo.bpm = 128;
    TrackOverride imported;
    imported.bpmAdjust = 125.0 - 128.0;
    ExportData data;
    data.name = QStringLiteral("Tempo");
    data.tracks = {TrackMeta::fromAnalysis(QStringLiteral("t0"), analysed, imported)};
    data.analyses.insert(QStringLiteral("t0"), ExportFixture::analysis(QStringLiteral("Techno")));
    data.overrides.insert(QStringLiteral("t0"), imported);
    for (const ImportFormat format : {ImportFormat::rekordbox, ImportFormat::traktor}) {
        SCOPED_TRACE(importFormatName(format).toStdString());
        const QByteArray bytes =
            format == ImportFormat::rekordbox ? writeRekordboxXml(data) : writeTraktorNml(data);
        const ParsedLibrary parsed = readBack(format, bytes);
        ASSERT_EQ(parsed.tracks.size(), 1);
        EXPECT_EQ(parsed.tracks.first().bpm, 125.0);
    }
}

namespace {

// A library as the DJ left it: grids nudged and tempos adjusted, a custom cue labelled with
// another kind's name, and a track with more cues than either program has hot cues.
struct DjTrack {
    const char* id;
    double analysedBpm;
    double firstBeat;
    std::optional<double> beatOffset;
    std::optional<double> bpmAdjust;
};

const DjTrack kDjTracks[] = {
    {"nudged", 172.0, 0.1234, -0.104, 0.37},
    {"custom", 128.0, 0.008, 0.104, std::nullopt},
    {"thirteen", 124.0, 0.25, std::nullopt, -0.5},
    {"early", 128.0, 0.05, -0.2, std::nullopt}, // its grid starts before the track
};

QList<TrackCue> djCues(const QString& id) {
    using ExportFixture::cue;
    const auto text = [](const char* t) { return std::optional<QString>(QString::fromUtf8(t)); };
    if (id == QLatin1String("custom")) {
        return {cue(CueType::custom, 30000, std::nullopt, text("Drop")), cue(CueType::drop, 60000),
                cue(CueType::breakdown, 90000, std::nullopt, text("Vocal"), text("a cappella")),
                cue(CueType::custom, 120000, std::nullopt, text("Mix In"))};
    }
    if (id == QLatin1String("thirteen")) {
        return roundTripCues();
    }
    return {cue(CueType::mixIn, 1000)};
}

// The library's tracks, analyses, overrides and cues, in the stores of a root.
void fillLibrary(AppRoot& root, bool withEdits) {
    for (const DjTrack& t : kDjTracks) {
        const QString id = QString::fromLatin1(t.id);
        AudioAnalysis a;
        a.track.fileName = id + QStringLiteral(".mp3");
        a.track.filePath = QStringLiteral("/music/") + a.track.fileName;
        a.tempo.bpm = t.analysedBpm;
        a.beatInterval = 60.0 / t.analysedBpm;
        a.firstBeat = t.firstBeat;
        a.duration = 300;
        root.get<AnalysisCacheNotifier>().addAnalysis(id, a);
        if (!withEdits) {
            continue;
        }
        TrackOverride o;
        o.beatOffset = t.beatOffset;
        o.bpmAdjust = t.bpmAdjust;
        QCoro::waitFor(root.get<TrackOverridesNotifier>().setOverride(id, o));
        for (const TrackCue& c : djCues(id)) {
            root.get<CueService>().addCue(id, c.positionMs, c.type, c.endPositionMs, c.label, c.note);
        }
    }
}

// What the export dialog hands the writers: the library's records and its stores now.
ExportData exportOf(AppRoot& root) {
    ExportData data;
    data.name = QStringLiteral("DJ grid");
    data.analyses = root.get<AnalysisCacheNotifier>().state();
    data.overrides = root.get<TrackOverridesNotifier>().state();
    OrderedMap<QList<TrackCue>> cues;
    for (const DjTrack& t : kDjTracks) {
        const QString id = QString::fromLatin1(t.id);
        data.tracks.append(TrackMeta::fromAnalysis(id, **data.analyses.find(id), data.overrides.find(id)));
        cues.insert(id, root.get<CueService>().getCuesForTrack(id));
    }
    data.cues = std::move(cues);
    return data;
}

// The grid the editor draws and snaps to for a track of the root.
BeatGrid gridOf(AppRoot& root, const QString& id) {
    const TrackOverride o = root.get<TrackOverridesNotifier>().state().value(id);
    const std::optional<BeatGrid> grid =
        BeatGrid::fromAnalysis(**root.get<AnalysisCacheNotifier>().state().find(id), o.beatOffset.value_or(0),
                               o.bpmAdjust.value_or(0));
    EXPECT_TRUE(grid);
    return grid.value_or(BeatGrid{});
}

// The grid lines of a written file: every rekordbox anchor, every Traktor grid marker.
QStringList gridLines(const QByteArray& bytes) {
    QStringList lines;
    for (const ExportFixture::XmlElement& e : ExportFixture::parseXml(bytes)) {
        if (e.name == QLatin1String("TEMPO") && e.attrs.count(QStringLiteral("Inizio"))) {
            lines.append(e.attrs.at(QStringLiteral("Inizio")) + QLatin1Char('@') +
                         e.attrs.at(QStringLiteral("Bpm")));
        } else if (e.name == QLatin1String("CUE_V2") &&
                   e.attrs.at(QStringLiteral("TYPE")) == QLatin1String("4")) {
            lines.append(e.attrs.at(QStringLiteral("START")));
        }
    }
    return lines;
}

// xmllint's verdict on a file, when xmllint is installed.
void expectWellFormed(const QString& path) {
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty()) {
        return;
    }
    QProcess lint;
    lint.start(xmllint, {QStringLiteral("--noout"), path});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
}

} // namespace

// Our export read back by our import gives the library it came from: each grid on the same
// beats at the same tempo, every cue with its type, label and note, and no cue more (the Traktor
// grid marker is no cue). Writing again from there gives the same grid lines.
TEST(LibraryRoundTrip, TheDjsGridAndCuesSurviveExportAndImport) {
    TestRoot source;
    fillLibrary(source.root(), true);
    const ExportData sent = exportOf(source.root());
    QTemporaryDir dir;
    for (const ImportFormat format : {ImportFormat::rekordbox, ImportFormat::traktor}) {
        SCOPED_TRACE(importFormatName(format).toStdString());
        const ExportFormat exportFormat =
            format == ImportFormat::rekordbox ? ExportFormat::rekordbox : ExportFormat::traktor;
        const QByteArray bytes = DesktopExportService::generate(sent, exportFormat);
        const QString path = dir.filePath(importFormatName(format));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        expectWellFormed(path);

        TestRoot target; // the same analysed files, nothing edited yet
        fillLibrary(target.root(), false);
        const QList<TrackMeta> library = target.root().get<LibraryTracksProvider>().get();
        const ImportResult read = QCoro::waitFor(LibraryImportService::importLibrary(format, path, library));
        EXPECT_TRUE(read.errors.isEmpty()) << read.errors.join(u'\n').toStdString();
        ASSERT_EQ(read.matched.size(), qsizetype(std::size(kDjTracks)));
        const std::optional<LibraryImportCounts> counts = QCoro::waitFor(executeLibraryImport(
            target.root().get<TrackOverridesNotifier>(), target.root().get<CueService>(), library,
            read.matched, LibraryImportOptions{}, std::make_shared<LibraryImportProgress>(),
            target.root().get<AnalysisCacheNotifier>().state()));
        ASSERT_TRUE(counts);

        for (const DjTrack& t : kDjTracks) {
            const QString id = QString::fromLatin1(t.id);
            SCOPED_TRACE(t.id);
            const BeatGrid want = gridOf(source.root(), id);
            const BeatGrid got = gridOf(target.root(), id);
            EXPECT_NEAR(got.beatSeconds, want.beatSeconds, 1e-9) << "the tempo in use";
            // The same beats: the anchor within half a millisecond, or whole bars on.
            const double bars = (got.originSeconds - want.originSeconds) / (4 * want.beatSeconds);
            EXPECT_NEAR(bars, std::round(bars), 0.0005 / (4 * want.beatSeconds));
            EXPECT_EQ(std::lround(bars), QLatin1String(t.id) == QLatin1String("early") ? 1 : 0);

            const QList<TrackCue> wantCues = djCues(id);
            const QList<TrackCue> gotCues = target.root().get<CueService>().getCuesForTrack(id);
            ASSERT_EQ(gotCues.size(), wantCues.size()) << "every cue, and no grid marker among them";
            for (qsizetype c = 0; c < wantCues.size(); ++c) {
                SCOPED_TRACE(c);
                EXPECT_EQ(gotCues[c].type, wantCues[c].type);
                EXPECT_EQ(gotCues[c].positionMs, wantCues[c].positionMs);
                EXPECT_EQ(gotCues[c].endPositionMs, wantCues[c].endPositionMs);
                EXPECT_EQ(gotCues[c].label, wantCues[c].label);
                EXPECT_EQ(gotCues[c].note, wantCues[c].note);
            }
        }
        EXPECT_EQ(gridLines(DesktopExportService::generate(exportOf(target.root()), exportFormat)),
                  gridLines(bytes));
    }
}

namespace {

// One cue of a DJ's track as it must stay through our import, our export and our import again:
// its place, kind, name and pad, and what each of our files writes for it.
struct PadCue {
    qint64 positionMs;
    std::optional<qint64> endMs;
    CueType type;
    std::optional<const char*> label; // none: named after its type
    int pad;                          // -1: a memory cue
    std::optional<const char*> foreignKind;
    int traktorType;
    int rekordboxType;
};

struct PadCase {
    const char* name;
    ImportFormat source;
    const char* file;
    QList<PadCue> cues;
};

const PadCase kPadCases[] = {
    {"traktor",
     ImportFormat::traktor,
     LibraryFixtures::kTraktorPads,
     {{250, std::nullopt, CueType::custom, "Load", 2, "load", 3, 3},
      {1000, std::nullopt, CueType::mixIn, "Intro", 0, std::nullopt, 1, 1},
      {16000, std::nullopt, CueType::custom, "n.n.", -1, std::nullopt, 0, 0},
      {32000, std::nullopt, CueType::drop, std::nullopt, 3, std::nullopt, 0, 0},
      {48000, 56000, CueType::loop, "Roll", 4, std::nullopt, 5, 4},
      {64000, std::nullopt, CueType::custom, "mix in here", 7, std::nullopt, 0, 0},
      {90000, std::nullopt, CueType::custom, "Break", 1, std::nullopt, 0, 0},
      {200000, std::nullopt, CueType::mixOut, "Outro", 6, std::nullopt, 2, 2}}},
    {"rekordbox",
     ImportFormat::rekordbox,
     LibraryFixtures::kRekordboxPads,
     {{50, std::nullopt, CueType::custom, "", -1, std::nullopt, 0, 0},
      {16050, std::nullopt, CueType::custom, "", -1, std::nullopt, 0, 0},
      {32050, std::nullopt, CueType::custom, "", -1, std::nullopt, 0, 0},
      {48050, std::nullopt, CueType::custom, "Build", 0, std::nullopt, 0, 0},
      {64050, std::nullopt, CueType::custom, "", -1, std::nullopt, 0, 0},
      {64050, std::nullopt, CueType::drop, std::nullopt, 2, std::nullopt, 0, 0},
      {80050, 87550, CueType::loop, "Loop A", 1, std::nullopt, 5, 4},
      {96050, std::nullopt, CueType::custom, "mix in here", 7, std::nullopt, 0, 0}}},
};

const QString kPadTrack = QStringLiteral("night");

// A library holding the DJ's track, analysed and not edited yet.
void addPadTrack(AppRoot& root) {
    addAnalysedTrack(root, kPadTrack, QStringLiteral("C:\\Music\\Set\\night drive.mp3"), 300);
}

// The file at `path` through the import wizard's logic, with its default options.
QList<TrackCue> importPadTrack(AppRoot& root, ImportFormat format, const QString& path) {
    const QList<TrackMeta> library = root.get<LibraryTracksProvider>().get();
    const ImportResult read = QCoro::waitFor(LibraryImportService::importLibrary(format, path, library));
    EXPECT_TRUE(read.errors.isEmpty()) << read.errors.join(u'\n').toStdString();
    EXPECT_EQ(read.matched.size(), 1);
    const std::optional<LibraryImportCounts> counts = QCoro::waitFor(
        executeLibraryImport(root.get<TrackOverridesNotifier>(), root.get<CueService>(), library,
                             read.matched, LibraryImportOptions{}, std::make_shared<LibraryImportProgress>(),
                             root.get<AnalysisCacheNotifier>().state()));
    EXPECT_TRUE(counts);
    return root.get<CueService>().getCuesForTrack(kPadTrack);
}

// What a cue store holds for the track, in an order that does not depend on how ties of position
// were stored.
QStringList storedPadCues(const QList<TrackCue>& cues) {
    QStringList rows;
    for (const TrackCue& c : cues) {
        const QString label =
            c.label ? QLatin1Char('"') + *c.label + QLatin1Char('"') : QStringLiteral("none");
        rows.append(QStringLiteral("%1-%2 %3 %4 pad %5 kind %6")
                        .arg(c.positionMs)
                        .arg(c.endPositionMs ? QString::number(*c.endPositionMs) : QStringLiteral("none"))
                        .arg(cueTypeId(c.type), label)
                        .arg(c.hotCue ? QString::number(*c.hotCue) : QStringLiteral("none"))
                        .arg(c.foreignKind.value_or(QStringLiteral("none"))));
    }
    rows.sort();
    return rows;
}

QStringList expectedPadCues(const PadCase& c) {
    QList<TrackCue> cues;
    for (const PadCue& p : c.cues) {
        TrackCue cue =
            ExportFixture::cue(p.type, p.positionMs, p.endMs,
                               p.label ? std::optional<QString>(QString::fromUtf8(*p.label)) : std::nullopt);
        cue.hotCue = p.pad;
        if (p.foreignKind) {
            cue.foreignKind = QString::fromLatin1(*p.foreignKind);
        }
        cues.append(cue);
    }
    return storedPadCues(cues);
}

// The marks a written file holds for the track: start, name, kind number and pad.
QStringList fileMarks(ImportFormat format, const QByteArray& bytes) {
    const bool traktor = format == ImportFormat::traktor;
    QStringList rows;
    for (const ExportFixture::XmlElement& e : ExportFixture::parseXml(bytes)) {
        if (e.name != (traktor ? QLatin1String("CUE_V2") : QLatin1String("POSITION_MARK"))) {
            continue;
        }
        const auto attr = [&](const char* name) { return e.attrs.at(QString::fromLatin1(name)); };
        if (traktor && attr("TYPE") == QLatin1String("4")) {
            continue; // the beat grid
        }
        const qint64 start =
            traktor ? attr("START").toLongLong() : std::llround(attr("Start").toDouble() * 1000);
        rows.append(QStringLiteral("%1 \"%2\" type %3 pad %4")
                        .arg(start)
                        .arg(traktor ? attr("NAME") : attr("Name"), traktor ? attr("TYPE") : attr("Type"),
                             traktor ? attr("HOTCUE") : attr("Num")));
    }
    rows.sort();
    return rows;
}

QStringList expectedFileMarks(const PadCase& c, ImportFormat format) {
    QStringList rows;
    for (const PadCue& p : c.cues) {
        rows.append(QStringLiteral("%1 \"%2\" type %3 pad %4")
                        .arg(p.positionMs)
                        .arg(p.label ? QString::fromUtf8(*p.label) : cueTypeDisplayName(p.type))
                        .arg(format == ImportFormat::traktor ? p.traktorType : p.rekordboxType)
                        .arg(p.pad));
    }
    rows.sort();
    return rows;
}

} // namespace

// A DJ's cues from Traktor or rekordbox, imported, exported by us to either program and imported
// again: every hot cue on its own pad, memory cues still memory cues with their own names (empty
// ones too), and a kind we have no type for (Traktor's Load marker) still that kind.
TEST(LibraryRoundTrip, PadsMemoryCuesAndForeignKindsSurvive) {
    QTemporaryDir dir;
    for (const PadCase& c : kPadCases) {
        SCOPED_TRACE(c.name);
        TestRoot first;
        addPadTrack(first.root());
        const QString source = LibraryFixtures::writeFixture(
            dir.path(), QString::fromLatin1(c.name) + QStringLiteral(".source"), c.file);
        const QList<TrackCue> imported = importPadTrack(first.root(), c.source, source);
        EXPECT_EQ(storedPadCues(imported), expectedPadCues(c)) << "as the file had them";

        for (const ImportFormat target : {ImportFormat::traktor, ImportFormat::rekordbox}) {
            SCOPED_TRACE(importFormatName(target).toStdString());
            ExportData data;
            data.name = QStringLiteral("Pads");
            data.analyses = first.root().get<AnalysisCacheNotifier>().state();
            data.overrides = first.root().get<TrackOverridesNotifier>().state();
            data.tracks = first.root().get<LibraryTracksProvider>().get();
            OrderedMap<QList<TrackCue>> cues;
            cues.insert(kPadTrack, imported);
            data.cues = std::move(cues);
            const QByteArray bytes = DesktopExportService::generate(
                data, target == ImportFormat::traktor ? ExportFormat::traktor : ExportFormat::rekordbox);
            EXPECT_EQ(fileMarks(target, bytes), expectedFileMarks(c, target));
            const QString written =
                dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".to.") + importFormatName(target));
            LibraryFixtures::writeFixture(dir.path(), QFileInfo(written).fileName(), bytes);
            expectWellFormed(written);

            TestRoot second;
            addPadTrack(second.root());
            EXPECT_EQ(storedPadCues(importPadTrack(second.root(), target, written)), expectedPadCues(c))
                << "back as they were";
        }
    }
}

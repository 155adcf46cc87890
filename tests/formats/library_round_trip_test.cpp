#include <QBuffer>

#include <gtest/gtest.h>

#include "services/export/export_test_support.h"
#include "services/export/rekordbox_xml_reader.h"
#include "services/export/rekordbox_xml_writer.h"
#include "services/export/traktor_nml_reader.h"
#include "services/export/traktor_nml_writer.h"
#include "services/library_import_service.h"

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

// Twelve cues: more than the eight hot cues of either program, every type, labels and notes.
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
        data.analyses.insert(id, ExportFixture::analysis(QString::fromUtf8(r.genre)));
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
            // Every cue comes back with its place, end, label and note; its type too, except
            // that NML has one plain cue kind, so a labelled drop, breakdown, vocal or build-up
            // is a custom cue there (an unlabelled one is told by its name).
            const QList<TrackCue> sentCues = roundTripCues();
            ASSERT_EQ(back.cues.size(), sentCues.size());
            for (qsizetype c = 0; c < sentCues.size(); ++c) {
                const TrackCue& want = sentCues[c];
                const ImportedCue& got = back.cues[c];
                SCOPED_TRACE(c);
                const bool plainKind =
                    want.type != CueType::mixIn && want.type != CueType::mixOut && want.type != CueType::loop;
                const CueType expectedType =
                    format == ImportFormat::traktor && plainKind && want.label ? CueType::custom : want.type;
                EXPECT_EQ(mapImportedCueType(got.type), expectedType);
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

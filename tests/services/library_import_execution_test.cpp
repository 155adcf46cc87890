/*
 * Runs executeLibraryImport against the override and cue services of a test root and checks what
 * reaches them: tempo corrections, genres, cues, undo steps and the number of saves. Most tests
 * build entries that already name their library track, so matching plays no part; one writes
 * collection files and reads them through LibraryImportService first. A test lists its library
 * tracks, stores any earlier overrides or cues, then runs the import and compares both the
 * returned counts and the state of the services. The last test drives the cue service's batch
 * directly.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "folders_service_test_support.h"
#include "models/cue_pair.h"
#include "models/audio_analysis.h"
#include "services/library_import_execution.h"
#include "services/library_import_service.h"
#include "services/undo_service.h"

#include <chrono>

namespace {

// Builds a cue as a reader would hand it over, its type still a text name. The import turns that
// name into a CueType: "fade_in" becomes mixIn, "fade_out" mixOut, and a name it does not know,
// such as "weird", becomes custom.
ImportedCue importedAt(qint64 positionMs, const char* type = "cue", std::optional<qint64> end = std::nullopt,
                       std::optional<QString> name = std::nullopt) {
    ImportedCue cue;
    cue.name = std::move(name);
    cue.positionMs = positionMs;
    cue.endMs = end;
    cue.type = QString::fromLatin1(type);
    return cue;
}

// Sets matchedTrackId directly, so the entry goes straight to its track and the path is mere
// filler. A field left at nullopt means the file offers nothing for it, which differs from an
// optional holding an empty string.
ImportedTrack matchedTo(const QString& id, std::optional<double> bpm = std::nullopt,
                        std::optional<QString> genre = std::nullopt, QList<ImportedCue> cues = {}) {
    ImportedTrack t;
    t.filePath = QStringLiteral("C:/x/") + id + QStringLiteral(".mp3");
    t.matchedTrackId = id;
    t.bpm = bpm;
    t.genre = std::move(genre);
    t.cues = std::move(cues);
    return t;
}

// Keeps the order it is given, so comparing the result also checks that the service lists a
// track's cues by position and not by the time they were added.
QList<qint64> positionsOf(const QList<TrackCue>& cues) {
    QList<qint64> positions;
    for (const TrackCue& cue : cues) {
        positions.append(cue.positionMs);
    }
    return positions;
}

// Holds the library as a plain list beside the services. Tracks have to be added before run() is
// called, because an entry whose track is not in that list is skipped.
class LibraryImportExecution : public ::testing::Test {
protected:
    TrackOverridesNotifier& overrides() { return t.root().get<TrackOverridesNotifier>(); }
    CueService& cues() { return t.root().get<CueService>(); }

    // A library track with the tempo the library lists (0: none).
    void addLibraryTrack(const QString& id, double bpm = 0) {
        TrackMeta track(id, id + QStringLiteral(".mp3"), id, QString(), QString(), QString(),
                        std::chrono::seconds(200));
        // Without a tempo the field keeps its default; the tempo test below relies on such a track
        // having an analysed tempo of 0.
        if (bpm > 0) {
            track.bpm = bpm;
        }
        library.append(track);
    }

    // Waits for the import to finish and returns its counts, or nullopt when it was dismissed.
    // Pass a progress object to read it afterwards; otherwise each call gets a fresh one, so no
    // state carries over from an earlier run.
    std::optional<LibraryImportCounts> run(QList<ImportedTrack> matched, LibraryImportOptions options = {},
                                           std::shared_ptr<LibraryImportProgress> progress = nullptr) {
        if (!progress) {
            progress = std::make_shared<LibraryImportProgress>();
        }
        return QCoro::waitFor(
            executeLibraryImport(overrides(), cues(), library, std::move(matched), options, progress));
    }

    // Besides the services, this root counts writes per store key and local changes, which the
    // save tests compare before and after an import.
    RecordingRoot t;
    QList<TrackMeta> library;
};

} // namespace

TEST_F(LibraryImportExecution, OnlyNewFillsEmptyFieldsAndOverwriteReplacesThem) {
    addLibraryTrack(QStringLiteral("styled"), 128);
    // The library lists a track with the tempo in use: analysed 128, adjusted by 1.5 below.
    addLibraryTrack(QStringLiteral("adjusted"), 129.5);
    addLibraryTrack(QStringLiteral("bare"), 128);
    struct Case {
        bool overwrite;
        std::optional<QString> styled, adjustedStyle;
        std::optional<double> styledBpm, adjustedBpm;
        int gridsAdjusted, genresUpdated;
    };
    // The counts follow from who already has what. With "Only new", "styled" keeps House and
    // "adjusted" keeps 1.5, so the tempo reaches "styled" and "bare" (2) and the genre reaches
    // "adjusted" (1). With Overwrite all three tempos are written, and the genre goes to "styled"
    // and "adjusted" (2), since the one for "bare" is empty.
    const Case cases[] = {
        {false, QStringLiteral("House"), QStringLiteral("Techno"), 2.0, 1.5, 2, 1},
        {true, QStringLiteral("Techno"), QStringLiteral("Techno"), 2.0, 2.0, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overwrite ? "Overwrite" : "Only new");
        TrackOverride styled;
        styled.style = QStringLiteral("House");
        TrackOverride adjusted;
        adjusted.bpmAdjust = 1.5;
        // Both cases share one fixture, so the starting overrides are put back each time. A
        // leftover -1.5 on "bare" would make its listed 128 read as an analysed 129.5 and give a
        // different correction.
        QCoro::waitFor(overrides().setOverride(QStringLiteral("styled"), styled));
        QCoro::waitFor(overrides().setOverride(QStringLiteral("adjusted"), adjusted));
        QCoro::waitFor(overrides().removeOverride(QStringLiteral("bare")));
        LibraryImportOptions options;
        options.overwrite = c.overwrite;
        const std::optional<LibraryImportCounts> counts =
            run({matchedTo(QStringLiteral("styled"), 130.0, QStringLiteral("Techno")),
                 matchedTo(QStringLiteral("adjusted"), 130.0, QStringLiteral("Techno")),
                 matchedTo(QStringLiteral("bare"), 126.5, QString())},
                options);
        ASSERT_TRUE(counts);
        EXPECT_EQ(counts->tracksUpdated, 3) << "each track counts once, whatever it received";
        EXPECT_EQ(counts->cuesImported, 0);
        // A tempo taken from the file is told apart from a genre: it adjusts the analysed grid.
        EXPECT_EQ(counts->gridsAdjusted, c.gridsAdjusted);
        EXPECT_EQ(counts->genresUpdated, c.genresUpdated);
        const OverridesMap& state = overrides().state();
        EXPECT_EQ(state.value(QStringLiteral("styled")).style, c.styled);
        EXPECT_EQ(state.value(QStringLiteral("styled")).bpmAdjust, c.styledBpm)
            << "the file's tempo minus the analysed";
        // For "adjusted" the analysed tempo is the listed one minus the correction in use: 129.5 -
        // 1.5 = 128. Overwriting therefore stores 130 - 128 = 2.0, not the 0.5 that the listed
        // tempo would give.
        EXPECT_EQ(state.value(QStringLiteral("adjusted")).style, c.adjustedStyle);
        EXPECT_EQ(state.value(QStringLiteral("adjusted")).bpmAdjust, c.adjustedBpm);
        EXPECT_EQ(state.value(QStringLiteral("bare")).style, std::nullopt) << "an empty genre is not written";
        EXPECT_EQ(state.value(QStringLiteral("bare")).bpmAdjust, -1.5);
    }
}

TEST_F(LibraryImportExecution, TempoIsWrittenOnlyAsARealDifference) {
    // Each row gives the analysed tempo, the file's tempo and the correction expected, nullopt
    // standing for nothing written. A file tempo of 0 or 1000 is refused while 999 is still taken
    // (999 - 100 = 899). A track without an analysed tempo receives the file's whole value, 124 -
    // 0.
    const struct {
        double analysed;
        double file;
        std::optional<double> adjust;
    } cases[] = {
        {128, 128.004, 0.004}, // the DJ's tempo, however little it differs
        {128, 127.998, -0.002},
        {128, 128.0, std::nullopt}, // the analysis's own tempo is no correction
        {128, 128.02, 0.02},
        {128, 0.0, std::nullopt},
        {128, 1000, std::nullopt},
        {0, 124, 124.0},
        {128, 127, -1.0},
        {100, 999, 899.0},
    };
    QList<ImportedTrack> matched;
    int i = 0;
    for (const auto& c : cases) {
        const QString id = QStringLiteral("t%1").arg(i++);
        addLibraryTrack(id, c.analysed);
        matched.append(matchedTo(id, c.file));
    }
    const std::optional<LibraryImportCounts> counts = run(matched);
    ASSERT_TRUE(counts);
    // The ids are numbered from zero again so that each row meets the track it created in the
    // first loop.
    i = 0;
    int written = 0;
    for (const auto& c : cases) {
        const std::optional<double> stored =
            overrides().state().value(QStringLiteral("t%1").arg(i++)).bpmAdjust;
        // Has to stop the test on a mismatch, because the expected value is dereferenced right
        // after it.
        ASSERT_EQ(stored.has_value(), c.adjust.has_value()) << c.analysed << " " << c.file;
        if (stored) {
            // Differences such as 128.004 - 128 are not exact in binary floating point, hence the
            // tolerance, which is still far below the smallest correction in the table.
            EXPECT_NEAR(*stored, *c.adjust, 1e-9);
            ++written;
        }
    }
    EXPECT_EQ(counts->tracksUpdated, written) << "a track not written is not counted";
}

TEST_F(LibraryImportExecution, CuesNearExistingOnesAreSkippedAndNewOnesKeepTheirFields) {
    addLibraryTrack(QStringLiteral("has"));
    addLibraryTrack(QStringLiteral("empty"));
    // The new cues are measured against this one. Those at 10099 and 9901 are 99 ms away and count
    // as duplicates; those at 10100 and 9900 are exactly 100 ms away and are added.
    cues().addCue(QStringLiteral("has"), 10000, CueType::drop);
    const std::optional<LibraryImportCounts> counts =
        run({matchedTo(QStringLiteral("has"), std::nullopt, std::nullopt,
                       {importedAt(10099), importedAt(9901), importedAt(10100), importedAt(9900)}),
             matchedTo(QStringLiteral("empty"), std::nullopt, std::nullopt,
                       {importedAt(5000, "fade_in", std::nullopt, QStringLiteral("Intro")),
                        importedAt(5050, "fade_out"), importedAt(8000, "loop", 9000, QStringLiteral("Loop")),
                        importedAt(9500, "weird")})});
    ASSERT_TRUE(counts);
    // Two cues for "has" and four for "empty". Cues alone do not make a track count as updated, so
    // tracksUpdated stays 0.
    EXPECT_EQ(counts->cuesImported, 6);
    EXPECT_EQ(counts->tracksUpdated, 0);
    EXPECT_EQ(positionsOf(cues().getCuesForTrack(QStringLiteral("has"))),
              (QList<qint64>{9900, 10000, 10100}));
    // The cues at 5000 and 5050 are 50 ms apart, yet both arrive: an entry's cues are compared
    // with those the track held before that entry, not with each other.
    const QList<TrackCue> added = cues().getCuesForTrack(QStringLiteral("empty"));
    ASSERT_EQ(added.size(), 4) << "cues close to each other in one entry are all added";
    EXPECT_EQ(added[0].type, CueType::mixIn);
    EXPECT_EQ(added[0].label, QStringLiteral("Intro"));
    EXPECT_EQ(added[1].type, CueType::mixOut);
    EXPECT_EQ(added[1].label, std::nullopt);
    EXPECT_EQ(added[2].type, CueType::loop);
    EXPECT_EQ(added[2].endPositionMs, 9000);
    EXPECT_EQ(added[3].type, CueType::custom);
    EXPECT_EQ(added[3].endPositionMs, std::nullopt);
    EXPECT_TRUE(added[0].id.startsWith(QStringLiteral("cue_")));
    EXPECT_EQ(added[0].trackId, QStringLiteral("empty"));
}

// Overwrite replaces what the file holds and nothing more: a cue of the track within 5 ms of an
// imported one gives way to it (with the pairs naming it); every other cue stays.
TEST_F(LibraryImportExecution, OverwriteReplacesCuesAtTheFilesPositionsOnly) {
    addLibraryTrack(QStringLiteral("replaced"));
    addLibraryTrack(QStringLiteral("kept"));
    // The returned cues are kept because the stored pair below has to name their ids.
    const TrackCue old = cues().addCue(QStringLiteral("replaced"), 10000, CueType::drop);
    cues().addCue(QStringLiteral("replaced"), 20000, CueType::breakdown);
    // This cue lies 6 ms from the imported one at 30000, just outside the 5 ms reach, so both must
    // be present afterwards.
    cues().addCue(QStringLiteral("replaced"), 29994, CueType::vocal);
    const TrackCue other = cues().addCue(QStringLiteral("kept"), 20000, CueType::drop);
    // Written out first: a load never replaces changes the store has not been handed yet.
    QCoro::waitFor(cues().flushPendingSave());
    // The pair is put into the store as JSON and reaches the service through load(), with the ids
    // of the two cues filled into the text.
    QCoro::waitFor(t.store().setString(
        QString::fromLatin1(CueService::kPairsKey),
        QStringLiteral(
            R"([{"id":"p1","trackOutId":"replaced","cueOutId":"%1","trackInId":"kept","cueInId":"%2",)"
            R"("crossfadeBeats":16,"rating":3,"notes":null,"createdAt":"2024-05-01T12:00:00.000",)"
            R"("updatedAt":"2024-05-01T12:00:00.000"}])")
            .arg(old.id, other.id)));
    QCoro::waitFor(cues().load());
    // Proves that the pair was really loaded; otherwise the later check that no pair is left would
    // pass without testing anything.
    ASSERT_EQ(cues().cuePairs().size(), 1);
    LibraryImportOptions options;
    options.overwrite = true;
    const std::optional<LibraryImportCounts> counts =
        run({matchedTo(QStringLiteral("replaced"), std::nullopt, std::nullopt,
                       {importedAt(10005, "drop", std::nullopt, QStringLiteral("Big")), importedAt(30000),
                        importedAt(45000)}),
             matchedTo(QStringLiteral("kept"), 127.0)},
            options);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->cuesImported, 3) << "with Overwrite no imported cue is a duplicate";
    const QList<TrackCue> replaced = cues().getCuesForTrack(QStringLiteral("replaced"));
    EXPECT_EQ(positionsOf(replaced), (QList<qint64>{10005, 20000, 29994, 30000, 45000}))
        << "5 ms is the same place, 6 ms is not; the cue the file lacks stays";
    EXPECT_EQ(replaced[0].type, CueType::drop);
    EXPECT_EQ(replaced[0].label, QStringLiteral("Big"));
    EXPECT_EQ(replaced[1].type, CueType::breakdown);
    EXPECT_EQ(positionsOf(cues().getCuesForTrack(QStringLiteral("kept"))), QList<qint64>{20000});
    EXPECT_TRUE(cues().cuePairs().isEmpty()) << "the pair named the cue that gave way";

    // Importing the same entry again changes nothing but the replaced cues' ids.
    const std::optional<LibraryImportCounts> again =
        run({matchedTo(QStringLiteral("replaced"), std::nullopt, std::nullopt,
                       {importedAt(10005, "drop", std::nullopt, QStringLiteral("Big")), importedAt(30000),
                        importedAt(45000)})},
            options);
    ASSERT_TRUE(again);
    EXPECT_EQ(positionsOf(cues().getCuesForTrack(QStringLiteral("replaced"))),
              (QList<qint64>{10005, 20000, 29994, 30000, 45000}));
}

// Our own types, labels and notes land as they were; a file's beat grid corrects the analysed
// first beat when the tempo is imported, and only then.
TEST_F(LibraryImportExecution, TypesNotesAndTheGridOfTheFileArrive) {
    addLibraryTrack(QStringLiteral("gridded"), 128);
    addLibraryTrack(QStringLiteral("untouched"), 128);
    // Keyed by track id. The import takes the analysed first beat from here, in seconds, while the
    // file's grid anchor is in milliseconds.
    AnalysisMap analyses;
    for (const QString& id : {QStringLiteral("gridded"), QStringLiteral("untouched")}) {
        auto analysis = std::make_shared<AudioAnalysis>();
        analysis->firstBeat = 0.100;
        analyses.insert(id, analysis);
    }
    ImportedCue drop = importedAt(64000, "drop", std::nullopt, QStringLiteral("Main"));
    drop.note = QStringLiteral("big one");
    ImportedTrack gridded = matchedTo(QStringLiteral("gridded"), 128.0, std::nullopt, {drop});
    gridded.gridAnchorMs = 350;
    ImportedTrack untouched = matchedTo(QStringLiteral("untouched"), 128.0);
    untouched.gridAnchorMs = 100; // the analysed first beat already
    const auto progress = std::make_shared<LibraryImportProgress>();
    // Called directly because run() has no parameter for the analyses, without which there is no
    // first beat to compare the anchor with.
    const std::optional<LibraryImportCounts> counts = QCoro::waitFor(executeLibraryImport(
        overrides(), cues(), library, {gridded, untouched}, LibraryImportOptions{}, progress, analyses));
    ASSERT_TRUE(counts);
    // Both files repeat the analysed tempo of 128, so no tempo correction is due. "gridded" counts
    // because of its beat offset alone; "untouched" receives nothing.
    EXPECT_EQ(counts->tracksUpdated, 1);
    const std::optional<double> offset = overrides().state().value(QStringLiteral("gridded")).beatOffset;
    ASSERT_TRUE(offset);
    // The anchor minus the analysed first beat, in seconds: 350 ms is 0.350, and 0.350 - 0.100 =
    // 0.25.
    EXPECT_NEAR(*offset, 0.25, 1e-9);
    EXPECT_FALSE(overrides().state().value(QStringLiteral("untouched")).beatOffset);
    const QList<TrackCue> stored = cues().getCuesForTrack(QStringLiteral("gridded"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].type, CueType::drop);
    EXPECT_EQ(stored[0].label, QStringLiteral("Main"));
    EXPECT_EQ(stored[0].note, QStringLiteral("big one"));

    LibraryImportOptions noTempo;
    noTempo.importBpm = false;
    noTempo.importCues = false;
    // The entry is pointed at the track that has no offset yet. Its anchor of 350 would give 0.25
    // there if the grid were taken, so an empty offset shows that turning the tempo off also
    // leaves the grid out.
    gridded.matchedTrackId = QStringLiteral("untouched");
    QCoro::waitFor(executeLibraryImport(overrides(), cues(), library, {gridded}, noTempo,
                                        std::make_shared<LibraryImportProgress>(), analyses));
    EXPECT_FALSE(overrides().state().value(QStringLiteral("untouched")).beatOffset)
        << "without the tempo the grid is not taken";
}

TEST_F(LibraryImportExecution, ATrackMatchedTwiceReceivesBothEntriesInTurn) {
    addLibraryTrack(QStringLiteral("twice"), 120);
    const std::optional<LibraryImportCounts> counts =
        run({matchedTo(QStringLiteral("twice"), 122.0, QStringLiteral("First"), {importedAt(5000)}),
             matchedTo(QStringLiteral("twice"), 124.0, QStringLiteral("Second"),
                       {importedAt(5050), importedAt(6000)})});
    ASSERT_TRUE(counts);
    // Entries are counted, not distinct tracks, so one track matched twice gives 2; the undo step
    // below names 2 tracks as well but holds a single one.
    EXPECT_EQ(counts->tracksUpdated, 2);
    EXPECT_EQ(counts->cuesImported, 2) << "the second entry sees the cue the first one added";
    // Although this is an "Only new" import, the second entry wins over the first: the track's
    // style and tempo were empty before the import began. The correction is measured from the
    // analysed tempo, 124 - 120 = 4, and is not added to the first entry's 2.
    EXPECT_EQ(overrides().state().value(QStringLiteral("twice")).style, QStringLiteral("Second"));
    EXPECT_EQ(overrides().state().value(QStringLiteral("twice")).bpmAdjust, 4.0);
    // Cues behave differently from the fields above: 5050 is 50 ms from the 5000 just added and is
    // skipped, while 6000 is far enough away.
    EXPECT_EQ(positionsOf(cues().getCuesForTrack(QStringLiteral("twice"))), (QList<qint64>{5000, 6000}));
    // The import is one step of the DJ's: taking it back leaves the track as before the import.
    const QList<UndoAction>& steps = t.root().get<UndoService>().undoStack();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_EQ(steps[0].description, QStringLiteral("Import Library (2 tracks)"));
    EXPECT_EQ(steps[0].trackCount(), 1);
    QCoro::waitFor(overrides().applyUndoStep(steps[0], UndoAction::Direction::undo));
    EXPECT_TRUE(overrides().state().value(QStringLiteral("twice")).isEmpty());
}

// Two songs of one file name in a collection, the library holding one of them: read by the real
// readers, only that song's own entry reaches it, whichever entry comes first.
TEST_F(LibraryImportExecution, OnlyTheSongsOwnEntryChangesItWhenAnotherSongSharesItsFileName) {
    TrackMeta campfire(QStringLiteral("campfire"), QStringLiteral(" - Track05.mp3"),
                       QStringLiteral("Track05"), QString(), QString(), QString(), std::chrono::seconds(200));
    // The full path cannot equal the ones in the files, which lie under C:/Users, and the file
    // name is shared by both songs. What ties this track to its own entry is the folder name, the
    // one place where the track carries "Campfire Headphase".
    campfire.path = QStringLiteral("/home/dj/Music/Campfire Headphase/ - Track05.mp3");
    campfire.bpm = 84.0;
    library.append(campfire);
    // Here the track's own entry comes first; in the XML text below it comes second, so the two
    // files together cover both orders.
    const QByteArray nml = R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<NML VERSION="19"><COLLECTION ENTRIES="2">
<ENTRY TITLE="Track05" ARTIST="Campfire Headphase"><LOCATION DIR="/:Users/:dj/:Music/:Campfire Headphase/:" FILE=" - Track05.mp3" VOLUME="C:"></LOCATION>
<INFO GENRE="Downtempo"></INFO><TEMPO BPM="85.000000"></TEMPO><CUE_V2 NAME="Own" TYPE="0" START="1000"></CUE_V2></ENTRY>
<ENTRY TITLE="Track05" ARTIST="Phutureprimitive"><LOCATION DIR="/:Users/:dj/:Music/:Phutureprimitive/:" FILE=" - Track05.mp3" VOLUME="C:"></LOCATION>
<INFO GENRE="Glitch Hop"></INFO><TEMPO BPM="164.000000"></TEMPO><CUE_V2 NAME="Other" TYPE="0" START="9000"></CUE_V2></ENTRY>
</COLLECTION></NML>
)";
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<DJ_PLAYLISTS Version="1.0.0"><COLLECTION Entries="2">
<TRACK TrackID="2" Name="Track05" Artist="Phutureprimitive" Genre="Glitch Hop" AverageBpm="164.00" Location="file://localhost/C:/Users/dj/Music/Phutureprimitive/%20-%20Track05.mp3"><POSITION_MARK Name="Other" Type="0" Start="9.0" Num="0"/></TRACK>
<TRACK TrackID="1" Name="Track05" Artist="Campfire Headphase" Genre="Downtempo" AverageBpm="85.00" Location="file://localhost/C:/Users/dj/Music/Campfire%20Headphase/%20-%20Track05.mp3"><POSITION_MARK Name="Own" Type="0" Start="1.0" Num="0"/></TRACK>
</COLLECTION></DJ_PLAYLISTS>
)";
    const struct {
        ImportFormat format;
        const char* name;
        // A reference, so the two texts above have to outlive this table.
        const QByteArray& text;
    } files[] = {{ImportFormat::traktor, "collection.nml", nml},
                 {ImportFormat::rekordbox, "library.xml", xml}};
    QTemporaryDir dir;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        // Clears what the previous format imported. With "Only new" a tempo or style left from the
        // first file would be kept, and the second file's values would go untested.
        QCoro::waitFor(overrides().removeOverride(QStringLiteral("campfire")));
        cues().removeAllCuesForTrack(QStringLiteral("campfire"));
        const QString path = dir.filePath(QString::fromLatin1(file.name));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.text);
        // Closing writes out what QFile still buffers; the reader opens the same path next and
        // could otherwise find the file incomplete.
        out.close();

        const ImportResult read =
            QCoro::waitFor(LibraryImportService::importLibrary(file.format, path, library));
        ASSERT_EQ(read.matched.size(), 1);
        EXPECT_EQ(read.matched[0].artist, QStringLiteral("Campfire Headphase"));
        ASSERT_EQ(read.unmatched.size(), 1) << "the other song is no match";
        EXPECT_EQ(read.unmatched[0].artist, QStringLiteral("Phutureprimitive"));

        ASSERT_TRUE(run(read.matched)); // "Only new"
        const TrackOverride changed = overrides().state().value(QStringLiteral("campfire"));
        // 85 - 84 = 1.0. The other song's tempo would have given 164 - 84 = 80.
        EXPECT_EQ(changed.bpmAdjust, 1.0) << "85 from its own entry, never 164";
        EXPECT_EQ(changed.style, QStringLiteral("Downtempo"));
        const QList<TrackCue> own = cues().getCuesForTrack(QStringLiteral("campfire"));
        ASSERT_EQ(own.size(), 1);
        EXPECT_EQ(own[0].label, QStringLiteral("Own"));
    }
}

TEST_F(LibraryImportExecution, ManyTracksCostOneSavePerStore) {
    QList<ImportedTrack> matched;
    for (int i = 0; i < 120; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        addLibraryTrack(id, 128);
        matched.append(matchedTo(id, 126.0, QStringLiteral("Techno"),
                                 {importedAt(1000), importedAt(2000, "loop", 3000)}));
    }
    // This id is not in the library, as if the track had been removed between matching and
    // importing.
    matched.append(matchedTo(QStringLiteral("gone"), 126.0, QStringLiteral("Techno"), {importedAt(1000)}));
    // The counters are read before the import so that the checks measure its writes alone,
    // whatever the setup has already saved.
    const int overrideWrites = t.store().writes(QString::fromLatin1(TrackOverridesNotifier::kStorageKey));
    const int cueWrites = t.store().writes(QString::fromLatin1(CueService::kCuesKey));
    const int localChanges = t.localChanges();
    auto progress = std::make_shared<LibraryImportProgress>();
    const std::optional<LibraryImportCounts> counts = run(matched, {}, progress);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->tracksUpdated, 120) << "a track that left the library is skipped";
    EXPECT_EQ(counts->cuesImported, 240);
    // Progress counts the entries gone through, including the skipped one: 120 + 1.
    EXPECT_EQ(progress->done, 121);
    EXPECT_EQ(t.store().writes(QString::fromLatin1(TrackOverridesNotifier::kStorageKey)), overrideWrites + 1);
    QCoro::waitFor(cues().flushPendingSave()); // the cue store's save is coalesced and runs after the change
    EXPECT_EQ(t.store().writes(QString::fromLatin1(CueService::kCuesKey)), cueWrites + 1);
    EXPECT_EQ(t.localChanges(), localChanges + 1);
    EXPECT_FALSE(overrides().state().contains(QStringLiteral("gone")));
    EXPECT_EQ(cues().cueCount(QStringLiteral("gone")), 0);
    ASSERT_EQ(t.root().get<UndoService>().undoStack().size(), 1) << "the whole import is one step";
    EXPECT_EQ(t.root().get<UndoService>().undoStack().last().trackCount(), 120);

    // What was saved is what the stores hold.
    QCoro::waitFor(overrides().loadFromDisk());
    EXPECT_EQ(overrides().state().value(QStringLiteral("t7")).bpmAdjust, -2.0);
    t.root().prefs().flush();
}

TEST_F(LibraryImportExecution, NothingToDoWritesNothingAndDismissingWhilePlanningWritesNothing) {
    addLibraryTrack(QStringLiteral("a"), 128);
    const int writes = t.store().totalWrites();
    // The file repeats the analysed tempo and its genre is empty, so there is nothing to write.
    // The result still holds counts, all zero; nullopt is kept for a dismissed import.
    const std::optional<LibraryImportCounts> none = run({matchedTo(QStringLiteral("a"), 128.0, QString())});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->cuesImported, 0);
    EXPECT_EQ(none->tracksUpdated, 0);
    EXPECT_EQ(t.store().totalWrites(), writes);

    auto progress = std::make_shared<LibraryImportProgress>();
    // A QCoro task runs at once up to its first suspension. The flag is therefore set while the
    // import is waiting, and waitFor lets it go on and notice. The import has to check the flag
    // before its first write for the counts below to hold.
    QCoro::Task<std::optional<LibraryImportCounts>> running = executeLibraryImport(
        overrides(), cues(), library,
        {matchedTo(QStringLiteral("a"), 130.0, QStringLiteral("X"), {importedAt(1)})}, {}, progress);
    progress->dismissed = true;
    EXPECT_EQ(QCoro::waitFor(std::move(running)), std::nullopt);
    EXPECT_EQ(t.store().totalWrites(), writes);
    EXPECT_FALSE(overrides().state().contains(QStringLiteral("a")));
}

// With an unreadable stored cue the batch goes one step at a time and keeps it in its place.
TEST_F(LibraryImportExecution, BatchKeepsUnreadableStoredCuesInPlace) {
    // The second element has none of a cue's fields and so cannot be read as one; it has to come
    // back unchanged when the list is saved again.
    QCoro::waitFor(t.store().setString(
        QString::fromLatin1(CueService::kCuesKey),
        QStringLiteral(
            R"([{"id":"cue_1_1","trackId":"a","type":"drop","positionMs":100,"endPositionMs":null,)"
            R"("snapMode":"free","label":null,"note":null,"customColor":null,"isPublic":false,)"
            R"("createdAt":"2024-05-01T12:00:00.000","updatedAt":"2024-05-01T12:00:00.000"},)"
            R"({"broken":true}])")));
    QCoro::waitFor(cues().load());
    // With the flag set, a step first removes the track's cues, so "cue_1_1" goes and "a" is left
    // with one. Without it the cues are simply added: the two for "b" share position 0 and both
    // stay. The result is the number added, 1 + 2 = 3.
    const int added = cues().applyBatch({CueBatchStep{QStringLiteral("a"), true, {TrackCue{}}},
                                         CueBatchStep{QStringLiteral("b"), false, {TrackCue{}, TrackCue{}}}});
    EXPECT_EQ(added, 3);
    EXPECT_EQ(cues().cueCount(QStringLiteral("a")), 1);
    EXPECT_EQ(cues().cueCount(QStringLiteral("b")), 2);
    // Replacing by position works in place too: the cue at 0 gives way, the one at 500 stays.
    TrackCue later;
    later.positionMs = 500;
    cues().applyBatch({CueBatchStep{QStringLiteral("a"), false, {later}}});
    TrackCue near;
    near.positionMs = 3;
    near.type = CueType::vocal;
    // The last value is the reach in milliseconds within which a stored cue gives way. The new cue
    // at 3 is 3 ms from the one at 0 and replaces it, so the track still has two cues.
    EXPECT_EQ(cues().applyBatch({CueBatchStep{QStringLiteral("a"), false, {near}, 5}}), 1);
    ASSERT_EQ(cues().cueCount(QStringLiteral("a")), 2);
    EXPECT_EQ(cues().getCuesForTrack(QStringLiteral("a"))[0].type, CueType::vocal);
    EXPECT_EQ(cues().getCuesForTrack(QStringLiteral("a"))[1].positionMs, 500);
    // The save is deferred, so it is completed here before the stored text is read.
    QCoro::waitFor(cues().flushPendingSave());
    const QString stored = t.store().getString(QString::fromLatin1(CueService::kCuesKey)).value_or(QString());
    EXPECT_TRUE(stored.contains(QStringLiteral(R"({"broken":true})")));
    EXPECT_FALSE(stored.contains(QStringLiteral("cue_1_1")));
}

// Two songs of one file name and byte size (WAV files of equal length, most often): each stays a
// track of its own, whichever way they arrive, and a file that is one song with another is never
// counted as imported nor written over it.

#include "import_run_fixture.h"
#include "running_engine.h"

#include "analysis/audio_fixtures.h"
#include "providers/shell_providers.h"
#include "services/folders_service.h"
#include "services/library_health_service.h"
#include "services/track_id_resolver.h"
#include "utils/track_id.h"

namespace {

// Same size, different bytes.
const QByteArray kSongA(4096, 'a');
const QByteArray kSongB(4096, 'b');

class SameNameImportTest : public ImportRunFixture {
protected:
    QString distinctId(const QString& path) { return generateDistinctTrackId(path, fileContentDigest(path)); }
};

TEST_F(SameNameImportTest, TwoSongsOfOneNameAndSizeAreTwoTracksHoweverTheyArrive) {
    const QString a = write(QStringLiteral("a/track01.wav"), kSongA);
    const QString b = write(QStringLiteral("b/track01.wav"), kSongB);
    ASSERT_EQ(generateTrackId(a), generateTrackId(b));
    const struct {
        const char* how;
        QList<QStringList> runs;
        int lastSucceeded;
    } ways[] = {
        {"one import after the other (the toolbar's files, twice)", {{a}, {b}}, 1},
        {"one import holding both (a folder)", {{a, b}}, 2},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        library().clear();
        const int uploads = engine.uploads();
        for (const QStringList& run : way.runs) {
            import(run);
        }
        EXPECT_EQ(engine.uploads(), uploads + 2);
        EXPECT_EQ(state().succeeded, way.lastSucceeded);
        EXPECT_EQ(state().skipped, 0);
        ASSERT_EQ(library().state().size(), 2);
        EXPECT_EQ(idOf(a), generateTrackId(a)) << "the first keeps the id of its name and size";
        EXPECT_EQ(idOf(b), distinctId(b)) << "the second takes the id of its own content";

        // Brought again, each is the track it became: nothing is analysed, and the card says why.
        import({b, a});
        EXPECT_EQ(engine.uploads(), uploads + 2);
        EXPECT_EQ(library().state().size(), 2);
        ASSERT_EQ(state().log.size(), 2);
        for (const ImportLogEntry& entry : state().log) {
            EXPECT_EQ(entry.skip, ImportSkip::alreadyInLibrary);
            EXPECT_EQ(entry.otherFile, std::nullopt);
        }
    }
}

TEST_F(SameNameImportTest, TheSameAudioInTwoFoldersIsOneTrackAndItsSkipNamesTheOther) {
    const QString a = write(QStringLiteral("a/track01.wav"), kSongA);
    const QString copy = write(QStringLiteral("b/track01.wav"), kSongA);
    import({a, copy});
    EXPECT_EQ(engine.uploads(), 1);
    EXPECT_EQ(state().succeeded, 1);
    EXPECT_EQ(state().skipped, 1) << "never counted as imported";
    ASSERT_EQ(state().log.size(), 2);
    EXPECT_EQ(state().log[1].skip, ImportSkip::sameAudio);
    EXPECT_EQ(state().log[1].otherFile, a);

    // Even a forced analysis leaves the other file's record alone.
    import({copy}, /*force=*/true);
    EXPECT_EQ(engine.uploads(), 1);
    ASSERT_EQ(library().state().size(), 1);
    EXPECT_EQ(idOf(a), generateTrackId(a));
    EXPECT_EQ(state().log.last().skip, ImportSkip::sameAudio);
}

TEST_F(SameNameImportTest, AFileWhoseContentCannotBeComparedIsRefusedNamingTheOther) {
    const QString a = write(QStringLiteral("a/track01.wav"), kSongA);
    const QString b = write(QStringLiteral("b/track01.wav"), kSongB);
    import({a});
    // The disk fails the read of the new file.
    root().get<TrackIdResolver>().setContentDigest([b](const QString& path) {
        if (path == b) {
            throw TrackIdError((path + QStringLiteral(": Input/output error")).toStdString());
        }
        return fileContentDigest(path);
    });
    import({b});
    EXPECT_EQ(engine.uploads(), 1);
    EXPECT_EQ(state().failed, 1);
    EXPECT_EQ(state().succeeded, 0);
    ASSERT_EQ(state().log.size(), 1);
    EXPECT_EQ(state().log[0].refusal, ImportRefusal::uncomparable);
    EXPECT_EQ(state().log[0].otherFile, a);
    EXPECT_EQ(state().log[0].error, b + QStringLiteral(": Input/output error"));
    ASSERT_EQ(library().state().size(), 1);
    EXPECT_EQ(idOf(a), generateTrackId(a)) << "the other song's record is untouched";
}

// What the library already says of a path wins over what the name and size would say.
TEST_F(SameNameImportTest, AFileKeepsTheIdItsLibraryRecordPointsAt) {
    const QString a = write(QStringLiteral("a/track01.wav"), kSongA);
    const QString b = write(QStringLiteral("b/track01.wav"), kSongB);
    const QString moved = write(QStringLiteral("c/renamed.wav"), kSongA);
    // Left by an earlier version that put the second song over the first's record; and a track
    // relocated to a file of another name.
    AudioAnalysis over;
    over.track.filePath = b;
    library().addAnalysis(generateTrackId(b), over);
    AudioAnalysis relocated;
    relocated.track.filePath = moved;
    library().addAnalysis(QStringLiteral("relocated"), relocated);

    // Asked while the run is on its files, the ids it will give are the same.
    QCoro::Task<> run = controller().importFiles({b, moved, a});
    const QHash<QString, QString> planned = QCoro::waitFor(controller().trackIdsFor({b, moved, a}));
    QCoro::waitFor(std::move(run));
    EXPECT_EQ(engine.uploads(), 1) << "only the song the library lacks";
    EXPECT_EQ(state().skipped, 2);
    ASSERT_EQ(library().state().size(), 3);
    EXPECT_EQ(idOf(b), generateTrackId(b));
    EXPECT_EQ(idOf(moved), QStringLiteral("relocated"));
    EXPECT_EQ(idOf(a), distinctId(a));
    EXPECT_EQ(planned.value(b), idOf(b));
    EXPECT_EQ(planned.value(moved), QStringLiteral("relocated"));
    EXPECT_EQ(planned.value(a), idOf(a));
}

// The ids a run gave its files are found however a path names the same file.
TEST_F(SameNameImportTest, AFileTheRunGaveAnIdIsKnownHoweverItsPathIsSpelled) {
    const QString folder = QFileInfo(write(QStringLiteral("a/track01.wav"), kSongA)).path();
    const struct {
        const char* claimedAs;
        const char* askedAs;
    } spellings[] = {
        {"%1/track01.wav", "%1/./track01.wav"},
        {"%1/track01.wav", "%1//track01.wav"},
        {"%1/../a/track01.wav", "%1/track01.wav"},
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.askedAs);
        TrackIdClaims claims;
        claims.claim(QStringLiteral("the run's id"), QString::fromLatin1(spelling.claimedAs).arg(folder));
        const TrackIdResolution resolved = QCoro::waitFor(root().get<TrackIdResolver>().resolve(
            QString::fromLatin1(spelling.askedAs).arg(folder), &claims));
        EXPECT_EQ(resolved.id, QStringLiteral("the run's id"));
    }
}

// The folders a folder import recreates hold the tracks the import makes, each song in its own.
TEST_F(SameNameImportTest, AFolderImportPlacesEachSongInItsOwnFolder) {
    const QString a = write(QStringLiteral("Crate/a/track01.wav"), kSongA);
    const QString b = write(QStringLiteral("Crate/b/track01.wav"), kSongB);
    const std::optional<FolderPickResult> pick = scanAudioFolder(dir.filePath(QStringLiteral("Crate")));
    ASSERT_TRUE(pick);
    ASSERT_EQ(pick->files, (QStringList{a, b}));
    countDigestReads();

    // As the library's folder import does: the import starts, then the folders are made.
    QCoro::Task<> run = controller().importFiles(pick->files);
    const QHash<QString, QString> ids = QCoro::waitFor(controller().trackIdsFor(pick->files));
    FoldersService& folders = root().get<FoldersService>();
    EXPECT_EQ(QCoro::waitFor(createFolderStructureFromImport(folders, *pick, ids)), 3);
    QCoro::waitFor(std::move(run));

    EXPECT_EQ(digestReads(), (QHash<QString, int>{{a, 1}, {b, 1}}))
        << "the folders and the run resolve the same files: each file's content is read once";
    ASSERT_EQ(library().state().size(), 2);
    QHash<QString, QStringList> byFolder;
    for (const LibraryFolder& folder : folders.folders()) {
        byFolder.insert(folder.name, folders.getTracksInFolder(folder.id));
    }
    EXPECT_EQ(byFolder.value(QStringLiteral("a")), QStringList{idOf(a).value_or(QString())});
    EXPECT_EQ(byFolder.value(QStringLiteral("b")), QStringList{idOf(b).value_or(QString())});
    EXPECT_NE(idOf(a), idOf(b));
}

// A track whose file is gone from the disk, and a file of the same name and size: the real
// engine's hearing of the file says whether it is that track moved; its bytes cannot be compared
// with a file that is gone.
class GoneTrackImportTest : public ImportRunFixture {
protected:
    void SetUp() override {
        if (const std::optional<std::string> unavailable = engineWithAudioUnavailable()) {
            GTEST_SKIP() << *unavailable;
        }
        ImportRunFixture::SetUp();
        real.emplace();
        ASSERT_TRUE(real->started());
        root().get<ApiConfig>().setBackend(real->url());
        root().get<ApiService>().setLimits(
            {.analyze = std::chrono::seconds(60), .community = std::chrono::seconds(2)});
    }
    QString tone(const QString& relative, int frequency) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(generateAudio(path, sine(frequency, 2))) << path.toStdString();
        return path;
    }

    std::optional<RunningEngine> real;
};

TEST_F(GoneTrackImportTest, AFileOfAGoneTracksNameAndSizeIsThatTrackOnlyWhenItsAudioIsTheSame) {
    const struct {
        const char* what;
        int frequency; // of the file that comes in; the gone track's is 220 Hz
        bool moved;    // the gone file itself, found elsewhere
        bool storedWithoutFingerprint;
        bool takenForTheTrack;
    } cases[] = {
        {"another song of the same name and size", 330, false, false, false},
        {"the track's own file, moved", 220, true, false, true},
        {"the same audio, but the track's analysis has no fingerprint to prove it", 220, true, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        library().clear();
        const QString folder = QStringLiteral("case%1/").arg(++n);
        const QString gone = tone(folder + QStringLiteral("a/track01.wav"), 220);
        import({gone});
        const QString goneId = generateTrackId(gone);
        ASSERT_EQ(idOf(gone), goneId);
        if (c.storedWithoutFingerprint) {
            AudioAnalysis older = *library().state().value(goneId);
            older.fingerprint.reset();
            library().addAnalysis(goneId, older);
        }
        const AnalysisPtr before = library().state().value(goneId);

        const QString arriving = dir.filePath(folder + QStringLiteral("e/track01.wav"));
        if (c.moved) {
            QDir().mkpath(QFileInfo(arriving).path());
            ASSERT_TRUE(QFile::rename(gone, arriving));
        } else {
            tone(folder + QStringLiteral("e/track01.wav"), c.frequency);
            ASSERT_TRUE(QFile::remove(gone));
        }
        ASSERT_EQ(generateTrackId(arriving), goneId) << "the same name and size";

        // As a folder import does: the run starts, then the folders ask for the ids it gives.
        QCoro::Task<> run = controller().importFiles({arriving});
        const QHash<QString, QString> planned = QCoro::waitFor(controller().trackIdsFor({arriving}));
        QCoro::waitFor(std::move(run));
        ASSERT_EQ(state().status, ImportStatus::completed);
        EXPECT_EQ(state().failed, 0);
        EXPECT_EQ(library().state().value(goneId), before) << "the gone track stays as it was";
        if (c.takenForTheTrack) {
            EXPECT_EQ(state().succeeded, 0);
            EXPECT_EQ(state().skipped, 1);
            ASSERT_EQ(state().log.size(), 1);
            EXPECT_EQ(state().log[0].skip, ImportSkip::alreadyInLibrary);
            EXPECT_EQ(state().log[0].otherFile, gone);
            EXPECT_EQ(library().state().size(), 1);
            EXPECT_EQ(planned.value(arriving), goneId);
            continue;
        }
        EXPECT_EQ(state().succeeded, 1);
        EXPECT_EQ(state().skipped, 0);
        ASSERT_EQ(library().state().size(), 2);
        const std::optional<QString> ownId = idOf(arriving);
        EXPECT_EQ(ownId, generateDistinctTrackId(arriving, fileContentDigest(arriving)));
        EXPECT_EQ(planned.value(arriving), ownId) << "the folders hold the track the run made";
        const AnalysisPtr own = library().state().value(ownId.value_or(QString()));
        ASSERT_TRUE(own);
        EXPECT_EQ(own->analysisSource, QStringLiteral("mirevo_engine")) << "an analysis of its own";
        if (!c.moved) {
            EXPECT_NE(own->fingerprint, before->fingerprint);
        }
        // The gone track still shows as missing.
        QCoro::waitFor(root().get<LibraryHealthService>().rescan());
        EXPECT_EQ(root().get<MissingFilesHolder>().get(), QSet<QString>{goneId});
    }
}

} // namespace

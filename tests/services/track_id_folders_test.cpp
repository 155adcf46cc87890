/*
 * Checks how a picked folder of audio files becomes a tree of library folders with tracks assigned
 * to them. `pick` writes real files below a temporary directory and returns them as a pick result,
 * which `createFolderStructureFromImport` turns into folders. `analysed` has to follow before any
 * track is counted, since a folder shows only tracks the library holds. Each test then compares
 * folders, assignments and store writes with the groups it picked.
 */
#include "folders_service_test_support.h"
#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "services/folders_service.h"
#include "utils/track_id.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

// The size follows the path's length, so `A/a1.mp3` gets 8 + 10 = 18 bytes. QFile closes itself on
// return, so the content is on disk before an id is made from the file.
QString makeFile(const QTemporaryDir& dir, const QString& relative) {
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(relative.size() + 10, 'x'));
    return path;
}

FolderPickResult pick(const QTemporaryDir& dir, const QList<std::pair<QString, QStringList>>& groups) {
    FolderPickResult result;
    result.folderName = QStringLiteral("Crate");
    for (const auto& [key, names] : groups) {
        QStringList files;
        for (const QString& name : names) {
            // The empty key stands for the picked folder itself, so its files get no leading
            // slash; key `A/B` with `b.mp3` gives `A/B/b.mp3`.
            files.append(makeFile(dir, key.isEmpty() ? name : key + QLatin1Char('/') + name));
        }
        // The flat list keeps the order of the groups, which lets the tests find a file by its
        // position.
        result.files.append(files);
        result.filesBySubfolder.insert(key, files);
    }
    return result;
}

class FolderStructureTest : public ::testing::Test {
protected:
    FoldersService& folders() { return t.root().get<FoldersService>(); }
    // A missing name fails the test but still returns an empty folder, so the checks after it run
    // on.
    LibraryFolder named(const QString& name) {
        for (const LibraryFolder& folder : folders().folders()) {
            if (folder.name == name) {
                return folder;
            }
        }
        ADD_FAILURE() << "no folder " << name.toStdString();
        return {};
    }

    // The picked files that exist (and the tracks of `alsoIds`) arrive in the library, as their
    // analyses would: a folder shows the library's tracks only.
    void analysed(const FolderPickResult& result, const QStringList& alsoIds = {}) {
        AnalysisMap library;
        for (const QString& file : result.files) {
            if (QFile::exists(file)) {
                library.insert(generateTrackId(file), std::make_shared<const AudioAnalysis>());
            }
        }
        for (const QString& id : alsoIds) {
            library.insert(id, std::make_shared<const AudioAnalysis>());
        }
        // Replaces the whole library: tracks of an earlier call do not stay.
        t.root().get<AnalysisCacheNotifier>().setState(library);
    }

    RecordingRoot t;
    QTemporaryDir dir;
};

TEST_F(FolderStructureTest, FoldersWithoutAudioOfTheirOwnAreLeftOutOfTheTree) {
    const FolderPickResult result =
        pick(dir, {{"", {"top.mp3"}}, {"A", {"a1.mp3", "a2.mp3"}}, {"A/B", {"b.mp3"}}, {"C/D", {"d.mp3"}}});
    const int writesBefore = t.store().writes(FoldersService::kTrackFoldersKey);

    EXPECT_EQ(QCoro::waitFor(createFolderStructureFromImport(folders(), result)), 4);
    analysed(result);

    const LibraryFolder root = named("Crate");
    const LibraryFolder a = named("A");
    const LibraryFolder b = named("B");
    const LibraryFolder d = named("D");
    EXPECT_EQ(folders().folders().size(), 4);
    EXPECT_FALSE(root.parentId.has_value());
    EXPECT_EQ(root.color, 0xFF8B5CF6u);
    EXPECT_EQ(root.icon, LibraryFolder::kDefaultIcon);
    EXPECT_EQ(a.parentId, root.id);
    EXPECT_EQ(b.parentId, a.id);
    EXPECT_EQ(d.parentId, root.id); // C holds no audio: D hangs under the root
    EXPECT_EQ(folders().getTracksInFolder(root.id), QStringList{generateTrackId(result.files.at(0))});
    EXPECT_EQ(folders().getTracksInFolder(a.id),
              (QStringList{generateTrackId(result.files.at(1)), generateTrackId(result.files.at(2))}));
    // The deep count takes in all levels: 1 in the root, 2 in A, 1 in B and 1 in D.
    EXPECT_EQ(folders().getTrackCountInFolderDeep(root.id), 5);
    // One save of the assignments per folder, not one per file.
    EXPECT_EQ(t.store().writes(FoldersService::kTrackFoldersKey) - writesBefore, 4 + 4);
}

TEST_F(FolderStructureTest, AFlatFolderMakesOneFolderAndVanishedFilesAreLeftOut) {
    FolderPickResult result = pick(dir, {{"", {"one.mp3", "two.mp3", "three.mp3"}}});
    // The id is made while the file still exists, as the next line removes it.
    const QString vanished = generateTrackId(result.files.at(1));
    QFile::remove(result.files.at(1));
    DebugLogCapture log;

    EXPECT_EQ(QCoro::waitFor(createFolderStructureFromImport(folders(), result)), 1);
    analysed(result, {vanished}); // in the library or not, it was never assigned

    ASSERT_EQ(folders().folders().size(), 1);
    // All three ids are in the library by now, `two.mp3` through `alsoIds`, so a count of 2 shows
    // that the vanished file got no assignment.
    EXPECT_EQ(folders().getTrackCountInFolder(folders().folders().first().id), 2);
    EXPECT_TRUE(log.contains(result.files.at(1)));
}

TEST_F(FolderStructureTest, AFailingSaveEndsTheRebuildKeepingWhatWasMade) {
    const FolderPickResult result = pick(dir, {{"", {"top.mp3"}}, {"A", {"a.mp3"}}});
    // Set before the import starts, so that its very first save is the one that fails.
    t.store().failWrites = true;
    EXPECT_TRUE(failureOf(createFolderStructureFromImport(folders(), result)).has_value());
    // The root folder was created in memory before its save failed; nothing after it.
    EXPECT_EQ(folders().folders().size(), 1);
}

} // namespace

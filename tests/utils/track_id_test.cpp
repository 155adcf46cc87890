/*
 * Checks how a track gets its id, which files count as audio, how a folder is named and scanned,
 * and what the file and folder pickers return. The id and scan tests work on real files in
 * temporary folders, while the extension and folder name tests use path text alone. FolderScanTest
 * builds one tree for both the scan tests and the picker test, so its count of five audio files is
 * expected in several places. The picker test puts a fake into the root's FileDialogsSlot and
 * changes its answers between calls.
 */
#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/file_dialogs.h"
#include "support/test_root.h"
#include "utils/track_id.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes missing parent folders first, so callers can name any depth. The file is closed when the
// function returns, so its full size is on disk by then. A failed ASSERT here leaves only this
// helper; the calling test goes on.
void writeFile(const QString& path, qsizetype size) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QByteArray(size, 'x'));
}

// Works out the expected id independently of the code under test. toHex() writes lowercase digits,
// two for each of the 16 bytes, which gives the 32 characters checked below.
QString md5Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

TEST(TrackId, IsTheMd5OfNameAndSizeWhereverTheFileLies) {
    QTemporaryDir dir;
    // Each file differs from the first in one respect: "b" in its folder, "c" in the case of its
    // name, "d" by one byte in size. Separate folders let the names coexist even where the file
    // system ignores case.
    writeFile(dir.filePath("a/Intro.mp3"), 1234);
    writeFile(dir.filePath("b/Intro.mp3"), 1234);
    writeFile(dir.filePath("c/intro.mp3"), 1234);
    writeFile(dir.filePath("d/Intro.mp3"), 1235);

    const QString id = generateTrackId(dir.filePath("a/Intro.mp3"));
    // The hashed text is the file name without its folder, a bar, and the size in bytes.
    EXPECT_EQ(id, md5Hex(QStringLiteral("Intro.mp3|1234")));
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(id, id.toLower());
    // Same name and size elsewhere: the same track.
    EXPECT_EQ(generateTrackId(dir.filePath("b/Intro.mp3")), id);
    // The name's case and the size both count.
    EXPECT_NE(generateTrackId(dir.filePath("c/intro.mp3")), id);
    EXPECT_NE(generateTrackId(dir.filePath("d/Intro.mp3")), id);
}

TEST(TrackId, FailsWithTheReasonForAFileThatCannotBeMeasured) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("folder.mp3"));
    // One path does not exist and the other is a folder with an audio file's name, so a check for
    // existence alone would not be enough.
    for (const QString& path : {dir.filePath("gone.mp3"), dir.filePath("folder.mp3")}) {
        try {
            generateTrackId(path);
            // Records the failure without leaving the test, so the second path is still tried.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const TrackIdError& e) {
            // The message must begin with the path, followed by the reason, so that it can be
            // understood on its own.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(path + QStringLiteral(": "))) << e.what();
        }
    }
}

TEST(TrackId, AudioFilesAreKnownByTheirLastExtension) {
    // Nothing here exists on disk; the answer comes from the text. Case is ignored and only what
    // follows the last dot of the file name counts, so "Set.mp3.bak" is no audio file. A bare
    // "mp3" has no extension, and a dot in a folder's name does not lend one to the file inside.
    const struct {
        const char* path;
        bool audio;
    } cases[] = {
        {"Set.MP3", true},
        {"a.b.flac", true},
        {"/music/x.aif", true},
        {"x.AIFF", true},
        {"x.wma", true},
        {"x.m4a", true},
        {"x.ogg", true},
        {"x.aac", true},
        {"x.wav", true},
        {"Set.mp3.bak", false},
        {"cover.jpg", false},
        {"noextension", false},
        {"mp3", false},
        {"/music.mp3/notes", false},
        {"", false},
        {"track.", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAudioFile(QString::fromUtf8(c.path)), c.audio) << c.path;
    }
}

TEST(TrackId, FolderNamesAreTheLastNonEmptyComponent) {
    EXPECT_EQ(folderDisplayName(QStringLiteral("/home/dj/Music/House")), QStringLiteral("House"));
    EXPECT_EQ(folderDisplayName(QStringLiteral("/home/dj/Music/House/")), QStringLiteral("House"));
    // Both kinds of slash separate components and a trailing one is dropped, so a drive root keeps
    // its "D:". "/" has no component left and comes back as it is.
    EXPECT_EQ(folderDisplayName(QStringLiteral("D:\\")), QStringLiteral("D:"));
    EXPECT_EQ(folderDisplayName(QStringLiteral("C:\\Music\\Techno")), QStringLiteral("Techno"));
    EXPECT_EQ(folderDisplayName(QStringLiteral("/")), QStringLiteral("/"));
}

// A tree with audio at several depths, other files, links and a folder that holds only folders.
class FolderScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scanned folder lies one level below the temporary one, so that the link targets can
        // be outside the scan and still be removed with the rest.
        root = dir.filePath("Crate");
        writeFile(root + "/top.mp3", 10);
        writeFile(root + "/cover.jpg", 10);
        writeFile(root + "/A/a1.flac", 10);
        writeFile(root + "/A/a2.WAV", 10);
        writeFile(root + "/A/B/b1.mp3", 10);
        writeFile(root + "/C/D/d1.ogg", 10);
        writeFile(dir.filePath("Elsewhere/outside.mp3"), 10);
        // Links are never followed, to a folder or to a file.
        ASSERT_TRUE(QFile::link(dir.filePath("Elsewhere"), root + "/LinkedFolder"));
        ASSERT_TRUE(QFile::link(dir.filePath("Elsewhere/outside.mp3"), root + "/linked.mp3"));
    }

    // A fresh fixture object is made for each test, so each gets its own tree, which is deleted
    // when this member is destroyed.
    QTemporaryDir dir;
    QString root;
};

TEST_F(FolderScanTest, GroupsAudioFilesBySubfolderInScanOrder) {
    const std::optional<FolderPickResult> result = scanAudioFolder(root);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->folderName, QStringLiteral("Crate"));
    // At each level the sub-folders come before the files: A/B is listed before A's own files, and
    // top.mp3 comes last.
    EXPECT_EQ(result->files, (QStringList{root + "/A/B/b1.mp3", root + "/A/a1.flac", root + "/A/a2.WAV",
                                          root + "/C/D/d1.ogg", root + "/top.mp3"}));
    // Keys are paths relative to the chosen folder, in the order the scan met them; sorted keys
    // would put "" first. C has no key because it holds no audio directly.
    EXPECT_EQ(result->filesBySubfolder.keys(), (QStringList{"A/B", "A", "C/D", ""}));
    EXPECT_EQ(result->filesBySubfolder.value("A"), (QStringList{root + "/A/a1.flac", root + "/A/a2.WAV"}));
    // Four groups but three sub-folders, since "" stands for the chosen folder itself.
    EXPECT_EQ(result->subfolderCount(), 3);
    EXPECT_TRUE(result->hasSubfolders());
}

TEST_F(FolderScanTest, AnUnreadableSubfolderIsSkippedAndLogged) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop the superuser";
    }
    writeFile(root + "/Locked/hidden.mp3", 10);
    ASSERT_EQ(chmod(QFile::encodeName(root + "/Locked").constData(), 0), 0);
    // The capture has to exist before the scan starts in order to catch its message.
    DebugLogCapture log;
    const std::optional<FolderPickResult> result = scanAudioFolder(root);
    // Access is given back before any ASSERT can end the test, because the temporary folder could
    // not otherwise be cleared of what lies in Locked.
    chmod(QFile::encodeName(root + "/Locked").constData(), 0755);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->files.size(), 5);
    EXPECT_TRUE(log.contains(root + "/Locked"));
}

TEST_F(FolderScanTest, AFolderWithoutAudioGivesNothing) {
    QTemporaryDir empty;
    writeFile(empty.filePath("notes.txt"), 3);
    // No audio gives an empty optional, not a result with an empty list.
    EXPECT_FALSE(scanAudioFolder(empty.path()));
    // Only files directly in the chosen folder: no sub-folders.
    QTemporaryDir flat;
    writeFile(flat.filePath("one.mp3"), 3);
    const std::optional<FolderPickResult> result = scanAudioFolder(flat.path());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->subfolderCount(), 0);
    EXPECT_FALSE(result->hasSubfolders());
}

// Answers the dialogs with what the test set, and remembers what it was asked.
class FakeFileDialogs : public FileDialogs {
public:
    QStringList files;
    // Unset stands for a cancelled folder dialog; for files, the empty list plays that part.
    std::optional<QString> folder;
    QString lastTitle;
    QStringList lastExtensions;

    QCoro::Task<QStringList> openFiles(QString title, QStringList extensions) override {
        lastTitle = title;
        lastExtensions = extensions;
        // Returns a copy, so the answer stays set for further calls.
        co_return QStringList(files);
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString) override {
        lastTitle = title;
        co_return std::optional<QString>(folder);
    }
};

TEST_F(FolderScanTest, PickersAnswerWhatTheDialogsChoseAndNothingWhenCancelled) {
    TestRoot test;
    auto owned = std::make_unique<FakeFileDialogs>();
    // The reference is taken before the move, since the pointer is null afterwards. The slot then
    // owns the fake, and the test goes on steering it through this reference.
    FakeFileDialogs& dialogs = *owned;
    test.root().get<FileDialogsSlot>().set(std::move(owned));

    // No answer has been set yet, so this is the cancelled case, though the title and extensions
    // are still recorded.
    EXPECT_TRUE(QCoro::waitFor(pickAudioFiles(test.root().get<FileDialogsSlot>().get())).isEmpty());
    EXPECT_EQ(dialogs.lastTitle, QStringLiteral("Select audio files"));
    EXPECT_EQ(dialogs.lastExtensions,
              (QStringList{"mp3", "wav", "flac", "aac", "ogg", "m4a", "wma", "aiff", "aif"}));
    // The picker hands back what was chosen as it is; the import filters.
    dialogs.files = {"/x/b.mp3", "/x/a.txt"};
    EXPECT_EQ(QCoro::waitFor(pickAudioFiles(test.root().get<FileDialogsSlot>().get())), dialogs.files);

    EXPECT_FALSE(QCoro::waitFor(pickAudioFolder(test.root().get<FileDialogsSlot>().get())));
    EXPECT_EQ(dialogs.lastTitle, QStringLiteral("Select music folder"));
    dialogs.folder = root;
    const std::optional<FolderPickResult> picked =
        QCoro::waitFor(pickAudioFolder(test.root().get<FileDialogsSlot>().get()));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->files.size(), 5);
    QTemporaryDir empty;
    // A folder was chosen this time but it has no audio, and the caller gets the same empty answer
    // as for a cancel.
    dialogs.folder = empty.path();
    EXPECT_FALSE(QCoro::waitFor(pickAudioFolder(test.root().get<FileDialogsSlot>().get())));
}

TEST(TrackIdPickers, WithoutDialogsActLikeACancel) {
    TestRoot test;
    // Nothing has been put into the slot here, and both pickers must still finish with their empty
    // answers.
    EXPECT_TRUE(QCoro::waitFor(pickAudioFiles(test.root().get<FileDialogsSlot>().get())).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(pickAudioFolder(test.root().get<FileDialogsSlot>().get())));
}

} // namespace

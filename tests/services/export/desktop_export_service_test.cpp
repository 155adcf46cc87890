/*
 * Runs the desktop export against a real temporary folder and checks what is left on disk, what
 * the returned result says and what the debug log holds. The first two tests call writeExport
 * directly with a chosen folder; the last goes through exportTracks, a coroutine that asks a
 * folder dialog when it gets an empty folder and is driven to its end with QCoro::waitFor. All of
 * them start from the same small three-track export, so the expected file names and cue counts can
 * be worked out from that one builder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "export_test_support.h"
#include "platform/debug_console.h"
#include "platform/file_dialogs.h"
#include "support/fake_folder_dialogs.h"
#include "services/export/desktop_export_service.h"

#include <unistd.h>

using namespace ExportFixture;

namespace {

// Two cues on "a" and one on "c" make the 3 that the tests expect as cueCount; "b" has none, and
// the cue under "not-exported" belongs to no track in the list, so a count of every stored cue
// would give 4.
ExportData exportDataWithCues(const QString& name) {
    ExportData data;
    data.tracks = {track(QStringLiteral("a"), QStringLiteral("A")), track(QStringLiteral("b"), QStringLiteral("B")),
                   track(QStringLiteral("c"), QStringLiteral("C"))};
    data.name = name;
    OrderedMap<QList<TrackCue>> cues;
    cues.insert(QStringLiteral("a"), {cue(CueType::drop, 1), cue(CueType::mixIn, 2)});
    cues.insert(QStringLiteral("c"), {cue(CueType::loop, 3, 4)});
    cues.insert(QStringLiteral("not-exported"), {cue(CueType::drop, 5)});
    data.cues = cues;
    return data;
}

QStringList folderEntries(const QString& dir) {
    // QDir::Hidden is needed because a leftover temporary file may have a dot name and would
    // otherwise go unseen.
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

TEST(DesktopExportServiceTest, WritesTheCleanedNameIntoNewFoldersAndReplaces) {
    QTemporaryDir tmp;
    // Neither "new" nor "deeper" exists yet, so the write has to create both levels.
    const QString folder = tmp.path() + QStringLiteral("/new/deeper");
    const ExportData data = exportDataWithCues(QStringLiteral("  My:Set/1  "));
    const auto first = DesktopExportService::writeExport(data, ExportFormat::m3u, folder);
    ASSERT_TRUE(first.success) << first.error.toStdString();
    EXPECT_EQ(first.filePath, folder + QDir::separator() + QStringLiteral("My_Set_1.m3u8"));
    EXPECT_EQ(first.cueCount, 3); // counted even though M3U writes none; other tracks' cues not
    QFile written(first.filePath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("#EXTM3U\n"));
    written.close();

    ExportData second = data;
    // One track fewer makes the second file shorter; exactly two #EXTINF lines show the old
    // content was replaced, not appended to or partly kept.
    second.tracks.removeLast();
    const auto replaced = DesktopExportService::writeExport(second, ExportFormat::m3u, folder);
    ASSERT_TRUE(replaced.success);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().count("#EXTINF"), 2);
    EXPECT_EQ(folderEntries(folder), QStringList{QStringLiteral("My_Set_1.m3u8")});
}

TEST(DesktopExportServiceTest, AFailedWriteLeavesTheOlderFileAndNoTemporaryFile) {
    QTemporaryDir tmp;
    const ExportData data = exportDataWithCues(QStringLiteral("Set"));
    const QString old = tmp.path() + QStringLiteral("/Set.csv");
    {
        QFile f(old);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older");
    }
    // A folder named like the file stands in the way of the other CSV format's name.
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("Blocked.nml")));
    ExportData blocked = data;
    blocked.name = QStringLiteral("Blocked");
    EXPECT_FALSE(DesktopExportService::writeExport(blocked, ExportFormat::traktor, tmp.path()).success);

    if (::geteuid() != 0) { // root writes into read-only folders
        ASSERT_TRUE(QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const auto failed = DesktopExportService::writeExport(data, ExportFormat::csv, tmp.path());
        // Write permission comes back before the checks below, as QTemporaryDir could not remove
        // the folder's contents without it.
        QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_FALSE(failed.success);
        EXPECT_FALSE(failed.error.isEmpty());
    }
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "older");
    QStringList entries = folderEntries(tmp.path());
    entries.sort();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Blocked.nml"), QStringLiteral("Set.csv")}));
}

TEST(DesktopExportServiceTest, ReportsAndPicksAFolder) {
    QTemporaryDir tmp;
    const ExportData data = exportDataWithCues(QStringLiteral("Set"));
    DebugLogCapture log;
    FakeFolderDialogs dialogs;

    // Cancelled picker: a failed result, nothing logged, nothing written.
    const ExportResult cancelled =
        QCoro::waitFor(DesktopExportService::exportTracks(data, ExportFormat::rekordbox, QString(), &dialogs));
    EXPECT_FALSE(cancelled.success);
    EXPECT_EQ(cancelled.format, ExportFormat::rekordbox);
    EXPECT_EQ(dialogs.titles, QStringList{QStringLiteral("Select export folder")});
    EXPECT_TRUE(log.lines().isEmpty());

    // From here the fake dialog answers with a folder; until now its unset folder stood for a
    // cancelled picker.
    dialogs.folder = tmp.path();
    const ExportResult done =
        QCoro::waitFor(DesktopExportService::exportTracks(data, ExportFormat::serato, QString(), &dialogs));
    ASSERT_TRUE(done.success);
    const QString path = tmp.path() + QDir::separator() + QStringLiteral("Set.csv");
    EXPECT_EQ(done.filePath, path);
    EXPECT_TRUE(log.contains(QStringLiteral("✅ Export Serato CSV: ") + path + QStringLiteral(" (3 tracks, 3 cues)")));

    // A directory called Set.xml takes the name the file needs, so this write fails with the
    // folder itself writable.
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("Set.xml")));
    const ExportResult failed =
        QCoro::waitFor(DesktopExportService::exportTracks(data, ExportFormat::virtualDj, tmp.path(), &dialogs));
    EXPECT_FALSE(failed.success);
    EXPECT_FALSE(failed.filePath.has_value());
    EXPECT_EQ(failed.format, ExportFormat::virtualDj);
    EXPECT_EQ(log.count(QStringLiteral("❌ Export error: ")), 1);
}

/*
 * Checks which tracks LibraryHealthService reports as having no file behind them. The fixture
 * makes real files in a temporary folder, and the tests pair their paths with track ids, either as
 * an AnalysisMap given to scan or as plain pairs given to scanPaths. Both hand back the ids of the
 * missing tracks. A path whose lookup fails for a reason other than absence is logged instead.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "services/library_health_service.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {

AnalysisPtr analysisAt(const QString& path) {
    AudioAnalysis analysis;
    analysis.track.filePath = path;
    return makeAnalysisPtr(std::move(analysis));
}

class LibraryHealthServiceTest : public ::testing::Test {
protected:
    // Opening for writing is enough to create the file, which stays empty; these tests rely on its
    // existence, not its content.
    QString touch(const QString& name) {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    TestRoot t;
    QTemporaryDir files;
};

TEST_F(LibraryHealthServiceTest, ReportsTracksWhoseFilesAreGoneInLibraryOrder) {
    const QString kept = touch(QStringLiteral("kept.mp3"));
    const QString deleted = touch(QStringLiteral("deleted.wav"));
    ASSERT_TRUE(QFile::remove(deleted));
    // A folder with a music file's name exists on disk, yet its track is expected among the
    // missing.
    ASSERT_TRUE(QDir(files.path()).mkdir(QStringLiteral("folder.flac")));
    const QString spaced = touch(QStringLiteral("dj set – «live» #1.mp3"));
    // A link that leads to an existing file counts as present, so "link" is absent from the
    // expected list.
    ASSERT_TRUE(QFile::link(kept, files.filePath(QStringLiteral("link.mp3"))));

    AnalysisMap library;
    library.insert(QStringLiteral("no-path"), analysisAt(QString()));
    library.insert(QStringLiteral("kept"), analysisAt(kept));
    library.insert(QStringLiteral("deleted"), analysisAt(deleted));
    library.insert(QStringLiteral("folder"), analysisAt(files.filePath(QStringLiteral("folder.flac"))));
    library.insert(QStringLiteral("spaced"), analysisAt(spaced));
    library.insert(QStringLiteral("under-a-file"), analysisAt(kept + QStringLiteral("/inner.mp3")));
    library.insert(QStringLiteral("link"), analysisAt(files.filePath(QStringLiteral("link.mp3"))));
    library.insert(QStringLiteral("relative-gone"), analysisAt(QStringLiteral("nowhere/at/all.mp3")));

    const QStringList missing = QCoro::waitFor(t.root().get<LibraryHealthService>().scan(library));
    // The ids come back in the order they were inserted: sorted by key, "deleted" would precede
    // "no-path".
    EXPECT_EQ(missing, (QStringList{"no-path", "deleted", "folder", "under-a-file", "relative-gone"}));
    EXPECT_TRUE(QCoro::waitFor(t.root().get<LibraryHealthService>().scan(AnalysisMap{})).isEmpty());
}

TEST_F(LibraryHealthServiceTest, APathThatCannotBeTestedIsLoggedAndNotCountedMissing) {
    // The system refuses to look up a name this long: an error other than absence.
    const QString untestable = files.filePath(QString(300, QLatin1Char('x')) + QStringLiteral(".mp3"));
    const QString deleted = files.filePath(QStringLiteral("deleted.mp3"));

    // Capturing starts before the scan, so the line it logs is counted.
    DebugLogCapture log;
    const QStringList missing = QCoro::waitFor(LibraryHealthService::scanPaths(
        {{QStringLiteral("share"), untestable}, {QStringLiteral("deleted"), deleted}}));
    EXPECT_EQ(missing, QStringList{"deleted"});
    EXPECT_EQ(log.count(QStringLiteral("[LibraryHealth] No se pudo comprobar ")), 1);
    EXPECT_TRUE(log.contains(untestable));
}

} // namespace

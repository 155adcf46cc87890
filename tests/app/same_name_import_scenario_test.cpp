// Two different songs of one file name and byte size (WAV files of equal length) from two
// folders, imported through the library's own buttons and the real file dialogs, analysed by the
// engine the program starts: both are in the library after a normal close, each under its own
// path, and a folder import puts each in its own library folder.

#include "analysis/audio_fixtures.h"
#include "app/helpers/window_scenario.h"
#include "providers/analysis_cache_provider.h"
#include "services/folders_service.h"

#include <QFileInfo>

using namespace window_scenario;

namespace {

// The library toolbar's Import and Folder buttons, and the folder question's "Create with
// subfolders", on the 1400 x 900 window.
const QPoint kImportButton(1156, 63);
const QPoint kFolderButton(1245, 63);
const QPoint kCreateWithSubfolders(761, 504);

class SameNameImportScenario : public AudioWindowScenario {
protected:
    void SetUp() override {
        AudioWindowScenario::SetUp();
        if (IsSkipped()) {
            return;
        }
        music = m_dir.filePath(QStringLiteral("music"));
        first = QDir(music).filePath(QStringLiteral("a/track01.wav"));
        second = QDir(music).filePath(QStringLiteral("b/track01.wav"));
        for (const auto& [path, frequency] : {std::pair{first, 220}, std::pair{second, 330}}) {
            QDir().mkpath(QFileInfo(path).path());
            ASSERT_TRUE(generateAudio(path, sine(frequency, 2)));
        }
        ASSERT_EQ(QFileInfo(first).size(), QFileInfo(second).size());
        prepare([](AppRoot&) -> QCoro::Task<> { co_return; });
        start();
    }

    // Waits until the program says it wrote a library of `count` tracks, as a run does at its end.
    bool libraryWritten(int count) {
        const QString line = QStringLiteral("AnalysisCache: %1 analisis guardados en disco").arg(count);
        return waitFor([&] { return log().contains(line); });
    }
    // The dialog's name field takes a whole path; Return opens it.
    void pickInDialog(const QString& path) {
        settle(1500);
        ASSERT_TRUE(display().type(path));
        ASSERT_TRUE(display().key(QStringLiteral("Return")));
    }

    struct Stored {
        QHash<QString, QString> idByPath;
        QHash<QString, QStringList> tracksByFolder;
    };
    Stored stored() {
        Stored kept;
        inspect([&kept](AppRoot& root) -> QCoro::Task<> {
            AnalysisCacheNotifier& library = root.get<AnalysisCacheNotifier>();
            co_await library.loadFromDisk();
            for (const auto& entry : library.state()) {
                kept.idByPath.insert(entry.value->track.filePath, entry.key);
            }
            FoldersService& folders = root.get<FoldersService>();
            co_await folders.load();
            for (const LibraryFolder& folder : folders.folders()) {
                kept.tracksByFolder.insert(folder.name, folders.getTracksInFolder(folder.id));
            }
        });
        return kept;
    }

    QString music;
    QString first;
    QString second;
};

TEST_F(SameNameImportScenario, TwoImportsOneAfterTheOtherKeepBothSongs) {
    ASSERT_TRUE(display().click(kImportButton));
    pickInDialog(first);
    ASSERT_TRUE(libraryWritten(1)) << log().toStdString();
    ASSERT_TRUE(display().click(kImportButton));
    pickInDialog(second);
    ASSERT_TRUE(libraryWritten(2)) << log().toStdString();
    settle(500);
    display().saveScreenshot(QStringLiteral("scenario_same_name_two_imports"));
    closeNormally();

    const Stored kept = stored();
    EXPECT_EQ(kept.idByPath.size(), 2);
    EXPECT_TRUE(kept.idByPath.contains(first));
    EXPECT_TRUE(kept.idByPath.contains(second));
}

TEST_F(SameNameImportScenario, AFolderImportHoldingBothKeepsEachInItsFolder) {
    ASSERT_TRUE(display().click(kFolderButton));
    pickInDialog(music);
    settle(1500);
    display().saveScreenshot(QStringLiteral("scenario_same_name_folder_question"));
    ASSERT_TRUE(display().click(kCreateWithSubfolders));
    ASSERT_TRUE(libraryWritten(2)) << log().toStdString();
    settle(500);
    display().saveScreenshot(QStringLiteral("scenario_same_name_folder_import"));
    closeNormally();

    const Stored kept = stored();
    ASSERT_EQ(kept.idByPath.size(), 2);
    ASSERT_TRUE(kept.idByPath.contains(first));
    ASSERT_TRUE(kept.idByPath.contains(second));
    EXPECT_EQ(kept.tracksByFolder.value(QStringLiteral("a")), QStringList{kept.idByPath.value(first)});
    EXPECT_EQ(kept.tracksByFolder.value(QStringLiteral("b")), QStringList{kept.idByPath.value(second)});
}

} // namespace

#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/file_dialogs.h"
#include "platform/mpv_playback_backend.h"
#include "providers/desktop_player_notifier.h"
#include "providers/play_history_provider.h"
#include "services/cue_service.h"
#include "services/http_client_test_server.h"
#include "support/fake_playback_backend.h"
#include "support/small_filesystem.h"
#include "support/test_root.h"
#include "ui/desktop/export/desktop_export_dialog.h"
#include "ui/desktop/export/export_hooks.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/widgets/tappable_widget.h"
#include "utils/api_config.h"
#include "shell_test_support.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

using namespace std::chrono_literals;

class AnsweringFolders : public FileDialogs {
public:
    QString folder;
    QCoro::Task<QStringList> openFiles(QString, QStringList) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString) override { co_return folder; }
};

// A shown shell in English with the real export dialog behind its hook and a scripted player: each
// case does what the DJ does and reads what the window tells.
class ActionOutcomes : public ::testing::Test {
protected:
    void SetUp() override {
        root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")});
        auto service = std::make_unique<RecordingWindowService>();
        root().setWindowService(std::move(service));
        auto dialogs = std::make_unique<AnsweringFolders>();
        folders = dialogs.get();
        root().get<FileDialogsSlot>().set(std::move(dialogs));
        installExportHooks(root().get<ShellHooks>(), root(),
                           [this] { return static_cast<QWidget*>(shell.get()); });
        PlayHistoryNotifier* plays = &root().get<PlayHistoryNotifier>();
        root().get<DesktopPlayerNotifier>().setOnTrackStarted(
            [plays](const TrackMeta& track) { fireAndForget(plays->record(track), "test: record"); });
        shell = std::make_unique<DesktopShell>(root());
        shell->resize(1200, 800);
        shell->show();
        for (const char* id : {"a", "b"}) {
            TrackMeta t(QString::fromLatin1(id), QStringLiteral("%1.mp3").arg(QLatin1String(id)),
                        QStringLiteral("Title %1").arg(QLatin1String(id)), QStringLiteral("techno"),
                        QStringLiteral("high"), QStringLiteral("90%"), 300s);
            t.path = music.filePath(t.fileName);
            QFile file(*t.path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            tracks.append(t);
        }
    }

    AppRoot& root() { return t.root(); }
    QString lastNotice() {
        const QList<Notice> notices = shell->notices()->requested();
        return notices.isEmpty() ? QString() : notices.last().text;
    }

    // Exports the tracks as rekordbox XML into `folder` through the dialog, as the library menu does.
    void exportTo(const QString& folder) {
        folders->folder = folder;
        QCoro::Task<> exporting = exportWithNotice(root(), shell.get(), QStringLiteral("Set"), tracks);
        const QList<OverlayLayer*> layers = OverlayLayer::openModals(shell.get());
        ASSERT_FALSE(layers.isEmpty());
        auto* dialog = qobject_cast<DesktopExportDialog*>(layers.last()->card());
        ASSERT_TRUE(dialog);
        dialog->selectFormat(ExportFormat::rekordbox);
        QTest::mouseClick(dialog->folderRow(), Qt::LeftButton);
        QTRY_COMPARE(dialog->state().exportDirectory, folder);
        QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
        QCoro::waitFor(std::move(exporting));
    }

    // Plays the first track; `audio` false: the player stops at once as libmpv does without a device.
    void play(bool audio) {
        QCoro::waitFor(root().get<DesktopPlayerNotifier>().playTrack(tracks.first(), std::nullopt,
                                                                     QStringLiteral("library")));
        FakePlaybackBackend& player = *fakes.players.at(0);
        if (audio) {
            player.emitPosition(1s);
        } else {
            player.emitError(QString::fromLatin1(kNoAudioOutputError));
        }
        QTest::qWait(20);
    }
    int plays() { return int(root().get<PlayHistoryNotifier>().state().size()); }

    TestRoot t;
    FakePlayers fakes{t.root()};
    AnsweringFolders* folders = nullptr;
    std::unique_ptr<DesktopShell> shell;
    QTemporaryDir music;
    QList<TrackMeta> tracks;
};

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(ActionOutcomes, EachActionTellsItsFailureOrWhatItDidAndRecordsOnlyWhatWasDone) {
    SmallFilesystem full(256);
    SmallFilesystem readOnly(256);
    QTemporaryDir writable;
    const bool mounted = full.available() && readOnly.available();
    if (mounted) {
        QFile old(full.filePath(QStringLiteral("Set.xml")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older");
        old.close();
        full.fill();
        readOnly.makeReadOnly();
    }
    // A file where the folder should be: a folder nobody can write into, root or not.
    QFile blocker(writable.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const struct {
        const char* what;
        bool needsMount;
        std::function<void()> act;
        QString notice;
        std::function<bool()> done;
    } cases[] = {
        {"export to a full disk", true, [&] { exportTo(full.path()); },
         QStringLiteral("Export failed: the disk is full"),
         [&] { return contents(full.filePath(QStringLiteral("Set.xml"))) != "older"; }},
        {"export to a read-only drive", true, [&] { exportTo(readOnly.path()); },
         QStringLiteral("Export failed: the drive is read-only"),
         [&] { return QFile::exists(readOnly.filePath(QStringLiteral("Set.xml"))); }},
        {"export to an unwritable folder", false,
         [&] { exportTo(writable.filePath(QStringLiteral("blocked/sub"))); },
         QStringLiteral("Export failed: the file could not be written"),
         [&] { return QFile::exists(writable.filePath(QStringLiteral("blocked/sub/Set.xml"))); }},
        {"export", false, [&] { exportTo(writable.path()); },
         QStringLiteral("Rekordbox XML exportado correctamente: Set.xml"),
         [&] { return contents(writable.filePath(QStringLiteral("Set.xml"))).contains("Title b"); }},
        {"play without an audio device", false, [&] { play(false); },
         QStringLiteral("No audio output device"), [&] { return plays() > 0; }},
        {"play", false, [&] { play(true); }, QString(), [&] { return plays() > 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsMount && !mounted) {
            continue; // mounting a tmpfs is not permitted here
        }
        const qsizetype before = shell->notices()->requested().size();
        c.act();
        const bool told = shell->notices()->requested().size() > before;
        EXPECT_EQ(told ? lastNotice() : QString(), c.notice);
        EXPECT_EQ(c.done(), c.notice.isEmpty() || c.notice.contains(QLatin1String("exportado")))
            << "done exactly when it succeeded";
    }
}

// The community uploads an export starts end in one line in the window for the whole batch, with
// how many went through: a refused track is counted, not told one by one.
TEST_F(ActionOutcomes, AnExportsCommunityUploadsEndInOneNotice) {
    std::atomic<bool> refuseB{true};
    LoopbackServer community;
    community.server().Post("/community-cues", [&](const httplib::Request& request, httplib::Response& response) {
        if (refuseB && request.body.find(R"("fingerprint":"b")") != std::string::npos) {
            response.status = 400;
            response.set_content(R"({"detail":"no"})", "application/json");
            return;
        }
        response.set_content(R"({"status":"ok","cues_saved":1,"total_contributors":1})", "application/json");
    });
    community.start();
    root().get<ApiConfig>().setBackend(community.url());
    CueService& cues = root().get<CueService>();
    cues.addCue(QStringLiteral("a"), 1000, CueType::drop);
    cues.addCue(QStringLiteral("a"), 2000, CueType::mixOut);
    cues.addCue(QStringLiteral("b"), 3000, CueType::mixIn);
    QTemporaryDir out;
    const auto communityNotices = [&] {
        QStringList texts;
        for (const Notice& notice : shell->notices()->requested()) {
            if (notice.text.contains(QLatin1String("community"))) {
                texts.append(notice.text);
            }
        }
        return texts;
    };

    const struct {
        const char* what;
        bool refuseB;
        QString notice;
    } cases[] = {
        {"one refused", true,
         QStringLiteral("Cues of 1 of 2 tracks shared with the community; 1 could not be sent")},
        {"all taken", false, QStringLiteral("Cues of 2 tracks shared with the community")},
    };
    qsizetype shown = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        refuseB = c.refuseB;
        exportTo(out.path());
        ASSERT_TRUE(QTest::qWaitFor([&] { return communityNotices().size() > shown; }, 10000));
        QTest::qWait(100); // a line per track would have followed by now
        ASSERT_EQ(communityNotices().size(), shown + 1);
        EXPECT_EQ(communityNotices().last(), c.notice);
        shown = communityNotices().size();
    }
}

} // namespace

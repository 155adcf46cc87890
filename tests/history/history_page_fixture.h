/*
 * Shows the real history screen in a window and replaces what lies around it with controllable
 * parts: an in-process backend, a fixed clock, short preview times and an address opener that
 * keeps a list. The constructor sets these up before the screen exists; a test then seeds data,
 * calls openScreen() and works through widgets found by object name. detections() and
 * showDetections() go through the screen pointer, so they need openScreen() first.
 */
#pragma once

#include "history_fixture.h"
#include "library/library_fixture.h"
#include "providers/desktop_player_notifier.h"
#include "providers/flow_designer_provider.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "support/test_data.h"
#include "ui/desktop/history/detection_card.h"
#include "ui/desktop/history/history_environment.h"
#include "ui/desktop/history/history_screen.h"
#include "ui/desktop/history/history_shell_hooks.h"
#include "ui/desktop/history/listen_history_tab.h"
#include "ui/desktop/history/play_history_tab.h"
#include "ui/desktop/history/sessions_tab.h"
#include "ui/desktop/settings/settings_hooks.h"
#include "ui/desktop/shell/notice_host.h"

#include <QFile>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

// The history page in a window of its own, over a library with fake players and a scripted menu,
// pointed at the stand-in cloud backend; "now" is fixed and previews are short.
class HistoryPageFixture : public LibraryFixture {
public:
    static constexpr const char* kKey = "history-page-key-not-secret";

    explicit HistoryPageFixture(const char* language = "en") : LibraryFixture(language) {
        qunsetenv("MIREVO_SYNC_KEY");
        qunsetenv("MIREVO_CLOUD_URL");
        m_backend = std::make_unique<mirevo::backend::BackendServer>(m_backendDir.path(), QByteArray(kKey));
        m_backend->start();
        root().settings().setCloudBackendUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_backend->port()));
        root().settings().setSyncSigningKey(QString::fromLatin1(kKey));
        root().get<CloudSyncService>().setRetryDelays({5});
        awaitResult(root().get<CloudSyncService>().init());
        HistoryEnvironment& environment = root().get<HistoryEnvironment>();
        // Gives relative dates a fixed result: a detection at 16:50 is 70 minutes old and reads
        // "1h ago".
        environment.now = [] { return isoTime("2025-03-10T18:00:00").toDateTime(); };
        environment.previewLength = std::chrono::milliseconds(400);
        environment.previewDurationWait = std::chrono::milliseconds(300);
        // Nothing reaches a browser; the encoded address is kept for the test and success is
        // reported.
        environment.openUrl = [this](const QUrl& url) {
            opened.append(QString::fromUtf8(url.toEncoded()));
            return true;
        };
    }
    ~HistoryPageFixture() {
        // The widgets go first, while the root they use still lives; then writes finish, then the
        // server stops. The root comes from the base class and so outlives the members declared
        // here.
        window.reset();
        settle();
        settleWrites(root().prefs());
        m_backend->stop();
    }

    HistoryScreen& openScreen(QSize size = QSize(1200, 800)) {
        installHistoryShellHooks(root().get<ShellHooks>(), root().get<SettingsHooks>(), root());
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The window owns the screen, so this plain pointer is valid until the window is reset or
        // replaced by another call.
        screen = new HistoryScreen(root(), window.get());
        layout->addWidget(screen);
        window->show();
        settle();
        return *screen;
    }

    void seed(const QList<QByteArray>& records) {
        QByteArray body = "{\"tracks\":[";
        for (qsizetype i = 0; i < records.size(); ++i) {
            body += (i ? "," : "") + records[i];
        }
        body += "]}";
        const HttpResponse r =
            awaitResult(root().get<CloudSyncService>().signedPost(QStringLiteral("/sync/detected-tracks"), body, std::chrono::seconds(5)));
        ASSERT_EQ(r.status, 200);
    }
    void keepDetections(const QStringList& texts) {
        awaitResult(store().setStringList(QStringLiteral("listen_history_unified"), texts));
    }
    ListenHistoryTab& detections() { return *screen->listenHistoryTab(); }
    // Opens the detections tab and waits for the pull its showing starts.
    void showDetections() {
        screen->setCurrentTab(HistoryScreen::detections);
        // Lets the tab's showing start its pull; without it the wait below could see no pull yet
        // and end at once.
        settle();
        waitUntil([this] { return !detections().isPulling(); });
        settle();
    }
    static void tap(QWidget* widget) {
        // A missing widget fails the test here but ends only this function, so the click is
        // skipped and the test goes on.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
        settle();
    }
    // Gives null when no such widget exists, which tests use to show that a part was not built.
    template <class W = QWidget> static W* child(QWidget* parent, const QString& name) {
        return parent->findChild<W*>(name);
    }

    // An empty file that exists, as a played track's file.
    QString makeFile(const QString& name) {
        QFile file(m_files.filePath(name));
        file.open(QIODevice::WriteOnly);
        return file.fileName();
    }

    std::unique_ptr<QWidget> window;
    HistoryScreen* screen = nullptr;
    QStringList opened;

private:
    QTemporaryDir m_files;
    QTemporaryDir m_backendDir;
    std::unique_ptr<mirevo::backend::BackendServer> m_backend;
};

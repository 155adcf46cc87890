// mirevo_harness: the program exactly as `main` starts it (runMirevo), with a driver inside the
// process that does at the window what a person would do, for the end-to-end test.
//
//   mirevo_harness import <folder of loose files> <file name>... -- <folder to import> <tracks in all>
//   mirevo_harness report
//   mirevo_harness library
//   mirevo_harness second
//
// import: completes the first-start introduction, waits for the analysis engine the program
// started, imports the files through Ctrl+O and the real file dialog, then the folder through the
// library's folder button, the real folder dialog and the real folder question (answered "create
// with subfolders"), waits for every analysis and the folders, edits one track's genre, prints
// the library and closes the window with its close button (the program's own closing sequence).
// report: prints the library as the next start loads it, then closes the same way.
// library: waits for the library's view and for the store to have kept apart what its records
// held inline, prints the library with the number of rows the library page shows, then closes.
// second: nothing to drive; a second copy is expected to explain itself and end.
// held: holds the store's read until the window shows the loading screen and keeps drawing it
// ("HELD shown"), then lets it go and goes on as library.
// closed-while-reading: holds the store's read until the window shows the loading screen, closes
// the window, then lets the read go ("CLOSED").
//
// Every message box the program shows is printed ("MESSAGE <text>") and answered, and the
// library is printed as one line "REPORT <json>". A failed step prints "FAIL <why>" and ends the
// program with exit code 3.

#include "app/mirevo_app.h"
#include "app/program_entry.h"
#include "models/track_override.h"
#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/qt_window_service.h"
#include "platform/sqlite_preference_store.h"
#include "platform/window_service.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service.h"
#include "services/import_controller.h"
#include "support/file_dialog_driver.h"
#include "support/progress_wait.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/track_table_toolbar.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/widgets/circular_progress_indicator.h"
#include "utils/api_config.h"

#include <QApplication>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QCoro/QCoroTask>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace {

void say(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The program's root while it runs, for what the waits below read of its progress.
QPointer<AppRoot> g_root;

// What the program shows of its progress: what it writes to its data folder and its engine's,
// the loading screen's count, the library as it fills.
QByteArray programProgress() {
    QByteArray now = folderProgress(qEnvironmentVariable("MIREVO_DATA_DIR")) +
                     folderProgress(qEnvironmentVariable("MIREVO_ENGINE_DATA_DIR"));
    if (g_root) {
        now += QByteArray::number(g_root->get<AnalysisCacheNotifier>().state().size());
        QWidget* window = g_root->windowService() ? g_root->windowService()->window() : nullptr;
        auto* view = window ? window->findChild<MirevoApp*>() : nullptr;
        if (view && view->loadingScreen()) {
            for (const QLabel* label : view->loadingScreen()->findChildren<QLabel*>()) {
                now += label->text().toUtf8();
            }
        }
    }
    return now;
}

// Waits for the program to reach a state, running its event loop meanwhile: the program's own
// work decides when. The limit starts again whenever the program shows progress, so a slow
// machine is never failed for being slow; it only turns a hang into a clear failure.
bool reached(const std::function<bool()>& condition, int idleMs) {
    return waitWhileProgressing(condition, programProgress, idleMs);
}

// Holds the store's read on the thread that reads it until the driver lets it go.
class ReadGate {
public:
    // On the reading thread. Let go after a long while all the same, so a program that waits for
    // its read before it runs its event loop (where the driver would let it go) still ends.
    void hold() {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        if (!m_released.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; })) {
            m_timedOut = true;
        }
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_released.notify_all();
    }
    bool held() const {
        std::lock_guard lock(m_mutex);
        return m_entered && !m_open && !m_timedOut;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_entered = false;
    bool m_open = false;
    bool m_timedOut = false;
};
ReadGate g_readGate;

// Counts the paints of one widget.
class PaintCount : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Whether libmpv is loaded into this process.
bool libmpvLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libmpv.so");
}

// Answers each message box as it appears, after printing what it says.
void answerMessageBoxes() {
    auto* watch = new QTimer(qApp);
    QObject::connect(watch, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            say(QStringLiteral("MESSAGE ") + box->text());
            box->accept();
        }
    });
    watch->start(20);
}

class Driver {
public:
    explicit Driver(QStringList arguments) : m_arguments(std::move(arguments)) {}

    // The program's root, from when runMirevo made it until it is gone.
    void setRoot(AppRoot& root) {
        m_root = &root;
        g_root = &root;
        m_libmpvAtRoot = libmpvLoaded();
    }

    // Runs from the program's event loop; its waits run the loop on (the driver is no coroutine).
    void run() {
        try {
            const QString scenario = m_arguments.value(1);
            if (scenario == QLatin1String("second")) {
                return; // a second copy never gets as far as a window
            }
            if (scenario == QLatin1String("held") || scenario == QLatin1String("closed-while-reading")) {
                if (!loadingShownWhileReadHeld()) {
                    g_readGate.release();
                    return;
                }
                if (scenario == QLatin1String("closed-while-reading")) {
                    say(QStringLiteral("CLOSED"));
                    loadingWindow()->close();
                    g_readGate.release();
                    return;
                }
                g_readGate.release();
            }
            if (!reached([this] { return shell() != nullptr; }, 60000)) {
                fail(QStringLiteral("the shell never showed"));
                return;
            }
            if (scenario == QLatin1String("import")) {
                importEverything();
            } else if (scenario == QLatin1String("report")) {
                // The folders load beside the library (the window's ready callback).
                (void)reached([this] { return !m_root->get<FoldersService>().folders().isEmpty(); }, 15000);
            } else if (scenario == QLatin1String("library") || scenario == QLatin1String("held")) {
                if (!step("the library never showed", [this] { return libraryShown(); }, 120000) ||
                    !step("the store never finished keeping its values apart", [this] {
                        const auto* store = dynamic_cast<const SqlitePreferenceStore*>(&m_root->prefs());
                        return store && !store->isMovingApart();
                    }, 120000)) {
                    return;
                }
                // libmpv is loaded once the start is over, not while the window and the library
                // are made.
                if (scenario == QLatin1String("held")) {
                    if (m_libmpvAtRoot) {
                        fail(QStringLiteral("libmpv was loaded before the library was"));
                        return;
                    }
                    if (!step("libmpv was not loaded once the library showed", libmpvLoaded)) {
                        return;
                    }
                }
            } else {
                fail(QStringLiteral("unknown scenario ") + scenario);
                return;
            }
            if (m_failed) {
                return;
            }
            say(QStringLiteral("REPORT ") + report());
            closeWindow();
        } catch (const std::exception& e) {
            fail(QString::fromUtf8(e.what()));
        }
    }

private:
    // The program's window while it shows the loading screen, before the store is open.
    static QWidget* loadingWindow() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* text = qobject_cast<FramelessWindow*>(w) ? w->findChild<QLabel*>(QStringLiteral("loadingText"))
                                                          : nullptr;
            if (text && text->isVisible() && text->text() == QLatin1String("Loading...") && w->windowHandle() &&
                w->windowHandle()->isExposed()) {
                return w;
            }
        }
        return nullptr;
    }

    // The window shows the loading screen and keeps drawing its spinner while the store's read
    // is held, with no root made yet; says so.
    bool loadingShownWhileReadHeld() {
        if (!step("no window showed the loading screen while the store was read",
                  [] { return loadingWindow() != nullptr; })) {
            return false;
        }
        auto* spinner = loadingWindow()->findChild<CircularProgressIndicator*>();
        if (!spinner) {
            fail(QStringLiteral("the loading screen has no spinner"));
            return false;
        }
        PaintCount paints;
        spinner->installEventFilter(&paints);
        const bool drawn = reached([&paints] { return paints.count >= 3; }, 30000);
        spinner->removeEventFilter(&paints);
        if (!drawn) {
            fail(QStringLiteral("the spinner was not drawn again while the store was read"));
            return false;
        }
        if (!g_readGate.held() || m_root) {
            fail(QStringLiteral("the window showed only once the store was open"));
            return false;
        }
        say(QStringLiteral("HELD shown"));
        return true;
    }

    DesktopShell* shell() const {
        if (!m_root || !m_root->windowService()) {
            return nullptr;
        }
        QWidget* window = m_root->windowService()->window();
        auto* found = window ? window->findChild<DesktopShell*>() : nullptr;
        return found && found->isVisible() ? found : nullptr;
    }

    bool libraryShown() {
        auto* view = shell()->window()->findChild<MirevoApp*>();
        return view && view->initialised();
    }

    void fail(const QString& why) {
        m_failed = true;
        say(QStringLiteral("FAIL ") + why);
        QCoreApplication::exit(3);
    }

    // Fails unless the step comes true before the program stops showing progress for `idleMs`.
    bool step(const char* what, const std::function<bool()>& condition, int idleMs = 60000) {
        if (reached(condition, idleMs)) {
            return true;
        }
        fail(QString::fromUtf8(what));
        return false;
    }

    void importEverything() {
        AppRoot& root = *m_root;
        // The first start shows the introduction over the window; its keys wait for it.
        if (!step("no introduction on the first start",
                           [this] { return shell()->window()->findChild<OnboardingDialog*>() != nullptr; })) {
            return;
        }
        // "Next", "Next", "Get Started", each once its step has faded in.
        const bool introDone = reached([this] {
            auto* intro = shell()->window()->findChild<OnboardingDialog*>();
            if (!intro || !intro->isVisible()) {
                return true;
            }
            if (!intro->isCrossFading()) {
                QTest::mouseClick(intro->mainButton(), Qt::LeftButton);
            }
            return false;
        }, 15000);
        if (!introDone) {
            fail(QStringLiteral("the introduction did not close"));
            return;
        }
        const QString engine = root.settings().localEngineUrl();
        if (!step("the program's engine never answered",
                           [&] { return root.get<ApiConfig>().backend() == engine; })) {
            return;
        }

        const int separator = int(m_arguments.indexOf(QStringLiteral("--")));
        const QString loose = m_arguments.value(2);
        const QStringList names = m_arguments.mid(3, separator - 3);
        const QString folder = m_arguments.value(separator + 1);
        const QStringList folderPath(folder);
        const qsizetype total = m_arguments.value(separator + 2).toInt();
        AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>();
        ImportController& import = root.get<ImportController>();

        DesktopShell* frame = shell();
        frame->window()->activateWindow();
        if (!step("the window never became active",
                           [frame] { return QApplication::activeWindow() == frame->window(); })) {
            return;
        }
        frame->setFocus();
        QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier);
        if (!step("Ctrl+O opened no file dialog", [] { return visibleFileDialog(); })) {
            return;
        }
        if (!answer(loose, names)) {
            return;
        }
        if (!step("the picked files were not analysed", [&] {
                return cache.state().size() == names.size() && !import.isProcessing();
            }, 90000)) {
            return;
        }

        auto* page = shell()->findChild<DesktopTrackTable*>();
        if (!page) {
            fail(QStringLiteral("no library page"));
            return;
        }
        QTest::mouseClick(page->toolbar()->folderButton(), Qt::LeftButton);
        if (!step("the folder button opened no dialog", [] { return visibleFileDialog(); })) {
            return;
        }
        if (!answer(loose, folderPath)) {
            return;
        }
        QPushButton* create = nullptr;
        if (!step("the folder question never showed", [&] {
                auto* question = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                create = question ? dialogButton(question, QStringLiteral("Create with subfolders")) : nullptr;
                return create != nullptr;
            })) {
            return;
        }
        QTest::mouseClick(create, Qt::LeftButton);
        FoldersService& folders = root.get<FoldersService>();
        if (!step("the folder's files or folders did not arrive", [&] {
                return cache.state().size() == total && folders.folders().size() >= 2 && !import.isProcessing();
            }, 90000)) {
            return;
        }

        // An edit of the DJ's own, as the track editor stores it.
        const TrackMeta first = root.get<LibraryTracksProvider>().get().first();
        TrackOverride edit;
        edit.style = QStringLiteral("Deep House");
        QCoro::waitFor(root.get<TrackOverridesNotifier>().setOverride(first.id, edit));
    }

    bool answer(const QString& directory, const QStringList& names) {
        if (!answerFileDialog(visibleFileDialog(), directory, names)) {
            fail(QStringLiteral("the file dialog did not take ") + names.join(QLatin1Char(',')));
            return false;
        }
        return true;
    }

    // The library, its edits and its folders, in an order that does not depend on the run.
    QString report() const {
        AppRoot& root = *m_root;
        QJsonArray tracks;
        QList<TrackMeta> library = root.get<LibraryTracksProvider>().get();
        std::sort(library.begin(), library.end(),
                  [](const TrackMeta& a, const TrackMeta& b) { return a.fileName < b.fileName; });
        QHash<QString, QString> fileNames;
        const AnalysisMap& analyses = root.get<AnalysisCacheNotifier>().state();
        for (const TrackMeta& t : library) {
            fileNames.insert(t.id, t.fileName);
            const AnalysisPtr analysis = analyses.value(t.id);
            tracks.append(QJsonObject{{QStringLiteral("id"), t.id},
                                      {QStringLiteral("file"), t.fileName},
                                      {QStringLiteral("style"), t.displayStyle},
                                      {QStringLiteral("source"), analysis ? analysis->analysisSource : QString()}});
        }
        QJsonObject overrides;
        const OverridesMap& edits = root.get<TrackOverridesNotifier>().state();
        for (const QString& id : edits.keys()) {
            overrides.insert(id, QString::fromUtf8(edits.value(id).toJson()));
        }
        FoldersService& service = root.get<FoldersService>();
        QJsonArray folders;
        QList<LibraryFolder> all = service.folders();
        std::sort(all.begin(), all.end(), [](const LibraryFolder& a, const LibraryFolder& b) { return a.name < b.name; });
        for (const LibraryFolder& f : all) {
            QStringList files;
            for (const QString& id : service.getTracksInFolder(f.id)) {
                files << fileNames.value(id, id);
            }
            files.sort();
            const std::optional<LibraryFolder> parent =
                f.parentId ? service.getFolderById(*f.parentId) : std::nullopt;
            folders.append(QJsonObject{{QStringLiteral("name"), f.name},
                                       {QStringLiteral("parent"), parent ? parent->name : QString()},
                                       {QStringLiteral("tracks"), QJsonArray::fromStringList(files)}});
        }
        auto* page = shell()->findChild<DesktopTrackTable*>();
        const int rows = page ? page->view()->model()->rowCount() : -1;
        return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("tracks"), tracks},
                                                           {QStringLiteral("rows"), rows},
                                                           {QStringLiteral("overrides"), overrides},
                                                           {QStringLiteral("folders"), folders}})
                                     .toJson(QJsonDocument::Compact));
    }

    // Closes the window as the desktop does (the title bar's button asks the same): the close is
    // intercepted, the saves are written, then the window goes and the program ends.
    void closeWindow() {
        shell()->window()->close();
        // The close writes the saves and may wait on a sync within its own budget: only a close
        // that shows no progress for longer than that budget is stuck.
        auto* watch = new QTimer(qApp);
        auto last = std::make_shared<QByteArray>(programProgress());
        auto idle = std::make_shared<QElapsedTimer>();
        idle->start();
        QObject::connect(watch, &QTimer::timeout, qApp, [this, watch, last, idle] {
            QByteArray now = programProgress();
            if (now != *last) {
                *last = std::move(now);
                idle->restart();
                return;
            }
            if (idle->elapsed() < 45000) {
                return;
            }
            watch->stop();
            QStringList open;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible()) {
                    open << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
                }
            }
            DesktopShell* frame = shell();
            fail(QStringLiteral("the window did not close; closing %1; still shown: ")
                     .arg(frame && frame->isClosing()) +
                 open.join(QStringLiteral(", ")));
        });
        watch->start(1000);
    }

    QStringList m_arguments;
    QPointer<AppRoot> m_root;
    bool m_failed = false;
    bool m_libmpvAtRoot = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    answerMessageBoxes();
    Driver driver(QCoreApplication::arguments());
    QTimer::singleShot(0, [&driver] { driver.run(); });
    const QString scenario = QCoreApplication::arguments().value(1);
    std::function<void()> storeReadingStarts;
    if (scenario == QLatin1String("held") || scenario == QLatin1String("closed-while-reading")) {
        storeReadingStarts = [] { g_readGate.hold(); };
    }
    const int code = runMirevo(app, [&driver](AppRoot& root) { driver.setRoot(root); }, storeReadingStarts);
    say(QStringLiteral("EXIT %1").arg(code));
    return code;
}

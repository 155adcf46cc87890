#include "app/program_entry.h"

#include "app/app_theme.h"
#include "app/mirevo_app.h"
#include "app/start_timeline.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "models/analysis_parts.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/audio_layer.h"
#include "platform/debug_console.h"
#include "platform/program_lock.h"
#include "platform/qt_window_service.h"
#include "platform/signal_wait.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/saved_sessions_provider.h"
#include "services/cloud_sync_service.h"
#include "services/cue_service.h"
#include "services/folders_service.h"
#include "services/local_engine_service.h"
#include "services/smart_collections_service.h"

#include <QApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QCoro/QCoroTimer>

#include <chrono>

#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The library's waveform points are kept apart from its records: they are most of a record's
// bytes, yet only the tracks on screen, the playing track and the edited one draw them. Kept
// apart, the start reads and decodes the records alone and holds no points for the rest of the
// library; what draws points reads them by track. Sync, backups and exports read the logical
// records, with the points spliced back, so what leaves the program is unchanged.
constexpr bool kWaveformPointsApart = true;

} // namespace

SqlitePreferenceStore::Options programStoreOptions() {
    SqlitePreferenceStore::Options options;
    if (kWaveformPointsApart) {
        options.membersApart = {{QString::fromLatin1(AnalysisCacheNotifier::kStorageKey),
                                 QByteArrayLiteral("waveformData"),
                                 QString::fromLatin1(WaveformData::kApartCollection.data(),
                                                     qsizetype(WaveformData::kApartCollection.size()))}};
    }
    // The records are held as read, and each text once more beside them would double what the
    // library costs in memory: the store holds tokens of them once its file holds them.
    options.recordTextsInFile = kWaveformPointsApart;
    // A whole library saved as a set is tens of megabytes of text, read at the start and by a
    // sync only: the sets read from it are what the program works with.
    options.valuesLeftInFile = {QString::fromLatin1(SavedSessionsNotifier::kStorageKey)};
    return options;
}

namespace {

WindowOptions mainWindowOptions() {
    WindowOptions o;
    o.size = QSize(1400, 900);
    o.center = true;
    o.minimumSize = QSize(1024, 700);
    o.backgroundColor = QColor(0, 0, 0, 0);
    o.title = QStringLiteral("Mirevo Pro");
    o.titleBarHidden = true;
    o.windowButtonVisibility = true;
    return o;
}

QCoro::Task<> onWindowReady(WindowService& window) {
    window.show();
    window.maximize();
    window.focus();
    co_return;
}

// What the window's ready callback loads, once the store it loads from is open.
QCoro::Task<> loadWindowStores(AppRoot& root) {
    // Views that show folders refresh when the load tells its listeners.
    co_await root.get<FoldersService>().load();
    co_await root.get<SmartCollectionsService>().load();
    co_await root.get<CueService>().load();
}

QCoro::Task<> startUp(AppRoot& root) {
    // The library decodes in workers while the services start.
    std::optional<QCoro::Task<>> libraryLoad = MirevoApp::startLibraryLoad(root);
    fireAndForget(loadWindowStores(root), "window ready");
    // Not awaited: the engine may take seconds to come up and the base address follows it.
    startOwned(root.get<LocalEngineService>().start(), &root, [](bool local) {
        debugLog(local ? QStringLiteral("[Main] Motor local activo - analisis 10x mas rapido")
                       : QStringLiteral("[Main] Usando Render como backend de analisis"));
    });
    co_await root.get<CloudSyncService>().init();
    // The loading screen is made in a turn of its own: the window's show waits on the window
    // system, and with the screen made in the same turn the window froze twice as long.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    auto* app = new MirevoApp(root, nullptr, std::move(libraryLoad));
    root.windowService()->setContent(app);
    // The players' library is loaded once the start is over (the background work's moment), not
    // while the window and the library are made; the first player then finds it loaded.
    if (co_await signalOrDestroyed(app, &MirevoApp::backgroundJobStarted)) {
        loadAudioLayerAhead();
    }
}

void fatal(const QString& message) {
    debugLog(message);
    QMessageBox::critical(nullptr, QStringLiteral("Mirevo Pro"), message);
}

// The language the user chose, read straight from the store file, before the program opens it:
// the store may be held by another copy of the program or refuse to open for writing (read-only,
// or on a full disk). Empty when nothing can be read.
QString chosenLanguage(const QString& storePath) {
    const auto read = [&storePath](const QByteArray& query) {
        sqlite3* db = nullptr;
        QString language;
        const QByteArray uri = QUrl::fromLocalFile(storePath).toString(QUrl::FullyEncoded).toUtf8() + query;
        if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
            sqlite3_stmt* select = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT value FROM preferences WHERE key = ?1 AND type = 'string'", -1,
                                   &select, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(select, 1, LocaleNotifier::kPrefKey, -1, SQLITE_STATIC);
                if (sqlite3_step(select) == SQLITE_ROW) {
                    language = QString::fromUtf8(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                                                 sqlite3_column_bytes(select, 0));
                }
            }
            sqlite3_finalize(select);
        }
        sqlite3_close_v2(db);
        return language;
    };
    // A plain read sees what a running copy wrote last (still in the write-ahead log). Where the
    // log's shared-memory file cannot be made (a read-only folder) only an immutable read works;
    // no copy writes the store then.
    const QString language = read(QByteArray());
    return language.isEmpty() ? read(QByteArrayLiteral("?immutable=1")) : language;
}

// Texts said before the program opens its store, in the language of its interface: the one the
// user chose, else the system's, matched as the program matches it.
const AppLocalizations& interfaceTexts(const QString& storePath) {
    const QString chosen = chosenLanguage(storePath);
    return lookupAppLocalizations(chosen.isEmpty() ? resolveAppLanguage(QLocale::system().uiLanguages())
                                                   : resolveAppLanguage({chosen}));
}

void sayAlreadyRunning(const QString& storePath) {
    const QString text = interfaceTexts(storePath).alreadyRunning();
    debugLog(QStringLiteral("[Main] ") + text);
    QMessageBox::information(nullptr, QStringLiteral("Mirevo Pro"), text);
}

// Why the store could not be opened.
void sayStoreRefused(const QString& storePath, const QString& error, std::optional<WriteFailure> cause) {
    debugLog(QStringLiteral("[Main] ") + error);
    fatal(interfaceTexts(storePath).storeRefused(error, cause));
}

// The start as the DJ sees it: the window first, with the loading screen, while the store is
// read on a thread of its own (a large library takes a second to read), then the root over the
// store and the rest of the start in its order. Held by the program's entry after its lock, so
// the store is closed, and a read not taken is over, before the lock is released.
class ProgramStart : public QObject {
public:
    struct Refusal {
        QString error;
        std::optional<WriteFailure> cause;
    };

    ProgramStart(SqlitePreferenceStore::Opening opening, QFuture<std::optional<QString>> audioCheck,
                 std::function<void(AppRoot&)> rootMade)
        : m_opening(std::move(opening)), m_audioCheck(std::move(audioCheck)), m_rootMade(std::move(rootMade)),
          m_window(std::make_unique<QtWindowService>()) {}

    // Why the start stopped before the root was made, told by the entry once the event loop has
    // ended and the window is gone: without its store the program would sit on the loading
    // screen for ever.
    const std::optional<QString>& audioError() const { return m_audioError; }
    const std::optional<Refusal>& storeRefused() const { return m_refused; }

    QCoro::Task<> run() {
        const QPointer<ProgramStart> self(this);
        WindowService* window = m_window.get();
        co_await window->ensureInitialized();
        window->setContent(MirevoApp::makeLoadingScreen());
        co_await window->waitUntilReadyToShow(mainWindowOptions(),
                                              [window]() { return onWindowReady(*window); });
        auto read = signalOrDestroyed(&m_read, &QFutureWatcher<void>::finished);
        m_read.setFuture(m_opening.read());
        if (!co_await std::move(read) || !self) {
            co_return; // the program ended while the store was read
        }
        // A window closed meanwhile ends the program: the store is not even made then, so nothing
        // of it runs, and the read is closed as it was left.
        if (!window->window() || !window->window()->isVisible()) {
            co_return;
        }
        std::unique_ptr<SqlitePreferenceStore> store;
        if ((m_audioError = m_audioCheck.result())) {
            end();
            co_return;
        }
        try {
            store = m_opening.take();
        } catch (const PreferenceStoreError& e) {
            m_refused = Refusal{QString::fromUtf8(e.what()), e.cause()};
        } catch (const std::exception& e) {
            m_refused = Refusal{QString::fromUtf8(e.what()), std::nullopt};
        }
        if (!store) {
            end();
            co_return;
        }
        m_root = std::make_unique<AppRoot>(std::move(store));
        m_root->setWindowService(std::move(m_window));
        if (m_rootMade) {
            m_rootMade(*m_root);
        }
        fireAndForget(startUp(*m_root), "startUp");
    }

private:
    // A start that cannot go on says why once the window is gone (see audioError).
    void end() {
        m_window.reset();
        QCoreApplication::exit(1);
    }

    SqlitePreferenceStore::Opening m_opening;
    QFutureWatcher<void> m_read; // gone with this, which ends the wait for the read
    QFuture<std::optional<QString>> m_audioCheck;
    std::function<void(AppRoot&)> m_rootMade;
    std::unique_ptr<WindowService> m_window; // until the root takes it
    std::unique_ptr<AppRoot> m_root;
    std::optional<QString> m_audioError;
    std::optional<Refusal> m_refused;
};

// Blocks from this size on are mapped on their own and handed back to the system as soon as
// they are freed. The allocator otherwise raises that size to the largest block freed so far:
// after one 50,000-record list or a whole set's text has passed, every later list and text of
// that size stays inside the heap once freed, and the process keeps what ordinary use passed
// through (a save of a large set, a page's index) besides what it holds.
constexpr int kOwnMappingFromBytes = 1024 * 1024;

void returnLargeBlocksWhenFreed() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, kOwnMappingFromBytes);
#endif
}

} // namespace

int runMirevo(QApplication& app, const std::function<void(AppRoot&)>& rootMade,
              const std::function<void()>& storeReadingStarts) {
    returnLargeBlocksWhenFreed();
    QApplication::setApplicationName(QStringLiteral("MirevoPro"));
    QApplication::setOrganizationName(QStringLiteral("Mirevo"));
    applyAppTheme(app);

    // The lock comes first: a second copy must not touch the store, nor start the engine again.
    const QString storePath = SqlitePreferenceStore::defaultFilePath();
    ProgramLock lock(QFileInfo(storePath).absolutePath());
    switch (lock.acquire()) {
    case ProgramLock::State::held:
        break;
    case ProgramLock::State::heldByAnother:
        sayAlreadyRunning(storePath);
        return 1;
    case ProgramLock::State::unavailable:
        // The store's own open says what is wrong with the folder, if anything is.
        debugLog(QStringLiteral("[Main] No se pudo crear el bloqueo ") + lock.filePath());
        break;
    }

    // Checked while the store opens; a program that cannot play says so before anything else.
    QFuture<std::optional<QString>> audioCheck = startAudioLayerCheck(QCoreApplication::applicationDirPath());
    SqlitePreferenceStore::Options options = programStoreOptions();
    options.readingStarts = storeReadingStarts;
    ProgramStart start(SqlitePreferenceStore::beginOpen(storePath, std::move(options)), std::move(audioCheck),
                       rootMade);
    StartTimeline timeline;
    if (StartTimeline::wanted()) {
        app.installEventFilter(&timeline);
    }
    nextTurn(&start, [&start] { fireAndForget(start.run(), "startUp"); });
    const int code = app.exec();
    if (const std::optional<QString> audioError = start.audioError()) {
        fatal(*audioError);
        return 1;
    }
    if (const std::optional<ProgramStart::Refusal>& refused = start.storeRefused()) {
        sayStoreRefused(storePath, refused->error, refused->cause);
        return 1;
    }
    return code;
}

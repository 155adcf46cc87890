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
#include <QLocale>
#include <QMessageBox>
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

QCoro::Task<> onWindowReady(AppRoot& root) {
    WindowService* window = root.windowService();
    window->show();
    window->maximize();
    window->focus();
    // Views that show folders refresh when the load tells its listeners.
    co_await root.get<FoldersService>().load();
    co_await root.get<SmartCollectionsService>().load();
    co_await root.get<CueService>().load();
}

QCoro::Task<> startUp(AppRoot& root) {
    // The library decodes in workers while the window is made and the services start.
    std::optional<QCoro::Task<>> libraryLoad = MirevoApp::startLibraryLoad(root);
    WindowService* window = root.windowService();
    co_await window->ensureInitialized();
    co_await window->waitUntilReadyToShow(mainWindowOptions(), [&root]() { return onWindowReady(root); });
    // Not awaited: the engine may take seconds to come up and the base address follows it.
    startOwned(root.get<LocalEngineService>().start(), &root, [](bool local) {
        debugLog(local ? QStringLiteral("[Main] Motor local activo - analisis 10x mas rapido")
                       : QStringLiteral("[Main] Usando Render como backend de analisis"));
    });
    co_await root.get<CloudSyncService>().init();
    // The loading screen is made in a turn of its own: the window's show waits on the window
    // system, and with the screen made in the same turn the window froze twice as long.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    window->setContent(new MirevoApp(root, nullptr, std::move(libraryLoad)));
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

int runMirevo(QApplication& app, const std::function<void(AppRoot&)>& rootMade) {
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
    QFuture<std::optional<QString>> audioCheck = startAudioLayerCheck();

    // Without its store the program would sit on the loading screen for ever: say so and stop.
    std::unique_ptr<SqlitePreferenceStore> store;
    QString storeError;
    std::optional<WriteFailure> storeCause;
    try {
        store = SqlitePreferenceStore::open(storePath, programStoreOptions());
    } catch (const PreferenceStoreError& e) {
        storeError = QString::fromUtf8(e.what());
        storeCause = e.cause();
    } catch (const std::exception& e) {
        storeError = QString::fromUtf8(e.what());
    }
    if (const std::optional<QString> audioError = audioCheck.result()) {
        fatal(*audioError);
        return 1;
    }
    if (!store) {
        sayStoreRefused(storePath, storeError, storeCause);
        return 1;
    }

    // Declared after the lock, so the store is closed before the lock is released.
    AppRoot root(std::move(store));
    root.setWindowService(std::make_unique<QtWindowService>());
    if (rootMade) {
        rootMade(root);
    }
    StartTimeline timeline;
    if (StartTimeline::wanted()) {
        app.installEventFilter(&timeline);
    }
    nextTurn(&root, [&root] { fireAndForget(startUp(root), "startUp"); });
    return app.exec();
}

#include "app/app_theme.h"
#include "app/mirevo_app.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/audio_layer.h"
#include "platform/debug_console.h"
#include "platform/qt_window_service.h"
#include "platform/sqlite_preference_store.h"
#include "services/cloud_sync_service.h"
#include "services/cue_service.h"
#include "services/folders_service.h"
#include "services/local_engine_service.h"
#include "services/smart_collections_service.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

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
    WindowService* window = root.windowService();
    co_await window->ensureInitialized();
    co_await window->waitUntilReadyToShow(mainWindowOptions(), [&root]() { return onWindowReady(root); });
    // Not awaited: the engine may take seconds to come up and the base address follows it.
    startOwned(root.get<LocalEngineService>().start(), &root, [](bool local) {
        debugLog(local ? QStringLiteral("[Main] Mottor local activo - analisis 10x mas rapido")
                       : QStringLiteral("[Main] Usando Render como backend de analisis"));
    });
    co_await root.get<CloudSyncService>().init();
    window->setContent(new MirevoApp(root));
}

void fatal(const QString& message) {
    debugLog(message);
    QMessageBox::critical(nullptr, QStringLiteral("Mirevo Pro"), message);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MirevoPro"));
    QApplication::setOrganizationName(QStringLiteral("Mirevo"));
    applyAppTheme(app);

    QString error;
    if (!initializeAudioLayer(&error)) {
        fatal(error);
        return 1;
    }

    // Without its store the program would sit on the loading screen for ever: say so and stop.
    std::unique_ptr<SqlitePreferenceStore> store;
    try {
        store = SqlitePreferenceStore::open(SqlitePreferenceStore::defaultFilePath());
    } catch (const std::exception& e) {
        fatal(QStringLiteral("The library store could not be opened: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }

    AppRoot root(std::move(store));
    root.setWindowService(std::make_unique<QtWindowService>());
    nextTurn(&root, [&root] { fireAndForget(startUp(root), "startUp"); });
    return app.exec();
}

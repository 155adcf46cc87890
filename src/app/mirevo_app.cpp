#include "app/mirevo_app.h"

#include "l10n/locale_notifier.h"
#include "l10n/toolkit_translations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/preference_store.h"
#include "platform/signal_wait.h"
#include "providers/analysis_cache_provider.h"
#include "providers/background_spectral_notifier.h"
#include "providers/saved_sessions_provider.h"
#include "providers/suggest_history_provider.h"
#include "providers/track_overrides_provider.h"
#include "ui/desktop/analytics/analytics_shell_hooks.h"
#include "ui/desktop/collections/collections_shell_hooks.h"
#include "ui/desktop/export/export_hooks.h"
#include "ui/desktop/import/desktop_library_import_dialog.h"
#include "ui/desktop/import/import_hooks.h"
#include "ui/desktop/import/unfinished_import_offer.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/flow/flow_shell_hooks.h"
#include "ui/desktop/history/history_shell_hooks.h"
#include "ui/desktop/mixing/mixing_shell_hooks.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"
#include "ui/desktop/palette/palette_shell_hooks.h"
#include "ui/desktop/player/player_shell_hooks.h"
#include "ui/desktop/waveform/waveform_shell_hooks.h"
#include "ui/desktop/settings/settings_shell_hooks.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/settings/settings_hooks.h"
#include "ui/desktop/sync/sync_hooks.h"
#include "ui/desktop/widgets/circular_progress_indicator.h"

#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
QWidget* makeLoadingScreen(QWidget* parent) {
    auto* screen = new QWidget(parent);
    screen->setObjectName(QStringLiteral("loadingScreen"));
    screen->setAttribute(Qt::WA_StyledBackground, true);
    screen->setStyleSheet(QStringLiteral("#loadingScreen { background: #000000; }"));
    auto* column = new QVBoxLayout(screen);
    column->addStretch(1);
    auto* spinner = new CircularProgressIndicator(QColor(0xFF7C4DFFu), screen);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    // Shown before any language is known, so it is the same text in every language.
    auto* text = new QLabel(QStringLiteral("Loading..."), screen);
    text->setObjectName(QStringLiteral("loadingText"));
    text->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.54);"));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return screen;
}
} // namespace

MirevoApp::MirevoApp(AppRoot& root, QWidget* parent, std::optional<QCoro::Task<>> libraryLoad)
    : QWidget(parent), m_root(root), m_libraryLoad(std::move(libraryLoad)) {
    m_stack = new QStackedLayout(this);
    m_loading = makeLoadingScreen(this);
    m_stack->addWidget(m_loading);
    // The language follows the locale store live: our views re-text themselves when it changes,
    // Qt's own texts (dialog buttons, file dialogs) through its translations.
    LocaleNotifier& locale = root.get<LocaleNotifier>();
    applyToolkitLanguage(locale.language());
    locale.watch(this, [&locale] { applyToolkitLanguage(locale.language()); });
    // Started from the event loop so the loading screen is on screen while the stores load.
    nextTurn(this, [this] { fireAndForget(initApp(), "MirevoApp"); });
}

QCoro::Task<> MirevoApp::initApp() {
    QPointer<MirevoApp> self(this);
    AppRoot& root = m_root;
    root.get<AnalysisCacheNotifier>(); // declares its key: a library stored whole is converted now
    co_await awaitStoreConversion();
    if (!self) {
        co_return;
    }
    // Each load handles its own bad or missing data, so the sequence always reaches the shell.
    if (m_libraryLoad) {
        QCoro::Task<> loading = *std::exchange(m_libraryLoad, std::nullopt);
        co_await loading;
    } else {
        co_await root.get<AnalysisCacheNotifier>().loadFromDisk();
    }
    co_await root.get<TrackOverridesNotifier>().loadFromDisk();
    co_await root.get<SuggestHistoryNotifier>().loadFromDisk();
    co_await root.get<SavedSessionsNotifier>().loadFromDisk();
    // An undecodable library reads as empty: judging the sessions by it would empty them all.
    if (const AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>(); !cache.lastLoadFailed()) {
        SavedSessionsNotifier& sessions = root.get<SavedSessionsNotifier>();
        co_await sessions.cleanOrphanTracks(libraryTrackIds(cache, sessions.state()));
    }
    if (!self) {
        co_return;
    }
    installPlayerShellHooks(shellHooks(), m_root);
    installWaveformShellHooks(shellHooks(), m_root);
    // The dialogs open over the main window (this view's window) and go away with it.
    installImportHooks(m_root, window());
    installLibraryShellHooks(shellHooks(), m_root);
    installSettingsShellHooks(shellHooks(), m_root);
    installPaletteShellHooks(shellHooks(), m_root);
    installMixingShellHooks(shellHooks(), m_root);
    installFlowShellHooks(shellHooks(), m_root);
    installCollectionsShellHooks(shellHooks(), m_root);
    installAnalyticsShellHooks(shellHooks(), m_root);
    installExportHooks(shellHooks(), m_root, [self] { return self ? self->window() : nullptr; });
    installLibraryImportHooks(shellHooks(), m_root);
    installSyncHooks(shellHooks(), m_root.get<SettingsHooks>(), m_root);
    installHistoryShellHooks(shellHooks(), m_root.get<SettingsHooks>(), m_root);
    m_shell = new DesktopShell(m_root, this);
    m_stack->addWidget(m_shell);
    m_stack->setCurrentWidget(m_shell);
    DesktopOnboarding::showAfterFirstFrame(m_root, m_shell);
    fireAndForget(offerUnfinishedImports(m_root, m_shell), "Import: unfinished files");
    m_initialised = true;
    Q_EMIT initialisedChanged();
    delayed(this, kBackgroundJobDelayMs, [this] { startBackgroundJob(); });
}

std::optional<QCoro::Task<>> MirevoApp::startLibraryLoad(AppRoot& root) {
    AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>(); // declares its key, as initApp does
    if (root.prefs().isConverting()) {
        return std::nullopt;
    }
    return cache.loadFromDisk();
}

QCoro::Task<> MirevoApp::awaitStoreConversion() {
    PreferenceStore& prefs = m_root.prefs();
    if (!prefs.isConverting()) {
        co_return;
    }
    // The first start after an update rewrites a large library entry by entry: the loading
    // screen counts it up, in a form every language reads alike.
    auto* text = m_loading->findChild<QLabel*>(QStringLiteral("loadingText"));
    const QMetaObject::Connection progress = connect(
        &prefs, &PreferenceStore::conversionProgress, text, [text](qint64 done, qint64 total) {
            if (total > 0) {
                text->setText(QStringLiteral("Loading... %1%").arg(done * 100 / total));
            }
        });
    const QPointer<QLabel> shown(text); // the view may close while the store converts
    co_await signalOrDestroyed(&prefs, &PreferenceStore::conversionsFinished);
    disconnect(progress);
    if (shown) {
        shown->setText(QStringLiteral("Loading..."));
    }
}

void MirevoApp::startBackgroundJob() {
    fireAndForget(m_root.get<BackgroundSpectralNotifier>().processUnenhancedTracks(), "BackgroundSpectral");
    Q_EMIT backgroundJobStarted();
}

#include "app/mirevo_app.h"

#include "l10n/locale_notifier.h"
#include "l10n/toolkit_translations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/preference_store.h"
#include "platform/release_in_worker.h"
#include "platform/signal_wait.h"
#include "providers/analysis_cache_provider.h"
#include "providers/background_spectral_notifier.h"
#include "providers/library_start_rows.h"
#include "providers/library_table_state.h"
#include "providers/saved_sessions_provider.h"
#include "providers/session_card_figures_cache.h"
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
#include "ui/desktop/shell/desktop_title_bar.h"
#include "ui/desktop/shell/inline_search_bar.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/settings/settings_hooks.h"
#include "ui/desktop/sync/sync_hooks.h"
#include "ui/desktop/widgets/circular_progress_indicator.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QCoro/QCoroTimer>

#include <chrono>

QWidget* MirevoApp::makeLoadingScreen(QWidget* parent) {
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

namespace {
// The saved sets' copies of the library's records that equal them keep the library's records
// (a whole library saved as a set, the library's list itself) instead of a second copy.
QCoro::Task<> shareSessionRecordsWithLibrary(AppRoot& root) {
    const QPointer<LibraryTracksProvider> library(&root.get<AllTracksProvider>());
    const QPointer<SavedSessionsNotifier> sessions(&root.get<SavedSessionsNotifier>());
    // The list is built on a worker when no view has asked for it yet.
    co_await library->prepareFirstListInWorker();
    if (!library || !sessions) {
        co_return;
    }
    co_await sessions->shareLibraryRecords(library->get());
}
} // namespace

// Drops the user's input to the window (keys, shortcuts, clicks, wheel, drops) while it is held,
// but for the window's own frame: the window has no system one, so its title bar is how it is
// moved, minimised, maximised and closed meanwhile. The track search in that bar is held with the
// rest. (The edges resize through the native window, which this does not hold.)
class MirevoApp::InputHold : public QObject {
public:
    explicit InputHold(QWidget* view) : m_view(view) { qApp->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            break;
        default:
            return false;
        }
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (!widget || !m_view || widget->window() != m_view->window() || isWindowFrame(widget)) {
            return false;
        }
        // Taken, so no shortcut fires for the key either.
        event->accept();
        return true;
    }

private:
    static bool isWindowFrame(const QWidget* widget) {
        for (const QObject* w = widget; w; w = w->parent()) {
            if (qobject_cast<const InlineSearchBar*>(w)) {
                return false;
            }
            if (qobject_cast<const DesktopTitleBar*>(w)) {
                return true;
            }
        }
        return false;
    }

    QPointer<QWidget> m_view;
};

MirevoApp::~MirevoApp() = default;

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
    // The saved sessions are read from now on: a large saved set is read on a worker, beside the
    // rest of the start (the shell does not wait for it; its input is held until it is in).
    QCoro::Task<> sessionsLoad = root.get<SavedSessionsNotifier>().loadFromDisk();
    std::optional<LibraryStartRows> start = co_await LibraryStartRows::readFresh(root.prefs(), TrackTableSortHolder::kFirstSort);
    if (!self) {
        co_return;
    }
    if (start) {
        // The rows the last run left for this start are shown while the library decodes: the
        // stores that do not read the library load first, then the shell, held from input (an
        // action on a row must act on the library's own record), until the library is read.
        co_await loadLibraryCompanions();
        if (!self) {
            co_return;
        }
        root.get<LibraryStartRowsHolder>().set(std::make_shared<const LibraryStartRows>(std::move(*start)));
        m_inputHold = std::make_unique<InputHold>(this);
        co_await makeShell();
        if (!self) {
            co_return;
        }
        co_await loadLibrary();
        co_await std::move(sessionsLoad);
        if (!self) {
            co_return;
        }
        co_await cleanSessions();
        if (!self) {
            co_return;
        }
        m_inputHold.reset();
        root.get<LibraryStartRowsHolder>().set(nullptr);
    } else {
        co_await loadLibrary();
        co_await loadLibraryCompanions();
        co_await std::move(sessionsLoad);
        co_await cleanSessions();
        if (!self) {
            co_return;
        }
        co_await makeShell();
        if (!self) {
            co_return;
        }
    }
    DesktopOnboarding::showAfterFirstFrame(m_root, m_shell);
    fireAndForget(offerUnfinishedImports(m_root, m_shell), "Import: unfinished files");
    m_initialised = true;
    Q_EMIT initialisedChanged();
    // Reading the library passed through several times the memory it keeps (the stored texts,
    // the documents parsed from them), freed by the workers that read it: handed back now, or
    // the process would stay at its peak.
    returnFreedMemory();
    fireAndForget(shareSessionRecordsWithLibrary(root), "[Sessions] sharing the library's records");
    root.get<LibraryStartRowsWriter>().follow();
    delayed(this, kBackgroundJobDelayMs, [this] { startBackgroundJob(); });
}

QCoro::Task<> MirevoApp::loadLibrary() {
    if (m_libraryLoad) {
        QCoro::Task<> loading = *std::exchange(m_libraryLoad, std::nullopt);
        co_await loading;
    } else {
        co_await m_root.get<AnalysisCacheNotifier>().loadFromDisk();
    }
}

QCoro::Task<> MirevoApp::loadLibraryCompanions() {
    AppRoot& root = m_root;
    co_await root.get<TrackOverridesNotifier>().loadFromDisk();
    co_await root.get<SuggestHistoryNotifier>().loadFromDisk();
}

QCoro::Task<> MirevoApp::cleanSessions() {
    AppRoot& root = m_root;
    // An undecodable library reads as empty: judging the sessions by it would empty them all.
    if (const AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>(); !cache.lastLoadFailed()) {
        SavedSessionsNotifier& sessions = root.get<SavedSessionsNotifier>();
        co_await sessions.cleanOrphanTracks(libraryTrackIds(cache, sessions.state()));
    }
    // The session cards' figures of large sets are worked out from now on, on a worker, so the
    // session selector's first opening finds them.
    root.get<SessionCardFiguresCache>();
}

QCoro::Task<> MirevoApp::makeShell() {
    const QPointer<MirevoApp> self(this);
    ShellHooks& hooks = m_root.get<ShellHooks>();
    installPlayerShellHooks(hooks, m_root);
    installWaveformShellHooks(hooks, m_root);
    // The dialogs open over the main window (this view's window) and go away with it.
    installImportHooks(m_root, window());
    installLibraryShellHooks(hooks, m_root);
    installSettingsShellHooks(hooks, m_root);
    installPaletteShellHooks(hooks, m_root);
    installMixingShellHooks(hooks, m_root);
    installFlowShellHooks(hooks, m_root);
    installCollectionsShellHooks(hooks, m_root);
    installAnalyticsShellHooks(hooks, m_root);
    installExportHooks(hooks, m_root, [self] { return self ? self->window() : nullptr; });
    installLibraryImportHooks(hooks, m_root);
    installSyncHooks(hooks, m_root.get<SettingsHooks>(), m_root);
    installHistoryShellHooks(hooks, m_root.get<SettingsHooks>(), m_root);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    const std::function<void()> shellMade = buildLibraryPageAhead(hooks, m_root, m_loading);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    m_shell = new DesktopShell(m_root, this);
    shellMade();
    m_stack->addWidget(m_shell);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) {
        co_return;
    }
    m_stack->setCurrentWidget(m_shell);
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

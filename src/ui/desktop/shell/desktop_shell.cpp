#include "ui/desktop/widgets/focus_ring.h"
#include "ui/desktop/shell/desktop_shell.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "platform/window_service.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service.h"
#include "services/local_engine_service.h"
#include "services/pending_store_saves.h"
#include "services/undo_service.h"
#include "ui/desktop/shell/desktop_sidebar.h"
#include "ui/desktop/shell/desktop_title_bar.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/shell/shortcuts_help.h"
#include "ui/desktop/shell/unsaved_changes_question.h"
#include "ui/desktop/shell/window_edge_resizer.h"
#include "ui/desktop/workspace/layout_picker.h"
#include "ui/desktop/workspace/workspace_notifier.h"
#include "ui/desktop/workspace/workspace_view.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScopeGuard>
#include <QShortcut>
#include <QVBoxLayout>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace {

// The box in the bottom-right corner of multi-panel layouts: which template is applied, and the
// ways back (restore the maximised panel, return to one screen).
class LayoutIndicator : public QWidget {
public:
    LayoutIndicator(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
        setObjectName(QStringLiteral("layoutIndicator"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(0);
        m_miniature = new QWidget(this);
        m_miniature->setFixedSize(16, 12);
        m_miniature->installEventFilter(this);
        row->addWidget(m_miniature);
        row->addSpacing(8);
        m_name = new QLabel(this);
        m_name->setObjectName(QStringLiteral("indicatorName"));
        m_name->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; font-weight: 600;")
                                  .arg(cssColor(withOpacity(Qt::white, 0.7))));
        row->addWidget(m_name);
        m_restoreGap = new QWidget(this);
        m_restoreGap->setFixedWidth(8);
        row->addWidget(m_restoreGap);
        m_restore = button(QStringLiteral("indicatorRestore"), QStringLiteral("fullscreen_exit"), 14, 0.38);
        row->addWidget(m_restore);
        row->addSpacing(6);
        m_close = button(QStringLiteral("indicatorClose"), QStringLiteral("close"), 12, 0.25);
        row->addWidget(m_close);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 0);
        shadow->setColor(QColor(0, 0, 0, 77));
        setGraphicsEffect(shadow);
    }

    QWidget* restoreButton() const { return m_restore; }
    QWidget* closeButton() const { return m_close; }

    void refresh() {
        const WorkspaceState& state = m_root.get<WorkspaceNotifier>().state();
        m_template = &LayoutTemplates::fromId(state.templateId);
        m_name->setText(m_template->name);
        const bool maximized = state.maximizedPanelId.has_value();
        m_restore->setVisible(maximized);
        m_restoreGap->setVisible(maximized);
        m_close->setToolTip(AppLocalizations::of(m_root).backToOneScreen());
        m_miniature->update();
        adjustSize();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withOpacity(kViolet, 0.2), 1));
        p.setBrush(QColor(0xFF1A1A1Au));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_miniature && event->type() == QEvent::Paint && m_template) {
            QPainter p(m_miniature);
            paintLayoutPreview(p, QRectF(0, 0, 16, 12), m_template->previewRects, kViolet, 0.5, 0.5, 0);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            if (watched == m_restore) {
                m_root.get<WorkspaceNotifier>().restoreMaximized();
                return true;
            }
            if (watched == m_close) {
                m_root.get<WorkspaceNotifier>().setTemplate(QStringLiteral("single"));
                return true;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget* button(const QString& name, const QString& icon, int size, double opacity) {
        auto* b = new IconWidget(icon, withOpacity(Qt::white, opacity), size + 4, this);
        b->setObjectName(name);
        b->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        b->setCursor(Qt::PointingHandCursor);
        b->installEventFilter(this);
        return b;
    }

    AppRoot& m_root;
    const LayoutTemplate* m_template = nullptr;
    QWidget* m_miniature;
    QLabel* m_name;
    QWidget* m_restoreGap;
    QWidget* m_restore;
    QWidget* m_close;
};

// The veil shown while files are dragged over the window.
class DropOverlay : public QWidget {
public:
    DropOverlay(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("dropOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* outer = new QVBoxLayout(this);
        auto* card = new QWidget(this);
        card->setObjectName(QStringLiteral("dropCard"));
        card->setAttribute(Qt::WA_StyledBackground, true);
        card->setFixedWidth(400);
        card->setStyleSheet(
            QStringLiteral("#dropCard { background: #141414; border: 2px solid %1; border-radius: 20px; }")
                .arg(cssColor(withOpacity(kViolet, 0.4))));
        auto* glow = new QGraphicsDropShadowEffect(card);
        glow->setBlurRadius(40);
        glow->setOffset(0, 0);
        glow->setColor(withOpacity(kViolet, 0.15));
        card->setGraphicsEffect(glow);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(40, 40, 40, 40);
        column->setSpacing(0);
        auto* iconBox = new QWidget(card);
        iconBox->setObjectName(QStringLiteral("dropIconBox"));
        iconBox->setAttribute(Qt::WA_StyledBackground, true);
        iconBox->setFixedSize(72, 72);
        iconBox->setStyleSheet(
            QStringLiteral("#dropIconBox { background: %1; border-radius: 20px; border: none; }")
                .arg(cssColor(withOpacity(kViolet, 0.1))));
        auto* iconLayout = new QVBoxLayout(iconBox);
        iconLayout->addWidget(new IconWidget(QStringLiteral("file_download_rounded"), kViolet, 36, iconBox),
                              0, Qt::AlignCenter);
        column->addWidget(iconBox, 0, Qt::AlignHCenter);
        column->addSpacing(20);
        m_title = new QLabel(card);
        m_title->setObjectName(QStringLiteral("dropTitle"));
        m_title->setAlignment(Qt::AlignCenter);
        m_title->setStyleSheet(
            QStringLiteral("color: white; font-size: 18px; font-weight: 700; border: none;"));
        column->addWidget(m_title);
        column->addSpacing(8);
        auto* formats = new QLabel(QStringLiteral("MP3, WAV, FLAC, AAC, OGG, M4A, AIFF"), card);
        formats->setAlignment(Qt::AlignCenter);
        formats->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; border: none;")
                                   .arg(cssColor(withOpacity(Qt::white, 0.25))));
        column->addWidget(formats);
        outer->addWidget(card, 0, Qt::AlignCenter);
    }
    void setTitle(const QString& text) { m_title->setText(text); }
    QString title() const { return m_title->text(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), withOpacity(kViolet, 0.08));
    }

private:
    QLabel* m_title;
};

QStringList localPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime) {
        return paths;
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}
} // namespace

const QStringList& DesktopShell::audioExtensions() {
    static const QStringList extensions{QStringLiteral("mp3"), QStringLiteral("wav"),  QStringLiteral("flac"),
                                        QStringLiteral("aac"), QStringLiteral("ogg"),  QStringLiteral("m4a"),
                                        QStringLiteral("wma"), QStringLiteral("aiff"), QStringLiteral("aif")};
    return extensions;
}

DesktopShell::DesktopShell(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("DesktopShell"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#DesktopShell { background: #080808; }"));
    // It holds the focus for the window's keys until a control takes it, never as a stop of Tab
    // (a stop that shows nothing).
    setFocusPolicy(Qt::ClickFocus);
    setProperty(FocusRing::kFocusHolder, true);
    setAcceptDrops(true);
    MaterialIcons::ensureLoaded();
    new FocusRing(this);
    ShellHooks& hooks = root.get<ShellHooks>();

    // The key map first: everything below lives inside it.
    buildKeyMap();
    if (hooks.setOnAnalysisPulled) {
        hooks.setOnAnalysisPulled(
            [&root] { fireAndForget(root.get<AnalysisCacheNotifier>().mergeFromDisk(), "mergeFromDisk"); });
    }
    if (WindowService* window = root.windowService()) {
        connect(window, &WindowService::closeRequested, this,
                [this] { fireAndForget(onWindowClose(), "onWindowClose"); });
        window->setPreventClose(true);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_titleBar = new DesktopTitleBar(root, this);
    column->addWidget(m_titleBar);
    // Stays while any change is not on the disk: a notice that went away would let the user
    // believe the work was kept.
    m_storageNotice = makeBanner(QStringLiteral("storageNotice"));
    column->addWidget(m_storageNotice);
    connect(&root.prefs(), &PreferenceStore::unsavedChanged, this, [this] { refreshStorageNotice(); });
    // Stays while no engine could be started: without it the DJ learns of it only from an
    // import that fails, and not why.
    m_engineNotice = makeBanner(QStringLiteral("engineNotice"));
    column->addWidget(m_engineNotice);
    connect(&root.get<LocalEngineService>(), &LocalEngineService::failureChanged, this,
            [this] { refreshEngineNotice(); });
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    m_sidebar = new DesktopSidebar(root, this);
    connect(m_sidebar, &DesktopSidebar::pageSelected, this, &DesktopShell::selectPage);
    if (hooks.syncStatusIndicator) {
        m_sidebar->setSyncIndicator(hooks.syncStatusIndicator(m_sidebar));
    }
    row->addWidget(m_sidebar);
    m_workspace = new WorkspaceView(root, this);
    row->addWidget(m_workspace, 1);
    if (hooks.smartSuggestPanel) {
        // A slot of its own: the panel shows and hides itself as it slides, the shell shows the
        // slot only in the single layout.
        m_suggestSlot = new QWidget(this);
        auto* slotRow = new QHBoxLayout(m_suggestSlot);
        slotRow->setContentsMargins(0, 0, 0, 0);
        slotRow->setSpacing(0);
        m_suggestPanel = hooks.smartSuggestPanel(m_suggestSlot);
        slotRow->addWidget(m_suggestPanel);
        row->addWidget(m_suggestSlot);
    }
    column->addLayout(row, 1);
    if (hooks.waveformPanel) {
        column->addWidget(hooks.waveformPanel(this));
    }
    if (hooks.playerBar) {
        column->addWidget(hooks.playerBar(this));
    }

    m_indicator = new LayoutIndicator(root, this);
    if (hooks.importProgressOverlay) {
        m_importOverlay = hooks.importProgressOverlay(this);
    }
    m_dropOverlay = new DropOverlay(this);
    m_dropOverlay->hide();
    m_notices = new NoticeHost(this);

    root.get<WorkspaceNotifier>().watch(this, [this] { refreshIndicator(); });
    root.get<ActiveShellPageHolder>().watch(
        this, [this] { m_sidebar->setCurrentIndex(m_root.get<ActiveShellPageHolder>().get()); });
    root.get<LocaleNotifier>().watch(this, [this] { retranslate(); });
    root.get<PlayerErrorHolder>().listen(
        this, [this](const auto&, const std::optional<PlayerError>& next) { showPlayerError(next); });
    m_sidebar->setCurrentIndex(root.get<ActiveShellPageHolder>().get());
    qApp->installEventFilter(this);
    // A control deleted with the focus (a page rebuilt) leaves the window with none.
    // The control it left is not looked at: it may be in the middle of its destruction.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (!now && old && window()->isActiveWindow()) {
            focusLost();
        }
    });
    retranslate();
    refreshIndicator();
}

DesktopShell::~DesktopShell() {
    // Deleting the children below drops their focus, while this shell's members are gone.
    disconnect(m_focusWatch);
    qApp->removeEventFilter(this);
    ShellHooks& hooks = m_root.get<ShellHooks>();
    if (hooks.setOnAnalysisPulled) {
        hooks.setOnAnalysisPulled({});
    }
}

void DesktopShell::retranslate() {
    static_cast<DropOverlay*>(m_dropOverlay)->setTitle(AppLocalizations::of(m_root).dropFilesHere());
    refreshIndicator();
    refreshStorageNotice();
    refreshEngineNotice();
}

QLabel* DesktopShell::makeBanner(const QString& name) {
    auto* banner = new QLabel(this);
    banner->setObjectName(name);
    banner->setWordWrap(true);
    banner->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; padding: 8px 16px;"
                                         " font-size: 13px; font-weight: 600; }")
                              .arg(kRed.name()));
    banner->hide();
    return banner;
}

void DesktopShell::refreshEngineNotice() {
    const QString failure = m_root.get<LocalEngineService>().lastFailure();
    m_engineNotice->setText(failure);
    m_engineNotice->setVisible(!failure.isEmpty());
}

void DesktopShell::refreshStorageNotice() {
    const PreferenceStore::Unsaved unsaved = m_root.prefs().unsaved();
    if (unsaved.count == 0) {
        m_storageNotice->hide();
        return;
    }
    const AppLocalizations& l = AppLocalizations::of(m_root);
    const QString waiting =
        AppLocalizations::counted(unsaved.count, l.storageOneChangeWaiting(), l.storageChangesWaiting());
    m_storageNotice->setText(unsaved.reason == WriteFailure::diskFull
                                 ? l.storageUnsavedFull().arg(waiting)
                                 : l.storageUnsavedOther().arg(l.writeFailure(unsaved.reason), waiting));
    m_storageNotice->show();
}

void DesktopShell::buildKeyMap() {
    for (const ShellKeyBinding& binding : shellKeyMap()) {
        auto* shortcut = new QShortcut(binding.keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, [this, command = binding.command] {
            // Keys belong to an open dialog, never to the frame under it.
            if (!OverlayLayer::openModals(window()).isEmpty() || !OverlayLayer::openModals(this).isEmpty()) {
                return;
            }
            dispatch(command);
        });
        m_shortcuts.append(shortcut);
    }
}

void DesktopShell::selectPage(int page) {
    WorkspaceNotifier& workspace = m_root.get<WorkspaceNotifier>();
    const WorkspaceState state = workspace.state();
    m_root.get<ActiveShellPageHolder>().set(page);
    if (page < 0 || page >= kWorkspacePanelCount) {
        return;
    }
    if (!state.isMulti()) {
        workspace.setSinglePanel(workspacePanelFromIndex(page));
    } else if (state.focusedPanelId) {
        workspace.setPanelContent(*state.focusedPanelId, workspacePanelFromIndex(page));
    }
}

void DesktopShell::dispatch(const ShellCommand& command) {
    using K = ShellCommand::Kind;
    ShellHooks& hooks = m_root.get<ShellHooks>();
    switch (command.kind) {
    case K::navigate: {
        // Chosen by the keys, the page takes them (unless they already were in it): Tab goes on
        // among its own controls. Once it is shown, after this turn, and only if nothing moved
        // them meanwhile: keys typed fast may already be at work in the page.
        const QPointer<QWidget> before = QApplication::focusWidget();
        selectPage(command.page);
        const QPointer<QWidget> switched = QApplication::focusWidget();
        nextTurn(this, [this, before, switched, page = command.page] {
            if (QApplication::focusWidget() == switched) {
                focusPage(page, before);
            }
        });
        break;
    }
    case K::layout:
        m_root.get<WorkspaceNotifier>().setTemplate(command.templateId);
        break;
    case K::commandPalette:
        if (hooks.showCommandPalette) {
            hooks.showCommandPalette(window());
        }
        break;
    case K::import:
        fireAndForget(importFiles(), "importFiles");
        break;
    case K::newSession:
        m_root.get<ActiveShellPageHolder>().set(3);
        break;
    case K::exportLibrary:
        fireAndForget(exportSession(), "exportSession");
        break;
    case K::search:
        focusSearch();
        break;
    case K::escape:
        m_root.get<WorkspaceNotifier>().restoreMaximized();
        break;
    case K::undo:
        handleUndo(false);
        break;
    case K::redo:
        handleUndo(true);
        break;
    case K::help:
        DesktopShortcutsHelp::show(window(), AppLocalizations::of(m_root));
        break;
    case K::toggleSmartSuggest: {
        SmartSuggestOpenHolder& open = m_root.get<SmartSuggestOpenHolder>();
        open.set(!open.get());
        break;
    }
    case K::toggleWaveform:
        // A field that takes text claims its letters before the window's keys; one that lets W
        // through (read-only, a list's type-ahead) still does not open the editor under the typing.
        if (hooks.toggleWaveformExpanded && !isTextField(QApplication::focusWidget())) {
            hooks.toggleWaveformExpanded();
        }
        break;
    }
}

QCoro::Task<> DesktopShell::importFiles() {
    m_root.get<ActiveShellPageHolder>().set(0);
    ShellHooks& hooks = m_root.get<ShellHooks>();
    if (!hooks.pickAudioFiles) {
        co_return;
    }
    QPointer<DesktopShell> self(this);
    const QStringList files = co_await hooks.pickAudioFiles();
    if (!self || files.isEmpty() || !hooks.importAndAnalyzeFiles) {
        co_return;
    }
    hooks.importAndAnalyzeFiles(files, false);
}

QCoro::Task<> DesktopShell::exportSession() {
    ShellHooks& hooks = m_root.get<ShellHooks>();
    const QList<TrackMeta> tracks =
        hooks.filteredSortedTracks ? hooks.filteredSortedTracks() : m_root.get<LibraryTracksProvider>().get();
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    if (tracks.isEmpty()) {
        m_notices->show({l10n.noTracksToExport(), kRed});
        co_return;
    }
    if (!hooks.showExportDialog) {
        co_return;
    }
    const QString name =
        QStringLiteral("Mirevo_Export_") + QString::number(QDateTime::currentMSecsSinceEpoch());
    QCoro::Task<> exporting = exportWithNotice(m_root, this, name, tracks);
    co_await std::move(exporting);
}

QWidget* DesktopShell::shownPage(int page) const {
    const WorkspaceState& layout = m_root.get<WorkspaceNotifier>().state();
    const QString panel =
        layout.isMulti() ? layout.focusedPanelId.value_or(QString()) : QStringLiteral("main");
    return panel.isEmpty() ? nullptr : m_workspace->page(shellPageKey(page, panel));
}

void DesktopShell::focusPage(int page, const QWidget* before) {
    QWidget* shown = shownPage(page);
    if (!shown || !shown->isVisible() || (before && shown->isAncestorOf(before))) {
        return;
    }
    if (shown->focusProxy() && shown->focusProxy()->isVisible()) {
        shown->setFocus(Qt::TabFocusReason); // the control the page names (the library's table)
        return;
    }
    // Else its first control in the window's Tab order.
    QWidget* w = shown;
    do {
        w = w->nextInFocusChain();
        if (shown->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    } while (w && w != shown);
}

void DesktopShell::focusLost() {
    // Before Qt hands the focus on (a hide) or right after it dropped it (a deletion). A loss
    // that comes before the restore of an earlier one has run names the control the keys were
    // on last (a language card chosen just after a page switch): that is where they go back.
    m_lostFocusName = m_focusName;
    if (m_focusRestoreArmed) {
        return;
    }
    m_focusRestoreArmed = true;
    nextTurn(this, [this] {
        m_focusRestoreArmed = false;
        restoreLostFocus();
    });
}

bool DesktopShell::focusMisplaced(const QWidget* focus) const {
    // Qt hands the focus of a hidden control to the next one in the Tab order, which wraps round
    // to the title bar's search: the next Space would be typed there while the music plays on.
    return !focus || focus->isWindow() || !focus->isVisible() ||
           focus->property(FocusRing::kFocusHolder).toBool() || m_titleBar->isAncestorOf(focus);
}

void DesktopShell::restoreLostFocus() {
    if (m_closing || !isVisible() || !window()->isActiveWindow() || QApplication::activePopupWidget() ||
        !OverlayLayer::openModals(window()).isEmpty() || !OverlayLayer::openModals(this).isEmpty()) {
        return; // another window, a menu or a dialog has the keys; each gives them back itself
    }
    QWidget* now = QApplication::focusWidget();
    if ((now && now->window() != window()) || !focusMisplaced(now)) {
        return;
    }
    const int page = m_root.get<ActiveShellPageHolder>().get();
    QWidget* shown = shownPage(page);
    if (shown && shown->focusProxy() && !shown->focusProxy()->isVisible()) {
        // The page's rows are not there (an empty library): the frame holds the keys, and the
        // page's key gives them to the rows once there are some.
        if (now != this) {
            setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    // A control built anew under the same name (a page rebuilt for another language) is where the
    // keys were.
    if (shown && shown->isVisible() && !m_lostFocusName.isEmpty()) {
        for (QWidget* w : shown->findChildren<QWidget*>(m_lostFocusName)) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }
    focusPage(page, nullptr);
}

void DesktopShell::focusSearch() {
    m_root.get<ActiveShellPageHolder>().set(0);
    // After the next frame, so a library page that the switch creates is there to take the focus.
    nextTurn(this, [this] { m_root.get<SearchFocusTriggerHolder>().update([](int n) { return n + 1; }); });
}

void DesktopShell::handleUndo(bool redo) {
    // The flow designer keeps no history of its own, and a change of the set is no track edit:
    // there the keys would take back a library edit the DJ is not looking at. The single layout
    // shows the active page, which a plain page request (Ctrl+N, Ctrl+F, an import, a search
    // result) moves without touching the layout's own panel: that one may still name a page left.
    const WorkspaceState& layout = m_root.get<WorkspaceNotifier>().state();
    std::optional<WorkspacePanel> page;
    if (!layout.isMulti()) {
        page = workspacePanelFromIndex(m_root.get<ActiveShellPageHolder>().get());
    } else if (const std::optional<QString> shown =
                   layout.maximizedPanelId ? layout.maximizedPanelId : layout.focusedPanelId) {
        if (const LayoutNode* panel = findPanel(layout.layoutTree, *shown); panel && panel->isPanel()) {
            page = panel->panel;
        }
    }
    if (page == WorkspacePanel::flowDesigner) {
        return;
    }
    fireAndForget(stepHistory(redo), "undo");
}

QCoro::Task<> DesktopShell::stepHistory(bool redo) {
    // A step whose fields have all changed since (another computer, a later edit, a deleted track)
    // would take nothing back: the keys go on to the next step that still changes something.
    const QPointer<DesktopShell> self(this);
    AppRoot& root = m_root;
    ++m_historySteps;
    const auto under = qScopeGuard([self] {
        if (self) {
            --self->m_historySteps;
        }
    });
    bool stepped = false;
    std::optional<QString> done;
    while (!done) {
        UndoService& history = root.get<UndoService>();
        std::optional<UndoAction> action = redo ? history.redo() : history.undo();
        if (!action) {
            break;
        }
        stepped = true;
        const QString description = action->description;
        QCoro::Task<bool> applying = root.get<TrackOverridesNotifier>().applyUndoStep(
            *std::move(action), redo ? UndoAction::Direction::redo : UndoAction::Direction::undo);
        bool changed = true;
        try {
            changed = co_await std::move(applying);
        } catch (const std::exception& e) {
            // The change is in place; the store writes it once it can and says so meanwhile.
            debugLog(QStringLiteral("[Shell] undo: ") + QString::fromUtf8(e.what()));
        }
        if (!self) {
            co_return;
        }
        if (changed) {
            done = description;
        }
    }
    if (!stepped || !isVisible()) {
        co_return; // an empty history says nothing
    }
    const AppLocalizations& l10n = AppLocalizations::of(root);
    const QString text = !done ? (redo ? l10n.redoNothing() : l10n.undoNothing())
                               : (redo ? l10n.redoPrefix() : l10n.undoPrefix()) + *done;
    m_notices->show({text, kIndigo, 2000, true});
}

void DesktopShell::handleDrop(const QStringList& paths) {
    setDropping(false);
    QStringList accepted;
    for (const QString& path : paths) {
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        const QString extension = (dot < 0 ? path : path.mid(dot + 1)).toLower();
        if (audioExtensions().contains(extension)) {
            accepted.append(path);
        }
    }
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    if (accepted.isEmpty()) {
        m_notices->show({l10n.noSupportedAudioFiles(), kRed});
        return;
    }
    m_root.get<ActiveShellPageHolder>().set(0);
    ShellHooks& hooks = m_root.get<ShellHooks>();
    if (hooks.importAndAnalyzeFiles) {
        hooks.importAndAnalyzeFiles(accepted, false);
    } else {
        debugLog(QStringLiteral("[Shell] No import queue yet: %1 dropped file(s) not imported")
                     .arg(accepted.size()));
    }
    m_notices->show({l10n.importingFiles(int(accepted.size())), kViolet, 2000});
}

QCoro::Task<> DesktopShell::onWindowClose() {
    if (m_closing) {
        co_return; // a second close during the push must not destroy the window mid-push
    }
    m_closing = true;
    QPointer<DesktopShell> self(this);
    AppRoot& root = m_root;
    ShellHooks& hooks = root.get<ShellHooks>();
    for (const auto& confirm : QList(hooks.confirmBeforeClose)) {
        const bool go = co_await confirm(this);
        if (!self) {
            co_return;
        }
        if (!go) {
            m_closing = false;
            co_return;
        }
    }
    // Nothing written so far may be lost: the debounced saves first, then the store itself.
    QCoro::Task<QStringList> flushing = flushPendingStoreSaves(root);
    QStringList failures = co_await std::move(flushing);
    for (const auto& flush : QList(hooks.flushBeforeClose)) {
        try {
            co_await flush();
        } catch (const std::exception& e) {
            failures.append(QString::fromUtf8(e.what()));
        }
    }
    for (const QString& failure : std::as_const(failures)) {
        debugLog(QStringLiteral("[Shell] Save before closing failed: %1").arg(failure));
    }
    root.prefs().flush();
    // One turn of the event loop brings the store's last results, so a save that just failed is
    // known before the question.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    QCoro::Task<bool> asking = confirmCloseWithUnsavedChanges(root, self);
    const bool mayClose = co_await std::move(asking);
    if (!mayClose) {
        if (self) {
            self->m_closing = false;
        }
        co_return;
    }
    // Without a cloud backend nothing can be pushed: the change stays pending, and the close
    // speaks of no sync.
    const bool backendSet = !hooks.hasSyncBackend || hooks.hasSyncBackend();
    if (backendSet && hooks.hasPendingLocalChanges && hooks.hasPendingLocalChanges() &&
        hooks.syncOnBackground) {
        if (self && self->isVisible()) {
            self->m_notices->show({AppLocalizations::of(root).syncingBeforeClosing(), kCyan, 2000});
        }
        co_await hooks.syncOnBackground();
    }
    if (WindowService* window = root.windowService()) {
        window->destroy();
    }
    if (self) {
        Q_EMIT self->windowDestroyed();
    }
}

void DesktopShell::showPlayerError(const std::optional<PlayerError>& error) {
    if (!error || error->message.isEmpty()) {
        return;
    }
    Notice notice(error->message, kRed, 3000, true, QStringLiteral("error_outline_rounded"));
    const ShellHooks& hooks = m_root.get<ShellHooks>();
    if (error->missingFile && hooks.locateFile) {
        // Long enough to reach the button.
        notice.durationMs = 8000;
        notice.actionText = AppLocalizations::of(m_root).playLocateFile();
        notice.action = [locate = hooks.locateFile, track = *error->missingFile,
                         self = QPointer<DesktopShell>(this)] {
            if (self) {
                locate(self, track);
            }
        };
    }
    m_notices->show(std::move(notice));
    m_root.get<PlayerErrorHolder>().set(std::nullopt);
}

void DesktopShell::setDropping(bool dropping) {
    m_dropping = dropping;
    m_dropOverlay->setVisible(dropping);
    if (dropping) {
        m_dropOverlay->raise();
    }
}

void DesktopShell::refreshIndicator() {
    const bool multi = m_root.get<WorkspaceNotifier>().state().isMulti();
    if (m_suggestSlot) {
        m_suggestSlot->setVisible(!multi);
    }
    static_cast<LayoutIndicator*>(m_indicator)->refresh();
    m_indicator->setVisible(multi);
    placeOverlays();
}

void DesktopShell::placeOverlays() {
    m_indicator->adjustSize();
    m_indicator->move(width() - 16 - m_indicator->width(), height() - 94 - m_indicator->height());
    m_indicator->raise();
    if (m_importOverlay) {
        m_importOverlay->setGeometry(rect());
        m_importOverlay->raise();
    }
    m_dropOverlay->setGeometry(rect());
    if (m_dropping) {
        m_dropOverlay->raise();
    }
    m_notices->raise();
}

void DesktopShell::resizeEvent(QResizeEvent*) {
    placeOverlays();
}

void DesktopShell::showEvent(QShowEvent*) {
    if (!m_focusedOnce) {
        // The frame takes the focus when it first shows, so the global keys work without a click.
        m_focusedOnce = true;
        setFocus(Qt::OtherFocusReason);
        // Then the rows take them, once the page is laid out: Down and E act on them from the
        // start. A page without its rows shown (an empty library) leaves them here, so the page's
        // key still gives them to the rows once there are some.
        nextTurn(this, [this] {
            // The window's own focus: it may not be the active window yet.
            QWidget* page = shownPage(m_root.get<ActiveShellPageHolder>().get());
            if (window()->focusWidget() == this && page && page->focusProxy() &&
                page->focusProxy()->isVisible()) {
                focusPage(m_root.get<ActiveShellPageHolder>().get(), nullptr);
            }
        });
        if (QWidget* top = window();
            top && top != this && top->windowFlags().testFlag(Qt::FramelessWindowHint)) {
            new WindowEdgeResizer(top);
        }
    }
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window()) {
        // Its name is kept now: once it goes, the control may be half destroyed.
        m_focusName = watched->objectName();
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        // Seen before Qt moves the focus on: the hidden view still holds it.
        auto* hidden = static_cast<QWidget*>(watched);
        const QWidget* focus = QApplication::focusWidget();
        if (focus && hidden->window() == window() && (hidden == focus || hidden->isAncestorOf(focus))) {
            focusLost();
        }
        return QWidget::eventFilter(watched, event);
    }
    // Every drag of files over the window ends here, whichever widget is under the pointer, so one
    // drop imports its files exactly once. Drags of the program's own values (rows, tracks) pass
    // on to the widget under the pointer: taken here they would be refused without a word, since
    // only this filter would have seen them.
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
        type != QEvent::Drop) {
        return QWidget::eventFilter(watched, event);
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget))) {
        return QWidget::eventFilter(watched, event);
    }
    if (type == QEvent::DragLeave) {
        // A leave carries no data: the veil goes whatever left, and the widget still hears it.
        if (m_dropping) {
            setDropping(false);
        }
        return QWidget::eventFilter(watched, event);
    }
    auto* drop = static_cast<QDropEvent*>(event);
    if (!drop->mimeData() || !drop->mimeData()->hasUrls()) {
        return QWidget::eventFilter(watched, event);
    }
    switch (type) {
    case QEvent::DragEnter:
        drop->acceptProposedAction();
        setDropping(true);
        return true;
    case QEvent::DragMove:
        drop->acceptProposedAction();
        return true;
    default:
        drop->acceptProposedAction();
        handleDrop(localPaths(drop->mimeData()));
        return true;
    }
}

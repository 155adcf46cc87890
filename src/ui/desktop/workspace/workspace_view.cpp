/*
 * Turns the workspace state into widgets and user gestures into commands. render() reduces the
 * state to a structure string: while that is unchanged it only updates ratios and focus marks,
 * otherwise it builds new panels and splits and moves the pages over by key. Dividers, headers and
 * the application-wide event filter do not alter the layout themselves; they call
 * WorkspaceNotifier, whose change comes back through watch() to render(). Panels and page areas
 * place their children by hand in resizeEvent.
 */
#include "ui/desktop/workspace/workspace_view.h"

#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "providers/shell_providers.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/shell/shell_pages.h"
#include "ui/desktop/workspace/panel_header.h"
#include "ui/desktop/workspace/split_view.h"
#include "ui/desktop/workspace/workspace_notifier.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

PageArea::PageArea(int pageNumber, QWidget* parent)
    : QWidget(parent), m_pageNumber(pageNumber) {
    setObjectName(QStringLiteral("pageArea"));
}

// Reparenting takes a reused page out of its former area, so it outlives the old content that
// render() deletes. setParent() also hides the page; layoutPage() shows it again. A null page
// leaves the area empty.
void PageArea::setPage(QWidget* page) {
    m_page = page;
    if (page) {
        page->setParent(this);
        layoutPage();
    }
}

bool PageArea::showsIconOnly() const {
    // The leading :: is needed: inside the class the plain name finds this method, which takes no
    // size.
    return ::showsIconOnly(size());
}

void PageArea::resizeEvent(QResizeEvent*) {
    layoutPage();
}

void PageArea::layoutPage() {
    if (!m_page) {
        return;
    }
    if (showsIconOnly()) {
        m_page->hide();
        update();
        return;
    }
    // The page is not drawn scaled: laid out at its design size it would only be cut at the
    // area's edge, hiding whatever sits on its right (a toolbar's Save, a side panel). It takes
    // the area and narrows itself; only what cannot narrow further is clipped.
    const QSize laidOut = size().expandedTo(m_page->minimumSizeHint());
    // expandedTo() takes the larger value of each dimension: a 300x200 area with a page minimum of
    // 420x150 gives 420x200, and the right 120 pixels are clipped.
    m_page->setGeometry(QRect(QPoint(0, 0), laidOut));
    m_page->show();
}

void PageArea::paintEvent(QPaintEvent*) {
    if (!showsIconOnly()) {
        return;
    }
    const ShellPageInfo* info = shellPageInfo(m_pageNumber);
    if (!info) {
        return;
    }
    QPainter p(this);
    MaterialIcons::paint(p, QRectF(rect()), info->icon, QColor(255, 255, 255, 31), 14);
}

WorkspacePanelView::WorkspacePanelView(QString panelId, int pageNumber, QWidget* parent)
    : QWidget(parent), m_panelId(std::move(panelId)), m_pageNumber(pageNumber) {
    setObjectName(QStringLiteral("workspacePanel"));
    setProperty("panelId", m_panelId);
}

void WorkspacePanelView::setHeader(PanelHeader* header) {
    m_header = header;
    header->setParent(this);
}

void WorkspacePanelView::setPageArea(PageArea* area) {
    m_area = area;
    area->setParent(this);
}

// The setters do not lay anything out; this event does. Header and area are therefore set before
// the panel gets its size, as buildPanel() and render() do.
void WorkspacePanelView::resizeEvent(QResizeEvent*) {
    const int top = m_header ? m_header->height() : 0;
    if (m_header) {
        m_header->setGeometry(0, 0, width(), top);
    }
    if (m_area) {
        // A panel lower than its header gives the area height 0, not a negative one.
        m_area->setGeometry(0, top, width(), std::max(0, height() - top));
    }
}

WorkspaceView::WorkspaceView(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setObjectName(QStringLiteral("workspaceView"));
    root.get<WorkspaceNotifier>().watch(this, [this] { render(); });
    root.get<ActiveShellPageHolder>().watch(this, [this] { render(); });
    root.get<LocaleNotifier>().watch(this, [this] {
        // Header menus and tooltips carry texts: rebuild the structure once.
        m_structure.clear();
        // The cleared string matches no structure, as those start with "single:" or "multi:", so
        // render() takes the rebuilding path.
        render();
    });
    // Installed on the application, the filter sees a click before the widget it is meant for,
    // including widgets deep inside a page.
    qApp->installEventFilter(this);
    render();
}

WorkspaceView::~WorkspaceView() {
    qApp->removeEventFilter(this);
}

QWidget* WorkspaceView::page(const QString& key) const {
    const QPointer<QWidget> p = m_pages.value(key);
    return p.data();
}

QStringList WorkspaceView::pageKeys() const {
    QStringList keys;
    for (auto it = m_pages.constBegin(); it != m_pages.constEnd(); ++it) {
        if (it.value()) {
            keys.append(it.key());
        }
    }
    // QHash has no stable order; sorting makes the result repeatable.
    keys.sort();
    return keys;
}

QList<WorkspacePanelView*> WorkspaceView::panels() const {
    return m_panels.values();
}
WorkspacePanelView* WorkspaceView::panel(const QString& panelId) const {
    return m_panels.value(panelId);
}
SplitView* WorkspaceView::splitView(const QString& splitId) const {
    return m_splits.value(splitId);
}

// Describes just what needs new widgets. A horizontal split s1 of panels a and b showing pages 0
// and 2 gives "multi:[s1h(a=0)(b=2)]". Ratio and focus are left out on purpose: adding them would
// rebuild the layout at each step of a drag or change of focus.
QString WorkspaceView::structureOf(const WorkspaceState& state, int activePage) const {
    if (!state.isMulti()) {
        return QStringLiteral("single:%1").arg(activePage);
    }
    QString text = QStringLiteral("multi:");
    if (state.maximizedPanelId) {
        if (const LayoutNode* leaf = findPanel(state.layoutTree, *state.maximizedPanelId)) {
            // While a panel is maximised, changes to the others do not alter the string. An id
            // that is not in the tree falls through to the full layout, and render() has to choose
            // the same way.
            return text + QStringLiteral("max:%1=%2").arg(leaf->id).arg(workspacePanelIndex(leaf->panel));
        }
    }
    std::function<void(const LayoutNode&)> walk = [&](const LayoutNode& n) {
        if (n.isPanel()) {
            text += QStringLiteral("(%1=%2)").arg(n.id).arg(workspacePanelIndex(n.panel));
        } else {
            text += QStringLiteral("[%1%2").arg(n.id, n.axis == SplitAxis::horizontal ? QStringLiteral("h")
                                                                                      : QStringLiteral("v"));
            walk(*n.first);
            walk(*n.second);
            text += QLatin1Char(']');
        }
    };
    walk(*state.layoutTree);
    return text;
}

void WorkspaceView::render() {
    const WorkspaceState& state = m_root.get<WorkspaceNotifier>().state();
    const int activePage = m_root.get<ActiveShellPageHolder>().get();
    const QString structure = structureOf(state, activePage);
    if (structure == m_structure && m_content) {
        applyLiveState(state);
        return;
    }
    m_structure = structure;
    // These maps hold plain pointers into the old content, so they are emptied before the new
    // widgets register themselves.
    m_splits.clear();
    m_panels.clear();
    m_usedKeys.clear();
    QWidget* old = m_content;
    QWidget* singlePage = nullptr;

    if (!state.isMulti()) {
        // The single layout shows the active page (page selection keeps the root panel equal).
        auto* panelView = new WorkspacePanelView(state.layoutTree->id, activePage, this);
        auto* area = new PageArea(activePage, panelView);
        panelView->setPageArea(area);
        // The fixed id "main" keeps the page key independent of the root panel's id, which may
        // differ in a new tree.
        singlePage = takeOrBuildPage(activePage, QStringLiteral("main"));
        area->setPage(singlePage);
        // This panel is not entered in m_panels, so panelAt() rejects it and clicks in the single
        // layout change no focus.
        m_content = panelView;
    } else if (const LayoutNode* maximized =
                   state.maximizedPanelId ? findPanel(state.layoutTree, *state.maximizedPanelId) : nullptr) {
        // The panel keeps its own id, so its page is found again by key. Pages of other panels
        // whose keys are not used here are removed below and built anew on restoring.
        m_content = buildPanel(maximized->id, workspacePanelIndex(maximized->panel), true);
    } else {
        m_content = buildNode(state.layoutTree, true);
    }
    m_content->setParent(this);
    m_content->setGeometry(rect());
    m_content->show();
    if (old) {
        // Later, not now: the click that changed the layout may still be delivered inside it.
        old->hide();
        old->deleteLater();
    }
    // Runs after the build, when m_usedKeys is complete; any earlier it would delete pages the new
    // layout still needs.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (!m_usedKeys.contains(it.key())) {
            if (QWidget* unused = it.value()) {
                unused->hide();
                unused->deleteLater();
            }
            it = m_pages.erase(it);
        } else {
            ++it;
        }
    }
    // Needed after a rebuild too: the new headers get their focus look here.
    applyLiveState(state);
    // A change of page fades in; the window's first page is shown as it is, as fading it would
    // paint the whole page through an offscreen copy at every frame of the start.
    if (singlePage && old) {
        // singlePage is set in the single layout only, so multi-panel layouts appear without a
        // fade.
        fadeIn(singlePage);
    }
}

void WorkspaceView::fadeIn(QWidget* page) {
    auto* effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0.0);
    // The page owns the effect and the effect owns the animation. Setting a new effect deletes the
    // previous one, so a second fade on the same page ends the first.
    page->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", effect);
    animation->setDuration(kFadeInMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The effect goes once the page is fully shown: it would otherwise cost every repaint.
    connect(animation, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
    animation->start();
}

// Works depth first, as a SplitView is constructed from its two finished sides.
QWidget* WorkspaceView::buildNode(const LayoutNodePtr& node, bool multi) {
    if (node->isPanel()) {
        return buildPanel(node->id, workspacePanelIndex(node->panel), multi);
    }
    QWidget* first = buildNode(node->first, multi);
    QWidget* second = buildNode(node->second, multi);
    auto* split = new SplitView(node->id, node->axis, node->ratio, first, second);
    const QString splitId = node->id;
    const SplitAxis axis = node->axis;
    // A double click on the divider maximises the first leaf of the first side: if that side is
    // itself a split of a and b, this is a.
    const QString firstPanelId = node->first->allPanels().first()->id;
    connect(split, &SplitView::resizeRequested, this, [this, splitId, axis](double delta) {
        // The ratio follows the pointer relative to the window's workspace extent.
        const QWidget* w = window();
        const double total = axis == SplitAxis::horizontal ? w->width() - 72 : w->height() - 150;
        // The new ratio returns through applyLiveState(), so the divider being dragged is not
        // replaced. A window too small for a positive total is ignored by resizeSplit().
        m_root.get<WorkspaceNotifier>().resizeSplit(splitId, delta, total);
    });
    connect(split, &SplitView::doubleTapped, this,
            [this, firstPanelId] { m_root.get<WorkspaceNotifier>().toggleMaximize(firstPanelId); });
    m_splits.insert(node->id, split);
    return split;
}

WorkspacePanelView* WorkspaceView::buildPanel(const QString& panelId, int pageNumber, bool multi) {
    auto* panelView = new WorkspacePanelView(panelId, pageNumber);
    const ShellPageInfo* info = shellPageInfo(pageNumber);
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    if (multi) {
        auto* header = new PanelHeader(info ? info->panelTitle : QString(), info ? info->icon : QString(),
                                       false, pageNumber, panelView);
        header->setOptions(WorkspacePanelOption::all(l10n));
        header->setMaximizeTooltip(l10n.maximizePanel());
        connect(header, &PanelHeader::maximizeRequested, this,
                [this, panelId] { m_root.get<WorkspaceNotifier>().toggleMaximize(panelId); });
        connect(header, &PanelHeader::optionSelected, this,
                [this, panelId](const WorkspacePanelOption& option) {
                    // Options with an index beyond the workspace panels do nothing here.
                    if (option.panelIndex < kWorkspacePanelCount) {
                        m_root.get<WorkspaceNotifier>().setPanelContent(
                            panelId, workspacePanelFromIndex(option.panelIndex));
                    }
                });
        panelView->setHeader(header);
    }
    auto* area = new PageArea(pageNumber, panelView);
    area->setPage(takeOrBuildPage(pageNumber, panelId));
    panelView->setPageArea(area);
    // Registering makes the panel known to panelAt() and applyLiveState().
    m_panels.insert(panelId, panelView);
    return panelView;
}

QWidget* WorkspaceView::takeOrBuildPage(int pageNumber, const QString& panelId) {
    const QString key = shellPageKey(pageNumber, panelId);
    if (key.isEmpty()) {
        return nullptr; // the folders panel and unknown numbers: an empty box
    }
    // Marked before the lookup, so that reused and new pages alike survive the cleanup in
    // render().
    m_usedKeys.insert(key);
    // The page still sits in its old area; the caller's setPage() moves it. One destroyed
    // meanwhile reads as null and is built again.
    if (QWidget* existing = m_pages.value(key)) {
        return existing;
    }
    const ShellPageInfo* info = shellPageInfo(pageNumber);
    ShellHooks& hooks = m_root.get<ShellHooks>();
    QWidget* page = nullptr;
    if (auto it = hooks.pages.find(pageNumber); it != hooks.pages.end() && it->second) {
        page = it->second(key, this);
    }
    // Reached when no factory is registered, when it is empty, or when it returned null.
    if (!page) {
        page = new PlaceholderPage(key, info->panelTitle, info->icon, this);
    }
    page->setProperty("pageKey", key);
    m_pages.insert(key, page);
    return page;
}

void WorkspaceView::applyLiveState(const WorkspaceState& state) {
    std::function<void(const LayoutNode&)> walk = [&](const LayoutNode& n) {
        if (n.isSplit()) {
            // While a panel is maximised the tree still has splits but none are on screen, so the
            // lookup gives null.
            if (SplitView* split = m_splits.value(n.id)) {
                split->setRatio(n.ratio);
            }
            walk(*n.first);
            walk(*n.second);
        }
    };
    walk(*state.layoutTree);
    for (WorkspacePanelView* p : std::as_const(m_panels)) {
        if (p->header()) {
            p->header()->setFocusedLook(state.focusedPanelId == p->panelId());
        }
    }
}

void WorkspaceView::resizeEvent(QResizeEvent*) {
    if (m_content) {
        m_content->setGeometry(rect());
    }
}

WorkspacePanelView* WorkspaceView::panelAt(QObject* object) const {
    for (QObject* o = object; o; o = o->parent()) {
        if (auto* p = qobject_cast<WorkspacePanelView*>(o)) {
            // The nearest panel counts only if it is the registered one; a replaced panel still
            // waiting for deletion fails this test.
            return m_panels.value(p->panelId()) == p ? p : nullptr;
        }
        if (o == this) {
            return nullptr;
        }
    }
    return nullptr;
}

bool WorkspaceView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The window object receives the same click and passes through here too; isWidgetType() sorts
    // it out.
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
        watched->isWidgetType()) {
        if (WorkspacePanelView* p = panelAt(watched)) {
            WorkspaceNotifier& workspace = m_root.get<WorkspaceNotifier>();
            if (type == QEvent::MouseButtonPress) {
                // A press that a child ignores is offered to its parents and comes by again each
                // time; the test avoids publishing the same focus repeatedly. The press itself is
                // passed on, so the control still gets it.
                if (workspace.state().focusedPanelId != p->panelId()) {
                    workspace.focusPanel(p->panelId());
                }
            } else if (workspace.state().isMulti()) {
                // A double click that a control inside the page can use stays with it.
                bool interactive = false;
                // Looks at each widget from the one clicked up to the panel, since a click often
                // lands on an inner part of a control. header() is set here, as registered panels
                // are built with one.
                for (auto* w = qobject_cast<QWidget*>(watched); w && w != p; w = w->parentWidget()) {
                    if (w->focusPolicy() & Qt::ClickFocus || w == p->header()->titleArea() ||
                        w == p->header()->maximizeButton()) {
                        interactive = true;
                        break;
                    }
                }
                if (!interactive) {
                    workspace.toggleMaximize(p->panelId());
                    // Consumed, so that the page does not also act on the double click.
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

/*
 * Keeps the workspace layout as one value and changes it by copy: a command takes the current
 * state, edits the copy and hands it to setState. Edits of the tree go through persistAndUpdate,
 * which publishes first and then starts a save. The constructor declares the key, then replaces
 * the single-panel default with the stored layout if there is one.
 */
#include "ui/desktop/workspace/workspace_notifier.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/preference_store.h"

namespace {
WorkspaceState initialState() {
    WorkspaceState s;
    s.layoutTree = LayoutTemplates::single().buildTree();
    s.templateId = QStringLiteral("single");
    return s;
}
} // namespace

WorkspaceNotifier::WorkspaceNotifier(AppRoot& root) : Notifier(initialState(), &root), m_root(root) {
    root.prefs().declareInternal(QString::fromLatin1(kPrefKey));
    loadFromPrefs();
}

void WorkspaceNotifier::loadFromPrefs() {
    // The store answers reads from memory, so the stored layout is in place before any view or
    // command sees the workspace and nothing done early can be overwritten by a late load.
    const std::optional<QString> text = m_root.prefs().getString(QString::fromLatin1(kPrefKey));
    if (!text) {
        return;
    }
    // Text that does not parse leaves the default from initialState() in place.
    if (std::optional<WorkspaceState> stored = WorkspaceState::fromJson(*text)) {
        setState(std::move(*stored));
    }
}

void WorkspaceNotifier::persistAndUpdate(WorkspaceState next) {
    setState(std::move(next));
    // `next` was moved from above, so the text comes from state(). The save is not waited for.
    fireAndForget(m_root.prefs().setString(QString::fromLatin1(kPrefKey), state().toJson()),
                  "workspace layout save");
}

void WorkspaceNotifier::setTemplate(const QString& templateId) {
    WorkspaceState next;
    next.layoutTree = LayoutTemplates::fromId(templateId).buildTree();
    next.templateId = templateId;
    // Focus must name a panel of the new tree. As `next` starts empty, a maximised panel is
    // dropped too.
    next.focusedPanelId = next.layoutTree->allPanels().first()->id;
    persistAndUpdate(std::move(next));
}

void WorkspaceNotifier::setSinglePanel(WorkspacePanel panel) {
    if (!state().layoutTree->isPanel()) {
        return;
    }
    WorkspaceState next = state();
    // The root keeps its id, so a focus on it stays valid.
    next.layoutTree = LayoutNode::panelNode(next.layoutTree->id, panel);
    persistAndUpdate(std::move(next));
}

void WorkspaceNotifier::setPanelContent(const QString& panelId, WorkspacePanel panel) {
    WorkspaceState next = state();
    next.layoutTree = updatePanelInTree(next.layoutTree, panelId, panel);
    persistAndUpdate(std::move(next));
}

void WorkspaceNotifier::resizeSplit(const QString& splitId, double delta, double total) {
    if (total <= 0) {
        return;
    }
    WorkspaceState next = state();
    // The tree takes a fraction: a delta of 60 over a total of 1200 moves the ratio by 0.05.
    next.layoutTree = resizeSplitInTree(next.layoutTree, splitId, delta / total);
    next.maximizedPanelId.reset();
    persistAndUpdate(std::move(next));
}

void WorkspaceNotifier::focusPanel(const QString& panelId) {
    WorkspaceState next = state();
    next.focusedPanelId = panelId;
    setState(std::move(next));
}

void WorkspaceNotifier::toggleMaximize(const QString& panelId) {
    WorkspaceState next = state();
    if (next.maximizedPanelId == panelId) {
        next.maximizedPanelId.reset();
    } else {
        next.maximizedPanelId = panelId;
        next.focusedPanelId = panelId;
    }
    setState(std::move(next));
}

void WorkspaceNotifier::restoreMaximized() {
    if (!state().maximizedPanelId) {
        return;
    }
    const WorkspaceState& current = state();
    // The values follow the field order of WorkspaceState.
    setState(WorkspaceState{current.layoutTree, current.templateId, current.focusedPanelId, std::nullopt});
}

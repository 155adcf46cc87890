#pragma once

#include "platform/state.h"
#include "ui/desktop/workspace/workspace_layout.h"

class AppRoot;

// The workspace layout the whole shell watches, kept under "workspace_layout_v2". Tree changes
// are stored at once; focus and maximisation live in memory only (a focus change reaches the
// store with the next tree change, and a restart never starts maximised).
class WorkspaceNotifier : public Notifier<WorkspaceState> {
    Q_OBJECT
public:
    explicit WorkspaceNotifier(AppRoot& root);

    static constexpr const char* kPrefKey = "workspace_layout_v2";

    void setTemplate(const QString& templateId);
    void setSinglePanel(WorkspacePanel panel);
    void setPanelContent(const QString& panelId, WorkspacePanel panel);
    void resizeSplit(const QString& splitId, double delta, double total);
    void focusPanel(const QString& panelId);
    void toggleMaximize(const QString& panelId);
    void restoreMaximized();

private:
    void loadFromPrefs();
    void persistAndUpdate(WorkspaceState next);

    AppRoot& m_root;
};

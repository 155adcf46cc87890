/*
 * Registers the factories and callbacks that create the flow designer's page, its parts and its
 * dialogs on demand. No widget is built here: each lambda keeps a pointer to the AppRoot and uses
 * it when it is called, so the AppRoot must outlive both the hooks and the parts.
 */
#include "ui/desktop/flow/flow_shell_hooks.h"

#include "platform/app_root.h"
#include "ui/desktop/flow/flow_bottom_bar.h"
#include "ui/desktop/flow/flow_designer_screen.h"
#include "ui/desktop/flow/flow_session_panel.h"
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/flow/flow_toolbar.h"
#include "ui/desktop/flow/session_questions.h"
#include "ui/desktop/shell/shell_hooks.h"

void installFlowDesignerParts(AppRoot& root) {
    AppRoot* r = &root;
    FlowDesignerParts& parts = root.get<FlowDesignerParts>();
    parts.toolbar = [r](QWidget* parent) -> QWidget* { return new FlowToolbar(*r, parent); };
    parts.sessionPanel = [r](QWidget* parent) -> QWidget* { return new FlowSessionPanel(*r, parent); };
    parts.bottomBar = [r](QWidget* parent) -> QWidget* { return new FlowBottomBar(*r, parent); };
    parts.openSessionSelector = [r](QWidget* context) { FlowSessionDialogs::openSessionSelector(*r, context); };
    parts.openNewSessionDialog = [r](QWidget* context) { FlowSessionDialogs::openNewSessionDialog(*r, context); };
}

void installFlowShellHooks(ShellHooks& hooks, AppRoot& root) {
    AppRoot* r = &root;
    installFlowDesignerParts(root);
    hooks.pages[3] = [r](const QString&, QWidget* parent) -> QWidget* { return new FlowDesignerScreen(*r, parent); };
    // Appended, not assigned, so confirmations registered elsewhere stay in the list. The lambda
    // passes on the answer of settleUnsavedSet as its own.
    hooks.confirmBeforeClose.append(
        [r](QWidget* context) { return SessionQuestions::settleUnsavedSet(*r, context); });
}

#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class AppLocalizations;
class JsonValue;
class JsonWriter;

// What a workspace panel shows. The index is also the shell's page number and the number kept
// in the stored layout: add to the end only.
enum class WorkspacePanel {
    library,
    collections,
    camelot,
    flowDesigner,
    history,
    analytics,
    settings,
    folders
};

constexpr int kWorkspacePanelCount = 8;
// Out-of-range indexes clamp to the nearest panel.
WorkspacePanel workspacePanelFromIndex(qint64 index);
constexpr int workspacePanelIndex(WorkspacePanel panel) {
    return static_cast<int>(panel);
}

enum class SplitAxis { horizontal, vertical };

struct LayoutNode;
using LayoutNodePtr = std::shared_ptr<const LayoutNode>;

// One immutable node of the layout tree: a panel leaf or a split of two children. Trees are
// shared between states and only the path to a change is ever copied.
struct LayoutNode {
    enum class Kind { panel, split };

    static constexpr double kMinRatio = 0.15;
    static constexpr double kMaxRatio = 0.85;

    Kind kind = Kind::panel;
    QString id;
    // Leaf:
    WorkspacePanel panel = WorkspacePanel::library;
    // Split:
    SplitAxis axis = SplitAxis::horizontal;
    double ratio = 0.5;
    LayoutNodePtr first;
    LayoutNodePtr second;

    static LayoutNodePtr panelNode(QString id, WorkspacePanel panel);
    // The ratio is clamped to kMinRatio..kMaxRatio, as on every copy of a split.
    static LayoutNodePtr splitNode(QString id, SplitAxis axis, double ratio, LayoutNodePtr first,
                                   LayoutNodePtr second);

    bool isPanel() const { return kind == Kind::panel; }
    bool isSplit() const { return kind == Kind::split; }

    int panelCount() const;
    // The leaves in depth-first order, first subtree before second.
    QList<const LayoutNode*> allPanels() const;

    // Stored form; fromJson throws JsonError on anything it cannot read.
    void writeJson(JsonWriter& writer) const;
    static LayoutNodePtr fromJson(const JsonValue& value);
};

// Copies of a tree with one change; untouched subtrees are shared, every split on the way is
// rebuilt (and so clamped again).
LayoutNodePtr resizeSplitInTree(const LayoutNodePtr& node, const QString& splitId, double ratioChange);
LayoutNodePtr updatePanelInTree(const LayoutNodePtr& node, const QString& panelId, WorkspacePanel panel);
// The leaf with that id, depth-first, or null.
const LayoutNode* findPanel(const LayoutNodePtr& root, const QString& panelId);

struct WorkspaceState {
    LayoutNodePtr layoutTree;
    QString templateId = QStringLiteral("single");
    std::optional<QString> focusedPanelId;
    // Never stored: a restart always shows the whole layout.
    std::optional<QString> maximizedPanelId;

    int panelCount() const { return layoutTree ? layoutTree->panelCount() : 0; }
    bool isMulti() const { return layoutTree && layoutTree->isSplit(); }

    QString toJson() const;
    // Empty on anything unreadable: a missing key, a value of the wrong kind, text that is not
    // a JSON object.
    static std::optional<WorkspaceState> fromJson(const QString& text);
};

// A starting layout the user can apply.
struct LayoutTemplate {
    QString id;
    QString name; // the same in every language
    LayoutNodePtr tree;
    QList<QRectF> previewRects; // in 0..1 units of a preview area, (left, top) to (right, bottom)

    LayoutNodePtr buildTree() const { return tree; }
};

namespace LayoutTemplates {
const LayoutTemplate& single();
const LayoutTemplate& dual();
const LayoutTemplate& dualWide();
const LayoutTemplate& tripleRight();
const LayoutTemplate& quad();
const LayoutTemplate& focusPlus3();
const QList<const LayoutTemplate*>& all();
// The template of that id; `single` for anything else.
const LayoutTemplate& fromId(const QString& id);
} // namespace LayoutTemplates

// One entry of a panel's content menu.
struct WorkspacePanelOption {
    QString label;
    QString icon; // a Material Icons name
    int panelIndex = 0;

    // The seven contents a user can choose (the folders panel is not offered).
    static QList<WorkspacePanelOption> all(const AppLocalizations& l10n);
};

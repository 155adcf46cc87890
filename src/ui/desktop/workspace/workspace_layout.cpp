/*
 * Holds the layout tree behind the workspace: building it, changing it, storing it as JSON and
 * offering ready-made templates. Nodes are constant once built, so a change returns a new root and
 * leaves holders of the old tree unaffected. Splits are made through splitNode, which keeps their
 * ratios in range whether they come from a template, a resize or stored text. Reading signals bad
 * input with JsonError inside the tree, and WorkspaceState::fromJson turns that into an empty
 * result.
 */
#include "ui/desktop/workspace/workspace_layout.h"

#include "l10n/app_localizations.h"
#include "platform/json.h"

#include <algorithm>

WorkspacePanel workspacePanelFromIndex(qint64 index) {
    // Clamped while still 64 bits wide, so a huge stored number cannot wrap during the cast: -3
    // becomes library and 12 becomes folders.
    return static_cast<WorkspacePanel>(std::clamp<qint64>(index, 0, kWorkspacePanelCount - 1));
}

LayoutNodePtr LayoutNode::panelNode(QString id, WorkspacePanel panel) {
    auto node = std::make_shared<LayoutNode>();
    node->kind = Kind::panel;
    node->id = std::move(id);
    node->panel = panel;
    return node;
}

// Both children must be non-null: counting, listing, writing and the tree edits all follow them
// without a check.
LayoutNodePtr LayoutNode::splitNode(QString id, SplitAxis axis, double ratio, LayoutNodePtr first,
                                    LayoutNodePtr second) {
    auto node = std::make_shared<LayoutNode>();
    node->kind = Kind::split;
    node->id = std::move(id);
    node->axis = axis;
    node->ratio = std::clamp(ratio, kMinRatio, kMaxRatio);
    node->first = std::move(first);
    node->second = std::move(second);
    return node;
}

int LayoutNode::panelCount() const {
    return isPanel() ? 1 : first->panelCount() + second->panelCount();
}

// The pointers are borrowed from the tree and stay valid only while something holds it. The quad
// template gives a, b, c, d.
QList<const LayoutNode*> LayoutNode::allPanels() const {
    if (isPanel()) {
        return {this};
    }
    return first->allPanels() + second->allPanels();
}

void LayoutNode::writeJson(JsonWriter& w) const {
    w.beginObject();
    if (isPanel()) {
        w.field("type", "panel");
        w.field("id", id);
        w.key("panelIndex");
        w.value(qint64(workspacePanelIndex(panel)));
    } else {
        w.field("type", "split");
        w.field("id", id);
        w.field("axis", axis == SplitAxis::horizontal ? "horizontal" : "vertical");
        w.key("ratio");
        w.value(ratio);
        w.key("first");
        first->writeJson(w);
        w.key("second");
        second->writeJson(w);
    }
    w.endObject();
}

LayoutNodePtr LayoutNode::fromJson(const JsonValue& value) {
    if (!value.isObject()) {
        throw JsonError("a layout node must be an object");
    }
    const std::optional<QString> type = value.optString("type");
    // Only the type "panel" is tested. Anything else, even a missing type, is read as a split and
    // must then have a split's fields.
    if (type == QLatin1String("panel")) {
        const std::optional<qint64> index = value.optInteger("panelIndex");
        const std::optional<QString> id = value.optString("id");
        if (!index || !id) {
            throw JsonError("a panel needs an integer panelIndex and a text id");
        }
        // An index outside the known panels is not an error; it is clamped, so a stored 9 loads as
        // folders.
        return panelNode(*id, workspacePanelFromIndex(*index));
    }
    const std::optional<QString> id = value.optString("id");
    const std::optional<QString> axis = value.optString("axis");
    const std::optional<double> ratio = value.optNumber("ratio");
    if (!id || !ratio) {
        throw JsonError("a split needs a text id and a number ratio");
    }
    LayoutNodePtr first = fromJson(value.requireObject("first"));
    LayoutNodePtr second = fromJson(value.requireObject("second"));
    // Any axis other than "horizontal", or none at all, gives a vertical split. A stored ratio of
    // 0.95 is loaded as 0.85.
    return splitNode(*id, axis == QLatin1String("horizontal") ? SplitAxis::horizontal : SplitAxis::vertical,
                     *ratio, std::move(first), std::move(second));
}

// ratioChange is a share of the split, not pixels: 0.6 plus 0.3 is clamped to 0.85. The search
// ends at a matching split, whose children are reused as they are. Other splits reached are
// rebuilt with equal values, so a split root comes back as a new pointer even when no id matches.
LayoutNodePtr resizeSplitInTree(const LayoutNodePtr& node, const QString& splitId, double ratioChange) {
    if (node->isPanel()) {
        return node;
    }
    if (node->id == splitId) {
        return LayoutNode::splitNode(node->id, node->axis, node->ratio + ratioChange, node->first,
                                     node->second);
    }
    return LayoutNode::splitNode(node->id, node->axis, node->ratio,
                                 resizeSplitInTree(node->first, splitId, ratioChange),
                                 resizeSplitInTree(node->second, splitId, ratioChange));
}

LayoutNodePtr updatePanelInTree(const LayoutNodePtr& node, const QString& panelId, WorkspacePanel panel) {
    if (node->isPanel()) {
        // The new leaf keeps its id, so a focusedPanelId that names it still finds it. Other
        // leaves are returned as the same nodes, and the ids of splits are not compared.
        return node->id == panelId ? LayoutNode::panelNode(node->id, panel) : node;
    }
    return LayoutNode::splitNode(node->id, node->axis, node->ratio,
                                 updatePanelInTree(node->first, panelId, panel),
                                 updatePanelInTree(node->second, panelId, panel));
}

// The result points into the tree and must not outlive it. If an id occurs twice, the first leaf
// in depth-first order wins.
const LayoutNode* findPanel(const LayoutNodePtr& root, const QString& panelId) {
    if (!root) {
        return nullptr;
    }
    for (const LayoutNode* leaf : root->allPanels()) {
        if (leaf->id == panelId) {
            return leaf;
        }
    }
    return nullptr;
}

QString WorkspaceState::toJson() const {
    JsonWriter w;
    w.beginObject();
    w.field("templateId", templateId);
    w.key("tree");
    // The state must have a tree here; unlike panelCount and isMulti, this does not check for
    // null.
    layoutTree->writeJson(w);
    w.key("focusedPanelId");
    if (focusedPanelId) {
        w.value(*focusedPanelId);
    } else {
        // No focus is written as an explicit null, so the key is present in either case.
        w.null();
    }
    w.endObject();
    return w.toString();
}

std::optional<WorkspaceState> WorkspaceState::fromJson(const QString& text) {
    try {
        const JsonDocument doc = JsonDocument::parse(text);
        const JsonValue root = doc.root();
        if (!root.isObject()) {
            return std::nullopt;
        }
        WorkspaceState state;
        // A missing template id falls back to "single" without affecting the tree, which is read
        // from its own key and not built from the template.
        state.templateId = root.optString("templateId").value_or(QStringLiteral("single"));
        state.layoutTree = LayoutNode::fromJson(root.requireObject("tree"));
        state.focusedPanelId = root.optString("focusedPanelId");
        return state;
    } catch (const JsonError&) {
        // Catches errors from any depth of the tree, so one bad node rejects the whole text and no
        // half-read state gets out.
        return std::nullopt;
    }
}

namespace {
using P = WorkspacePanel;
LayoutNodePtr leaf(const char* id, WorkspacePanel panel) {
    return LayoutNode::panelNode(QString::fromLatin1(id), panel);
}
LayoutNodePtr split(const char* id, SplitAxis axis, double ratio, LayoutNodePtr a, LayoutNodePtr b) {
    return LayoutNode::splitNode(QString::fromLatin1(id), axis, ratio, std::move(a), std::move(b));
}
// Takes the four edges, while QRectF's own four-number constructor takes a width and height:
// r(0.51, 0, 1, 1) is 0.49 wide.
QRectF r(double l, double t, double rt, double b) {
    return QRectF(QPointF(l, t), QPointF(rt, b));
}
constexpr SplitAxis H = SplitAxis::horizontal;
constexpr SplitAxis V = SplitAxis::vertical;
} // namespace

namespace LayoutTemplates {
const LayoutTemplate& single() {
    // Built on the first call and kept until the program ends, so references to it can be stored.
    // States may share its tree, since edits make new nodes.
    static const LayoutTemplate t{
        QStringLiteral("single"), QStringLiteral("Single"), leaf("a", P::library), {r(0, 0, 1, 1)}};
    return t;
}
const LayoutTemplate& dual() {
    static const LayoutTemplate t{QStringLiteral("dual"),
                                  QStringLiteral("Dual"),
                                  split("s1", H, 0.5, leaf("a", P::library), leaf("b", P::flowDesigner)),
                                  {r(0, 0, 0.49, 1), r(0.51, 0, 1, 1)}};
    return t;
}
const LayoutTemplate& dualWide() {
    static const LayoutTemplate t{QStringLiteral("dual_wide"),
                                  QStringLiteral("Asymmetric"),
                                  split("s1", H, 0.65, leaf("a", P::library), leaf("b", P::camelot)),
                                  {r(0, 0, 0.64, 1), r(0.66, 0, 1, 1)}};
    return t;
}
const LayoutTemplate& tripleRight() {
    static const LayoutTemplate t{
        QStringLiteral("triple_right"),
        QStringLiteral("1 + 2 Side"),
        split("s1", H, 0.6, leaf("a", P::library),
              split("s2", V, 0.5, leaf("b", P::flowDesigner), leaf("c", P::camelot))),
        {r(0, 0, 0.59, 1), r(0.61, 0, 1, 0.49), r(0.61, 0.51, 1, 1)}};
    return t;
}
const LayoutTemplate& quad() {
    static const LayoutTemplate t{
        QStringLiteral("quad"),
        QStringLiteral("Quad"),
        split("s1", V, 0.5, split("s2", H, 0.5, leaf("a", P::library), leaf("b", P::flowDesigner)),
              split("s3", H, 0.5, leaf("c", P::camelot), leaf("d", P::analytics))),
        {r(0, 0, 0.49, 0.49), r(0.51, 0, 1, 0.49), r(0, 0.51, 0.49, 1), r(0.51, 0.51, 1, 1)}};
    return t;
}
const LayoutTemplate& focusPlus3() {
    static const LayoutTemplate t{
        QStringLiteral("focus_3"),
        QStringLiteral("1 + 3 Side"),
        split("s1", H, 0.6, leaf("a", P::library),
              split("s2", V, 0.33, leaf("b", P::flowDesigner),
                    split("s3", V, 0.5, leaf("c", P::camelot), leaf("d", P::analytics)))),
        {r(0, 0, 0.59, 1), r(0.61, 0, 1, 0.32), r(0.61, 0.34, 1, 0.66), r(0.61, 0.68, 1, 1)}};
    return t;
}
const QList<const LayoutTemplate*>& all() {
    static const QList<const LayoutTemplate*> list{&single(),      &dual(), &dualWide(),
                                                   &tripleRight(), &quad(), &focusPlus3()};
    return list;
}
const LayoutTemplate& fromId(const QString& id) {
    // Ids are compared exactly, including case. An unknown id gives the same template that a state
    // without a stored id names.
    for (const LayoutTemplate* t : all()) {
        if (t->id == id) {
            return *t;
        }
    }
    return single();
}
} // namespace LayoutTemplates

QList<WorkspacePanelOption> WorkspacePanelOption::all(const AppLocalizations& l10n) {
    // Each number must equal the WorkspacePanel value of its content, such as 3 for flowDesigner,
    // because PanelHeader compares it with the current panel's index to place the check mark.
    // Labels are fetched at the time of the call, so another language needs a new list.
    return {
        {l10n.panelOptionLibrary(), QStringLiteral("library_music_rounded"), 0},
        {l10n.panelOptionCollections(), QStringLiteral("auto_awesome_rounded"), 1},
        {l10n.panelOptionCamelot(), QStringLiteral("donut_large_rounded"), 2},
        {l10n.panelOptionFlowDesigner(), QStringLiteral("account_tree_rounded"), 3},
        {l10n.panelOptionHistory(), QStringLiteral("history_rounded"), 4},
        {l10n.panelOptionAnalytics(), QStringLiteral("insights_rounded"), 5},
        {l10n.panelOptionSettings(), QStringLiteral("settings_rounded"), 6},
    };
}

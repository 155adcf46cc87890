/*
 * Checks the workspace layout from its data up to its live state: template trees, their JSON form,
 * the notifier that edits and stores them, then the panel options and the pane size arithmetic.
 * The JSON tests go straight through WorkspaceState::toJson and fromJson, with no application
 * root. The notifier tests each build a TestRoot, whose preferences carry the stored text across
 * restart(), and look either at the live state or at that text. The two can differ, because focus
 * and maximisation change the state without being stored, so the order of calls in those tests
 * matters.
 */
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "support/test_root.h"
#include "ui/desktop/workspace/split_view.h"
#include "ui/desktop/workspace/workspace_layout.h"
#include "ui/desktop/workspace/workspace_notifier.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace {

// Gives the panel's index as text, so a leaf that is not in the tree shows up as "none" in a
// failed comparison instead of being dereferenced as null.
QString panelOf(const WorkspaceState& s, const char* id) {
    const LayoutNode* leaf = findPanel(s.layoutTree, QString::fromLatin1(id));
    return leaf ? QString::number(workspacePanelIndex(leaf->panel)) : QStringLiteral("none");
}

// Reads the raw preference text rather than the notifier's state, which is how a test can tell a
// stored change from one that is only in memory. A key with no value gives an empty string.
QString storedLayout(TestRoot& t) {
    return t.prefs().getString(QString::fromLatin1(WorkspaceNotifier::kPrefKey)).value_or(QString());
}

TEST(WorkspaceLayout, TemplatesHaveTheirTreesAndUnknownIdsFallBackToSingle) {
    EXPECT_EQ(LayoutTemplates::all().size(), 6);
    EXPECT_EQ(LayoutTemplates::fromId(QStringLiteral("focus_3")).name, QStringLiteral("1 + 3 Side"));
    EXPECT_EQ(LayoutTemplates::fromId(QStringLiteral("nope")).id, QStringLiteral("single"));
    const LayoutNodePtr quad = LayoutTemplates::quad().buildTree();
    QStringList order;
    for (const LayoutNode* leaf : quad->allPanels()) {
        order << leaf->id + QLatin1Char('=') + QString::number(workspacePanelIndex(leaf->panel));
    }
    // Pairing id and index pins two things at once: the order in which allPanels() visits the
    // leaves and the content each one starts with.
    EXPECT_EQ(order, (QStringList{"a=0", "b=3", "c=2", "d=5"}));
    EXPECT_EQ(LayoutTemplates::focusPlus3().buildTree()->panelCount(), 4);
    EXPECT_EQ(LayoutTemplates::tripleRight().previewRects.size(), 3);
}

TEST(WorkspaceLayout, EveryTemplateSurvivesItsStoredForm) {
    for (const LayoutTemplate* t : LayoutTemplates::all()) {
        WorkspaceState state;
        state.layoutTree = t->buildTree();
        state.templateId = t->id;
        state.focusedPanelId = QStringLiteral("a");
        state.maximizedPanelId = QStringLiteral("a");
        const std::optional<WorkspaceState> back = WorkspaceState::fromJson(state.toJson());
        ASSERT_TRUE(back) << t->id.toStdString();
        // The states are compared through their JSON, so one line covers the whole tree, the
        // template id and the focus.
        EXPECT_EQ(back->toJson(), state.toJson());
        EXPECT_FALSE(back->maximizedPanelId) << "the maximised panel is never stored";
    }
}

TEST(WorkspaceLayout, StoredFormHasTheFieldsInOrder) {
    WorkspaceState state;
    state.layoutTree = LayoutTemplates::dual().buildTree();
    state.templateId = QStringLiteral("dual");
    // The exact text is pinned, not just its meaning: the order of the keys, 0.5 for the ratio,
    // and an unset focus written as null rather than left out.
    EXPECT_EQ(
        state.toJson(),
        QStringLiteral(
            "{\"templateId\":\"dual\",\"tree\":{\"type\":\"split\",\"id\":\"s1\",\"axis\":\"horizontal\","
            "\"ratio\":0.5,\"first\":{\"type\":\"panel\",\"id\":\"a\",\"panelIndex\":0},"
            "\"second\":{\"type\":\"panel\",\"id\":\"b\",\"panelIndex\":3}},\"focusedPanelId\":null}"));
}

TEST(WorkspaceLayout, ReadsStoredValuesStrictlyAndClampsNumbers) {
    // Builds a two-panel split with the given fields put in at %1. The pattern supplies the commas
    // on both sides, so the argument must have none at its ends. Both panel indexes are out of
    // range on purpose, and there is no focusedPanelId at all.
    const auto split = [](const char* extra) {
        return QStringLiteral("{\"templateId\":\"dual\",\"tree\":{\"type\":\"split\",\"id\":\"s1\",%1,"
                              "\"first\":{\"type\":\"panel\",\"id\":\"a\",\"panelIndex\":9},"
                              "\"second\":{\"type\":\"panel\",\"id\":\"b\",\"panelIndex\":-1}}}")
            .arg(QString::fromLatin1(extra));
    };
    // Ratios are held between 0.15 and 0.85, so 0.95 and 1 both read as 0.85 and 0 as 0.15. An
    // unknown or missing axis reads as vertical, but a ratio that is missing or is a string makes
    // the whole text unreadable. In those last two rows the ratio and axis columns are only
    // fillers.
    const struct {
        QString text;
        bool readable;
        double ratio;
        SplitAxis axis;
    } cases[] = {
        {split("\"axis\":\"horizontal\",\"ratio\":0.95"), true, 0.85, SplitAxis::horizontal},
        {split("\"axis\":\"horizontal\",\"ratio\":0"), true, 0.15, SplitAxis::horizontal},
        {split("\"axis\":\"horizontal\",\"ratio\":1"), true, 0.85, SplitAxis::horizontal},
        {split("\"axis\":\"diagonal\",\"ratio\":0.4"), true, 0.4, SplitAxis::vertical},
        {split("\"ratio\":0.4"), true, 0.4, SplitAxis::vertical},
        {split("\"axis\":\"horizontal\",\"ratio\":\"0.4\""), false, 0, SplitAxis::horizontal},
        {split("\"axis\":\"horizontal\""), false, 0, SplitAxis::horizontal},
    };
    for (const auto& c : cases) {
        const std::optional<WorkspaceState> s = WorkspaceState::fromJson(c.text);
        ASSERT_EQ(s.has_value(), c.readable) << c.text.toStdString();
        // An unreadable row has passed once has_value() matches; going on would dereference an
        // empty optional.
        if (!s) {
            continue;
        }
        EXPECT_DOUBLE_EQ(s->layoutTree->ratio, c.ratio);
        EXPECT_EQ(s->layoutTree->axis, c.axis);
        // Indexes are pulled to the nearest end of the range instead of spoiling the value: 9
        // becomes 7 and -1 becomes 0.
        EXPECT_EQ(panelOf(*s, "a"), QStringLiteral("7")) << "9 reads as folders";
        EXPECT_EQ(panelOf(*s, "b"), QStringLiteral("0")) << "-1 reads as library";
        EXPECT_FALSE(s->focusedPanelId);
    }
    // A split without "type" reads as a split; a panel without "id" spoils the whole value.
    EXPECT_TRUE(WorkspaceState::fromJson(
        QStringLiteral("{\"tree\":{\"id\":\"s1\",\"axis\":\"vertical\",\"ratio\":0.5,\"first\":{\"type\":"
                       "\"panel\",\"id\":\"a\","
                       "\"panelIndex\":0},\"second\":{\"type\":\"panel\",\"id\":\"b\",\"panelIndex\":1}}}")));
    EXPECT_FALSE(WorkspaceState::fromJson(
        QStringLiteral("{\"templateId\":\"single\",\"tree\":{\"type\":\"panel\",\"panelIndex\":0}}")));
    // A panel index has to be written as an integer: 1.0 is refused although its value is whole.
    EXPECT_FALSE(WorkspaceState::fromJson(QStringLiteral(
        "{\"templateId\":\"single\",\"tree\":{\"type\":\"panel\",\"id\":\"a\",\"panelIndex\":1.0}}")));
    // Valid JSON is not enough, since the outermost value must be an object.
    EXPECT_FALSE(WorkspaceState::fromJson(QStringLiteral("[1,2]")));
    EXPECT_FALSE(WorkspaceState::fromJson(QStringLiteral("not json")));
    const std::optional<WorkspaceState> noTemplate = WorkspaceState::fromJson(
        QStringLiteral("{\"tree\":{\"type\":\"panel\",\"id\":\"a\",\"panelIndex\":2}}"));
    ASSERT_TRUE(noTemplate);
    // A missing template id becomes "single", while the tree beside it is still read.
    EXPECT_EQ(noTemplate->templateId, QStringLiteral("single"));
    const std::optional<WorkspaceState> unknown = WorkspaceState::fromJson(QStringLiteral(
        "{\"templateId\":\"mosaic\",\"tree\":{\"type\":\"panel\",\"id\":\"a\",\"panelIndex\":2},"
        "\"focusedPanelId\":\"a\"}"));
    ASSERT_TRUE(unknown);
    // An unknown template id is kept as it was stored. That differs from LayoutTemplates::fromId,
    // which answers an unknown id with the single template.
    EXPECT_EQ(unknown->templateId, QStringLiteral("mosaic"));
    EXPECT_EQ(unknown->focusedPanelId, QStringLiteral("a"));
}

TEST(WorkspaceNotifier, FirstStartIsTheSingleLibraryAndAStoredLayoutSurvivesARestart) {
    TestRoot t;
    {
        WorkspaceNotifier& w = t.root().get<WorkspaceNotifier>();
        EXPECT_EQ(w.state().templateId, QStringLiteral("single"));
        EXPECT_FALSE(w.state().isMulti());
        EXPECT_FALSE(w.state().focusedPanelId);
        w.setTemplate(QStringLiteral("dual"));
        // The drag is a share of the total: 140 / 1400 = 0.1, added to the dual template's 0.5,
        // gives the 0.6 expected after the restart.
        w.resizeSplit(QStringLiteral("s1"), 140, 1400);
        w.focusPanel(QStringLiteral("b"));
        // This tree change is what carries the focus on "b" into the store, because focusPanel()
        // by itself writes nothing. Swapping these two calls would leave a different focus stored.
        w.setPanelContent(QStringLiteral("b"), WorkspacePanel::history);
        w.toggleMaximize(QStringLiteral("a"));
    }
    WorkspaceNotifier& again = t.restart().get<WorkspaceNotifier>();
    EXPECT_EQ(again.state().templateId, QStringLiteral("dual"));
    EXPECT_DOUBLE_EQ(again.state().layoutTree->ratio, 0.6);
    EXPECT_EQ(panelOf(again.state(), "b"), QStringLiteral("4"));
    // focusing "a" by maximising happened after the last tree change, so the store has "b"
    EXPECT_EQ(again.state().focusedPanelId, QStringLiteral("b"));
    EXPECT_FALSE(again.state().maximizedPanelId);
}

TEST(WorkspaceNotifier, UnreadableStoredTextKeepsTheSingleLayout) {
    TestRoot t;
    // The text is well-formed JSON whose tree is a number, so it is the layout reader that has to
    // refuse it. Waiting for the write makes sure the text is in place before the restart reads
    // it.
    QCoro::waitFor(t.prefs().setString(QString::fromLatin1(WorkspaceNotifier::kPrefKey),
                                       QStringLiteral("{\"tree\":3}")));
    WorkspaceNotifier& w = t.restart().get<WorkspaceNotifier>();
    EXPECT_EQ(w.state().templateId, QStringLiteral("single"));
    EXPECT_EQ(panelOf(w.state(), "a"), QStringLiteral("0"));
}

TEST(WorkspaceNotifier, OperationsChangeWhatTheyShouldAndStoreOnlyTreeChanges) {
    TestRoot t;
    WorkspaceNotifier& w = t.root().get<WorkspaceNotifier>();
    int changes = 0;
    QObject context;
    // Counts notifications. The counter is set back to 0 before each group of calls that must not
    // notify, so earlier changes do not blur the result.
    w.watch(&context, [&] { ++changes; });

    // Works here because the first layout is a single leaf; the same call on the quad layout
    // further down must leave the tree alone.
    w.setSinglePanel(WorkspacePanel::camelot);
    EXPECT_EQ(panelOf(w.state(), "a"), QStringLiteral("2"));
    w.setTemplate(QStringLiteral("quad"));
    EXPECT_EQ(w.state().focusedPanelId, QStringLiteral("a"));
    EXPECT_EQ(w.state().templateId, QStringLiteral("quad"));
    const QString afterTemplate = storedLayout(t);

    w.setSinglePanel(WorkspacePanel::history); // a split root: nothing happens
    EXPECT_EQ(panelOf(w.state(), "a"), QStringLiteral("0"));

    changes = 0;
    // The total is the divisor of the drag, so 0 has to be turned away before any arithmetic, with
    // no notification and no write.
    w.resizeSplit(QStringLiteral("s1"), 50, 0);
    EXPECT_EQ(changes, 0) << "a total of 0 changes nothing";
    EXPECT_EQ(storedLayout(t), afterTemplate);
    // A drag of 1000 over 100 would add 10 to the ratio, which is cut to the upper limit of 0.85.
    // In the quad tree "s3" is the root's second child, hence second->ratio below.
    w.resizeSplit(QStringLiteral("s3"), 1000, 100);
    EXPECT_DOUBLE_EQ(w.state().layoutTree->second->ratio, 0.85);

    w.toggleMaximize(QStringLiteral("c"));
    EXPECT_EQ(w.state().maximizedPanelId, QStringLiteral("c"));
    EXPECT_EQ(w.state().focusedPanelId, QStringLiteral("c"));
    // Toggling another panel moves the maximisation straight to it; only toggling the maximised
    // panel itself ends it.
    w.toggleMaximize(QStringLiteral("d"));
    EXPECT_EQ(w.state().maximizedPanelId, QStringLiteral("d"));
    w.toggleMaximize(QStringLiteral("d"));
    EXPECT_FALSE(w.state().maximizedPanelId);

    w.toggleMaximize(QStringLiteral("b"));
    w.setPanelContent(QStringLiteral("b"), WorkspacePanel::settings);
    EXPECT_EQ(w.state().maximizedPanelId, QStringLiteral("b")) << "a content change keeps the maximisation";
    const QString beforeUnmatched = storedLayout(t);
    // No leaf has the id "zz", so the tree must come out the same and its stored text with it.
    w.setPanelContent(QStringLiteral("zz"), WorkspacePanel::settings);
    EXPECT_EQ(storedLayout(t), beforeUnmatched) << "stored again, unchanged";
    w.resizeSplit(QStringLiteral("s2"), 10, 1000);
    EXPECT_FALSE(w.state().maximizedPanelId) << "a resize clears it";

    w.toggleMaximize(QStringLiteral("a"));
    // Choosing the template already in use still builds a fresh tree: "b", set to settings above,
    // goes back to 3, and the maximisation ends.
    w.setTemplate(QStringLiteral("quad"));
    EXPECT_FALSE(w.state().maximizedPanelId);
    EXPECT_EQ(panelOf(w.state(), "b"), QStringLiteral("3")) << "the template's contents are back";

    changes = 0;
    w.restoreMaximized();
    EXPECT_EQ(changes, 0) << "nothing maximised: the state is not replaced";
    w.focusPanel(QStringLiteral("d"));
    EXPECT_EQ(storedLayout(t), storedLayout(t));
    // The last tree change was setTemplate(), made while "a" had the focus, so the later focus on
    // "d" must not appear in the stored text.
    EXPECT_FALSE(storedLayout(t).contains(QStringLiteral("\"focusedPanelId\":\"d\"")))
        << "focus alone is not stored";
}

TEST(WorkspaceLayout, PanelOptionsAreTheSevenPagesInTheCurrentLanguage) {
    const QList<WorkspacePanelOption> en =
        WorkspacePanelOption::all(lookupAppLocalizations(QStringLiteral("en")));
    const QList<WorkspacePanelOption> es =
        WorkspacePanelOption::all(lookupAppLocalizations(QStringLiteral("es")));
    ASSERT_EQ(en.size(), 7);
    QStringList enLabels, esLabels;
    for (int i = 0; i < 7; ++i) {
        // An option's place in the list must equal its panel index. Index 7, which stored layouts
        // can hold, is not offered here.
        EXPECT_EQ(en[i].panelIndex, i);
        enLabels << en[i].label;
        esLabels << es[i].label;
    }
    // Three labels differ between the languages: library, history and settings. The other four are
    // expected to be the same text in both.
    EXPECT_EQ(enLabels, (QStringList{"Library", "Collections", "CAMELOT WHEEL", "FLOW DESIGNER", "History",
                                     "Analytics", "SETTINGS"}));
    EXPECT_EQ(esLabels, (QStringList{"Biblioteca", "Collections", "CAMELOT WHEEL", "FLOW DESIGNER",
                                     "Historial", "Analytics", QString::fromUtf8("CONFIGURACIÓN")}));
}

TEST(SplitView, PaneSizesKeepTheirMinimumsAndNeverGoNegative) {
    // The panes share the extent less 6: 806 gives 800, split 400 and 400. The minimum is 100
    // across and 80 down. For 406 at 0.15, the first pane's share of 400 is 60, so it is raised to
    // 100 and the second gets 300. When both minimums cannot fit, only the ratio counts: 100 at
    // 0.85 shares 94 as 80 and 14. An extent of 3 is less than the 6 taken off, and both panes end
    // at 0.
    const struct {
        int extent;
        double ratio;
        SplitAxis axis;
        int first;
        int second;
    } cases[] = {
        {806, 0.5, SplitAxis::horizontal, 400, 400},
        {406, 0.15, SplitAxis::horizontal, 100, 300},
        {406, 0.85, SplitAxis::horizontal, 300, 100},
        {366, 0.15, SplitAxis::vertical, 80, 280},
        {366, 0.85, SplitAxis::vertical, 280, 80},
        // Too small for both minimums: shared by the ratio, nothing negative.
        {150, 0.5, SplitAxis::horizontal, 72, 72},
        {100, 0.85, SplitAxis::vertical, 80, 14},
        {3, 0.5, SplitAxis::horizontal, 0, 0},
    };
    for (const auto& c : cases) {
        const PaneExtents e = splitPaneExtents(c.extent, c.ratio, c.axis);
        EXPECT_EQ(e.first, c.first) << c.extent << " @" << c.ratio;
        EXPECT_EQ(e.second, c.second) << c.extent << " @" << c.ratio;
        EXPECT_GE(e.first, 0);
        EXPECT_GE(e.second, 0);
    }
}

} // namespace

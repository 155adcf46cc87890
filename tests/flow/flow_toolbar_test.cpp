/*
 * Exercises the toolbar above the flow canvas against a real designer, with the menu, the notices
 * and the export dialog replaced by recorders. A test puts tracks in the set, shows a toolbar of a
 * given width, uses its controls and then compares the designer's state with what the toolbar
 * displays. Saving and sorting are tasks that may end after the click, so tests wait for them or
 * hold the workers back to change the set in between. The last two tests switch the language and
 * check which session names follow it.
 */
#include "flow/flow_session_fixture.h"

#include "domain/session_sort_mode.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "support/blocked_workers.h"
#include "ui/desktop/flow/flow_bottom_bar.h"
#include "ui/desktop/flow/flow_toolbar.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

namespace flow_toolbar_test {

// Four library tracks, t0 to t3, and an empty set to begin with. A test adds its own tracks and
// calls show() for a toolbar.
class FlowToolbarTest : public ::testing::Test {
public:
    FlowToolbarTest() {
        f.setLibraryOf(4);
        // Besides recording the call, having this hook is what makes the Export button appear, so
        // the width test relies on it too.
        f.root().get<ShellHooks>().showExportDialog =
            [this](const QString& name, const QList<TrackMeta>& tracks)
            -> QCoro::Task<std::optional<ShellExportResult>> {
            exported.append({name, tracks});
            co_return std::nullopt;
        };
    }
    // The argument is the width left for the controls; the widget itself is 32 wider, so show(400)
    // makes a toolbar of 432. A further call makes another toolbar and does not delete the one
    // before.
    FlowToolbar* show(int availableWidth) {
        toolbar = f.place(new FlowToolbar(f.root()), QSize(availableWidth + 32, FlowToolbar::kHeight));
        return toolbar;
    }
    static void tap(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        FlowFixture::settle();
    }

    FlowSessionFixture f;
    FlowToolbar* toolbar = nullptr;
    // Name and tracks of each export call, in order.
    QList<std::pair<QString, QList<TrackMeta>>> exported;
};

TEST_F(FlowToolbarTest, ControlsDropOutAsTheBarNarrows) {
    // An unsaved set of two tracks, so that the modified dot and the figures have a reason to show
    // and width alone decides what is hidden.
    f.addToSet({"t0", "t1"});
    // Widths come in pairs on both sides of a limit: 399 and 400, 749 and 750, 899 and 900. Sort,
    // template, grid, zoom and export appear at 750, figures and button labels at 900.
    const struct {
        int width;
        bool controls;
        bool stats;
        bool labels;
        // Largest width of the name. QWIDGETSIZE_MAX is Qt's value for no limit, so below 400 the
        // name may take what room there is.
        int nameMax;
    } cases[] = {{399, false, false, false, QWIDGETSIZE_MAX}, {400, false, false, false, 120},
                 {749, false, false, false, 120},             {750, true, false, false, 120},
                 {899, true, false, false, 120},              {900, true, true, true, 200}};
    for (const auto& c : cases) {
        FlowToolbar* t = show(c.width);
        SCOPED_TRACE(c.width);
        EXPECT_TRUE(t->nameView()->isVisible());
        EXPECT_TRUE(t->modifiedDot()->isVisible());
        // The dot shrinks from 8 to 6 at the same limit where the name loses its maximum.
        EXPECT_EQ(t->modifiedDot()->width(), c.width < 400 ? 6 : 8);
        EXPECT_TRUE(t->saveButton()->isVisible());
        EXPECT_EQ(t->saveButton()->showsLabel(), c.labels);
        EXPECT_EQ(t->sortButton()->isVisible(), c.controls);
        EXPECT_EQ(t->templateButton()->isVisible(), c.controls);
        EXPECT_EQ(t->gridToggle()->isVisible(), c.controls);
        EXPECT_EQ(t->zoomLabel()->isVisible(), c.controls);
        EXPECT_EQ(t->exportButton()->isVisible(), c.controls);
        EXPECT_EQ(t->exportButton()->showsLabel(), c.labels);
        EXPECT_EQ(t->stats()->isVisible(), c.stats);
        EXPECT_EQ(t->nameView()->maximumWidth(), c.nameMax);
        EXPECT_LE(t->nameView()->width(), c.nameMax);
        // A tooltip only where the label is hidden.
        EXPECT_EQ(t->saveButton()->toolTip(), c.labels ? QString() : QStringLiteral("Save"));
        // Removed before the next width, so one toolbar at a time is in the window.
        delete t;
    }
}

TEST_F(FlowToolbarTest, EnabledStatesFollowTheSetSize) {
    FlowToolbar* t = show(1000);
    // Read anew on each call, in the order sort, template, export, save.
    const auto states = [&] {
        return std::array<bool, 4>{t->sortButton()->isEnabled(), t->templateButton()->isEnabled(),
                                   t->exportButton()->isEnabled(), t->saveButton()->isEnabled()};
    };
    EXPECT_EQ(states(), (std::array<bool, 4>{false, false, false, false}));
    EXPECT_FALSE(t->stats()->isVisible());
    f.addToSet({"t0"});
    // One track can be exported and saved, but there is nothing to order yet, so sort and template
    // wait for a second one.
    EXPECT_EQ(states(), (std::array<bool, 4>{false, false, true, true}));
    ASSERT_TRUE(t->stats()->isVisible());
    EXPECT_EQ(t->stats()->chips().size(), 2);
    EXPECT_EQ(t->stats()->chips().first().text, QStringLiteral("1 track"));
    f.addToSet({"t1"});
    EXPECT_EQ(states(), (std::array<bool, 4>{true, true, true, true}));
    // The third chip is the score, which needs at least two tracks; its text and colour both come
    // from the same number.
    ASSERT_EQ(t->stats()->chips().size(), 3);
    const int score = f.designer().state().setScore();
    EXPECT_EQ(t->stats()->chips().at(2).text, QString::number(score) + QStringLiteral("/100"));
    EXPECT_EQ(t->stats()->chips().at(2).color, FlowSessionRules::scoreChipColor(score));
    // A disabled sort button opens no menu.
    f.designer().removeTrack(1);
    // Back to one track, so the button is disabled again. The recorder must show that the click
    // never reached the menu.
    tap(t->sortButton());
    EXPECT_TRUE(f.menu->shown.isEmpty());
}

TEST_F(FlowToolbarTest, RenameInPlaceKeepsBlanksAndIgnoresAnEmptyField) {
    f.addToSet({"t0"});
    FlowToolbar* t = show(1000);
    f.designer().renameSession(QStringLiteral("Warm-up"));
    // A double click on the name opens the field in its place, filled with the current name.
    QTest::mouseDClick(t->nameView(), Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(t->isEditing());
    EXPECT_TRUE(t->nameField()->isVisible());
    EXPECT_EQ(t->nameField()->text(), QStringLiteral("Warm-up"));
    EXPECT_EQ(t->nameField()->maxLength(), 200);
    // An empty field ends the editing and leaves the old name, while the blanks entered below are
    // taken as a name. Nothing trims the text.
    t->nameField()->setText(QString());
    QTest::keyClick(t->nameField(), Qt::Key_Return);
    EXPECT_FALSE(t->isEditing());
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Warm-up"));
    t->startEditing();
    t->nameField()->setText(QStringLiteral("  "));
    QTest::keyClick(t->nameField(), Qt::Key_Return);
    EXPECT_FALSE(t->isEditing());
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("  "));
    EXPECT_EQ(t->nameView()->name(), QStringLiteral("  "));
}

TEST_F(FlowToolbarTest, ZoomLabelShowsItsLimitsAndResets) {
    f.addToSet({"t0", "t1"});
    FlowToolbar* t = show(1000);
    EXPECT_EQ(t->zoomLabel()->text(), QStringLiteral("100%"));
    // More clicks than the way from 100% to 200% takes, so the surplus ones show that the zoom
    // stops at its limit. The 20 clicks below do the same down to 50%.
    for (int i = 0; i < 15; ++i) {
        tap(t->zoomInButton());
    }
    EXPECT_EQ(t->zoomLabel()->text(), QStringLiteral("200%"));
    for (int i = 0; i < 20; ++i) {
        tap(t->zoomOutButton());
    }
    EXPECT_EQ(t->zoomLabel()->text(), QStringLiteral("50%"));
    // Moves the canvas first, so that the click on the label has both a zoom and an offset to
    // reset.
    f.designer().panCanvas(QPointF(40, 10));
    tap(t->zoomLabel());
    EXPECT_EQ(t->zoomLabel()->text(), QStringLiteral("100%"));
    EXPECT_EQ(f.designer().state().canvasOffset, QPointF());
    // The toggles flip their flags and show them.
    tap(t->gridToggle());
    // The grid is on at the start, so one tap turns it off and the toggle loses its highlight.
    EXPECT_FALSE(f.designer().state().showGrid);
    EXPECT_FALSE(t->gridToggle()->highlight().has_value());
}

TEST_F(FlowToolbarTest, SaveShowsItsNoticeOnlyWhenTheStoreTookIt) {
    f.addToSet({"t0", "t1"});
    FlowToolbar* t = show(1000);
    tap(t->saveButton());
    // The save runs on after the tap; the flag clears when the store has taken the set, and the
    // notice is waited for separately.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !f.designer().state().isModified; }));
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return f.noticeTexts().contains(QStringLiteral("Session saved")); }));
    EXPECT_EQ(f.notices->requested().last().background, QColor::fromRgba(0xFF388E3Cu));
    EXPECT_EQ(f.notices->requested().last().durationMs, 2000);

    f.addToSet({"t2"});
    // Makes the store refuse writes for the next save only; it is switched back right after.
    f.store().failWrites = true;
    // Waits on the save itself instead of tapping, so the failure notice is already there when the
    // texts are read.
    QCoro::waitFor(t->save());
    f.store().failWrites = false;
    EXPECT_TRUE(f.designer().state().isModified);
    const QStringList texts = f.noticeTexts();
    // Still the one from the first save: a failed one must not add another, and the set stays
    // marked as modified.
    EXPECT_EQ(texts.count(QStringLiteral("Session saved")), 1);
    EXPECT_EQ(texts.last(), QStringLiteral("Could not save the session: the disk is full")) << "with its cause";
    EXPECT_TRUE(t->modifiedDot()->isVisible());
}

TEST_F(FlowToolbarTest, AutoSortShowsTheChosenModeAndMenusApplyTheirChoice) {
    f.addToSet({"t0", "t1", "t2", "t3"});
    FlowToolbar* t = show(1000);
    // The menu recorder picks this entry for the user as soon as a menu is shown.
    f.menu->answer = QStringLiteral("auto");
    tap(t->sortButton());
    ASSERT_EQ(f.menu->shown.size(), 1);
    // The dashes are separators. This order is what the user sees, so a new sort mode has to be
    // added here as well.
    EXPECT_EQ(entryIds(f.menu->shown.first()),
              (QStringList{"auto", "-", "suggested", "energy", "harmonic", "bpm", "-", "manual"}));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return f.noticeTexts().size() == 1; }));
    const std::optional<SessionSortMode> mode = f.designer().state().activeSortMode;
    // "auto" is not a mode of its own: the designer settles on a concrete one, and that one is
    // named in the notice and kept as active.
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(f.noticeTexts().first(),
              QStringLiteral("Optimal order: ") + SessionSortModeExt::labelL10n(*mode, AppLocalizations::of(f.root())));
    EXPECT_EQ(f.notices->requested().first().durationMs, 2000);

    f.menu->answer = QStringLiteral("bpm");
    tap(t->sortButton());
    // Waits for the designer to take the new mode, after which the button shows its label and is
    // highlighted.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return f.designer().state().activeSortMode == SessionSortMode::bpm; }));
    EXPECT_EQ(t->sortButton()->text(), SessionSortModeExt::labelL10n(SessionSortMode::bpm, AppLocalizations::of(f.root())));
    EXPECT_TRUE(t->sortButton()->highlight().has_value());

    f.menu->answer = QStringLiteral("club");
    tap(t->templateButton());
    ASSERT_TRUE(f.designer().state().activeTemplate.has_value());
    EXPECT_EQ(f.designer().state().activeTemplate->id, QStringLiteral("club"));
    // "none" comes first, apart from the templates, and choosing it below clears the template and
    // brings back the button's general label.
    EXPECT_EQ(entryIds(f.menu->shown.last()).mid(0, 2), (QStringList{"none", "-"}));
    EXPECT_EQ(f.menu->shown.last().size(), 8);
    f.menu->answer = QStringLiteral("none");
    tap(t->templateButton());
    EXPECT_FALSE(f.designer().state().activeTemplate.has_value());
    EXPECT_EQ(t->templateButton()->text(), QStringLiteral("Templates"));
}

// A large set is sorted on a worker; a change of the set meanwhile drops the result, and the DJ
// is told the order was not changed, whichever sort was chosen.
TEST_F(FlowToolbarTest, ASortDroppedBecauseTheSetChangedSaysTheOrderWasNotChanged) {
    // Sets of more than two tracks are sorted on a worker, so three are enough to test it.
    f.designer().setOrderOnWorkerAbove(2);
    f.addToSet({"t3", "t1", "t2"});
    FlowToolbar* t = show(1000);
    const QString dropped = QStringLiteral("The set changed while it was being sorted: the order was not changed");
    for (const char* choice : {"auto", "bpm", "energy"}) {
        SCOPED_TRACE(choice);
        // Notices pile up over the rounds, so the new one is found by counting from here.
        const qsizetype before = f.noticeTexts().size();
        {
            // Keeps the workers from starting while it is held, which leaves time to change the
            // set in the middle of a sort.
            BlockedWorkers workers;
            QCoro::Task<> sorting = t->chooseSort(QString::fromLatin1(choice));
            // Proves that the sort is really waiting; had it finished already, the change below
            // would come too late to test anything.
            ASSERT_FALSE(sorting.isReady());
            f.addToSet({"t0"});
            // Has to come before the wait, as the sort cannot end while the workers are held.
            workers.release();
            QCoro::waitFor(std::move(sorting));
        }
        // The order from before the sort, with the added track at the end: the late result was not
        // applied to any part of the set.
        EXPECT_EQ(f.nodeIds(), (QStringList{"t3", "t1", "t2", "t0"}));
        ASSERT_EQ(f.noticeTexts().size(), before + 1);
        EXPECT_EQ(f.noticeTexts().last(), dropped);
        // Takes t0 out again, so the next choice starts from the same three tracks.
        f.designer().removeTrack(3);
    }
    // Unchanged meanwhile, the sort applies and tells nothing of a drop.
    const qsizetype shown = f.noticeTexts().size();
    QCoro::waitFor(t->chooseSort(QStringLiteral("bpm")));
    // The start order was t3, t1, t2, so this can only come from the sort having been applied. A
    // sort by a named mode that succeeds gives no notice.
    EXPECT_EQ(f.nodeIds(), (QStringList{"t1", "t2", "t3"}));
    EXPECT_EQ(f.noticeTexts().size(), shown);
}

// What the DJ is told follows the sort just chosen, never an earlier one: after a dropped sort,
// a sort of a set emptied meanwhile has nothing to drop.
TEST_F(FlowToolbarTest, ASortIsToldByItsOwnOutcomeNotAnEarlierOnes) {
    f.designer().setOrderOnWorkerAbove(2);
    f.addToSet({"t3", "t1", "t2"});
    FlowToolbar* t = show(1000);
    {
        // Produces one dropped sort first, so a remembered outcome would show up in the cases
        // below.
        BlockedWorkers workers;
        QCoro::Task<> sorting = t->chooseSort(QStringLiteral("bpm"));
        f.addToSet({"t0"});
        workers.release();
        QCoro::waitFor(std::move(sorting));
    }
    ASSERT_EQ(f.noticeTexts().last(),
              QStringLiteral("The set changed while it was being sorted: the order was not changed"));
    // Removes from the end, so the indexes of the tracks still to go do not shift.
    for (int i = f.designer().state().trackCount(); i > 0; --i) {
        f.designer().removeTrack(i - 1);
    }
    // On an empty set the named sorts say nothing. "auto" still reports its choice, and with
    // nothing to order that is Manual.
    const struct {
        const char* choice;
        QStringList told;
    } cases[] = {{"bpm", {}}, {"energy", {}}, {"auto", {QStringLiteral("Optimal order: Manual")}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        const qsizetype before = f.noticeTexts().size();
        QCoro::waitFor(t->chooseSort(QString::fromLatin1(c.choice)));
        // Everything said since before, so an extra notice fails the test as well as a wrong one.
        EXPECT_EQ(f.noticeTexts().mid(before), c.told);
    }
}

TEST_F(FlowToolbarTest, ExportHandsTheSetUnderACleanedName) {
    f.addToSet({"t0", "t1"});
    FlowToolbar* t = show(1000);
    f.designer().renameSession(QStringLiteral("Friday night/set"));
    tap(t->exportButton());
    ASSERT_EQ(exported.size(), 1);
    // The space becomes an underscore and the slash is dropped, since it would split a file name
    // into folders.
    EXPECT_EQ(exported.first().first, QStringLiteral("Friday_nightset"));
    EXPECT_EQ(exported.first().second.size(), 2);
    EXPECT_EQ(exported.first().second.first().id, QStringLiteral("t0"));
    // Without the export dialog there is no Export button.
    f.root().get<ShellHooks>().showExportDialog = nullptr;
    // At 1000 there is room for the button, so the missing hook is the only reason for it to be
    // hidden.
    FlowToolbar* other = show(1000);
    EXPECT_FALSE(other->exportButton()->isVisible());
}

// The set the designer starts with is named in the window's language, and the toolbar's toggles
// and the bottom bar's pointer hints are in it too; a name the DJ gave, saved or loaded stays as
// it is.
TEST_F(FlowToolbarTest, TheDefaultNameAndTheHintsFollowTheWindowsLanguage) {
    // Waits for the language to be set and for the widgets to take it. A failed ASSERT in here
    // leaves the lambda but not the test.
    const auto setLanguage = [&](const char* language) {
        ASSERT_TRUE(QCoro::waitFor(f.root().get<LocaleNotifier>().setLocale(QString::fromLatin1(language))));
        FlowFixture::settle();
    };
    FlowToolbar* t = show(1000);
    auto* bar = f.place(new FlowBottomBar(f.root()), QSize(1000, FlowBottomBar::kHeight));
    // Gathers text and tooltip of the two toggles, then key and label of each pointer hint, so one
    // comparison covers all of them. The lists below use the same order.
    const auto hints = [bar, t] {
        QStringList shown{t->gridToggle()->text(), t->gridToggle()->toolTip(), t->linksToggle()->text(),
                          t->linksToggle()->toolTip()};
        for (const FlowBottomBar::Hint& hint : bar->hints()) {
            shown << hint.key << hint.label;
        }
        return shown;
    };
    const QStringList english{"Grid", "Grid",      "Links", "Links",     "Scroll",
                              "Zoom", "Ctrl+Drag", "Pan",   "Dbl-Click", "Play"};
    const QStringList spanish{"Cuadrícula", "Cuadrícula",     "Conexiones", "Conexiones", "Rueda",
                              "Zoom",       "Ctrl+Arrastrar", "Mover",      "Doble clic", "Reproducir"};
    EXPECT_EQ(t->nameView()->name(), QStringLiteral("New Session"));
    EXPECT_EQ(hints(), english);
    setLanguage("es");
    EXPECT_EQ(t->nameView()->name(), QStringLiteral("Nueva sesión"));
    EXPECT_EQ(hints(), spanish);
    // Tracks do not count as naming the set, so its name must still change with the language
    // afterwards.
    f.addToSet({"t0", "t1"});
    setLanguage("en");
    EXPECT_EQ(t->nameView()->name(), QStringLiteral("New Session")) << "tracks added leave the set unnamed";
    EXPECT_EQ(hints(), english);
    setLanguage("es");
    // The designer's own state is translated, not merely the text on the toolbar, and this is the
    // name that gets saved.
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Nueva sesión"));

    // Saved under the Spanish default, it keeps that name in English.
    QCoro::waitFor(f.designer().saveSession());
    ASSERT_EQ(f.root().get<SavedSessionsNotifier>().state().size(), 1);
    EXPECT_EQ(f.root().get<SavedSessionsNotifier>().state().at(0).name, QStringLiteral("Nueva sesión"));
    setLanguage("en");
    // Saving fixed the name: it happens to be the Spanish default, but it now belongs to a stored
    // session and is no longer translated.
    EXPECT_EQ(t->nameView()->name(), QStringLiteral("Nueva sesión"));

    // A stored session named "New Session" reads so in Spanish.
    f.designer().loadSession(f.session(QStringLiteral("9"), QStringLiteral("New Session"), {"t2"}));
    setLanguage("es");
    // Equal to the English default and still left alone, so a default is not recognised by
    // comparing texts.
    EXPECT_EQ(t->nameView()->name(), QStringLiteral("New Session"));
}

// A designer first opened in the Spanish window names its set in Spanish; a name the DJ typed
// stays when the language changes.
TEST(FlowDefaultName, ASetNamedByTheDjKeepsItsName) {
    FlowSessionFixture f("es");
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Nueva sesión"));
    // Types exactly the text of the default. The rename alone makes it the DJ's name, so the
    // switch to English must not turn it into "New Session".
    f.designer().renameSession(QStringLiteral("Nueva sesión"));
    ASSERT_TRUE(QCoro::waitFor(f.root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))));
    FlowFixture::settle();
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Nueva sesión"));
}

} // namespace flow_toolbar_test

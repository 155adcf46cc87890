/*
 * Drives the dialog that lists saved sessions the way a user does: it clicks the bottom bar's
 * buttons, hovers and taps cards, and then reads the designer and the stored sessions to see what
 * changed. The fixture owns the library of 24 tracks and the bar, and records what is handed to
 * export. The tests cover what a card shows, exporting, deleting, loading over unsaved changes,
 * the question on closing the window, building cards while scrolling, and hover fades. Actions are
 * followed by a settle or a wait, because dialogs, saves and figures may finish after the click
 * returns. A last test checks the layout arithmetic of the chips on its own.
 */
#include "flow/flow_session_fixture.h"

#include "platform/async.h"
#include "support/test_data.h"
#include "ui/desktop/flow/flow_bottom_bar.h"
#include "ui/desktop/flow/flow_shell_hooks.h"
#include "providers/session_card_figures_cache.h"
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/widgets/flow_layout.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVariantAnimation>

#include <QApplication>

#include <gtest/gtest.h>

namespace flow_session_selector_test {

// Shared set-up for the selector tests. Nothing is stored at first, so a test has to store its
// sessions before it opens the selector.
class FlowSessionSelectorTest : public ::testing::Test {
public:
    FlowSessionSelectorTest() {
        f.setLibraryOf(24);
        // Stands in for the export dialog: it notes the name and tracks it was given and returns
        // no result, as if nothing had been exported.
        f.root().get<ShellHooks>().showExportDialog =
            [this](const QString& name, const QList<TrackMeta>& tracks)
            -> QCoro::Task<std::optional<ShellExportResult>> {
            exported.append({name, tracks});
            co_return std::nullopt;
        };
        bar = f.place(new FlowBottomBar(f.root()), QSize(1000, FlowBottomBar::kHeight));
    }

    // Goes through the bar's load button instead of calling the dialog directly, so the button's
    // wiring is tested too.
    FlowSessionSelector* openSelector() {
        QTest::mouseClick(bar->loadButton(), Qt::LeftButton);
        FlowFixture::settle();
        return selector();
    }
    // Looks the dialog up afresh and gives null when none is open; tests use that null to check
    // that the selector has closed.
    FlowSessionSelector* selector() {
        return qobject_cast<FlowSessionSelector*>(LibraryFixture::openDialog(&f.window, QStringLiteral("flowSessionSelector")));
    }
    // Consecutive library ids: ids(3, 5) gives t5, t6 and t7. The library ends at t23, so from +
    // count must not go above 24.
    static QStringList ids(int count, int from = 0) {
        QStringList out;
        for (int i = 0; i < count; ++i) {
            out.append(QStringLiteral("t%1").arg(from + i));
        }
        return out;
    }
    // Clicks the middle of the widget, so w has to be laid out already for its size to mean
    // anything.
    static void tap(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        FlowFixture::settle();
    }
    static void hover(QWidget* w) {
        FlowFixture::enter(w);
        FlowFixture::settle();
    }

    FlowSessionFixture f;
    FlowBottomBar* bar = nullptr;
    // One entry per call of the export hook, in call order: the file name offered and the tracks.
    QList<std::pair<QString, QList<TrackMeta>>> exported;
};

TEST_F(FlowSessionSelectorTest, CountLineAndEmptyText) {
    FlowSessionSelector* s = openSelector();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->countLine(), QStringLiteral("0 saved sessions"));
    // The empty text stands in place of the cards, so it has to go as soon as one session is
    // stored.
    EXPECT_TRUE(s->showsEmptyText());
    DialogCard::finish(s);
    FlowFixture::settle();
    f.storeSessions({f.session("1", "One", ids(2))});
    s = openSelector();
    EXPECT_EQ(s->countLine(), QStringLiteral("1 saved session"));
    EXPECT_FALSE(s->showsEmptyText());
    DialogCard::finish(s);
    FlowFixture::settle();
    // Storing adds to what is there: with "One" stored before, the count becomes two, which also
    // checks the plural after the singular.
    f.storeSessions({f.session("2", "Two", ids(1))});
    EXPECT_EQ(openSelector()->countLine(), QStringLiteral("2 saved sessions"));
}

TEST_F(FlowSessionSelectorTest, CardsSumUpTheirSessions) {
    // Copies of library tracks, changed below so that tempo and genre are known exactly. The third
    // has neither, to show that missing values are left out and do not spoil the summary.
    QList<TrackMeta> tempos{f.libraryTrack("t0"), f.libraryTrack("t1"), f.libraryTrack("t2")};
    tempos[0].bpm = 124.4;
    tempos[1].bpm = 126.6;
    tempos[2].bpm = std::nullopt;
    tempos[0].displayStyle = QStringLiteral("house");
    tempos[1].displayStyle = QStringLiteral("techno");
    tempos[2].displayStyle = QString();
    // Built by hand instead of through the fixture, as it needs its own tracks and a template id;
    // that id is the last chip on the card.
    SavedSession mixed(QStringLiteral("1"), QStringLiteral("Friday night set"),
                       Timestamp::fromDateTime(QDateTime(QDate(2026, 6, 13), QTime(20, 0))), tempos, std::nullopt,
                       QStringLiteral("club"));
    SavedSession single = f.session(QStringLiteral("2"), QStringLiteral("Solo"), ids(1));
    // The only track has no tempo, so the card has no range to show and falls back to "-- BPM".
    single.tracks[0].bpm = std::nullopt;
    // Nine, ten and twenty tracks at three minutes each make 27, 30 and 60 minutes. The last
    // reaches a full hour, where the text changes from minutes to "1h 0m".
    SavedSession nine = f.session(QStringLiteral("3"), QStringLiteral("Nine"), ids(9));
    SavedSession ten = f.session(QStringLiteral("4"), QStringLiteral("Ten"), ids(10));
    SavedSession twenty = f.session(QStringLiteral("5"), QStringLiteral("Twenty"), ids(20));
    f.storeSessions({mixed, single, nine, ten, twenty});
    FlowSessionSelector* s = openSelector();
    ASSERT_EQ(s->sessionCount(), 5);
    QList<FlowSessionCard*> cards;
    for (int i = 0; i < 5; ++i) {
        cards.append(s->cardAt(i));
        ASSERT_NE(cards.last(), nullptr);
        // Cards stand in the order the sessions were stored, so card 0 has id 1.
        EXPECT_EQ(cards.last()->session().id, QString::number(i + 1));
    }
    // Lengths are the tracks' own, three minutes each here.
    EXPECT_EQ(cards.at(0)->chipTexts(), (QStringList{"9min", "124–127 BPM", "House", "club"}));
    // The tempo chip rounds its ends: 124.4 becomes 124 and 126.6 becomes 127. Three tracks are
    // enough for a curve, while the single track below has none.
    EXPECT_TRUE(cards.at(0)->showsCurve());
    EXPECT_EQ(cards.at(1)->chipTexts().mid(0, 2), (QStringList{"3min", "-- BPM"}));
    EXPECT_FALSE(cards.at(1)->showsCurve());
    EXPECT_EQ(cards.at(2)->chipTexts().first(), QStringLiteral("27min"));
    EXPECT_EQ(cards.at(3)->chipTexts().first(), QStringLiteral("30min"));
    EXPECT_EQ(cards.at(4)->chipTexts().first(), QStringLiteral("1h 0m"));

    // Export closes the selector and hands the tracks under the cleaned name.
    cards[0] = s->cardAt(0);
    // The card's buttons show while it is hovered, so the pointer has to enter before Export can
    // be tapped.
    hover(cards.at(0));
    ASSERT_NE(cards.at(0)->exportButton(), nullptr);
    EXPECT_TRUE(cards.at(0)->exportButton()->isVisible());
    tap(cards.at(0)->exportButton());
    EXPECT_EQ(selector(), nullptr);
    ASSERT_EQ(exported.size(), 1);
    // Spaces become underscores in the name offered for the file; the stored session name is not
    // what is compared here.
    EXPECT_EQ(exported.first().first, QStringLiteral("Friday_night_set"));
    EXPECT_EQ(exported.first().second.size(), 3);
    // Exporting leaves the canvas alone: the designer was empty and must still be empty, unlike
    // after a tap on the card itself.
    EXPECT_EQ(f.designer().state().trackCount(), 0);
}

TEST_F(FlowSessionSelectorTest, DeleteReopensTheSelectorWithoutTheSession) {
    f.storeSessions({f.session("1", "Keep", ids(2)), f.session("2", "Drop", ids(3))});
    // The session about to be deleted is also put on the canvas, so the end of the test can show
    // that deleting the stored copy does not touch the open one.
    f.designer().loadSession(f.root().get<SavedSessionsNotifier>().state().at(1));
    FlowSessionSelector* s = openSelector();
    FlowSessionCard* card = s->cardAt(1);
    hover(card);
    // Asked first, like a collection: Cancel keeps the session and the selector.
    tap(card->deleteButton());
    QWidget* question = LibraryFixture::openDialog(&f.window, QStringLiteral("deleteSessionDialog"));
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(LibraryFixture::press(&f.window, QStringLiteral("deleteSessionDialog"), "cancelButton"));
    EXPECT_EQ(f.root().get<SavedSessionsNotifier>().state().size(), 2);
    // The same object as before, so Cancel did not close and reopen the selector, and card is
    // still valid for the second tap.
    ASSERT_EQ(selector(), s);
    tap(card->deleteButton());
    ASSERT_TRUE(LibraryFixture::press(&f.window, QStringLiteral("deleteSessionDialog"), "confirmButton"));
    FlowSessionSelector* again = selector();
    ASSERT_NE(again, nullptr);
    // After a confirmed delete a new selector takes the old one's place, so s and card must not be
    // used from here on.
    EXPECT_NE(again, s);
    EXPECT_EQ(again->countLine(), QStringLiteral("1 saved session"));
    ASSERT_EQ(again->sessionCount(), 1);
    ASSERT_EQ(again->cards().size(), 1);
    EXPECT_EQ(again->cards().first()->session().name, QStringLiteral("Keep"));
    // The set on the canvas stays as it was.
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Drop"));
    EXPECT_EQ(f.designer().state().trackCount(), 3);
}

TEST_F(FlowSessionSelectorTest, UnsavedChangesAreNotReplacedSilently) {
    // Object name of the question dialog, used for finding it and for pressing its buttons.
    const QString kQuestion = QStringLiteral("flowUnsavedQuestion");
    f.storeSessions({f.session("1", "Stored", ids(2))});
    // Saved and unchanged: loading acts at once.
    f.designer().loadSession(f.root().get<SavedSessionsNotifier>().state().first());
    // The question depends on this flag, so the first case means nothing unless loading leaves it
    // clear.
    ASSERT_FALSE(f.designer().state().isModified);
    FlowSessionSelector* s = openSelector();
    tap(s->cardAt(0));
    EXPECT_EQ(selector(), nullptr);
    EXPECT_EQ(LibraryFixture::openDialog(&f.window, kQuestion), nullptr);

    // Changed: asked first; Cancel keeps everything.
    f.designer().newSession(QStringLiteral("Mine"));
    // The added track is the unsaved change; the name "Mine" then appears in the question's text.
    f.addToSet({"t7"});
    s = openSelector();
    tap(s->cardAt(0));
    QWidget* question = LibraryFixture::openDialog(&f.window, kQuestion);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("\"Mine\" has unsaved changes. Save them first?"));
    EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(),
              QStringLiteral("Save"));
    EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("discardButton"))->text(),
              QStringLiteral("Discard"));
    EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(),
              QStringLiteral("Cancel"));
    ASSERT_TRUE(LibraryFixture::press(&f.window, kQuestion, "cancelButton"));
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Mine"));
    // Cancel goes back to the selector, which is why the next tap can use it without opening it
    // again.
    ASSERT_NE(selector(), nullptr);
    // Save stores the set, then loads the other one.
    tap(selector()->cardAt(0));
    ASSERT_TRUE(LibraryFixture::press(&f.window, kQuestion, "confirmButton"));
    // Saving finishes later than the press, and the other session is loaded after it, so the new
    // name on the canvas is the sign that both steps are done.
    ASSERT_TRUE(
        FlowFixture::waitUntil([&] { return f.designer().state().sessionName == QStringLiteral("Stored"); }));
    const QList<SavedSession>& stored = f.root().get<SavedSessionsNotifier>().state();
    ASSERT_EQ(stored.size(), 2);
    // The saved set is appended behind "Stored", which makes it card 1 in the last part of the
    // test.
    EXPECT_EQ(stored.last().name, QStringLiteral("Mine"));
    EXPECT_EQ(trackIds(stored.last().tracks), QStringList{"t7"});
    EXPECT_EQ(selector(), nullptr);
    // Discard loads it without storing.
    f.designer().removeTrack(0);
    // "Stored" had two tracks and one was just removed, so the canvas counts as changed again and
    // the tap must ask.
    s = openSelector();
    tap(s->cardAt(1));
    ASSERT_TRUE(LibraryFixture::press(&f.window, kQuestion, "discardButton"));
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Mine"));
    // Still two tracks in the store: Discard threw away the removal instead of writing it back.
    EXPECT_EQ(trackIds(f.root().get<SavedSessionsNotifier>().state().first().tracks).size(), 2);
    EXPECT_EQ(selector(), nullptr);
}

TEST_F(FlowSessionSelectorTest, TheWindowsCloseAsksAboutAnUnsavedSet) {
    ShellHooks& hooks = f.root().get<ShellHooks>();
    // Registers the question with the shell's list of close checks; the size is tested because the
    // lambda below calls the first entry.
    installFlowShellHooks(hooks, f.root());
    ASSERT_EQ(hooks.confirmBeforeClose.size(), 1);
    // Runs the check as a closing window would. The result is a task that gives true when the
    // window may close.
    const auto closing = [&] { return hooks.confirmBeforeClose.first()(&f.window); };
    // Nothing unsaved: no question.
    EXPECT_TRUE(QCoro::waitFor(closing()));
    // With an empty, unchanged set the check has to end by itself; a question here would have left
    // the wait above without an answer.
    EXPECT_EQ(LibraryFixture::openDialog(&f.window, QStringLiteral("flowUnsavedQuestion")), nullptr);

    f.designer().newSession(QStringLiteral("Tonight"));
    f.addToSet({"t1", "t2"});
    // Cancel comes first because it changes nothing, so the same unsaved set is still there for
    // the second round. Confirm saves, and would leave nothing to ask about.
    for (const auto& [button, go] : {std::pair{"cancelButton", false}, std::pair{"confirmButton", true}}) {
        std::optional<bool> answer;
        // Started without waiting, since the task cannot end before the button is pressed below.
        // It writes into answer by reference, and both answer and ask live in this round of the
        // loop, so the wait for a value also keeps them alive until the task has used them.
        const auto ask = [&]() -> QCoro::Task<> { answer = co_await closing(); };
        fireAndForget(ask(), "test close");
        ASSERT_TRUE(LibraryFixture::press(&f.window, QStringLiteral("flowUnsavedQuestion"), button))
            << button;
        ASSERT_TRUE(FlowFixture::waitUntil([&] { return answer.has_value(); })) << button;
        EXPECT_EQ(*answer, go) << button;
    }
    // Saved before the window goes.
    const QList<SavedSession> stored = f.root().get<SavedSessionsNotifier>().state();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().name, QStringLiteral("Tonight"));
    EXPECT_EQ(trackIds(stored.first().tracks), (QStringList{"t1", "t2"}));
    EXPECT_FALSE(f.designer().state().isModified);
    // With the list empty, closing the window later has no check left to run.
    hooks.confirmBeforeClose.clear();
}

// Covers two rules for the name: blanks are kept as typed, and an emptied field falls back to the
// default. The first round has no tracks on the canvas, so no question comes up; the second has
// one.
TEST_F(FlowSessionSelectorTest, NewSessionTakesTheTypedNameOrTheDefault) {
    QTest::mouseClick(bar->newButton(), Qt::LeftButton);
    FlowFixture::settle();
    QWidget* dialog = LibraryFixture::openDialog(&f.window, QStringLiteral("flowNewSessionDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("sessionNameField"));
    // The dialog suggests "New session" with a small s, which differs from the "New Session" that
    // a fresh designer starts with.
    EXPECT_EQ(field->text(), QStringLiteral("New session"));
    EXPECT_EQ(field->maxLength(), 200);
    field->setText(QStringLiteral("   "));
    // Return in the field confirms the dialog just as the create button does.
    QTest::keyClick(field, Qt::Key_Return);
    FlowFixture::settle();
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("   "));
    EXPECT_EQ(LibraryFixture::openDialog(&f.window, QStringLiteral("flowNewSessionDialog")), nullptr);

    // An emptied field gives the default; with unsaved tracks it asks first.
    f.addToSet({"t1"});
    QTest::mouseClick(bar->newButton(), Qt::LeftButton);
    FlowFixture::settle();
    dialog = LibraryFixture::openDialog(&f.window, QStringLiteral("flowNewSessionDialog"));
    dialog->findChild<QLineEdit*>(QStringLiteral("sessionNameField"))->clear();
    ASSERT_TRUE(LibraryFixture::press(&f.window, QStringLiteral("flowNewSessionDialog"), "createButton"));
    // The question comes after the name has been entered and confirmed. Discard goes on to the
    // new, empty session.
    ASSERT_TRUE(LibraryFixture::press(&f.window, QStringLiteral("flowUnsavedQuestion"), "discardButton"));
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("New session"));
    EXPECT_EQ(f.designer().state().trackCount(), 0);
}

TEST_F(FlowSessionSelectorTest, ManySessionsBuildOnlyTheCardsInView) {
    QList<SavedSession> sessions;
    for (int i = 0; i < 60; ++i) {
        // One to four tracks: cards with and without a curve, chips of different widths.
        sessions.append(f.session(QString::number(i), QStringLiteral("Set %1").arg(i), ids(1 + i % 4, i % 20)));
    }
    // The longest reach into the library is at i = 19, 39 and 59: four tracks from t19 to t22,
    // still inside the 24 there are.
    f.storeSessions(sessions);
    FlowSessionSelector* s = openSelector();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->countLine(), QStringLiteral("60 saved sessions"));
    // Checks the cards that exist at the moment, wherever the list is scrolled to. The argument
    // names that place in failure messages.
    const auto checkBuilt = [s](const char* where) {
        const QList<FlowSessionCard*> built = s->cards();
        EXPECT_FALSE(built.isEmpty()) << where;
        // Far fewer than the 60 sessions. The bound is loose on purpose, as the number in view
        // depends on card heights.
        EXPECT_LT(built.size(), 20) << where;
        for (FlowSessionCard* card : built) {
            // Ids were set to the session's index, so a card tells which place in the list it
            // belongs to.
            const int index = card->session().id.toInt();
            EXPECT_EQ(card->session().name, QStringLiteral("Set %1").arg(index)) << where;
            // Placed where the list counts it, exactly as tall as its own layout needs.
            EXPECT_EQ(card->geometry(), s->cardGeometry(index)) << where << " card " << index;
            EXPECT_EQ(card->layout()->totalHeightForWidth(card->width()), card->height()) << where << " card " << index;
            if (index > 0) {
                // The bottom of a QRect is its last row, so + 1 gives the edge and 8 is the gap. A
                // card at top 0 with height 100 has bottom 99, and the next one starts at 108.
                EXPECT_EQ(s->cardGeometry(index).top(), s->cardGeometry(index - 1).bottom() + 1 + 8) << where;
            }
        }
    };
    checkBuilt("at the top");
    EXPECT_EQ(s->cards().first()->session().id, QStringLiteral("0"));

    // Scrolled to the end: the last card is built, the first ones are released.
    FlowSessionCard* last = s->cardAt(59);
    // Asking for card 59 scrolls it into view and builds it; the settle after it lets the list
    // finish before the built cards are counted again.
    ASSERT_NE(last, nullptr);
    FlowFixture::settle();
    checkBuilt("at the end");
    EXPECT_EQ(s->cards().last()->session().id, QStringLiteral("59"));
    EXPECT_NE(s->cards().first()->session().id, QStringLiteral("0"));
    // The content ends 12 below the last card. It has to hold for the full list although most
    // cards are not built, or the scroll range would be wrong.
    EXPECT_EQ(s->list()->widget()->height(), s->cardGeometry(59).bottom() + 1 + 12);
    // A card built on scrolling acts as any other.
    tap(s->cardAt(58));
    // The tap loaded the session and closed the selector, so s and last must not be used after
    // this.
    EXPECT_EQ(selector(), nullptr);
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Set 58"));
}

// Steps the animations by hand with setCurrentTime, so levels and colours can be compared at known
// points without waiting for real time.
TEST_F(FlowSessionSelectorTest, CardsAndButtonsFadeTheirHoverLook) {
    f.storeSessions({f.session("1", "Fading", ids(3))});
    FlowSessionSelector* s = openSelector();
    FlowSessionCard* card = s->cardAt(0);
    ASSERT_NE(card, nullptr);
    auto* chevron = card->findChild<IconWidget*>(QStringLiteral("cardChevron"));
    ASSERT_NE(chevron, nullptr);
    // Direct children only: the card's buttons have fades of their own, and a deeper search could
    // return one of those instead.
    const auto fadeOf = [](QWidget* w) {
        return w->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    };
    // Puts the fade on its last frame, in whichever direction it is running.
    const auto finish = [](QVariantAnimation* fade) {
        fade->setCurrentTime(fade->duration());
        FlowFixture::settle();
    };

    FlowFixture::enter(card);
    QVariantAnimation* fade = fadeOf(card);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 150);
    EXPECT_LT(card->hoverLevel(), 1.0) << "the look fades in";
    EXPECT_TRUE(card->openButton()->isVisible()) << "the buttons show at once";
    finish(fade);
    EXPECT_EQ(card->hoverLevel(), 1.0);
    // The chevron's colour follows the same level as the card: violet at 1, faint white at 0.
    EXPECT_EQ(chevron->color().rgba(), kViolet.rgba());

    // The button's own look, faster.
    SessionActionBtn* open = card->openButton();
    // The button is inside the card and has a separate level, so its fade is looked up on the
    // button itself.
    FlowFixture::enter(open);
    QVariantAnimation* buttonFade = fadeOf(open);
    ASSERT_NE(buttonFade, nullptr);
    EXPECT_EQ(buttonFade->duration(), 120);
    finish(buttonFade);
    EXPECT_EQ(open->hoverLevel(), 1.0);

    // Left half-way through the fade out, then entered again: back from where it was.
    FlowFixture::leave(card);
    // 75 of the 150 milliseconds. The level is then checked to lie between 0 and 1 and not to be
    // exactly 0.5, which would tie the test to one easing curve.
    fade->setCurrentTime(fade->duration() / 2);
    const qreal halfway = card->hoverLevel();
    EXPECT_GT(halfway, 0.0);
    EXPECT_LT(halfway, 1.0);
    EXPECT_EQ(chevron->color().rgba(), blendColors(white(0.1), kViolet, halfway).rgba());
    FlowFixture::enter(card);
    // Equal to the value before entering: turning round must not jump to 0 or 1 first, which would
    // show as a flicker.
    EXPECT_EQ(card->hoverLevel(), halfway);
    finish(fade);
    EXPECT_EQ(card->hoverLevel(), 1.0);
    FlowFixture::leave(card);
    finish(fade);
    EXPECT_EQ(card->hoverLevel(), 0.0);
    EXPECT_EQ(chevron->color().rgba(), white(0.1).rgba());
    // With the keys on the card (the first takes them) its buttons stay until the keys leave too.
    if (QApplication::focusWidget() == card) {
        // Whether the card has the focus depends on the window being active where the test runs,
        // so this part is conditional. Moving the focus to the selector then removes the last
        // reason to show the buttons.
        EXPECT_TRUE(card->openButton()->isVisible());
        s->setFocus(Qt::OtherFocusReason);
    }
    EXPECT_FALSE(card->openButton()->isVisible());
}

// A large set's card opens at once with its length and tempo waiting, and fills them in, with
// its curve, when the worker has worked them out; both looks of the curve are drawn once, then
// the hover fades between them.
TEST_F(FlowSessionSelectorTest, ALargeSetsCardFillsInItsFiguresWhenTheyAreReady) {
    SessionCardFiguresCache& cache = f.root().get<SessionCardFiguresCache>();
    // The set of 3 stays under the threshold and is worked out on the spot, while the set of 24
    // goes to the worker.
    cache.setWorkerThreshold(10);
    f.storeSessions({f.session("1", "Small", ids(3)), f.session("2", "Large", ids(24))});
    FlowSessionSelector* s = openSelector();
    FlowSessionCard* large = s->cardAt(1);
    ASSERT_NE(large, nullptr);
    // The worker may already be done by the time the selector has settled, so the waiting look is
    // checked only if the figures are still missing.
    if (!large->figures()) {
        EXPECT_EQ(large->chipTexts(), (QStringList{QStringLiteral("\u2026"), QStringLiteral("\u2026 BPM")}));
        EXPECT_TRUE(large->showsCurve()) << "its place is kept";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return large->figures() != nullptr; }, 60000));
    const SavedSession& stored = f.root().get<SavedSessionsNotifier>().state().at(1);
    const FlowSessionRules::SessionCardFigures fresh =
        FlowSessionRules::SessionCardFigures::of(stored.tracks);
    // The worker's result must equal the same figures worked out directly from the stored tracks.
    EXPECT_EQ(*large->figures(), fresh);
    QStringList chips{FlowSessionRules::cardDurationText(fresh.estimatedDuration), fresh.tempoRange + " BPM"};
    // A set without a main genre has no genre chip at all, so the expected list is built the same
    // way.
    if (fresh.mainGenre) {
        chips.append(FlowSessionRules::capitalizedGenre(*fresh.mainGenre));
    }
    EXPECT_EQ(large->chipTexts(), chips);
    EXPECT_EQ(s->cardAt(0)->chipTexts().first(), QStringLiteral("9min"))
        << "the small card had its own at once";

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // repaint() paints at once, so each poll gives the curve a chance to draw and does not
            // depend on a paint event arriving by itself.
            large->curve()->repaint();
            return large->curve()->isDrawn();
        },
        60000));
    // Taken once figures and curve are complete. Hovering, closing and reopening below must leave
    // it unchanged, which shows that the figures come from the cache.
    const int computed = cache.computations();
    hover(large);
    FlowFixture::leave(large);
    FlowFixture::settle();
    DialogCard::finish(s);
    FlowFixture::settle();
    // Opened again: the cards take the figures worked out before.
    FlowSessionSelector* again = openSelector();
    ASSERT_NE(again->cardAt(1), nullptr);
    // No waiting here: the figures have to be there as soon as the card is.
    EXPECT_NE(again->cardAt(1)->figures(), nullptr);
    EXPECT_EQ(cache.computations(), computed);
}

// The card's stat chips are 6 apart on a line and their lines 4 apart.
TEST(FlowBoxes, LinesAreRunSpacingApartAndBoxesSpacingApart) {
    struct Case {
        double width;
        QList<QRectF> expected;
    };
    const QList<double> widths{40, 30, 50};
    // Boxes are 19 high. At 200 the second starts at 40 + 6 = 46 and the third at 46 + 30 + 6 =
    // 82. At 80 the third would end at 132, so it moves to the next line at 19 + 4 = 23. At 30
    // even the first box is too wide, yet it keeps its full 40 and has a line to itself.
    const Case cases[] = {
        {200, {QRectF(0, 0, 40, 19), QRectF(46, 0, 30, 19), QRectF(82, 0, 50, 19)}},
        {80, {QRectF(0, 0, 40, 19), QRectF(46, 0, 30, 19), QRectF(0, 23, 50, 19)}},
        {30, {QRectF(0, 0, 40, 19), QRectF(0, 23, 30, 19), QRectF(0, 46, 50, 19)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flowBoxes(widths, c.width, 19, 6, 4), c.expected) << c.width;
    }
    // Without a run spacing the lines are as far apart as the boxes.
    EXPECT_EQ(flowBoxes(widths, 80, 19, 6), flowBoxes(widths, 80, 19, 6, 6));
}

} // namespace flow_session_selector_test

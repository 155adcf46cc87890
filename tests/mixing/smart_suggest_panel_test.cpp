/*
 * Drives the suggestion panel with synthetic mouse, key and enter events and checks what its
 * cards, chips, menus, notices and dialogs show, first in a bare window and once inside the real
 * shell. A test fills the library, usually starts the reference track, builds the host, acts on a
 * widget and then compares the widget with the holders and notifiers behind it. Playback, menus
 * and notices finish through the event loop, so their effects are polled with waitUntil, while the
 * slide is moved by setting the animation's time. The screenshot tests repeat the main states in
 * English and Spanish.
 */
#include "ui/desktop/mixing/smart_suggest_panel.h"

#include "l10n/app_localizations.h"
#include "mixing_fixture.h"
#include "l10n/locale_notifier.h"
#include "providers/flow_designer_provider.h"
#include "providers/shell_providers.h"
#include "providers/suggest_history_provider.h"
#include "providers/track_overrides_provider.h"
#include "support/pointer_at.h"
#include "support/screenshot.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/unified_track_context_menu.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/mixing/camelot_wheel_screen.h"
#include "ui/desktop/mixing/mixing_shell_hooks.h"
#include "ui/desktop/mixing/mixing_widgets.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/workspace/workspace_notifier.h"
#include "ui/desktop/workspace/workspace_view.h"
#include "ui/shell_test_support.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

using smart_suggest::SuggestCard;

// The panel in a window of its own with the notice host the shell would give it, open and slid
// fully in.
class PanelHost {
public:
    // The root must outlive the host, since the panel works on it. Tests therefore declare the
    // host after the fixture, which destroys it first.
    explicit PanelHost(AppRoot& root) {
        window.resize(900, 760);
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the spare width, so the panel sits at the right edge as it does in the
        // shell.
        row->addStretch(1);
        panel = new SmartSuggestPanel(root, &window);
        row->addWidget(panel);
        notices = new NoticeHost(&window);
        window.show();
        root.get<SmartSuggestOpenHolder>().set(true);
        // Jumps to the end of the slide instead of waiting for it. Without this the panel could
        // still be partly closed when a test clicks it.
        panel->animation()->setCurrentTime(SmartSuggestPanel::kSlideMs);
        LibraryFixture::settle();
    }

    // Owns the two widgets below as its children; the raw pointers are valid as long as the host
    // lives.
    QWidget window;
    SmartSuggestPanel* panel;
    NoticeHost* notices;
};

// The program's own pop-up menu in place of the fixture's scripted one.
class PopupMenuForwarder final : public TrackMenuPresenter {
public:
    explicit PopupMenuForwarder(AppRoot& root) : m_popup(root) {}
    QCoro::Task<std::optional<QString>> present(QWidget* context, QPoint globalPos,
                                                QList<TrackMenuEntry> entries) override {
        return m_popup.get().present(context, globalPos, std::move(entries));
    }

private:
    // A slot of its own, not the root's. The forwarder itself is installed in the root's slot, so
    // asking that one for a presenter would lead straight back here.
    TrackMenuPresenterSlot m_popup;
};

// A pop-up menu is a top-level window, so it is searched for among those and not among the panel's
// children. Returns null while no menu is visible, which lets waitUntil poll it.
QMenu* visiblePopupMenu() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(window); menu && menu->isVisible()) {
            return menu;
        }
    }
    return nullptr;
}

// Gives each test a fresh fixture, and with it an empty library, player and history. A test calls
// fill() itself, since some need to start with nothing.
class SmartSuggestPanelTest : public ::testing::Test {
protected:
    // "near" matches the reference in key, tempo, energy and genre. "mid" is one key step, 2 BPM
    // and two energy levels away. "far" shares the key but is 42 BPM faster, five energy levels
    // lower and of another genre.
    void fill() {
        f.setLibrary(
            {f.spec(QStringLiteral("ref"), QStringLiteral("8A"), 128, 6),
             f.spec(QStringLiteral("near"), QStringLiteral("8A"), 128, 6),
             f.spec(QStringLiteral("mid"), QStringLiteral("9A"), 126, 8, QStringLiteral("tech house")),
             f.spec(QStringLiteral("far"), QStringLiteral("8A"), 170, 1, QStringLiteral("ambient"))});
    }
    AppRoot& root() { return f.root(); }
    // Searches the panel's present cards, so null means that the track is not suggested now. Call
    // it again after an action, because a pointer from before may belong to a card that the panel
    // has since replaced.
    SuggestCard* card(SmartSuggestPanel* panel, const QString& id) {
        for (SuggestCard* c : panel->cards()) {
            if (c->result().track.id == id) {
                return c;
            }
        }
        return nullptr;
    }
    // Sends the enter event directly to the widget without moving the real pointer. Delivery is
    // synchronous, so the hover look can be checked on the next line.
    static void hover(QWidget* widget) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(widget, &enter);
    }

    MixingFixture f;
};

// The host is built before there is a library, so the second half also checks that an open panel
// follows a track that starts later.
TEST_F(SmartSuggestPanelTest, EmptyStates) {
    PanelHost host(root());
    EXPECT_EQ(host.panel->referenceCard(), nullptr);
    ASSERT_NE(host.panel->emptyState(), nullptr);
    EXPECT_EQ(host.panel->emptyState()->texts(),
              (QStringList{"Play a track\nto see suggestions", "Double click any\ntrack in the library"}));
    saveScreenshot(host.window, QSize(900, 760), QStringLiteral("suggest_nothing_playing_en"));

    // The playing track is the whole library. It is not suggested for itself, which leaves the
    // list empty while the reference card is shown.
    f.setLibrary({f.spec(QStringLiteral("ref"), QStringLiteral("8A"), 128, 6)});
    f.play(QStringLiteral("ref"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return host.panel->referenceCard() != nullptr; }));
    EXPECT_EQ(host.panel->referenceCard()->stateText(), QStringLiteral("NOW PLAYING"));
    // The reference is merely the playing track here, and there is no pin to remove.
    EXPECT_EQ(host.panel->referenceCard()->unpinButton(), nullptr);
    ASSERT_NE(host.panel->emptyState(), nullptr);
    EXPECT_EQ(host.panel->emptyState()->texts(), QStringList{"No suggestions\nfor this track"});
    saveScreenshot(host.window, QSize(900, 760), QStringLiteral("suggest_no_suggestions_en"));
}

TEST_F(SmartSuggestPanelTest, CardsShowScoresMatchesAndReasons) {
    fill();
    f.play(QStringLiteral("ref"));
    PanelHost host(root());
    ASSERT_EQ(host.panel->cards().size(), 3);
    const SuggestCard* near = card(host.panel, QStringLiteral("near"));
    ASSERT_NE(near, nullptr);
    // The mark comes from the history of accepted and rejected pairs, which is still empty.
    EXPECT_EQ(near->feedbackMark(), QString());
    EXPECT_EQ(near->artistText(), QStringLiteral("Artist near"));
    QStringList indicators;
    // Folds text and match state into one string, such as "128+" for a tempo that matches or
    // "128-" for one that does not, so a single comparison covers order, text and state.
    for (const smart_suggest::MatchIndicator* m : near->indicators()) {
        indicators.append(m->text() + (m->matched() ? QStringLiteral("+") : QStringLiteral("-")));
    }
    EXPECT_EQ(indicators, (QStringList{"128+", "8A+", "HIGH+"}));
    EXPECT_EQ(near->reasonsText(),
              SuggestReasonKeys::localize(AppLocalizations::of(root()), near->result().reasons));
    EXPECT_FALSE(near->reasonsText().isEmpty());
    const QList<smart_suggest::SuggestMiniTag*> tags = host.panel->referenceCard()->tags();
    QStringList tagTexts;
    for (const auto* tag : tags) {
        tagTexts.append(tag->text());
    }
    // The same energy reads "High" on the reference card and "HIGH" on a suggestion's indicator.
    EXPECT_EQ(tagTexts, (QStringList{"128 BPM", "8A", "High", "techno"}));
    // Checks both sides of two band limits. The lower limit belongs to the band: 85 is already
    // green and 84.9 is not, 55 is yellow and 54 is orange.
    EXPECT_EQ(smart_suggest::scoreColor(85).rgba(), 0xFF22C55Eu);
    EXPECT_EQ(smart_suggest::scoreColor(84.9).rgba(), 0xFF84CC16u);
    EXPECT_EQ(smart_suggest::scoreColor(55).rgba(), 0xFFEAB308u);
    EXPECT_EQ(smart_suggest::scoreColor(54).rgba(), 0xFFF97316u);
    EXPECT_EQ(smart_suggest::ReferenceTrackCard::energyLabel(QStringLiteral("VERY_HIGH"),
                                                             AppLocalizations::of(root())),
              QStringLiteral("Very High"));
    // A level that the label table does not know is shown as it stands, not blanked.
    EXPECT_EQ(
        smart_suggest::ReferenceTrackCard::energyLabel(QStringLiteral("alta"), AppLocalizations::of(root())),
        QStringLiteral("alta"));
}

TEST_F(SmartSuggestPanelTest, ChipsCycleTheirRules) {
    fill();
    PanelHost host(root());
    smart_suggest::QuickConfig* config = host.panel->quickConfig();
    QStringList keys{config->keyChip()->text()};
    // The three labels differ in length. A chip sized to its current text would shrink or grow
    // under the pointer, and a second click at the same spot could miss it.
    const int keyWidth = config->keyChip()->sizeHint().width();
    // Three clicks go once around the three modes, so the last text must equal the first.
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(config->keyChip(), Qt::LeftButton);
        keys.append(config->keyChip()->text());
        EXPECT_EQ(config->keyChip()->sizeHint().width(), keyWidth) << "the chip keeps its width under the pointer";
    }
    EXPECT_EQ(keys, (QStringList{"Camelot", "±1", "All", "Camelot"}));
    QStringList bpm{config->bpmChip()->text()};
    // The tolerance starts at 4, so four clicks pass 6, 8 and 2 and come back to 4.
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(config->bpmChip(), Qt::LeftButton);
        bpm.append(config->bpmChip()->text());
    }
    EXPECT_EQ(bpm, (QStringList{"4", "6", "8", "2", "4"}));
    // The tolerance starts at 2: the first click gives 3 and the second wraps to 1.
    QTest::mouseClick(config->energyChip(), Qt::LeftButton);
    QTest::mouseClick(config->energyChip(), Qt::LeftButton);
    EXPECT_EQ(config->energyChip()->text(), QStringLiteral("1"));
    EXPECT_EQ(root().get<SuggestConfigHolder>().get().energyTolerance, 1);
}

TEST_F(SmartSuggestPanelTest, AcceptRejectAndTheSnackbar) {
    fill();
    f.play(QStringLiteral("ref"));
    PanelHost host(root());
    SuggestCard* mid = card(host.panel, QStringLiteral("mid"));
    ASSERT_NE(mid, nullptr);
    // Kept as a number, because the card may be gone by the time the new score is compared.
    const double before = mid->result().score;
    // The buttons stay hidden until the pointer enters the card. isVisible() also needs a visible
    // window, which the host has already shown.
    EXPECT_FALSE(mid->acceptButton()->isVisible());
    hover(mid);
    EXPECT_TRUE(mid->isHovered());
    EXPECT_TRUE(mid->acceptButton()->isVisible());
    EXPECT_EQ(mid->acceptButton()->toolTip(), QStringLiteral("Accept"));
    EXPECT_EQ(mid->rejectButton()->toolTip(), QStringLiteral("Reject"));
    QTest::mouseClick(mid->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return host.notices->isShowing(); }));
    EXPECT_EQ(host.notices->current()->text, QStringLiteral("Title mid added to the set"));
    EXPECT_EQ(host.notices->current()->durationMs, 2000);
    EXPECT_EQ(host.notices->current()->background.rgba(), 0xFF1E1E30u);
    // Track titles are user data; with plain text a title such as "<i>Deep</i>" is shown literally
    // and not rendered as markup.
    EXPECT_EQ(host.notices->findChild<QLabel*>(QStringLiteral("noticeText"))->textFormat(), Qt::PlainText);
    // The designer was empty, so accepting the card opened a session under the default name.
    EXPECT_EQ(root().get<FlowDesignerNotifier>().state().sessionName, QStringLiteral("New session"));
    // The history write and the recomputed list arrive through the event loop. The card is looked
    // up on each poll, since it may be missing or replaced in between.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] {
        SuggestCard* c = card(host.panel, QStringLiteral("mid"));
        return c && c->feedbackMark() == u"✓";
    }));
    // Accepting adds 3 points and the score stops at 100: 80 would become 83, and 98 would become
    // 100.
    EXPECT_DOUBLE_EQ(card(host.panel, QStringLiteral("mid"))->result().score, std::min(before + 3, 100.0));

    SuggestCard* far = card(host.panel, QStringLiteral("far"));
    ASSERT_NE(far, nullptr);
    hover(far);
    QTest::mouseClick(far->rejectButton(), Qt::LeftButton);
    // The rejection lowers the score of "far" below the minimum, so the card disappears instead of
    // showing a rejected mark.
    ASSERT_TRUE(
        LibraryFixture::waitUntil([&] { return card(host.panel, QStringLiteral("far")) == nullptr; }));
    // The single node is "mid" from the accept above; rejecting adds nothing to the set.
    EXPECT_EQ(root().get<FlowDesignerNotifier>().state().nodes().size(), 1);
}

TEST_F(SmartSuggestPanelTest, TheMenuPinsAndUnpinDropsThePin) {
    fill();
    f.play(QStringLiteral("ref"));
    PanelHost host(root());
    SuggestCard* near = card(host.panel, QStringLiteral("near"));
    ASSERT_NE(near, nullptr);
    // The scripted menu answers with this entry id as soon as it is presented, so no real menu
    // opens. The answer must be set before the press.
    f.menu->answer = QStringLiteral("pin_reference");
    QTest::mousePress(near, Qt::RightButton, {}, QPoint(20, 20));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] {
        return host.panel->referenceCard() && host.panel->referenceCard()->stateText() == u"PINNED REFERENCE";
    }));
    // The scripted menu keeps the entries it was given, which lets the test check them after the
    // choice.
    const QList<TrackMenuEntry> entries = f.menu->shown.last();
    EXPECT_EQ(entryIds(entries),
              (QStringList{"play", "add_session", "pin_reference", "-", "folder", "edit", "-", "header"}));
    EXPECT_EQ(entries.last().label, QStringLiteral("128 BPM  |  8A  |  HIGH"));
    // Pinning also plays the track. The player gets there on its own time, so the pinned label may
    // show before the current track changes.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] {
        const auto& current = root().get<DesktopPlayerNotifier>().state().currentTrack;
        return current && current->id == u"near";
    }));
    // The reference does not appear among its own suggestions.
    EXPECT_EQ(card(host.panel, QStringLiteral("near")), nullptr);
    saveScreenshot(host.window, QSize(900, 760), QStringLiteral("suggest_pinned_en"));

    QWidget* unpin = host.panel->referenceCard()->unpinButton();
    ASSERT_NE(unpin, nullptr);
    QTest::mouseClick(unpin, Qt::LeftButton);
    // Without the pin the card falls back to the playing track, which is still "near"; just the
    // state label changes, not the track.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] {
        return host.panel->referenceCard() && host.panel->referenceCard()->stateText() == u"NOW PLAYING";
    }));
    EXPECT_EQ(root().get<SuggestReferenceTrackHolder>().get(), std::nullopt);
}

TEST_F(SmartSuggestPanelTest, DoubleClickPreviewsAndPinsThePlayingTrack) {
    fill();
    f.play(QStringLiteral("ref"));
    PanelHost host(root());
    SuggestCard* mid = card(host.panel, QStringLiteral("mid"));
    ASSERT_NE(mid, nullptr);
    // A double click does two things: it previews "mid" and pins the playing "ref", so the
    // suggestions stay those of the track that the user is comparing against.
    QTest::mouseDClick(mid, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return root().get<PreviewPlayer>().isPlaying(QStringLiteral("mid")); }));
    EXPECT_EQ(root().get<SuggestReferenceTrackHolder>().get()->id, QStringLiteral("ref"));
}

TEST_F(SmartSuggestPanelTest, TheSlideTakes250MsAndAClosedPanelTakesNoRoom) {
    PanelHost host(root());
    EXPECT_EQ(host.panel->width(), SmartSuggestPanel::kWidth);
    QVariantAnimation* slide = host.panel->animation();
    EXPECT_EQ(slide->duration(), 250);
    EXPECT_EQ(slide->easingCurve().type(), QEasingCurve::OutCubic);
    root().get<SmartSuggestOpenHolder>().set(false);
    // Lowering the flag runs the same animation backwards, so 125 of 250 ms is half the time but
    // not half the width: OutCubic stands at 1 - 0.5^3 = 0.875 there. The test therefore asks for
    // a width strictly between the two ends.
    slide->setCurrentTime(125); // backwards: halfway out
    EXPECT_GT(host.panel->width(), 0);
    EXPECT_LT(host.panel->width(), SmartSuggestPanel::kWidth);
    // Time 0 is the end of a backward run. The panel must then be hidden as well as 0 wide.
    slide->setCurrentTime(0);
    EXPECT_EQ(host.panel->width(), 0);
    EXPECT_TRUE(host.panel->isHidden());
    // The header's close button lowers the flag.
    root().get<SmartSuggestOpenHolder>().set(true);
    // Raising the flag turned the direction forward again, so the end is now at 250. The panel has
    // to be fully open before its close button can be clicked.
    slide->setCurrentTime(250);
    EXPECT_FALSE(host.panel->isHidden());
    QTest::mouseClick(host.panel->header()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(root().get<SmartSuggestOpenHolder>().get());
}

TEST(SmartSuggestPanelScreenshots, SuggestionsInBothLanguages) {
    for (const char* language : {"en", "es"}) {
        // The language is fixed when the fixture is built, so each pass needs a new one with its
        // own library and history.
        MixingFixture f(language);
        QList<TrackSpec> specs;
        const QStringList codes{"8A", "9A", "7A", "8B", "3B"};
        const QStringList genres{"techno", "tech house", "melodic techno", "house"};
        // The remainders mix keys, tempos, energies and genres with different periods. For example
        // s5 is 8A, 129 BPM, energy 8 and tech house, and s10 is 8A, 127 BPM, energy 7 and melodic
        // techno.
        for (int i = 0; i < 14; ++i) {
            TrackSpec s = f.spec(QStringLiteral("s%1").arg(i), codes.at(i % codes.size()), 124 + i % 7,
                                 3 + i % 6, genres.at(i % genres.size()));
            s.title = QStringLiteral("<i>Deep</i> Signal %1").arg(i);
            // Tracks s2, s7 and s12 have no artist, which shows how a card lays out without one.
            if (i % 5 == 2) {
                s.artist.reset();
            }
            specs.append(s);
        }
        f.setLibrary(specs);
        f.play(QStringLiteral("s0"));
        // Both actions are stored with s0 as the source before the panel is built, so its first
        // list already takes them into account.
        QCoro::waitFor(f.root().get<SuggestHistoryNotifier>().recordAction(
            QStringLiteral("accepted"), QStringLiteral("s0"), QStringLiteral("s5")));
        QCoro::waitFor(f.root().get<SuggestHistoryNotifier>().recordAction(
            QStringLiteral("rejected"), QStringLiteral("s0"), QStringLiteral("s10")));
        PanelHost host(f.root());
        ASSERT_FALSE(host.panel->cards().isEmpty());
        // Hovering the second card puts a highlighted card beside plain ones in the same picture.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(host.panel->cards().at(1), &enter);
        saveScreenshot(host.window, QSize(900, 760),
                       QStringLiteral("suggest_panel_") + QString::fromLatin1(language));
        // Stopping the player removes the reference and brings back the first empty state. The
        // English picture of it comes from the EmptyStates test.
        if (QString::fromLatin1(language) == u"es") {
            QCoro::waitFor(f.root().get<DesktopPlayerNotifier>().stop());
            ASSERT_TRUE(LibraryFixture::waitUntil([&] { return host.panel->emptyState() != nullptr; }));
            EXPECT_EQ(host.panel->emptyState()->texts(),
                      (QStringList{"Reproduce un track\npara ver sugerencias",
                                   "Doble click en cualquier\ntrack de la biblioteca"}));
            saveScreenshot(host.window, QSize(900, 760), QStringLiteral("suggest_nothing_playing_es"));
        }
    }
}

TEST(SmartSuggestPanelScreenshots, NoSuggestionsInSpanish) {
    MixingFixture f("es");
    // A single track again, so there is a reference but nothing to suggest.
    f.setLibrary({f.spec(QStringLiteral("solo"), QStringLiteral("8A"), 128, 9)});
    f.play(QStringLiteral("solo"));
    PanelHost host(f.root());
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return host.panel->referenceCard() != nullptr; }));
    EXPECT_EQ(host.panel->referenceCard()->stateText(), QStringLiteral("REPRODUCIENDO AHORA"));
    ASSERT_NE(host.panel->emptyState(), nullptr);
    EXPECT_EQ(host.panel->emptyState()->texts(), QStringList{"No hay sugerencias\npara este track"});
    saveScreenshot(host.window, QSize(900, 760), QStringLiteral("suggest_no_suggestions_es"));
}

// The real shell with the mixing views installed: page 2 is the wheel, the panel slides in at
// the right edge in the single layout and leaves with a multi-panel layout.
TEST(MixingInTheShell, WheelPageAndPanel) {
    MixingFixture f;
    AppRoot& root = f.root();
    // The window service and the mixing hooks are put in place before the shell is constructed, so
    // it has them from the start.
    root.setWindowService(std::make_unique<RecordingWindowService>());
    installMixingShellHooks(root.get<ShellHooks>(), root);
    DesktopShell shell(root);
    shell.resize(1400, 900);
    shell.show();
    shell.selectPage(2);
    LibraryFixture::settle();
    EXPECT_NE(shell.workspace()->findChild<CamelotWheelScreen*>(), nullptr);
    auto* panel = shell.findChild<SmartSuggestPanel*>();
    ASSERT_NE(panel, nullptr);
    // The open flag is still down, so the panel exists in the shell but stays hidden.
    EXPECT_TRUE(panel->isHidden());
    root.get<SmartSuggestOpenHolder>().set(true);
    panel->animation()->setCurrentTime(250);
    EXPECT_FALSE(panel->isHidden());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), 320);
    // The layout hides the panel without lowering the open flag. That is why going back to
    // "single" shows it again with no further set(true).
    root.get<WorkspaceNotifier>().setTemplate(QStringLiteral("dual"));
    EXPECT_FALSE(panel->isVisible());
    root.get<WorkspaceNotifier>().setTemplate(QStringLiteral("single"));
    EXPECT_TRUE(panel->isVisible());
}

} // namespace

namespace {

// The card whose menu was opened hears no leave while the pointer goes to the menu and on to
// another card: once the menu closes only the card under the pointer keeps the hover look.
TEST_F(SmartSuggestPanelTest, OnlyTheCardUnderThePointerStaysHighlightedAfterItsMenu) {
    fill();
    f.play(QStringLiteral("ref"));
    // The real menu replaces the fixture's scripted one, because the test is about the pointer
    // moving while a menu window is open.
    root().get<TrackMenuPresenterSlot>().set(std::make_unique<PopupMenuForwarder>(root()));
    PanelHost host(root());
    SuggestCard* near = card(host.panel, QStringLiteral("near"));
    SuggestCard* mid = card(host.panel, QStringLiteral("mid"));
    ASSERT_TRUE(near && mid);
    PointerAt pointer;
    // The point lies in the empty stretch left of the panel, which starts at x = 900 - 320 = 580,
    // so no card is under the pointer at the start.
    PointerAt::over(&host.window, QPoint(5, 5));
    PointerAt::unseenEnter(near, QPoint(20, 20));
    // The event carries the local point and the matching global one, since a menu is placed in
    // screen coordinates.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(near->mapToGlobal(QPoint(20, 20))),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(near, &press);
    ASSERT_TRUE(LibraryFixture::waitUntil([] { return visiblePopupMenu() != nullptr; }));
    PointerAt::over(mid, QPoint(20, 20));
    PointerAt::unseenEnter(mid, QPoint(20, 20));
    // Closes the menu without choosing an entry. The hover state is checked after settling, when
    // the panel has had time to react.
    visiblePopupMenu()->hide();
    PointerAt::settle();
    EXPECT_FALSE(near->isHovered());
    EXPECT_FALSE(near->acceptButton()->isVisible());
    EXPECT_TRUE(mid->isHovered());
}

TEST_F(SmartSuggestPanelTest, TheCardMenuOpensTheFolderAndEditDialogs) {
    fill();
    // A type the user chose: the edit dialog must open on it, not on the analysis's type that
    // the suggestion's record keeps for scoring.
    TrackOverride typed;
    typed.trackType = QStringLiteral("tool");
    // Stored before the track plays and the panel is built, so the override is there when the
    // first cards are made.
    QCoro::waitFor(root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("near"), typed));
    f.play(QStringLiteral("ref"));
    root().get<TrackMenuPresenterSlot>().set(std::make_unique<PopupMenuForwarder>(root()));
    PanelHost host(root());
    // Opens the menu on "near", checks its full contents and picks an entry by its label. A failed
    // ASSERT inside leaves just this lambda, not the whole test.
    const auto choose = [&](const QString& label) {
        SuggestCard* near = card(host.panel, QStringLiteral("near"));
        ASSERT_NE(near, nullptr);
        QTest::mousePress(near, Qt::RightButton, {}, QPoint(20, 20));
        ASSERT_TRUE(LibraryFixture::waitUntil([] { return visiblePopupMenu() != nullptr; }));
        QMenu* menu = visiblePopupMenu();
        QStringList texts;
        QAction* wanted = nullptr;
        for (QAction* a : menu->actions()) {
            texts.append(a->isSeparator() ? QStringLiteral("-") : a->text());
            // Notes the match and goes on, since the loop must still collect the remaining texts
            // for the comparison below.
            if (a->text() == label) {
                wanted = a;
            }
        }
        EXPECT_EQ(texts, (QStringList{"Play", "Add to session", "Pin as reference", "-", "Assign to folder",
                                      "Edit metadata", "-", "128 BPM  |  8A  |  HIGH"}));
        ASSERT_NE(wanted, nullptr);
        // Return triggers the active action, so the wanted one is made active first. This follows
        // the menu's own path to a choice, unlike calling the action's trigger directly.
        menu->setActiveAction(wanted);
        QTest::keyClick(menu, Qt::Key_Return);
    };

    choose(QStringLiteral("Assign to folder"));
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return LibraryFixture::openDialog(&host.window, QStringLiteral("assignFolderDialog")) != nullptr; }));
    // Looked up by object name and then cast, so a dialog of another class under that name gives
    // null and fails the next check.
    auto* assign = qobject_cast<DesktopAssignFolderDialog*>(
        LibraryFixture::openDialog(&host.window, QStringLiteral("assignFolderDialog")));
    ASSERT_NE(assign, nullptr);
    EXPECT_EQ(assign->assignment().trackIds(), QStringList{"near"});
    assign->cancelButton()->click();
    // The first dialog has to be gone before the card is pressed again for the second one.
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return LibraryFixture::openDialog(&host.window, QStringLiteral("assignFolderDialog")) == nullptr; }));

    choose(QStringLiteral("Edit metadata"));
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return LibraryFixture::openDialog(&host.window, QStringLiteral("desktopEditDialog")) != nullptr; }));
    auto* edit = qobject_cast<DesktopEditDialog*>(
        LibraryFixture::openDialog(&host.window, QStringLiteral("desktopEditDialog")));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->track().id, QStringLiteral("near"));
    EXPECT_EQ(edit->form().trackType, QStringLiteral("tool"));
    // The override's type is the form's starting value, not an edit. Otherwise opening the dialog
    // would already count as a change.
    EXPECT_FALSE(edit->form().hasChanges());
    edit->cancel();
}

} // namespace

/*
 * Runs the desktop shell as a whole: a fixture builds a real shell over a test root, while the
 * window service and the import queue are replaced by recorders. Tests send keys, clicks, drops
 * and close requests, then compare three views of the result: the workspace and holder state in
 * the root, the live widgets, and the recorded calls. Hooks stored in the root connect the shell
 * to pages and services, so tests that need real pages install them first and then build a new
 * shell. Many effects arrive through posted events, deferred deletions or coroutines, and are
 * therefore settled or awaited with a limit before they are checked.
 */
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "models/audio_analysis.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "platform/run_in_worker.h"
#include "providers/analysis_cache_provider.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_table_state.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service.h"
#include "services/undo_service.h"
#include "support/screenshot.h"
#include "support/test_root.h"
#include "ui/desktop/flow/flow_shell_hooks.h"
#include "ui/desktop/flow/flow_toolbar.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/mixing/mixing_shell_hooks.h"
#include "ui/desktop/mixing/smart_suggest_panel.h"
#include "ui/desktop/player/player_shell_hooks.h"
#include "ui/desktop/library/track_table_model.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/desktop_sidebar.h"
#include "ui/desktop/shell/desktop_title_bar.h"
#include "ui/desktop/shell/inline_search_bar.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/settings/settings_shell_hooks.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/shell/shell_pages.h"
#include "ui/desktop/shell/shortcuts_help.h"
#include "ui/desktop/shell/window_edge_resizer.h"
#include "ui/desktop/workspace/layout_picker.h"
#include "ui/desktop/workspace/panel_header.h"
#include "ui/desktop/workspace/split_view.h"
#include "ui/desktop/workspace/workspace_notifier.h"
#include "ui/desktop/workspace/workspace_view.h"
#include "ui/desktop/widgets/focus_ring.h"
#include "ui/desktop/waveform/expanded_waveform.h"
#include "ui/desktop/waveform/waveform_shell_hooks.h"
#include "providers/waveform_notifier.h"
#include "shell_test_support.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTest>
#include <QVariantAnimation>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

#include <tuple>

namespace {

// A shown, focused shell in English over a fresh store, with the import queue and export dialog
// recorded instead of run.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override { start(QStringLiteral("en")); }

    // Builds the shell in a fixed order: language, window service and import hook go into the root
    // first, because the shell is constructed on top of them. It is also called again after a
    // restart of the root, when everything has to be set up anew.
    void start(const QString& language) {
        root().get<LocaleNotifier>().setSystemLanguages({language});
        auto service = std::make_unique<RecordingWindowService>();
        // The plain pointer is taken before ownership moves to the root. It stays usable for as
        // long as the root keeps that service.
        window = service.get();
        root().setWindowService(std::move(service));
        ShellHooks& hooks = root().get<ShellHooks>();
        hooks.importAndAnalyzeFiles = [this](const QStringList& files, bool force) {
            imports.append(files);
            // No path in these tests may ask for a forced analysis, so the check sits in the hook
            // that all of them share.
            EXPECT_FALSE(force);
        };
        shell = std::make_unique<DesktopShell>(root());
        shell->resize(1400, 900);
        shell->show();
        shell->activateWindow();
        // Focus and shortcuts depend on an active window. A failed assertion leaves only this
        // helper and not the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    }

    // The shell built anew, active, over a library of one track with the library and settings
    // pages (and whatever hooks the test installed before).
    void restartWithLibraryAndSettings() {
        AudioAnalysis a;
        a.track.fileName = QStringLiteral("night.mp3");
        root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t1"), a);
        // The old shell goes before the hooks are changed, and the new one is built after them, so
        // its pages come from the hooks installed here.
        shell.reset();
        installLibraryShellHooks(root().get<ShellHooks>(), root());
        installSettingsShellHooks(root().get<ShellHooks>(), root());
        shell = std::make_unique<DesktopShell>(root());
        shell->resize(1400, 900);
        shell->show();
        shell->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    }

    AppRoot& root() { return t.root(); }
    WorkspaceNotifier& workspace() { return root().get<WorkspaceNotifier>(); }
    int activePage() { return root().get<ActiveShellPageHolder>().get(); }
    QStringList noticeTexts() { return ::noticeTexts(*shell); }
    // Sends the key to the widget that has the focus, as a real key press would go, and to the
    // shell when no widget has it. This is what lets the same call type into a field or trigger a
    // shortcut.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : shell.get();
        QTest::keyClick(target, k, modifiers);
    }
    QStringList liveKeys() { return shell->workspace()->pageKeys(); }
    // Runs the event loop briefly, then carries out the pending deleteLater() calls explicitly.
    // Without that second step a closed overlay or a replaced page could still be found by
    // findChild().
    void settle() {
        QTest::qWait(1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Whether the suggestions panel has slid all the way open or shut, as `open` says.
    bool suggestPanelSettled(bool open) {
        // A missing panel counts as not settled. The width is compared only for the open state,
        // because a shut panel just has to be hidden and at rest.
        auto* panel = shell->findChild<SmartSuggestPanel*>();
        return panel && panel->animation()->state() != QAbstractAnimation::Running &&
               panel->isVisible() == open && (!open || panel->width() == SmartSuggestPanel::kWidth);
    }
    // Plays a file drag onto the target as an enter event followed by a drop, both at its centre.
    // The mime data lives on the stack, which works because sendEvent() returns only after the
    // event was handled.
    void drop(QWidget* target, const QStringList& paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths) {
            urls << QUrl::fromLocalFile(p);
        }
        mime.setUrls(urls);
        const QPoint pos = target->rect().center();
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        EXPECT_TRUE(shell->dropOverlay()->isVisible()) << "the veil shows while files hover";
        QDropEvent dropEvent(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropEvent);
    }

    // Declared before the shell so that it is destroyed after it: the shell refers to the root
    // held here.
    TestRoot t;
    // Not owned here; the root holds the service. It is set again by each call of start().
    RecordingWindowService* window = nullptr;
    std::unique_ptr<DesktopShell> shell;
    QList<QStringList> imports;
};

using Shell = ShellFixture;

// In the single layout a page choice has to show in four places at once: the active page, the one
// live page, the panel stored in the layout, and the sidebar highlight.
TEST_F(Shell, PageKeysSelectPagesInTheSingleLayoutAndStoreThePanelContent) {
    EXPECT_EQ(liveKeys(), QStringList{QStringLiteral("library_main")});
    // Shortcut digits count from one and page indices from zero, so Ctrl+7 selects page 6. The
    // order jumps about, so a page is not merely the successor of the one before.
    const struct {
        Qt::Key key;
        int page;
        const char* pageKey;
    } cases[] = {
        {Qt::Key_2, 1, "collections_main"}, {Qt::Key_7, 6, "settings_main"}, {Qt::Key_3, 2, "camelot_main"}};
    for (const auto& c : cases) {
        key(c.key, Qt::ControlModifier);
        settle();
        EXPECT_EQ(activePage(), c.page);
        EXPECT_EQ(liveKeys(), QStringList{QString::fromLatin1(c.pageKey)});
        EXPECT_EQ(workspacePanelIndex(workspace().state().layoutTree->panel), c.page);
        for (int i = 0; i < 7; ++i) {
            // Goes through all seven buttons, so a highlight left behind on the previous page
            // would fail as well.
            EXPECT_EQ(shell->sidebar()->pageButtons()[i]->isActive(), i == c.page);
        }
    }
    // An honest empty page with its title.
    auto* placeholder =
        qobject_cast<PlaceholderPage*>(shell->workspace()->page(QStringLiteral("camelot_main")));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->findChild<QLabel*>(QStringLiteral("placeholderTitle"))->text(),
              QStringLiteral("CAMELOT WHEEL"));
    // The sidebar does the same as the keys.
    QTest::mouseClick(shell->sidebar()->pageButtons()[4], Qt::LeftButton);
    settle();
    EXPECT_EQ(activePage(), 4);
    EXPECT_EQ(liveKeys(), QStringList{QStringLiteral("history_main")});
}

// The window's first page shows as it is, with no fade painting it through an offscreen copy
// while the library comes; a change of page fades the new page in and drops the effect once done.
TEST_F(Shell, AChangeOfPageFadesInWhileTheFirstPageShowsAtOnce) {
    QWidget* first = shell->workspace()->page(QStringLiteral("library_main"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->graphicsEffect(), nullptr);
    key(Qt::Key_2, Qt::ControlModifier);
    QWidget* second = shell->workspace()->page(QStringLiteral("collections_main"));
    ASSERT_NE(second, nullptr);
    // Checked straight after the key, before the event loop runs again, because the effect is gone
    // once the fade has finished.
    EXPECT_NE(qobject_cast<QGraphicsOpacityEffect*>(second->graphicsEffect()), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second->graphicsEffect() == nullptr; }, 60000));
}

TEST_F(Shell, ModifiersMustMatchExactly) {
    // With Alt held the same digit belongs to the layout shortcuts, so the template changes and
    // the page does not.
    key(Qt::Key_3, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(workspace().state().templateId, QStringLiteral("dual_wide"));
    EXPECT_EQ(activePage(), 0) << "Ctrl+3 with Alt held does not select a page";

    // Records one undoable change. Ctrl+Shift+Z must leave it on the undo stack, and plain Ctrl+Z
    // must then take it off.
    QCoro::waitFor(root().get<TrackOverridesNotifier>().updateOverrideField(
        QStringLiteral("t1"), {.style = QStringLiteral("new")}, QStringLiteral("Genre")));
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(root().get<UndoService>().canUndo()) << "Ctrl+Shift+Z is redo, not undo";
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(root().get<UndoService>().canUndo());
}

TEST_F(Shell, UndoAndRedoApplyTheRecordedOverridesAndSayWhat) {
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(shell->notices()->requested().isEmpty()) << "an empty stack shows nothing";

    TrackOverridesNotifier& overrides = root().get<TrackOverridesNotifier>();
    // The first call sets the starting value Deep, and the second changes it to Acid with a
    // description. One undo therefore has to land on Deep and not remove the override.
    QCoro::waitFor(
        overrides.setOverride(QStringLiteral("t1"), TrackOverride{.style = QStringLiteral("Deep")}));
    QCoro::waitFor(overrides.updateOverrideField(QStringLiteral("t1"), {.style = QStringLiteral("Acid")},
                                                 QStringLiteral("Genre: Acid")));
    key(Qt::Key_Z, Qt::ControlModifier);
    settle();
    ASSERT_TRUE(overrides.state().contains(QStringLiteral("t1")));
    EXPECT_EQ(overrides.state().value(QStringLiteral("t1")).style, QStringLiteral("Deep"));
    // Said once the step is taken back, which the store writes first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return noticeTexts().size() == 1; }, 60000));
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(overrides.state().value(QStringLiteral("t1")).style, QStringLiteral("Acid"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return noticeTexts().size() == 2; }, 60000));
    // The description given with the change is reused in both notices, behind the word for the
    // direction taken.
    EXPECT_EQ(noticeTexts(), (QStringList{"Undo: Genre: Acid", "Redo: Genre: Acid"}));
    EXPECT_EQ(shell->notices()->requested().first().background, QColor(0xFF6366F1u));
    EXPECT_EQ(shell->notices()->requested().first().durationMs, 2000);
}

TEST_F(Shell, InAMultiPanelLayoutPageSelectionGoesToTheFocusedPanelOnly) {
    key(Qt::Key_2, Qt::ControlModifier | Qt::AltModifier); // dual, panel "a" focused
    // Moves the focus from panel "a" to panel "b", so the next page choice has to replace the
    // content of "b" and leave the library in "a".
    workspace().focusPanel(QStringLiteral("b"));
    key(Qt::Key_5, Qt::ControlModifier);
    settle();
    EXPECT_EQ(activePage(), 4);
    // The keys are expected in alphabetical order, so the page of panel "b" comes before that of
    // panel "a".
    EXPECT_EQ(liveKeys(), (QStringList{"history_b", "library_a"}));

    key(Qt::Key_N, Qt::ControlModifier); // a plain request: only the highlight moves
    settle();
    EXPECT_EQ(activePage(), 3);
    EXPECT_TRUE(shell->sidebar()->pageButtons()[3]->isActive());
    // The live pages are the same as before the request, although the active page and the sidebar
    // moved on to page 3.
    EXPECT_EQ(liveKeys(), (QStringList{"history_b", "library_a"}));
}

TEST_F(Shell, WithNoFocusedPanelSelectionOnlyMovesTheHighlight) {
    // Writes a stored layout by hand: two panels, library and flow designer, with the focused
    // panel set to null. Restarting over this value brings the workspace up with no panel to
    // receive a page.
    QCoro::waitFor(root().prefs().setString(
        QString::fromLatin1(WorkspaceNotifier::kPrefKey),
        QStringLiteral(
            "{\"templateId\":\"dual\",\"tree\":{\"type\":\"split\",\"id\":\"s1\",\"axis\":\"horizontal\","
            "\"ratio\":0.5,\"first\":{\"type\":\"panel\",\"id\":\"a\",\"panelIndex\":0},\"second\":{\"type\":"
            "\"panel\",\"id\":\"b\",\"panelIndex\":3}},\"focusedPanelId\":null}")));
    // The shell is destroyed before the restart, because it refers to the root; start() then
    // builds the service, hook and shell again.
    shell.reset();
    t.restart();
    start(QStringLiteral("en"));
    // Confirms that the stored layout was really read. With the default single layout the checks
    // below would test something else.
    ASSERT_TRUE(workspace().state().isMulti());
    key(Qt::Key_6, Qt::ControlModifier);
    settle();
    EXPECT_EQ(activePage(), 5);
    EXPECT_EQ(liveKeys(), (QStringList{"flow_b", "library_a"}));
}

// Covers filtering by extension, the notice shown for each outcome, and that one drop leads to at
// most one import request.
TEST_F(Shell, DropsImportSupportedFilesOnceAndSayWhy) {
    // The upper-case extension is accepted and the text file is left out, so one file remains and
    // the notice counts only that one.
    drop(shell.get(), {QStringLiteral("/music/Track.MP3"), QStringLiteral("/music/notes.txt")});
    EXPECT_FALSE(shell->dropOverlay()->isVisible());
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0], QStringList{QStringLiteral("/music/Track.MP3")});
    EXPECT_EQ(noticeTexts().last(), QStringLiteral("Importing 1 file(s)..."));
    EXPECT_EQ(activePage(), 0);

    // Only the part after the last dot counts: a.b.flac is audio, song.flac.bak is not. Names
    // without a dot are refused, and upper case makes no difference.
    const struct {
        QStringList paths;
        QStringList imported;
    } cases[] = {
        {{QStringLiteral("/music/folder"), QStringLiteral("/music/README")}, {}},
        {{QStringLiteral("/music/a.b.flac"), QStringLiteral("/music/song.flac.bak")},
         {QStringLiteral("/music/a.b.flac")}},
        {{QStringLiteral("/m/x.aif"), QStringLiteral("/m/y.WMA")},
         {QStringLiteral("/m/x.aif"), QStringLiteral("/m/y.WMA")}},
    };
    for (const auto& c : cases) {
        imports.clear();
        drop(shell.get(), c.paths);
        // When nothing is left after filtering, the import hook is not called at all, not even
        // with an empty list; the notice is the only reaction.
        if (c.imported.isEmpty()) {
            EXPECT_TRUE(imports.isEmpty());
            EXPECT_EQ(noticeTexts().last(), QStringLiteral("No supported audio files found"));
        } else {
            ASSERT_EQ(imports.size(), 1);
            EXPECT_EQ(imports[0], c.imported);
        }
    }

    // A page that registers its own drop target inside the frame still imports only once.
    workspace().setTemplate(QStringLiteral("dual"));
    key(Qt::Key_1, Qt::ControlModifier);
    settle();
    QWidget* page = shell->workspace()->page(QStringLiteral("library_a"));
    ASSERT_NE(page, nullptr);
    // The page now accepts drops itself, so the drop could be handled both by it and by the frame
    // around it. The single import shows that only one of them acts.
    page->setAcceptDrops(true);
    imports.clear();
    drop(page, {QStringLiteral("/music/one.wav")});
    EXPECT_EQ(imports.size(), 1);
    EXPECT_TRUE(workspace().state().isMulti()) << "a drop in a multi-panel layout keeps the panels";
}

// The frame handles drags of files itself but must let other drags through to the widget below. A
// recording widget inside the shell shows which events reach it in each case.
TEST_F(Shell, DragsOfTheProgramsOwnValuesReachTheWidgetUnderThePointer) {
    // A widget inside the frame that takes the program's own drags (rows, tracks) and files.
    class Target : public QWidget {
    public:
        using QWidget::QWidget;
        QStringList seen;

    protected:
        void dragEnterEvent(QDragEnterEvent* e) override {
            seen << QStringLiteral("enter");
            e->acceptProposedAction();
        }
        void dragMoveEvent(QDragMoveEvent* e) override {
            seen << QStringLiteral("move");
            e->acceptProposedAction();
        }
        void dragLeaveEvent(QDragLeaveEvent*) override { seen << QStringLiteral("leave"); }
        void dropEvent(QDropEvent* e) override {
            seen << QStringLiteral("drop");
            e->acceptProposedAction();
        }
    };
    // A child of the shell, so that the frame gets its chance at the events sent to it.
    auto* target = new Target(shell.get());
    target->setAcceptDrops(true);
    target->setGeometry(10, 10, 100, 100);
    target->show();
    const QPoint pos(50, 50);
    QMimeData own;
    // This mime data carries no file URLs, which is what separates the drag from a file drop.
    own.setData(QStringLiteral("application/x-mirevo-rows"), QByteArray("1"));
    QDragEnterEvent enter(pos, Qt::MoveAction, &own, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(pos, Qt::MoveAction, &own, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(target, &leave);
    // The drag comes back after leaving, using the same event object again, so that a drop follows
    // an enter just as in a real drag.
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent dropped(QPointF(pos), Qt::MoveAction, &own, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    // All five events arrive once and in the order sent, so the frame neither swallowed nor
    // repeated one of them.
    EXPECT_EQ(target->seen, (QStringList{"enter", "move", "leave", "enter", "drop"}));
    EXPECT_FALSE(shell->dropOverlay()->isVisible());
    EXPECT_TRUE(imports.isEmpty());

    // Files over the same widget still go to the one import of the frame.
    target->seen.clear();
    drop(target, {QStringLiteral("/music/one.wav")});
    EXPECT_EQ(imports.size(), 1);
    // With files in the drag the widget sees neither the enter nor the drop, because the frame
    // took both.
    EXPECT_TRUE(target->seen.isEmpty());
    delete target;
}

// With no pending changes the close still runs the save hooks, but skips the push and its notice.
TEST_F(Shell, ClosingWithNothingPendingWritesTheSavesAndClosesAtOnce) {
    ShellHooks& hooks = root().get<ShellHooks>();
    QStringList steps;
    hooks.flushBeforeClose.append([&steps]() -> QCoro::Task<> {
        steps << QStringLiteral("flush");
        co_return;
    });
    // This answer decides the path taken: false means the push hook below must not run, which the
    // recorded steps confirm.
    hooks.hasPendingLocalChanges = [] { return false; };
    hooks.syncOnBackground = [&steps]() -> QCoro::Task<> {
        steps << QStringLiteral("push");
        co_return;
    };
    // A layout change is written before the window goes.
    workspace().setTemplate(QStringLiteral("quad"));

    window->close();
    // Closing runs as a coroutine, so the end of the window is awaited and not expected directly
    // after the request.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->calls.contains(QStringLiteral("destroy")); }, 60000));
    EXPECT_EQ(steps, QStringList{QStringLiteral("flush")});
    EXPECT_TRUE(noticeTexts().isEmpty()) << "nothing pending: no notice";
    // The change of layout made just before the close has to be in the store already, otherwise it
    // would be lost with the window.
    EXPECT_TRUE(root()
                    .prefs()
                    .getString(QString::fromLatin1(WorkspaceNotifier::kPrefKey))
                    .value_or(QString())
                    .contains(QStringLiteral("\"quad\"")));
    // The hooks live in the root and hold references to locals of this test, so they are removed
    // before those locals go.
    hooks.flushBeforeClose.clear();
    hooks.syncOnBackground = {};
}

// The stores that encode their saves in a worker hand a change still being encoded over before
// the other saves run and the store is flushed.
TEST_F(Shell, ClosingWritesTheStoreChangesStillBeingEncoded) {
    TrackOverridesNotifier& overrides = root().get<TrackOverridesNotifier>();
    FoldersService& folders = root().get<FoldersService>();
    SavedSessionsNotifier& sessions = root().get<SavedSessionsNotifier>();
    // QCoro tasks start running when they are created, so the three saves are under way without
    // being awaited. That leaves work pending at the moment the window is asked to close.
    QCoro::Task<> overrideSaved =
        overrides.setOverride(QStringLiteral("t"), TrackOverride{.notes = QStringLiteral("at close")});
    QCoro::Task<LibraryFolder> folderSaved = folders.createFolder(QStringLiteral("At close"));
    QCoro::Task<> sessionSaved = sessions.addSession(
        SavedSession(QStringLiteral("1"), QStringLiteral("At close"), Timestamp::now(), {}));
    ShellHooks& hooks = root().get<ShellHooks>();
    // Starts empty, so the later comparison with false also fails if the flush hook never ran.
    std::optional<bool> pendingAtFlush;
    hooks.flushBeforeClose.append([&]() -> QCoro::Task<> {
        // Looks at the three stores from inside the flush hook. Their own saves must be finished
        // by then, since this hook is where the remaining saves of the program run.
        pendingAtFlush = overrides.hasPendingSave() || folders.hasPendingSave() || sessions.hasPendingSave();
        co_return;
    });
    hooks.hasPendingLocalChanges = [] { return false; };

    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->calls.contains(QStringLiteral("destroy")); }, 60000));
    EXPECT_EQ(pendingAtFlush, false);
    const PreferenceStore& prefs = root().prefs();
    EXPECT_TRUE(prefs.getString(QStringLiteral("track_overrides"))
                    .value_or(QString())
                    .contains(QStringLiteral("at close")));
    EXPECT_TRUE(prefs.getString(QStringLiteral("library_folders"))
                    .value_or(QString())
                    .contains(QStringLiteral("At close")));
    EXPECT_TRUE(prefs.getStringList(QStringLiteral("saved_sessions"))
                    .value_or(QStringList())
                    .join(QString())
                    .contains(QStringLiteral("At close")));
    // The tasks are awaited so that their coroutines are complete before the test and its locals
    // end.
    QCoro::waitFor(std::move(overrideSaved));
    QCoro::waitFor(std::move(folderSaved));
    QCoro::waitFor(std::move(sessionSaved));
    hooks.flushBeforeClose.clear();
}

// A drop of many tracks onto a folder and many tracks added to a set are worked out in a
// worker; a close meanwhile waits for them, so both are stored before the last saves and the
// window's end.
TEST_F(Shell, ClosingWaitsForChangesStillWorkedOutInAWorker) {
    FoldersService& folders = root().get<FoldersService>();
    SavedSessionsNotifier& sessions = root().get<SavedSessionsNotifier>();
    const LibraryFolder crate = QCoro::waitFor(folders.createFolder(QStringLiteral("Crate")));
    QCoro::waitFor(sessions.addSession(SavedSession(QStringLiteral("1"), QStringLiteral("Set"), Timestamp::now(), {})));
    QStringList ids;
    QList<TrackMeta> tracks;
    // The larger of the two thresholds is used, so both the folder change and the session change
    // are big enough to go to a worker.
    for (int i = 0; i < std::max<int>(FoldersService::kAssignInWorkerFrom, kTrackWorkInWorkerFrom); ++i) {
        // Ids are padded to five digits, so 7 becomes w00007. Each starts with a w, which the
        // counting in the stored text relies on.
        ids.append(QStringLiteral("w%1").arg(i, 5, 10, QLatin1Char('0')));
        tracks.append(TrackMeta(ids.last(), {}, {}, {}, {}, {}, {}));
    }
    // The workers get no core until the close has had its chance to go on without them.
    auto gate = std::make_shared<QSemaphore>(0);
    // Takes as many blocking jobs as the pool has threads, so the real work started next has to
    // wait in the queue.
    const int workers = QThreadPool::globalInstance()->maxThreadCount();
    for (int i = 0; i < workers; ++i) {
        QThreadPool::globalInstance()->start([gate] { gate->acquire(); });
    }
    QCoro::Task<> dropped = folders.addTracksToFolder(ids, crate.id);
    QCoro::Task<> added = sessions.addTracksToSession(QStringLiteral("1"), tracks);
    const PreferenceStore& prefs = root().prefs();
    // Counts the text "w in both stored values. Each id begins that way, so a count equal to the
    // number of ids means that every track was written.
    const auto stored = [&] {
        return prefs.getString(QStringLiteral("track_folders")).value_or(QString()).count(QStringLiteral("\"w")) ==
                   ids.size() &&
               prefs.getStringList(QStringLiteral("saved_sessions"))
                       .value_or(QStringList())
                       .join(QString())
                       .count(QStringLiteral("\"w")) == ids.size();
    };
    ShellHooks& hooks = root().get<ShellHooks>();
    std::optional<bool> storedAtLastSaves;
    hooks.flushBeforeClose.append([&]() -> QCoro::Task<> {
        storedAtLastSaves = stored();
        co_return;
    });
    hooks.hasPendingLocalChanges = [] { return false; };

    window->close();
    // A close that did not wait would reach its last saves meanwhile.
    static_cast<void>(QTest::qWaitFor([&] { return storedAtLastSaves.has_value(); }, 1000));
    // One permit for each blocked job frees the whole pool, after which the queued changes can be
    // worked out.
    gate->release(workers);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->calls.contains(QStringLiteral("destroy")); }, 60000));
    // Compares an optional with true, so it fails both when the data was missing and when the hook
    // did not run.
    EXPECT_EQ(storedAtLastSaves, true);
    QCoro::waitFor(std::move(dropped));
    QCoro::waitFor(std::move(added));
    hooks.flushBeforeClose.clear();
}

// Every question has to be answered with yes before anything is saved or closed. The first close
// is refused by the second question and the next one goes through.
TEST_F(Shell, CloseQuestionsAreAskedInOrderAndANoKeepsTheWindow) {
    ShellHooks& hooks = root().get<ShellHooks>();
    QStringList asked;
    bool secondSaysYes = false;
    hooks.confirmBeforeClose.append([&](QWidget* context) -> QCoro::Task<bool> {
        // Also records which widget the question is given as its context; it should be the shell,
        // so that a dialog can open over it.
        asked << (context == shell.get() ? QStringLiteral("first over the shell") : QStringLiteral("first"));
        co_return true;
    });
    hooks.confirmBeforeClose.append([&](QWidget*) -> QCoro::Task<bool> {
        asked << QStringLiteral("second");
        // Reads the variable at the time of the question, so the answer can change between the two
        // attempts without installing another hook.
        co_return secondSaysYes;
    });
    bool flushed = false;
    hooks.flushBeforeClose.append([&]() -> QCoro::Task<> {
        flushed = true;
        co_return;
    });
    QSignalSpy destroyed(shell.get(), &DesktopShell::windowDestroyed);
    window->close();
    settle();
    EXPECT_EQ(asked, (QStringList{"first over the shell", "second"}));
    EXPECT_FALSE(flushed);
    EXPECT_FALSE(window->calls.contains(QStringLiteral("destroy")));
    // The closing flag has to be taken back after a no; left set, it would make the shell ignore
    // the next request.
    EXPECT_FALSE(shell->isClosing()) << "a later close asks again";

    secondSaysYes = true;
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return destroyed.size() == 1; }, 60000));
    EXPECT_TRUE(flushed);
    // Two questions in each of two attempts: the yes given to the first question earlier is not
    // remembered.
    EXPECT_EQ(asked.size(), 4);
    hooks.confirmBeforeClose.clear();
    hooks.flushBeforeClose.clear();
}

TEST_F(Shell, ClosingWithPendingChangesPushesFirstAndIgnoresASecondClose) {
    ShellHooks& hooks = root().get<ShellHooks>();
    // The list and the timer are shared with the hook, so they stay alive for a push that is still
    // suspended, whatever happens to the locals of the test.
    auto steps = std::make_shared<QStringList>();
    auto pushTimer = std::make_shared<QTimer>();
    hooks.hasPendingLocalChanges = [] { return true; };
    hooks.syncOnBackground = [steps, pushTimer]() -> QCoro::Task<> {
        *steps << QStringLiteral("push");
        // Keeps the push suspended for 30 ms. That gives the test time to see the notice, and to
        // see that the window is still there while the push runs.
        pushTimer->start(30);
        co_await *pushTimer;
        *steps << QStringLiteral("pushed");
    };
    QSignalSpy destroyed(shell.get(), &DesktopShell::windowDestroyed);
    window->close();
    window->close(); // a second request during the push is ignored
    // The close first takes one turn of the event loop for the store's last results.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !noticeTexts().isEmpty(); }, 60000));
    EXPECT_EQ(noticeTexts(), QStringList{QStringLiteral("Syncing before closing...")});
    EXPECT_EQ(shell->notices()->requested().first().background, QColor(0xFF06B6D4u));
    EXPECT_FALSE(window->calls.contains(QStringLiteral("destroy")));
    // The spy waits for the signal itself. The line above has just confirmed that the window was
    // still open, so the signal cannot have come before the wait.
    ASSERT_TRUE(destroyed.wait(60000));
    EXPECT_EQ(*steps, (QStringList{"push", "pushed"}));
    // Two close requests were made and exactly one destruction is recorded.
    EXPECT_EQ(window->calls.count(QStringLiteral("destroy")), 1);
}

// The holder works as a one-shot message: setting it shows a notice, and the value is cleared
// straight away.
TEST_F(Shell, APlayerErrorShowsOnceEachTimeAndTheHolderEmpties) {
    PlayerErrorHolder& error = root().get<PlayerErrorHolder>();
    error.set(QStringLiteral("Cannot open file"));
    EXPECT_FALSE(error.get().has_value());
    error.set(QString());
    // The same text again. Because the holder had been emptied, this counts as a new error and
    // gives a second notice.
    error.set(QStringLiteral("Cannot open file"));
    EXPECT_EQ(noticeTexts(), (QStringList{"Cannot open file", "Cannot open file"}));
    const Notice first = shell->notices()->requested().first();
    EXPECT_TRUE(first.floating);
    EXPECT_EQ(first.durationMs, 3000);
    EXPECT_EQ(first.background, QColor(0xFFEF4444u));
}

// A track whose file is gone: the notice says so and offers to locate the file, longer than an
// ordinary error so the button can be reached.
TEST_F(Shell, AMissingFileErrorOffersToLocateTheFile) {
    std::vector<std::pair<QWidget*, QString>> located;
    root().get<ShellHooks>().locateFile = [&](QWidget* context, const TrackMeta& track) {
        located.emplace_back(context, track.id);
    };
    TrackMeta track;
    track.id = QStringLiteral("t1");
    track.title = QStringLiteral("Gone");
    // The error carries its track, and that is what turns an ordinary notice into one with a
    // button.
    root().get<PlayerErrorHolder>().set(
        PlayerError(QStringLiteral("The audio file of \"Gone\" is missing"), track));
    ASSERT_TRUE(shell->notices()->current());
    // A copy is taken, so the fields can be compared without depending on the host's current
    // notice.
    const Notice shown = *shell->notices()->current();
    EXPECT_EQ(shown.text, QStringLiteral("The audio file of \"Gone\" is missing"));
    EXPECT_EQ(shown.actionText, QStringLiteral("Locate file…"));
    EXPECT_EQ(shown.durationMs, 8000);
    auto* button = shell->notices()->findChild<QPushButton*>(QStringLiteral("noticeAction"));
    ASSERT_TRUE(button && button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(located.size(), 1u);
    // The hook receives the shell as the widget to open over and the track that the error was
    // about.
    EXPECT_EQ(located.front().first, shell.get());
    EXPECT_EQ(located.front().second, QStringLiteral("t1"));
    EXPECT_FALSE(shell->notices()->isShowing()) << "the notice goes with the click";

    // Any other error carries no button and lets the pointer through.
    root().get<PlayerErrorHolder>().set(PlayerError(QStringLiteral("Could not play \"Here\"")));
    ASSERT_TRUE(shell->notices()->current());
    EXPECT_TRUE(shell->notices()->current()->actionText.isEmpty());
    EXPECT_FALSE(button->isVisible());
    // Without a button the notice only informs, so clicks on its area go to whatever lies
    // underneath.
    EXPECT_TRUE(shell->notices()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The indicator appears only in multi-panel layouts. The test maximises and restores through the
// panel header, the Escape key and the indicator, then uses it to return to the single layout.
TEST_F(Shell, LayoutIndicatorMaximiseAndRestore) {
    EXPECT_FALSE(shell->layoutIndicator()->isVisible()) << "absent in the single layout";
    key(Qt::Key_5, Qt::ControlModifier | Qt::AltModifier);
    settle();
    ASSERT_TRUE(shell->layoutIndicator()->isVisible());
    EXPECT_EQ(shell->layoutIndicator()->findChild<QLabel*>(QStringLiteral("indicatorName"))->text(),
              QStringLiteral("Quad"));
    EXPECT_EQ(shell->workspace()->panels().size(), 4);

    // Maximising replaces the four panels by the chosen one without changing the layout, so
    // restoring can bring all four back.
    QTest::mouseClick(shell->workspace()->panel(QStringLiteral("c"))->header()->maximizeButton(),
                      Qt::LeftButton);
    settle();
    ASSERT_EQ(shell->workspace()->panels().size(), 1);
    EXPECT_EQ(shell->workspace()->panels().first()->panelId(), QStringLiteral("c"));
    EXPECT_NE(shell->workspace()->panels().first()->header(), nullptr) << "alone, with its header";
    // Escape takes back the maximising. A second press has nothing to restore and must not change
    // the layout.
    key(Qt::Key_Escape);
    settle();
    EXPECT_EQ(shell->workspace()->panels().size(), 4);
    key(Qt::Key_Escape); // nothing maximised: nothing changes
    EXPECT_EQ(shell->workspace()->panels().size(), 4);

    workspace().toggleMaximize(QStringLiteral("b"));
    QWidget* restore = shell->layoutIndicator()->findChild<QWidget*>(QStringLiteral("indicatorRestore"));
    ASSERT_TRUE(restore->isVisible());
    QTest::mouseClick(restore, Qt::LeftButton);
    // The optional is empty again, which means that no panel is maximised.
    EXPECT_FALSE(workspace().state().maximizedPanelId);
    QWidget* close = shell->layoutIndicator()->findChild<QWidget*>(QStringLiteral("indicatorClose"));
    EXPECT_EQ(close->toolTip(), QStringLiteral("Back to 1 screen (Ctrl+Alt+1)"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(workspace().state().templateId, QStringLiteral("single"));
    EXPECT_FALSE(shell->layoutIndicator()->isVisible());
}

TEST_F(Shell, DividersDragTheRatioAndDoubleClickMaximises) {
    // Makes the split area exactly 1400 pixels wide: 1472 minus the 72 pixels of the sidebar. The
    // expected ratio below depends on it.
    shell->resize(1472, 900);
    key(Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    settle();
    SplitView* split = shell->workspace()->splitView(QStringLiteral("s1"));
    ASSERT_NE(split, nullptr);
    ResizableDivider* divider = split->divider();
    const QPoint start = divider->rect().center();
    QTest::mousePress(divider, Qt::LeftButton, Qt::NoModifier, start);
    EXPECT_TRUE(divider->isActive());
    QTest::mouseMove(divider, start + QPoint(50, 0));
    QTest::mouseRelease(divider, Qt::LeftButton, Qt::NoModifier, start + QPoint(50, 0));
    // A drag of 50 pixels over 1400 moves the ratio from 0.5 to about 0.5357.
    EXPECT_NEAR(workspace().state().layoutTree->ratio, 0.5 + 50.0 / 1400.0, 1e-9);
    // The same object is expected after the drag, because a rebuild would throw away the page
    // widgets in the panes on every mouse move.
    EXPECT_EQ(shell->workspace()->splitView(QStringLiteral("s1")), split)
        << "a drag never rebuilds the panes";
    EXPECT_NEAR(split->ratio(), workspace().state().layoutTree->ratio, 1e-9);

    key(Qt::Key_5, Qt::ControlModifier | Qt::AltModifier);
    settle();
    // A double click on a divider maximises a panel next to it: "a" for the outer split and "c"
    // for s3.
    QTest::mouseDClick(shell->workspace()->splitView(QStringLiteral("s1"))->divider(), Qt::LeftButton);
    EXPECT_EQ(workspace().state().maximizedPanelId, QStringLiteral("a"));
    // The maximised panel has to be restored first, since the other divider is not on show while
    // one panel fills the workspace.
    workspace().restoreMaximized();
    settle();
    QTest::mouseDClick(shell->workspace()->splitView(QStringLiteral("s3"))->divider(), Qt::LeftButton);
    EXPECT_EQ(workspace().state().maximizedPanelId, QStringLiteral("c"));
    settle();
    EXPECT_EQ(shell->workspace()->panels().size(), 1);
}

TEST_F(Shell, PanelMenuListsTheSevenPagesMarksTheCurrentAndChangesTheContent) {
    key(Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    settle();
    PanelHeader* header = shell->workspace()->panel(QStringLiteral("b"))->header();
    EXPECT_EQ(header->title(), QStringLiteral("FLOW DESIGNER"));
    QTest::mouseClick(header->titleArea(), Qt::LeftButton);
    OverlayLayer* menu = shell->findChild<OverlayLayer*>();
    ASSERT_NE(menu, nullptr);
    // Items are found by object name, and their order is the page order, so the index serves as
    // page index below.
    const QList<QWidget*> items = menu->findChildren<QWidget*>(QStringLiteral("panelMenuItem"));
    ASSERT_EQ(items.size(), 7);
    QStringList labels;
    int marked = -1;
    for (int i = 0; i < items.size(); ++i) {
        labels << items[i]->findChild<QLabel*>(QStringLiteral("panelMenuLabel"))->text();
        // Each item carries a dynamic property that says whether its page is the one in the panel.
        // The flow designer, page 3, should be the marked one.
        if (items[i]->property("current").toBool()) {
            marked = i;
        }
    }
    EXPECT_EQ(marked, 3);
    EXPECT_EQ(labels.first(), QStringLiteral("Library"));
    QTest::mouseClick(items[5], Qt::LeftButton);
    settle();
    // Only the content of panel "b" changes. The library in "a" and the template are checked to be
    // as before.
    EXPECT_EQ(workspacePanelIndex(findPanel(workspace().state().layoutTree, QStringLiteral("b"))->panel), 5);
    EXPECT_EQ(liveKeys(), (QStringList{"analytics_b", "library_a"}));
    EXPECT_EQ(workspace().state().templateId, QStringLiteral("dual"));
}

TEST_F(Shell, TheLayoutPickerFollowsTheLayoutAndClosesOnAnOutsideClick) {
    workspace().setTemplate(QStringLiteral("quad"));
    MultiScreenButton* multi = shell->sidebar()->multiScreenButton();
    EXPECT_TRUE(multi->isMulti());
    QTest::mouseClick(multi, Qt::LeftButton);
    auto* picker = shell->findChild<LayoutPickerContent*>();
    ASSERT_NE(picker, nullptr);
    // Reads the cards anew on each call, so it shows whether an open picker follows a layout
    // changed elsewhere.
    const auto activeNames = [&] {
        QStringList names;
        for (TemplateCard* card : picker->cards()) {
            if (card->isActive()) {
                names << card->layoutTemplate().name;
            }
        }
        return names;
    };
    EXPECT_EQ(activeNames(), QStringList{QStringLiteral("Quad")});
    // It opens right of the sidebar, its bottom 8 pixels below the button's top.
    const QPoint buttonTop = multi->mapTo(shell.get(), QPoint(0, 0));
    // The 72 is the width of the sidebar and the 8 the gap beside it, both measured from the left
    // edge of the button.
    EXPECT_EQ(picker->mapTo(shell.get(), QPoint(0, 0)).x(), buttonTop.x() + 72 + 8);
    EXPECT_EQ(picker->mapTo(shell.get(), QPoint(0, picker->height())).y(), buttonTop.y() + 8);

    key(Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(activeNames(), QStringList{QStringLiteral("Single")}) << "keys still work while it is open";
    EXPECT_FALSE(multi->isMulti());

    workspace().setTemplate(QStringLiteral("quad"));
    // Moves the ratio away from 0.5 first, so that applying the same template again has a visible
    // effect.
    workspace().resizeSplit(QStringLiteral("s1"), 100, 1000);
    QTest::mouseClick(picker->cards()[4], Qt::LeftButton); // the active card applies it again
    // Choosing the layout that is already active resets its split, so the ratio is back at 0.5 and
    // the click was not ignored.
    EXPECT_DOUBLE_EQ(workspace().state().layoutTree->ratio, 0.5);
    settle();
    EXPECT_EQ(shell->findChild<LayoutPickerContent*>(), nullptr);

    QTest::mouseClick(multi, Qt::LeftButton);
    auto* layer = shell->findChild<OverlayLayer*>();
    ASSERT_NE(layer, nullptr);
    // The point lies on the overlay but outside the picker, so the click closes it. The template
    // must stay quad.
    QTest::mouseClick(layer, Qt::LeftButton, Qt::NoModifier, QPoint(1300, 100));
    settle();
    EXPECT_EQ(shell->findChild<LayoutPickerContent*>(), nullptr);
    EXPECT_EQ(workspace().state().templateId, QStringLiteral("quad"));
}

TEST_F(Shell, SidebarTooltipsSuggestToggleAndSmallWindows) {
    EXPECT_EQ(shell->sidebar()->pageButtons()[0]->toolTip(), QStringLiteral("Library  (Ctrl+1)"));
    EXPECT_EQ(shell->sidebar()->suggestButton()->toolTip(), QStringLiteral("Smart Suggest (Ctrl+G)"));
    key(Qt::Key_7, Qt::ControlModifier);
    // Collects every highlighted button, so the comparison also fails if more than one is lit.
    QStringList active;
    for (SidebarItem* b : shell->sidebar()->pageButtons()) {
        if (b->isActive()) {
            active << b->label();
        }
    }
    EXPECT_EQ(active, QStringList{QStringLiteral("Config")});

    SmartSuggestOpenHolder& suggest = root().get<SmartSuggestOpenHolder>();
    QTest::mouseClick(shell->sidebar()->suggestButton(), Qt::LeftButton);
    EXPECT_TRUE(suggest.get());
    EXPECT_TRUE(shell->sidebar()->suggestButton()->isActive());
    // The click before opened the suggestions; the shortcut has to act on the same state and close
    // them.
    key(Qt::Key_G, Qt::ControlModifier);
    EXPECT_FALSE(suggest.get()) << "Ctrl+G toggles too";

    // A height of 300 is too little for all the buttons, so the content has to become taller than
    // the viewport and not be squeezed together.
    shell->resize(1400, 300);
    settle();
    QScrollArea* scroll = shell->sidebar()->scrollArea();
    EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height()) << "the groups scroll together";
    QList<QRect> boxes;
    for (SidebarItem* b : shell->sidebar()->pageButtons()) {
        // Positions are taken relative to the scrolled content and not to the viewport, so they
        // hold for buttons that are scrolled out of view.
        boxes << QRect(b->mapTo(scroll->widget(), QPoint(0, 0)), b->size());
    }
    boxes << QRect(shell->sidebar()->multiScreenButton()->mapTo(scroll->widget(), QPoint(0, 0)),
                   shell->sidebar()->multiScreenButton()->size());
    // Compares every pair once. The layout button is part of the list, so it may not overlap a
    // page button either.
    for (int i = 0; i < boxes.size(); ++i) {
        for (int j = i + 1; j < boxes.size(); ++j) {
            EXPECT_FALSE(boxes[i].intersects(boxes[j])) << i << " overlaps " << j;
        }
    }
}

// W opens and closes the waveform editor (the player bar's button names it), exactly W; in a
// field that takes text it is a letter.
TEST_F(Shell, WTogglesTheWaveformEditorExceptWhereItIsTyped) {
    int toggles = 0;
    // Replaces the hook by a counter, so the test sees how often the shortcut fires without
    // opening an editor.
    root().get<ShellHooks>().toggleWaveformExpanded = [&toggles] { ++toggles; };
    key(Qt::Key_W);
    EXPECT_EQ(toggles, 1);
    key(Qt::Key_W, Qt::ControlModifier);
    key(Qt::Key_W, Qt::ShiftModifier);
    EXPECT_EQ(toggles, 1) << "other modifiers held";
    QLineEdit* field = shell->titleBar()->searchBar()->field();
    field->setFocus(Qt::TabFocusReason);
    // The field now has the focus and receives the key, so the letter is typed and the counter
    // does not move.
    key(Qt::Key_W);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(field->text(), QStringLiteral("w"));
    // Taking the focus out of the field is enough to make the same key a shortcut again.
    shell->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_W);
    EXPECT_EQ(toggles, 2);
}

TEST_F(Shell, TheLanguageSwitchesLiveEverywhere) {
    EXPECT_EQ(shell->titleBar()->searchBar()->field()->placeholderText(), QStringLiteral("Search tracks..."));
    // Nothing is rebuilt by the test after this call. The texts below belong to the sidebar, title
    // bar, drop veil and notices of the running shell.
    ASSERT_TRUE(QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QStringLiteral("es"))));
    EXPECT_EQ(shell->sidebar()->pageButtons()[0]->label(), QStringLiteral("Biblioteca"));
    EXPECT_EQ(shell->sidebar()->pageButtons()[0]->toolTip(), QStringLiteral("Biblioteca  (Ctrl+1)"));
    EXPECT_EQ(shell->sidebar()->multiScreenButton()->toolTip(),
              QStringLiteral("Multipantalla (Ctrl+Alt+1..6)"));
    EXPECT_EQ(shell->titleBar()->searchBar()->field()->placeholderText(), QStringLiteral("Buscar tracks..."));
    EXPECT_EQ(shell->titleBar()->closeButton()->toolTip(), QStringLiteral("Cerrar"));
    EXPECT_EQ(shell->dropOverlay()->findChild<QLabel*>(QStringLiteral("dropTitle"))->text(),
              QString::fromUtf8("Soltar archivos aquí"));
    // Also shows that texts created after the switch use the new language, since this notice is
    // produced only now.
    key(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(noticeTexts().last(), QStringLiteral("No hay tracks para exportar"));
}

// While the sheet is open it has to hold back the frame's shortcuts. It can be closed by a click
// outside its card or by its own button, and afterwards the shortcuts work again.
TEST_F(Shell, HelpSheetOpensWithF1KeepsShellKeysInertAndClosesOutside) {
    key(Qt::Key_F1);
    OverlayLayer* sheet = shell->findChild<OverlayLayer*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("helpTitle"))->text(),
              QStringLiteral("Keyboard Shortcuts"));
    // Descriptions and key labels are collected into lists, so the checks ask for single entries
    // and do not depend on the order of the sheet.
    QStringList descriptions;
    for (const QLabel* d : sheet->findChildren<QLabel*>(QStringLiteral("helpDescription"))) {
        descriptions.append(d->text());
    }
    EXPECT_TRUE(descriptions.contains(QStringLiteral("Place the cue at the playhead")))
        << "Enter of the waveform editor";
    QStringList keys;
    for (const KeyBadge* badge : sheet->findChildren<KeyBadge*>()) {
        keys.append(badge->label());
    }
    for (const char* expected : {"W", "Alt+Up / Down", "Shift+F10, Menu", "Ctrl+1 … Ctrl+7"}) {
        EXPECT_TRUE(keys.contains(QString::fromUtf8(expected))) << expected;
    }
    EXPECT_TRUE(descriptions.contains(QStringLiteral("Vocal cue"))) << "what V places";
    EXPECT_FALSE(descriptions.contains(QStringLiteral("Verse")));
    key(Qt::Key_2, Qt::ControlModifier);
    // A second F1 must not stack another sheet on the first; the count of overlays below confirms
    // it.
    key(Qt::Key_F1);
    EXPECT_EQ(activePage(), 0) << "the frame's keys do not fire under the sheet";
    EXPECT_EQ(shell->findChildren<OverlayLayer*>().size(), 1);
    // A point in the corner of the overlay, outside the card.
    QTest::mouseClick(sheet, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    settle();
    EXPECT_EQ(shell->findChild<OverlayLayer*>(), nullptr);

    key(Qt::Key_F1);
    sheet = shell->findChild<OverlayLayer*>();
    // The pointer is looked up again because the first sheet has been deleted by settle().
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->findChild<QWidget*>(QStringLiteral("helpClose")), Qt::LeftButton);
    settle();
    EXPECT_EQ(shell->findChild<OverlayLayer*>(), nullptr);
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(activePage(), 1) << "keys work again once it closed";
}

TEST_F(Shell, ExportReadsTheLibraryListAndReportsSuccess) {
    // With nothing in the list the shell stops at a notice and does not get as far as the export
    // dialog.
    key(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(noticeTexts(), QStringList{QStringLiteral("No tracks to export")});

    QList<TrackMeta> tracks;
    // Twelve ids include t10 and t11, which would come before t2 when sorted as text. The
    // comparison of the lists therefore also shows that the order is passed on unchanged.
    for (int i = 0; i < 12; ++i) {
        TrackMeta track;
        track.id = QStringLiteral("t%1").arg(i);
        track.fileName = QStringLiteral("f%1.mp3").arg(i);
        track.title = QStringLiteral("T%1").arg(i);
        tracks << track;
    }
    QString gotName;
    QList<TrackMeta> gotTracks;
    ShellHooks& hooks = root().get<ShellHooks>();
    hooks.filteredSortedTracks = [&] { return tracks; };
    // Stands in for the dialog: it records its arguments and reports success at once with a
    // made-up path and format name.
    hooks.showExportDialog =
        [&](const QString& name,
            const QList<TrackMeta>& list) -> QCoro::Task<std::optional<ShellExportResult>> {
        gotName = name;
        gotTracks = list;
        co_return ShellExportResult{true, QStringLiteral("/tmp/x.xml"), QStringLiteral("Rekordbox XML")};
    };
    key(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(gotTracks, tracks);
    EXPECT_TRUE(gotName.startsWith(QStringLiteral("Mirevo_Export_")));
    // The notice combines the format name with the file name alone; the folder part of the path is
    // dropped.
    EXPECT_EQ(noticeTexts().last(), QStringLiteral("Rekordbox XML exported successfully: x.xml"));
}

TEST_F(Shell, CtrlFAndCtrlOAskForTheLibraryPage) {
    // Leaves the library first, so that coming back to page 0 is really the effect of the
    // shortcut.
    key(Qt::Key_3, Qt::ControlModifier);
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(activePage(), 0);
    SearchFocusTriggerHolder& trigger = root().get<SearchFocusTriggerHolder>();
    EXPECT_EQ(trigger.get(), 0) << "only after the next frame";
    // The trigger is a counter, and each request raises it by one. It is raised with a delay so
    // that the page change can take effect before the search is focused.
    EXPECT_TRUE(QTest::qWaitFor([&] { return trigger.get() == 1; }, 60000));

    key(Qt::Key_3, Qt::ControlModifier);
    QStringList picked{QStringLiteral("/m/a.mp3")};
    // Returns the list by reference to the local, so emptying it below turns the same hook into a
    // cancelled picker.
    root().get<ShellHooks>().pickAudioFiles = [&]() -> QCoro::Task<QStringList> { co_return picked; };
    key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(activePage(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return imports.size() == 1; }, 60000));
    picked.clear(); // cancelled: nothing imported
    key(Qt::Key_O, Qt::ControlModifier);
    // Nothing signals that an import did not happen, so the test gives the coroutine a short time
    // and checks that the count stayed the same.
    QTest::qWait(10);
    EXPECT_EQ(imports.size(), 1);
}

// Adds a small library to the shell for the search tests. Titles and artists overlap on purpose:
// more tracks match "ni" than the panel shows, and one track matches "nightly" only by its artist.
class ShellSearch : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        const struct {
            const char* id;
            const char* title;
            const char* artist;
            double bpm;
            const char* key;
        } tracks[] = {
            {"t1", "Night Drive", "Aurora", 124.6, "Am"}, {"t2", "Night Bus", nullptr, 0, "H#"},
            {"t3", "Nightfall", "X", 128, "C"},           {"t4", "Nights", "Y", 120, "G"},
            {"t5", "Night Five", "Z", 121, "D"},          {"t6", "Morning", "Nightly", 110, "E"},
        };
        AnalysisCacheNotifier& cache = root().get<AnalysisCacheNotifier>();
        for (const auto& t : tracks) {
            AudioAnalysis a;
            a.track.fileName = QString::fromLatin1(t.id) + QStringLiteral(".mp3");
            a.track.title = QString::fromLatin1(t.title);
            // A null artist leaves the field unset, which is how the test gets a row without an
            // artist line.
            if (t.artist) {
                a.track.artist = QString::fromLatin1(t.artist);
            }
            a.tempo.bpm = t.bpm;
            a.key.key = QString::fromLatin1(t.key);
            cache.addAnalysis(QString::fromLatin1(t.id), a);
        }
        // Can be fetched only now, because the base SetUp() has to build the shell first.
        bar = shell->titleBar()->searchBar();
    }

    // Appends to whatever the field holds: typing "n" and then "i" searches for "ni".
    void type(const QString& text) {
        bar->field()->setFocus();
        QTest::keyClicks(bar->field(), text);
    }
    QStringList resultIds() {
        QStringList ids;
        for (const TrackMeta& t : bar->results()) {
            ids << t.id;
        }
        return ids;
    }

    InlineSearchBar* bar = nullptr;
};

TEST_F(ShellSearch, FindsTheFirstFourMatchesAndRevealsTheChosenTrack) {
    type(QStringLiteral("n"));
    // A single letter does not start a search, so neither results nor the panel appear.
    EXPECT_TRUE(bar->results().isEmpty());
    EXPECT_FALSE(bar->isPanelOpen());
    type(QStringLiteral("i"));
    // More than four tracks match, but the list stops at four and keeps the order of the library.
    EXPECT_EQ(resultIds(), (QStringList{"t1", "t2", "t3", "t4"}));
    ASSERT_TRUE(bar->isPanelOpen());
    EXPECT_FALSE(bar->isBadgeVisible());
    EXPECT_TRUE(bar->isClearVisible());
    const QList<QWidget*> rows =
        bar->resultPanel()->findChildren<QWidget*>(QStringLiteral("searchResultRow"));
    ASSERT_EQ(rows.size(), 4);
    // The tempo of 124.6 is shown rounded to a whole number.
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("resultBpm"))->text(), QStringLiteral("125"));
    // The key Am is translated to its Camelot code. For the second track, whose key H# has no
    // entry, the label is left out and not shown empty.
    EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("resultCamelot"))->text(), QStringLiteral("8A"));
    EXPECT_EQ(rows[1]->findChild<QLabel*>(QStringLiteral("resultArtist")), nullptr) << "no artist line";
    EXPECT_EQ(rows[1]->findChild<QLabel*>(QStringLiteral("resultCamelot")), nullptr)
        << "key not in the table";

    // Moves to another page while the results are open, so that the click on a row has to bring
    // the library back.
    key(Qt::Key_3, Qt::ControlModifier);
    QTest::mouseClick(rows[2], Qt::LeftButton);
    EXPECT_EQ(activePage(), 0);
    // The chosen id is left in a holder for the library to act on. The search bar itself returns
    // to its resting state, with no text, focus or panel.
    EXPECT_EQ(root().get<GoToLibraryTrackHolder>().get(), QStringLiteral("t3"));
    EXPECT_TRUE(bar->field()->text().isEmpty());
    EXPECT_FALSE(bar->field()->hasFocus());
    EXPECT_FALSE(bar->isPanelOpen());
    EXPECT_TRUE(bar->isBadgeVisible());

    type(QStringLiteral("zzz"));
    EXPECT_FALSE(bar->isPanelOpen());
    // Needed because type() appends; otherwise the next search would begin with "zzz".
    bar->field()->clear();
    type(QStringLiteral("nightly")); // found by artist only
    EXPECT_EQ(resultIds(), QStringList{QStringLiteral("t6")});
}

TEST_F(ShellSearch, LosingTheFocusClosesThePanelAfterADelayAndKeepsTheText) {
    type(QStringLiteral("drive"));
    ASSERT_TRUE(bar->isPanelOpen());
    shell->setFocus();
    // The panel has to outlive the loss of focus for a moment, since a click on a result row may
    // take the focus away before it is handled.
    EXPECT_TRUE(bar->isPanelOpen()) << "not at once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar->isPanelOpen(); }, 60000));
    // Closing in this way keeps the text, unlike choosing a result, which clears it.
    EXPECT_EQ(bar->field()->text(), QStringLiteral("drive"));
    EXPECT_TRUE(bar->isBadgeVisible());
}

TEST_F(Shell, TitleBarWindowButtonsAndDoubleClick) {
    DesktopTitleBar* bar = shell->titleBar();
    EXPECT_EQ(bar->maximizeButton()->toolTip(), QStringLiteral("Maximize"));
    QTest::mouseClick(bar->maximizeButton(), Qt::LeftButton);
    EXPECT_TRUE(window->maximized);
    EXPECT_EQ(bar->maximizeButton()->toolTip(), QStringLiteral("Restore"));
    // A double click on the empty part of the bar works as the maximise button does, so the window
    // goes back to its normal size.
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(200, 20));
    EXPECT_FALSE(window->maximized);
    QTest::mouseClick(bar->minimizeButton(), Qt::LeftButton);
    EXPECT_EQ(window->calls.last(), QStringLiteral("minimize"));
    // A press alone does not start a window move. The 60 pixels of movement with the button held
    // do, and the service is then asked to take over the drag.
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(200, 20));
    QTest::mouseMove(bar, QPoint(260, 20));
    EXPECT_EQ(window->calls.last(), QStringLiteral("startDragging"));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(260, 20));
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->calls.contains(QStringLiteral("destroy")); }, 60000));
}

// Laptop screens: at 1366 x 768 and 1280 x 720 a title of twenty characters is read whole, with
// the suggestions open too, and Settings at the sidebar's foot can be seen.
TEST_F(Shell, LaptopWidthsShowTheTitleWholeAndTheSidebarKeepsSettingsInView) {
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("night.mp3");
    a.track.title = QStringLiteral("Night Drive Extended");
    a.track.artist = QStringLiteral("Lumen");
    a.tempo.bpm = 124;
    root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t1"), a);
    // The program's own library page and suggestions panel in a new shell.
    shell.reset();
    installPlayerShellHooks(root().get<ShellHooks>(), root());
    installLibraryShellHooks(root().get<ShellHooks>(), root());
    installMixingShellHooks(root().get<ShellHooks>(), root());
    shell = std::make_unique<DesktopShell>(root());
    shell->show();
    auto* table = shell->findChild<DesktopTrackTable*>();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->visibleRows().size() == 1; }, 60000));
    QFont titleFont = table->view()->font();
    // The width is measured with the font size and weight of a selected row. A title that fits in
    // that form fits in the lighter one too.
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold); // as a selected row draws it, the widest
    const int titleText = QFontMetrics(titleFont).horizontalAdvance(*a.track.title);
    // Guards the premise of the test: the sample title has exactly the twenty characters that must
    // fit.
    ASSERT_EQ(a.track.title->size(), 20);
    SmartSuggestOpenHolder& suggest = root().get<SmartSuggestOpenHolder>();
    const struct {
        QSize size;
        bool suggestions;
    } cases[] = {{{1366, 768}, false}, {{1366, 768}, true}, {{1280, 720}, false}, {{1280, 720}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2%3")
                         .arg(c.size.width())
                         .arg(c.size.height())
                         .arg(c.suggestions ? " with suggestions" : "")
                         .toStdString());
        // The panel's state is set before the resize, and the wait then covers its whole slide.
        // Measuring during the slide would give a column width between the two states.
        suggest.set(c.suggestions);
        shell->resize(c.size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return suggestPanelSettled(c.suggestions); }, 60000));
        // Asks the view for the layout it paints with and takes the width left for the text in the
        // first row, so icons and padding in the cell are already subtracted.
        const auto titleWidth = [&] {
            const QRect cell =
                table->view()->visualRect(table->view()->trackModel().index(0, int(TrackColumn::title)));
            return table->view()->titleLayout(0, cell).text.width();
        };
        QWidget* settings = shell->sidebar()->pageButtons()[6];
        QScrollArea* scroll = shell->sidebar()->scrollArea();
        // The button's rectangle is mapped into the viewport, so it counts as in view only when it
        // is fully inside the visible part of the sidebar.
        const auto settingsInView = [&] {
            const QRect box(settings->mapTo(scroll->viewport(), QPoint(0, 0)), settings->size());
            return scroll->viewport()->rect().contains(box);
        };
        // The wider size also has to show all columns without a horizontal scroll bar; the
        // narrower one may scroll.
        const bool wide = c.size.width() == 1366;
        // The window's layout follows the new size through posted events and zero timers, however
        // long that takes: what is checked is the layout once the event loop has nothing of it
        // left, not a moment on the way there.
        const auto laidOut = [&] {
            // The five values together describe the state of the layout, so comparing two
            // snapshots shows whether anything still moved.
            return std::make_tuple(table->view()->viewport()->width(), table->view()->horizontalScrollBar()->maximum(),
                                   titleWidth(), settingsInView(), shell->sidebar()->width());
        };
        (void)QTest::qWaitFor(
            [&] {
                // The outcome of this wait is ignored on purpose. If the condition never holds,
                // the checks further down fail with their measurements in the message.
                return titleWidth() >= titleText && settingsInView() &&
                       (!wide || table->view()->horizontalScrollBar()->maximum() == 0);
            },
            60000);
        // Runs rounds of events until three in a row leave the snapshot unchanged. A change sets
        // the count back to zero, and the limit of 1000 rounds ends the loop if the layout keeps
        // moving.
        for (int unchanged = 0, rounds = 0; unchanged < 3 && rounds < 1000; ++rounds) {
            const auto before = laidOut();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents();
            unchanged = laidOut() == before ? unchanged + 1 : 0;
        }
        settle();
        EXPECT_GE(titleWidth(), titleText) << "the title is not cut";
        if (wide) {
            EXPECT_EQ(table->view()->horizontalScrollBar()->maximum(), 0)
                << "Year and Duration in sight; viewport " << table->view()->viewport()->width() << " px, sidebar "
                << shell->sidebar()->width() << " px, title " << titleWidth() << " px";
        }
        EXPECT_TRUE(settingsInView()) << "Settings in view";
        // One picture for each window size is enough, so it is taken without the suggestions.
        if (!c.suggestions) {
            saveScreenshot(*shell, c.size,
                           QStringLiteral("shell_laptop_%1x%2").arg(c.size.width()).arg(c.size.height()));
        }
    }
    // Puts the shared holder back to closed before the test ends.
    suggest.set(false);
}

// At a laptop's width with the suggestions open the set designer's bar is at its fullest: a set
// shows its statistics and Export. The session name is still read whole, and Save stays in view.
TEST_F(Shell, ALaptopWidthWithSuggestionsShowsTheWholeSessionName) {
    for (int i = 0; i < 3; ++i) {
        AudioAnalysis a;
        a.track.fileName = QStringLiteral("t%1.mp3").arg(i);
        // Tempos of 124, 125 and 126 and a length of 300 each give the set designer's bar real
        // figures to show.
        a.tempo.bpm = 124 + i;
        a.duration = 300;
        root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t%1").arg(i), a);
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root().get<FilteredSortedTracksProvider>().get().size() == 3; }, 60000));
    root().get<FlowDesignerNotifier>().addTracks(root().get<FilteredSortedTracksProvider>().get());
    shell.reset();
    installPlayerShellHooks(root().get<ShellHooks>(), root());
    installLibraryShellHooks(root().get<ShellHooks>(), root());
    installMixingShellHooks(root().get<ShellHooks>(), root());
    installFlowShellHooks(root().get<ShellHooks>(), root());
    // Set after the installs so that it is the hook in force when the shell is built. It returns
    // no result, as a cancelled dialog would.
    root().get<ShellHooks>().showExportDialog =
        [](const QString&, const QList<TrackMeta>&) -> QCoro::Task<std::optional<ShellExportResult>> {
        co_return std::nullopt;
    };
    shell = std::make_unique<DesktopShell>(root());
    shell->show();
    root().get<SmartSuggestOpenHolder>().set(true);
    shell->resize(1366, 768);
    QTest::mouseClick(shell->sidebar()->pageButtons()[3], Qt::LeftButton);
    // The slide has to be over before the toolbar is measured, because the open panel takes its
    // width from the page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return suggestPanelSettled(true); }, 60000));
    settle();
    auto* toolbar = shell->findChild<FlowToolbar*>();
    ASSERT_NE(toolbar, nullptr);
    auto* name = toolbar->findChild<FlowToolbarName*>();
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->isVisible());
    ASSERT_TRUE(toolbar->exportButton()->isVisible()) << "the bar as a DJ with a set sees it";
    EXPECT_EQ(name->name(), QStringLiteral("New Session"));
    // The size hint is the width the widget asks for to show its text, so a smaller actual width
    // would mean a shortened name.
    EXPECT_GE(name->width(), name->sizeHint().width()) << "the name is not cut";
    // Mapped into the toolbar's coordinates, so the containment check below fails even if only a
    // part of the button is pushed out.
    const QRect save(toolbar->saveButton()->mapTo(toolbar, QPoint(0, 0)), toolbar->saveButton()->size());
    EXPECT_TRUE(toolbar->rect().contains(save)) << "Save in view";
    root().get<SmartSuggestOpenHolder>().set(false);
}

TEST_F(Shell, TheKeyboardsFocusIsRingedAndAClickTakesTheRingAway) {
    auto* ring = shell->findChild<FocusRing*>();
    ASSERT_NE(ring, nullptr);
    // A set keeps each control once, so its size equals the number of Tab presses only if no
    // control was visited twice.
    QSet<QWidget*> reached;
    QWidget* first = nullptr;
    for (int i = 0; i < 6; ++i) {
        key(Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(ring->ringed(), focused) << "Tab " << i + 1 << " on " << focused->objectName().toStdString();
        reached.insert(focused);
        // Remembers the control of the first Tab press, which is certainly not the focused one
        // after five more.
        first = first ? first : focused;
    }
    EXPECT_EQ(reached.size(), 6) << "every Tab lands on a control of its own";
    // A control other than the focused one: clicking the focused one changes no focus at all.
    QWidget* clicked = first;
    ASSERT_NE(clicked, QApplication::focusWidget());
    // The reason passed with the focus decides: focus by mouse gets no ring, although the widget
    // is the same one that was ringed for the keyboard.
    clicked->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(ring->ringed(), nullptr);
}

// Tab round the whole window stops only where it shows: every stop is ringed or marks the keys'
// place itself; the window's own focus (which only holds the keys) and scroll areas around
// buttons are no stops.
TEST_F(Shell, EveryTabStopOfTheWindowShowsWhereTheKeysAre) {
    auto* ring = shell->findChild<FocusRing*>();
    ASSERT_NE(ring, nullptr);
    QList<QWidget*> stops;
    // The limit only protects against a focus chain that never repeats. Normally the loop ends at
    // the first control seen before, which means the round is complete.
    for (int i = 0; i < 80; ++i) {
        key(Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (stops.contains(focused)) {
            break;
        }
        stops.append(focused);
        SCOPED_TRACE(focused->objectName().toStdString());
        EXPECT_NE(focused, shell.get());
        EXPECT_EQ(qobject_cast<QScrollArea*>(focused), nullptr);
        // A control may draw its own focus mark instead of being ringed, but then it has to say so
        // through this property.
        EXPECT_TRUE(ring->ringed() == focused || focused->property(FocusRing::kOwnFocusMark).toBool());
    }
    EXPECT_GE(stops.size(), 6);
}

// A page chosen by its key takes the keyboard: the library its rows, another page its first
// control (ringed), so Tab goes on inside the page rather than from the window's title bar.
TEST_F(Shell, APageChosenByItsKeyTakesTheKeyboard) {
    // An ASSERT inside the helper leaves only the helper, so this wrapper is needed to stop the
    // test when the new shell did not become active.
    ASSERT_NO_FATAL_FAILURE(restartWithLibraryAndSettings());
    auto* ring = shell->findChild<FocusRing*>();
    key(Qt::Key_7, Qt::ControlModifier);
    settle();
    QWidget* settings = shell->workspace()->page(QStringLiteral("settings_main"));
    ASSERT_NE(settings, nullptr);
    // The focus moves after the page change has been processed, hence the wait and not a direct
    // check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->isAncestorOf(QApplication::focusWidget()); }, 60000));
    EXPECT_EQ(ring->ringed(), QApplication::focusWidget());
    key(Qt::Key_1, Qt::ControlModifier);
    settle();
    auto* table = shell->findChild<DesktopTrackTable*>();
    ASSERT_NE(table, nullptr);
    // For the library it is the table's view that gets the focus, not the first control of the
    // page, so that the arrow keys act on the rows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == table->view(); }, 60000));
}

// The library's rows have the keys from the start (Down and E act at once), and get them back
// whenever the view that held them goes away under them: the waveform editor closing; a language
// chosen in the settings keeps them on a control of that page. Never the title bar's search,
// where the next Space would be typed while the music plays on.
TEST_F(Shell, TheRowsHaveTheKeysFromTheStartAndGetThemBackWhenAViewGoes) {
    // Installed before the restart, so the new shell is built with the waveform editor as well.
    installWaveformShellHooks(root().get<ShellHooks>(), root());
    ASSERT_NO_FATAL_FAILURE(restartWithLibraryAndSettings());
    auto* ring = shell->findChild<FocusRing*>();
    auto* table = shell->findChild<DesktopTrackTable*>();
    ASSERT_NE(table, nullptr);
    // Describes the focused widget by object name and class for failure messages, and copes with
    // no widget having the focus.
    const auto focusName = [] {
        QWidget* w = QApplication::focusWidget();
        return w ? (w->objectName() + QLatin1Char(' ') + QString::fromLatin1(w->metaObject()->className()))
                       .toStdString()
                 : std::string("<none>");
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == table->view(); }, 60000))
        << focusName();

    root().get<WaveformNotifier>().setExpanded(true);
    auto* editor = shell->findChild<ExpandedWaveform*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isVisible(); }, 60000));
    // The editor has to hold the focus when it is closed; otherwise the rows might simply have
    // kept it and the return would not be tested.
    editor->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), editor);
    root().get<WaveformNotifier>().setExpanded(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == table->view(); }, 60000))
        << focusName();

    key(Qt::Key_7, Qt::ControlModifier);
    QWidget* settings = shell->workspace()->page(QStringLiteral("settings_main"));
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->isAncestorOf(QApplication::focusWidget()); }, 60000));
    // Tab on to the Spanish card at once, as fast keys do (the switch's own turn not yet over),
    // and choose it.
    for (int i = 0; i < 40 && QApplication::focusWidget() &&
                    QApplication::focusWidget()->objectName() != QLatin1String("languageCard_es");
         ++i) {
        // The loop is limited to 40 presses and also ends when the focus is lost. The assertion
        // after it reports where the keys ended up.
        key(Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("languageCard_es")) << focusName();
    key(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return root().get<LocaleNotifier>().language() == QStringLiteral("es"); }, 60000));
    settle();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The page itself may have been built anew for the language.
            QWidget* page = shell->workspace()->page(QStringLiteral("settings_main"));
            QWidget* w = QApplication::focusWidget();
            // Being inside the page is not enough: a widget that only holds the keys for the time
            // being is marked by this property and does not count as the final place.
            return w && page && page->isAncestorOf(w) && !w->property(FocusRing::kFocusHolder).toBool();
        },
        60000))
        << focusName();
    EXPECT_EQ(ring->ringed(), QApplication::focusWidget()) << "the ring shows where the keys were put back";
    EXPECT_FALSE(shell->titleBar()->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("languageCard_es"))
        << "the keys stay on the card chosen, not on the page's first control: " << focusName();
    // One more Tab shows that the position in the focus chain was restored too, and not just the
    // look of the focused card.
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("languageCard_en"))
        << "Tab goes on from the card chosen: " << focusName();
}

// A dialog whose card has no field takes the focus on its layer until Tab reaches a button; after
// it closes the focus may rest on the window's page area. Neither is a control to ring.
TEST_F(Shell, NoRingFramesADialogLayerOrThePageArea) {
    auto* ring = shell->findChild<FocusRing*>();
    ASSERT_NE(ring, nullptr);
    // The card holds two buttons and no text field, which is the case where the layer itself has
    // to take the focus.
    auto* card = new QWidget;
    auto* buttons = new QHBoxLayout(card);
    buttons->addWidget(new QPushButton(QStringLiteral("Keep")));
    buttons->addWidget(new QPushButton(QStringLiteral("Delete")));
    auto* layer = new OverlayLayer(shell.get(), card, {});
    settle();
    ASSERT_TRUE(layer->hasFocus() || !card->isAncestorOf(QApplication::focusWidget()))
        << "the layer, not a button Enter would press, holds the focus";
    EXPECT_EQ(ring->ringed(), nullptr);
    key(Qt::Key_Tab);
    // The ring is back as soon as a real control has the keys, so leaving it off the layer did not
    // switch it off altogether.
    EXPECT_TRUE(card->isAncestorOf(ring->ringed())) << "Tab reaches a button and rings it";
    layer->finish();
    settle();
    // Puts the focus on the shell itself with a reason other than the mouse, so the missing ring
    // is due to the widget and not to the reason.
    shell->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(ring->ringed(), nullptr);
}

TEST(ShellPages, ScaleAndIconOnlyRules) {
    // The smaller of the two ratios wins: 450 / 900 = 0.5 against 300 / 350 ≈ 0.86. A height of
    // 175 against 350 gives 0.5 in the same way.
    EXPECT_DOUBLE_EQ(pageScale(QSize(450, 300), QSize(900, 350)), 0.5);
    // 891 / 900 is 0.99, which is close enough to full size to be treated as exactly 1.0.
    EXPECT_DOUBLE_EQ(pageScale(QSize(891, 400), QSize(900, 350)), 1.0);
    EXPECT_DOUBLE_EQ(pageScale(QSize(1000, 175), QSize(900, 350)), 0.5);
    // A panel only 25 pixels high shows just its icon however wide it is, while 30 × 30 is already
    // enough for a page.
    EXPECT_TRUE(showsIconOnly(QSize(400, 25)));
    EXPECT_FALSE(showsIconOnly(QSize(30, 30)));
    EXPECT_EQ(shellPageKey(3, QStringLiteral("b")), QStringLiteral("flow_b"));
    EXPECT_EQ(shellPageKey(7), QString()) << "folders is an empty box";
}

// Screenshots for a reviewer: the shell in both languages, single and quad.
TEST(ShellScreenshots, EnglishAndSpanish) {
    // Each language gets its own root, so the layout chosen in one round does not carry over into
    // the next.
    for (const char* language : {"en", "es"}) {
        TestRoot t;
        t.root().get<LocaleNotifier>().setSystemLanguages({QString::fromLatin1(language)});
        DesktopShell shell(t.root());
        EXPECT_FALSE(saveScreenshot(shell, QSize(1400, 900), QStringLiteral("shell_single_%1").arg(language))
                         .isEmpty());
        t.root().get<WorkspaceNotifier>().setTemplate(QStringLiteral("quad"));
        // Gives the new panels time to be built and shown before the picture is taken.
        QTest::qWait(250);
        EXPECT_FALSE(
            saveScreenshot(shell, QSize(1400, 900), QStringLiteral("shell_quad_%1").arg(language)).isEmpty());
        // Opened last, because the sheet covers the shell and would be in the other pictures too.
        DesktopShortcutsHelp::show(&shell, AppLocalizations::of(t.root()));
        EXPECT_FALSE(
            saveScreenshot(shell, QSize(1400, 900), QStringLiteral("shell_help_%1").arg(language)).isEmpty());
    }
}

} // namespace

namespace {

TEST(WindowEdgeResizer, EdgesAndCornersOfAFramelessWindow) {
    const QSize size(1400, 900);
    // Positions for a 1400 × 900 window, whose last column is 1399 and last row 899. Two pixels
    // from an edge still count as the border, on the far sides as well: 1397 and 897 give the
    // corner. At (5, 5) the border is already over.
    const struct {
        QPoint pos;
        Qt::Edges edges;
    } cases[] = {
        {{700, 450}, {}},
        {{0, 450}, Qt::LeftEdge},
        {{1399, 450}, Qt::RightEdge},
        {{700, 2}, Qt::TopEdge},
        {{700, 898}, Qt::BottomEdge},
        {{1, 1}, Qt::LeftEdge | Qt::TopEdge},
        {{1397, 897}, Qt::RightEdge | Qt::BottomEdge},
        {{5, 5}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowEdgeResizer::edgesAt(c.pos, size), c.edges) << c.pos.x() << "," << c.pos.y();
    }
}

// A page is not drawn scaled, so laid out wider than its panel it would lose its right side;
// at the smallest window the flow designer (designed for 900 px) gets half of it.
TEST_F(Shell, APageInAMultiPanelLayoutIsLaidOutAtItsPanelsSize) {
    // With the sidebar taken off, 1024 pixels leave each of the two panels less than 500.
    shell->resize(1024, 700);
    key(Qt::Key_2, Qt::ControlModifier | Qt::AltModifier); // library beside the flow designer
    settle();
    for (const char* id : {"a", "b"}) {
        PageArea* area = shell->workspace()->panel(QString::fromLatin1(id))->pageArea();
        ASSERT_NE(area->page(), nullptr) << id;
        EXPECT_LT(area->width(), 620) << id;
        // expandedTo() takes the larger value on each axis, so a page fills its area exactly
        // unless its minimum size is greater.
        EXPECT_EQ(area->page()->geometry(), QRect(QPoint(0, 0), area->size().expandedTo(area->page()->minimumSizeHint())))
            << id;
        // Rules out the exception allowed above for the width: the minimum must fit the panel, or
        // the right side of the page would be cut off.
        EXPECT_LE(area->page()->minimumSizeHint().width(), area->width()) << id << " narrows to its panel";
    }
}

TEST_F(Shell, AClickInsideAPanelFocusesIt) {
    key(Qt::Key_4, Qt::ControlModifier | Qt::AltModifier); // 1 + 2 Side, "a" focused
    settle();
    WorkspacePanelView* c = shell->workspace()->panel(QStringLiteral("c"));
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->header()->isFocusedLook());
    // The click goes to the page area and not to the header, so focusing has to work from the
    // content of a panel too.
    QTest::mouseClick(c->pageArea(), Qt::LeftButton);
    EXPECT_EQ(workspace().state().focusedPanelId, QStringLiteral("c"));
    EXPECT_TRUE(c->header()->isFocusedLook());
    // The earlier panel has to lose its focused look, so that only the clicked one shows it.
    EXPECT_FALSE(shell->workspace()->panel(QStringLiteral("a"))->header()->isFocusedLook());
    // A double click on the panel itself maximises it.
    QTest::mouseDClick(c->pageArea(), Qt::LeftButton);
    EXPECT_EQ(workspace().state().maximizedPanelId, QStringLiteral("c"));
}

} // namespace

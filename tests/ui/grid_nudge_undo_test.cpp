// Ctrl+Z after a beat-grid nudge, in the window as the program builds it (library, flow designer,
// player bar, waveform panel): the DJ has been to the flow designer and came back to the library
// by a key that only asks for the page, searched the track, opened the editor and nudged.

#include "l10n/locale_notifier.h"
#include "models/audio_analysis.h"
#include "models/track_override.h"
#include "platform/app_root.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/beat_grid_adjustment_saver.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/undo_service.h"
#include "support/fake_playback_backend.h"
#include "support/test_root.h"
#include "ui/desktop/flow/flow_shell_hooks.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/library/track_table_model.h"
#include "ui/desktop/library/track_table_toolbar.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/player/player_shell_hooks.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/shell_hooks.h"
#include "ui/desktop/waveform/editor_controls.h"
#include "ui/desktop/waveform/expanded_waveform.h"
#include "ui/desktop/waveform/waveform_shell_hooks.h"
#include "shell_test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <utility>

namespace {

class GridNudgeUndo : public ::testing::Test {
protected:
    void SetUp() override {
        prepareEditorWindow(root());
        installFlowShellHooks(root().get<ShellHooks>(), root());
        root().get<BeatGridAdjustmentSaver>().setSubmitCorrection(
            [](QString, double, double, double) -> QCoro::Task<bool> { co_return false; });
        for (const auto& [id, title] : {std::pair{"t1", "Night Drive"}, std::pair{"t2", "Sunday Dub"}}) {
            AudioAnalysis a;
            a.track.fileName = QString::fromLatin1(id) + QStringLiteral(".wav");
            a.track.title = QString::fromLatin1(title);
            a.duration = 300;
            a.tempo.bpm = 128;
            a.firstBeat = 0;
            root().get<AnalysisCacheNotifier>().addAnalysis(QString::fromLatin1(id), a);
        }

        shell = std::make_unique<DesktopShell>(root());
        shell->resize(1400, 900);
        shell->show();
        shell->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return library() && library()->visibleRows().size() == 2; }, 60000));
    }
    void TearDown() override {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !overrides().hasPendingSave(); }, 60000));
    }

    AppRoot& root() { return t.root(); }
    // The library page on screen: a page left is built anew when the DJ comes back.
    DesktopTrackTable* library() {
        for (DesktopTrackTable* table : shell->findChildren<DesktopTrackTable*>()) {
            if (table->isVisible()) {
                return table;
            }
        }
        return nullptr;
    }
    TrackOverridesNotifier& overrides() { return root().get<TrackOverridesNotifier>(); }
    // The tempo adjustment and the beat offset of t1's grid.
    using Grid = std::pair<double, double>;
    static Grid gridOf(const TrackOverride& o) { return {o.bpmAdjust.value_or(0), o.beatOffset.value_or(0)}; }
    Grid gridOfT1() { return gridOf(overrides().state().value(QStringLiteral("t1"))); }
    // The same as the store holds it, once every write has reached it.
    Grid storedGridOfT1() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !overrides().hasPendingSave(); }, 60000));
        const QString text =
            root().prefs().getString(QString::fromLatin1(TrackOverridesNotifier::kStorageKey)).value_or(QString());
        const JsonDocument stored = JsonDocument::parse(text);
        EXPECT_TRUE(stored.root().isObject()) << text.toStdString();
        const JsonValue t1 = stored.root()["t1"];
        return gridOf(t1.isNull() ? TrackOverride() : TrackOverride::fromJson(t1)); // none left: no grid change
    }
    QStringList noticeTexts() { return ::noticeTexts(*shell); }
    // A key as the DJ presses it: to whatever has the keys in the window.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(target->window(), shell.get());
        QTest::keyClick(target, k, modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shell->isSteppingHistory(); }, 60000));
    }
    // A click on one of the editor's nudge buttons at the DJ's time `at` (ms), written once settled.
    void nudge(ExpandedWaveform* editor, const char* button, quint64 at) {
        EditorControl* control = editor->control(QString::fromLatin1(button));
        const QPointF inside(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, inside, control->mapToGlobal(inside), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        press.setTimestamp(at);
        QApplication::sendEvent(control, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, inside, control->mapToGlobal(inside), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        release.setTimestamp(at + 80);
        QApplication::sendEvent(control, &release);
        // Left to settle, as the DJ does before pressing Ctrl+Z.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !root().get<BeatGridAdjustmentSaver>().hasPending() && !overrides().hasPendingSave(); },
            60000));
    }

    TestRoot t;
    FakePlayers fakes{root()};
    std::unique_ptr<DesktopShell> shell;
};

} // namespace

TEST_F(GridNudgeUndo, CtrlZTakesBackTheNudgesAfterAVisitToTheFlowDesigner) {
    // To the flow designer and back by the search key, which asks for the library page only.
    key(Qt::Key_4, Qt::ControlModifier);
    ASSERT_EQ(root().get<ActiveShellPageHolder>().get(), 3);
    key(Qt::Key_F, Qt::ControlModifier);
    QLineEdit* search = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            search = library() ? library()->toolbar()->searchField() : nullptr;
            return search && QApplication::focusWidget() == search;
        },
        60000));
    DesktopTrackTable* table = library();
    QTest::keyClicks(search, QStringLiteral("night"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->visibleRows().size() == 1; }, 60000));

    TrackTableView* view = table->view();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->trackModel().index(0, int(TrackColumn::title))).center());
    key(Qt::Key_W);
    ExpandedWaveform* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            editor = shell->findChild<ExpandedWaveform*>();
            return editor && editor->editorView()->isVisible() && QApplication::focusWidget() == editor;
        },
        60000));

    // Two steps: the tempo, then, seconds later, the offset.
    nudge(editor, "bpmUp", 10'000);
    nudge(editor, "offsetUp", 13'000);
    ASSERT_EQ(root().get<UndoService>().undoStack().size(), 2);
    ASSERT_EQ(storedGridOfT1(), Grid(0.01, 0.002));

    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !noticeTexts().isEmpty(); }, 60000)) << "nothing said";
    EXPECT_EQ(noticeTexts(), QStringList{"Undo: Beat grid: OFF +2ms"});
    EXPECT_EQ(gridOfT1(), Grid(0.01, 0));
    EXPECT_EQ(editor->control(QStringLiteral("offsetReadout"))->text(), QStringLiteral("OFF +0ms"));
    EXPECT_EQ(storedGridOfT1(), Grid(0.01, 0))
        << "the grid is stored where it was before the nudge";

    key(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return noticeTexts().size() == 2; }, 60000));
    EXPECT_EQ(noticeTexts().last(), QStringLiteral("Undo: Beat grid: BPM +0.01"));
    EXPECT_EQ(gridOfT1(), Grid(0, 0));
    EXPECT_EQ(storedGridOfT1(), Grid(0, 0));

    // Both made again; in the search field the keys take back its typing, not the grid.
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(gridOfT1(), Grid(0.01, 0.002));
    const qsizetype said = noticeTexts().size();
    QTest::mouseClick(search, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), search);
    QTest::keyClicks(search, QStringLiteral(" drive"));
    ASSERT_EQ(search->text(), QStringLiteral("night drive"));
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(search->text(), QStringLiteral("night drive")) << "the field's own undo";
    EXPECT_EQ(gridOfT1(), Grid(0.01, 0.002));
    EXPECT_EQ(root().get<UndoService>().undoStack().size(), 2);
    EXPECT_EQ(noticeTexts().size(), said);
}

// The other way round: the new-session key only asks for the flow designer's page, and there the
// keys leave the library's history alone, as in a flow designer chosen by its own key.
TEST_F(GridNudgeUndo, InTheFlowDesignerAskedForByCtrlNTheKeysTakeNothingBack) {
    QCoro::waitFor(overrides().updateOverrideField(QStringLiteral("t2"), {.style = QStringLiteral("Dub")},
                                                   QStringLiteral("Genre: Dub")));
    shell->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(root().get<ActiveShellPageHolder>().get(), 3);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(overrides().state().value(QStringLiteral("t2")).style, QStringLiteral("Dub"));
    EXPECT_EQ(root().get<UndoService>().undoStack().size(), 1);

    key(Qt::Key_1, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overrides().state().contains(QStringLiteral("t2")); }, 60000))
        << "in the library the edit is taken back";
}

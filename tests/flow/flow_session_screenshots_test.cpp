/*
 * Renders the parts of the flow screen to image files, once per language, and fails when a shot
 * could not be saved. One fixture carries the state through the whole test: a library of 60
 * tracks, a named set of twelve with a template, then stored sessions. The steps run in order,
 * since the empty selector has to be shot before sessions are stored, and the bottom bar made
 * halfway is the widget that the later selectors and pickers are opened from. The last step holds
 * a worker back to catch the picker while its index is still being prepared.
 */
#include "flow/flow_session_fixture.h"

#include "domain/flow_templates.h"
#include "providers/flow_picker_index_cache.h"
#include "support/screenshot.h"
#include "ui/desktop/flow/flow_bottom_bar.h"
#include "ui/desktop/flow/flow_session_panel.h"
#include "ui/desktop/flow/flow_session_selector.h"
#include "ui/desktop/flow/flow_toolbar.h"
#include "ui/desktop/flow/flow_track_picker.h"

#include <QSemaphore>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace flow_session_screenshots_test {

// Twelve tracks of varied genres, keys, tempos and energies.
QStringList fillLibrary(FlowSessionFixture& f, int count) {
    // The values repeat with a period of twelve, so t12 has the key, tempo, energy and genre of t0
    // and differs in id and title. Tempos run from 118 to 134.5.
    const char* genres[] = {"Techno", "Deep House", "Melodic Techno", "Progressive House", "Afro House", "Minimal"};
    const int energies[] = {3, 5, 5, 7, 7, 9, 9, 9, 7, 7, 5, 3};
    QList<TrackSpec> specs;
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        // Ids count from 0 and titles from 1: t0 is "Track number 1". Odd indexes get a B key and
        // even ones an A key, giving 1A, 2B, 3A and so on up to 12B.
        TrackSpec s = f.spec(QStringLiteral("t%1").arg(i),
                             QStringLiteral("%1%2").arg(i % 12 + 1).arg(i % 2 ? 'B' : 'A'), 118 + (i % 12) * 1.5,
                             energies[i % 12], QString::fromUtf8(genres[i % 6]));
        s.title = QStringLiteral("Track number %1 with a long title").arg(i + 1);
        specs.append(s);
        ids.append(s.id);
    }
    f.setLibrary(specs);
    return ids;
}

class FlowSessionScreenshotTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FlowSessionScreenshotTest, ToolbarPanelSelectorAndPicker) {
    const QString lang = QString::fromLatin1(GetParam());
    FlowSessionFixture f(GetParam());
    // Answers at once with no result. The hook has to be set before the toolbars are built, since
    // a toolbar without it shows no Export button.
    f.root().get<ShellHooks>().showExportDialog = [](const QString&, const QList<TrackMeta>&)
        -> QCoro::Task<std::optional<ShellExportResult>> { co_return std::nullopt; };
    const QStringList ids = fillLibrary(f, 60);
    f.addToSet(ids.mid(0, 12));
    f.designer().applyTemplate(FlowTemplates::all().at(1));
    f.designer().renameSession(QStringLiteral("Friday night set"));

    // One width for each look of the toolbar, whose layout changes at 400, 750 and 900. The widget
    // is made 32 wider than the width under test, so 399 gives a toolbar of 431.
    for (const int width : {399, 700, 800, 1100}) {
        auto* toolbar = f.place(new FlowToolbar(f.root()), QSize(width + 32, FlowToolbar::kHeight));
        EXPECT_FALSE(saveScreenshot(*toolbar, toolbar->size(),
                                    QStringLiteral("flow_toolbar_%1_%2").arg(width).arg(lang))
                         .isEmpty());
        delete toolbar;
    }

    // The panel is shot with one node selected and another indicator hovered, so both looks are in
    // one picture.
    f.designer().selectNode(2);
    auto* panel = f.place(new FlowSessionPanel(f.root()), QSize(FlowSessionPanel::kWidth, 720));
    FlowFixture::hoverAt(panel->list()->viewport(), panel->list()->indicatorRect(3).center());
    // Checked before the shot, as a hover that missed the indicator would still save a picture,
    // just of the wrong look.
    ASSERT_EQ(panel->list()->hoveredIndicator(), 3);
    EXPECT_FALSE(saveScreenshot(*panel, panel->size(), QStringLiteral("flow_panel_") + lang).isEmpty());
    delete panel;

    // From here on the dialogs are shot together with the whole window, so its size sets the size
    // of those pictures.
    f.window.resize(1100, 760);
    auto* bar = f.place(new FlowBottomBar(f.root()), QSize(1100, FlowBottomBar::kHeight));
    EXPECT_FALSE(saveScreenshot(*bar, bar->size(), QStringLiteral("flow_bottom_bar_") + lang).isEmpty());
    FlowSessionDialogs::openSessionSelector(f.root(), bar);
    FlowFixture::settle();
    auto* empty = LibraryFixture::openDialog(&f.window, QStringLiteral("flowSessionSelector"));
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(saveScreenshot(f.window, f.window.size(), QStringLiteral("flow_selector_empty_") + lang).isEmpty());
    // Closed and settled before sessions are stored, so that the next lookup by name finds the new
    // selector and not this one.
    DialogCard::finish(empty);
    FlowFixture::settle();

    // Twelve tracks with a template, four without, and a single track, which is too short for a
    // curve: three different cards in one shot.
    SavedSession club = f.session(QStringLiteral("1"), QStringLiteral("Friday night set"), ids.mid(0, 12));
    club.templateId = QStringLiteral("club");
    f.storeSessions({club, f.session(QStringLiteral("2"), QStringLiteral("Sunday warm-up"), ids.mid(12, 4)),
                     f.session(QStringLiteral("3"), QStringLiteral("Single"), ids.mid(20, 1))});
    FlowSessionDialogs::openSessionSelector(f.root(), bar);
    FlowFixture::settle();
    auto* selector =
        qobject_cast<FlowSessionSelector*>(LibraryFixture::openDialog(&f.window, QStringLiteral("flowSessionSelector")));
    ASSERT_NE(selector, nullptr);
    FlowSessionCard* hovered = selector->cardAt(0);
    ASSERT_NE(hovered, nullptr);
    FlowFixture::enter(hovered);
    // The hover look at the end of its fade.
    if (auto* fade = hovered->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Jumps to the last frame instead of waiting, so the picture does not depend on timing.
        fade->setCurrentTime(fade->duration());
    }
    FlowFixture::settle();
    EXPECT_FALSE(saveScreenshot(f.window, f.window.size(), QStringLiteral("flow_selector_") + lang).isEmpty());
    DialogCard::finish(selector);
    FlowFixture::settle();

    FlowTrackPicker* picker = FlowTrackPicker::open(f.root(), bar);
    FlowFixture::settle();
    ASSERT_NE(picker, nullptr);
    // Rows 0 and 2 are chosen and row 1 between them is not, which puts both looks side by side.
    picker->toggleRow(0);
    picker->toggleRow(2);
    EXPECT_FALSE(saveScreenshot(f.window, f.window.size(), QStringLiteral("flow_picker_") + lang).isEmpty());
    picker->dismiss();
    FlowFixture::settle();

    // Opened before the library's first index is ready: the rows' outline.
    auto& indexes = f.root().get<FlowPickerIndexCache>();
    // Starts with no permits, so the worker stops in acquire() until the release below. It is
    // shared because the preparation keeps its own copy of the pointer and may outlive this scope.
    auto gate = std::make_shared<QSemaphore>(0);
    // With a threshold of zero this small library is also prepared on a worker, where the gate can
    // hold it.
    indexes.setWorkerThreshold(0);
    indexes.setWorkerPreparation([gate](const AnalysisMap& library, const OverridesMap& overrides) {
        gate->acquire();
        return std::make_shared<const FlowPickerIndex>(library, overrides);
    });
    // Drops the index that the earlier picker used; otherwise the next picker would have its rows
    // ready and show no outline.
    indexes.clear();
    picker = FlowTrackPicker::open(f.root(), bar);
    ASSERT_NE(picker, nullptr);
    FlowFixture::settle();
    EXPECT_TRUE(picker->isPreparing());
    EXPECT_FALSE(saveScreenshot(f.window, f.window.size(), QStringLiteral("flow_picker_preparing_") + lang).isEmpty());
    gate->release();
    // Waits for the worker to finish before the fixture and its library are torn down.
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return !indexes.isPreparing(); }));
}

// The value is both the language given to the fixture and the suffix of the picture names, so the
// two runs do not overwrite each other.
INSTANTIATE_TEST_SUITE_P(Languages, FlowSessionScreenshotTest, ::testing::Values("en", "es"));

} // namespace flow_session_screenshots_test

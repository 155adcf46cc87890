// Ctrl+Z in the program as built, in a real window: the edit dialog's save and a batch edit are
// each a step, and a step takes back only what it set.

#include "app/helpers/window_scenario.h"
#include "models/track_override.h"
#include "platform/json.h"

#include <gtest/gtest.h>

using namespace window_scenario;

namespace {

// The batch edit dialog's Apply button; the library toolbar's button that clears the selection.
const QPoint kBatchApply(811, 567);
const QPoint kClearSelection(842, 63);
// In a track's menu opened at a row's title: the entry below "Add to favorites" ("Batch Edit" for
// several tracks, "Edit metadata" for one).
const QPoint kMenuEntryBelowFavorites(90, 153);

TEST_F(WindowScenario, CtrlZAfterAnEditDialogSaveTakesBackOnlyTheDialogsChange) {
    prepare([](AppRoot& root) -> QCoro::Task<> { co_await addTracks(root, 2); });
    start();
    // Both rows: their menu's batch edit gives them a genre.
    ASSERT_TRUE(display().click(kFirstRowTitle));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    settle(300);
    ASSERT_TRUE(display().click(kFirstRowTitle, 3));
    settle(600);
    ASSERT_TRUE(display().click(kFirstRowTitle + kMenuEntryBelowFavorites));
    settle(800);
    ASSERT_TRUE(display().type(QStringLiteral("Dub")));
    ASSERT_TRUE(display().click(kBatchApply));
    settle(800);
    // The first row alone: its edit dialog gives it a title.
    ASSERT_TRUE(display().click(kClearSelection));
    settle(300);
    ASSERT_TRUE(display().click(kFirstRowTitle));
    settle(300);
    ASSERT_TRUE(display().click(kFirstRowTitle, 3));
    settle(600);
    ASSERT_TRUE(display().click(kFirstRowTitle + kMenuEntryBelowFavorites));
    settle(800);
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("Sunrise")));
    display().saveScreenshot(QStringLiteral("undo_scenario_edit_dialog"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    settle(800);

    // The dialog's title goes, the batch edit's genre stays; then the genre goes; then it comes back.
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+z")));
    settle(600);
    display().saveScreenshot(QStringLiteral("undo_scenario_after_undo"));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+z")));
    settle(400);
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+shift+z")));
    settle(600);
    closeNormally();
    QString overrides;
    inspect([&overrides](AppRoot& root) -> QCoro::Task<> {
        overrides = root.prefs().getString(QStringLiteral("track_overrides")).value_or(QString());
        co_return;
    });
    const JsonDocument stored = JsonDocument::parse(overrides);
    ASSERT_TRUE(stored.root().isObject()) << overrides.toStdString();
    const TrackOverride first = TrackOverride::fromJson(stored.root()["t0"]);
    const TrackOverride second = TrackOverride::fromJson(stored.root()["t1"]);
    EXPECT_EQ(first, TrackOverride{.style = QStringLiteral("Dub")}) << overrides.toStdString();
    EXPECT_EQ(second, TrackOverride{.style = QStringLiteral("Dub")}) << overrides.toStdString();
}

} // namespace

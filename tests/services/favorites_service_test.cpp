/*
 * Drives FavoritesService against a recording store and counts three effects of a change
 * separately: writes of the key, notifications to listeners and reported local changes. A toggle
 * has all three, while add and remove write and notify but report no local change. Tasks are
 * waited for before their effects are checked, except where a restart is meant to overtake a
 * write.
 */
#include <QCoro/QCoroTask>

#include "folders_service_test_support.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "services/favorites_service.h"

#include <gtest/gtest.h>

namespace {

const QString kKey = QStringLiteral("favorite_track_ids");

class FavoritesServiceTest : public ::testing::Test {
protected:
    // Fetched from the root on each call, so that after t.restart() the tests reach the new run's
    // service.
    FavoritesService& favorites() { return t.root().get<FavoritesService>(); }
    std::optional<QStringList> stored() { return t.store().getStringList(kKey); }

    int notifications = 0;
    QObject context;
    // Declared last and so destroyed first: a notification sent while it goes down still finds the
    // context and the counter alive.
    RecordingRoot t;

    void listen() {
        favorites().addListener(&context, [this] { ++notifications; });
    }
};

TEST_F(FavoritesServiceTest, TogglingTwiceRestoresTheSetWithTwoWritesAndTwoReports) {
    QCoro::waitFor(favorites().load());
    QCoro::waitFor(favorites().add(QStringLiteral("a")));
    // Listening starts after the load and the add, so only the toggles are counted; the add has
    // written too, hence the baseline for writes.
    listen();
    const int writes = t.store().writes(kKey);

    QCoro::waitFor(favorites().toggle(QStringLiteral("b")));
    EXPECT_TRUE(favorites().isFavorite(QStringLiteral("b")));
    EXPECT_EQ(stored(), (QStringList{"a", "b"}));
    QCoro::waitFor(favorites().toggle(QStringLiteral("b")));

    EXPECT_FALSE(favorites().isFavorite(QStringLiteral("b")));
    EXPECT_EQ(favorites().ids(), QStringList{"a"});
    EXPECT_EQ(stored(), QStringList{"a"});
    EXPECT_EQ(t.store().writes(kKey), writes + 2);
    EXPECT_EQ(t.localChanges(), 2);
    EXPECT_EQ(notifications, 2);
}

TEST_F(FavoritesServiceTest, PulledChangesWriteOnlyWhenTheSetChangesAndReportNothing) {
    listen();
    QCoro::waitFor(favorites().add(QStringLiteral("a")));
    QCoro::waitFor(favorites().add(QStringLiteral("b")));
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(t.store().writes(kKey), 2);

    // Neither call alters the set, so both counts stay at 2.
    QCoro::waitFor(favorites().add(QStringLiteral("a")));
    QCoro::waitFor(favorites().remove(QStringLiteral("absent")));
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(t.store().writes(kKey), 2);

    QCoro::waitFor(favorites().remove(QStringLiteral("a")));
    EXPECT_EQ(stored(), QStringList{"b"});
    EXPECT_EQ(notifications, 3);
    EXPECT_EQ(t.localChanges(), 0);
}

TEST_F(FavoritesServiceTest, LoadsOncePerRunAndNeverWritesASetThatMissesTheStoredIds) {
    QCoro::waitFor(t.store().setStringList(kKey, {"s1", "s2"}));
    // A change before anyone loaded (a view or a pull that skipped it) takes in the stored set.
    QCoro::waitFor(favorites().toggle(QStringLiteral("m1")));
    // Both stored ids survive and m1 joins at the end; a write of the unloaded, empty set plus m1
    // would have lost s1 and s2.
    EXPECT_EQ(stored(), (QStringList{"s1", "s2", "m1"}));
    QCoro::waitFor(favorites().load());
    EXPECT_EQ(favorites().ids(), (QStringList{"s1", "s2", "m1"}));

    // The store changes behind the service's back; a later load does not read it again.
    QCoro::waitFor(t.store().setStringList(kKey, {"other"}));
    QCoro::waitFor(favorites().load());
    EXPECT_EQ(favorites().ids(), (QStringList{"s1", "s2", "m1"}));
    // Not awaited: the program closes while the write is under way.
    fireAndForget(favorites().toggle(QStringLiteral("s1")), "test");

    // The next run sees what this one wrote.
    t.restart();
    EXPECT_FALSE(favorites().isLoaded());
    QCoro::waitFor(favorites().load());
    // The toggle worked on the set in memory: s1, s2, m1 without s1 gives s2, m1, and writing that
    // whole set replaced "other".
    EXPECT_EQ(favorites().ids(), (QStringList{"s2", "m1"}));
    EXPECT_TRUE(favorites().isFavorite(QStringLiteral("s2")));
}

TEST_F(FavoritesServiceTest, AValueOfAnotherTypeIsCopiedAsideBeforeTheFirstToggle) {
    // A plain string, though its text looks like a list, is not the string list the service reads.
    t.put(kKey, QStringLiteral(R"(["x","y"])"));
    DebugLogCapture log;
    QCoro::waitFor(favorites().load());
    EXPECT_TRUE(log.contains(QStringLiteral("[Favorites]")));
    EXPECT_TRUE(favorites().ids().isEmpty());
    QCoro::waitFor(favorites().toggle(QStringLiteral("z")));
    EXPECT_EQ(stored(), QStringList{"z"});
    // The toggle's write replaces the value under the key itself, so the original text is looked
    // for under the suffixed key.
    EXPECT_EQ(t.store().getString(QStringLiteral("favorite_track_ids.unreadable")),
              QStringLiteral(R"(["x","y"])"));
}

TEST_F(FavoritesServiceTest, AFailedWriteKeepsTheToggleButReportsNoChange) {
    QCoro::waitFor(favorites().load());
    listen();
    // Set only after the load, so the toggle's write is the one that fails.
    t.store().failWrites = true;
    EXPECT_TRUE(failureOf(favorites().toggle(QStringLiteral("a"))).has_value());
    EXPECT_TRUE(favorites().isFavorite(QStringLiteral("a")));
    EXPECT_EQ(notifications, 1) << "listeners hear of the change before the write";
    EXPECT_EQ(t.localChanges(), 0);
}

} // namespace

namespace {

TEST_F(FavoritesServiceTest, TogglingManyFlipsEachWithOneWriteOneReportAndOneNotification) {
    QCoro::waitFor(favorites().load());
    for (const char* id : {"a", "b", "c"}) {
        QCoro::waitFor(favorites().add(QString::fromLatin1(id)));
    }
    listen();
    const int writes = t.store().writes(kKey);

    // A mixed selection: favourites leave, the others join; an id listed twice flips back.
    QCoro::waitFor(favorites().toggleAll({"b", "x", "c", "y", "y", "a", "a"}));

    // From a, b, c: b and c leave, x joins, y flips twice and stays out. The doubled a keeps its
    // place at the front; toggled one by one it would have left and rejoined behind x.
    EXPECT_EQ(favorites().ids(), (QStringList{"a", "x"}));
    EXPECT_EQ(stored(), (QStringList{"a", "x"}));
    EXPECT_FALSE(favorites().isFavorite(QStringLiteral("y")));
    EXPECT_EQ(t.store().writes(kKey), writes + 1);
    EXPECT_EQ(t.localChanges(), 1);
    EXPECT_EQ(notifications, 1);
}

} // namespace

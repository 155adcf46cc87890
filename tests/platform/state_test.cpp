/*
 * Exercises the observable state types and records what reaches their views. StateHolder and
 * Notifier announce a replacement during the call that makes it, while Computed derives its value
 * on demand and announces on a later event loop turn, so its notification tests pump events.
 * Family and AsyncFamily keep one member per key, the latter filling it from a coroutine. Views
 * subscribe with a context object through watch, listen or select, which bounds the subscription's
 * life. PendingLoads holds loads at gates, so that a test can finish them in the order it chooses.
 */
#include "platform/state.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace state_test {

// Counts copies, so a test can pin that announcing a state never copies it.
struct Tracked {
    int value = 0;
    // Shared by all instances and kept from test to test, so a test sets it to zero before the
    // part it measures.
    static inline int copies = 0;

    Tracked() = default;
    explicit Tracked(int v) : value(v) {}
    Tracked(const Tracked& other) : value(other.value) { ++copies; }
    Tracked& operator=(const Tracked& other) {
        value = other.value;
        ++copies;
        return *this;
    }
    // Moves are left out of the count: handing a state over is allowed, duplicating it is not.
    Tracked(Tracked&&) noexcept = default;
    Tracked& operator=(Tracked&&) noexcept = default;
};

// Shaped like the application's notifiers, with its own meta-object over the template base.
class CounterNotifier : public Notifier<Tracked> {
    Q_OBJECT
public:
    explicit CounterNotifier(QObject* parent = nullptr) : Notifier(Tracked(0), parent) {}
    void increment() { setState(Tracked(state().value + 1)); }
};

struct PlayerLikeState {
    QString trackId;
    bool playing = false;
};

class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// Loads that each wait for their own gate, so a test decides when (and in which order) they
// finish. A load yields its call number, or throws through `fail` when that is set.
struct PendingLoads {
    // Held by pointer so that the gate a suspended load waits on keeps its address when the vector
    // grows for a later load.
    std::vector<std::unique_ptr<Gate>> gates;
    std::vector<bool> done;
    QStringList keys;
    // Looked at only after the gate opens, so it decides how a load that is already waiting ends.
    std::function<void()> fail;

    AsyncFamily<QString, int>::Loader loader() {
        return [this](QString key) -> QCoro::Task<int> {
            keys.append(key);
            // Taken before suspending, because later loads add to keys while this one waits. With
            // two loads started, the first still marks done[0] and yields 1.
            const int call = static_cast<int>(keys.size());
            Gate* gate = gates.emplace_back(std::make_unique<Gate>()).get();
            done.push_back(false);
            co_await qCoro(gate, &Gate::opened);
            // Set before fail can throw, so finish() also sees the end of a load that fails.
            done[call - 1] = true;
            if (fail) {
                fail();
            }
            co_return call;
        };
    }

    // Lets load number `call` (1-based) finish, with everything it triggers.
    bool finish(int call) {
        // Loads count from 1 and the vectors from 0, so load 1 waits at gates[0]. at() throws if
        // that load was never started.
        emit gates.at(call - 1)->opened();
        return QTest::qWaitFor([&] { return done.at(call - 1); }, 60000);
    }
};

} // namespace state_test

using namespace state_test;

namespace {

using Change = std::pair<int, int>;

TEST(StateHolderTest, EveryReplacementNotifiesAlsoWhenEqual) {
    StateHolder<int> flag(3);
    QObject view;
    int calls = 0;
    flag.watch(&view, [&] { ++calls; });

    // Two replacements equal to the initial 3 and one real change make three calls; subscribing
    // makes none.
    flag.set(3);
    flag.set(3);
    flag.set(4);

    EXPECT_EQ(calls, 3);
    EXPECT_EQ(flag.get(), 4);
}

TEST(StateHolderTest, UpdateTakesAFunctionOfTheValueOrAnEditOfACopy) {
    StateHolder<QStringList> ids;
    QObject view;
    std::vector<std::pair<QStringList, QStringList>> changes;
    ids.listen(&view, [&](const QStringList& previous, const QStringList& next) {
        changes.emplace_back(previous, next);
    });

    // The parameter type picks the form: a function taking a const reference returns the new
    // value, one taking a mutable reference edits the copy and returns nothing.
    ids.update([](const QStringList& current) { return current + QStringList{QStringLiteral("a")}; });
    ids.update([](QStringList& copy) { copy.append(QStringLiteral("b")); });

    // The edit form changes a copy: the value announced as previous is untouched.
    const std::vector<std::pair<QStringList, QStringList>> expected{
        {{}, {QStringLiteral("a")}},
        {{QStringLiteral("a")}, {QStringLiteral("a"), QStringLiteral("b")}},
    };
    EXPECT_EQ(changes, expected);
}

TEST(NotifierTest, ViewsGetPreviousAndNextWithoutCopyingTheState) {
    CounterNotifier counter;
    QObject view;
    std::vector<Change> changes;
    std::vector<int> watchedStates;
    std::vector<int> parities;
    counter.listen(&view, [&](const Tracked& previous, const Tracked& next) {
        changes.emplace_back(previous.value, next.value);
    });
    counter.watch(&view, [&] { watchedStates.push_back(counter.state().value); });
    // The parity at subscription is 0, so the states 1, 2 and 3 each change it and give 1, 0, 1.
    counter.select(
        &view, [](const Tracked& t) { return t.value % 2; }, [&](int parity) { parities.push_back(parity); });

    // Cleared after the subscriptions are made, so that only the three increments and their
    // announcements are counted.
    Tracked::copies = 0;
    counter.increment();
    counter.increment();
    counter.increment();

    EXPECT_EQ(Tracked::copies, 0);
    EXPECT_EQ(changes, (std::vector<Change>{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(watchedStates, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(parities, (std::vector<int>{1, 0, 1}));
}

TEST(StateHolderTest, PreviousValueLivesOnlyWhileItIsAnnounced) {
    StateHolder<std::shared_ptr<const QString>> cache(std::make_shared<const QString>(QStringLiteral("old")));
    // A weak pointer observes the old string without keeping it alive. A shared one here would
    // stop it from ever expiring and defeat the last check.
    const std::weak_ptr<const QString> old = cache.get();
    QObject view;
    bool sawBoth = false;
    cache.listen(&view, [&](const auto& previous, const auto& next) {
        sawBoth = !old.expired() && *previous == QStringLiteral("old") && *next == QStringLiteral("new");
    });

    cache.set(std::make_shared<const QString>(QStringLiteral("new")));

    EXPECT_TRUE(sawBoth);
    EXPECT_TRUE(old.expired());
}

TEST(StateHolderTest, ReplacementFromAListenerReachesEveryoneInOrder) {
    StateHolder<int> state(0);
    QObject view;
    std::vector<Change> first;
    std::vector<Change> second;
    std::vector<int> selected;
    // The nested set(2) runs while 0 -> 1 is still being announced. If 2 were announced on the
    // spot, the second listener would hear 1 -> 2 before 0 -> 1, so the new round has to wait
    // until the current one has reached everyone.
    state.listen(&view, [&](int previous, int next) {
        first.emplace_back(previous, next);
        if (next == 1) {
            state.set(2);
        }
    });
    state.listen(&view, [&](int previous, int next) { second.emplace_back(previous, next); });
    state.select(
        &view, [](int v) { return v; }, [&](int v) { selected.push_back(v); });

    state.set(1);

    const std::vector<Change> expected{{0, 1}, {1, 2}};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_EQ(selected, (std::vector<int>{1, 2}));
    EXPECT_EQ(state.get(), 2);
}

TEST(SelectTest, NotifiesOnlyWhenTheProjectionChanges) {
    StateHolder<PlayerLikeState> player;
    QObject view;
    QStringList seen;
    player.select(
        &view, [](const PlayerLikeState& s) { return s.trackId; },
        [&](const QString& trackId) { seen.append(trackId); });

    const std::vector<PlayerLikeState> states{
        {QString(), true},            // same id as at subscription
        {QStringLiteral("a"), false}, // -> "a"
        {QStringLiteral("a"), true},  // other field only
        {QStringLiteral("a"), true},  // equal state
        {QStringLiteral("b"), true},  // -> "b"
        {QString(), false},           // -> ""
    };
    for (const PlayerLikeState& state : states) {
        player.set(state);
    }

    EXPECT_EQ(seen, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QString()}));
}

TEST(SelectTest, OnAComputedValueNotifiesOnlyWhenTheProjectionChanges) {
    StateHolder<int> bpm(120);
    Computed<QString> label([&] { return QString::number(bpm.get()); }, {&bpm});
    QObject view;
    std::vector<qsizetype> widths;
    label.select(
        &view, [](const QString& text) { return text.size(); }, [&](qsizetype w) { widths.push_back(w); });

    // "120" and "128" are both three characters wide, so this change is not passed on; "95" is two
    // wide and is. Events are processed after each change so that the two are not merged into one
    // notification.
    bpm.set(128);
    QCoreApplication::processEvents();
    bpm.set(95);
    QCoreApplication::processEvents();

    EXPECT_EQ(widths, (std::vector<qsizetype>{2}));
}

TEST(ViewTest, DestroyedContextOrDisconnectedHandleEndsTheSubscription) {
    StateHolder<int> state;
    auto page = std::make_unique<QObject>();
    QObject other;
    int pageCalls = 0;
    int handleCalls = 0;
    int kept = 0;
    state.watch(page.get(), [&] { ++pageCalls; });
    state.listen(page.get(), [&](int, int) { ++pageCalls; });
    state.select(
        page.get(), [](int v) { return v; }, [&](int) { ++pageCalls; });
    const QMetaObject::Connection handle = state.watch(&other, [&] { ++handleCalls; });
    state.watch(&other, [&] { ++kept; });

    // This change reaches the page's three subscriptions, the handle and the kept watcher. After
    // the page is destroyed and the handle disconnected, the next change reaches only the kept
    // watcher, which ends at 2.
    state.set(1);
    page.reset();
    QObject::disconnect(handle);
    state.set(2);

    EXPECT_EQ(pageCalls, 3);
    EXPECT_EQ(handleCalls, 1);
    EXPECT_EQ(kept, 2);
}

TEST(ViewTest, AWatcherMayDestroyTheHolderItWatches) {
    auto* state = new StateHolder<int>;
    QObject view;
    int later = 0;
    // The holder is destroyed in the middle of its own announcement. set() must still return
    // normally, and the watcher registered after this one must not be called.
    state->watch(&view, [&] {
        delete state;
        state = nullptr;
    });
    state->watch(&view, [&] { ++later; });

    state->set(1);

    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(later, 0);
}

TEST(ComputedTest, RecomputesLazilyAndOnlyAfterASourceChanged) {
    StateHolder<int> a(1);
    StateHolder<int> b(2);
    int computes = 0;
    Computed<int> sum(
        [&] {
            ++computes;
            return a.get() + b.get();
        },
        {&a, &b});
    QObject view;
    // This watcher reads nothing, so being watched and notified must not by itself cause a
    // computation.
    sum.watch(&view, [] {});

    EXPECT_EQ(computes, 0);
    EXPECT_EQ(sum.get(), 3);
    EXPECT_EQ(sum.get(), 3);
    EXPECT_EQ(computes, 1);

    a.set(10);
    QCoreApplication::processEvents();
    EXPECT_EQ(computes, 1); // nobody read it
    EXPECT_EQ(sum.get(), 12);
    EXPECT_EQ(computes, 2);
}

TEST(ComputedTest, ARecomputeIsHandedItsLastValueWithoutACopy) {
    StateHolder<int> source(1);
    QList<int> handed; // the size of each list handed over, -1 for none
    bool fail = false;
    Computed<QList<int>> list(
        Computed<QList<int>>::Recompute([&](std::optional<QList<int>> previous) {
            handed.append(previous ? previous->size() : -1);
            if (fail) {
                throw std::runtime_error("no list");
            }
            QList<int> next;
            if (previous) {
                // Moving the list out leaves it as the sole owner of its storage, so the append
                // below can grow it in place.
                next = *std::move(previous);
            } else {
                // Room for 16 keeps the later appends from reallocating; otherwise the data
                // pointer could change even though nothing was copied.
                next.reserve(16);
            }
            next.append(source.get());
            return next;
        }),
        {&source});

    EXPECT_EQ(list.get(), QList<int>({1}));
    const int* storage = list.get().constData();
    source.set(2);
    EXPECT_EQ(list.get(), QList<int>({1, 2}));
    // Taken over, not copied: the list grew in its own storage.
    EXPECT_EQ(list.get().constData(), storage);

    // A copy a view keeps is not changed by the next computation.
    const QList<int> kept = list.get();
    // QList shares its storage between copies until one is written to. With kept alive, the append
    // detaches into new storage and kept stays at {1, 2}.
    source.set(3);
    EXPECT_EQ(list.get(), QList<int>({1, 2, 3}));
    EXPECT_EQ(kept, QList<int>({1, 2}));

    // After a computation that threw, the next one starts from nothing.
    fail = true;
    source.set(4);
    EXPECT_THROW(list.get(), std::runtime_error);
    fail = false;
    EXPECT_EQ(list.get(), QList<int>({4}));
    // The first computation has nothing to take over, hence -1. The next three receive lists of 1,
    // 2 and 3 entries; the last of these throws and loses the list it was handed, so the one after
    // it gets -1 again.
    EXPECT_EQ(handed, QList<int>({-1, 1, 2, 3, -1}));
}

TEST(ComputedTest, ChangesInOneTurnMakeOneNotificationOnTheNextTurn) {
    StateHolder<int> a(1);
    StateHolder<int> b(2);
    Computed<int> sum([&] { return a.get() + b.get(); }, {&a, &b});
    QObject view;
    std::vector<int> notified;
    sum.watch(&view, [&] { notified.push_back(sum.get()); });

    a.set(10);
    b.set(20);
    EXPECT_EQ(sum.get(), 30); // fresh before the notification arrives
    a.set(30);
    EXPECT_TRUE(notified.empty());

    QCoreApplication::processEvents();
    // A second pass would deliver a notification queued during the first. The single entry, 30 +
    // 20 = 50, shows that three changes with a read between them were merged into one.
    QCoreApplication::processEvents();
    EXPECT_EQ(notified, (std::vector<int>{50}));

    b.set(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(notified, (std::vector<int>{50, 30}));
}

TEST(ComputedTest, ChainedComputedIsFreshAtOnceAndNotifiesOncePerTurn) {
    StateHolder<int> base(1);
    Computed<int> doubled([&] { return base.get() * 2; }, {&base});
    int labelComputes = 0;
    Computed<QString> label([&] {
        ++labelComputes;
        return QString::number(doubled.get());
    });
    // The constructor was given no sources, so this call is what makes a change of base reach
    // label by way of doubled.
    label.dependsOn(doubled);
    QObject view;
    int doubledNotes = 0;
    int labelNotes = 0;
    doubled.watch(&view, [&] { ++doubledNotes; });
    label.watch(&view, [&] { ++labelNotes; });
    EXPECT_EQ(label.get(), QStringLiteral("2"));

    base.set(5);
    base.set(6);
    EXPECT_EQ(label.get(), QStringLiteral("12"));
    QCoreApplication::processEvents();

    EXPECT_EQ(doubledNotes, 1);
    EXPECT_EQ(labelNotes, 1);
    // One computation for the first read and one for the read after both changes, which sees 6 * 2
    // = 12. The watchers only count, so they add none.
    EXPECT_EQ(labelComputes, 2);
}

TEST(ComputedTest, DestroyedBeforeItsQueuedNotification) {
    StateHolder<int> source;
    // make_unique cannot deduce a type from a bare braced list, so the initializer_list is spelled
    // out.
    auto derived = std::make_unique<Computed<int>>([&] { return source.get(); },
                                                   std::initializer_list<const Observable*>{&source});
    QObject view;
    int notes = 0;
    derived->watch(&view, [&] { ++notes; });

    source.set(1);
    // A notification is already queued at this point and must be dropped with its owner. The later
    // set(2) checks that the source no longer reaches the destroyed value either.
    derived.reset();
    QCoreApplication::processEvents();
    source.set(2);

    EXPECT_EQ(notes, 0);
}

// Lets one typed test body run with both kinds of key: 1 becomes "track-1" or stays 1.
template <class Key> Key sampleKey(int i);
template <> QString sampleKey<QString>(int i) {
    return QStringLiteral("track-%1").arg(i);
}
template <> int sampleKey<int>(int i) {
    return i;
}

template <class Key> class FamilyTest : public ::testing::Test {};
using FamilyKeys = ::testing::Types<QString, int>;
TYPED_TEST_SUITE(FamilyTest, FamilyKeys);

TYPED_TEST(FamilyTest, CreatesEachMemberOnceAndAgainAfterRemoval) {
    using Key = TypeParam;
    const Key k1 = sampleKey<Key>(1);
    const Key k2 = sampleKey<Key>(2);
    std::vector<Key> created;
    Family<Key, StateHolder<int>> family([&](const Key& key) {
        created.push_back(key);
        // Each member starts with the number of creations so far: k1 gets 1, k2 gets 2, and k1
        // made anew after its removal gets 3.
        return std::make_unique<StateHolder<int>>(static_cast<int>(created.size()));
    });

    StateHolder<int>& first = family(k1);
    first.set(42);
    EXPECT_EQ(&family(k1), &first);
    EXPECT_EQ(family.get(k1).get(), 42);
    EXPECT_FALSE(family.contains(k2));
    EXPECT_EQ(family.find(k2), nullptr);
    EXPECT_NE(&family(k2), &first);
    EXPECT_EQ(created, (std::vector<Key>{k1, k2}));

    // A QPointer turns null when its object is destroyed, so it shows that remove() deletes the
    // member at once. The reference first dangles from then on and must not be used.
    const QPointer<StateHolder<int>> removed(&first);
    EXPECT_TRUE(family.remove(k1));
    EXPECT_TRUE(removed.isNull());
    EXPECT_FALSE(family.remove(k1));
    EXPECT_EQ(family(k1).get(), 3);
    EXPECT_EQ(family.size(), 2u);
}

TEST(AsyncFamilyTest, FirstUseLoadsOnceFromLoadingToData) {
    PendingLoads loads;
    AsyncFamily<QString, int> artwork(loads.loader());

    StateHolder<AsyncValue<int>>& member = artwork(QStringLiteral("a"));
    EXPECT_TRUE(member.get().isLoading());
    EXPECT_FALSE(member.get().hasValue());
    EXPECT_EQ(&artwork.get(QStringLiteral("a")), &member);
    EXPECT_EQ(loads.keys, QStringList{QStringLiteral("a")});

    QObject view;
    int notes = 0;
    // Subscribed after the member went into loading, so the one notification counted is the
    // arrival of the data.
    member.watch(&view, [&] { ++notes; });
    ASSERT_TRUE(loads.finish(1));

    EXPECT_EQ(notes, 1);
    EXPECT_FALSE(member.get().isLoading());
    EXPECT_FALSE(member.get().hasError());
    EXPECT_EQ(member.get().value(), 1);
}

TEST(AsyncFamilyTest, AThrownLoadBecomesAnError) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        QString message;
    };
    // A std::exception hands on its what() text; any other thrown type has none to give and gets a
    // fixed message.
    const std::vector<Case> cases{
        {"std::exception", [] { throw std::runtime_error("engine unreachable"); },
         QStringLiteral("engine unreachable")},
        {"anything else", [] { throw 42; }, QStringLiteral("unknown error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingLoads loads;
        loads.fail = c.fail;
        AsyncFamily<QString, int> community(loads.loader());

        const StateHolder<AsyncValue<int>>& member = community(QStringLiteral("fp"));
        ASSERT_TRUE(loads.finish(1));

        EXPECT_EQ(member.get().status(), AsyncValue<int>::Status::error);
        EXPECT_EQ(member.get().error(), c.message);
        EXPECT_FALSE(member.get().hasValue());
    }
}

TEST(AsyncFamilyTest, LoadsThatFinishWithoutSuspendingLandAtOnce) {
    // With no co_await in the body, the task is complete when the loader returns, so the member
    // holds its outcome without a turn of the event loop. The throw happens inside the coroutine
    // and arrives through the task like any other failure.
    AsyncFamily<int, QString> names([](int id) -> QCoro::Task<QString> {
        if (id < 0) {
            throw std::invalid_argument("negative id");
        }
        co_return QString::number(id);
    });

    EXPECT_EQ(names(7).get(), AsyncValue<QString>::data(QStringLiteral("7")));
    EXPECT_EQ(names(-1).get(), AsyncValue<QString>::failure(QStringLiteral("negative id")));
}

TEST(AsyncFamilyTest, RefreshReloadsKeepingTheLastValueReadable) {
    PendingLoads loads;
    AsyncFamily<QString, int> artwork(loads.loader());
    StateHolder<AsyncValue<int>>& member = artwork(QStringLiteral("a"));
    ASSERT_TRUE(loads.finish(1));

    // The member stays the same object, so the reference taken earlier remains valid and shows
    // loading together with the old value 1 until load 2 lands.
    artwork.refresh(QStringLiteral("a"));
    EXPECT_TRUE(member.get().isLoading());
    ASSERT_TRUE(member.get().hasValue());
    EXPECT_EQ(member.get().value(), 1);

    ASSERT_TRUE(loads.finish(2));
    EXPECT_EQ(member.get(), AsyncValue<int>::data(2));

    artwork.refresh(QStringLiteral("b")); // never used: loads like a first use
    EXPECT_TRUE(artwork.contains(QStringLiteral("b")));
    EXPECT_EQ(loads.keys, (QStringList{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_TRUE(loads.finish(3));
}

TEST(AsyncFamilyTest, AnOlderLoadFinishingLastIsDropped) {
    PendingLoads loads;
    AsyncFamily<QString, int> artwork(loads.loader());
    StateHolder<AsyncValue<int>>& member = artwork(QStringLiteral("a"));
    artwork.refresh(QStringLiteral("a"));

    // The newer load finishes first and stores 2. Load 1 then finishes with a result that is out
    // of date and must not overwrite it.
    ASSERT_TRUE(loads.finish(2));
    ASSERT_TRUE(loads.finish(1));

    EXPECT_EQ(member.get(), AsyncValue<int>::data(2));
}

TEST(AsyncFamilyTest, AResultAfterRemovalIsDropped) {
    PendingLoads loads;
    AsyncFamily<QString, int> artwork(loads.loader());
    artwork(QStringLiteral("a"));
    EXPECT_TRUE(artwork.remove(QStringLiteral("a")));
    EXPECT_FALSE(artwork.contains(QStringLiteral("a")));

    // Removal does not cancel the load: it still waits at its gate and runs to its end, but its
    // result must not bring the member back.
    ASSERT_TRUE(loads.finish(1));
    EXPECT_FALSE(artwork.contains(QStringLiteral("a")));

    // A new member starts its own load; the old result never lands on it.
    StateHolder<AsyncValue<int>>& again = artwork(QStringLiteral("a"));
    EXPECT_TRUE(again.get().isLoading());
    // Call numbers run across all members, so the load of the new "a" is number 2 and yields 2; a
    // 1 here would be the removed member's result.
    ASSERT_TRUE(loads.finish(2));
    EXPECT_EQ(again.get(), AsyncValue<int>::data(2));
}

TEST(AsyncFamilyTest, AResultAfterTheFamilyIsDestroyedIsDropped) {
    PendingLoads loads;
    auto artwork = std::make_unique<AsyncFamily<QString, int>>(loads.loader());
    (*artwork)(QStringLiteral("a"));
    artwork.reset();

    // True means the load got past its gate, so the coroutine does run on after its family is
    // gone, with no member left to receive the result.
    EXPECT_TRUE(loads.finish(1));
}

} // namespace

#include "state_test.moc"

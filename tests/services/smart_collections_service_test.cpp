/*
 * Checks how SmartCollectionsService keeps its list in memory, stores it as one JSON array under a
 * single key, and tells listeners and the recording root about changes. The fixture blocks on each
 * task, compares the raw stored text, and restarts the root to see what a fresh load gives back. A
 * change reaches memory first, then the store, and is reported and notified only once the write
 * has succeeded. Seeded text must be put into the store before load() runs.
 */
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "folders_service_test_support.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "services/smart_collections_service.h"

#include <gtest/gtest.h>

namespace {

const QString kCollectionsKey = QStringLiteral("smart_collections");

// Writes an element exactly as the service does, since tests compare the stored text character for
// character after a load and a rewrite. One time has six fractional digits and the other three, so
// both forms must survive unchanged. Passing both values to one arg() call replaces them in a
// single pass, so a percent sign inside the rules is not taken for a placeholder.
QString storedCollection(const QString& id, const QString& rules = QStringLiteral("[]")) {
    return QStringLiteral(R"({"id":"%1","name":"Name %1","color":4287323382,"icon":62870,"rules":%2,)"
                          R"("logicMode":"and","createdAt":"2024-05-01T12:00:00.123456",)"
                          R"("updatedAt":"2024-05-02T12:00:00.000"})")
        .arg(id, rules);
}

// Joins without spaces, as the service does; no elements give "[]".
QString list(const QStringList& elements) {
    return QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Keeps the list's order, so comparing the result checks positions as well as membership.
QStringList idsOf(const QList<SmartCollection>& collections) {
    QStringList ids;
    for (const SmartCollection& collection : collections) {
        ids.append(collection.id);
    }
    return ids;
}

CollectionRule bpmRule(double min, double max) {
    CollectionRule rule(CollectionRuleType::bpmRange);
    rule.minBpm = min;
    rule.maxBpm = max;
    return rule;
}

class SmartCollectionsServiceTest : public ::testing::Test {
protected:
    // Looked up on every call, so that after a restart the tests reach the new root's service; a
    // reference taken before the restart must not be used after it.
    SmartCollectionsService& service() { return t.root().get<SmartCollectionsService>(); }
    // The marker tells a key that was never written from a stored empty list, "[]".
    QString stored() { return t.store().getString(kCollectionsKey).value_or(QStringLiteral("<absent>")); }
    void load() { QCoro::waitFor(service().load()); }
    SmartCollection create(const QString& name, QList<CollectionRule> rules = {}) {
        return QCoro::waitFor(service().create(name, std::move(rules)));
    }
    // Only what was written to the store can come back here, which makes this the check of
    // persistence as opposed to memory.
    SmartCollectionsService& restartAndLoad() {
        t.restart();
        load();
        return service();
    }
    // Counts the listener calls made while the action runs. The action must wait for its own task,
    // or a later notification is missed. The context is declared after the counter, so it goes
    // first and takes the connection with it before the counter it refers to is gone.
    int notificationsDuring(const std::function<void()>& action) {
        int count = 0;
        QObject context;
        service().addListener(&context, [&] { ++count; });
        action();
        return count;
    }

    RecordingRoot t;
};

TEST_F(SmartCollectionsServiceTest, StartsEmptyWithoutAStoredList) {
    DebugLogCapture log;
    load();
    EXPECT_TRUE(service().collections().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("SmartCollections: No hay datos guardados")));
    // Loading with no stored list must not create the key.
    EXPECT_EQ(t.store().totalWrites(), 0);
}

TEST_F(SmartCollectionsServiceTest, KeepsCollectionsAcrossARestartInTheirStoredForm) {
    // Sets every optional argument, while the collection after it sets none and so shows the
    // defaults.
    const SmartCollection peak = QCoro::waitFor(service().create(
        QStringLiteral("Peak"), {bpmRule(130, 145)}, 0xFFEF4444, 63595, CollectionLogicMode::or_));
    const SmartCollection plain = create(QStringLiteral("Plain"));
    EXPECT_EQ(plain.color, SmartCollection::kDefaultColor);
    EXPECT_EQ(plain.icon, 62870);
    EXPECT_EQ(plain.logicMode, CollectionLogicMode::and_);
    EXPECT_EQ(peak.createdAt, peak.updatedAt);
    EXPECT_EQ(t.localChanges(), 2);

    const QString written = stored();
    EXPECT_EQ(written, QLatin1Char('[') + QString::fromUtf8(peak.toJson()) + QLatin1Char(',') +
                           QString::fromUtf8(plain.toJson()) + QLatin1Char(']'));
    EXPECT_TRUE(written.contains(
        QStringLiteral(R"("rules":[{"type":0,"minBpm":130.0,"maxBpm":145.0}],"logicMode":"or")")));
    // The colour is stored as an unsigned number: 0xFFEF4444 is 4293870660, which would not fit a
    // signed 32-bit integer.
    EXPECT_TRUE(written.contains(QStringLiteral(R"("color":4293870660,"icon":63595)")));

    DebugLogCapture log;
    SmartCollectionsService& reloaded = restartAndLoad();
    EXPECT_TRUE(log.contains(QStringLiteral("SmartCollections cargadas: 2")));
    EXPECT_EQ(idsOf(reloaded.collections()), (QStringList{peak.id, plain.id}));
    EXPECT_EQ(reloaded.collections().constFirst().createdAt, peak.createdAt); // to the microsecond
    // Deleting an unknown id still rewrites the key, now from the loaded objects. The text staying
    // equal shows that a load and a write lose nothing.
    QCoro::waitFor(reloaded.deleteCollection(QStringLiteral("none")));
    EXPECT_EQ(stored(), written);
}

TEST_F(SmartCollectionsServiceTest, IdsStayUniqueWithinAMillisecondAndAgainstStoredOnes) {
    // Stored collections that hold the next milliseconds as their ids.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QStringList taken;
    // Takes the ids from now to now + 49, so an id made from the clock alone within that time
    // would collide. Creations later than that still test uniqueness among the new ones.
    for (qint64 ms = now; ms < now + 50; ++ms) {
        taken.append(storedCollection(QString::number(ms)));
    }
    t.put(kCollectionsKey, list(taken));
    load();
    const QStringList loaded = idsOf(service().collections());
    ASSERT_EQ(loaded.size(), 50);
    QSet<QString> ids(loaded.cbegin(), loaded.cend());
    // Several creations in a row can fall into one millisecond, so each new id joins the set that
    // the next one must avoid.
    for (int i = 0; i < 5; ++i) {
        const SmartCollection made = create(QStringLiteral("c"));
        EXPECT_FALSE(ids.contains(made.id)) << made.id.toStdString();
        ids.insert(made.id);
    }
}

TEST_F(SmartCollectionsServiceTest, UpdateKeepsThePlaceAndCreationTimeAndStampsTheChange) {
    const SmartCollection a = create(QStringLiteral("A"));
    const SmartCollection b = create(QStringLiteral("B"));
    const int changes = t.localChanges();
    const int writes = t.store().writes(kCollectionsKey);

    // An update of an id that is not in the list does nothing at all: no write, no report, no
    // notification. Deleting an unknown id behaves differently.
    SmartCollection unknown = a;
    unknown.id = QStringLiteral("unknown");
    EXPECT_EQ(notificationsDuring([&] { QCoro::waitFor(service().update(unknown)); }), 0);
    EXPECT_EQ(t.store().writes(kCollectionsKey), writes);
    EXPECT_EQ(t.localChanges(), changes);

    SmartCollection edited = a;
    edited.name = QStringLiteral("A2");
    edited.rules = {bpmRule(120, 125)};
    // The creation time is taken from the passed collection, down to the microsecond. The change
    // time is set just as old, so that the service's own stamp can be told from a copied one.
    edited.createdAt = *Timestamp::parseIso(QStringLiteral("2020-01-01T00:00:00.000001"));
    edited.updatedAt = edited.createdAt;
    const Timestamp before = Timestamp::now();
    EXPECT_EQ(notificationsDuring([&] { QCoro::waitFor(service().update(edited)); }), 1);
    EXPECT_EQ(t.localChanges(), changes + 1);

    // Read back after a restart, so name, rules, times and order are those of the store.
    const QList<SmartCollection> after = restartAndLoad().collections();
    ASSERT_EQ(idsOf(after), (QStringList{a.id, b.id}));
    EXPECT_EQ(after[0].name, QStringLiteral("A2"));
    EXPECT_EQ(after[0].rules, edited.rules);
    EXPECT_EQ(after[0].createdAt, edited.createdAt);
    EXPECT_GE(after[0].updatedAt, before);
}

TEST_F(SmartCollectionsServiceTest, DeleteAlwaysWritesReportsAndNotifies) {
    const SmartCollection a = create(QStringLiteral("A"));
    const int changes = t.localChanges();
    const int writes = t.store().writes(kCollectionsKey);
    // Even when nothing matches, a deletion writes once, reports one change and notifies once.
    EXPECT_EQ(
        notificationsDuring([&] { QCoro::waitFor(service().deleteCollection(QStringLiteral("none"))); }), 1);
    EXPECT_EQ(t.store().writes(kCollectionsKey), writes + 1);
    EXPECT_EQ(t.localChanges(), changes + 1);

    QCoro::waitFor(service().deleteCollection(a.id));
    EXPECT_TRUE(service().collections().isEmpty());
    // Removing the last collection leaves an empty list in the store, not a missing key.
    EXPECT_EQ(stored(), QStringLiteral("[]"));
}

TEST_F(SmartCollectionsServiceTest, APresetMakesAnIndependentCollectionInAndLogic) {
    SmartCollection preset;
    preset.id = QStringLiteral("preset_peak_time");
    preset.name = QStringLiteral("Peak Time");
    preset.color = 0xFFEF4444;
    preset.icon = 63595;
    preset.rules = {bpmRule(130, 145)};
    // Set to the other logic on purpose: the results must come out with and_, so the preset's mode
    // is not carried over. Its old creation time likewise shows up a copied one.
    preset.logicMode = CollectionLogicMode::or_;
    preset.createdAt = *Timestamp::parseIso(QStringLiteral("2020-01-01T00:00:00.000"));

    const Timestamp before = Timestamp::now();
    const SmartCollection first = QCoro::waitFor(service().createFromPreset(preset));
    // The same preset is used twice in a row, to show that each use gets an id of its own and adds
    // a collection.
    const SmartCollection second = QCoro::waitFor(service().createFromPreset(preset));
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.id, preset.id);
    for (const SmartCollection& made : {first, second}) {
        EXPECT_EQ(made.name, preset.name);
        EXPECT_EQ(made.color, preset.color);
        EXPECT_EQ(made.icon, preset.icon);
        EXPECT_EQ(made.rules, preset.rules);
        EXPECT_EQ(made.logicMode, CollectionLogicMode::and_);
        EXPECT_GE(made.createdAt, before);
    }
    EXPECT_EQ(idsOf(service().collections()), (QStringList{first.id, second.id}));
}

TEST_F(SmartCollectionsServiceTest, ListenersRunOncePerRegistrationUntilRemoved) {
    int calls = 0;
    QObject context;
    const auto listener = [&] { ++calls; };
    const QMetaObject::Connection once = service().addListener(&context, listener);
    // The same listener and context again are a second registration, not a duplicate to be merged,
    // so one change calls it twice.
    const QMetaObject::Connection twice = service().addListener(&context, listener);
    create(QStringLiteral("A"));
    EXPECT_EQ(calls, 2);
    // Removal goes by the connection and ends just that registration. The count runs 2 after A, 3
    // after B with one left, and stays 3 after C.
    EXPECT_TRUE(SmartCollectionsService::removeListener(twice));
    create(QStringLiteral("B"));
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(SmartCollectionsService::removeListener(once));
    create(QStringLiteral("C"));
    EXPECT_EQ(calls, 3);
}

TEST_F(SmartCollectionsServiceTest, AFailedWriteFailsTheChangeWithoutReportOrNotification) {
    create(QStringLiteral("A"));
    const int changes = t.localChanges();
    // Switched on only after A is stored, so the failure concerns the creation of B alone.
    t.store().failWrites = true;
    std::optional<QString> failure;
    const int notifications =
        notificationsDuring([&] { failure = failureOf(service().create(QStringLiteral("B"), {})); });
    EXPECT_EQ(failure, QStringLiteral("disk full"));
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(t.localChanges(), changes);
    EXPECT_EQ(service().collections().size(), 2); // memory holds the change
}

TEST_F(SmartCollectionsServiceTest, AnUnreadableCollectionIsKeptInPlaceAndTheOthersLoad) {
    // The second holds a rule kind this version does not know.
    const QString future = storedCollection(QStringLiteral("2"), QStringLiteral(R"([{"type":12}])"));
    t.put(kCollectionsKey, list({storedCollection(QStringLiteral("1")), future, storedCollection(QStringLiteral("3"))}));

    const int writes = t.store().writes(kCollectionsKey);
    DebugLogCapture log;
    load();
    EXPECT_EQ(idsOf(service().collections()), (QStringList{"1", "3"}));
    // The index in the message counts from zero, so [1] is the second element.
    EXPECT_TRUE(log.contains(QStringLiteral("Error cargando SmartCollections: [1]")));
    EXPECT_TRUE(log.contains(QStringLiteral("SmartCollections cargadas: 2")));
    EXPECT_EQ(t.store().writes(kCollectionsKey), writes); // loading does not rewrite the key

    const SmartCollection added = create(QStringLiteral("4"));
    QCoro::waitFor(service().deleteCollection(QStringLiteral("1")));
    // From 1, future, 3, adding 4 and deleting 1 leaves future, 3, 4: the unread element keeps its
    // place among the others and its exact text.
    const QString expected =
        list({future, storedCollection(QStringLiteral("3")), QString::fromUtf8(added.toJson())});
    EXPECT_EQ(stored(), expected);

    SmartCollectionsService& reloaded = restartAndLoad();
    EXPECT_EQ(idsOf(reloaded.collections()), (QStringList{"3", added.id}));
    // After a restart the unread element still has to survive a rewrite, now with its former
    // neighbour 3 deleted.
    QCoro::waitFor(reloaded.deleteCollection(QStringLiteral("3")));
    EXPECT_EQ(stored(), list({future, QString::fromUtf8(added.toJson())}));
}

TEST_F(SmartCollectionsServiceTest, ATextThatIsNoJsonListIsBackedUpAndTheListKept) {
    const SmartCollection earlier = create(QStringLiteral("A"));
    // Valid JSON, but an object where a list is expected, so the whole text is rejected and not
    // single elements.
    const QString damaged = QStringLiteral(R"({"id":"1","name":"not in a list"})");
    t.put(kCollectionsKey, damaged);

    DebugLogCapture log;
    load();
    EXPECT_TRUE(log.contains(QStringLiteral("Error cargando SmartCollections: ")));
    // The failed load leaves the list in memory as it was, still holding A, instead of emptying
    // it.
    EXPECT_EQ(idsOf(service().collections()), QStringList{earlier.id});
    EXPECT_EQ(t.store().getString(kCollectionsKey + QStringLiteral(".unreadable")), damaged);

    // This creation writes the list over the damaged text under the main key, so the copy under
    // the second key is what preserves it and must stay untouched.
    create(QStringLiteral("B"));
    EXPECT_EQ(service().collections().size(), 2);
    EXPECT_EQ(t.store().getString(kCollectionsKey + QStringLiteral(".unreadable")), damaged);
}

} // namespace

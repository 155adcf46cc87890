#include <QObject>
#include <QSemaphore>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QThreadPool>
#include <QCoro/QCoroTask>

#include "folders_service_test_support.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "services/cue_service.h"
#include "support/entry_write_counts.h"
#include "support/settle_workers.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

const QString kCues = QStringLiteral("track_cues_v1");
const QString kPairs = QStringLiteral("cue_pairs_v1");

// A stored cue as another run of the program wrote it.
QString storedCue(const QString& id, const QString& trackId, qint64 positionMs) {
    return QStringLiteral(
               R"({"id":"%1","trackId":"%2","type":"drop","positionMs":%3,"endPositionMs":null,)"
               R"("snapMode":"free","label":null,"note":null,"customColor":null,"isPublic":false,)"
               R"("createdAt":"2024-05-01T12:00:00.123456","updatedAt":"2024-05-01T12:00:00.123456"})")
        .arg(id, trackId)
        .arg(positionMs);
}

QString storedPair(const QString& id, const QString& cueOutId, const QString& cueInId) {
    return QStringLiteral(R"({"id":"%1","trackOutId":"a","cueOutId":"%2","trackInId":"b","cueInId":"%3",)"
                          R"("crossfadeBeats":16,"rating":3,"notes":null,)"
                          R"("createdAt":"2024-05-01T12:00:00.000","updatedAt":"2024-05-01T12:00:00.000"})")
        .arg(id, cueOutId, cueInId);
}

QString list(const QStringList& elements) {
    return QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
}

QStringList idsOf(const QList<TrackCue>& cues) {
    QStringList ids;
    for (const TrackCue& cue : cues) {
        ids.append(cue.id);
    }
    return ids;
}

// The ids of the stored cue list, in stored order; "?" for an element without a text id.
QStringList storedIds(const QString& text) {
    QStringList ids;
    const JsonDocument document = JsonDocument::parse(text);
    for (const JsonValue element : document.root().elements()) {
        ids.append(element.isObject() ? element.string("id", QStringLiteral("?")) : QStringLiteral("?"));
    }
    return ids;
}

class CueServiceTest : public ::testing::Test {
protected:
    CueService& service() { return t.root().get<CueService>(); }
    QString stored(const QString& key) {
        QCoro::waitFor(service().flushPendingSave());
        return t.store().getString(key).value_or(QStringLiteral("<absent>"));
    }
    void load() { QCoro::waitFor(service().load()); }
    // A fresh program over the same store, with its cues loaded.
    CueService& restartAndLoad() {
        t.restart();
        load();
        return service();
    }
    int notificationsDuring(const std::function<void()>& action) {
        int count = 0;
        QObject context;
        service().addListener(&context, [&] { ++count; });
        action();
        return count;
    }

    RecordingRoot t;
};

TEST_F(CueServiceTest, KeepsCuesAcrossARestartInTheirStoredForm) {
    const TrackCue first = service().addCue(QStringLiteral("t1"), 60000, CueType::mixIn);
    const TrackCue second =
        service().addCue(QStringLiteral("t2"), 1500, CueType::drop, 9000, QStringLiteral("Big"),
                         QStringLiteral("note"), CueSnapMode::beat);
    const TrackCue third = service().addCue(QStringLiteral("t1"), 30000, CueType::mixOut);
    const QString written = stored(kCues);

    // Flat, tracks in the order of their first cue, each track's cues in insertion order.
    EXPECT_EQ(storedIds(written), (QStringList{first.id, third.id, second.id}));
    EXPECT_EQ(stored(kPairs), QStringLiteral("[]"));
    EXPECT_TRUE(first.id.startsWith(QStringLiteral("cue_")));
    EXPECT_NE(first.id, third.id);

    DebugLogCapture log;
    CueService& reloaded = restartAndLoad();
    EXPECT_TRUE(log.contains(QStringLiteral("CueService: Cargados 3 cues en 2 tracks, 0 pairs")));
    EXPECT_EQ(idsOf(reloaded.getCuesForTrack(QStringLiteral("t1"))), (QStringList{third.id, first.id}));
    const std::optional<TrackCue> back = reloaded.getCueById(second.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), second.toJson());
    EXPECT_EQ(back->createdAt, second.createdAt); // to the microsecond

    // Loading writes nothing; the next change writes the same cues back in the same order.
    EXPECT_EQ(t.store().writes(kCues), 0);
    reloaded.addCue(QStringLiteral("t3"), 1, CueType::loop);
    EXPECT_TRUE(stored(kCues).startsWith(written.chopped(1) + QLatin1Char(',')));
}

TEST_F(CueServiceTest, EveryChangeSavesAndNotifiesWithItsLogLine) {
    DebugLogCapture log;
    TrackCue cue;
    EXPECT_EQ(
        notificationsDuring([&] { cue = service().addCue(QStringLiteral("t1"), 83456, CueType::mixIn); }), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("CueService: + mix_in @ 01:23 en track t1 (total: 1)")));
    // Saves are coalesced and run after the change returns: each change is written out here.
    QCoro::waitFor(service().flushPendingSave());
    EXPECT_EQ(notificationsDuring([&] { EXPECT_TRUE(service().moveCue(cue.id, 125000)); }), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("CueService: ~ mix_in @ 02:05 en track t1")));
    QCoro::waitFor(service().flushPendingSave());
    EXPECT_EQ(notificationsDuring([&] { EXPECT_TRUE(service().removeCue(cue.id)); }), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("CueService: - mix_in @ 02:05 de track t1")));
    QCoro::waitFor(service().flushPendingSave());
    EXPECT_EQ(t.store().writes(kCues), 3);
    EXPECT_EQ(t.store().writes(kPairs), 3);
    EXPECT_EQ(t.localChanges(), 0); // cues are not carried by the cloud sync
}

TEST_F(CueServiceTest, UpdatesInPlaceOnlyTheCueOfTheNamedTrack) {
    const TrackCue a = service().addCue(QStringLiteral("t1"), 5000, CueType::drop);
    const TrackCue b = service().addCue(QStringLiteral("t1"), 1000, CueType::vocal);
    const TrackCue c = service().addCue(QStringLiteral("t1"), 3000, CueType::loop);
    const int writes = t.store().writes(kCues);

    TrackCue elsewhere = a.copyWith(7000);
    elsewhere.trackId = QStringLiteral("t2");
    TrackCue unknown = a.copyWith(7000);
    unknown.id = QStringLiteral("cue_0_999");
    int notifications = notificationsDuring([&] {
        EXPECT_FALSE(service().updateCue(elsewhere));
        EXPECT_FALSE(service().updateCue(unknown));
        EXPECT_FALSE(service().moveCue(QStringLiteral("nope"), 1));
        EXPECT_FALSE(service().removeCue(QStringLiteral("nope")));
    });
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(t.store().writes(kCues), writes);
    EXPECT_EQ(service().getCueById(a.id)->positionMs, 5000);

    // A moved cue keeps its place in the stored list; readers sort by the new position.
    const Timestamp before = Timestamp::now();
    ASSERT_TRUE(service().moveCue(a.id, 0));
    EXPECT_EQ(storedIds(stored(kCues)), (QStringList{a.id, b.id, c.id}));
    EXPECT_EQ(idsOf(service().getCuesForTrack(QStringLiteral("t1"))), (QStringList{a.id, b.id, c.id}));
    ASSERT_TRUE(service().moveCue(a.id, 4000));
    EXPECT_EQ(idsOf(service().getCuesForTrack(QStringLiteral("t1"))), (QStringList{b.id, c.id, a.id}));
    EXPECT_GE(service().getCueById(a.id)->updatedAt, before);
    EXPECT_EQ(service().getCueById(a.id)->createdAt, a.createdAt);

    // The copy handed out is the caller's own.
    QList<TrackCue> copy = service().getCuesForTrack(QStringLiteral("t1"));
    copy.clear();
    EXPECT_EQ(service().totalCueCount(), 3);
}

TEST_F(CueServiceTest, RemovingCuesTakesThePairsNamingThemAndEmptiedTracks) {
    t.put(kCues, list({storedCue(QStringLiteral("cue_1_1"), QStringLiteral("a"), 1000),
                       storedCue(QStringLiteral("cue_1_2"), QStringLiteral("a"), 2000),
                       storedCue(QStringLiteral("cue_1_3"), QStringLiteral("b"), 3000),
                       storedCue(QStringLiteral("cue_1_4"), QStringLiteral("c"), 4000)}));
    t.put(kPairs,
          list({storedPair(QStringLiteral("p1"), QStringLiteral("cue_1_1"), QStringLiteral("cue_1_3")),
                storedPair(QStringLiteral("p2"), QStringLiteral("cue_1_2"), QStringLiteral("cue_1_4")),
                storedPair(QStringLiteral("p3"), QStringLiteral("cue_1_4"), QStringLiteral("cue_1_3"))}));
    load();
    ASSERT_EQ(service().cuePairs().size(), 3);

    // The incoming cue of p1 and p3.
    ASSERT_TRUE(service().removeCue(QStringLiteral("cue_1_3")));
    EXPECT_EQ(service().totalCueCount(), 3);
    EXPECT_FALSE(service().hasCues(QStringLiteral("b")));
    EXPECT_EQ(service().trackCount(), 2);
    ASSERT_EQ(service().cuePairs().size(), 1);
    EXPECT_EQ(service().cuePairs().constFirst().id, QStringLiteral("p2"));
    EXPECT_EQ(storedIds(stored(kCues)), (QStringList{"cue_1_1", "cue_1_2", "cue_1_4"}));

    // Nothing at all for a track without cues.
    const int writes = t.store().writes(kCues);
    EXPECT_EQ(notificationsDuring([&] { service().removeAllCuesForTrack(QStringLiteral("b")); }), 0);
    EXPECT_EQ(t.store().writes(kCues), writes);

    // Every cue of the track, and p2 whose outgoing cue was one of them.
    DebugLogCapture log;
    EXPECT_EQ(notificationsDuring([&] { service().removeAllCuesForTrack(QStringLiteral("a")); }), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("CueService: Eliminados 2 cues de track a")));
    EXPECT_TRUE(service().cuePairs().isEmpty());
    EXPECT_EQ(service().totalCueCount(), 1);
    EXPECT_EQ(storedIds(stored(kCues)), (QStringList{"cue_1_4"}));
    EXPECT_EQ(stored(kPairs), QStringLiteral("[]"));
}

// The count takes in every copy of an id another program's text repeats, as the stored list
// holds them all.
TEST_F(CueServiceTest, EveryCopyOfARepeatedStoredIdIsCounted) {
    t.put(kCues, list({storedCue(QStringLiteral("cue_1_1"), QStringLiteral("a"), 1000),
                       storedCue(QStringLiteral("cue_1_1"), QStringLiteral("b"), 2000),
                       storedCue(QStringLiteral("cue_1_2"), QStringLiteral("a"), 3000)}));
    load();
    EXPECT_EQ(service().totalCueCount(), 3);
    service().addCue(QStringLiteral("c"), 4000, CueType::drop);
    EXPECT_EQ(service().totalCueCount(), 4);
    ASSERT_TRUE(service().removeCue(QStringLiteral("cue_1_1")));
    EXPECT_EQ(service().totalCueCount(), 3);
    EXPECT_EQ(storedIds(stored(kCues)).count(QStringLiteral("cue_1_1")), 1);
}

TEST_F(CueServiceTest, NewIdsNumberOnPastEveryStoredRunningNumber) {
    const struct {
        QStringList storedIds;
        const char* nextSuffix;
    } cases[] = {
        {{"cue_1_3", "cue_1_12", "cue_1_x"}, "_13"},
        {{"cue_99", "custom"}, "_1"}, // only ids of three parts count
        {{"imported_a_b_7"}, "_8"},
        {{}, "_1"},
    };
    for (const auto& c : cases) {
        RecordingRoot fresh;
        QStringList cues;
        for (const QString& id : c.storedIds) {
            cues.append(storedCue(id, QStringLiteral("t"), 0));
        }
        fresh.put(kCues, list(cues));
        QCoro::waitFor(fresh.root().get<CueService>().load());
        const TrackCue added = fresh.root().get<CueService>().addCue(QStringLiteral("t"), 0, CueType::drop);
        EXPECT_TRUE(added.id.endsWith(QString::fromLatin1(c.nextSuffix))) << added.id.toStdString();
    }
}

TEST_F(CueServiceTest, AKeyThatIsAbsentKeepsWhatMemoryHolds) {
    const TrackCue added = service().addCue(QStringLiteral("t"), 10, CueType::drop);
    QCoro::waitFor(t.store().remove(kCues));
    QCoro::waitFor(t.store().remove(kPairs));
    EXPECT_EQ(notificationsDuring([&] { load(); }), 0); // loading tells no one
    EXPECT_TRUE(service().getCueById(added.id));
}

TEST_F(CueServiceTest, AnUnreadableCueOrPairIsKeptInPlaceAndTheOthersLoad) {
    const QString badCue = QStringLiteral(R"({"id":"cue_1_2","trackId":"a","positionMs":2.5})");
    const QString badPair = QStringLiteral(R"({"id":"p2","future":true})");
    t.put(kCues, list({storedCue(QStringLiteral("cue_1_1"), QStringLiteral("a"), 1000), badCue,
                       storedCue(QStringLiteral("cue_1_3"), QStringLiteral("a"), 3000),
                       storedCue(QStringLiteral("cue_1_4"), QStringLiteral("b"), 4000)}));
    t.put(kPairs,
          list({badPair, storedPair(QStringLiteral("p1"), QStringLiteral("cue_1_1"), QStringLiteral("x"))}));

    DebugLogCapture log;
    load();
    EXPECT_EQ(log.count(QStringLiteral("CueService: Error cargando: [")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("CueService: Cargados 3 cues en 2 tracks, 1 pairs")));

    // Changes around the unreadable cue leave it where it stood.
    const TrackCue added = service().addCue(QStringLiteral("a"), 500, CueType::vocal);
    EXPECT_EQ(storedIds(stored(kCues)), (QStringList{"cue_1_1", "cue_1_2", "cue_1_3", added.id, "cue_1_4"}));
    ASSERT_TRUE(service().removeCue(QStringLiteral("cue_1_1"))); // also drops p1
    EXPECT_EQ(storedIds(stored(kCues)), (QStringList{"cue_1_2", "cue_1_3", added.id, "cue_1_4"}));
    EXPECT_TRUE(stored(kCues).contains(badCue));
    EXPECT_EQ(stored(kPairs), list({badPair}));

    // And across a restart: still kept, still unreadable, the good ones still there.
    CueService& reloaded = restartAndLoad();
    EXPECT_EQ(reloaded.totalCueCount(), 3);
    reloaded.removeAllCuesForTrack(QStringLiteral("a"));
    EXPECT_EQ(stored(kCues), list({badCue, storedCue(QStringLiteral("cue_1_4"), QStringLiteral("b"), 4000)}));
    EXPECT_EQ(stored(kPairs), list({badPair}));
}

TEST_F(CueServiceTest, ATextThatIsNoJsonListIsBackedUpBeforeItIsReplaced) {
    const TrackCue earlier = service().addCue(QStringLiteral("t"), 10, CueType::drop);
    // Written first: a load never replaces changes the store has not been handed yet.
    QCoro::waitFor(service().flushPendingSave());
    t.put(kCues, QStringLiteral("[{\"id\":\"cue_1_1\",")); // cut short
    t.put(kPairs, QStringLiteral(R"({"p1":{}})"));         // not a list

    DebugLogCapture log;
    load();
    EXPECT_TRUE(log.contains(QStringLiteral("CueService: Error cargando: ")));
    EXPECT_EQ(t.store().getString(kCues + QStringLiteral(".unreadable")),
              QStringLiteral("[{\"id\":\"cue_1_1\","));
    EXPECT_EQ(t.store().getString(kPairs + QStringLiteral(".unreadable")), QStringLiteral(R"({"p1":{}})"));
    EXPECT_TRUE(service().getCueById(earlier.id)); // memory stays as it was

    service().addCue(QStringLiteral("t"), 20, CueType::drop);
    EXPECT_EQ(storedIds(stored(kCues)).size(), 2);
    EXPECT_EQ(t.store().getString(kCues + QStringLiteral(".unreadable")),
              QStringLiteral("[{\"id\":\"cue_1_1\","));
}

TEST_F(CueServiceTest, AFailedWriteIsLoggedAndTheChangeStaysInMemory) {
    t.store().failWrites = true;
    DebugLogCapture log;
    const TrackCue cue = service().addCue(QStringLiteral("t"), 10, CueType::drop);
    // The save runs after the change returns (encoded in a worker).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log.contains(QStringLiteral("CueService: Error guardando: disk full")); }, 60000));
    EXPECT_TRUE(service().hasCues(QStringLiteral("t")));
    t.store().failWrites = false;
    ASSERT_TRUE(service().moveCue(cue.id, 20));
    EXPECT_EQ(storedIds(stored(kCues)), QStringList{cue.id});
}

// The cues are stored one entry per track: a change writes its track's entry and nothing else.
TEST_F(CueServiceTest, AChangeWritesTheEntryOfItsTrackAlone) {
    for (int i = 0; i < 100; ++i) {
        service().addCue(QStringLiteral("t%1").arg(i), 1000, CueType::drop);
        service().addCue(QStringLiteral("t%1").arg(i), 2000, CueType::mixOut);
    }
    CueService& reloaded = restartAndLoad();
    EntryWriteCounts counts(static_cast<SqlitePreferenceStore&>(t.store().inner()));
    // Inserted, replaced, moved, deleted by the change's save.
    const auto written = [&] {
        QCoro::waitFor(reloaded.flushPendingSave());
        return counts.sinceLast();
    };

    const TrackCue added = reloaded.addCue(QStringLiteral("t5"), 3000, CueType::loop);
    EXPECT_EQ(written(), (QList<quint64>{0, 1, 0, 0}));
    ASSERT_TRUE(reloaded.moveCue(added.id, 4000));
    EXPECT_EQ(written(), (QList<quint64>{0, 1, 0, 0}));
    reloaded.addCue(QStringLiteral("new"), 1, CueType::drop);
    EXPECT_EQ(written(), (QList<quint64>{1, 0, 0, 0}));
    reloaded.removeAllCuesForTrack(QStringLiteral("t7"));
    EXPECT_EQ(written(), (QList<quint64>{0, 0, 0, 1}));

    CueService& again = restartAndLoad();
    EXPECT_EQ(again.totalCueCount(), 200);
    EXPECT_EQ(again.getCuesForTrack(QStringLiteral("t5")).size(), 3);
    EXPECT_FALSE(again.hasCues(QStringLiteral("t7")));
}

// A drag moves its cue on every pointer move: while a hold lives the moves stay in memory (a crash
// then loses the drag alone), and the store is handed the final position once, when it goes.
TEST_F(CueServiceTest, HeldChangesAreWrittenOnceWhenTheLastHoldGoes) {
    const auto storedPosition = [&](const QString& id) {
        const JsonDocument document = JsonDocument::parse(t.store().getString(kCues).value_or(QString()));
        for (const JsonValue element : document.root().elements()) {
            if (element.string("id") == id) {
                return element.integer("positionMs", -1);
            }
        }
        return qint64(-1);
    };
    const TrackCue cue = service().addCue(QStringLiteral("t1"), 1000, CueType::drop);
    settleWorkers();
    ASSERT_FALSE(service().hasPendingSave());
    const int before = t.store().writes(kCues);
    {
        const CueSaveHold drag(service());
        std::optional<CueSaveHold> inner(std::in_place, service());
        for (const qint64 ms : {2000, 3000, 4000}) {
            ASSERT_TRUE(service().moveCue(cue.id, ms));
            settleWorkers();
        }
        inner.reset();
        settleWorkers();
        EXPECT_TRUE(service().hasPendingSave()) << "one hold still lives";
        EXPECT_EQ(t.store().writes(kCues), before);
        EXPECT_EQ(storedPosition(cue.id), 1000) << "the store holds the position before the drag";
        EXPECT_EQ(service().getCueById(cue.id)->positionMs, 4000);
    }
    settleWorkers();
    EXPECT_FALSE(service().hasPendingSave());
    EXPECT_EQ(t.store().writes(kCues), before + 1);
    EXPECT_EQ(storedPosition(cue.id), 4000);

    // A flush (the window's close) writes through a hold, and a hold may outlive its store: the
    // store's end writes what it holds.
    auto hold = std::make_unique<CueSaveHold>(service());
    ASSERT_TRUE(service().moveCue(cue.id, 5000));
    EXPECT_EQ(stored(kCues).count(QStringLiteral("\"positionMs\":5000")), 1);
    ASSERT_TRUE(service().moveCue(cue.id, 6000));
    t.restart();
    hold.reset();
    EXPECT_EQ(restartAndLoad().getCueById(cue.id)->positionMs, 6000);
}

// A batch import goes through the same cue index and coalesced save as the editor's changes:
// right after it, an imported cue is found, moved and deleted by its id, and a cue the batch
// replaced is no longer found. Both the rebuilt store and, with an unreadable stored cue, the
// one-step-at-a-time path, and the store built in a worker and put in place in one step.
TEST_F(CueServiceTest, CuesOfABatchAreFoundMovedAndDeletedByTheirIds) {
    const struct {
        const char* name;
        bool withUnreadable;
        bool inWorker;
    } modes[] = {{"rebuilt", false, false}, {"in place", true, false}, {"built in a worker", false, true}};
    for (const auto& [name, withUnreadable, inWorker] : modes) {
        SCOPED_TRACE(name);
        RecordingRoot fresh;
        QStringList storedCues{storedCue(QStringLiteral("cue_1_1"), QStringLiteral("a"), 100),
                               storedCue(QStringLiteral("cue_1_2"), QStringLiteral("b"), 200)};
        if (withUnreadable) {
            storedCues.insert(1, QStringLiteral(R"({"broken":true})"));
        }
        fresh.put(kCues, list(storedCues));
        CueService& cues = fresh.root().get<CueService>();
        QCoro::waitFor(cues.load());

        TrackCue imported;
        imported.type = CueType::drop;
        imported.positionMs = 5000;
        // "a" loses its stored cue; "c" gets a cue that a later step of the same batch replaces.
        const QList<CueBatchStep> steps{CueBatchStep{QStringLiteral("a"), true, {imported, imported}},
                                        CueBatchStep{QStringLiteral("c"), false, {imported}},
                                        CueBatchStep{QStringLiteral("c"), true, {imported}}};
        int notifications = 0;
        QObject listener;
        cues.addListener(&listener, [&] { ++notifications; });
        EXPECT_EQ(inWorker ? cues.applyPrepared(QCoro::waitFor(cues.prepareBatch(steps)))
                           : cues.applyBatch(steps),
                  4);
        EXPECT_EQ(notifications, 1);
        EXPECT_FALSE(cues.findTrackIdByCueId(QStringLiteral("cue_1_1")));
        EXPECT_FALSE(cues.moveCue(QStringLiteral("cue_1_1"), 1));
        EXPECT_EQ(cues.findTrackIdByCueId(QStringLiteral("cue_1_2")), QStringLiteral("b"));

        const QList<TrackCue> onA = cues.getCuesForTrack(QStringLiteral("a"));
        const QList<TrackCue> onC = cues.getCuesForTrack(QStringLiteral("c"));
        ASSERT_EQ(onA.size(), 2);
        ASSERT_EQ(onC.size(), 1);
        EXPECT_EQ(cues.findTrackIdByCueId(onC[0].id), QStringLiteral("c"));
        EXPECT_EQ(cues.totalCueCount(), 4);

        ASSERT_TRUE(cues.moveCue(onA[0].id, 7000));
        EXPECT_EQ(cues.getCueById(onA[0].id)->positionMs, 7000);
        ASSERT_TRUE(cues.removeCue(onA[1].id));
        EXPECT_FALSE(cues.getCueById(onA[1].id));
        ASSERT_TRUE(cues.removeCue(onC[0].id));
        EXPECT_FALSE(cues.hasCues(QStringLiteral("c")));

        QCoro::waitFor(cues.flushPendingSave());
        const QString written = fresh.store().getString(kCues).value_or(QString());
        EXPECT_EQ(storedIds(written), withUnreadable ? (QStringList{"?", "cue_1_2", onA[0].id})
                                                     : (QStringList{"cue_1_2", onA[0].id}));
        EXPECT_TRUE(written.contains(QStringLiteral("\"positionMs\":7000")));
    }
}

// A batch built in a worker over a store that changed meanwhile goes over the present state
// instead: the change made in between stays, ids stay unique and the index finds every cue.
// Built over an unchanged store, its cues get the ids one addCue after another would give them.
TEST_F(CueServiceTest, ABatchBuiltInAWorkerKeepsAChangeMadeMeanwhile) {
    CueService& cues = service();
    const TrackCue before = cues.addCue(QStringLiteral("a"), 100, CueType::drop);
    TrackCue imported;
    imported.type = CueType::drop;
    imported.positionMs = 5000;
    QCoro::Task<CueService::PreparedBatch> building =
        cues.prepareBatch({CueBatchStep{QStringLiteral("a"), true, {imported}},
                           CueBatchStep{QStringLiteral("b"), false, {imported, imported}}});
    const TrackCue meanwhile = cues.addCue(QStringLiteral("b"), 300, CueType::mixIn);
    EXPECT_EQ(
        notificationsDuring([&] { EXPECT_EQ(cues.applyPrepared(QCoro::waitFor(std::move(building))), 3); }),
        1);

    EXPECT_FALSE(cues.getCueById(before.id)) << "replaced by the batch's step for \"a\"";
    const QList<TrackCue> onB = cues.getCuesForTrack(QStringLiteral("b"));
    ASSERT_EQ(onB.size(), 3);
    EXPECT_EQ(onB.first().id, meanwhile.id);
    QSet<QString> ids;
    for (const QString& track : {QStringLiteral("a"), QStringLiteral("b")}) {
        for (const TrackCue& cue : cues.getCuesForTrack(track)) {
            EXPECT_EQ(cues.findTrackIdByCueId(cue.id), track);
            ids.insert(cue.id);
        }
    }
    EXPECT_EQ(ids.size(), 4);
    EXPECT_EQ(cues.totalCueCount(), 4);

    // Over an unchanged store: running numbers continue from the last cue, one per new cue.
    const qint64 last = meanwhile.id.split(QLatin1Char('_')).constLast().toLongLong();
    EXPECT_EQ(cues.applyPrepared(QCoro::waitFor(
                  cues.prepareBatch({CueBatchStep{QStringLiteral("c"), false, {imported, imported}}}))),
              2);
    const QList<TrackCue> onC = cues.getCuesForTrack(QStringLiteral("c"));
    ASSERT_EQ(onC.size(), 2);
    QList<qint64> numbers;
    for (const TrackCue& cue : onC) {
        const QStringList parts = cue.id.split(QLatin1Char('_'));
        ASSERT_EQ(parts.size(), 3);
        EXPECT_EQ(parts[0], QStringLiteral("cue"));
        numbers.append(parts[2].toLongLong());
        EXPECT_EQ(cue.trackId, QStringLiteral("c"));
        EXPECT_EQ(cue.createdAt, cue.updatedAt);
    }
    EXPECT_GT(numbers[0], last);
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_NE(onC[0].id.section(QLatin1Char('_'), 1, 1), onC[1].id.section(QLatin1Char('_'), 1, 1))
        << "each id has its own millisecond, as addCue gives them";
    EXPECT_EQ(storedIds(stored(kCues)).size(), 6);
}

// Keeps every thread of the global pool busy until it goes: work handed to a worker meanwhile
// waits, so a test can act while a load is surely under way.
class GlobalPoolHeld {
public:
    GlobalPoolHeld() : m_threads(QThreadPool::globalInstance()->maxThreadCount()) {
        for (int i = 0; i < m_threads; ++i) {
            // The semaphores are the workers' too: a worker let go may still be inside acquire()
            // when this object is gone.
            QThreadPool::globalInstance()->start([gates = m_gates] {
                gates->started.release();
                gates->gate.acquire();
            });
        }
        m_gates->started.acquire(m_threads);
    }
    ~GlobalPoolHeld() { release(); }
    void release() { m_gates->gate.release(std::exchange(m_threads, 0)); }

private:
    struct Gates {
        QSemaphore started;
        QSemaphore gate;
    };
    int m_threads;
    std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();
};

// The stored cues are read in a worker: until the load ends memory stays as it was, and a change
// made meanwhile (an added cue, a track's cues removed, an import's batch) is put on top of what
// the load read. Nothing is written before that, so the store never loses its cues, and a second
// load asked meanwhile (the window and the cue notifier both ask) ends in the same state.
TEST_F(CueServiceTest, ChangesMadeWhileTheLoadReadsArePutOnTopOfTheStoredCues) {
    t.put(kCues, list({storedCue(QStringLiteral("cue_1_1"), QStringLiteral("a"), 1000),
                       storedCue(QStringLiteral("cue_1_2"), QStringLiteral("b"), 2000),
                       storedCue(QStringLiteral("cue_1_3"), QStringLiteral("c"), 3000),
                       storedCue(QStringLiteral("cue_1_4"), QStringLiteral("a"), 4000)}));
    t.put(kPairs, list({storedPair(QStringLiteral("p1"), QStringLiteral("cue_1_1"), QStringLiteral("cue_1_2")),
                        storedPair(QStringLiteral("p2"), QStringLiteral("cue_1_1"), QStringLiteral("cue_1_4"))}));
    ASSERT_EQ(restartAndLoad().totalCueCount(), 4);
    t.restart();
    const std::optional<PreferenceCollection> entries =
        t.store().getCollection(kCues, PreferenceCollection::Shape::list);
    ASSERT_TRUE(entries && !entries->holdsWholeText()) << "the cues are stored entry by entry by now";

    CueService& cues = service();
    GlobalPoolHeld pool;
    QCoro::Task<> first = cues.load();
    ASSERT_TRUE(cues.isLoading());
    const TrackCue added = cues.addCue(QStringLiteral("a"), 500, CueType::vocal);
    cues.removeAllCuesForTrack(QStringLiteral("b")); // not in memory yet: its stored cues go
    TrackCue imported;
    imported.type = CueType::drop;
    imported.positionMs = 9000;
    EXPECT_EQ(cues.applyBatch({CueBatchStep{QStringLiteral("c"), true, {imported}}}), 1);
    QCoro::Task<> second = cues.load();
    // Memory as it was plus the changes, the same to every reader; the store untouched.
    EXPECT_EQ(cues.totalCueCount(), 2);
    EXPECT_EQ(cues.findTrackIdByCueId(added.id), QStringLiteral("a"));
    EXPECT_FALSE(cues.getCueById(QStringLiteral("cue_1_1")));

    pool.release();
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    EXPECT_FALSE(cues.isLoading());

    const auto expectMerged = [&](const CueService& service) {
        EXPECT_EQ(idsOf(service.getCuesForTrack(QStringLiteral("a"))),
                  (QStringList{added.id, QStringLiteral("cue_1_1"), QStringLiteral("cue_1_4")}));
        EXPECT_FALSE(service.hasCues(QStringLiteral("b")));
        const QList<TrackCue> onC = service.getCuesForTrack(QStringLiteral("c"));
        ASSERT_EQ(onC.size(), 1);
        EXPECT_EQ(onC[0].positionMs, 9000);
        EXPECT_EQ(service.totalCueCount(), 4);
        ASSERT_EQ(service.cuePairs().size(), 1) << "the pair naming b's cue went with it";
        EXPECT_EQ(service.cuePairs()[0].id, QStringLiteral("p2"));
    };
    expectMerged(cues);
    const QString importedId = cues.getCuesForTrack(QStringLiteral("c")).value(0).id;
    // The stored cues where they stood, the new one after its track's cues.
    EXPECT_EQ(storedIds(stored(kCues)), (QStringList{"cue_1_1", "cue_1_4", added.id, importedId}));
    expectMerged(restartAndLoad());
}

// A load over a memory that already holds the store (a second run of it): the changes made while
// it reads (a cue moved, one added, one removed, a new track) are all there after it ends, each
// in its place, and no other cue of any track moves.
TEST_F(CueServiceTest, ALoadOverLoadedCuesKeepsTheChangesMadeMeanwhileAndMovesNothingElse) {
    QStringList elements;
    QStringList storedOrder;
    for (const QString& track : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}) {
        for (int i = 1; i <= 3; ++i) {
            const QString id = QStringLiteral("cue_1_%1%2").arg(track).arg(i);
            elements.append(storedCue(id, track, i * 1000));
            storedOrder.append(id);
        }
    }
    t.put(kCues, list(elements));
    CueService& cues = restartAndLoad();
    ASSERT_EQ(cues.totalCueCount(), 12);

    GlobalPoolHeld pool;
    QCoro::Task<> loading = cues.load();
    ASSERT_TRUE(cues.isLoading());
    ASSERT_TRUE(cues.moveCue(QStringLiteral("cue_1_b2"), 7777));
    ASSERT_TRUE(cues.removeCue(QStringLiteral("cue_1_c1")));
    const TrackCue onD = cues.addCue(QStringLiteral("d"), 500, CueType::vocal);
    const TrackCue onNew = cues.addCue(QStringLiteral("z"), 100, CueType::drop);
    pool.release();
    QCoro::waitFor(std::move(loading));
    ASSERT_FALSE(cues.isLoading());

    QStringList expected = storedOrder;
    expected.removeOne(QStringLiteral("cue_1_c1"));
    expected.insert(expected.indexOf(QStringLiteral("cue_1_d3")) + 1, onD.id);
    expected.append(onNew.id);
    QStringList inMemory;
    for (const auto& entry : cues.cuesByTrack()) {
        inMemory.append(idsOf(entry.value));
    }
    EXPECT_EQ(inMemory, expected);
    for (const QString& id : storedOrder) {
        if (const std::optional<TrackCue> cue = cues.getCueById(id)) {
            const qint64 storedAt = (id.back().digitValue()) * 1000;
            EXPECT_EQ(cue->positionMs, id == QStringLiteral("cue_1_b2") ? 7777 : storedAt) << qPrintable(id);
        }
    }
    for (const QString& id : expected) {
        EXPECT_TRUE(cues.findTrackIdByCueId(id)) << qPrintable(id);
    }
    EXPECT_FALSE(cues.findTrackIdByCueId(QStringLiteral("cue_1_c1")));
    EXPECT_EQ(storedIds(stored(kCues)), expected);
}

// A flush, or the program closing, before the load has ended cannot wait for the worker: the
// store is read there and then, and the change is written on top of the stored cues.
TEST_F(CueServiceTest, AFlushOrACloseBeforeTheLoadEndsWritesTheStoredCuesWithTheChange) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "flushed");
        RecordingRoot fresh;
        fresh.put(kCues, list({storedCue(QStringLiteral("cue_1_1"), QStringLiteral("a"), 1000),
                               storedCue(QStringLiteral("cue_1_2"), QStringLiteral("b"), 2000)}));
        fresh.restart();
        GlobalPoolHeld pool;
        QCoro::Task<> loading = fresh.root().get<CueService>().load();
        ASSERT_TRUE(fresh.root().get<CueService>().isLoading());
        const TrackCue added =
            fresh.root().get<CueService>().addCue(QStringLiteral("b"), 500, CueType::vocal);
        if (close) {
            fresh.restart();
        } else {
            QCoro::waitFor(fresh.root().get<CueService>().flushPendingSave());
            EXPECT_FALSE(fresh.root().get<CueService>().isLoading());
            EXPECT_EQ(fresh.root().get<CueService>().totalCueCount(), 3);
        }
        pool.release();
        QCoro::waitFor(std::move(loading)); // read too late: dropped

        fresh.restart();
        QCoro::waitFor(fresh.root().get<CueService>().load());
        EXPECT_EQ(storedIds(fresh.store().getString(kCues).value_or(QString())),
                  (QStringList{"cue_1_1", "cue_1_2", added.id}));
    }
}

TEST(CueSnapping, RoundsToTheNearestBeatOrBarOfAGridFromZero) {
    const struct {
        qint64 positionMs;
        CueSnapMode mode;
        double bpm;
        qint64 expected;
    } cases[] = {
        {760, CueSnapMode::beat, 120, 1000},
        {749, CueSnapMode::beat, 120, 500},
        {250, CueSnapMode::beat, 120, 500},  // half a beat goes up
        {1000, CueSnapMode::beat, 128, 938}, // the beat is 469 ms
        {1000, CueSnapMode::bar, 128, 1875},
        {1000, CueSnapMode::bar, 174, 1379}, // a bar of 1379 ms, not four beats of 345
        {2000, CueSnapMode::bar, 174, 1379},
        {0, CueSnapMode::bar, 120, 0},
        {777, CueSnapMode::free, 120, 777},
        {777, CueSnapMode::free, 0, 777},
        {777, CueSnapMode::beat, 0, 777},
        {777, CueSnapMode::beat, -120, 777},
        {777, CueSnapMode::bar, -1, 777},
        {777, CueSnapMode::beat, std::numeric_limits<double>::quiet_NaN(), 777},
        {777, CueSnapMode::beat, 1e9, 777}, // a grid that rounds to nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CueService::applySnap(c.positionMs, c.mode, c.bpm), c.expected)
            << c.positionMs << " ms, mode " << int(c.mode) << ", " << c.bpm << " BPM";
    }
}

} // namespace

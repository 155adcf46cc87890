#include "history_fixture.h"

#include "models/track_meta.h"
#include "platform/debug_console.h"
#include "platform/sqlite_preference_store.h"
#include "support/entry_write_counts.h"
#include "support/test_data.h"
#include "support/test_root.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

QString day(int d, int hour = 12) { return QStringLiteral("2025-02-%1T%2:00:00").arg(d, 2, 10, QLatin1Char('0')).arg(hour, 2, 10, QLatin1Char('0')); }

TrackMeta playedTrack(const QString& id, std::optional<double> bpm = 128.0) {
    TrackMeta t(id, id + QStringLiteral(".mp3"), QStringLiteral("Title ") + id, QStringLiteral("techno"),
                QStringLiteral("high"), QStringLiteral("80%"), std::chrono::milliseconds(300000));
    t.artist = QStringLiteral("Artist");
    t.bpm = bpm;
    return t;
}

} // namespace

TEST(ListenHistoryStore, MigratesBothOlderKeysOnceIntoTheNewestFifty) {
    HistoryStoreFixture f;
    QStringList listen;
    QStringList detected;
    // 30 + 40 with 10 shared (titles s0..s9): 60 distinct tracks over two months.
    for (int i = 0; i < 30; ++i) {
        // The shared tracks are the newest of January, so they stay among the newest fifty.
        const QString title = i >= 20 ? QStringLiteral("s%1").arg(i - 20) : QStringLiteral("a%1").arg(i);
        listen.append(storedDetection(QStringLiteral("From Listen"), title,
                                      QStringLiteral("2025-01-%1T10:00:00").arg(i + 1, 2, 10, QLatin1Char('0'))));
    }
    for (int i = 0; i < 40; ++i) {
        const QString title = i < 10 ? QStringLiteral("S%1").arg(i) : QStringLiteral("b%1").arg(i);
        detected.append(storedDetection(QStringLiteral("from listen"), title, day(1 + i % 28, 1 + i / 28)));
    }
    listen.append(QStringLiteral("{not json"));
    f.putList("listen_history", listen);
    f.putList("detected_tracks_history", detected);

    ListenHistoryNotifier& n = f.loadedListen();
    ASSERT_EQ(n.state().tracks.size(), 50);
    EXPECT_FALSE(n.state().error.has_value());
    for (qsizetype i = 1; i < n.state().tracks.size(); ++i) {
        EXPECT_GE(n.state().tracks[i - 1].timestamp, n.state().tracks[i].timestamp);
    }
    // The shared tracks are taken from "listen_history", with its spelling and its times.
    EXPECT_TRUE(f.titles().contains(QStringLiteral("s0")));
    EXPECT_FALSE(f.titles().contains(QStringLiteral("S0")));
    EXPECT_FALSE(f.titles().contains(QStringLiteral("a9"))); // the oldest ten fell off
    EXPECT_EQ(n.state().tracks.last().title, QStringLiteral("a10"));
    EXPECT_EQ(f.storedList("listen_history_unified").size(), 50);
    EXPECT_EQ(f.storedList("listen_history").size(), 31);

    // A history emptied by removals stays empty: the older keys are not read again.
    for (const DetectedTrack& t : QList<DetectedTrack>(n.state().tracks)) {
        awaitResult(n.removeTrack(t));
    }
    f.restart();
    EXPECT_TRUE(f.loadedListen().state().tracks.isEmpty());
}

TEST(ListenHistoryStore, LoadSkipsAnUnreadableDetectionAndBacksItUpBeforeTheFirstWrite) {
    HistoryStoreFixture f;
    DebugLogCapture log;
    f.putList("listen_history_unified",
              {storedDetection("A", "Old", day(1)), QStringLiteral(R"({"energy_dj":7.5})"),
               storedDetection("B", "New", day(3))});
    ListenHistoryNotifier& n = f.loadedListen();
    EXPECT_EQ(f.titles(), (QStringList{"New", "Old"}));
    ASSERT_TRUE(n.state().error.has_value());
    EXPECT_TRUE(n.state().error->startsWith(QStringLiteral("Error cargando historial: ")));
    EXPECT_EQ(n.unreadableTexts().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[ListenHistory] Error cargando historial: ")));

    awaitResult(n.removeTrack(n.state().tracks.first()));
    EXPECT_EQ(f.store().getString(QStringLiteral("listen_history_unified.unreadable")),
              QStringLiteral(R"({"energy_dj":7.5})"));
    EXPECT_EQ(f.storedList("listen_history_unified").size(), 1);
}

TEST(ListenHistoryStore, PullAddsNewTracksOnlySkipsBadRecordsAndCountsBeforeTheCut) {
    HistoryStoreFixture f;
    QStringList kept;
    for (int i = 0; i < 49; ++i) {
        kept.append(storedDetection(QStringLiteral("Kept"), QStringLiteral("k%1").arg(i), QStringLiteral("2025-03-01T10:%1:00").arg(i, 2, 10, QLatin1Char('0'))));
    }
    kept.append(storedDetection(QStringLiteral("Same Artist"), QStringLiteral("Same Title"), QStringLiteral("2025-03-01T11:00:00")));
    f.putList("listen_history_unified", kept);
    ListenHistoryNotifier& n = f.loadedListen();
    EXPECT_EQ(awaitResult(n.pullFromCloud()), 0); // the backend has nothing yet

    DebugLogCapture log;
    f.seed({cloudRecord("SAME ARTIST", "same title", "2025-03-02T10:00:00Z"),            // kept already
            cloudRecord("Fresh", "One", "2025-03-02T11:00:00Z"),
            cloudRecord("fresh", "ONE", "2025-03-02T11:30:00Z"),                          // twice in the reply
            cloudRecord("Broken", "Energy", "2025-03-02T12:00:00Z", R"("energy_dj":7.5)"), // skipped
            cloudRecord("Last", "Year", "2024-03-02T12:00:00Z")});                        // counted, cut
    const int added = awaitResult(n.pullFromCloud());
    EXPECT_EQ(added, 2);
    EXPECT_EQ(n.state().tracks.size(), 50);
    // The reply holds the track twice; whichever comes first in it is taken, once.
    EXPECT_EQ(n.state().tracks.first().title.toLower(), QStringLiteral("one"));
    EXPECT_EQ(f.titles().filter(QStringLiteral("one"), Qt::CaseInsensitive).size(), 1);
    EXPECT_FALSE(f.titles().contains(QStringLiteral("Year")));
    EXPECT_FALSE(f.titles().contains(QStringLiteral("Energy")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ListenHistory] Skipped record")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ListenHistory] Pulled 2 new tracks from cloud (total: 50)")));
    EXPECT_EQ(f.storedList("listen_history_unified").size(), 50);

    // The backend answers with the same records every time: last year's is counted again (it
    // never stays among the newest fifty), the others are kept already.
    const QStringList before = f.titles();
    EXPECT_EQ(awaitResult(n.pullFromCloud()), 1);
    EXPECT_EQ(f.titles(), before);
}

TEST(ListenHistoryStore, ARemovalAndAClearDuringAPullStayDone) {
    HistoryStoreFixture f;
    f.putList("listen_history_unified", {storedDetection("A", "Gone", day(1))});
    ListenHistoryNotifier& n = f.loadedListen();
    const DetectedTrack gone = n.state().tracks.first();
    f.seed({cloudRecord("B", "Pulled", "2025-03-02T11:00:00Z")});

    // The pull holds the store while it writes; the removal asked meanwhile waits its turn.
    f.store().hold();
    QCoro::Task<int> pulling = n.pullFromCloud();
    ASSERT_TRUE(waitFor([&] { return f.store().writes(QStringLiteral("listen_history_unified")) == 2; }));
    QCoro::Task<> removing = n.removeTrack(gone);
    f.store().release();
    EXPECT_EQ(awaitResult(std::move(pulling)), 1);
    awaitResult(std::move(removing));
    EXPECT_EQ(f.titles(), QStringList{"Pulled"});
    EXPECT_EQ(f.storedList("listen_history_unified").size(), 1);

    // A clear: all three keys go, the next load shows nothing.
    f.putList("listen_history", {storedDetection("C", "Legacy", day(2))});
    awaitResult(n.clearHistory());
    EXPECT_TRUE(n.state().tracks.isEmpty());
    for (const char* key : {"listen_history_unified", "listen_history", "detected_tracks_history"}) {
        EXPECT_FALSE(f.store().containsKey(QString::fromLatin1(key))) << key;
    }
    f.restart();
    EXPECT_TRUE(f.loadedListen().state().tracks.isEmpty());
}

TEST(PlayHistoryStore, KeepsTheNewestTwoHundredAndAnUnreadableElementInPlace) {
    HistoryStoreFixture f;
    // 199 readable entries and one unreadable one in the middle, as another tool wrote them.
    QStringList elements;
    for (int i = 0; i < 200; ++i) {
        if (i == 100) {
            elements.append(QStringLiteral(R"({"trackId":"bad","bpm":"fast"})"));
            continue;
        }
        PlayHistoryEntry e;
        e.trackId = QStringLiteral("t%1").arg(i);
        e.playedAt = Timestamp{isoTime("2025-03-01T00:00:00").usecSinceEpoch - qint64(i) * 60'000'000};
        elements.append(QString::fromUtf8(e.toJson()));
    }
    awaitResult(f.store().setString(QStringLiteral("play_history_v1"), QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']')));
    PlayHistoryNotifier& n = f.loadedPlays();
    EXPECT_EQ(n.state().size(), 199);
    EXPECT_EQ(n.unreadableEntries().size(), 1);

    n.setClock([] { return isoTime("2025-03-02T00:00:00"); });
    awaitResult(n.record(playedTrack(QStringLiteral("new"), 0.0)));
    ASSERT_EQ(n.state().size(), 199); // 200 with the unreadable one: the oldest fell off
    EXPECT_EQ(n.state().first().trackId, QStringLiteral("new"));
    EXPECT_FALSE(n.state().first().bpm.has_value());
    EXPECT_EQ(n.state().last().trackId, QStringLiteral("t198"));
    const QString saved = *f.store().getString(QStringLiteral("play_history_v1"));
    const JsonDocument document = JsonDocument::parse(saved);
    ASSERT_EQ(document.root().size(), 200);
    qsizetype position = 0;
    for (const JsonValue element : document.root().elements()) {
        if (position == 101) {
            EXPECT_EQ(element.raw(), QByteArray(R"({"trackId":"bad","bpm":"fast"})"));
        }
        ++position;
    }
    EXPECT_TRUE(saved.startsWith(QStringLiteral(R"([{"trackId":"new","title":"Title new","artist":"Artist","genre":"techno","bpm":null,)")));
}

TEST(PlayHistoryStore, RemovesToTheMicrosecondAndMergesARecordMadeBeforeTheLoad) {
    HistoryStoreFixture f;
    PlayHistoryEntry old;
    old.trackId = QStringLiteral("a");
    old.playedAt = isoTime("2025-03-01T10:00:00.000001");
    PlayHistoryEntry older = old;
    older.playedAt = isoTime("2025-02-01T10:00:00");
    awaitResult(f.store().setString(QStringLiteral("play_history_v1"),
                                    QStringLiteral("[%1,%2]").arg(QString::fromUtf8(old.toJson()), QString::fromUtf8(older.toJson()))));

    // Recorded on the very turn the store is made: the saved list is not read yet.
    PlayHistoryNotifier& n = f.plays();
    n.setClock([] { return isoTime("2025-03-05T10:00:00"); });
    QCoro::Task<> recording = n.record(playedTrack(QStringLiteral("b")));
    EXPECT_EQ(f.store().writes(QStringLiteral("play_history_v1")), 1); // only the test's own write
    awaitResult(std::move(recording));
    ASSERT_TRUE(waitFor([&] { return n.isLoaded(); }));
    ASSERT_EQ(n.state().size(), 3);
    EXPECT_EQ(n.state()[0].trackId, QStringLiteral("b"));
    ASSERT_TRUE(waitFor([&] { return JsonDocument::parse(*f.store().getString(QStringLiteral("play_history_v1"))).root().size() == 3; }));

    awaitResult(n.removeEntry(QStringLiteral("a"), isoTime("2025-03-01T10:00:00")));
    EXPECT_EQ(n.state().size(), 3); // one microsecond away
    awaitResult(n.removeEntry(QStringLiteral("a"), isoTime("2025-03-01T10:00:00.000001")));
    EXPECT_EQ(n.state().size(), 2);
    f.restart();
    EXPECT_EQ(f.loadedPlays().state().size(), 2);
}

TEST(PlayHistoryStore, AStoredTextThatIsNoListIsBackedUpBeforeTheNextRecordWrites) {
    HistoryStoreFixture f;
    awaitResult(f.store().setString(QStringLiteral("play_history_v1"), QStringLiteral("{broken")));
    PlayHistoryNotifier& n = f.loadedPlays();
    EXPECT_TRUE(n.state().isEmpty());
    EXPECT_EQ(f.store().getString(QStringLiteral("play_history_v1.unreadable")), QStringLiteral("{broken"));
    awaitResult(n.record(playedTrack(QStringLiteral("x"))));
    EXPECT_EQ(JsonDocument::parse(*f.store().getString(QStringLiteral("play_history_v1"))).root().size(), 1);
}

// The play history is kept one entry per start time: a list stored whole by an earlier version
// is converted and reads as the very same text, a recording writes the entry it adds (and at the
// limit deletes the one it cuts off), and the order survives a restart.
TEST(PlayHistoryStore, KeptAsEntriesSoARecordingWritesOneAndTheTextStaysTheSame) {
    TestRoot t;
    const QString key = QStringLiteral("play_history_v1");
    const auto entryText = [](int i) {
        PlayHistoryEntry e;
        e.trackId = QStringLiteral("t%1").arg(i);
        e.title = QStringLiteral("Title %1").arg(i);
        e.playedAt = Timestamp{isoTime("2025-03-01T00:00:00").usecSinceEpoch - qint64(i) * 60'000'000};
        return QString::fromUtf8(e.toJson());
    };
    const auto listText = [&](int count) {
        QStringList elements;
        for (int i = 0; i < count; ++i) {
            // One element another tool wrote that does not read: it travels with the entry before it.
            elements.append(i == 2 ? QStringLiteral(R"({"trackId":"bad","bpm":"fast"})") : entryText(i));
        }
        return QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
    };
    const auto trackIds = [](const PlayHistoryNotifier& n) {
        QStringList ids;
        for (const PlayHistoryEntry& e : n.state()) {
            ids.append(e.trackId);
        }
        return ids;
    };
    const auto loaded = [&]() -> PlayHistoryNotifier& {
        PlayHistoryNotifier& n = t.root().get<PlayHistoryNotifier>();
        EXPECT_TRUE(waitFor([&n] { return n.isLoaded(); }));
        return n;
    };
    const auto storedAsEntries = [&] {
        const std::optional<PreferenceCollection> stored = t.prefs().getCollection(key, PreferenceCollection::Shape::list);
        return stored && !stored->holdsWholeText() ? stored->entries().size() : qsizetype(-1);
    };

    // Stored whole by a version that keeps every value whole; converted once this one declares it.
    t.restart(SqlitePreferenceStore::Options{.keyedCollections = false});
    const QString whole = listText(5);
    QCoro::waitFor(t.prefs().setString(key, whole));
    t.restart();
    QSignalSpy converted(&t.prefs(), &PreferenceStore::conversionsFinished);
    PlayHistoryNotifier& n = loaded();
    if (t.prefs().isConverting()) {
        ASSERT_TRUE(converted.wait(60000));
    }
    EXPECT_EQ(storedAsEntries(), 4); // the unreadable element shares the entry before it
    EXPECT_EQ(t.prefs().getString(key), whole);
    EXPECT_EQ(trackIds(n), (QStringList{"t0", "t1", "t3", "t4"}));

    EntryWriteCounts written(static_cast<SqlitePreferenceStore&>(t.prefs()));
    n.setClock([] { return isoTime("2025-03-02T00:00:00"); });
    QCoro::waitFor(n.record(playedTrack(QStringLiteral("new"))));
    EXPECT_EQ(written.sinceLast(), (QList<quint64>{1, 0, 0, 0})); // inserted, replaced, moved, deleted
    const QString afterRecord = *t.prefs().getString(key);
    const QString newElement = QString::fromUtf8(n.state().first().toJson());
    EXPECT_EQ(afterRecord, QLatin1Char('[') + newElement + QLatin1Char(',') + whole.mid(1));
    QCoro::waitFor(n.removeEntry(QStringLiteral("t3"), n.state()[3].playedAt));
    EXPECT_EQ(written.sinceLast(), (QList<quint64>{0, 0, 0, 1}));

    t.restart();
    EXPECT_EQ(trackIds(loaded()), (QStringList{"new", "t0", "t1", "t4"}));
    EXPECT_EQ(loaded().unreadableEntries().size(), 1);

    // At the limit a recording adds one entry and deletes the oldest.
    QCoro::waitFor(t.prefs().setString(key, listText(200)));
    t.restart();
    PlayHistoryNotifier& full = loaded();
    ASSERT_EQ(full.state().size(), 199);
    EntryWriteCounts atLimit(static_cast<SqlitePreferenceStore&>(t.prefs()));
    full.setClock([] { return isoTime("2025-03-03T00:00:00"); });
    QCoro::waitFor(full.record(playedTrack(QStringLiteral("newest"))));
    EXPECT_EQ(atLimit.sinceLast(), (QList<quint64>{1, 0, 0, 1}));
    EXPECT_EQ(full.state().first().trackId, QStringLiteral("newest"));
    EXPECT_EQ(full.state().last().trackId, QStringLiteral("t198"));
    EXPECT_EQ(JsonDocument::parse(*t.prefs().getString(key)).root().size(), 200);
}

TEST(ListenHistoryStore, DeletedAndClearedDetectionsAreNotBroughtBackByAPull) {
    HistoryStoreFixture f;
    ListenHistoryNotifier& n = f.loadedListen();
    // The backend lists its newest records on every pull, those removed here among them.
    f.seed({cloudRecord("A", "One", "2025-03-02T10:00:00Z"), cloudRecord("B", "Two", "2025-03-02T11:00:00Z")});
    EXPECT_EQ(awaitResult(n.pullFromCloud()), 2);
    const DetectedTrack one = n.state().tracks.last();
    ASSERT_EQ(one.title, QStringLiteral("One"));
    awaitResult(n.removeTrack(one));
    EXPECT_EQ(awaitResult(n.pullFromCloud()), 0);
    EXPECT_EQ(f.titles(), QStringList{"Two"});

    awaitResult(n.clearHistory());
    f.restart();
    ListenHistoryNotifier& again = f.loadedListen();
    EXPECT_EQ(awaitResult(again.pullFromCloud()), 0);
    EXPECT_TRUE(again.state().tracks.isEmpty());

    // A later detection of a removed track is news again.
    f.seed({cloudRecord("A", "One", "2099-01-01T10:00:00Z")});
    EXPECT_EQ(awaitResult(again.pullFromCloud()), 1);
    EXPECT_EQ(f.titles(), QStringList{"One"});
}

#include "providers/saved_sessions_provider.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <QCoro/QCoroTask>

#include "models/audio_analysis.h"
#include "platform/debug_console.h"
#include "platform/helpers/raw_database.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service_test_support.h"
#include "support/blocked_workers.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

const QString kSessionsKey = QStringLiteral("saved_sessions");

TrackMeta track(const QString& id) {
    TrackMeta t(id, id + QStringLiteral(".mp3"), QStringLiteral("Title ") + id, QStringLiteral("techno"),
                QStringLiteral("medium"), QStringLiteral("0%"), std::chrono::milliseconds(0));
    t.addedAt = *Timestamp::parseIso(QStringLiteral("2024-05-01T12:00:00.123456"));
    return t;
}

SavedSession session(const QString& id, const QString& name, QList<TrackMeta> tracks = {}) {
    return SavedSession(id, name, *Timestamp::parseIso(QStringLiteral("2024-05-01T20:00:00.000")),
                        std::move(tracks));
}

QStringList ids(const QList<SavedSession>& sessions) {
    QStringList result;
    for (const SavedSession& s : sessions) {
        result.append(s.id);
    }
    return result;
}

// The program's store leaves the saved sets in its file once stored (see programStoreOptions):
// every case runs over such a store, so that what the sessions read comes from the file.
SqlitePreferenceStore::Options setsLeftInFile() {
    SqlitePreferenceStore::Options options;
    options.valuesLeftInFile = {kSessionsKey};
    return options;
}

class SavedSessionsTest : public ::testing::Test {
protected:
    SavedSessionsTest() { m_root.restart(setsLeftInFile()); }

    AppRoot& root() { return m_root.root(); }
    SavedSessionsNotifier& sessions() { return root().get<SavedSessionsNotifier>(); }
    PreferenceStore& prefs() { return m_root.prefs(); }
    void store(const QStringList& texts) { QCoro::waitFor(prefs().setStringList(kSessionsKey, texts)); }
    void load() { QCoro::waitFor(sessions().loadFromDisk()); }
    QStringList stored() { return prefs().getStringList(kSessionsKey).value_or(QStringList{}); }

    TestRoot m_root;
    DebugLogCapture m_log;
};

} // namespace

TEST_F(SavedSessionsTest, SessionsSurviveARestartInTheirExactStoredForm) {
    SavedSession withMode = session(QStringLiteral("2"), QStringLiteral("Saturday"), {track("b")});
    withMode.sortMode = QStringLiteral("energy");
    QCoro::waitFor(
        sessions().addSession(session(QStringLiteral("1"), QStringLiteral("Friday"), {track("a")})));
    QCoro::waitFor(sessions().addSession(withMode));
    const QStringList expected{QString::fromUtf8(sessions().state().at(0).toJson()),
                               QString::fromUtf8(withMode.toJson())};
    EXPECT_EQ(stored(), expected);

    m_root.restart(setsLeftInFile());
    m_log.clear();
    load();
    EXPECT_EQ(ids(sessions().state()), (QStringList{"1", "2"}));
    EXPECT_EQ(sessions().state().at(1), withMode);
    EXPECT_EQ(stored(), expected);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Sesiones cargadas: 2")));
}

TEST_F(SavedSessionsTest, LoadingAnAbsentOrEmptyKeyGivesNoSessionsAndWritesNothing) {
    QSignalSpy marks(&root(), &AppRoot::localChangeMarked);
    load();
    EXPECT_TRUE(sessions().state().isEmpty());
    EXPECT_FALSE(prefs().containsKey(kSessionsKey));

    store({});
    load();
    EXPECT_TRUE(sessions().state().isEmpty());
    EXPECT_EQ(stored(), QStringList{});
    EXPECT_EQ(marks.count(), 0);
    EXPECT_FALSE(m_log.contains(QStringLiteral("Sesiones cargadas")));
}

TEST_F(SavedSessionsTest, AnUnreadableSessionIsSkippedAndKeptInItsPlace) {
    const QString good1 = QString::fromUtf8(session("1", "One").toJson());
    const QString good2 = QString::fromUtf8(session("2", "Two").toJson());
    const QStringList unreadable{QStringLiteral("not json"), QStringLiteral(R"({"id":"9","name":"No date"})"),
                                 QStringLiteral("[1,2]")};
    for (const QString& bad : unreadable) {
        store({good1, bad, good2});
        m_log.clear();
        load();
        EXPECT_EQ(ids(sessions().state()), (QStringList{"1", "2"})) << bad.toStdString();
        EXPECT_EQ(m_log.count(QStringLiteral("Error parseando sesión: ")), 1);
        EXPECT_TRUE(m_log.contains(QStringLiteral("Sesiones cargadas: 2")));
        EXPECT_EQ(sessions().unreadableSessionTexts(), QStringList{bad});

        // A save writes the unread text back in its place; once the session before it is gone,
        // it leads the list.
        QCoro::waitFor(sessions().addSession(session("3", "Three")));
        EXPECT_EQ(stored().mid(0, 3), (QStringList{good1, bad, good2}));
        QCoro::waitFor(sessions().removeSession(QStringLiteral("1")));
        EXPECT_EQ(stored().mid(0, 2), (QStringList{bad, good2}));
    }
}

// A whole library saved as one set is read on a worker: the lines its reading logs still come in
// order, an unreadable track and session stay in their places, and texts a sync pull stored
// meanwhile are what the list ends with.
TEST_F(SavedSessionsTest, ALargeStoredListIsReadOnAWorkerAndAgainWhenTheStoreChangedMeanwhile) {
    QList<TrackMeta> tracks;
    for (int i = 0; i < 5000; ++i) {
        tracks.append(track(QStringLiteral("t%1").arg(i)));
    }
    QString large = QString::fromUtf8(session("1", "Everything", tracks).toJson());
    // One track object without its id: logged and kept aside.
    large.replace(QStringLiteral("{\"id\":\"t7\","), QStringLiteral("{"));
    ASSERT_GE(large.size(), SavedSessionsNotifier::kReadInWorkerFrom);
    const QString small = QString::fromUtf8(session("2", "Two").toJson());
    store({large, QStringLiteral("not json")});
    std::optional<QCoro::Task<>> loading;
    std::optional<QCoro::Task<bool>> pull;
    {
        BlockedWorkers held;
        loading.emplace(sessions().loadFromDisk());
        EXPECT_TRUE(sessions().state().isEmpty()) << "read on the worker";
        pull.emplace(prefs().setStringList(kSessionsKey, {large, QStringLiteral("not json"), small}));
    }
    QCoro::waitFor(std::move(*loading));
    QCoro::waitFor(std::move(*pull));
    EXPECT_EQ(ids(sessions().state()), (QStringList{"1", "2"}));
    EXPECT_EQ(sessions().state().at(0).tracks.size(), 4999);
    EXPECT_EQ(sessions().unreadableSessionTexts(), QStringList{QStringLiteral("not json")});
    const QStringList lines = m_log.lines().filter(QRegularExpression(QStringLiteral("^(Error|Sesiones)")));
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("Error parseando track: ")));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("Error parseando sesión: ")));
    EXPECT_EQ(lines.at(2), QStringLiteral("Sesiones cargadas: 2"));
    // The track that could not be read is written back in its place.
    QCoro::waitFor(sessions().addSession(session("3", "Three")));
    EXPECT_EQ(stored().first(), large);
}

// The sessions are held and read as the UTF-8 bytes they are stored as; a store an earlier
// version wrote (string by string) loads the same, and a save leaves the very bytes it held.
TEST_F(SavedSessionsTest, AStoreOfTheEarlierFormLoadsTheSameAndASaveLeavesItsBytes) {
    QList<TrackMeta> tracks;
    for (int i = 0; i < 1000; ++i) {
        tracks.append(track(QStringLiteral("t%1 ünïcode").arg(i)));
    }
    const SavedSession big = session("1", "Everything ♫", tracks);
    const SavedSession small = session("2", "Two");
    const QStringList texts{QString::fromUtf8(big.toJson()), QStringLiteral("not json"),
                            QString::fromUtf8(small.toJson())};
    ASSERT_GE(texts.first().toUtf8().size(), 64 * 1024) << "large enough to be held as bytes";
    store(texts);
    prefs().flush();
    const char* row = "SELECT type || ':' || hex(value) FROM preferences WHERE key = 'saved_sessions'";
    const QList<QByteArray> written = RawDatabase(m_root.storePath()).column(row);
    ASSERT_EQ(written.size(), 1);

    m_root.restart(); // a store that holds the sets
    load();
    EXPECT_EQ(ids(sessions().state()), (QStringList{"1", "2"}));
    EXPECT_EQ(sessions().state().at(0), big);
    EXPECT_EQ(sessions().unreadableSessionTexts(), QStringList{QStringLiteral("not json")});
    EXPECT_EQ(stored(), texts);
    // Held as bytes: every read hands out the same ones, shared.
    const std::optional<QByteArrayList> first = prefs().getStringListUtf8(kSessionsKey);
    const std::optional<QByteArrayList> second = prefs().getStringListUtf8(kSessionsKey);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first().constData(), second->first().constData());
    EXPECT_EQ(first->first(), texts.first().toUtf8());

    QCoro::waitFor(sessions().updateSession(big));
    prefs().flush();
    EXPECT_EQ(RawDatabase(m_root.storePath()).column(row), written);
    m_root.restart(); // a store that holds the sets
    load();
    EXPECT_EQ(ids(sessions().state()), (QStringList{"1", "2"}));
    EXPECT_EQ(stored(), texts);
}

// What another writer of the store (a sync pull) stores while a large list is read on the worker
// is what the list ends with, whatever form it is written in; the same texts written anew end the
// reading as well (a store that converts them on each read never hands out the same ones twice).
TEST_F(SavedSessionsTest, TextsAnotherWriterStoresWhileTheWorkerReadsArePickedUp) {
    QList<TrackMeta> tracks;
    for (int i = 0; i < 5000; ++i) {
        tracks.append(track(QStringLiteral("t%1").arg(i)));
    }
    const QByteArray large = session("1", "Everything", tracks).toJson();
    ASSERT_GE(large.size(), SavedSessionsNotifier::kReadInWorkerFrom);
    const QByteArray other = session("2", "Two").toJson();
    struct Case {
        const char* name;
        bool asBytes;
        QByteArrayList written;
        QStringList expected;
    };
    const QList<Case> cases{
        {"other texts, string list", false, {large, other}, {"1", "2"}},
        {"other texts, as bytes", true, {other, large}, {"2", "1"}},
        {"the same texts anew, string list", false, {large}, {"1"}},
        {"the same texts anew, as bytes", true, {large}, {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QCoro::waitFor(prefs().setStringListUtf8(kSessionsKey, {large}));
        std::optional<QCoro::Task<>> loading;
        std::optional<QCoro::Task<bool>> pull;
        {
            BlockedWorkers held;
            loading.emplace(sessions().loadFromDisk());
            QStringList texts;
            for (const QByteArray& text : c.written) {
                texts.append(QString::fromUtf8(text));
            }
            pull.emplace(c.asBytes ? prefs().setStringListUtf8(kSessionsKey, c.written)
                                   : prefs().setStringList(kSessionsKey, texts));
        }
        // A change check that never sees the store settle reads for ever: bounded, not hung.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sessions().isLoading(); }, 60000));
        QCoro::waitFor(std::move(*loading));
        QCoro::waitFor(std::move(*pull));
        EXPECT_EQ(ids(sessions().state()), c.expected);
    }
}

TEST_F(SavedSessionsTest, EveryChangeWritesAndMarksALocalChangeEvenWhenNoIdMatches) {
    QSignalSpy marks(&root(), &AppRoot::localChangeMarked);
    QCoro::waitFor(sessions().addSession(session("1", "Friday", {track("a")})));
    EXPECT_EQ(marks.count(), 1);

    const QStringList before = stored();
    QCoro::waitFor(sessions().updateSession(session("404", "Nobody")));
    QCoro::waitFor(sessions().removeSession(QStringLiteral("404")));
    EXPECT_EQ(marks.count(), 3);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(ids(sessions().state()), QStringList{"1"});

    SavedSession renamed = session("1", "Renamed", {track("b")});
    QCoro::waitFor(sessions().updateSession(renamed));
    EXPECT_EQ(sessions().state().at(0), renamed);
    QCoro::waitFor(sessions().removeSession(QStringLiteral("1")));
    EXPECT_TRUE(sessions().state().isEmpty());
    EXPECT_EQ(stored(), QStringList{});
    EXPECT_EQ(marks.count(), 5);
}

TEST_F(SavedSessionsTest, AddingTracksAppendsThemAndDropsSortModeAndTemplate) {
    SavedSession planned = session("1", "Friday", {track("a")});
    planned.sortMode = QStringLiteral("harmonic");
    planned.templateId = QStringLiteral("warmup");
    QCoro::waitFor(sessions().addSession(planned));
    QCoro::waitFor(sessions().addSession(session("2", "Other", {track("z")})));

    QCoro::waitFor(sessions().addTracksToSession(QStringLiteral("1"), {track("b"), track("a")}));
    const SavedSession& changed = sessions().state().at(0);
    EXPECT_EQ(changed.tracks, (QList<TrackMeta>{track("a"), track("b"), track("a")}));
    EXPECT_FALSE(changed.sortMode);
    EXPECT_FALSE(changed.templateId);
    EXPECT_EQ(changed.name, "Friday");
    EXPECT_EQ(sessions().state().at(1), session("2", "Other", {track("z")}));
    EXPECT_FALSE(stored().at(0).contains(QStringLiteral("sortMode")));
}

// A whole library's tracks are joined to the session in a worker; what the session got while
// they were on their way stays, and they follow it.
TEST_F(SavedSessionsTest, ManyTracksJoinTheSessionAfterWhatItGotMeanwhile) {
    QCoro::waitFor(sessions().addSession(session("1", "Friday", {track("a")})));
    QCoro::waitFor(sessions().addSession(session("2", "Other", {track("z")})));
    QList<TrackMeta> many;
    for (int i = 0; i < 2'500; ++i) {
        many.append(track(QStringLiteral("m%1").arg(i)));
    }
    for (const bool changedMeanwhile : {false, true}) {
        SCOPED_TRACE(changedMeanwhile);
        const QList<TrackMeta> before = sessions().state().at(0).tracks;
        // Held, so the many cannot come back before the few are added (a worker done before its
        // result is awaited goes on at once).
        auto workers = std::make_unique<BlockedWorkers>();
        QCoro::Task<> adding = sessions().addTracksToSession(QStringLiteral("1"), many);
        QList<TrackMeta> expected = before;
        std::optional<QCoro::Task<>> few;
        if (changedMeanwhile) {
            // Few tracks are added at once (their save still on its way), before the many come
            // back from the worker.
            few = sessions().addTracksToSession(QStringLiteral("1"), {track("b")});
            expected.append(track("b"));
            EXPECT_EQ(sessions().state().at(0).tracks, expected);
        }
        workers.reset();
        QCoro::waitFor(std::move(adding));
        if (few) {
            QCoro::waitFor(std::move(*few));
        }
        expected.append(many);
        EXPECT_EQ(sessions().state().at(0).tracks, expected);
        EXPECT_EQ(sessions().state().at(1), session("2", "Other", {track("z")}));
    }
}

// A new set given a whole library's tracks takes the list it is given, not a second array of
// the same records; it is stored as any set of those tracks.
TEST_F(SavedSessionsTest, ANewSetTakesTheListOfManyTracksItIsGiven) {
    QCoro::waitFor(sessions().addSession(session("1", "Everything")));
    QList<TrackMeta> many;
    for (int i = 0; i < 2'500; ++i) {
        many.append(track(QStringLiteral("m%1").arg(i)));
    }
    const QList<TrackMeta> expected = many;
    const TrackMeta* given = many.constData();
    QCoro::waitFor(sessions().addTracksToSession(QStringLiteral("1"), std::move(many)));
    const SavedSession& set = sessions().state().at(0);
    EXPECT_EQ(set.tracks, expected);
    EXPECT_EQ(set.tracks.constData(), given);
    EXPECT_EQ(stored(), QStringList{QString::fromUtf8(session("1", "Everything", expected).toJson())});
}

TEST_F(SavedSessionsTest, OrphanCleanUpWritesOnceAndOnlyWhenATrackWent) {
    QCoro::waitFor(sessions().addSession(session("1", "Friday", {track("a"), track("gone"), track("b")})));
    QCoro::waitFor(sessions().addSession(session("2", "Saturday", {track("a")})));
    QSignalSpy marks(&root(), &AppRoot::localChangeMarked);
    QSignalSpy published(&sessions(), &Observable::changed);

    QCoro::waitFor(sessions().cleanOrphanTracks({"a", "b", "gone"}));
    EXPECT_EQ(marks.count(), 0);
    EXPECT_EQ(published.count(), 0);
    EXPECT_FALSE(m_log.contains(QStringLiteral("[Sessions]")));

    QCoro::waitFor(sessions().cleanOrphanTracks({"a", "b"}));
    EXPECT_EQ(marks.count(), 1);
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(m_log.lines().filter(QStringLiteral("[Sessions]")),
              QStringList{QStringLiteral("[Sessions] Limpiados 1 tracks huerfanos de \"Friday\"")});
    EXPECT_EQ(sessions().state().at(0).tracks, (QList<TrackMeta>{track("a"), track("b")}));

    m_root.restart(setsLeftInFile());
    load();
    EXPECT_EQ(sessions().state().at(0).tracks, (QList<TrackMeta>{track("a"), track("b")}));
}

// A set read from the store holds records of its own; those of its tracks that are what the
// library shows for them now take the library's records, a set of the whole library in its order
// the library's list itself, and every set stays the same value, stored in the same bytes, and a
// copy: the library's next change leaves it as it was.
TEST_F(SavedSessionsTest, SetsShareTheLibrarysRecordsAndStayCopiesOfTheSameValues) {
    AnalysisMap library;
    QList<TrackMeta> saved;
    for (int i = 0; i < 2500; ++i) {
        AudioAnalysis a;
        a.track.fileName = QStringLiteral("%1 - Night Drive.mp3").arg(i);
        a.track.filePath = QStringLiteral("/music/") + a.track.fileName;
        a.track.title = QStringLiteral("Night Drive %1").arg(i);
        a.track.artist = QStringLiteral("Artist %1").arg(i % 7);
        a.tempo.bpm = 120.3 + i % 11;
        a.key.key = QStringLiteral("Am");
        a.key.camelot = QStringLiteral("8A");
        a.key.confidence = 0.5 + (i % 40) / 100.0;
        a.genre = QStringLiteral("techno");
        a.duration = 300.4;
        a.analyzedAt = *Timestamp::parseIso(QStringLiteral("2024-05-01T12:00:00.123456"));
        const QString id = QStringLiteral("t%1").arg(i);
        saved.append(TrackMeta::fromAnalysis(id, a));
        library.insert(id, makeAnalysisPtr(std::move(a)));
    }
    AnalysisCacheNotifier& cache = root().get<AnalysisCacheNotifier>();
    TrackOverridesNotifier& overrides = root().get<TrackOverridesNotifier>();
    cache.addAll(library);
    // Edited after it was saved: the set keeps the title it was saved with.
    TrackOverride edit;
    edit.title = QStringLiteral("Renamed");
    QCoro::waitFor(overrides.setOverride(QStringLiteral("t1"), edit));
    QList<TrackMeta> whole = saved;
    whole[1].title = edit.title.value();
    store({QString::fromUtf8(session("1", "Everything", saved).toJson()),
           QString::fromUtf8(session("2", "Gone from the library", {track("x")}).toJson()),
           QString::fromUtf8(session("3", "The library as it is", whole).toJson())});
    load();
    const QList<SavedSession> before = sessions().state();
    const QStringList storedBefore = stored();
    QSignalSpy marks(&root(), &AppRoot::localChangeMarked);
    QSignalSpy published(&sessions(), &Observable::changed);
    const QList<TrackMeta> list = root().get<LibraryTracksProvider>().get();
    ASSERT_EQ(list, whole);
    QCoro::waitFor(sessions().shareLibraryRecords(list));
    EXPECT_EQ(sessions().state(), before);
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(marks.count(), 0);
    EXPECT_EQ(stored(), storedBefore);
    const QList<TrackMeta>& tracks = sessions().state().at(0).tracks;
    for (const qsizetype i : {0, 2, 2499}) {
        EXPECT_EQ(tracks.at(i).id.constData(), list.at(i).id.constData()) << i;
        EXPECT_EQ(tracks.at(i).title.constData(), list.at(i).title.constData()) << "the library's title text";
        EXPECT_EQ(tracks.at(i).confidence.constData(), list.at(i).confidence.constData())
            << "the library's own record, not one built alike";
    }
    EXPECT_NE(tracks.at(1).fileName.constData(), list.at(1).fileName.constData())
        << "a track the library shows otherwise now keeps its own";
    EXPECT_EQ(sessions().state().at(2).tracks.constData(), list.constData()) << "the library's list itself";
    // Shared already: nothing more to share, nothing published.
    QCoro::waitFor(sessions().shareLibraryRecords(list));
    EXPECT_EQ(published.count(), 1);

    // The library changes on: the sets hold what they held, and store the same bytes.
    TrackOverride later;
    later.title = QStringLiteral("Edited later");
    QCoro::waitFor(overrides.setOverride(QStringLiteral("t0"), later));
    EXPECT_EQ(root().get<LibraryTracksProvider>().get().at(0).title, later.title.value());
    EXPECT_EQ(sessions().state(), before);
    QCoro::waitFor(sessions().updateSession(sessions().state().at(2)));
    EXPECT_EQ(stored(), storedBefore);

    // A change while the records are compared: the set is left as that change made it.
    std::optional<QCoro::Task<>> sharing;
    std::optional<QCoro::Task<>> removal;
    m_root.restart(setsLeftInFile());
    load();
    {
        BlockedWorkers held;
        sharing.emplace(sessions().shareLibraryRecords(list));
        removal.emplace(sessions().removeSession(QStringLiteral("2")));
    }
    QCoro::waitFor(std::move(*sharing));
    QCoro::waitFor(std::move(*removal));
    EXPECT_EQ(ids(sessions().state()), (QStringList{"1", "3"}));
    EXPECT_NE(sessions().state().at(1).tracks.constData(), list.constData());
    EXPECT_EQ(sessions().state().at(0).tracks.at(1).title, QStringLiteral("Night Drive 1"));
}

TEST_F(SavedSessionsTest, AnEmptyLibraryEmptiesTheSessionsButUnreadableTracksStay) {
    const QByteArray unreadableTrack = R"({"title":"No id"})";
    const QString text =
        QStringLiteral(R"({"id":"1","name":"Friday","createdAt":"2024-05-01T20:00:00.000","tracks":[)") +
        QString::fromUtf8(track("a").toJson() + "," + unreadableTrack) + QStringLiteral("]}");
    store({text});
    load();
    QCoro::waitFor(sessions().cleanOrphanTracks({}));
    EXPECT_TRUE(sessions().state().at(0).tracks.isEmpty());
    EXPECT_TRUE(stored().at(0).contains(QStringLiteral(R"("tracks":[{"title":"No id"}])")));
}

TEST_F(SavedSessionsTest, LibraryIdsIncludeEntriesWhoseAnalysisCouldNotBeRead) {
    AudioAnalysis good;
    good.track.fileName = QStringLiteral("good.mp3");
    const QByteArray bad =
        R"({"track":{"fileName":"b.mp3"},"tempo":{},"energy":{},"key":{},"structure":{},"year":2021})";
    QCoro::waitFor(
        prefs().setString(QStringLiteral("analysis_cache_v1"),
                          QString::fromUtf8("{\"bad\":" + bad + ",\"good\":" + good.toJson() + "}")));
    AnalysisCacheNotifier& cache = root().get<AnalysisCacheNotifier>();
    QCoro::waitFor(cache.loadFromDisk());
    ASSERT_EQ(cache.unreadableEntries().size(), 1);
    const QList<SavedSession> sessions{session("1", "Friday", {track("good"), track("gone")}),
                                       session("2", "Saturday", {track("bad"), track("good"), track("")})};
    EXPECT_EQ(libraryTrackIds(cache, sessions), (QSet<QString>{"bad", "good"}));
    EXPECT_TRUE(libraryTrackIds(cache, {}).isEmpty());
}

TEST(SavedSessionsStoreTest, OrphanCleanUpCostsOneWriteAndAFailedWriteReachesTheCaller) {
    RecordingRoot recording;
    SavedSessionsNotifier& sessions = recording.root().get<SavedSessionsNotifier>();
    QCoro::waitFor(sessions.addSession(session("1", "Friday", {track("a"), track("x")})));
    QCoro::waitFor(sessions.addSession(session("2", "Saturday", {track("y"), track("b")})));
    const int writesBefore = recording.store().writes(kSessionsKey);

    QCoro::waitFor(sessions.cleanOrphanTracks({"a", "b"}));
    EXPECT_EQ(recording.store().writes(kSessionsKey), writesBefore + 1);
    QCoro::waitFor(sessions.cleanOrphanTracks({"a", "b"}));
    EXPECT_EQ(recording.store().writes(kSessionsKey), writesBefore + 1);

    // The published list has changed already; the failure is the caller's to report, and no
    // change reaches the sync.
    const int marksBefore = recording.localChanges();
    recording.store().failWrites = true;
    EXPECT_EQ(failureOf(sessions.removeSession(QStringLiteral("1"))), QStringLiteral("disk full"));
    EXPECT_EQ(ids(sessions.state()), QStringList{"2"});
    EXPECT_EQ(recording.localChanges(), marksBefore);
    recording.store().failWrites = false;
}

TEST_F(SavedSessionsTest, RemovingDeletedTracksWritesOnceAndCountsTheSessionsThatLostSome) {
    QCoro::waitFor(sessions().addSession(session("1", "Friday", {track("a"), track("b"), track("a")})));
    QCoro::waitFor(sessions().addSession(session("2", "Saturday", {track("c")})));
    QCoro::waitFor(sessions().addSession(session("3", "Sunday", {track("b")})));
    QSignalSpy marks(&root(), &AppRoot::localChangeMarked);
    QSignalSpy published(&sessions(), &Observable::changed);

    EXPECT_EQ(QCoro::waitFor(sessions().removeTracksFromSessions({"x"})), 0);
    EXPECT_EQ(marks.count(), 0) << "no session lost a track: nothing is written";

    EXPECT_EQ(QCoro::waitFor(sessions().removeTracksFromSessions({"a", "b"})), 2);
    EXPECT_EQ(marks.count(), 1);
    EXPECT_EQ(published.count(), 1);
    EXPECT_TRUE(sessions().state().at(0).tracks.isEmpty());
    EXPECT_EQ(sessions().state().at(1).tracks, QList<TrackMeta>{track("c")});
    EXPECT_TRUE(sessions().state().at(2).tracks.isEmpty());
    m_root.restart(setsLeftInFile());
    load();
    EXPECT_EQ(ids(sessions().state()), (QStringList{"1", "2", "3"}));
    EXPECT_TRUE(sessions().state().at(2).tracks.isEmpty());
}

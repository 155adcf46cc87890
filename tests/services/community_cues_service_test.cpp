/*
 * Tests the client that shares cue points with a community and reads back the zones made from
 * them. One group runs against the real engine process, to see that what the client sends is
 * accepted and grouped. The other uses a loopback server whose replies, status codes and delays
 * the test chooses. Each client has its own root, store and device id, so several DJs can act in
 * one test. Requests advance on the test's event loop while the server answers on threads of its
 * own, so handlers talk to the test through recorded requests, atomics and gates.
 */
#include "services/community_cues_service.h"

#include "http_client_test_server.h"
#include "running_engine.h"

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "providers/community_zone_list_provider.h"
#include "services/cloud_sync_service.h"
#include "support/build_paths.h"
#include "support/test_root.h"
#include "utils/api_config.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <string>

namespace {

// Without an end or a note the fields stay empty, and the upload then writes them as null.
TrackCue communityTestCue(CueType type, qint64 positionMs, std::optional<qint64> endMs = std::nullopt,
                          std::optional<QString> note = std::nullopt) {
    TrackCue cue;
    cue.type = type;
    cue.positionMs = positionMs;
    cue.endPositionMs = endMs;
    cue.note = std::move(note);
    return cue;
}

// Runs the event loop while it waits, so replies and signals are handled meanwhile. It returns
// false when the time is up, which is why callers wrap it in an assertion.
bool communityWaitUntil(const std::function<bool()>& condition, int ms = 60000) {
    return QTest::qWaitFor(condition, ms);
}

// Opens a handler's gate when the test ends, also after a failed assertion, so the server can stop.
struct GateOpenedAtEnd {
    // A reference, so the flag must be declared before this object. Declared after the server, it
    // is destroyed before it, and the waiting handlers are released before the server is stopped.
    std::atomic<bool>& gate;
    ~GateOpenedAtEnd() { gate = true; }
};

// A root whose engine base is `url`, with the community client of that root.
class CommunityClient {
public:
    // Set before the service is first asked for, so even its first request goes to this address.
    explicit CommunityClient(const QString& url) { m_root.root().get<ApiConfig>().setBackend(url); }
    // Lets the store finish its writes, such as that of a new device id, while the root still
    // exists.
    ~CommunityClient() { settleWrites(m_root.prefs()); }

    AppRoot& root() { return m_root.root(); }
    CommunityCuesService& service() { return m_root.root().get<CommunityCuesService>(); }

private:
    TestRoot m_root;
};

// ---- the real stand-in engine ----

class CommunityWithEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFileInfo(testEngineBinary()).isExecutable()) {
            // Leaves SetUp at once, so no engine is started and the test body does not run: a
            // build without the engine reports skipped tests, not failed ones.
            GTEST_SKIP() << "mirevo_engine is not built";
        }
        m_engine = std::make_unique<RunningEngine>();
        // A fatal failure here also keeps the body from running, so no test talks to an engine
        // that did not start.
        ASSERT_TRUE(m_engine->started());
    }

    std::unique_ptr<RunningEngine> m_engine;
};

TEST_F(CommunityWithEngineTest, TwoDjsShareCuesAndEveryoneGetsTheirZones) {
    const QString track = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    // Two clients mean two stores and so two device ids, which is how the engine can tell the DJs
    // apart.
    CommunityClient first(m_engine->url());
    CommunityClient second(m_engine->url());

    DebugLogCapture log;
    EXPECT_TRUE(awaitResult(first.service().uploadCues(
        {communityTestCue(CueType::mixIn, 8000), communityTestCue(CueType::mixOut, 300000)}, track)));
    EXPECT_TRUE(log.contains(QStringLiteral("[Community] Subidos 2 cues (total contributors: 1)")));
    // The reply carried the zones: they are known at once, without a fetch.
    const std::optional<CommunityData> afterFirst = first.service().getCached(track);
    ASSERT_TRUE(afterFirst);
    // One zone for each of the two cue types.
    EXPECT_EQ(afterFirst->zoneCount(), 2);
    EXPECT_EQ(afterFirst->totalContributors, 1);

    // Each cue lies one second after the first DJ's cue of the same type, near enough that the
    // engine puts them into one zone instead of opening a new one.
    EXPECT_TRUE(awaitResult(second.service().uploadCues(
        {communityTestCue(CueType::mixIn, 9000, std::nullopt, QStringLiteral("after the intro")),
         communityTestCue(CueType::mixOut, 301000)},
        track)));
    // Read from the store, where the uploads have put them. Were an id absent, the dereference
    // would have nothing to read.
    const QString firstId = *first.root().prefs().getString(QStringLiteral("community_device_id"));
    const QString secondId = *second.root().prefs().getString(QStringLiteral("community_device_id"));
    EXPECT_NE(firstId, secondId);

    // This client has sent nothing, so its cache is empty and the zones have to come from the
    // engine.
    CommunityClient listener(m_engine->url());
    const CommunityData data = awaitResult(listener.service().fetchCommunityZones(track));
    EXPECT_EQ(data.totalContributors, 2);
    ASSERT_EQ(data.zoneCount(), 2);
    EXPECT_EQ(data.zones[0].displayName(), QStringLiteral("Mix In"));
    EXPECT_EQ(data.zones[0].djCount, 2);
    // Cues are sent in milliseconds and zones come back in seconds: of 8000 and 9000 ms the
    // earlier one marks the start, 8.0.
    EXPECT_DOUBLE_EQ(data.zones[0].start, 8.0);
    // Only the second DJ wrote a note, so it is the zone's top note even though the first DJ's cue
    // is the earlier one.
    EXPECT_EQ(data.zones[0].topNote, QStringLiteral("after the intro"));
    EXPECT_EQ(data.zones[0].color(), 0xFF28E27Fu);
    EXPECT_EQ(data.zones[1].displayName(), QStringLiteral("Mix Out"));
    EXPECT_EQ(data.zones[1].djCount, 2);
    EXPECT_EQ(data.maxDjCount(), 2);
    // A successful fetch is kept too, and the cache holds exactly what the caller was given.
    EXPECT_EQ(listener.service().getCached(track), data);
}

TEST_F(CommunityWithEngineTest, CustomAndRangedCuesReachTheEngineAsTheyAre) {
    const QString track = QStringLiteral("custom-and-ranged");
    CommunityClient client(m_engine->url());
    EXPECT_TRUE(awaitResult(client.service().uploadCues(
        {communityTestCue(CueType::custom, 20000), communityTestCue(CueType::loop, 64000, 72000)}, track)));
    const std::optional<CommunityData> data = client.service().getCached(track);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->zoneCount(), 2);
    EXPECT_EQ(data->zones[0].type, QStringLiteral("custom"));
    // A custom zone is shown under its plain type text, unlike mix in and mix out, which have a
    // name for display.
    EXPECT_EQ(data->zones[0].displayName(), QStringLiteral("custom"));
    EXPECT_EQ(data->zones[0].color(), 0xFF8B5CF6u);
    EXPECT_EQ(data->zones[1].type, QStringLiteral("loop"));
    EXPECT_DOUBLE_EQ(data->zones[1].end, 72.0) << "the loop's end travelled as end_position_ms";
}

// An export's hand-over as the export dialog makes it: every track with every cue the cue store
// can hold (labels, notes with markup and non-ASCII text, ranged cues, every type), sent to the
// real engine; all accepted, and the batch ends in one line.
TEST_F(CommunityWithEngineTest, AnExportsUploadsAreAcceptedAndEndInOneLine) {
    CommunityClient client(m_engine->url());
    QList<std::pair<QString, QList<TrackCue>>> uploads;
    for (int t = 0; t < 12; ++t) {
        QList<TrackCue> cues;
        int c = 0;
        for (CueType type : kAllCueTypes) {
            // Positions differ between cues and between tracks: the second cue (c = 1) of the
            // fourth track (t = 3) lies at 2003 ms. Only the loop gets an end, and every second
            // cue gets the note with special characters.
            TrackCue cue = communityTestCue(type, 1000 * (c + 1) + t,
                                            type == CueType::loop ? std::optional<qint64>(9000) : std::nullopt,
                                            c % 2 ? std::optional<QString>(QStringLiteral("Ä & <b> | \"x\"\n")) : std::nullopt);
            cue.label = QStringLiteral("label %1").arg(c);
            cues.append(cue);
            ++c;
        }
        // The track number as 32 hexadecimal digits, filled up with zeros on the left: the form of
        // a fingerprint, and different for each track.
        uploads.append({QStringLiteral("%1").arg(t, 32, 16, QLatin1Char('0')), cues});
    }
    DebugLogCapture log;
    // Connected before the uploads are queued, so the end of the batch cannot be missed.
    QSignalSpy finished(&client.service(), &CommunityCuesService::uploadBatchFinished);
    client.service().queueUploads(uploads);
    ASSERT_TRUE(communityWaitUntil([&] { return finished.size() == 1; }));
    // The signal's second value is the number of failed tracks; the status line is printed with a
    // failure because it carries the last reason.
    EXPECT_EQ(finished[0][1].toInt(), 0) << client.service().lastBatchStatus().toStdString();
    EXPECT_EQ(client.service().lastBatchStatus(), QStringLiteral("[Community] Shared the cues of 12 tracks"));
    EXPECT_FALSE(log.contains(QStringLiteral("[Community] Upload error")));
    EXPECT_FALSE(log.contains(QStringLiteral("[Community] Subidos"))) << "one line for the batch, none per track";
    const std::optional<CommunityData> zones = client.service().getCached(uploads[0].first);
    ASSERT_TRUE(zones);
    // Each type adds one cue to a track, so a change to kAllCueTypes changes what is sent here and
    // may change this count.
    EXPECT_EQ(zones->zoneCount(), 8);
}

// ---- loopback peers ----

class CommunityLoopbackTest : public ::testing::Test {
protected:
    // Needs startClient first: until then m_client is null. The address is known only once the
    // server is running, so the fixture cannot make the client itself.
    CommunityCuesService& service() { return m_client->service(); }
    void startClient(const QString& url) { m_client = std::make_unique<CommunityClient>(url); }

    DebugLogCapture m_log;
    // Declared after the log, so the client goes first and lines written during its teardown are
    // still captured. A server is a local of the test body and is gone before either.
    std::unique_ptr<CommunityClient> m_client;
};

TEST_F(CommunityLoopbackTest, TheUploadBodyNamesEveryCueAndNothingIsSentForNothing) {
    LoopbackServer server;
    server.server().Post("/community-cues", [&server](const httplib::Request& request, httplib::Response& response) {
        server.record(request);
        response.set_content(R"({"status":"ok","cues_saved":2,"total_contributors":1})", "application/json");
    });
    server.start();
    startClient(server.url());

    // An empty list of cues and an empty fingerprint each give false without a request, which the
    // empty record below confirms.
    EXPECT_FALSE(awaitResult(service().uploadCues({}, QStringLiteral("t1"))));
    EXPECT_FALSE(awaitResult(service().uploadCues({communityTestCue(CueType::drop, 1)}, QString())));
    EXPECT_TRUE(server.seen().empty());

    EXPECT_TRUE(awaitResult(service().uploadCues(
        {communityTestCue(CueType::custom, 1500, std::nullopt, QStringLiteral("<b>here</b>")),
         communityTestCue(CueType::mixIn, 2000, 6000)},
        QStringLiteral("t1"))));
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json");
    // Asked for after the upload: it is the id the request already used, not a new one.
    const QString device = awaitResult(service().deviceId());
    // Compared as text, so the order of the fields counts too. Missing ends and notes are written
    // as null, not left out, and markup in a note travels unchanged.
    EXPECT_EQ(QString::fromStdString(seen[0].body),
              QStringLiteral(R"({"fingerprint":"t1","device_id":"%1","cues":[)"
                             R"({"type":"custom","position_ms":1500,"end_position_ms":null,"note":"<b>here</b>"},)"
                             R"({"type":"mix_in","position_ms":2000,"end_position_ms":6000,"note":null}]})")
                  .arg(device));
    EXPECT_FALSE(service().getCached(QStringLiteral("t1"))) << "a reply without zones leaves the cache alone";
}

TEST_F(CommunityLoopbackTest, OnlyAnOkReplyCountsAndOnlyItsZonesAreKept) {
    std::string reply;
    int status = 200;
    LoopbackServer server;
    // The handler reads reply and status by reference. Each upload is awaited before the test
    // changes them, so the two threads do not use them at the same time.
    server.server().Post("/community-cues", [&](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(reply, "application/json");
    });
    server.start();
    startClient(server.url());
    const QString track = QStringLiteral("t1");
    // A recognisable value, one blank zone and four contributors, so any overwriting of the cache
    // shows.
    const CommunityData before{{CommunityZone{}}, 4};
    // HTTP 200 is not enough: the body must also say ok, and a body that says ok does not rescue a
    // 500. A zone with half a DJ (2.5) spoils the whole reply, not just that zone. The last row is
    // accepted although it has no zones, and its missing contributor count reads as 0.
    const struct {
        int status;
        const char* reply;
        bool accepted;
        const char* log;
    } cases[] = {
        {200, R"({"status":"error","zones":[]})", false, "[Community] Upload error: 200"},
        {200, R"({"cues_saved":1})", false, "[Community] Upload error: 200"},
        {500, R"({"status":"ok"})", false, "[Community] Upload error: 500"},
        {200, "not json", false, "[Community] Upload error: "},
        {200, R"({"status":"ok","zones":[{"dj_count":2.5}]})", false, "[Community] Upload error: "},
        {200, R"({"status":"ok","cues_saved":1})", true, "[Community] Subidos 1 cues (total contributors: 0)"},
    };
    for (const auto& c : cases) {
        // Put back for every case, so that none depends on what the one before did to the cache.
        service().putCached(track, before);
        status = c.status;
        reply = c.reply;
        m_log.clear();
        EXPECT_EQ(awaitResult(service().uploadCues({communityTestCue(CueType::drop, 1000)}, track)), c.accepted)
            << c.reply;
        EXPECT_TRUE(m_log.contains(QString::fromLatin1(c.log))) << c.reply << " " << m_log.lines().join('|').toStdString();
        // Holds for the accepted row as well: without a zones field there is nothing to replace
        // the cached value with.
        EXPECT_EQ(service().getCached(track), before) << c.reply;
    }

    // Zones that are null read as none, with the reply's contributor count.
    reply = R"({"status":"ok","cues_saved":1,"total_contributors":3,"zones":null})";
    EXPECT_TRUE(awaitResult(service().uploadCues({communityTestCue(CueType::drop, 1000)}, track)));
    // A null zones field does replace the four-contributor entry, where a missing one left it
    // alone.
    EXPECT_EQ(service().getCached(track), (CommunityData{{}, 3}));
}

TEST_F(CommunityLoopbackTest, AnUploadReplyWithZonesAnswersTheNextFetch) {
    LoopbackServer server;
    server.server().Post("/community-cues", [&server](const httplib::Request& request, httplib::Response& response) {
        server.record(request);
        response.set_content(R"({"status":"ok","cues_saved":1,"total_contributors":5,)"
                             R"("zones":[{"type":"drop","start":60,"end":64,"dj_count":5,"confidence":1}]})",
                             "application/json");
    });
    server.server().Get(R"(/community-cues/(.*))", [&server](const httplib::Request& request, httplib::Response& response) {
        server.record(request);
        // The engine's answer is deliberately different, so a fetch that went out after all would
        // show empty zones.
        response.set_content(R"({"zones":[]})", "application/json");
    });
    server.start();
    startClient(server.url());
    QSignalSpy cacheChanged(&service(), &CommunityCuesService::cacheChanged);

    EXPECT_TRUE(awaitResult(service().uploadCues({communityTestCue(CueType::drop, 60000)}, QStringLiteral("t1"))));
    // The zone's times are taken as the reply gives them, in seconds: 60 to 64 for a cue sent at
    // 60000 ms.
    const CommunityData expected{{CommunityZone{QStringLiteral("drop"), 60, 64, 5, 1.0, std::nullopt}}, 5};
    EXPECT_EQ(service().getCached(QStringLiteral("t1")), expected);
    // One change of the cache gives one signal; the fetch that follows adds nothing new.
    EXPECT_EQ(cacheChanged.count(), 1);
    EXPECT_EQ(awaitResult(service().fetchCommunityZones(QStringLiteral("t1"))), expected);
    EXPECT_EQ(server.seen().size(), 1u) << "the fetch was answered from the upload's reply";
}

TEST_F(CommunityLoopbackTest, AFailedFetchIsNotKeptAndTheNextOneAsksAgain) {
    std::atomic<int> requests{0};
    // Atomic because the test changes it while the server's threads are running.
    std::atomic<int> status{404};
    LoopbackServer server;
    server.server().Get(R"(/community-cues/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
        server.record(request);
        ++requests;
        response.status = status;
        response.set_content(R"({"zones":[],"total_contributors":0})", "application/json");
    });
    server.start();
    startClient(server.url());

    // The body of the 404 is a well-formed answer, but the status decides: the caller gets the
    // empty value and nothing is cached.
    EXPECT_EQ(awaitResult(service().fetchCommunityZones(QStringLiteral("a/b?c"))), CommunityData::empty());
    EXPECT_TRUE(m_log.contains(QStringLiteral("[Community] Error 404 para a/b?c")));
    EXPECT_FALSE(service().getCached(QStringLiteral("a/b?c")));
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].target, "/community-cues/a%2Fb%3Fc") << "one path segment, percent-encoded";

    awaitResult(service().fetchCommunityZones(QStringLiteral("a/b?c")));
    EXPECT_EQ(requests, 2) << "nothing was kept, so it asks again";

    // An answer without zones is kept: the next fetch asks nobody.
    status = 200;
    // Empty data again, as after the failure, but this time it is a real answer. Only the cache
    // tells the two apart.
    EXPECT_FALSE(awaitResult(service().fetchCommunityZones(QStringLiteral("a/b?c"))).hasData());
    EXPECT_EQ(service().getCached(QStringLiteral("a/b?c")), CommunityData::empty());
    awaitResult(service().fetchCommunityZones(QStringLiteral("a/b?c")));
    // Two requests answered with 404 and one with 200; the fourth fetch came from the cache.
    EXPECT_EQ(requests, 3);
}

TEST_F(CommunityLoopbackTest, ARefusedConnectionGivesEmptyDataAndIsNotKept) {
    // A port that refuses connections, so the failure comes from the connection itself and there
    // is no HTTP status at all.
    startClient(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
    EXPECT_EQ(awaitResult(service().fetchCommunityZones(QStringLiteral("t1"))), CommunityData::empty());
    // Where the plain fetch hides the failure behind empty data, this one gives no value, so a
    // caller can tell a failure from a track without zones.
    EXPECT_FALSE(awaitResult(service().tryFetchCommunityZones(QStringLiteral("t1"))));
    EXPECT_FALSE(service().getCached(QStringLiteral("t1")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[Community] Fetch error: ")));
    // An upload that cannot connect ends in false and a log line; it does not throw.
    EXPECT_FALSE(awaitResult(service().uploadCues({communityTestCue(CueType::drop, 1)}, QStringLiteral("t1"))));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[Community] Upload error: ")));
}

TEST_F(CommunityLoopbackTest, OverlappingFetchesOfOneTrackShareOneRequest) {
    std::atomic<int> requests{0};
    std::atomic<bool> open{false};
    LoopbackServer server;
    server.server().Get(R"(/community-cues/(.*))", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        // Keeps the first request unanswered, so the second fetch is certain to find it still
        // under way.
        while (!open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        response.set_content(R"({"zones":[{"type":"drop","dj_count":9}],"total_contributors":9})", "application/json");
    });
    server.start();
    const GateOpenedAtEnd openAtEnd{open};
    startClient(server.url());

    std::optional<CommunityData> a;
    std::optional<CommunityData> b;
    // The track is taken by value because the coroutine goes on after the call has returned. The
    // result goes through a reference, so the optionals must outlive the tasks.
    auto fetchInto = [](CommunityCuesService& s, std::optional<CommunityData>& out, QString track) -> QCoro::Task<> {
        out = co_await s.fetchCommunityZones(std::move(track));
    };
    QCoro::Task<> first = fetchInto(service(), a, QStringLiteral("t1"));
    QCoro::Task<> second = fetchInto(service(), b, QStringLiteral("t1"));
    // One request has arrived and the gate is still shut, so both callers are waiting at this
    // point.
    ASSERT_TRUE(communityWaitUntil([&] { return requests == 1; }));
    open = true;
    ASSERT_TRUE(communityWaitUntil([&] { return a && b; }));
    // Checked again after both have their result: a second request that was merely late would show
    // up here.
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->maxDjCount(), 9);
}

TEST_F(CommunityLoopbackTest, UploadsWaitInOneQueueWithTwoOnTheWay) {
    std::atomic<int> onTheWay{0};
    std::atomic<int> mostOnTheWay{0};
    std::atomic<bool> open{false};
    LoopbackServer server;
    server.server().Post("/community-cues", [&](const httplib::Request& request, httplib::Response& response) {
        server.record(request);
        const int now = ++onTheWay;
        int most = mostOnTheWay;
        // Raises the maximum without a lock. When another thread got in between, the exchange
        // fails and loads the newer value into most, and the loop ends once that is not below now.
        while (now > most && !mostOnTheWay.compare_exchange_weak(most, now)) {
        }
        while (!open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Lowered before the reply leaves, so the upload that starts when this one is answered is
        // not counted as overlapping with it.
        --onTheWay;
        response.set_content(R"({"status":"ok","cues_saved":1,"total_contributors":1})", "application/json");
    });
    server.start();
    const GateOpenedAtEnd openAtEnd{open};
    startClient(server.url());

    QList<std::pair<QString, QList<TrackCue>>> export_;
    for (int i = 0; i < 5; ++i) {
        export_.append({QStringLiteral("t%1").arg(i), {communityTestCue(CueType::drop, 1000 * (i + 1))}});
    }
    service().queueUploads(export_);
    // With the gate shut no upload can finish, so the two on the way and the three waiting stay
    // put while they are counted.
    ASSERT_TRUE(communityWaitUntil([&] { return onTheWay == 2; }));
    EXPECT_EQ(service().uploadsInFlight(), 2);
    EXPECT_EQ(service().uploadsWaiting(), 3);

    // The cue editor's upload of a track still waiting: one request, with these newer cues, and
    // this caller hears its result too.
    std::optional<bool> editorResult;
    auto upload = [](CommunityCuesService& s, std::optional<bool>& out, QList<TrackCue> cues,
                     QString track) -> QCoro::Task<> { out = co_await s.uploadCues(std::move(cues), std::move(track)); };
    // t4 was queued last, so with two uploads under way it is still waiting when the editor's cues
    // arrive.
    QCoro::Task<> editor =
        upload(service(), editorResult, {communityTestCue(CueType::breakdown, 77000)}, QStringLiteral("t4"));
    // Still three: the editor's upload took the place of the waiting one instead of joining the
    // end of the queue.
    EXPECT_EQ(service().uploadsWaiting(), 3);

    open = true;
    // Five requests in all, not six, although uploads were asked for six times.
    ASSERT_TRUE(communityWaitUntil([&] { return editorResult.has_value() && server.seen().size() == 5 && onTheWay == 0; }));
    EXPECT_TRUE(*editorResult);
    // A wait of its own, because the server is done with a request before the client has dealt
    // with the reply.
    EXPECT_TRUE(communityWaitUntil([&] { return service().uploadsInFlight() == 0; }));
    EXPECT_EQ(mostOnTheWay, 2);
    int t4 = 0;
    for (const auto& seen : server.seen()) {
        if (seen.body.find(R"("fingerprint":"t4")") != std::string::npos) {
            ++t4;
            // The breakdown at 77000 ms is the editor's cue; the export's drop at 5000 ms for the
            // same track was replaced before it was sent.
            EXPECT_NE(seen.body.find(R"("type":"breakdown","position_ms":77000)"), std::string::npos) << seen.body;
        }
    }
    EXPECT_EQ(t4, 1);
}

TEST(CommunityDeviceIdTest, OneRandomIdSharedWithTheSyncClient) {
    const QRegularExpression form(QStringLiteral("^mrv_[0-9a-z]+_[a-z0-9]{8}$"));
    const QString generated = CommunityCuesService::generateDeviceId();
    EXPECT_TRUE(form.match(generated).hasMatch()) << generated.toStdString();
    // Only the last eight characters are compared, so a difference in the middle part alone would
    // not count as random.
    EXPECT_NE(CommunityCuesService::generateDeviceId().right(8), generated.right(8));

    // Whichever client asks first makes the id; the other one uses it.
    TestRoot communityFirst;
    const QString id = awaitResult(communityFirst.root().get<CommunityCuesService>().deviceId());
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(communityFirst.prefs().getString(QStringLiteral("community_device_id")), id);
    // The stored key is what the two clients share, so whichever comes second finds the id there.
    // The opposite order follows below.
    EXPECT_EQ(awaitResult(communityFirst.root().get<CloudSyncService>().getDeviceId()), id);

    TestRoot syncFirst;
    const QString syncId = awaitResult(syncFirst.root().get<CloudSyncService>().getDeviceId());
    EXPECT_EQ(awaitResult(syncFirst.root().get<CommunityCuesService>().deviceId()), syncId);
    // Two roots with folders of their own give two ids, so the sharing stays within one
    // installation.
    EXPECT_NE(syncId, id);
    settleWrites(communityFirst.prefs());
    settleWrites(syncFirst.prefs());
}

// ---- the providers ----

TEST_F(CommunityLoopbackTest, TheZoneListShowsTheCacheWhileLoadingThenTheData) {
    std::atomic<bool> open{false};
    LoopbackServer server;
    server.server().Get(R"(/community-cues/(.*))", [&](const httplib::Request&, httplib::Response& response) {
        while (!open) {
            // Holds the reply back, so the provider stays in its loading state until the test has
            // seen what it shows then.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        response.set_content(R"({"zones":[{"type":"drop","start":60,"end":70,"dj_count":4}],"total_contributors":4})",
                             "application/json");
    });
    server.start();
    const GateOpenedAtEnd openAtEnd{open};
    startClient(server.url());
    CommunityZoneListProvider& zones = m_client->root().get<CommunityZoneListProvider>();
    QSignalSpy changed(&zones, &Observable::changed);

    // Asking for the zones is also what starts the fetch, so the order matters: first this call,
    // then the cache entry below.
    EXPECT_TRUE(zones.zonesFor(QStringLiteral("t1")).isEmpty()) << "loading, nothing cached";
    CommunityZone uploaded;
    uploaded.type = QStringLiteral("mixIn");
    // Put straight into the cache, as an upload's reply would do it while the fetch is still
    // waiting.
    service().putCached(QStringLiteral("t1"), CommunityData{{uploaded}, 1});
    // The list must announce the new cache entry by itself, although its own request has not been
    // answered.
    ASSERT_TRUE(changed.wait(60000));
    EXPECT_EQ(zones.zonesFor(QStringLiteral("t1")), QList<CommunityZone>{uploaded}) << "loading: the cached zones";

    open = true;
    CommunityDataProvider& data = m_client->root().get<CommunityDataProvider>();
    // The entry for t1 exists because zonesFor asked for it above, so the pointer from find can be
    // used here.
    ASSERT_TRUE(communityWaitUntil(
        [&] { return data.find(QStringLiteral("t1"))->get().status() == AsyncValue<CommunityData>::Status::data; }));
    const QList<CommunityZone> loaded = zones.zonesFor(QStringLiteral("t1"));
    ASSERT_EQ(loaded.size(), 1);
    // The answer replaces the cached zones instead of adding to them: one zone, of the reply's
    // type.
    EXPECT_EQ(loaded[0].type, QStringLiteral("drop"));
    EXPECT_EQ(loaded[0].djCount, 4);
}

TEST_F(CommunityLoopbackTest, AFailedFetchShowsNothingAndIsAskedAgainAfterThirtySeconds) {
    std::atomic<int> requests{0};
    std::atomic<int> status{503};
    LoopbackServer server;
    server.server().Get(R"(/community-cues/(.*))", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.status = status;
        // The 503 carries the same zones as the later 200, so an empty list can only come from the
        // status.
        response.set_content(R"({"zones":[{"type":"vocal","dj_count":3}],"total_contributors":3})", "application/json");
    });
    server.start();
    startClient(server.url());
    auto now = std::chrono::steady_clock::now();
    CommunityDataProvider& data = m_client->root().get<CommunityDataProvider>();
    // The provider now takes its time from the test's variable, so half a minute passes by adding
    // to it, without waiting.
    data.setClock([&now] { return now; });
    CommunityZoneListProvider& zones = m_client->root().get<CommunityZoneListProvider>();

    EXPECT_TRUE(zones.zonesFor(QStringLiteral("t1")).isEmpty());
    ASSERT_TRUE(communityWaitUntil([&] { return data.find(QStringLiteral("t1"))->get().hasError(); }));
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(zones.zonesFor(QStringLiteral("t1")).isEmpty());

    // From here the server would answer well, so an error that remains at 29 seconds means that
    // nobody asked.
    status = 200;
    now += std::chrono::seconds(29);
    EXPECT_TRUE(zones.zonesFor(QStringLiteral("t1")).isEmpty());
    EXPECT_TRUE(data.find(QStringLiteral("t1"))->get().hasError()) << "not asked again within 30 s";

    // 29 + 1 = 30: the limit itself already counts as passed.
    now += std::chrono::seconds(1);
    // The result is not used. The call is needed because the failed entry is asked for again when
    // somebody reads it, not by a timer.
    zones.zonesFor(QStringLiteral("t1"));
    ASSERT_TRUE(communityWaitUntil(
        [&] { return data.find(QStringLiteral("t1"))->get().status() == AsyncValue<CommunityData>::Status::data; }));
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(zones.zonesFor(QStringLiteral("t1"))[0].type, QStringLiteral("vocal"));

    // Held from now on: no more requests, however long it is watched.
    now += std::chrono::hours(1);
    zones.zonesFor(QStringLiteral("t1"));
    EXPECT_EQ(data.find(QStringLiteral("t1"))->get().status(), AsyncValue<CommunityData>::Status::data);
    EXPECT_EQ(requests, 2);
}

} // namespace

// A community that refuses every upload of an export: the DJ's log gets one line with the count
// and the reason, not one line per track; an editor's own upload still logs its failure.
TEST_F(CommunityLoopbackTest, AFailingBatchIsCountedIntoOneLine) {
    LoopbackServer server;
    server.server().Post("/community-cues", [&](const httplib::Request& request, httplib::Response& response) {
        server.record(request);
        response.status = 400;
        response.set_content(R"({"detail":"no"})", "application/json");
    });
    server.start();
    startClient(server.url());
    QList<std::pair<QString, QList<TrackCue>>> export_;
    for (int i = 0; i < 40; ++i) {
        // 40 different tracks; the one appended after the loop repeats the first fingerprint, so
        // 41 entries make 40 uploads.
        export_.append({QStringLiteral("t%1").arg(i), {communityTestCue(CueType::drop, 1000)}});
    }
    export_.append({QStringLiteral("t0"), {communityTestCue(CueType::vocal, 2000)}}); // queued twice: sent once
    QSignalSpy finished(&service(), &CommunityCuesService::uploadBatchFinished);
    service().queueUploads(export_);
    ASSERT_TRUE(communityWaitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(server.seen().size(), 40u);
    // The first value counts the tracks of the batch, with the repeated one counted once, and the
    // second those that failed: here 40 and 40.
    EXPECT_EQ(finished[0][0].toInt(), 40);
    EXPECT_EQ(finished[0][1].toInt(), 40);
    EXPECT_EQ(service().lastBatchStatus(),
              QStringLiteral("[Community] Shared the cues of 0 of 40 tracks; 40 failed (last error: 400)"));
    // Within a batch the single failures stay out of the log, and only the closing line, with the
    // last reason in it, is written.
    EXPECT_FALSE(m_log.contains(QStringLiteral("[Community] Upload error")));
    EXPECT_TRUE(m_log.contains(service().lastBatchStatus()));

    // Sent after the batch has ended and on its own, so it goes back to logging its own failure.
    EXPECT_FALSE(awaitResult(service().uploadCues({communityTestCue(CueType::drop, 1)}, QStringLiteral("edited"))));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[Community] Upload error: 400")));
}

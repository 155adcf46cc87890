/*
 * Covers the choice of a preview's start, playback against fake backends, and one preview streamed
 * over loopback HTTP through the mpv backend. The fixture tests drive PreviewPlayer by blocking on
 * its tasks and then read the calls that the fake recorded. Part of the state arrives through Qt
 * events, so tests pump the event loop before they check what is playing or whether a preview has
 * ended.
 */
#include "services/preview_player.h"

#include "analysis/audio_fixtures.h"
#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "services/http_client_test_server.h"
#include "support/fake_playback_backend.h"
#include "support/test_root.h"
#include "utils/api_config.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// Runs the event loop while polling, because what the tests wait for changes through events on
// this same thread. The 20 ms bounds one pass, so a steady flow of events cannot keep the deadline
// from being checked.
template <class F> bool waitUntil(F done, std::chrono::milliseconds limit = 10s) {
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asking once more counts a condition that turned true in the last pass before the deadline.
    // The predicate therefore runs repeatedly and must not change anything.
    return done();
}

AudioAnalysis analysisOf(double duration, QList<CuePoint> cues = {}, double dropTimestamp = 0) {
    AudioAnalysis a;
    a.duration = duration;
    a.cuePoints = std::move(cues);
    a.dropTimestamp = dropTimestamp;
    return a;
}

CuePoint cue(const char* type, double at) {
    CuePoint c;
    c.type = QString::fromLatin1(type);
    c.timestamp = at;
    return c;
}

// Expected starts, in seconds: a drop is led by about 2 s (95.4 gives 93) and held between 0 and 6
// s before the end (298 of 300 gives 294). A lone buildup or a drop timestamp is taken without a
// lead. With only a duration, a third of it is used, kept between 10 and 60: 90 gives 30, 20 gives
// 10, 600 gives 60.
TEST(PreviewPlayer, StartsJustBeforeTheDrop) {
    struct Case {
        const char* name;
        std::optional<AudioAnalysis> analysis;
        double expectedRounded;
    };
    const Case cases[] = {
        {"no analysis", std::nullopt, 30},
        {"main drop at 95.4 of 300", analysisOf(300, {cue("intro", 5), cue("drop", 95.4)}), 93},
        {"main drop at 1", analysisOf(300, {cue("drop", 1)}), 0},
        {"main drop at 298 of 300", analysisOf(300, {cue("drop", 298)}), 294},
        {"a buildup without a drop", analysisOf(300, {cue("buildup", 64.6)}), 65},
        {"no cues, 90 s", analysisOf(90), 30},
        {"no cues, 20 s", analysisOf(20), 10},
        {"no cues, 600 s", analysisOf(600), 60},
        {"drop timestamp inside the track", analysisOf(300, {}, 120), 120},
        {"drop timestamp at duration minus 6 is not used", analysisOf(126, {}, 120), 42},
        {"a drop in a track shorter than the window", analysisOf(4, {cue("drop", 3)}), 0},
    };
    for (const Case& c : cases) {
        const double start = PreviewPlayer::getBestStartPosition(c.analysis ? &*c.analysis : nullptr);
        // Rounding lets a fractional start match its whole second, as 64.6 does 65.
        EXPECT_EQ(std::lround(start), c.expectedRounded) << c.name;
    }
}

// The fakes are built from the root, so the root must be declared before them; it is then also
// destroyed after them.
class PreviewPlayerFakeTest : public ::testing::Test {
protected:
    TestRoot root;
    FakePlayers fakes{root.root()};
    QTemporaryDir dir;

    // Makes a track whose file exists, which is what sends the player down the local path instead
    // of streaming. The file stays empty, as the fake stands in for the real player; the temporary
    // QFile closes it at the end of its statement.
    TrackMeta localTrack(const QString& id) {
        TrackMeta t;
        t.id = id;
        t.title = id;
        t.path = dir.filePath(id + QStringLiteral(".wav"));
        QFile(*t.path).open(QIODevice::WriteOnly);
        return t;
    }
};

TEST_F(PreviewPlayerFakeTest, PressingTheSameTrackAgainStopsAnotherSwitches) {
    auto& preview = root.root().get<PreviewPlayer>();
    // Sampled before playing, so that the later check asks for growth and does not depend on the
    // starting value.
    const int refreshes = root.root().get<AnalysisRefreshNotifier>().state();
    const TrackMeta a = localTrack(QStringLiteral("a")), b = localTrack(QStringLiteral("b"));
    const AnalysisPtr analysis = makeAnalysisPtr(analysisOf(300, {cue("drop", 95.4)}));
    QCoro::waitFor(preview.playPreview(a, analysis));
    // This one fake is also checked after the switch to the second track, so the test relies on
    // the player being reused between previews.
    auto& fake = *fakes.players.at(0);
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("seek:93000"))) << fake.calls.join(' ').toStdString();
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("volume:0.75")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(preview.isPlaying(QStringLiteral("a")));
    EXPECT_FALSE(preview.isPlaying(QStringLiteral("b")));
    EXPECT_GT(root.root().get<AnalysisRefreshNotifier>().state(), refreshes);

    // Without an analysis the start falls back to 30 s, hence the seek to 30000 ms below.
    QCoro::waitFor(preview.playPreview(b, nullptr));
    EXPECT_EQ(preview.currentPreviewId(), QStringLiteral("b"));
    EXPECT_TRUE(fake.calls.contains(QStringLiteral("seek:30000")));
    QCoreApplication::processEvents();
    // The same id again acts as a stop: no current preview remains.
    QCoro::waitFor(preview.playPreview(b, nullptr));
    EXPECT_EQ(preview.currentPreviewId(), std::nullopt);
    EXPECT_FALSE(fake.playing);
}

TEST_F(PreviewPlayerFakeTest, ATrackWithoutAFileStreamsFromTheStartWithItsDescription) {
    // The description is handed over while the open is awaited; its texts must survive it intact
    // (a compiler fault once freed them twice here and corrupted the heap).
    struct Case {
        const char* name;
        std::optional<QString> fingerprint;
        std::optional<QString> artist;
        QString expectedId;
        QString expectedUrlEnd;
    };
    // The id must be encoded as a single path segment: the slash in "fp/1 x" becomes %2F and the
    // space %20. Without a fingerprint the track id takes its place in both the description and
    // the URL.
    const Case cases[] = {
        {"fingerprint and artist", QStringLiteral("fp/1 x"), QStringLiteral("Lumen Drift"), QStringLiteral("fp/1 x"),
         QStringLiteral("/preview/fp%2F1%20x")},
        {"neither: the track id, an empty artist", std::nullopt, std::nullopt, QStringLiteral("id-9"),
         QStringLiteral("/preview/id-9")},
    };
    auto& preview = root.root().get<PreviewPlayer>();
    for (const Case& c : cases) {
        TrackMeta track;
        track.id = QStringLiteral("id-9");
        track.title = QStringLiteral("A title long enough to live on the heap");
        track.fingerprint = c.fingerprint;
        track.artist = c.artist;
        // A path is set but no such file is created, so having a path alone must not count as
        // having a local file.
        track.path = dir.filePath(QStringLiteral("gone.wav"));
        // The analysis has a drop that would move a local preview to 93 s; the check for no seek
        // below shows that a stream ignores it.
        QCoro::waitFor(preview.playPreview(track, makeAnalysisPtr(analysisOf(300, {cue("drop", 95.4)}))));
        auto& fake = *fakes.players.at(0);
        ASSERT_TRUE(fake.lastDescription.has_value()) << c.name;
        EXPECT_EQ(fake.lastDescription->id, c.expectedId) << c.name;
        EXPECT_EQ(fake.lastDescription->title, QStringLiteral("A title long enough to live on the heap (Preview)"))
            << c.name;
        EXPECT_EQ(fake.lastDescription->artist, c.artist.value_or(QString())) << c.name;
        EXPECT_TRUE(fake.calls.contains(QStringLiteral("play"))) << c.name;
        const auto opened = std::find_if(fake.calls.rbegin(), fake.calls.rend(),
                                         [](const QString& call) { return call.startsWith(QStringLiteral("openUrl:")); });
        ASSERT_NE(opened, fake.calls.rend()) << c.name;
        EXPECT_TRUE(opened->endsWith(c.expectedUrlEnd)) << opened->toStdString();
        EXPECT_TRUE(fake.calls.filter(QStringLiteral("seek:")).isEmpty()) << "a stream starts at its beginning";
        // Both cases use the same track id, so without this stop the second round would count as
        // pressing the playing track again and end it. Clearing the calls keeps the first round's
        // entries out of the second round's checks.
        QCoro::waitFor(preview.stopPreview());
        fake.calls.clear();
    }
}

TEST_F(PreviewPlayerFakeTest, EndsAfterItsLengthAndAFailureLeavesItIdle) {
    auto& preview = root.root().get<PreviewPlayer>();
    preview.setPreviewLength(50);
    QCoro::waitFor(preview.playPreview(localTrack(QStringLiteral("a")), nullptr));
    ASSERT_TRUE(waitUntil([&] { return !preview.currentPreviewId().has_value(); }, 2s));

    DebugLogCapture log;
    // The failure is set only after a first preview has ended by itself. The awaited call must
    // still return normally, with the error going to the log and no preview left current.
    fakes.players.at(0)->failing.insert(QStringLiteral("openFile"));
    QCoro::waitFor(preview.playPreview(localTrack(QStringLiteral("b")), nullptr));
    EXPECT_EQ(preview.currentPreviewId(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("Error en preview: openFile failed")));
}

// The body is declared before the server because the handler refers to it, and the server before
// the root so that it outlives the player reading from it.
TEST(PreviewPlayerStream, StreamsTheEnginePreviewOverHttp) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("preview.wav"));
    ASSERT_TRUE(generateAudio(wav, sine(330, 3)));
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string body = file.readAll().toStdString();

    LoopbackServer server;
    server.server().Get(R"(/preview/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
        server.record(request);
        response.set_content(body, "audio/wav");
    });
    server.start();

    TestRoot root;
    // The factory is replaced before PreviewPlayer is fetched, so that the player gets this
    // backend.
    root.root().get<PlaybackBackendFactory>().create = [] {
        return std::make_unique<MpvPlaybackBackend>(QStringLiteral("null"));
    };
    root.root().get<ApiConfig>().setBackend(server.url());
    TrackMeta track;
    track.id = QStringLiteral("id-1");
    track.title = QStringLiteral("Streamed");
    track.fingerprint = QStringLiteral("fp/1 x");
    DebugLogCapture log;
    auto& preview = root.root().get<PreviewPlayer>();
    preview.setPreviewLength(400);
    QCoro::waitFor(preview.playPreview(track, nullptr));
    EXPECT_TRUE(log.contains(QStringLiteral("[Preview] Sin archivo local, usando backend: ") + server.url() +
                             QStringLiteral("/preview/fp%2F1%20x")));
    // Playback starts some time after the call returns, once the stream has been opened, so it has
    // to be waited for.
    ASSERT_TRUE(waitUntil([&] { return preview.isPlaying(QStringLiteral("id-1")); }));
    ASSERT_FALSE(server.seen().empty());
    // httplib decodes the path before matching it, so the server sees a plain slash and space; the
    // encoded form is checked in the log line above.
    EXPECT_EQ(server.seen().front().path, "/preview/fp/1 x");
    ASSERT_TRUE(waitUntil([&] { return !preview.currentPreviewId().has_value(); }));
    EXPECT_FALSE(preview.isPlaying(QStringLiteral("id-1")));
}

} // namespace

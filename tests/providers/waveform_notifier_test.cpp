/*
 * Drives the full-size waveform and the small row preview and checks the state they end in. Frames
 * come from a local analysis of the file if it yields any, else from the points in the track's
 * analysis, else from a synthetic shape. The local analysis is a scripted coroutine and the reads
 * of one store can be held back, so a test can look at the state between request and answer and
 * choose which of two overlapping requests finishes last. Results also reach the analysis library
 * and the preview cache, which live in the same root as the notifier.
 */
#include "providers/waveform_notifier.h"

#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/mini_waveform_cache_notifier.h"
#include "providers/waveform_points_source.h"
#include "support/fake_playback_backend.h"
#include "support/points_apart_store.h"
#include "support/test_root.h"
#include "ui/desktop/waveform/mini_waveform_painter.h"
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTest>

#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

// Local analyses answered per path; one path can be held back until released.
class ScriptedSpectral : public QObject {
    Q_OBJECT
public:
    QHash<QString, std::optional<SpectralResult>> answers;
    // The path whose analysis waits for released(); while this is empty, no test path is held.
    QString held;
    QStringList calls;

    // The path is taken by value because the coroutine may be suspended long after the caller's
    // string is gone. The call is recorded before any wait, so a held analysis already counts in
    // calls.
    QCoro::Task<std::optional<SpectralResult>> analyze(QString path) {
        calls.append(path);
        if (path == held) {
            co_await qCoro(this, &ScriptedSpectral::released);
        }
        if (path.endsWith(QLatin1String("throws"))) {
            throw std::runtime_error("decoder crashed");
        }
        // A path without a scripted answer gives an empty optional, which stands for a file that
        // could not be analysed. It differs from an engaged result that has no frames.
        co_return answers.value(path);
    }

Q_SIGNALS:
    void released();
};

// All frames are alike and the metrics are neutral except for the bass ratio, so a test controls
// just two things: how many frames arrive and how heavy the bass is.
SpectralResult localResult(int frames, double bassRatio) {
    SpectralResult result;
    for (int i = 0; i < frames; ++i) {
        result.frames.push_back({0.6, 0.2, 0.1});
    }
    result.frameCount = frames;
    result.metrics = SpectralMetrics::neutral();
    result.metrics.bassRatio = bassRatio;
    return result;
}

// The default of 200 differs from the durations the tests pass beside the analysis, so the state
// shows which of the two was used.
AnalysisPtr analysisWith(const QByteArray& points, double duration = 200) {
    AudioAnalysis a;
    a.duration = duration;
    a.waveformData = WaveformData::fromJsonText(points);
    return makeAnalysisPtr(a);
}

class WaveformNotifierTest : public ::testing::Test {
protected:
    // Declared before the players because they are built from it; members are initialised in the
    // order they are declared.
    TestRoot root;
    FakePlayers fakes{root.root()};
    ScriptedSpectral spectral;

    // Installs the scripted analysis on every access, so no test can reach the notifier through
    // this method and still have the real decoder run.
    WaveformNotifier& waveform() {
        auto& notifier = root.root().get<WaveformNotifier>();
        notifier.setLocalSpectral([this](QString path) { return spectral.analyze(path); });
        return notifier;
    }
    // Returns only when the whole generation has finished. Tests that need to see the loading
    // state call generateWaveform themselves and keep the task.
    void generate(AnalysisPtr analysis, std::optional<QString> path, const QString& id, double duration = 0) {
        QCoro::waitFor(waveform().generateWaveform(std::move(analysis), std::move(path), id, duration));
    }
};

TEST_F(WaveformNotifierTest, TheSourceIsTheBestDataThereIs) {
    // Each engine point becomes four frames, so these three points give the 12 frames expected
    // below.
    const QByteArray threePoints = R"([{"b":0.5,"m":0.2,"t":0.1},{"b":0.1,"m":0.6,"t":0.1},{"b":0.2,"m":0.2,"t":0.7}])";
    spectral.answers[QStringLiteral("/music/ok.wav")] = localResult(500, 0.2);
    // An engaged optional holding no frames: the analysis ran but produced nothing, and the next
    // source has to take over just as it does after an exception.
    spectral.answers[QStringLiteral("/music/empty.wav")] = SpectralResult{};
    struct Case {
        const char* name;
        AnalysisPtr analysis;
        std::optional<QString> path;
        QString source;
        std::size_t frames;
        QString logLine;
    };
    // Six of these rows end in the same synthetic source with 4800 frames, so the log line is what
    // tells their branches apart. It names the branch entered, not the outcome: a single engine
    // point still logs the engine branch, though the waveform drawn is synthetic. The path comes
    // in three forms: a name, no value, and a value holding a null string.
    const Case cases[] = {
        {"a working local analysis", analysisWith("[]"), QStringLiteral("/music/ok.wav"), "local_fft", 500,
         "[Waveform] FFT local OK -> 500 frames + SpectralMetrics"},
        {"an empty local result falls back to engine points", analysisWith(threePoints),
         QStringLiteral("/music/empty.wav"), "backend_fft", 12, "[Waveform] FFT backend OK"},
        {"a crashing local analysis falls back too", analysisWith(threePoints), QStringLiteral("/music/throws"),
         "backend_fft", 12, "[Waveform] FFT local falló (esperado en Android): decoder crashed"},
        {"no path, engine points", analysisWith(threePoints), std::nullopt, "backend_fft", 12,
         "[Waveform] FFT backend (sin path)"},
        {"no usable file, analysis without points", analysisWith("[]"), QStringLiteral("/music/empty.wav"),
         "synthetic", 4800, "[Waveform] Sin FFT, usando sintetico"},
        {"no path and an analysis without points", analysisWith("[]"), QString(), "synthetic", 4800,
         "[Waveform] Sintetico"},
        {"no analysis, no file", nullptr, std::nullopt, "synthetic", 4800, "[Waveform] Ruido (sin datos)"},
        {"no analysis, file unusable", nullptr, QStringLiteral("/music/empty.wav"), "synthetic", 4800,
         "[Waveform] Sin datos, usando ruido"},
        {"a single engine point counts as none", analysisWith(R"([{"b":1}])"), std::nullopt, "synthetic", 4800,
         "[Waveform] FFT backend (sin path)"},
        {"unreadable points end in noise", analysisWith(R"([{"b":"x"},{"b":1}])"), std::nullopt, "synthetic", 4800,
         "[Waveform] Error: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLogCapture log;
        // A fresh id for each row, since a repeated request for the track already shown is largely
        // ignored and would leave the previous row's waveform in place.
        const QString id = QStringLiteral("track%1").arg(n++);
        generate(c.analysis, c.path, id, 99);
        const WaveformState& s = waveform().state();
        EXPECT_EQ(s.source, c.source);
        EXPECT_EQ(s.spectral->size(), c.frames);
        EXPECT_EQ(s.samples->size(), c.frames);
        EXPECT_FALSE(s.isLoading);
        EXPECT_EQ(s.trackId, id);
        // The analysis's own duration wins over the 99 passed in, which counts only in the rows
        // without an analysis.
        EXPECT_EQ(s.duration, c.analysis ? c.analysis->duration : 99.0);
        EXPECT_TRUE(log.contains(c.logLine)) << log.lines().join(QLatin1Char('\n')).toStdString();
        // The row with unreadable points is recognised by its expected log line. It still gets
        // noise to draw, but that noise must not enter the preview cache, where it would pass for
        // the track's shape.
        const bool failed = c.logLine == QLatin1String("[Waveform] Error: ");
        EXPECT_EQ(root.root().get<MiniWaveformCacheNotifier>().find(id) != nullptr, !failed)
            << "every generation feeds the preview cache";
    }
}

TEST_F(WaveformNotifierTest, ALocalAnalysisRetypesTheTrackAndStoresIt) {
    // The ratio of 0.6 is high enough to turn the heavy-bass flag on, and the record below starts
    // with it off and with a type the metrics contradict, so both changes are visible.
    spectral.answers[QStringLiteral("/music/ok.wav")] = localResult(50, 0.6);
    AudioAnalysis a;
    a.duration = 300;
    a.hasHeavyBass = false;
    a.trackType = QStringLiteral("peak");
    const AnalysisPtr analysis = makeAnalysisPtr(a);
    root.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t"), analysis);
    DebugLogCapture log;
    generate(analysis, QStringLiteral("/music/ok.wav"), QStringLiteral("t"));
    // Fetched again after the generation, because the enhanced analysis is put in the library as a
    // new record under the same id.
    const AnalysisPtr stored = root.root().get<AnalysisCacheNotifier>().state().value(QStringLiteral("t"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->hasHeavyBass);
    EXPECT_NE(stored->trackType, QStringLiteral("peak"));
    // The waveform and the library must show the same record; otherwise the player would go on
    // using the type and bass flag from before the enhancement.
    EXPECT_EQ(waveform().state().analysis, stored);
    EXPECT_TRUE(waveform().state().metrics.has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("[SpectralMetrics] Enhanced t: type: peak->")));
    EXPECT_TRUE(log.contains(QStringLiteral("bass: false->true")));

    // A trusted type stays; only the bass flag changes.
    a.trackTypeSource = QStringLiteral("beatport");
    const AnalysisPtr trusted = makeAnalysisPtr(a);
    // This id was not added to the library first, so the lookup below also shows that the enhanced
    // record is stored for a track the library did not hold.
    generate(trusted, QStringLiteral("/music/ok.wav"), QStringLiteral("u"));
    const AnalysisPtr storedU = root.root().get<AnalysisCacheNotifier>().state().value(QStringLiteral("u"));
    ASSERT_TRUE(storedU);
    EXPECT_EQ(storedU->trackType, QStringLiteral("peak"));
    EXPECT_TRUE(storedU->hasHeavyBass);
}

TEST_F(WaveformNotifierTest, ALateLocalResultNeverReplacesTheNewerTrack) {
    spectral.answers[QStringLiteral("/music/a.wav")] = localResult(100, 0.2);
    spectral.held = QStringLiteral("/music/a.wav");
    const AnalysisPtr aAnalysis = analysisWith("[]");
    // The task is kept, not awaited. It runs up to the held analysis and returns, by which time
    // the state already names the track, carries its analysis and is marked as loading.
    auto first = waveform().generateWaveform(aAnalysis, QStringLiteral("/music/a.wav"), QStringLiteral("a"), 0);
    EXPECT_TRUE(waveform().state().isLoading);
    EXPECT_EQ(waveform().state().analysis, aAnalysis);

    // Runs from start to end while the first request is still suspended. It has no path, so it
    // does not touch the scripted analysis.
    generate(nullptr, std::nullopt, QStringLiteral("b"));
    EXPECT_EQ(waveform().state().trackId, QStringLiteral("b"));
    EXPECT_EQ(waveform().state().analysis, nullptr) << "the previous track's analysis is not carried over";
    const SpectralList bFrames = waveform().state().spectral;

    // Resumes the first request, which now has 100 frames in hand for a track that is no longer
    // shown and has to drop them.
    Q_EMIT spectral.released();
    // Waiting for the old request to end matters: checked any earlier, the state could look right
    // merely because the late result had not been delivered yet.
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(waveform().state().trackId, QStringLiteral("b"));
    EXPECT_EQ(waveform().state().spectral, bFrames);
    EXPECT_EQ(waveform().state().source, QStringLiteral("synthetic"));
    // Metrics come with a local result, so their absence shows that not even part of the old
    // answer got into the state.
    EXPECT_FALSE(waveform().state().metrics.has_value());
}

TEST_F(WaveformNotifierTest, RepeatedRequestsForAShownTrackChangeLittle) {
    spectral.answers[QStringLiteral("/music/ok.wav")] = localResult(40, 0.2);
    // Starts with neither analysis nor duration, leaving both gaps for the second request to fill.
    generate(nullptr, QStringLiteral("/music/ok.wav"), QStringLiteral("t"), 0);
    // One step takes the zoom from 1 to 1.5. It serves as a mark: a regeneration that started the
    // track afresh would lose it.
    waveform().zoomIn();
    const SpectralList frames = waveform().state().spectral;
    const AnalysisPtr late = analysisWith("[]", 180);
    generate(late, QStringLiteral("/music/ok.wav"), QStringLiteral("t"), 0);
    EXPECT_EQ(waveform().state().spectral, frames);
    EXPECT_EQ(waveform().state().analysis, late) << "a missing analysis is filled in";
    EXPECT_EQ(waveform().state().duration, 180.0) << "a missing duration is filled in";
    EXPECT_EQ(waveform().state().zoomLevel, 1.5);
    // The second request filled in the gaps without analysing the file again.
    EXPECT_EQ(spectral.calls.size(), 1);

    // A failed local analysis is not retried on every tick, only for new inputs.
    generate(nullptr, QStringLiteral("/music/broken.wav"), QStringLiteral("x"), 10);
    EXPECT_EQ(waveform().state().zoomLevel, 1.0) << "another track starts unzoomed";
    // The same id, path, analysis and duration as before, so the earlier failure is remembered and
    // the file is not decoded again.
    generate(nullptr, QStringLiteral("/music/broken.wav"), QStringLiteral("x"), 10);
    generate(nullptr, QStringLiteral("/music/broken.wav"), QStringLiteral("x"), 10);
    EXPECT_EQ(spectral.calls.count(QStringLiteral("/music/broken.wav")), 1);
    // Bringing an analysis makes the inputs different, which allows one more attempt and raises
    // the count from 1 to 2.
    generate(analysisWith("[]"), QStringLiteral("/music/broken.wav"), QStringLiteral("x"), 10);
    EXPECT_EQ(spectral.calls.count(QStringLiteral("/music/broken.wav")), 2);
}

TEST_F(WaveformNotifierTest, ArrivingEnginePointsUpgradeASyntheticWaveform) {
    generate(analysisWith("[]"), std::nullopt, QStringLiteral("t"));
    EXPECT_EQ(waveform().state().source, QStringLiteral("synthetic"));
    // The record carries its points, so the upgrade is complete when this call returns. Each point
    // names a single band, which is enough for it to be used, and two points give 8 frames.
    waveform().updateAnalysis(analysisWith(R"([{"b":0.5},{"m":0.5}])", 0));
    EXPECT_EQ(waveform().state().source, QStringLiteral("backend_fft"));
    EXPECT_EQ(waveform().state().spectral->size(), 8u);
    EXPECT_EQ(waveform().state().duration, 200.0) << "a zero duration keeps the state's";
}

TEST_F(WaveformNotifierTest, ThePlayerDrivesGenerationAndTheLibraryFeedsIt) {
    // Called for its side effect: the scripted analysis has to be in place before playing the
    // track starts a generation.
    waveform();
    // The result is not used; asking for it makes it exist before the track is played. Nothing in
    // this test calls generateWaveform directly.
    root.root().get<WaveformAutoSync>();
    QTemporaryDir dir;
    TrackMeta t;
    t.id = QStringLiteral("t");
    t.title = QStringLiteral("T");
    t.path = dir.filePath(QStringLiteral("t.wav"));
    // Creates an empty file so that the path exists; the temporary QFile closes it at the end of
    // the statement. No answer is scripted for it, so the waveform starts out synthetic.
    QFile(*t.path).open(QIODevice::WriteOnly);
    QCoro::waitFor(root.root().get<DesktopPlayerNotifier>().playTrack(t));
    // The generation is not finished when playTrack is, so the event loop gets turns to carry it
    // through.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(waveform().state().trackId, QStringLiteral("t"));
    EXPECT_EQ(waveform().state().source, QStringLiteral("synthetic"));
    EXPECT_EQ(spectral.calls, QStringList{*t.path});

    root.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t"),
                                                         analysisWith(R"([{"b":0.5},{"m":0.5},{"t":0.5}])"));
    // The new record travels from the library to the waveform through queued work, and one step
    // may queue the next, hence several turns.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(waveform().state().source, QStringLiteral("backend_fft"));
    EXPECT_NE(waveform().state().analysis, nullptr);
    EXPECT_NE(root.root().get<MiniWaveformCacheNotifier>().find(QStringLiteral("t")), nullptr);
}

TEST_F(WaveformNotifierTest, ZoomStepsAndViewportOperationsKeepTheBounds) {
    auto& w = waveform();
    // Each step multiplies by 1.5: ten steps give about 57.7 and the eleventh would give 86.5, so
    // the zoom stops at 64 and the twelfth changes nothing.
    for (int i = 0; i < 12; ++i) {
        w.zoomIn();
    }
    EXPECT_EQ(w.state().zoomLevel, 64.0);
    w.resetZoom();
    w.zoomIn();
    w.zoomIn();
    // At zoom 2.25 the view covers 1/2.25 of the track, about 0.444, so the offset can be at most
    // about 0.556 and 0.95 is cut down to that.
    w.scrollToPosition(0.95);
    EXPECT_NEAR(w.state().scrollOffset, 1 - 1 / 2.25, 1e-12);
    // Zooming out to 1.5 widens the view to two thirds of the track. The old offset of 0.556 would
    // reach past the end, so it has to be pulled back to a third.
    w.zoomOut();
    EXPECT_NEAR(w.state().scrollOffset, 1 - 1 / 1.5, 1e-12);

    int notified = 0;
    QObject context;
    // Registering must not call back by itself, as the count is expected to be 1 after the first
    // change.
    w.watch(&context, [&notified] { ++notified; });
    w.zoomAt(0.5, 0.5); // 1.5 × 0.5 clamps to 1: a change
    EXPECT_EQ(notified, 1);
    w.zoomAt(0.77, 0.5); // already at 1: nothing
    EXPECT_EQ(notified, 1);
    w.scrollBy(0.1); // at zoom 1 the offset stays 0, still announced
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(w.state().scrollOffset, 0.0);
    w.toggleExpanded();
    EXPECT_TRUE(w.state().isExpanded);
    w.setExpanded(false);
    EXPECT_FALSE(w.state().isExpanded);
}

TEST(MiniWaveformCache, StoresSixtyCompactBarsPerTrack) {
    TestRoot root;
    auto& cache = root.root().get<MiniWaveformCacheNotifier>();
    std::vector<SpectralBar> frames(120);
    // Even frames are quiet and odd ones loud. With 120 frames for 60 bars each bar covers two, so
    // an average or the first of the pair would give a different bar than the louder one.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i] = {i % 2 ? 0.8 : 0.2, 0.1, 0.0};
    }
    cache.cacheFromSpectral(QStringLiteral("a"), frames);
    const MiniWaveformBars* bars = cache.find(QStringLiteral("a"));
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ((*bars)[7], MiniWaveformBar::fromLevels({0.8, 0.1, 0.0})) << "the louder of frames 14 and 15";

    // Two points spread over 60 bars give 30 bars each: bar 0 comes from the first and bar 59 from
    // the silent one. Engine points pass through sharpenBands first, which spectral frames do not.
    const std::vector<SpectralBar> points{{0.5, 0.3, 0.1}, {0, 0, 0}};
    cache.cacheFromBackendData(QStringLiteral("b"), points);
    EXPECT_EQ((*cache.find(QStringLiteral("b")))[0], MiniWaveformBar::fromLevels(sharpenBands(points[0])));
    EXPECT_EQ((*cache.find(QStringLiteral("b")))[59], MiniWaveformBar{}) << "a silent share is (0, 0, 0)";

    // One point or an empty list is too little for a preview. Nothing is stored under "c" or "d",
    // so the count stays at the two entries made above.
    cache.cacheFromBackendData(QStringLiteral("c"), std::vector<SpectralBar>{{1, 1, 1}});
    cache.cacheFromSpectral(QStringLiteral("d"), {});
    EXPECT_EQ(cache.state().size(), 2);
}

// A track's stored engine points of varied loudness (a quiet intro, a loud bass-heavy drop, a
// breakdown of mids, a quiet outro) give a row preview that shows the track's shape and its
// colours: bars of several heights, not one block of one colour.
TEST(MiniWaveformCache, EnginePointsOfVariedLoudnessShowTheTracksShape) {
    TestRoot root;
    struct Part {
        int points;
        SpectralBar level;
    };
    // 840 points in all, so a bar stands for 14 of them. The shortest parts have 120 points and
    // still span more than eight bars, wide enough to keep their own height after the reduction.
    const Part parts[] = {{120, {0.12, 0.08, 0.05}},
                          {240, {0.85, 0.45, 0.35}},
                          {120, {0.04, 0.55, 0.25}},
                          {240, {0.8, 0.5, 0.3}},
                          {120, {0.2, 0.06, 0.03}}};
    QByteArray json = "[";
    for (const Part& part : parts) {
        for (int i = 0; i < part.points; ++i) {
            json += QStringLiteral("{\"b\":%1,\"m\":%2,\"t\":%3},")
                        .arg(part.level.low)
                        .arg(part.level.mid)
                        .arg(part.level.high)
                        .toUtf8();
        }
    }
    // The loop leaves a comma after the last point; overwriting it closes the list and keeps the
    // JSON valid.
    json.back() = ']';
    AudioAnalysis record;
    record.waveformData = WaveformData::fromJsonText(json);
    root.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t"), std::move(record));
    auto& cache = root.root().get<MiniWaveformCacheNotifier>();
    // This request finds no bars yet, and the wait that follows polls with find until they are
    // there. The minute is only an upper limit.
    ASSERT_EQ(cache.barsFor(QStringLiteral("t")), nullptr) << "made on the next turn";
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.find(QStringLiteral("t")) != nullptr; }, 60000));
    const MiniWaveformBars& bars = *cache.find(QStringLiteral("t"));

    // Painted as a row paints it: the bars as frames, nothing played.
    auto frames = std::make_shared<std::vector<SpectralBar>>();
    for (const MiniWaveformBar& bar : bars) {
        frames->push_back(bar.levels());
    }
    // The ground is transparent, so any pixel with some alpha was put there by the painter.
    QImage strip(120, 28, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    MiniWaveformPainter(frames, emptySampleList(), 0).paint(p, QSizeF(strip.size()));
    p.end();
    const int baseline = static_cast<int>(28 * MiniWaveformPainter::kBaseline);
    QSet<int> heights;
    QSet<QRgb> colours;
    for (int x = 0; x < strip.width(); ++x) {
        int height = 0;
        // Climbs from the row just above the baseline to the first transparent pixel, which gives
        // the height of the bar in this column. What is painted below the baseline is left out.
        for (int y = baseline - 1; y >= 0 && qAlpha(strip.pixel(x, y)) > 0; --y) {
            ++height;
        }
        heights.insert(height);
        if (height > 0) {
            // Sampled at the foot of the bar, where a column of any height has a pixel. The mask
            // drops the alpha byte, so bars that differ only in opacity count as one colour.
            colours.insert(strip.pixel(x, baseline - 1) & 0xFFFFFF);
        }
    }
    EXPECT_GE(heights.size(), 3) << "the intro, the drops and the breakdown stand at different heights";
    EXPECT_GE(colours.size(), 2) << "the bass-heavy drops and the breakdown of mids differ in colour";
}

// With a store that keeps points apart, the library's records hold none after a save: the player's
// waveform and its editor show the track loading until the points are read from the store, then
// draw exactly what the points carried in a record give.
TEST(WaveformNotifierPointsKeptApart, TheTrackLoadsUntilItsPointsArriveAndDrawsTheSame) {
    PointsApartRoot r;
    const QByteArray points =
        R"([{"b":0.5,"m":0.2,"t":0.1},{"b":0.1,"m":0.6,"t":0.1},{"b":0.2,"m":0.2,"t":0.7},{"b":0.9,"m":0.1,"t":0.2}])";
    AnalysisCacheNotifier& library = r.root().get<AnalysisCacheNotifier>();
    library.addAnalysis(QStringLiteral("apart"), analysisWith(points));
    library.addAnalysis(QStringLiteral("later"), analysisWith(points, 150));
    // The save is what moves the points out of the records. The library's records have to be
    // fetched after it, since the ones handed in above still carry their points.
    QCoro::waitFor(library.saveToDisk());
    const AnalysisPtr apart = library.state().value(QStringLiteral("apart"));
    ASSERT_TRUE(apart->waveformData.isKeptApart());
    WaveformNotifier& waveform = r.root().get<WaveformNotifier>();

    // What the points give when the record carries them (a record outside the library).
    QCoro::waitFor(waveform.generateWaveform(analysisWith(points), std::nullopt, QStringLiteral("held"), 0));
    ASSERT_EQ(waveform.state().source, QStringLiteral("backend_fft"));
    const SpectralList expected = waveform.state().spectral;

    // Reads are held before the request is made; otherwise the points could arrive at once and the
    // loading state would never be seen.
    r.store().holdReads();
    QCoro::Task<> generating = waveform.generateWaveform(apart, std::nullopt, QStringLiteral("apart"), 0);
    EXPECT_EQ(waveform.state().trackId, QStringLiteral("apart"));
    EXPECT_TRUE(waveform.state().isLoading);
    EXPECT_EQ(waveform.state().analysis, apart);
    r.store().releaseReads();
    QCoro::waitFor(std::move(generating));
    EXPECT_FALSE(waveform.state().isLoading);
    EXPECT_EQ(waveform.state().source, QStringLiteral("backend_fft"));
    // Compared by content, as the two lists come from separate generations.
    EXPECT_EQ(*waveform.state().spectral, *expected);

    // An analysis arriving for a track shown without one upgrades it once its points are read.
    QCoro::waitFor(waveform.generateWaveform(nullptr, std::nullopt, QStringLiteral("later"), 150));
    ASSERT_EQ(waveform.state().source, QStringLiteral("synthetic"));
    r.store().holdReads();
    const AnalysisPtr later = library.state().value(QStringLiteral("later"));
    ASSERT_TRUE(later->waveformData.isKeptApart());
    waveform.updateAnalysis(later);
    // Unlike a record that carries its points, this one cannot upgrade the waveform during the
    // call, so what was drawn stays until the read ends.
    EXPECT_EQ(waveform.state().source, QStringLiteral("synthetic"));
    r.store().releaseReads();
    // The test has no task to wait on for this read, so it polls the state instead.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return waveform.state().source == QLatin1String("backend_fft"); }, 60000));
    EXPECT_EQ(waveform.state().analysis, later);
    EXPECT_EQ(*waveform.state().spectral, *expected);
}

// A re-analysis that arrives while the earlier analysis's points are still being read is drawn,
// and stays drawn when those earlier points arrive.
TEST(WaveformNotifierPointsKeptApart, ARenewedAnalysisShownWhileTheEarlierPointsAreReadStays) {
    PointsApartRoot r;
    const QByteArray earlier =
        R"([{"b":0.5,"m":0.2,"t":0.1},{"b":0.1,"m":0.6,"t":0.1},{"b":0.2,"m":0.2,"t":0.7},{"b":0.9,"m":0.1,"t":0.2}])";
    const QByteArray renewed =
        R"([{"b":0.1,"m":0.9,"t":0.3},{"b":0.8,"m":0.1,"t":0.1},{"b":0.3,"m":0.7,"t":0.2},{"b":0.1,"m":0.2,"t":0.9}])";
    AnalysisCacheNotifier& library = r.root().get<AnalysisCacheNotifier>();
    library.addAnalysis(QStringLiteral("track"), analysisWith(earlier));
    QCoro::waitFor(library.saveToDisk());
    const AnalysisPtr apart = library.state().value(QStringLiteral("track"));
    ASSERT_TRUE(apart->waveformData.isKeptApart());
    WaveformNotifier& waveform = r.root().get<WaveformNotifier>();

    const AnalysisPtr reanalysed = analysisWith(renewed);
    // Draws the renewed analysis under another id first, to have its frames for comparison.
    QCoro::waitFor(waveform.generateWaveform(reanalysed, std::nullopt, QStringLiteral("held"), 0));
    ASSERT_EQ(waveform.state().source, QStringLiteral("backend_fft"));
    const SpectralList expected = waveform.state().spectral;

    r.store().holdReads();
    QCoro::Task<> generating = waveform.generateWaveform(apart, std::nullopt, QStringLiteral("track"), 0);
    // Arrives while the first request is suspended in the store. This record carries its points,
    // so it needs no read and can be drawn ahead of the earlier one.
    waveform.updateAnalysis(reanalysed);
    r.store().releaseReads();
    // The earlier request has to run to its end before the checks, because its late points are
    // what could overwrite the newer waveform.
    QCoro::waitFor(std::move(generating));
    EXPECT_FALSE(waveform.state().isLoading);
    EXPECT_EQ(waveform.state().analysis, reanalysed);
    EXPECT_EQ(*waveform.state().spectral, *expected);
}

} // namespace

#include "waveform_notifier_test.moc"

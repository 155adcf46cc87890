#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "../tests/support/fake_playback_backend.h"
#include "bench_support.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "platform/sqlite_preference_store.h"
#include "models/audio_analysis.h"
#include "providers/analysis_cache_provider.h"
#include "providers/beat_grid_adjustment_saver.h"
#include "providers/cue_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/track_overrides_provider.h"
#include "providers/waveform_notifier.h"
#include "services/cue_service.h"
#include "ui/desktop/waveform/cue_list_panel.h"
#include "ui/desktop/waveform/editor_controls.h"
#include "ui/desktop/waveform/expanded_waveform.h"
#include "ui/desktop/waveform/full_waveform_painter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// The expanded waveform editor: painting its waveform area, and a cue drag over a very large cue
// store (each move changes the store, which saves on a worker; the UI thread's share is measured).
namespace {

FullWaveformInputs tenMinuteTrack(double zoom) {
    AudioAnalysis analysis;
    analysis.tempo.bpm = 126;
    analysis.firstBeat = 0.12;
    analysis.duration = 600;
    const WaveformFrames frames = syntheticFrames(analysis, 600);
    FullWaveformInputs in;
    in.spectral = frames.spectral;
    in.samples = frames.samples;
    in.progress = 0.37;
    in.zoomLevel = zoom;
    in.scrollOffset = zoom > 1 ? 0.3 : 0;
    in.duration = 600;
    in.analysis = std::make_shared<const AudioAnalysis>(analysis);
    in.hoverFraction = 0.5;
    for (int i = 0; i < 16; ++i) {
        TrackCue cue;
        cue.id = QStringLiteral("c%1").arg(i);
        cue.type = kAllCueTypes[i % 8];
        cue.positionMs = 20000 + i * 35000;
        if (i % 5 == 0) {
            cue.endPositionMs = cue.positionMs + 16000;
        }
        cue.note = i % 3 == 0 ? std::optional<QString>(QStringLiteral("note")) : std::nullopt;
        in.cues.append(cue);
    }
    static const char* kinds[] = {"drop", "breakdown", "buildup", "mixIn", "mixOut", "vocal"};
    // Made in place: a zone copied into the list trips a false uninitialised-use warning in GCC.
    in.communityZones.resize(30);
    for (int i = 0; i < 30; ++i) {
        CommunityZone& zone = in.communityZones[i];
        zone.type = QString::fromLatin1(kinds[i % 6]);
        zone.start = i * 19.0;
        zone.end = zone.start + 12;
        zone.confidence = 0.3 + 0.02 * i;
        zone.djCount = i;
    }
    return in;
}

// Arg 0: the zoom. Arg 1, the frame measured:
//  1: a playhead tick (the layers kept from the frame before, the playhead moved);
//  0: the first frame after a change of the view (zoom, scroll, size or a moved cue redraw every
//     layer), with the texts laid out on earlier frames kept, as the editor keeps them;
//  2: the very first frame of a fresh editor, every text laid out too, as when the panel opens
//     again (the layer images' memory that of the editor closed before);
//  3: the same for the first editor of the run: the layer images in memory never written.
// "Time" is the wall time of a frame (the UI thread waits for the column threads), "CPU" the UI
// thread's own CPU time.
void BM_PaintWaveformArea(benchmark::State& state) {
    benchWidgetApp();
    FullWaveformInputs inputs = tenMinuteTrack(double(state.range(0)));
    const int mode = int(state.range(1));
    auto layers = std::make_shared<FullWaveformLayers>();
    QImage image(1920, 300, QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    for (auto _ : state) {
        // As the editor does on every refresh: a new painter over the same lists.
        FullWaveformInputs in = inputs;
        in.progress = inputs.progress + 0.0001 * (frame % 100);
        if (mode == 0) {
            // A zoom step too small to change what is shown, so every frame draws the same work.
            in.zoomLevel = inputs.zoomLevel * (frame % 2 ? 1.0005 : 1.0);
        }
        ++frame;
        if (mode == 3) {
            state.PauseTiming();
            WaveformLayerCache::releaseKeptImages();
            state.ResumeTiming();
        }
        in.layers = mode >= 2 ? std::make_shared<FullWaveformLayers>() : layers;
        const FullWaveformPainter painter(std::move(in));
        image.fill(0xFF060610u);
        QPainter p(&image);
        painter.paint(p, image.size());
    }
}
BENCHMARK(BM_PaintWaveformArea)
    ->ArgsProduct({{1, 8, 64}, {1, 0, 2, 3}})
    ->ArgNames({"zoom", "tick"})
    ->Unit(benchmark::kMillisecond);

// The minimap under a zoomed view, on a playhead tick.
void BM_PaintMinimap(benchmark::State& state) {
    benchWidgetApp();
    const FullWaveformInputs inputs = tenMinuteTrack(8);
    auto bars = std::make_shared<WaveformLayerCache>();
    QImage image(1920, 22, QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    for (auto _ : state) {
        const MinimapPainter painter(inputs.spectral, inputs.samples, 0.37 + 0.0001 * (frame++ % 100), 0.3,
                                     1.0 / 8, bars);
        image.fill(0xFF050510u);
        QPainter p(&image);
        painter.paint(p, image.size());
    }
}
BENCHMARK(BM_PaintMinimap)->Unit(benchmark::kMillisecond);

// 400,000 cues on 50,000 tracks, written as the store keeps them and loaded like at start-up.
QString largeCueStore() {
    QString text;
    text.reserve(400'000 * 300);
    text += QLatin1Char('[');
    for (int t = 0; t < 50'000; ++t) {
        for (int c = 0; c < 8; ++c) {
            if (t || c) {
                text += QLatin1Char(',');
            }
            text +=
                QStringLiteral(
                    R"({"id":"cue_1700000000000_%1","trackId":"track%2","type":"drop","positionMs":%3,)"
                    R"("endPositionMs":null,"snapMode":"free","label":null,"note":null,"customColor":null,)"
                    R"("isPublic":false,"createdAt":"2024-01-01T00:00:00.000","updatedAt":"2024-01-01T00:00:00.000"})")
                    .arg(t * 8 + c + 1)
                    .arg(t)
                    .arg(c * 30000);
        }
    }
    text += QLatin1Char(']');
    return text;
}

void BM_CueDragOnALargeStore(benchmark::State& state) {
    benchWidgetApp();
    QTemporaryDir dir;
    AppRoot root(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
    QCoro::waitFor(root.prefs().setString(QString::fromLatin1(CueService::kCuesKey), largeCueStore()));
    QCoro::waitFor(root.get<CueService>().load());
    CueServiceNotifier& notifier = root.get<CueServiceNotifier>();
    const QString dragged = QStringLiteral("cue_1700000000000_200001"); // a track in the middle
    CueService& cues = root.get<CueService>();
    for (auto _ : state) {
        // The UI thread's own CPU time: the workers (encoding) and the store's writer are not counted.
        const std::chrono::nanoseconds saveCodeStart = cues.saveThreadTime();
        const double dragStart = threadCpuMs();
        for (int move = 0; move < 200; ++move) {
            notifier.moveCue(dragged, 1000 + move * 50);
            QCoreApplication::processEvents(); // the save's share: hand-over and the store's write
        }
        const double dragMs = threadCpuMs() - dragStart;
        state.SetIterationTime(dragMs / 1e3 / 200); // per move
        // The saves still coming after the release, waited for in an event loop that sleeps until
        // something happens (a loop polling the events would measure its own polling).
        const double trailingStart = threadCpuMs();
        QEventLoop waiting;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &waiting, [&] {
            if (!cues.hasPendingSave()) {
                waiting.quit();
            }
        });
        check.start(20);
        if (cues.hasPendingSave()) {
            waiting.exec();
        }
        // The whole waiting loop, its own wake-ups included, and of it the save code alone: what
        // the saves of this drag cost the UI thread, during the drag and after it.
        state.counters["trailing_loop_ui_ms"] = threadCpuMs() - trailingStart;
        state.counters["save_code_ui_ms"] = double((cues.saveThreadTime() - saveCodeStart).count()) / 1e6;
        state.counters["drag_ui_ms"] = dragMs;
    }
}
BENCHMARK(BM_CueDragOnALargeStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Adds a six-minute track of 124 BPM to the library and plays it, its waveform computed, as the
// editor shows it.
void playWithWaveform(AppRoot& root, const QString& id) {
    AudioAnalysis analysis;
    analysis.tempo.bpm = 124;
    analysis.duration = 360;
    analysis.fingerprint = QStringLiteral("fp-") + id;
    root.get<AnalysisCacheNotifier>().addAnalysis(id, analysis);
    TrackMeta track;
    track.id = id;
    track.title = id;
    QCoro::waitFor(root.get<DesktopPlayerNotifier>().playTrack(track));
    QCoro::waitFor(root.get<WaveformNotifier>().generateWaveform(
        root.get<AnalysisCacheNotifier>().state().value(id), std::nullopt, id, 360));
}

// Holding the BPM nudge for two seconds: every step shows at once, the override store and the
// community get the settled value once, after the release.
void BM_HoldNudgeTwoSeconds(benchmark::State& state) {
    benchWidgetApp();
    QTemporaryDir dir;
    AppRoot root(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
    root.get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
    playWithWaveform(root, QStringLiteral("hold"));
    int corrections = 0;
    root.get<BeatGridAdjustmentSaver>().setSubmitCorrection(
        [&corrections](QString, double, double, double) -> QCoro::Task<bool> {
            ++corrections;
            co_return true;
        });
    int writes = 0;
    QObject context;
    root.get<TrackOverridesNotifier>().watch(&context, [&writes] { ++writes; });
    ExpandedWaveform editor(root);
    editor.resize(1400, 300);
    editor.show();
    EditorControl* up = editor.control(QStringLiteral("bpmUp"));
    for (auto _ : state) {
        writes = 0;
        corrections = 0;
        const double before = editor.bpmAdjust();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), up->mapToGlobal(QPointF(5, 5)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(up, &press);
        QEventLoop held;
        QTimer::singleShot(2000, &held, &QEventLoop::quit);
        held.exec();
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), up->mapToGlobal(QPointF(5, 5)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(up, &release);
        QCoreApplication::processEvents();
        state.counters["steps"] = std::round((editor.bpmAdjust() - before) / 0.01);
        state.counters["override_writes"] = writes;
        state.counters["corrections"] = corrections;
    }
}
BENCHMARK(BM_HoldNudgeTwoSeconds)->Unit(benchmark::kMillisecond)->Iterations(1);

// About a millisecond of arithmetic on a quiet machine, the same every time.
void fixedWork() {
    std::uint32_t x = 1;
    for (int i = 0; i < 800'000; ++i) {
        x = x * 1664525u + 1013904223u;
    }
    benchmark::DoNotOptimize(x);
}

// A cue dragged across the editor for two seconds (a pointer move every 16 ms, 120 moves), the
// playing track one of a 50,000-track library whose cue store holds 400,000 cues, with the cue
// list panel hidden (0) or shown (1), the pointer on the cue before the press. Per move: the UI
// thread's CPU time from the move to the end of what it set off (the waveform's frame, the pads,
// the cue list; the store is handed the cue once, after the release), and of it the frame: the
// window's repaint of what the move marked as changed, as the window system would ask for it.
void BM_CueDragInTheEditor(benchmark::State& state) {
    benchWidgetApp();
    QTemporaryDir dir;
    AppRoot root(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
    FakePlaybackBackend* player = nullptr;
    root.get<PlaybackBackendFactory>().create = [&player] {
        auto made = std::make_unique<FakePlaybackBackend>();
        player = made.get();
        return made;
    };
    QCoro::waitFor(root.prefs().setString(QString::fromLatin1(CueService::kCuesKey), largeCueStore()));
    QCoro::waitFor(root.get<CueService>().load());
    AnalysisMap library;
    for (int i = 0; i < 50'000; ++i) {
        library.insert(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')),
                       benchAnalysis(i, QStringLiteral("/home/dj/Music/")));
    }
    root.get<AnalysisCacheNotifier>().setState(library);
    playWithWaveform(root, QStringLiteral("drag"));
    // The editor maps the pointer to times through the player's length.
    player->emitDuration(std::chrono::milliseconds(360'000));
    CueServiceNotifier& cues = root.get<CueServiceNotifier>();
    QString dragged;
    for (int i = 0; i < 16; ++i) {
        const TrackCue cue = cues.addCue(10'000 + i * 21'000, QStringLiteral("drag"), kAllCueTypes[i % 8],
                                         std::nullopt, i % 3 == 0 ? std::optional<QString>(QStringLiteral("note")) : std::nullopt);
        if (i == 5) {
            dragged = cue.id;
        }
    }
    root.get<CueListPanelVisibleHolder>().set(state.range(0) != 0);
    ExpandedWaveform editor(root);
    editor.resize(1600, 300);
    editor.show();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
    WaveformArea* area = editor.area();
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, area->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(area, &e);
    };
    // The cue at 115 s: its marker's place at zoom 1.
    const double cueX = 115'000.0 / 360'000.0 * area->width();
    const double y = area->height() / 2.0;
    for (auto _ : state) {
        // The pointer comes onto the cue before pressing it, as a DJ's does: the cue's tooltip
        // shows, and stays through the drag.
        send(QEvent::MouseMove, QPointF(cueX, y), Qt::NoButton, Qt::NoButton);
        QCoreApplication::processEvents();
        send(QEvent::MouseButtonPress, QPointF(cueX, y), Qt::LeftButton, Qt::LeftButton);
        QCoreApplication::processEvents();
        double slowest = 0;
        double total = 0;
        double slowestFrame = 0;
        double frames = 0;
        qint64 furthest = 0;
        int slowestMove = 0;
        double slowestHandling = 0;
        const std::chrono::nanoseconds saveCodeStart = root.get<CueService>().saveThreadTime();
        std::vector<double> fixedWorkMs;
        QElapsedTimer paced;
        paced.start();
        constexpr int kMoves = 120;
        for (int move = 1; move <= kMoves; ++move) {
            // Right for a second and back again.
            const double offset = move <= kMoves / 2 ? move * 8.0 : (kMoves - move) * 8.0;
            const double start = threadCpuMs();
            send(QEvent::MouseMove, QPointF(cueX + offset + 4, y), Qt::NoButton, Qt::LeftButton);
            const double handled = threadCpuMs();
            // The frame the move set off: what it marked as changed, drawn as the window system
            // would have it drawn.
            QCoreApplication::sendPostedEvents(&editor, QEvent::UpdateRequest);
            const double painted = threadCpuMs();
            QCoreApplication::processEvents();
            const double done = threadCpuMs();
            if (done - start > slowest) {
                slowest = done - start;
                slowestMove = move;
                slowestHandling = handled - start;
            }
            total += done - start;
            slowestFrame = std::max(slowestFrame, painted - handled);
            frames += painted - handled;
            furthest = std::max(furthest, root.get<CueService>().getCueById(dragged)->positionMs);
            // The machine's own share in the slowest figures: a fixed piece of arithmetic timed
            // the same way between the moves. On a shared virtual machine a thread is at times
            // charged for milliseconds it did not run, wherever it happens to be.
            const double fixedStart = threadCpuMs();
            fixedWork();
            fixedWorkMs.push_back(threadCpuMs() - fixedStart);
            // The next move 16 ms after this one, the loop free meanwhile (the store's saves).
            const qint64 wait = move * 16 - paced.elapsed();
            if (wait > 0) {
                QEventLoop pause;
                QTimer::singleShot(int(wait), &pause, &QEventLoop::quit);
                pause.exec();
            }
        }
        // The UI thread's time in the store's save code while the pointer moved (the pauses
        // between the moves included).
        state.counters["drag_save_code_ui_ms"] =
            double((root.get<CueService>().saveThreadTime() - saveCodeStart).count()) / 1e6;
        send(QEvent::MouseButtonRelease, QPointF(cueX + 4, y), Qt::LeftButton, Qt::NoButton);
        QCoreApplication::processEvents();
        state.SetIterationTime(total / kMoves / 1e3);
        state.counters["move_ui_ms_max"] = slowest;
        // Which move it was, and of it the move's own handling (the rest is the loop's turn after it).
        state.counters["slowest_move"] = slowestMove;
        state.counters["slowest_move_handling_ms"] = slowestHandling;
        state.counters["frame_ui_ms_mean"] = frames / kMoves;
        state.counters["frame_ui_ms_max"] = slowestFrame;
        state.counters["list_rebuilds"] = editor.cueListPanel()->rebuildCount();
        std::sort(fixedWorkMs.begin(), fixedWorkMs.end());
        state.counters["fixed_work_ms_median"] = fixedWorkMs[fixedWorkMs.size() / 2];
        state.counters["fixed_work_ms_max"] = fixedWorkMs.back();
        // How far the cue went with the pointer (from 115 s), and where it ended.
        state.counters["cue_furthest_ms"] = double(furthest);
        state.counters["cue_at_ms"] = double(root.get<CueService>().getCueById(dragged)->positionMs);
    }
}
BENCHMARK(BM_CueDragInTheEditor)->Arg(0)->Arg(1)->ArgNames({"panel"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

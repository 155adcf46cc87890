#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QCoro/QCoroTask>

#include "../tests/support/fake_playback_backend.h"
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
#include "ui/desktop/waveform/editor_controls.h"
#include "ui/desktop/waveform/expanded_waveform.h"
#include "ui/desktop/waveform/full_waveform_painter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

// The expanded waveform editor: painting its waveform area, and a cue drag over a very large cue
// store (each move changes the store, which saves on a worker; the UI thread's share is measured).
namespace {

QApplication& editorBenchApp() {
    static int argc = 1;
    static char name[] = "bench_waveform_editor";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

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
    for (int i = 0; i < 30; ++i) {
        CommunityZone zone;
        zone.type = QString::fromLatin1(kinds[i % 6]);
        zone.start = i * 19.0;
        zone.end = zone.start + 12;
        zone.confidence = 0.3 + 0.02 * i;
        zone.djCount = i;
        in.communityZones.append(zone);
    }
    return in;
}

void BM_PaintWaveformArea(benchmark::State& state) {
    editorBenchApp();
    const FullWaveformPainter painter(tenMinuteTrack(double(state.range(0))));
    QImage image(1920, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(0xFF060610u);
        QPainter p(&image);
        painter.paint(p, image.size());
    }
}
BENCHMARK(BM_PaintWaveformArea)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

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
    editorBenchApp();
    QTemporaryDir dir;
    AppRoot root(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
    QCoro::waitFor(root.prefs().setString(QString::fromLatin1(CueService::kCuesKey), largeCueStore()));
    QCoro::waitFor(root.get<CueService>().load());
    CueServiceNotifier& notifier = root.get<CueServiceNotifier>();
    const QString dragged = QStringLiteral("cue_1700000000000_200001"); // a track in the middle
    for (auto _ : state) {
        QElapsedTimer uiThread;
        qint64 total = 0;
        for (int move = 0; move < 200; ++move) {
            uiThread.start();
            notifier.moveCue(dragged, 1000 + move * 50);
            QCoreApplication::processEvents(); // the save's share: hand-over and the store's write
            total += uiThread.nsecsElapsed();
        }
        state.SetIterationTime(double(total) / 1e9 / 200); // per move
        // The saves still coming: only the UI thread's time counts, not the worker's.
        qint64 saveShare = 0;
        while (root.get<CueService>().hasPendingSave()) {
            uiThread.start();
            QCoreApplication::processEvents();
            saveShare += uiThread.nsecsElapsed();
            QThread::msleep(1);
        }
        state.counters["trailing_save_ui_ms"] = double(saveShare) / 1e6;
    }
}
BENCHMARK(BM_CueDragOnALargeStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Holding the BPM nudge for two seconds: every step shows at once, the override store and the
// community get the settled value once, after the release.
void BM_HoldNudgeTwoSeconds(benchmark::State& state) {
    editorBenchApp();
    QTemporaryDir dir;
    AppRoot root(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
    root.get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
    AudioAnalysis analysis;
    analysis.tempo.bpm = 124;
    analysis.duration = 360;
    analysis.fingerprint = QStringLiteral("fp-hold");
    root.get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("hold"), analysis);
    TrackMeta track;
    track.id = QStringLiteral("hold");
    track.title = QStringLiteral("Hold");
    QCoro::waitFor(root.get<DesktopPlayerNotifier>().playTrack(track));
    QCoro::waitFor(root.get<WaveformNotifier>().generateWaveform(
        root.get<AnalysisCacheNotifier>().state().value(QStringLiteral("hold")), std::nullopt,
        QStringLiteral("hold"), 360));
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

} // namespace

BENCHMARK_MAIN();

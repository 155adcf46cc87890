#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "../tests/support/fake_playback_backend.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/library_table_state.h"
#include "providers/mini_waveform_cache_notifier.h"
#include "providers/track_overrides_provider.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/track_table_view.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>

// The library page over a generated library of 50,000 tracks: from a search text reaching the
// table to its repaint, a sort by each column, and scrolling the whole table with thumbnails and
// waveform previews.
// The typing pause of the search field (300 ms by design) is not part of the measurement.
namespace {

constexpr int kTracks = 50'000;

QApplication& app() {
    return benchWidgetApp();
}


// The notifier takes one track at a time (a copy of its map for each); a generated library sets
// the whole map at once through the notifier's own setter.
struct WaveformFill : MiniWaveformCacheNotifier {
    static void set(MiniWaveformCacheNotifier& notifier, QHash<QString, MiniWaveformBarsPtr> map) {
        (notifier.*(&WaveformFill::setState))(std::move(map));
    }
};

MiniWaveformBars makeBars(int i) {
    MiniWaveformBars bars{};
    for (int k = 0; k < kMiniWaveformBars; ++k) {
        const int v = (i * 31 + k * 17) % 256;
        bars[std::size_t(k)] = {quint8(v), quint8(255 - v), quint8((v * 3) % 256)};
    }
    return bars;
}

QByteArray smallPng() {
    QImage image(120, 120, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Page {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<DesktopTrackTable> page;

    Page() {
        app();
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        const QByteArray png = smallPng();
        auto& artwork = root->get<LibraryArtworkSource>();
        // Every third track has a cached picture; the others answer "none" after a turn.
        artwork.cached = [png](const QString& id) {
            return id.back().unicode() % 3 == 0 ? std::optional<QByteArray>(png) : std::nullopt;
        };
        artwork.fetch = [](TrackMeta) -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
        AnalysisMap map;
        QHash<QString, MiniWaveformBarsPtr> previews;
        for (int i = 0; i < kTracks; ++i) {
            const QString id = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
            AnalysisPtr analysis = benchAnalysis(i, QStringLiteral("/home/dj/Music/"));
            if (i == 0) { // the one a bench plays: its file must exist
                AudioAnalysis playable = *analysis;
                playable.track.filePath = dir.filePath(QStringLiteral("playing.mp3"));
                QFile(playable.track.filePath).open(QIODevice::WriteOnly);
                analysis = makeAnalysisPtr(std::move(playable));
            }
            map.insert(id, analysis);
            previews.insert(id, std::make_shared<const MiniWaveformBars>(makeBars(i))); // every row draws its waveform preview
        }
        root->get<AnalysisCacheNotifier>().setState(map);
        WaveformFill::set(root->get<MiniWaveformCacheNotifier>(), std::move(previews));
        page = std::make_unique<DesktopTrackTable>(*root);
        page->resize(1600, 900);
        page->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // The change reaches the table on the next turn; then one synchronous paint.
    void repaint() {
        settle();
        page->view()->viewport()->repaint();
    }
};

// The searches a DJ types, in turn, the last one clearing the search.
QString searchText(int n) {
    static const QString texts[] = {QStringLiteral("t"),         QStringLiteral("tr"),    QStringLiteral("track 4"),
                                    QStringLiteral("artist 12"), QStringLiteral("house"), QString()};
    return texts[std::size_t(n) % std::size(texts)];
}

Page& shared() {
    static Page* page = new Page;
    return *page;
}

void BM_SearchToRepaint(benchmark::State& state) {
    Page& p = shared();
    int n = 0;
    for (auto _ : state) {
        p.root->get<TrackTableSearchHolder>().set(searchText(n++));
        p.repaint();
    }
    p.root->get<TrackTableSearchHolder>().set(QString());
    p.repaint();
}
BENCHMARK(BM_SearchToRepaint)->Unit(benchmark::kMillisecond);

// The same while a track plays: then every new list is also handed to the player as its queue.
void BM_SearchToRepaintWhilePlaying(benchmark::State& state) {
    Page& p = shared();
    auto& player = p.root->get<DesktopPlayerNotifier>();
    const QString playableId(32, QLatin1Char('0'));
    const QList<TrackMeta>& all = p.root->get<AllTracksProvider>().get();
    const TrackMeta playable =
        *std::find_if(all.cbegin(), all.cend(), [&](const TrackMeta& t) { return t.id == playableId; });
    QCoro::waitFor(player.playTrack(playable, p.page->visibleTracks()));
    p.settle();
    int n = 0;
    for (auto _ : state) {
        p.root->get<TrackTableSearchHolder>().set(searchText(n++));
        p.repaint();
    }
    if (!player.state().currentTrack) {
        state.SkipWithError("no track loaded");
    }
    QCoro::waitFor(player.stop());
    p.root->get<TrackTableSearchHolder>().set(QString());
    p.repaint();
}
BENCHMARK(BM_SearchToRepaintWhilePlaying)->Unit(benchmark::kMillisecond);

// One track's edit (a new genre in the edit dialog) until the table shows it repainted: the
// library list and the table's index and rows follow the change. UI-thread CPU, the store's
// write on its worker aside.
void BM_OverrideEditToRepaint(benchmark::State& state) {
    Page& p = shared();
    const QString id = QStringLiteral("%1").arg(7, 32, 16, QLatin1Char('0'));
    int n = 0;
    for (auto _ : state) {
        TrackOverride edit;
        edit.style = n++ % 2 ? QStringLiteral("acid techno") : QStringLiteral("breaks");
        const double start = threadCpuMs();
        QCoro::waitFor(p.root->get<TrackOverridesNotifier>().setOverride(id, edit));
        p.repaint();
        state.SetIterationTime((threadCpuMs() - start) / 1e3);
    }
}
BENCHMARK(BM_OverrideEditToRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SortByColumn(benchmark::State& state) {
    Page& p = shared();
    const auto field = SortField(state.range(0));
    state.SetLabel(toString(field).toStdString());
    bool ascending = true;
    for (auto _ : state) {
        p.root->get<TrackTableSortHolder>().set({field, ascending ? SortDirection::asc : SortDirection::desc});
        ascending = !ascending;
        p.repaint();
    }
}
BENCHMARK(BM_SortByColumn)->DenseRange(int(SortField::recent), int(SortField::year))->Unit(benchmark::kMillisecond);

// One step scrolls a viewport's height and paints; the counters are the slowest step of a pass
// over the whole table (the UI thread's longest block while scrolling: wall time, and the UI
// thread's own CPU time) and the UI thread's CPU time per step.
void BM_ScrollWholeTableWithArtwork(benchmark::State& state) {
    Page& p = shared();
    p.root->get<TrackTableSortHolder>().set({SortField::recent, SortDirection::desc});
    p.repaint();
    QScrollBar* bar = p.page->view()->verticalScrollBar();
    double slowest = 0;
    double slowestCpu = 0;
    double totalCpu = 0;
    int steps = 0;
    for (auto _ : state) {
        bar->setValue(0);
        p.settle();
        while (bar->value() < bar->maximum()) {
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = threadCpuMs();
            bar->setValue(bar->value() + p.page->view()->viewport()->height());
            p.page->view()->requestVisibleArtwork(); // as if scrolling had settled after every step
            p.page->view()->viewport()->repaint();
            QCoreApplication::processEvents();
            slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
            const double cpu = threadCpuMs() - cpuStart;
            slowestCpu = std::max(slowestCpu, cpu);
            totalCpu += cpu;
            ++steps;
        }
    }
    state.counters["slowest_step_ms"] = slowest;
    state.counters["slowest_step_ui_cpu_ms"] = slowestCpu;
    state.counters["ui_cpu_ms_per_step"] = steps ? totalCpu / steps : 0;
    state.counters["steps"] = steps;
}
BENCHMARK(BM_ScrollWholeTableWithArtwork)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>

#include "../tests/support/fake_playback_backend.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/mini_waveform_cache_notifier.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/track_table_view.h"

#include "bench_support.h"
#include "support/generated_analyses.h"
#include "support/library_page_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

// Scrolling the library page of 50,000 engine-analysed tracks whose waveform points the store
// keeps apart on disk (2 points a second, 3 to 8 minutes): no row has its waveform bars yet, so
// each page shown reads its rows' points, checks them against their records' marks, parses them
// and makes their bars. One step scrolls a viewport's height, paints, and waits (sleeping) until
// every row shown has its bars; the counters are the UI thread's CPU time per page and the wall
// time until a page's bars are there.
namespace {

constexpr int kTracks = 50'000;
constexpr int kPages = 60;
constexpr int kMostRowsPerPage = 60;

const QString kPointsKey =
    QString::fromLatin1(WaveformData::kApartCollection.data(), qsizetype(WaveformData::kApartCollection.size()));

int trackNumber(const QString& id) {
    return id.toInt(nullptr, 16);
}

using library_page_bench::waitUntil;

struct ApartPage {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<DesktopTrackTable> page;
    int rowsPerPage = 0;

    ApartPage() {
        benchWidgetApp();
        SqlitePreferenceStore::Options options;
        options.onDiskCollections = {kPointsKey};
        root = std::make_unique<AppRoot>(
            SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db")), std::move(options)));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        AnalysisMap map;
        map.reserve(kTracks);
        for (int i = 0; i < kTracks; ++i) {
            AudioAnalysis a = makeGeneratedAnalysis(i, WaveformDensity::engine);
            a.waveformData = WaveformData::keptApart(WaveformData::pointsHash(a.waveformData.json()));
            map.insert(generatedTrackId(i), makeAnalysisPtr(std::move(a)));
        }
        root->get<AnalysisCacheNotifier>().setState(map);
        root->get<TrackTableSortHolder>().set({SortField::recent, SortDirection::desc});
        page = std::make_unique<DesktopTrackTable>(*root);
        page->resize(1600, 900);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        // The points of the rows the pages scrolled over show, as the store keeps them, written
        // before any row asks for them.
        QList<PreferenceCollection::Entry> points;
        const int rows = std::min<int>(int(page->visibleRows().size()), (kPages + 2) * kMostRowsPerPage);
        for (int r = 0; r < rows; ++r) {
            const QString id = page->visibleRows().at(r).id;
            points.append({id, makeGeneratedAnalysis(trackNumber(id), WaveformDensity::engine).waveformData.json()});
        }
        QCoro::waitFor(root->prefs().setCollection(
            kPointsKey, PreferenceCollection(PreferenceCollection::Shape::object, std::move(points))));
        root->prefs().flush();
        page->show();
        TrackTableView* view = page->view();
        if (!waitUntil([&] { return pageHasBars(); })) {
            qFatal("the first page's waveform bars did not come");
        }
        rowsPerPage = view->rowAt(view->viewport()->height() - 1) - view->rowAt(0) + 1;
        if (rowsPerPage > kMostRowsPerPage) {
            qFatal("more rows on a page than have points");
        }
    }

    bool pageHasBars() const {
        TrackTableView* view = page->view();
        const int first = view->rowAt(0);
        int last = view->rowAt(view->viewport()->height() - 1);
        last = last < 0 ? int(page->visibleRows().size()) - 1 : last;
        const auto& previews = root->get<MiniWaveformCacheNotifier>();
        for (int r = std::max(0, first); r <= last; ++r) {
            if (!previews.find(page->visibleRows().at(r).id)) {
                return false;
            }
        }
        return true;
    }
};

void BM_ScrollRowsWithWaveformPointsApart(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<ApartPage>();
        QScrollBar* bar = p->page->view()->verticalScrollBar();
        state.ResumeTiming();
        double totalCpu = 0;
        double slowestCpu = 0;
        double totalWall = 0;
        int steps = 0;
        for (int step = 0; step < kPages; ++step) {
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = threadCpuMs();
            bar->setValue(bar->value() + p->page->view()->viewport()->height());
            p->page->view()->viewport()->repaint();
            if (!waitUntil([&] { return p->pageHasBars(); })) {
                state.SkipWithError("a page's waveform bars did not come");
                return;
            }
            const double cpu = threadCpuMs() - cpuStart;
            totalCpu += cpu;
            slowestCpu = std::max(slowestCpu, cpu);
            totalWall += timer.nsecsElapsed() / 1e6;
            ++steps;
        }
        state.counters["ui_cpu_ms_per_page"] = totalCpu / steps;
        state.counters["slowest_page_ui_cpu_ms"] = slowestCpu;
        state.counters["wall_ms_to_bars_per_page"] = totalWall / steps;
        state.counters["rows_per_page"] = p->rowsPerPage;
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ScrollRowsWithWaveformPointsApart)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

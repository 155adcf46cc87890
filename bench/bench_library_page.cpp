#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "../tests/support/fake_playback_backend.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/track_table_view.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

// The library page over a generated library of 50,000 tracks: from a search text reaching the
// table to its repaint, a sort by each column, and scrolling the whole table with thumbnails.
// The typing pause of the search field (300 ms by design) is not part of the measurement.
namespace {

constexpr int kTracks = 50'000;

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_library_page";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

AnalysisPtr makeAnalysis(int i) {
    static const char* genres[] = {"techno", "tech house", "trance", "drum & bass", "ambient", "hip-hop", "disco"};
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("%1 - Track %2.mp3").arg(i % 997).arg(i);
    a.track.filePath = QStringLiteral("/home/dj/Music/") + a.track.fileName;
    a.track.title = QStringLiteral("Track %1 Night Drive").arg(i);
    a.track.artist = QStringLiteral("Artist %1").arg(i % 997);
    a.tempo.bpm = 120.0 + (i % 200) / 10.0;
    a.energy.energyDJ = 1 + i % 10;
    a.key.key = QStringLiteral("Am");
    a.key.camelot = QStringLiteral("%1%2").arg(1 + i % 12).arg(i % 2 ? 'A' : 'B');
    a.genre = QString::fromLatin1(genres[i % 7]);
    a.duration = 180 + i % 300;
    a.year = QString::number(1990 + i % 35);
    a.trackType = i % 3 ? QStringLiteral("peak") : QStringLiteral("warmup");
    a.analyzedAt = Timestamp::fromDateTime(QDateTime(QDate(2025, 1, 1), QTime(0, 0)).addSecs(i * 60));
    return makeAnalysisPtr(std::move(a));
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
        for (int i = 0; i < kTracks; ++i) {
            map.insert(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')), makeAnalysis(i));
        }
        root->get<AnalysisCacheNotifier>().setState(map);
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

Page& shared() {
    static Page* page = new Page;
    return *page;
}

void BM_SearchToRepaint(benchmark::State& state) {
    Page& p = shared();
    const QString texts[] = {QStringLiteral("t"), QStringLiteral("tr"), QStringLiteral("track 4"),
                             QStringLiteral("artist 12"), QStringLiteral("house"), QString()};
    int n = 0;
    for (auto _ : state) {
        p.root->get<TrackTableSearchHolder>().set(texts[n++ % std::size(texts)]);
        p.repaint();
    }
    p.root->get<TrackTableSearchHolder>().set(QString());
    p.repaint();
}
BENCHMARK(BM_SearchToRepaint)->Unit(benchmark::kMillisecond);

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

// One step scrolls a viewport's height and paints; the counter is the slowest step of a pass
// over the whole table, the UI thread's longest block while scrolling.
void BM_ScrollWholeTableWithArtwork(benchmark::State& state) {
    Page& p = shared();
    p.root->get<TrackTableSortHolder>().set({SortField::recent, SortDirection::desc});
    p.repaint();
    QScrollBar* bar = p.page->view()->verticalScrollBar();
    double slowest = 0;
    int steps = 0;
    for (auto _ : state) {
        bar->setValue(0);
        p.settle();
        while (bar->value() < bar->maximum()) {
            QElapsedTimer timer;
            timer.start();
            bar->setValue(bar->value() + p.page->view()->viewport()->height());
            p.page->view()->requestVisibleArtwork(); // as if scrolling had settled after every step
            p.page->view()->viewport()->repaint();
            QCoreApplication::processEvents();
            slowest = std::max(slowest, timer.nsecsElapsed() / 1e6);
            ++steps;
        }
    }
    state.counters["slowest_step_ms"] = slowest;
    state.counters["steps"] = steps;
}
BENCHMARK(BM_ScrollWholeTableWithArtwork)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

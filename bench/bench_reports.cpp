#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>

#include "bench_support.h"
#include "l10n/app_localizations.h"
#include "platform/file_dialogs.h"
#include "services/reports/pdf_export_service.h"
#include "support/generated_library.h"

#include <benchmark/benchmark.h>

#include <algorithm>

// The printable reports, from the chosen folder to the written file: the library report of a
// 50,000-track library (its 100 track-list pages) and the session report of a 500-track set whose
// harmonic journey runs over a page. Besides the wall time, the longest the UI thread went
// without running its event loop while the report was made (a 1 ms timer's largest gap) and the
// UI thread's own CPU time.
namespace {

class BenchReportFolder : public FileDialogs {
public:
    explicit BenchReportFolder(QString folder) : m_folder(std::move(folder)) {}
    QCoro::Task<QStringList> openFiles(QString, QStringList) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString) override {
        std::optional<QString> answer = m_folder; // a copy: GCC 12 moves a member named in co_return
        co_return answer;
    }

private:
    QString m_folder;
};

OverridesMap benchReportOverrides(const QList<TrackMeta>& tracks) {
    OverridesMap overrides;
    for (qsizetype i = 0; i < tracks.size(); i += 10) {
        TrackOverride o;
        o.style = QStringLiteral("Minimal");
        o.energy = QStringLiteral("alta");
        overrides.insert(tracks.at(i).id, o);
    }
    return overrides;
}

template <class Start> void runReportBenchmark(benchmark::State& state, Start start) {
    benchWidgetApp();
    double worstGapMs = 0;
    double uiCpuMs = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        double gap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            gap = std::max(gap, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        const double cpuBefore = threadCpuMs();
        sinceTick.start();
        ticker.start();
        const PdfExportResult result = QCoro::waitFor(start());
        ticker.stop();
        uiCpuMs = threadCpuMs() - cpuBefore;
        worstGapMs = std::max(worstGapMs, gap);
        if (!result.success) {
            state.SkipWithError(result.error.value_or(QString()).toStdString().c_str());
            return;
        }
    }
    state.counters["ui_gap_ms"] = worstGapMs;
    state.counters["ui_cpu_ms"] = uiCpuMs;
}

void BM_LibraryReport50k(benchmark::State& state) {
    const QList<TrackMeta>& tracks = generatedLibrary();
    const OverridesMap overrides = benchReportOverrides(tracks);
    QTemporaryDir dir;
    BenchReportFolder folder(dir.path());
    const AppLocalizationsEs l10n;
    runReportBenchmark(
        state, [&] { return PdfExportService::exportLibraryReport(&folder, l10n, overrides, tracks); });
}

void BM_SessionReport500(benchmark::State& state) {
    const QList<TrackMeta> tracks = generatedLibrary().mid(0, 500);
    const SavedSession session(QStringLiteral("1"), QStringLiteral("Marathon #1"), Timestamp::now(), tracks,
                               QStringLiteral("harmonic"), QStringLiteral("peak_time"));
    const OverridesMap overrides = benchReportOverrides(tracks);
    QTemporaryDir dir;
    BenchReportFolder folder(dir.path());
    const AppLocalizationsEn l10n;
    runReportBenchmark(
        state, [&] { return PdfExportService::exportSessionReport(&folder, l10n, overrides, session); });
}

} // namespace

BENCHMARK(BM_LibraryReport50k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SessionReport500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();

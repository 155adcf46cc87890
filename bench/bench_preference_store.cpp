#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "platform/sqlite_preference_store.h"
#include "support/generated_analyses.h"
#include "support/process_memory.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>

// The preference store with the largest value it holds in practice: an analysis cache of a large
// library, about 200 MB of JSON text; and the store of a library of engine-analysed tracks opened
// with its analyses held in memory or kept on disk.
namespace {

constexpr qsizetype kValueChars = 200 * 1000 * 1000;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_preference_store";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

struct Fixture {
    QTemporaryDir dir;
    QString value;

    Fixture() {
        application();
        // JSON-like ASCII text, so the UTF-8 form is as large as the number of characters.
        const QString pattern = QStringLiteral("{\"bpm\":128.0,\"key\":\"8A\",\"energy\":7},");
        value = pattern.repeated(kValueChars / pattern.size());
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_WriteAndFlush200MB(benchmark::State& state) {
    Fixture& f = fixture();
    const auto store = SqlitePreferenceStore::open(f.path("write.sqlite"));
    for (auto _ : state) {
        store->setString(QStringLiteral("analysis_cache_v1"), f.value);
        store->flush();
    }
    state.SetBytesProcessed(state.iterations() * f.value.size());
}
BENCHMARK(BM_WriteAndFlush200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReopenRead200MB(benchmark::State& state) {
    Fixture& f = fixture();
    const QString path = f.path("read.sqlite");
    {
        const auto store = SqlitePreferenceStore::open(path);
        store->setString(QStringLiteral("analysis_cache_v1"), f.value);
    }
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto store = SqlitePreferenceStore::open(path);
        const std::optional<QString> read = store->getString(QStringLiteral("analysis_cache_v1"));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!read || read->size() != f.value.size()) {
            state.SkipWithError("the value read back differs");
        }
    }
    state.SetBytesProcessed(state.iterations() * f.value.size());
}
BENCHMARK(BM_ReopenRead200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// How long the calling thread is held by a write of 200 MB: only the call itself is timed; the
// commit that follows is not. Each iteration replaces a value that nothing else holds any more.
void BM_SetString200MBBlocksCaller(benchmark::State& state) {
    Fixture& f = fixture();
    const auto store = SqlitePreferenceStore::open(f.path("blocked.sqlite"));
    for (auto _ : state) {
        QString value = f.value;
        value.detach(); // a value of its own, as a caller building a new cache text would have
        QElapsedTimer timer;
        timer.start();
        store->setString(QStringLiteral("analysis_cache_v1"), std::move(value));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        store->flush();
    }
}
BENCHMARK(BM_SetString200MBBlocksCaller)->Unit(benchmark::kMicrosecond)->Iterations(5)->UseManualTime();

// Opening the store of a generated library of engine-analysed tracks (what bench_start generates
// and keeps in the temporary folder: run it first), with the analyses held in memory as today,
// kept on disk, or held without their waveform points, which are kept apart on disk; and reading
// a screenful of them (of their points, when kept apart). Arguments: tracks, layout (0: held,
// 1: on disk, 2: points apart). MIREVO_BENCH_POINTS_APART=0/1 runs only the layouts without/with
// the points apart. With the points apart, the store is converted first (the first start after
// the update), which is measured once: conversion_s and the resident memory it took at most.
void BM_OpenLibraryStore(benchmark::State& state) {
    application();
    const int tracks = int(state.range(0));
    const int layout = int(state.range(1));
    const QByteArray only = qgetenv("MIREVO_BENCH_POINTS_APART");
    if (!only.isEmpty() && (only != "0") != (layout == 2)) {
        state.SkipWithError("left out by MIREVO_BENCH_POINTS_APART");
        return;
    }
    const QString source =
        QDir::temp().filePath(QStringLiteral("mirevo-bench-start/engine-%1-entries.sqlite").arg(tracks));
    if (!QFileInfo::exists(source)) {
        state.SkipWithError("no generated store: run bench_start at this size first");
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.sqlite"));
    QFile::copy(source, path);
    const QString key = QStringLiteral("analysis_cache_v1");
    const QString pointsKey = QStringLiteral("analysis_waveforms_v1");
    QStringList screenful;
    for (int i = 0; i < 30; ++i) {
        screenful.append(generatedTrackId(i * (tracks / 30)));
    }
    SqlitePreferenceStore::Options options;
    if (layout == 1) {
        options.onDiskCollections = {key};
    } else if (layout == 2) {
        options.membersApart = {{key, QByteArrayLiteral("waveformData"), pointsKey}};
        malloc_trim(0);
        const qint64 rssBefore = processStatusKb("VmRSS");
        qint64 rssPeak = rssBefore;
        QElapsedTimer timer;
        timer.start();
        auto store = SqlitePreferenceStore::open(path, options);
        store->declareCollection(key, {PreferenceCollection::Shape::object, {}});
        while (store->isConverting() || store->isMovingApart()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            rssPeak = std::max(rssPeak, processStatusKb("VmRSS"));
        }
        store->flush();
        state.counters["conversion_s"] = double(timer.nsecsElapsed()) / 1e9;
        state.counters["conversion_rss_peak_MB"] = double(rssPeak - rssBefore) / 1024;
    }
    for (auto _ : state) {
        malloc_trim(0);
        const qint64 rssBefore = processStatusKb("VmRSS");
        QElapsedTimer timer;
        timer.start();
        auto store = SqlitePreferenceStore::open(path, options);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        const qint64 rssOpen = processStatusKb("VmRSS");
        timer.restart();
        const QHash<QString, QByteArray> read =
            QCoro::waitFor(store->readEntries(layout == 2 ? pointsKey : key, screenful));
        const qint64 readNs = timer.nsecsElapsed();
        if (read.size() != screenful.size()) {
            state.SkipWithError("the screenful read back differs");
        }
        state.counters["rss_open_MB"] = double(rssOpen - rssBefore) / 1024;
        state.counters["read_30_ms"] = double(readNs) / 1e6;
    }
}
BENCHMARK(BM_OpenLibraryStore)
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Args({5000, 2})
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->Args({50000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// A whole library handed to the store with its waveform points inline, while the points are kept
// apart: what a sync's merge or a restored backup writes, every entry a new text. Timed: the call
// on the calling (UI) thread; commit_ms: until the writer has stored it and the store holds the
// records as stored. Each write differs from the one before in every record, not in the points.
void BM_SetLibraryWithPointsInline(benchmark::State& state) {
    application();
    const int tracks = int(state.range(0));
    const QString key = QStringLiteral("analysis_cache_v1");
    QTemporaryDir dir;
    SqlitePreferenceStore::Options options;
    options.membersApart = {{key, QByteArrayLiteral("waveformData"), QStringLiteral("analysis_waveforms_v1")}};
    const auto store = SqlitePreferenceStore::open(dir.filePath(QStringLiteral("preferences.sqlite")), options);
    int round = 0;
    for (auto _ : state) {
        const QByteArray prefix = "round" + QByteArray::number(round++) + "-";
        std::optional<QList<PreferenceCollection::Entry>> entries =
            PreferenceCollection::split({PreferenceCollection::Shape::object, {}},
                                        generatedLibraryText(tracks, prefix.constData(), WaveformDensity::engine));
        if (!entries) {
            state.SkipWithError("the generated library is no JSON object");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<bool> write =
            store->setCollection(key, PreferenceCollection(PreferenceCollection::Shape::object, std::move(*entries)));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        if (!QCoro::waitFor(std::move(write))) {
            state.SkipWithError("the write failed");
        }
        state.counters["commit_ms"] = double(timer.nsecsElapsed()) / 1e6;
    }
}
BENCHMARK(BM_SetLibraryWithPointsInline)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

// A restored backup: the library's whole text written together with the other synced keys and
// the pending mark (writeTogether), every entry a new text, with the library kept on disk (1) or
// its points apart (2). Timed: the call on the calling (UI) thread; commit_ms: until all of it is
// stored; texts_cut: the whole texts the store cut into entries on the calling thread (one: the
// library's). At 50,000 tracks: a restore replacing all 50,000 entries.
void BM_RestoreReplacingAllEntries(benchmark::State& state) {
    application();
    const int tracks = int(state.range(0));
    const QString key = QStringLiteral("analysis_cache_v1");
    QTemporaryDir dir;
    SqlitePreferenceStore::Options options;
    if (state.range(1) == 1) {
        options.onDiskCollections = {key};
    } else {
        options.membersApart = {
            {key, QByteArrayLiteral("waveformData"), QStringLiteral("analysis_waveforms_v1")}};
    }
    const auto store =
        SqlitePreferenceStore::open(dir.filePath(QStringLiteral("preferences.sqlite")), options);
    int round = 0;
    quint64 cut = 0;
    for (auto _ : state) {
        const QByteArray prefix = "round" + QByteArray::number(round++) + "-";
        QList<PreferenceWrite> writes{
            {key, generatedLibraryText(tracks, prefix.constData(), WaveformDensity::engine)},
            {QStringLiteral("track_overrides"), QByteArrayLiteral(R"({"t1":{"artist":"Ana"}})")},
            {QStringLiteral("saved_sessions"), QStringList{QStringLiteral(R"({"id":"s1"})")}},
            {QStringLiteral("cloud_sync_pending_v1"), true}};
        const quint64 cutBefore = store->textsCutHere();
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<bool> write = store->writeTogether(std::move(writes));
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        cut = store->textsCutHere() - cutBefore;
        timer.restart();
        if (!QCoro::waitFor(std::move(write))) {
            state.SkipWithError("the write failed");
        }
        state.counters["commit_ms"] = double(timer.nsecsElapsed()) / 1e6;
    }
    state.counters["texts_cut"] = double(cut);
}
BENCHMARK(BM_RestoreReplacingAllEntries)
    ->Args({5000, 1})
    ->Args({5000, 2})
    ->Args({50000, 1})
    ->Args({50000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

} // namespace

BENCHMARK_MAIN();

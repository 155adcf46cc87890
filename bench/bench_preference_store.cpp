#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "platform/sqlite_preference_store.h"

#include <benchmark/benchmark.h>

#include <chrono>

// The preference store with the largest value it holds in practice: an analysis cache of a large
// library, about 200 MB of JSON text.
namespace {

constexpr qsizetype kValueChars = 200 * 1000 * 1000;

struct Fixture {
    int argc = 1;
    char name[32] = "bench_preference_store";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
    QString value;

    Fixture() {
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

} // namespace

BENCHMARK_MAIN();

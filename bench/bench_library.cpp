#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "models/audio_analysis.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/track_overrides_provider.h"
#include "app/program_entry.h"
#include "support/bench_application.h"
#include "support/engine_fixture.h"
#include "support/fixture_store.h"
#include "support/generated_analyses.h"
#include "support/process_memory.h"
#include "support/stall_probe.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

// A DJ's library of 50,000 analysed tracks: loading it from the preference store up to the first
// track list, saving it (how long the UI thread is blocked meanwhile, and what a save after adding
// five tracks costs the writer and the disk), restoring it whole, converting a store of the
// earlier layout, recomputing the track list after one override change, and one import batch of
// five analyses.
//
// The store benchmarks run for both layouts of the library's key: argument 1 is the store as the
// program keeps it (one entry per track, the waveform points apart) holding the engine-reply
// fixture (engine_fixture.h: the engine's records, 2 points a second, 3 to 8 minutes); argument 0
// keeps it one whole value (the layout of earlier versions), which holds at most 1 GB, so it has
// the earlier synthetic records of 200 points each (a text of about 400 MB).
namespace {

constexpr int kTracks = 50'000;
const QString kLibraryKey = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);

enum class Layout { whole = 0, keyed = 1 };

QCoreApplication& app() {
    return benchApplication();
}

QByteArray libraryText(Layout layout, const char* fingerprintPrefix) {
    return layout == Layout::keyed ? engineFixtureLibraryText(kTracks, fingerprintPrefix)
                                   : generatedLibraryText(kTracks, fingerprintPrefix);
}

// The library text of a layout whose fingerprints start with `prefix`, made once.
const QByteArray& libraryTextOnce(Layout layout, const char* prefix) {
    static std::map<std::pair<Layout, std::string>, QByteArray> texts;
    auto it = texts.find({layout, prefix});
    if (it == texts.end()) {
        it = texts.emplace(std::make_pair(layout, std::string(prefix)), libraryText(layout, prefix)).first;
    }
    return it->second;
}

// The stored library text of a layout.
const QByteArray& storedLibrary(Layout layout) {
    return libraryTextOnce(layout, "fp");
}

// The same library with every entry different (another fingerprint each): a restore of it
// replaces every entry.
const QByteArray& otherLibrary(Layout layout) {
    return libraryTextOnce(layout, "fq");
}

// A record added to the library of a layout.
AnalysisPtr addedAnalysis(Layout layout, int i) {
    return makeAnalysisPtr(layout == Layout::keyed ? makeEngineFixtureAnalysis(i) : makeGeneratedAnalysis(i));
}

QTemporaryDir& benchDir() {
    static QTemporaryDir dir;
    return dir;
}

std::unique_ptr<SqlitePreferenceStore> openStore(const QString& path, Layout layout) {
    return SqlitePreferenceStore::open(path, layout == Layout::keyed ? programStoreOptions()
                                                                      : SqlitePreferenceStore::Options{false});
}

// The store file holding the library in a layout, written once; every Library opens it as the
// program does at start-up (the store reads all its rows when it opens).
const QString& storeFile(Layout layout) {
    static std::map<Layout, QString> files;
    if (const auto it = files.find(layout); it != files.end()) {
        return it->second;
    }
    app(); // waiting for the write needs an event loop
    const QString path = benchDir().filePath(layout == Layout::keyed ? QStringLiteral("keyed.sqlite")
                                                                     : QStringLiteral("whole.sqlite"));
    if (layout == Layout::keyed) {
        copyStoreFile(engineFixtureStore(kTracks), path);
        return files.emplace(layout, path).first->second;
    }
    {
        AppRoot root(openStore(path, layout));
        root.get<AnalysisCacheNotifier>(); // the key is declared as the program declares it
        QCoro::waitFor(root.prefs().setStringUtf8(kLibraryKey, storedLibrary(layout)));
        root.prefs().flush();
    }
    return files.emplace(layout, path).first->second;
}

// A copy of the store file for a benchmark that writes into it, removed with this object (after
// the store that used it is closed).
struct ScratchStore {
    QString path;

    explicit ScratchStore(Layout layout) {
        static int copies = 0;
        path = benchDir().filePath(QStringLiteral("scratch-%1.sqlite").arg(++copies));
        QFile::copy(storeFile(layout), path);
    }
    ~ScratchStore() {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(path + QLatin1String(suffix));
        }
    }
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;
};

// Bytes this process handed to write calls so far (every file, the store's journal and database
// among them); the kernel's count, so nothing the store does escapes it.
double writtenBytes() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:")) {
            return line.mid(6).trimmed().toDouble();
        }
    }
    return 0;
}

struct Library {
    std::unique_ptr<AppRoot> root;

    explicit Library(Layout layout, const QString& file = {}) {
        app();
        root = std::make_unique<AppRoot>(openStore(file.isEmpty() ? storeFile(layout) : file, layout));
    }

    AnalysisCacheNotifier& cache() { return root->get<AnalysisCacheNotifier>(); }
    LibraryTracksProvider& tracks() { return root->get<LibraryTracksProvider>(); }
    TrackOverridesNotifier& overrides() { return root->get<TrackOverridesNotifier>(); }
    SqlitePreferenceStore& store() { return static_cast<SqlitePreferenceStore&>(root->prefs()); }
};

// What the writer did between two readings of its counters.
struct WriterWork {
    double writerMs = 0;
    double writtenMB = 0;      // bytes handed to write calls
    double journalPages = 0;   // pages SQLite wrote to its journal
    double entriesWritten = 0; // entries inserted, replaced or moved

    static WriterWork between(const SqlitePreferenceStore::WriteCounters& a, double writtenA,
                              const SqlitePreferenceStore::WriteCounters& b, double writtenB) {
        return {double(b.writerNs - a.writerNs) / 1e6, (writtenB - writtenA) / (1 << 20),
                double(b.pagesWritten - a.pagesWritten),
                double((b.entriesInserted + b.entriesReplaced + b.entriesMoved) -
                       (a.entriesInserted + a.entriesReplaced + a.entriesMoved))};
    }
    void add(const WriterWork& w) {
        writerMs += w.writerMs;
        writtenMB += w.writtenMB;
        journalPages += w.journalPages;
        entriesWritten += w.entriesWritten;
    }
    void report(benchmark::State& state, double times) const {
        state.counters["writer_ms"] = writerMs / times;
        state.counters["written_MB"] = writtenMB / times;
        state.counters["journal_pages"] = journalPages / times;
        state.counters["entries_written"] = entriesWritten / times;
    }
};

// What the user waits for at start-up: the store opened (it reads every row), the library read
// from it, and the first track list. Each run's wall time and its phases are printed as they are
// measured; the counters give the fastest and the slowest run.
void BM_LoadAndFirstTrackList(benchmark::State& state) {
    const Layout layout = Layout(state.range(0));
    storeFile(layout);
    double openMs = 0;
    double openCpuMs = 0;
    double cpuMs = 0;
    double fastestMs = std::numeric_limits<double>::infinity();
    double slowestMs = 0;
    int run = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMs();
        QElapsedTimer startup;
        startup.start();
        Library library(layout);
        const qint64 openedNs = startup.nsecsElapsed();
        openCpuMs = processCpuMs() - cpuBefore;
        QCoro::waitFor(library.cache().loadFromDisk());
        const qint64 loadedNs = startup.nsecsElapsed();
        benchmark::DoNotOptimize(library.tracks().get().size());
        const qint64 listedNs = startup.nsecsElapsed();
        cpuMs = processCpuMs() - cpuBefore;
        state.PauseTiming();
        openMs = double(openedNs) / 1e6;
        const double wallMs = double(listedNs) / 1e6;
        fastestMs = std::min(fastestMs, wallMs);
        slowestMs = std::max(slowestMs, wallMs);
        std::fprintf(stderr,
                     "start-up (%s) run %d: %.0f ms wall = store open %.0f + library read %.0f + first "
                     "track list %.0f; %.0f ms CPU over all threads\n",
                     layout == Layout::keyed ? "one entry per track" : "whole value", ++run, wallMs, openMs,
                     double(loadedNs - openedNs) / 1e6, double(listedNs - loadedNs) / 1e6, cpuMs);
        if (library.tracks().get().size() != kTracks) {
            state.SkipWithError("library did not load");
        }
        library.root.reset(); // freeing 50,000 records is not part of the start-up
        state.ResumeTiming();
    }
    state.counters["startup_fastest_ms"] = fastestMs;
    state.counters["startup_slowest_ms"] = slowestMs;
    state.counters["store_open_ms"] = openMs;
    state.counters["store_open_cpu_ms"] = openCpuMs;
    state.counters["process_cpu_ms"] = cpuMs;
    state.counters["stored_MB"] = double(QFileInfo(storeFile(layout)).size()) / (1 << 20);
}
BENCHMARK(BM_LoadAndFirstTrackList)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_SaveUiThreadStall(benchmark::State& state) {
    const Layout layout = Layout(state.range(0));
    const ScratchStore scratch(layout);
    Library library(layout, scratch.path);
    QCoro::waitFor(library.cache().loadFromDisk());
    UiStall worst;
    for (auto _ : state) {
        const UiStall stall = longestUiStall([&] { return library.cache().saveToDisk(); });
        worst.wallMs = std::max(worst.wallMs, stall.wallMs);
        worst.cpuMs = std::max(worst.cpuMs, stall.cpuMs);
    }
    state.counters["ui_stall_ms"] = double(worst.wallMs);
    state.counters["ui_stall_cpu_ms"] = worst.cpuMs;
}
BENCHMARK(BM_SaveUiThreadStall)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// What the library costs in memory as the program holds it (the engine-reply fixture, one entry
// per track, the points apart, the program's store options): resident memory once the library is
// loaded and its first track list made, then after every record was rewritten (a field of each
// changed, put as stored and saved, as the background pass and a whole-library edit of the
// analyses do) and again after a save with nothing changed; the peak. Each figure is taken after
// the program's own settling (the store's writer and the library's workers done, a few seconds of
// the event loop) and with freed memory handed back to the system, as the program does after its
// large releases.
void settleFor(int ms) {
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    malloc_trim(0);
}

// Allocated and in use, what the allocator holds of its own free space aside.
double heapInUseMB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1 << 20);
}

void BM_LibraryMemoryHeld(benchmark::State& state) {
    const ScratchStore scratch(Layout::keyed);
    for (auto _ : state) {
        Library library(Layout::keyed, scratch.path);
        QCoro::waitFor(library.cache().loadFromDisk());
        benchmark::DoNotOptimize(library.tracks().get().size());
        settleFor(4000);
        const double loadedMB = double(processStatusKb("VmRSS")) / 1024;
        const double loadedHeapMB = heapInUseMB();
        AnalysisMap rewritten;
        rewritten.reserve(library.cache().state().size());
        for (const AnalysisMap::Entry& entry : library.cache().state()) {
            AudioAnalysis changed = *entry.value;
            changed.subgenre = QStringLiteral("checked %1").arg(entry.key);
            rewritten.insert(entry.key, makeAnalysisPtr(std::move(changed)));
        }
        QCoro::waitFor(library.cache().addAsStored(std::move(rewritten)));
        QCoro::waitFor(library.cache().saveToDisk());
        settleFor(4000);
        const double rewrittenMB = double(processStatusKb("VmRSS")) / 1024;
        const double rewrittenHeapMB = heapInUseMB();
        library.cache().addAll(AnalysisMap());
        QCoro::waitFor(library.cache().saveToDisk());
        settleFor(2000);
        state.counters["loaded_MB"] = loadedMB;
        state.counters["loaded_heap_MB"] = loadedHeapMB;
        state.counters["after_rewrite_heap_MB"] = rewrittenHeapMB;
        state.counters["after_rewrite_MB"] = rewrittenMB;
        state.counters["after_resave_MB"] = double(processStatusKb("VmRSS")) / 1024;
        state.counters["peak_MB"] = double(processStatusKb("VmHWM")) / 1024;
        state.counters["tracks"] = double(library.cache().state().size());
    }
}
BENCHMARK(BM_LibraryMemoryHeld)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// An import batch of five analyses and the save that follows it (the debounced save of the
// import, here started at once): the time until it is committed, and the writer's share.
void BM_SaveAfterAddingFive(benchmark::State& state) {
    const Layout layout = Layout(state.range(0));
    const ScratchStore scratch(layout);
    Library library(layout, scratch.path);
    QCoro::waitFor(library.cache().loadFromDisk());
    library.cache().setSaveDelay(60'000'000); // saved here, not by the timer
    int next = 10 * kTracks;
    WriterWork total;
    for (auto _ : state) {
        state.PauseTiming();
        AnalysisMap batch;
        for (int i = 0; i < 5; ++i, ++next) {
            batch.insert(generatedTrackId(next), addedAnalysis(layout, next));
        }
        library.cache().addAll(batch);
        library.store().flush();
        const SqlitePreferenceStore::WriteCounters before = library.store().writeCounters();
        const double writtenBefore = writtenBytes();
        state.ResumeTiming();
        QCoro::waitFor(library.cache().saveToDisk());
        state.PauseTiming();
        total.add(
            WriterWork::between(before, writtenBefore, library.store().writeCounters(), writtenBytes()));
        state.ResumeTiming();
    }
    total.report(state, double(state.iterations()));
}
BENCHMARK(BM_SaveAfterAddingFive)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseRealTime();

// A restore writes the whole library as one text; each turn brings a library whose every entry
// differs from the stored one.
void BM_RestoreWholeLibrary(benchmark::State& state) {
    const Layout layout = Layout(state.range(0));
    otherLibrary(layout);
    const ScratchStore scratch(layout);
    Library library(layout, scratch.path);
    library.cache(); // declares the key, as in the program
    library.store().flush();
    int turn = 0;
    WriterWork total;
    for (auto _ : state) {
        const QByteArray& text = turn++ % 2 == 0 ? otherLibrary(layout) : storedLibrary(layout);
        const SqlitePreferenceStore::WriteCounters before = library.store().writeCounters();
        const double writtenBefore = writtenBytes();
        QCoro::waitFor(library.store().setStringUtf8(kLibraryKey, text));
        state.PauseTiming();
        total.add(
            WriterWork::between(before, writtenBefore, library.store().writeCounters(), writtenBytes()));
        state.ResumeTiming();
    }
    total.report(state, double(state.iterations()));
}
BENCHMARK(BM_RestoreWholeLibrary)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The first start after an update: the library stored whole is converted to its entries.
void BM_ConvertWholeStore(benchmark::State& state) {
    WriterWork total;
    for (auto _ : state) {
        state.PauseTiming();
        const ScratchStore scratch(Layout::whole);
        const double writtenBefore = writtenBytes();
        state.ResumeTiming();
        auto store = SqlitePreferenceStore::open(scratch.path);
        store->declareCollection(kLibraryKey, {PreferenceCollection::Shape::object, {}});
        store->flush();
        state.PauseTiming();
        total.add(WriterWork::between({}, writtenBefore, store->writeCounters(), writtenBytes()));
        if (!store->getCollection(kLibraryKey, PreferenceCollection::Shape::object)) {
            state.SkipWithError("nothing stored");
        }
        store.reset();
        state.ResumeTiming();
    }
    total.report(state, double(state.iterations()));
}
BENCHMARK(BM_ConvertWholeStore)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Cutting the library's whole text into its entries, as a conversion and a restore do.
void BM_SplitLibraryText(benchmark::State& state) {
    const QByteArray& text = storedLibrary(Layout::whole);
    double cpuMs = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuMs();
        const std::optional<QList<PreferenceCollection::Entry>> entries =
            PreferenceCollection::split({PreferenceCollection::Shape::object, {}}, text);
        cpuMs += processCpuMs() - cpuBefore;
        if (!entries || entries->size() != kTracks) {
            state.SkipWithError("not split");
        }
    }
    state.counters["process_cpu_ms"] = cpuMs / double(state.iterations());
}
BENCHMARK(BM_SplitLibraryText)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_TrackListAfterOneOverrideChange(benchmark::State& state) {
    const ScratchStore scratch(Layout::keyed);
    Library library(Layout::keyed, scratch.path);
    QCoro::waitFor(library.cache().loadFromDisk());
    library.tracks().get();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TrackOverride edit;
        edit.style = QStringLiteral("house %1").arg(n);
        QCoro::waitFor(library.overrides().setOverride(generatedTrackId(n++ % kTracks), edit));
        state.ResumeTiming();
        benchmark::DoNotOptimize(library.tracks().get().size());
    }
    state.counters["rebuilt"] = double(library.tracks().lastRebuildCount());
}
BENCHMARK(BM_TrackListAfterOneOverrideChange)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_AddAllFiveAndTrackList(benchmark::State& state) {
    const ScratchStore scratch(Layout::keyed);
    Library library(Layout::keyed, scratch.path);
    QCoro::waitFor(library.cache().loadFromDisk());
    library.tracks().get();
    library.cache().setSaveDelay(60'000'000); // the save is measured above
    int next = kTracks;
    for (auto _ : state) {
        state.PauseTiming();
        AnalysisMap batch;
        for (int i = 0; i < 5; ++i, ++next) {
            batch.insert(generatedTrackId(next), addedAnalysis(Layout::keyed, next));
        }
        state.ResumeTiming();
        library.cache().addAll(batch);
        benchmark::DoNotOptimize(library.tracks().get().size());
    }
    state.counters["rebuilt"] = double(library.tracks().lastRebuildCount());
}
BENCHMARK(BM_AddAllFiveAndTrackList)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

#include "constants/genre_families.h"
#include "domain/track_filter.h"
#include "domain/track_index.h"
#include "domain/track_sorter.h"

#include <benchmark/benchmark.h>

#include <array>

// The library table's per-keystroke filter and per-click sort over a 50,000-track library:
// building the prepared index once, filtering with a typical three-letter search and sorting by
// every field, each both over the index and over the plain list.
namespace {

constexpr int kTracks = 50'000;

// Titles and artists made of varied words, as in a real collection, where the first letters of
// two titles usually differ.
QString pick(const QStringList& words, int i) {
    return words.at(i % words.size());
}

QList<TrackMeta> makeLibrary() {
    const QStringList words =
        QStringLiteral(
            "Midnight Deep Echo Velvet Solar Pulse Neon Drift Horizon Shadow Crystal Motion Lost Signal "
            "Fever "
            "Ocean Gravity Silk Ember Orbit Phantom Rise Falling Golden Hollow Nova Static Wild Silent "
            "Electric "
            "Lunar Dream Acid Storm Paradise Vortex Mirage Cosmic Frozen Burning Night Dawn Sunset Rhythm "
            "Soul "
            "Machine Voyage Tide Spiral Prism Zero Aurora Temple Jungle Rain Desire Eclipse Harbor Circuit")
            .split(u' ');
    const QStringList names =
        QStringLiteral(
            "Ana Kai Lena Marco Nia Oskar Pia Rafael Sofia Tomas Uma Victor Yara Zane Elif Joon Mateo Ines "
            "Aiko Bruno Chloe Dario Emre Farah Gael Hana Ivo Jade")
            .split(u' ');
    const QStringList surnames = QStringLiteral("Moreno Berg Okafor Lindqvist Costa Novak Haddad Sato "
                                                "Kowalski Duarte Fischer Alvarez Nakamura Petrov "
                                                "Rossi Silva Yilmaz Dubois Jensen Kim Laurent Mendes Osei "
                                                "Quinn Reyes Varga Weiss Zhou Abebe Brandt "
                                                "Castillo")
                                     .split(u' ');
    const QStringList styles = getAllSubgenres();
    const std::array<const char*, 6> energies{"low", "medium", "high", "very_high", "Alta", "medium"};
    const std::array<const char*, 5> types{"opener", "warmup", "peak_time", "anthem", "closing"};
    QList<TrackMeta> tracks;
    tracks.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) {
        TrackMeta t(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')),
                    QStringLiteral("%1 - Track %2 (Original Mix).mp3").arg(i % 997).arg(i),
                    pick(words, i * 7919 % 100'003) + u' ' + pick(words, i / 7) +
                        (i % 3 ? QStringLiteral(" (Original Mix)") : QStringLiteral(" (Extended Mix)")),
                    styles.at(i % styles.size()), QString::fromLatin1(energies[i % energies.size()]),
                    QStringLiteral("88%"), std::chrono::milliseconds(180'000 + i * 37 % 240'000));
        if (i % 10 != 0) {
            t.artist = pick(names, i * 31 % 4999) + u' ' + pick(surnames, i * 17 % 1009);
        }
        if (i % 7 != 0) {
            t.trackType = QString::fromLatin1(types[i % types.size()]);
        }
        if (i % 5 != 0) {
            t.bpm = 118.0 + (i * 13 % 400) / 10.0;
        }
        if (i % 9 != 0) {
            t.camelot = QStringLiteral("%1%2").arg(1 + i * 5 % 12).arg(i % 2 ? 'A' : 'B');
        }
        if (i % 4 != 0) {
            t.year = QString::number(1980 + i * 3 % 45);
        }
        t.addedAt = Timestamp{1'700'000'000'000'000 + qint64(i * 7907 % kTracks) * 1'000'000};
        tracks.append(t);
    }
    return tracks;
}

const QList<TrackMeta>& library() {
    static const QList<TrackMeta> tracks = makeLibrary();
    return tracks;
}

const TrackIndex& libraryIndex() {
    static const TrackIndex index(library());
    return index;
}

FilterConfig typicalSearch() {
    FilterConfig config;
    config.searchQuery = QStringLiteral("dee"); // "Deep House", "Deep Techno", ...
    return config;
}

void BM_BuildIndex(benchmark::State& state) {
    library(); // made outside the timing
    for (auto _ : state) {
        TrackIndex index(library());
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

void BM_FilterIndexed(benchmark::State& state) {
    libraryIndex();
    const TrackFilter filter(typicalSearch());
    qsizetype found = 0;
    for (auto _ : state) {
        const TrackIndex narrowed = filter.filter(libraryIndex());
        found = narrowed.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_FilterIndexed)->Unit(benchmark::kMillisecond);

// What the table pays when it needs the matching records as a list.
void BM_FilterIndexedToList(benchmark::State& state) {
    const TrackFilter filter(typicalSearch());
    for (auto _ : state) {
        QList<TrackMeta> tracks = filter.filter(libraryIndex()).tracks();
        benchmark::DoNotOptimize(tracks);
    }
}
BENCHMARK(BM_FilterIndexedToList)->Unit(benchmark::kMillisecond);

void BM_FilterList(benchmark::State& state) {
    library();
    const TrackFilter filter(typicalSearch());
    for (auto _ : state) {
        QList<TrackMeta> tracks = filter.filter(library());
        benchmark::DoNotOptimize(tracks);
    }
}
BENCHMARK(BM_FilterList)->Unit(benchmark::kMillisecond);

void sortArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("field");
    for (int field = 0; field <= int(SortField::year); ++field) {
        b->Arg(field);
    }
    b->Unit(benchmark::kMillisecond);
}

// The table's sort: rows reordered in the index, no record copied.
void BM_SortIndexed(benchmark::State& state) {
    libraryIndex();
    const SortConfig config{SortField(state.range(0)), SortDirection::asc};
    state.SetLabel(toString(config.field).toStdString());
    for (auto _ : state) {
        TrackIndex sorted = TrackSorter::sortIndex(libraryIndex(), config);
        benchmark::DoNotOptimize(sorted);
    }
}
BENCHMARK(BM_SortIndexed)->Apply(sortArgs);

// The same, copied out as a list of records.
void BM_SortIndexedToList(benchmark::State& state) {
    libraryIndex();
    const SortConfig config{SortField(state.range(0)), SortDirection::asc};
    state.SetLabel(toString(config.field).toStdString());
    for (auto _ : state) {
        QList<TrackMeta> sorted = TrackSorter::sort(libraryIndex(), config);
        benchmark::DoNotOptimize(sorted);
    }
}
BENCHMARK(BM_SortIndexedToList)->Apply(sortArgs);

void BM_SortList(benchmark::State& state) {
    library();
    const SortConfig config{SortField(state.range(0)), SortDirection::asc};
    state.SetLabel(toString(config.field).toStdString());
    for (auto _ : state) {
        QList<TrackMeta> sorted = TrackSorter::sort(library(), config);
        benchmark::DoNotOptimize(sorted);
    }
}
BENCHMARK(BM_SortList)->Apply(sortArgs);

} // namespace

BENCHMARK_MAIN();

#pragma once

#include <QApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoro/QCoroTask>

#include "../tests/services/folders_service_test_support.h"
#include "../tests/support/fake_playback_backend.h"
#include "app/program_entry.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/shell/overlay_layer.h"

#include "bench_support.h"
#include "fixture_store.h"
#include "stall_probe.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

// The library page over a library of 50,000 tracks (the engine-reply fixture, read from the
// store as the program reads it; its files are on no computer, so each counts as missing when
// tested) with 300 folders, 20,000 favourites and 100 saved sessions, as the benchmarks that act
// on many tracks use it (the tests' stand-ins for the player and a store that counts its writes).
namespace library_page_bench {

inline constexpr int kLibrary = 50'000;
inline constexpr int kFolders = 300;
inline constexpr int kFavorites = 20'000;
inline constexpr int kSessions = 100;

inline QString trackId(int i) {
    return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
}


inline void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

// Sleeps in the event loop between events: polling would count the wait for a worker as UI-thread
// CPU. The timer bounds each sleep, for conditions no event of this thread announces.
inline bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(2);
    while (!condition()) {
        if (timer.elapsed() > 120'000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A fresh library with its page; built outside the measured part.
struct Library {
    QTemporaryDir dir;
    RecordingPreferenceStore* store = nullptr;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<DesktopTrackTable> page;
    QStringList ids;
    QList<LibraryFolder> folders;

    // `beforePage` runs once the stores are filled, before the page is built.
    explicit Library(const std::function<void(AppRoot&)>& beforePage = {}) {
        benchWidgetApp();
        // The library as the program keeps and reads it at start: the engine-reply fixture's
        // records, their points apart in the store.
        const QString path = dir.filePath(QStringLiteral("prefs.db"));
        copyStoreFile(engineFixtureStore(kLibrary), path);
        auto recording =
            std::make_unique<RecordingPreferenceStore>(SqlitePreferenceStore::open(path, programStoreOptions()));
        store = recording.get();
        root = std::make_unique<AppRoot>(std::move(recording));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        auto& artwork = root->get<LibraryArtworkSource>();
        artwork.cached = [](const QString&) { return std::optional<QByteArray>(); };
        artwork.fetch = [](TrackMeta) -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; };
        QCoro::waitFor(root->get<AnalysisCacheNotifier>().loadFromDisk());
        OverridesMap edits;
        for (int i = 0; i < kLibrary; ++i) {
            ids.append(trackId(i));
            if (i % 5 == 0) {
                edits.insert(ids.last(), TrackOverride{.notes = QStringLiteral("cue at 1:00")});
            }
        }
        QCoro::waitFor(root->get<TrackOverridesNotifier>().setOverrides(edits));
        FoldersService& service = root->get<FoldersService>();
        // 30 root folders with 9 subfolders each; every track in one or two of them.
        for (int r = 0; r < kFolders / 10; ++r) {
            const LibraryFolder top = QCoro::waitFor(service.createFolder(QStringLiteral("Crate %1").arg(r)));
            folders.append(top);
            for (int c = 0; c < 9; ++c) {
                folders.append(QCoro::waitFor(service.createFolder(QStringLiteral("Crate %1.%2").arg(r).arg(c),
                                                                   LibraryFolder::kDefaultColor,
                                                                   LibraryFolder::kDefaultIcon, top.id)));
            }
        }
        QList<std::pair<QString, QStringList>> assignments;
        for (int i = 0; i < kLibrary; ++i) {
            QStringList in{folders.at(i % kFolders).id};
            if (i % 3 == 0) {
                in.append(folders.at((i * 7) % kFolders).id);
            }
            assignments.append({ids.at(i), in});
        }
        QCoro::waitFor(service.setFoldersForTracks(assignments));
        QCoro::waitFor(root->get<FavoritesService>().toggleAll(ids.mid(0, kFavorites)));
        for (int s = 0; s < kSessions; ++s) {
            QCoro::waitFor(root->get<SavedSessionsNotifier>().addSession(SavedSession(
                QString::number(s), QStringLiteral("Session %1").arg(s), Timestamp::now(),
                libraryTrackCopies(*root, ids.mid((s * 487) % (kLibrary - 30), 30)))));
        }
        if (beforePage) {
            beforePage(*root);
        }
        page.reset(buildLibraryPage(*root));
        page->resize(1600, 900);
        page->show();
        waitUntil([&] { return !root->get<HealthScanningHolder>().get(); });
        settle();
    }
    void select(const QStringList& selected) {
        root->get<TrackTableSelectionHolder>().set(QSet<QString>(selected.cbegin(), selected.cend()));
        settle();
    }
    bool press(const QString& dialog, const char* button) {
        if (!waitUntil([&] { return !OverlayLayer::openModals(page.get()).isEmpty(); })) {
            return false;
        }
        for (OverlayLayer* layer : OverlayLayer::openModals(page.get())) {
            if (layer->card()->objectName() == dialog) {
                layer->card()->findChild<QPushButton*>(QString::fromLatin1(button))->click();
                return true;
            }
        }
        return false;
    }
};

inline const QStringList kStoreKeys{"analysis_cache_v1", "track_overrides", "library_folders", "track_folders",
                             "favorite_track_ids", "saved_sessions"};
inline const char* const kCounterNames[] = {"writes_cache", "writes_overrides", "writes_folders", "writes_track_folders",
                                     "writes_favorites", "writes_sessions"};

// With MIREVO_PERF_CTL naming the control fifo of `perf record --control fifo:<path> -D -1`,
// only the measured actions are sampled, not the building of the libraries around them.
inline void perfControl(const char* command) {
    static const QString path = qEnvironmentVariable("MIREVO_PERF_CTL");
    if (path.isEmpty()) {
        return;
    }
    QFile fifo(path);
    if (fifo.open(QIODevice::WriteOnly)) {
        fifo.write(command);
    }
}

// Runs the action (started by `start`, over when `done`) and records its UI-thread CPU time and
// the writes of each store.
inline void measure(benchmark::State& state, Library& library, const std::function<void()>& start,
             const std::function<bool()>& done) {
    QHash<QString, int> before;
    for (const QString& key : kStoreKeys) {
        before.insert(key, library.store->writes(key));
    }
    const double cpu = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    // The longest stretch without a turn of the event loop (a frozen window), also while the
    // UI thread waits for workers it started and does not count as CPU: a timer of 1 ms can only
    // fire between such stretches.
    qint64 lastTurn = 0;
    qint64 longestFreeze = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    // With MIREVO_STALL_LOG=1 each freeze over 30 ms is printed with the UI thread's CPU time in
    // it and the time it sat runnable without a core: what is left of its wall time is a wait.
    const bool logging = stall_probe_detail::gapLogWanted();
    double cpuAtTurn = threadCpuMs();
    stall_probe_detail::SchedulerCounts schedAtTurn = stall_probe_detail::schedulerCounts();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = wall.nsecsElapsed();
        longestFreeze = std::max(longestFreeze, now - lastTurn);
        if (logging) {
            const double cpuNow = threadCpuMs();
            const stall_probe_detail::SchedulerCounts sched = stall_probe_detail::schedulerCounts();
            if (now - lastTurn > 30'000'000) {
                std::fprintf(stderr, "[stall] +%.1f ms: %.1f ms wall, %.1f ms UI-thread CPU, %.1f ms waiting for a core\n",
                             double(lastTurn) / 1e6, double(now - lastTurn) / 1e6, cpuNow - cpuAtTurn,
                             sched.queueWaitMs - schedAtTurn.queueWaitMs);
            }
            cpuAtTurn = cpuNow;
            schedAtTurn = sched;
        }
        lastTurn = now;
    });
    probe.start(1);
    perfControl("enable\n");
    start();
    if (!waitUntil(done)) {
        perfControl("disable\n");
        state.SkipWithError("the action did not finish");
        return;
    }
    settle();
    perfControl("disable\n");
    const qint64 elapsed = wall.nsecsElapsed();
    state.SetIterationTime(double(elapsed) / 1e9);
    state.counters["ui_cpu_ms"] = threadCpuMs() - cpu;
    state.counters["ui_longest_ms"] = double(std::max(longestFreeze, elapsed - lastTurn)) / 1e6;
    for (qsizetype k = 0; k < kStoreKeys.size(); ++k) {
        state.counters[kCounterNames[k]] = library.store->writes(kStoreKeys.at(k)) - before.value(kStoreKeys.at(k));
    }
}

} // namespace library_page_bench

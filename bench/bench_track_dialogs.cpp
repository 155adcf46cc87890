/*
 * Three benchmarks share one lazily built fixture, which fills an in-memory analysis map and a
 * temporary preference database and then shows a parent window. A benchmark fetches the fixture,
 * picks its own track, and reads the thread's CPU clock around the work and a forced repaint. That
 * difference is reported as manual time, while closing dialogs and draining events stay outside
 * it. The application object must exist before any widget, so the fixture's constructor creates it
 * first.
 */
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include "../tests/support/fake_playback_backend.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/artwork_service.h"
#include "services/folders_service.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/library/genre_picker.h"
#include "ui/desktop/library/track_info_dialog.h"
#include "utils/api_config.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

// Opening the track information and edit dialogs over a generated library of 50,000 tracks in
// 300 folders, and a keystroke in the edit dialog's genre search until its chips are repainted.
// Times are UI-thread CPU: the file check and the background blur run on workers.
namespace {

constexpr int kDialogTracks = 50'000;
constexpr int kDialogFolders = 300;

// QApplication keeps a reference to argc and uses argv for its whole life, so these are static
// rather than locals. The platform variable must be set before construction, which is when Qt
// picks its platform plugin; a value already in the environment wins.
QApplication& dialogApp() {
    static int argc = 1;
    static char name[] = "bench_track_dialogs";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// CPU time of the calling thread only, so sleeping, waiting and work on other threads add nothing.
// For example, 2 s and 500,000,000 ns give 2500.0 ms.
double dialogThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Zero-padded, 32-digit hexadecimal, so ids are unique and equally long: 255 becomes thirty zeros
// followed by "ff".
QString dialogTrackId(int i) {
    return QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
}

// Fields derive from the index alone, so runs see identical data. Track 1 gets 120.1 BPM, energy
// 2, "2A", "Melodic Techno", 181 seconds and year 1991. Tempo cycles through 120.0 to 139.9 every
// 200 tracks.
AudioAnalysis dialogAnalysis(int i) {
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("%1 - Track %2.mp3").arg(i % 997).arg(i);
    a.track.filePath = QStringLiteral("/home/dj/Music/") + a.track.fileName;
    a.track.title = QStringLiteral("Track %1 Night Drive").arg(i);
    a.track.artist = QStringLiteral("Artist %1").arg(i % 997);
    a.tempo.bpm = 120.0 + (i % 200) / 10.0;
    a.energy.energyDJ = 1 + i % 10;
    a.key.key = QStringLiteral("Am");
    a.key.camelot = QStringLiteral("%1%2").arg(1 + i % 12).arg(i % 2 ? 'A' : 'B');
    a.genre = i % 2 ? QStringLiteral("Melodic Techno") : QStringLiteral("Deep House");
    a.duration = 180 + i % 300;
    a.year = QString::number(1990 + i % 35);
    a.label = QStringLiteral("Label %1").arg(i % 50);
    a.structure.hasIntro = a.structure.hasDrop = a.structure.hasOutro = true;
    for (int s = 0; s < 8; ++s) {
        a.structure.sections.append({s % 2 ? QStringLiteral("drop") : QStringLiteral("breakdown"), s * 30.0,
                                     s * 30.0 + 28, 0.5});
    }
    return a;
}

// Builds a gradient whose channels wrap at 256, so pixel (300, 10) is red 44, green 10, blue 54.
// Encoding it as JPEG hands the artwork cache compressed bytes, not raw pixels.
QByteArray dialogCover() {
    QImage image(600, 600, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

struct DialogLibrary {
    QTemporaryDir dir;
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<QWidget> window;

    DialogLibrary() {
        dialogApp();
        // The database lives in the temporary directory, which is declared before root and so is
        // created earlier and would be destroyed later.
        root = std::make_unique<AppRoot>(SqlitePreferenceStore::open(dir.filePath(QStringLiteral("prefs.db"))));
        root->get<PlaybackBackendFactory>().create = [] { return std::make_unique<FakePlaybackBackend>(); };
        root->get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:9"));
        AnalysisMap map;
        for (int i = 0; i < kDialogTracks; ++i) {
            map.insert(dialogTrackId(i), makeAnalysisPtr(dialogAnalysis(i)));
        }
        // The finished map is set in one call, so state changes once rather than once per track.
        root->get<AnalysisCacheNotifier>().setState(map);

        // 300 folders; every track in two of them, the measured one in five.
        QString folders = QStringLiteral("[");
        // The second argument fills both "%2" markers, so folder 12 gets id "f12" and name "Folder
        // 12". The separator is empty only for the first entry, which keeps the JSON free of a
        // leading comma.
        for (int f = 0; f < kDialogFolders; ++f) {
            folders += QStringLiteral("%1{\"id\":\"f%2\",\"name\":\"Folder %2\",\"color\":4287323382,\"icon\":57543,"
                                      "\"createdAt\":\"2025-01-01T00:00:00.000\"}")
                           .arg(f ? QStringLiteral(",") : QString())
                           .arg(f);
        }
        folders += QLatin1Char(']');
        QString members = QStringLiteral("{");
        // Membership is spread by index: track 2 lands in f2 and f14, and track 45 in f45 and f15.
        // The ids must match those generated for the folders above.
        for (int i = 0; i < kDialogTracks; ++i) {
            members += QStringLiteral("%1\"%2\":[\"f%3\",\"f%4\"%5]")
                           .arg(i ? QStringLiteral(",") : QString(), dialogTrackId(i))
                           .arg(i % kDialogFolders)
                           .arg((i * 7) % kDialogFolders)
                           .arg(i == 0 ? QStringLiteral(",\"f10\",\"f20\",\"f30\"") : QString());
        }
        members += QLatin1Char('}');
        // Blocks until each write completes, so both strings are stored before load() runs.
        QCoro::waitFor(root->prefs().setString(QStringLiteral("library_folders"), folders));
        QCoro::waitFor(root->prefs().setString(QStringLiteral("track_folders"), members));
        QCoro::waitFor(root->get<FoldersService>().load());

        root->get<DesktopArtworkService>().cacheArtwork(dialogTrackId(0), dialogCover());
        window = std::make_unique<QWidget>();
        window->resize(1400, 900);
        window->show();
        settle();
    }
    // Handling one event can post others, so several passes are made; this is a fixed count, not a
    // wait for workers to finish.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // The lookup result is dereferenced unchecked, through the iterator and then the pointer it
    // holds, so the index must lie between 0 and 49,999.
    TrackMeta track(int i) {
        return TrackMeta::fromAnalysis(dialogTrackId(i), **root->get<AnalysisCacheNotifier>().state().find(dialogTrackId(i)));
    }
};

// The benchmark library may call a function several times while choosing an iteration count, so
// the costly fixture is built once and reused. It is never deleted, so no widget is torn down
// during static destruction.
DialogLibrary& dialogLibrary() {
    static DialogLibrary* library = new DialogLibrary;
    return *library;
}

// From the call to the first frame painted, on the UI thread.
void BM_OpenTrackInfoDialog(benchmark::State& state) {
    DialogLibrary& lib = dialogLibrary();
    const TrackMeta track = lib.track(0);
    const AudioAnalysis analysis = **lib.root->get<AnalysisCacheNotifier>().state().find(track.id);
    for (auto _ : state) {
        const double start = dialogThreadCpuMs();
        TrackInfoDialog* dialog =
            TrackInfoDialog::show(*lib.root, lib.window.get(), track, analysis, std::nullopt);
        // Unlike update(), repaint() paints before returning, so the cost falls inside the
        // measured interval.
        lib.window->repaint();
        // Manual time is expected in seconds, hence the division of milliseconds by 1000.
        state.SetIterationTime((dialogThreadCpuMs() - start) / 1e3);
        state.PauseTiming();
        dialog->closeDialog();
        lib.settle();
        // Outside a running event loop, processEvents() leaves deleteLater() requests pending.
        // Sending them explicitly keeps closed widgets from piling up across iterations.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenTrackInfoDialog)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenEditDialog(benchmark::State& state) {
    DialogLibrary& lib = dialogLibrary();
    const TrackMeta track = lib.track(1);
    for (auto _ : state) {
        const double start = dialogThreadCpuMs();
        DesktopEditDialog* dialog = DesktopEditDialog::show(*lib.root, lib.window.get(), track);
        lib.window->repaint();
        state.SetIterationTime((dialogThreadCpuMs() - start) / 1e3);
        state.PauseTiming();
        dialog->cancel();
        lib.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenEditDialog)->UseManualTime()->Unit(benchmark::kMillisecond);

// One character typed into the genre search until the chip box has repainted.
void BM_GenreSearchKeystroke(benchmark::State& state) {
    DialogLibrary& lib = dialogLibrary();
    DesktopEditDialog* dialog = DesktopEditDialog::show(*lib.root, lib.window.get(), lib.track(2));
    lib.settle();
    QLineEdit* search = dialog->genrePicker()->searchField();
    static const QString texts[] = {QStringLiteral("t"), QStringLiteral("te"), QStringLiteral("tec"),
                                    QStringLiteral("tech"), QStringLiteral("h"), QString()};
    int n = 0;
    for (auto _ : state) {
        const double start = dialogThreadCpuMs();
        // Neighbouring texts differ, including the wrap from empty back to "t" at the seventh
        // iteration. This matters because QLineEdit emits no textChanged when set to the text it
        // already holds.
        search->setText(texts[std::size_t(n++) % std::size(texts)]);
        dialog->genrePicker()->chipFlow()->repaint();
        state.SetIterationTime((dialogThreadCpuMs() - start) / 1e3);
    }
    dialog->cancel();
    lib.settle();
}
BENCHMARK(BM_GenreSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// The stock main suffices because the application object is created on first use of the fixture,
// inside a benchmark.
BENCHMARK_MAIN();

/*
 * Runs the application's start against a prepared store and checks what the loading screen, the
 * shell and the providers show. A typical test fills a TestRoot, restarts it so that a new AppRoot
 * has to read everything back, builds a MirevoApp on that root and waits for initialisedChanged.
 * Test and app share the root, so what the app loaded is read straight from the providers. Signal
 * spies are set up before the event loop runs, since they record nothing sent earlier. Tests of
 * the time before ready hold one load back with a gate or with blocked workers. QtWindowService is
 * tested by itself, without an app.
 */
#include "app/mirevo_app.h"
#include "platform/debug_console.h"
#include "platform/qt_window_service.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/library_start_rows.h"
#include "providers/library_table_state.h"
#include "providers/library_tracks_provider.h"
#include "providers/saved_sessions_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"
#include "services/favorites_service.h"
#include "support/blocked_workers.h"
#include "support/screenshot.h"
#include "support/test_gate.h"
#include "support/test_root.h"
#include "ui/desktop/library/track_table_model.h"
#include "ui/desktop/library/track_table_view.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/desktop_title_bar.h"
#include "ui/desktop/shell/inline_search_bar.h"
#include "ui/shell_test_support.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

namespace {

// Tracks "t1" and "t2" at 124 BPM.
AnalysisMap twoTrackLibrary() {
    AnalysisMap library;
    for (const char* id : {"t1", "t2"}) {
        AudioAnalysis a;
        // The file name is made from the id, so "t1" becomes "t1.mp3". No style is set, which
        // leaves room for an override to supply one.
        a.track.fileName = QString::fromLatin1(id) + QStringLiteral(".mp3");
        a.tempo.bpm = 124;
        library.insert(QString::fromLatin1(id), makeAnalysisPtr(std::move(a)));
    }
    return library;
}

} // namespace

// An untouched store still has to lead to a visible shell. The loading text is read right after
// construction, before the event loop has had a chance to finish the start.
TEST(MirevoApp, ShowsTheEnglishLoadingTextThenReachesTheShellOnAnEmptyStore) {
    TestRoot t;
    MirevoApp app(t.root());
    QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
    EXPECT_FALSE(app.initialised());
    auto* text = app.loadingScreen()->findChild<QLabel*>(QStringLiteral("loadingText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Loading..."));
    saveScreenshot(app, QSize(1400, 900), QStringLiteral("loading_screen"));

    // The signal may already have been sent by now, and wait() reacts just to signals that arrive
    // after it is called. Without the count check first, such a start would run into the 60 second
    // limit.
    ASSERT_TRUE(ready.count() > 0 || ready.wait(60000));
    EXPECT_TRUE(app.initialised());
    ASSERT_NE(app.shell(), nullptr);
    EXPECT_TRUE(app.shell()->isVisible());
    saveScreenshot(app, QSize(1400, 900), QStringLiteral("empty_shell"));
}

TEST(MirevoApp, StartsTheBackgroundJobTwoSecondsAfterReady) {
    TestRoot t;
    MirevoApp app(t.root());
    QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
    QSignalSpy job(&app, &MirevoApp::backgroundJobStarted);
    ASSERT_TRUE(ready.wait(60000));
    // Checked directly after the ready signal: the job must not start together with it.
    EXPECT_EQ(job.count(), 0);
    // The limit is the delay plus 2000 ms of slack for a slow machine. The wait ends as soon as
    // the signal comes, so the slack costs nothing on a normal run.
    ASSERT_TRUE(job.wait(MirevoApp::kBackgroundJobDelayMs + 2000));
    EXPECT_EQ(job.count(), 1);
}

TEST(MirevoApp, ShowsTheStoredLibraryWithItsOverridesWhenReady) {
    TestRoot t;
    {
        AudioAnalysis a;
        a.track.fileName = QStringLiteral("Deep Track.mp3");
        a.tempo.bpm = 124;
        t.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t1"), std::move(a));
        TrackOverride edit;
        edit.style = QStringLiteral("deep house");
        // waitFor runs the event loop until the coroutine ends, so the override call has completed
        // before the restart below.
        QCoro::waitFor(t.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t1"), edit));
    }
    AppRoot& root = t.restart(); // the destruction of the first root writes the pending library
    MirevoApp app(root);
    QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
    ASSERT_TRUE(ready.wait(60000));
    const QList<TrackMeta>& tracks = root.get<LibraryTracksProvider>().get();
    ASSERT_EQ(tracks.size(), 1);
    EXPECT_EQ(tracks[0].id, QStringLiteral("t1"));
    // The analysis was added without a style, so this value can come from the override alone. It
    // shows that the provider joined both stores under the id "t1".
    EXPECT_EQ(tracks[0].displayStyle, QStringLiteral("deep house"));
}

// The program begins the library's load before its window exists: the view waits for that load
// in its place in the sequence (overrides after it) and never reads the library a second time;
// a library stored whole is converted first, with the view counting it up, as without it.
TEST(MirevoApp, WaitsForTheLibraryLoadBegunBeforeItAndReadsTheLibraryOnce) {
    struct Case {
        const char* name;
        // True puts the library under its key as one encoded text; false lets the notifier store
        // it as entries.
        bool storedWhole;
        // Chooses whether the early task is still running or already complete when the app
        // receives it. Both must lead to one read.
        bool loadEndsBeforeTheView;
    };
    const Case cases[] = {
        {"entries, the view made while the load runs", false, false},
        {"entries, the view made after the load ended", false, true},
        {"stored whole: converted, then loaded by the view", true, false},
    };
    const QString key = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);
    // The line logged for a library load. It is matched as text and its occurrences are counted as
    // reads, so a change of its wording must be made here too.
    const QString loadedLine = QStringLiteral("analisis cargados desde disco");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot t;
        {
            const AnalysisMap library = twoTrackLibrary();
            if (c.storedWhole) {
                // Goes through the preferences directly, because the notifier's own way of saving
                // would produce entries and leave nothing to convert.
                QCoro::waitFor(t.prefs().setStringUtf8(key, AnalysisCacheNotifier::encode(library, {})));
            } else {
                t.root().get<AnalysisCacheNotifier>().addAll(library);
            }
            TrackOverride edit;
            edit.style = QStringLiteral("deep house");
            QCoro::waitFor(t.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t1"), edit));
        }
        AppRoot& root = t.restart();
        // The capture has to exist before the early load begins, or the line of that load could be
        // missed and the count below would come out too low.
        DebugLogCapture log;
        std::optional<QCoro::Task<>> early = MirevoApp::startLibraryLoad(root);
        // A library stored whole gives no early task. The app then receives an empty optional and
        // does both the conversion and the load itself.
        EXPECT_EQ(early.has_value(), !c.storedWhole);
        if (c.loadEndsBeforeTheView) {
            // Runs the event loop until the early load has logged its line, so the app is handed a
            // load that is already over and must not start another.
            ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(loadedLine); }, 60000));
        }
        // The task moves into the app, which awaits it in its own sequence. The local optional
        // must not be awaited after this.
        MirevoApp app(root, nullptr, std::move(early));
        QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
        ASSERT_TRUE(ready.wait(60000));
        // One line in total over the early load and the app's own start. A second read of the
        // library would make it 2.
        EXPECT_EQ(log.count(loadedLine), 1);
        const QList<TrackMeta>& tracks = root.get<LibraryTracksProvider>().get();
        ASSERT_EQ(tracks.size(), 2);
        EXPECT_EQ(tracks[0].id, QStringLiteral("t1"));
        EXPECT_EQ(tracks[0].displayStyle, QStringLiteral("deep house"));
        const std::optional<PreferenceCollection> stored =
            root.prefs().getCollection(key, PreferenceCollection::Shape::object);
        ASSERT_TRUE(stored);
        // In the converted case this proves that the single text was replaced by entries; in the
        // other two it proves that the start left the entries as they were.
        EXPECT_FALSE(stored->holdsWholeText());
    }
}

TEST(MirevoApp, RemovedBeforeTheLoadsFinishNeverBecomesReady) {
    TestRoot t;
    // Declared outside the inner block, because the lambda holds a reference to it and the check
    // comes after the app is gone.
    bool becameReady = false;
    {
        MirevoApp app(t.root());
        QObject::connect(&app, &MirevoApp::initialisedChanged, [&] { becameReady = true; });
    }
    // Gives the event loop time to resume loads the destroyed app had begun. A continuation that
    // still reported ready would have its chance here.
    QTest::qWait(50);
    EXPECT_FALSE(becameReady);
}

// The options are applied before the callback runs, and waitFor returns when the whole task has
// ended, so the flag and the window can be checked without further waiting.
TEST(QtWindowService, AppliesTheOptionsThenCallsTheReadyCallback) {
    QtWindowService service;
    WindowOptions o;
    o.size = QSize(1400, 900);
    o.center = true;
    o.minimumSize = QSize(1024, 700);
    o.backgroundColor = QColor(0, 0, 0, 0);
    o.title = QStringLiteral("Mirevo Pro");
    o.titleBarHidden = true;
    bool called = false;
    QCoro::waitFor(service.waitUntilReadyToShow(o, [&]() -> QCoro::Task<> {
        called = true;
        // The co_return makes the lambda a coroutine. Without it the body would have no Task to
        // return.
        co_return;
    }));
    QWidget* w = service.window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(called);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Mirevo Pro"));
    // Held within the screen's free area (the test screen may be smaller than the window).
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // On a free area of 1920 by 1040 the size stays 1400 by 900; on one of 800 by 600 both this
    // size and the minimum below become 800 by 600.
    EXPECT_EQ(w->size(), QSize(1400, 900).boundedTo(area.size()));
    EXPECT_EQ(w->minimumSize(), QSize(1024, 700).boundedTo(area.size()));
    EXPECT_TRUE(area.contains(w->geometry())) << "title bar included";
    EXPECT_TRUE(w->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST(QtWindowService, InterceptedCloseOnlyAsksAndDestroyCloses) {
    QtWindowService service;
    QCoro::waitFor(service.ensureInitialized());
    service.show();
    // From here close() sends closeRequested and leaves the window visible. destroy() is the way
    // past the interception.
    service.setPreventClose(true);
    QSignalSpy asked(&service, &WindowService::closeRequested);
    service.close();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(service.window()->isVisible());
    service.destroy();
    EXPECT_FALSE(service.window()->isVisible());

    // The shell's close steps may finish inside the close event itself (nothing to save, nothing
    // to push): the window still goes.
    QtWindowService quick;
    QCoro::waitFor(quick.ensureInitialized());
    quick.show();
    quick.setPreventClose(true);
    // Sender and receiver live in one thread, so the connection is direct and destroy() runs
    // inside the close event that sent the signal.
    QObject::connect(&quick, &WindowService::closeRequested, &quick, [&quick] { quick.destroy(); });
    // Closes the widget itself instead of calling the service, so the request reaches the service
    // as a close event.
    quick.window()->close();
    // Polled, because the window may disappear only after the close event has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !quick.window()->isVisible(); }, 60000));
}

#include "models/saved_session.h"
#include "platform/preference_store.h"
#include "providers/saved_sessions_provider.h"

// Start-up removes session tracks that left the library, judged by what the library really
// holds: an entry that could not be read is still the user's track, and a library that could
// not be decoded at all says nothing about which tracks left.
TEST(MirevoApp, StartUpCleansSessionTracksOnlyAgainstALibraryItCouldRead) {
    struct Case {
        const char* name;
        std::optional<QString> storedLibrary; // none: nothing stored yet
        // The ids expected to remain out of t1, t2 and gone, in the order the session held them.
        QStringList keptTracks;
    };
    AnalysisMap library;
    AudioAnalysis one;
    one.track.fileName = QStringLiteral("One.mp3");
    library.insert(QStringLiteral("t1"), std::make_shared<const AudioAnalysis>(one));
    const QString readable = QString::fromUtf8(AnalysisCacheNotifier::encode(library, {}));
    QString withUnreadable = readable;
    // Splices a second member in before the last brace, turning {"t1":{...}} into
    // {"t1":{...},"t2":5}. The text stays valid JSON, but 5 is no analysis record, so t2 is
    // present and unreadable.
    withUnreadable.insert(withUnreadable.lastIndexOf(QLatin1Char('}')), QStringLiteral(R"(,"t2":5)"));
    // Nothing stored counts as a library that was read and is empty, so all three tracks leave the
    // session. Text that cannot be decoded gives no such knowledge, so all three stay.
    const Case cases[] = {
        {"readable library", readable, {"t1"}},
        {"nothing stored", std::nullopt, {}},
        {"an unreadable entry", withUnreadable, {"t1", "t2"}},
        {"undecodable library", QStringLiteral("{not json"), {"t1", "t2", "gone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot t;
        {
            QList<TrackMeta> tracks;
            for (const char* id : {"t1", "t2", "gone"}) {
                TrackMeta track;
                track.id = QString::fromLatin1(id);
                tracks.append(track);
            }
            SavedSession session(QStringLiteral("1"), QStringLiteral("Friday"), Timestamp::now(), tracks);
            QCoro::waitFor(t.root().get<SavedSessionsNotifier>().addSession(session));
            // For the case without a library the key is left unwritten, which differs from storing
            // an empty text under it.
            if (c.storedLibrary) {
                ASSERT_TRUE(QCoro::waitFor(
                    t.root().prefs().setString(QString::fromLatin1(AnalysisCacheNotifier::kStorageKey), *c.storedLibrary)));
            }
        }
        AppRoot& root = t.restart();
        MirevoApp app(root);
        QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
        ASSERT_TRUE(ready.wait(60000));
        const QList<SavedSession>& sessions = root.get<SavedSessionsNotifier>().state();
        ASSERT_EQ(sessions.size(), 1);
        QStringList kept;
        for (const TrackMeta& track : sessions[0].tracks) {
            kept.append(track.id);
        }
        // The lists are compared in order, so the clean-up must also keep the sequence of the
        // tracks that remain.
        EXPECT_EQ(kept, c.keptTracks);
    }
}

// The first start after an update finds every store as an earlier version left it, each value one
// row. The library and the cues become entries, and this start and the next show every store.
TEST(MirevoApp, AStoreOfTheEarlierLayoutShowsEveryStoreAfterItsConversionAndARestart) {
    TestRoot t;
    // The keys the file holds as entries, with their numbers of entries.
    const auto keptAsEntries = [&] {
        // Pending writes are pushed out first, since the query below uses a second connection and
        // sees just what has reached the file.
        t.prefs().flush();
        sqlite3* db = nullptr;
        sqlite3_open_v2(t.storePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT key || ' ' || count(*) FROM collection_entries GROUP BY key ORDER BY key",
                           -1, &rows, nullptr);
        QStringList kept;
        // Each row is the key, a space and its number of entries, such as "track_cues_v1 1". A
        // file without entries gives an empty list.
        while (sqlite3_step(rows) == SQLITE_ROW) {
            kept.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))));
        }
        // Finalised before the close: sqlite3_close_v2 would otherwise keep the connection alive
        // until its last statement was gone.
        sqlite3_finalize(rows);
        sqlite3_close_v2(db);
        return kept;
    };
    {
        const AnalysisMap library = twoTrackLibrary();
        TrackOverride edit;
        edit.style = QStringLiteral("deep house");
        TrackCue cue;
        cue.id = QStringLiteral("cue_1_1");
        cue.trackId = QStringLiteral("t2");
        cue.positionMs = 1500;
        PreferenceStore& prefs = t.prefs(); // nothing is declared a collection yet
        // Written as plain values, past the notifiers, to get one row per store. The returned
        // tasks are not awaited here; the flush inside keptAsEntries() comes before anything is
        // checked.
        prefs.setString(QString::fromLatin1(AnalysisCacheNotifier::kStorageKey),
                        QString::fromUtf8(AnalysisCacheNotifier::encode(library, {})));
        prefs.setString(QString::fromLatin1(TrackOverridesNotifier::kStorageKey),
                        QStringLiteral("{\"t1\":%1}").arg(QString::fromUtf8(edit.toJson())));
        prefs.setString(QString::fromLatin1(CueService::kCuesKey),
                        QStringLiteral("[%1]").arg(QString::fromUtf8(cue.toJson())));
        prefs.setString(QString::fromLatin1(CueService::kPairsKey), QStringLiteral("[]"));
        prefs.setStringList(QString::fromLatin1(FavoritesService::kKey), {QStringLiteral("t2")});
        QList<TrackMeta> tracks(1);
        tracks[0].id = QStringLiteral("t1");
        QCoro::waitFor(t.root().get<SavedSessionsNotifier>().addSession(
            SavedSession(QStringLiteral("1"), QStringLiteral("Friday"), Timestamp::now(), tracks)));
    }
    // Secures the premise: if a key were already held as entries, the first start would have
    // nothing to convert for it.
    ASSERT_TRUE(keptAsEntries().isEmpty());
    // The first pass converts and reads, the second reads what the first left behind. The same
    // checks must hold in both, so a conversion that loses data on disk shows up in the second.
    for (const char* start : {"the start that converts", "the next start"}) {
        SCOPED_TRACE(start);
        AppRoot& root = t.restart();
        QCoro::waitFor(root.get<CueService>().load()); // as the window's ready callback does
        QCoro::waitFor(root.get<FavoritesService>().load());
        MirevoApp app(root);
        QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
        ASSERT_TRUE(ready.wait(60000));
        const QList<TrackMeta>& tracks = root.get<LibraryTracksProvider>().get();
        ASSERT_EQ(tracks.size(), 2);
        EXPECT_EQ(tracks[0].displayStyle, QStringLiteral("deep house"));
        EXPECT_EQ(root.get<CueService>().getCuesForTrack(QStringLiteral("t2")).size(), 1);
        EXPECT_TRUE(root.get<FavoritesService>().isFavorite(QStringLiteral("t2")));
        ASSERT_EQ(root.get<SavedSessionsNotifier>().state().size(), 1);
        EXPECT_EQ(root.get<SavedSessionsNotifier>().state()[0].tracks.size(), 1);
    }
    // Two tracks and one cue. Overrides, favourites and sessions have no entry rows; the list of
    // pairs is empty and would show none in either layout.
    EXPECT_EQ(keptAsEntries(), (QStringList{"analysis_cache_v1 2", "track_cues_v1 1"}));
}

// The first start after an update converts a library stored whole while the loading screen counts
// it up; the library shows once it is converted, read from its entries.
TEST(MirevoApp, TheLoadingScreenCountsUpTheConversionOfALibraryStoredWhole) {
    TestRoot t;
    AnalysisMap library;
    for (int i = 0; i < 500; ++i) {
        AudioAnalysis a;
        a.track.fileName = QStringLiteral("Track %1.mp3").arg(i);
        // Tempos run from 120 to 129; t37, for example, gets 127.
        a.tempo.bpm = 120 + i % 10;
        library.insert(QStringLiteral("t%1").arg(i), makeAnalysisPtr(std::move(a)));
    }
    const QString key = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);
    QCoro::waitFor(t.prefs().setStringUtf8(key, AnalysisCacheNotifier::encode(library, {})));
    AppRoot& root = t.restart();
    MirevoApp app(root);
    auto* text = app.loadingScreen()->findChild<QLabel*>(QStringLiteral("loadingText"));
    ASSERT_NE(text, nullptr);
    // Queued: read after the loading screen has taken the same report.
    QStringList shown;
    QObject::connect(
        &root.prefs(), &PreferenceStore::conversionProgress, &app, [&] { shown.append(text->text()); },
        Qt::QueuedConnection);
    QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
    ASSERT_TRUE(ready.wait(60000));
    // The last report may be read after the end of the conversion put the plain text back.
    const QRegularExpression counted(QStringLiteral("^Loading\\.\\.\\. \\d{1,3}%$"));
    qsizetype countedLines = 0;
    for (const QString& line : std::as_const(shown)) {
        const bool isCounted = counted.match(line).hasMatch();
        // Both forms of the text are accepted for a single report, so the check on the number of
        // counted lines below is what proves that a percentage was ever shown.
        EXPECT_TRUE(isCounted || line == QStringLiteral("Loading...")) << line.toStdString();
        // The bool adds 1 for a line such as "Loading... 40%" and 0 for the plain text.
        countedLines += isCounted;
    }
    EXPECT_GT(countedLines, 0);
    EXPECT_EQ(root.get<LibraryTracksProvider>().get().size(), 500);
    const std::optional<PreferenceCollection> stored =
        root.prefs().getCollection(key, PreferenceCollection::Shape::object);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->holdsWholeText());
    EXPECT_EQ(stored->entries().size(), 500);
}

// A start whose store still holds what the last run made its start rows from shows them in the
// library table before the library is read, takes no input meanwhile (a click, a double click
// or a key on a row must not act on a record the library has not given yet), then shows the
// library's own rows, the same ones, and takes input again. The window's own title bar still moves,
// minimises, maximises and closes it meanwhile; its track search is held. Stale rows are never
// shown: the loading screen stays until the library is read.
TEST(MirevoApp, ShowsTheStartRowsWhileTheLibraryLoadsAndActsOnNoneOfThem) {
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "stale rows" : "fresh rows");
        TestRoot t;
        {
            AppRoot& first = t.root();
            first.get<AnalysisCacheNotifier>().addAll(twoTrackLibrary());
            // The library must be in the store before the start rows are written from it.
            QCoro::waitFor(first.get<AnalysisCacheNotifier>().flushPendingSave());
            // As a start reads them: the rows are made of what was read.
            QCoro::waitFor(first.get<TrackOverridesNotifier>().loadFromDisk());
            ASSERT_TRUE(QCoro::waitFor(first.get<LibraryStartRowsWriter>().writeNow()));
            // The edit comes after the rows were written, so they no longer agree with the stored
            // overrides and the next start has to reject them.
            if (stale) {
                TrackOverride edit;
                edit.title = QStringLiteral("Retitled after the rows were made");
                QCoro::waitFor(first.get<TrackOverridesNotifier>().setOverride(QStringLiteral("t2"), edit));
            }
        }
        AppRoot& root = t.restart();
        auto service = std::make_unique<RecordingWindowService>();
        // The root takes ownership of the service below; this reference remains the test's way to
        // the recorded calls.
        RecordingWindowService& window = *service;
        root.setWindowService(std::move(service));
        // Declared before the app, so that it outlives the held task, which refers to it.
        TestGate gate;
        gate.close();
        // Gate and root come in as parameters because a lambda's captures are not copied into the
        // coroutine's frame. Both objects must outlive the task.
        auto heldLoad = [](TestGate& g, AppRoot& r) -> QCoro::Task<> {
            co_await g.passed();
            co_await r.get<AnalysisCacheNotifier>().loadFromDisk();
        };
        // The held task takes the place of the early library load. The app awaits it, so the
        // library stays unread until the gate opens.
        MirevoApp app(root, nullptr, heldLoad(gate, root));
        app.resize(1400, 900);
        app.show();
        QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
        if (stale) {
            // An absence cannot be waited for, so the event loop simply runs for a while before
            // the check that no shell has appeared.
            QTest::qWait(300);
            EXPECT_EQ(app.shell(), nullptr);
            gate.open();
            ASSERT_TRUE(ready.wait(60000));
            // The stale pass ends here; everything below concerns fresh rows.
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.shell() != nullptr; }, 60000));
        auto* view = app.shell()->findChild<TrackTableView*>();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 60000));
        ASSERT_EQ(view->trackModel().rowCount(), 2);
        // A copy, not a reference, since the model's rows are compared with it after the library
        // has been loaded.
        const QList<TrackMeta> startRows = view->trackModel().rows().tracks();
        // The table shows two rows while the library is still empty, so they can come from the
        // start rows alone.
        EXPECT_TRUE(root.get<AnalysisCacheNotifier>().state().isEmpty());
        saveScreenshot(app, QSize(1400, 900), QStringLiteral("start_rows"));

        const QPoint firstRow = view->visualRect(view->trackModel().index(0, int(TrackColumn::title))).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, firstRow);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, firstRow);
        const QRect titleCell = view->visualRect(view->trackModel().index(0, int(TrackColumn::title)));
        // Aims at the heart inside the title cell, which would change the favourites if the click
        // got through. The ids are checked further down.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->titleLayout(0, titleCell).heart.center().toPoint());
        view->setFocus();
        for (const int key : {Qt::Key_Down, Qt::Key_Return, Qt::Key_Delete, Qt::Key_E}) {
            QTest::keyClick(view, Qt::Key(key));
        }
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        EXPECT_TRUE(root.get<TrackTableSelectionHolder>().get().isEmpty());
        EXPECT_FALSE(root.get<DesktopPlayerNotifier>().state().currentTrack.has_value());
        // Leaves time for a change that would arrive through the event loop before the favourites
        // are checked.
        QTest::qWait(100);
        EXPECT_TRUE(root.get<FavoritesService>().ids().isEmpty());
        EXPECT_FALSE(app.initialised());

        DesktopTitleBar* bar = app.shell()->titleBar();
        QTest::keyClicks(bar->searchBar()->field(), QStringLiteral("night"));
        EXPECT_TRUE(bar->searchBar()->field()->text().isEmpty());
        QTest::mouseClick(bar->maximizeButton(), Qt::LeftButton);
        // The window counts as maximised after the click above, so this double click on the bar is
        // recorded as "unmaximize".
        QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(200, 20));
        QTest::mouseClick(bar->minimizeButton(), Qt::LeftButton);
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(200, 20));
        QTest::mouseMove(bar, QPoint(260, 20));
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(260, 20));
        QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
        // Compares the first five calls, in the order of the actions above. Press, move and
        // release together account for the single "startDragging".
        EXPECT_EQ(window.calls.mid(0, 5), (QStringList{QStringLiteral("maximize"), QStringLiteral("unmaximize"),
                                                       QStringLiteral("minimize"), QStringLiteral("startDragging"),
                                                       QStringLiteral("close")}));
        EXPECT_FALSE(app.initialised());

        gate.open();
        ASSERT_TRUE(ready.wait(60000));
        EXPECT_EQ(root.get<AnalysisCacheNotifier>().state().size(), 2);
        // The view found before the load is still in use and holds equal rows in the same order,
        // so nothing moves under the user when the library arrives.
        EXPECT_EQ(view->trackModel().rows().tracks(), startRows);
        // The same click at the same point that was ignored before now selects the row, which
        // shows that input was given back.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, firstRow);
        EXPECT_EQ(root.get<TrackTableSelectionHolder>().get(), QSet<QString>{startRows.first().id});
        // The Delete key pressed during the hold must not have been kept and carried out once
        // input returned.
        EXPECT_EQ(root.get<AnalysisCacheNotifier>().state().size(), 2);
    }
}

// A whole library saved as a set is read on a worker beside the rest of the start: the start rows
// show without waiting for it, take no input until it is in, and the start ends only then.
TEST(MirevoApp, ShowsTheStartRowsWhileALargeSavedSetIsReadAndHoldsInputUntilItIsIn) {
    TestRoot t;
    {
        AppRoot& first = t.root();
        const AnalysisMap library = twoTrackLibrary();
        first.get<AnalysisCacheNotifier>().addAll(library);
        QCoro::waitFor(first.get<AnalysisCacheNotifier>().flushPendingSave());
        QCoro::waitFor(first.get<TrackOverridesNotifier>().loadFromDisk());
        ASSERT_TRUE(QCoro::waitFor(first.get<LibraryStartRowsWriter>().writeNow()));
        QList<TrackMeta> tracks;
        // The index alternates between the two library tracks, so each id occurs 3000 times. Both
        // ids are in the library, so the start-up clean-up has no reason to drop any of them.
        for (int i = 0; i < 6000; ++i) {
            const qsizetype at = i % library.size();
            tracks.append(TrackMeta::fromAnalysis(library.keyAt(at), *library.valueAt(at)));
        }
        SavedSessionsNotifier& sessions = first.get<SavedSessionsNotifier>();
        QCoro::waitFor(sessions.addSession(
            SavedSession(QStringLiteral("1"), QStringLiteral("Everything"), Timestamp::now(), tracks)));
        QCoro::waitFor(sessions.flushPendingSave());
        const QStringList stored = first.prefs()
                                       .getStringList(QString::fromLatin1(SavedSessionsNotifier::kStorageKey))
                                       .value_or(QStringList{});
        ASSERT_EQ(stored.size(), 1);
        // Secures the premise: the stored text must be long enough to be read on a worker, or
        // blocking the workers would not hold it back.
        ASSERT_GE(stored.first().size(), SavedSessionsNotifier::kReadInWorkerFrom);
    }
    AppRoot& root = t.restart();
    SavedSessionsNotifier& sessions = root.get<SavedSessionsNotifier>();
    // Blocks the workers before the app exists, so none can take the read early. The optional lets
    // the test end the block in the middle of its scope.
    std::optional<BlockedWorkers> workers(std::in_place);
    MirevoApp app(root);
    app.resize(1400, 900);
    app.show();
    bool readWhenReady = false;
    // Records the state at the moment of the signal. Checked after the wait instead, a read that
    // finished slightly too late could go unnoticed.
    QObject::connect(&app, &MirevoApp::initialisedChanged, &app,
                     [&] { readWhenReady = !sessions.isLoading() && sessions.state().size() == 1; });
    QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.shell() != nullptr; }, 60000))
        << "the shell waited for the set";
    auto* view = app.shell()->findChild<TrackTableView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 60000));
    ASSERT_EQ(view->trackModel().rowCount(), 2);
    // The table is already visible while the set is still unread, so the rows did not wait for it.
    EXPECT_TRUE(sessions.isLoading());
    const QPoint firstRow = view->visualRect(view->trackModel().index(0, int(TrackColumn::title))).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, firstRow);
    EXPECT_TRUE(root.get<TrackTableSelectionHolder>().get().isEmpty());
    EXPECT_FALSE(app.initialised());

    // Destroying the block lets the workers run, and with them the pending read of the set.
    workers.reset();
    ASSERT_TRUE(ready.count() > 0 || ready.wait(60000));
    EXPECT_TRUE(readWhenReady);
    ASSERT_EQ(sessions.state().size(), 1);
    EXPECT_EQ(sessions.state().first().tracks.size(), 6000);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, firstRow);
    EXPECT_EQ(root.get<TrackTableSelectionHolder>().get().size(), 1);
}

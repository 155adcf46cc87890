/*
 * Drives the history page as a user would, by clicks, scripted menu answers and dialogs, and reads
 * the outcome from widgets, notifiers, the clipboard and the fake players. The tests cover the
 * three tabs, the detection cards with their library matching and previews, and the hand-over of
 * addresses to the desktop. Much of the work runs in coroutines or workers, so results are awaited
 * with awaitResult() or waitUntil() before they are checked. Detections placed straight in the
 * store go in before openScreen(), and cards are collected after it.
 */
#include "history_page_fixture.h"

#include "platform/debug_console.h"
#include "providers/detection_library_index_provider.h"
#include "services/detection_preview_player.h"
#include "support/test_root.h"
#include "ui/desktop/widgets/tinted_pill.h"
#include "utils/api_config.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QSemaphore>
#include <QThreadPool>

#include <atomic>

#include <gtest/gtest.h>

namespace {

// A missing label gives the same empty text as a blank one, so a check against real text fails
// cleanly instead of following a null pointer.
QString labelText(QWidget* parent, const char* name) {
    auto* label = parent->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

TrackSpec libraryTrack(const QString& id, const QString& artist, const QString& title, const QString& path = {}) {
    TrackSpec s;
    s.id = id;
    s.artist = artist;
    s.title = title;
    s.path = path;
    return s;
}

// Tracks alternate between 120 BPM Techno and 125 BPM House, starting with Techno, and share the
// key 8A. The session card's average tempo and style tags follow from this; zero tracks give a
// session with an empty list.
SavedSession savedSession(const QString& id, const QString& name, int tracks) {
    QList<TrackMeta> list;
    for (int i = 0; i < tracks; ++i) {
        TrackMeta t = mixingTrack(QStringLiteral("%1_%2").arg(id).arg(i), QStringLiteral("8A"), 120.0 + 5 * (i % 2));
        t.displayStyle = i % 2 ? QStringLiteral("House") : QStringLiteral("Techno");
        t.artist = QStringLiteral("Artist %1").arg(i);
        t.title = QStringLiteral("Track %1").arg(i);
        list.append(t);
    }
    return SavedSession(id, name, isoTime("2025-03-07T20:00:00"), list);
}

} // namespace

TEST(HistoryPage, TabsInOrderOpeningOnSessionsInBothLanguages) {
    HistoryPageFixture f;
    HistoryScreen& screen = f.openScreen();
    EXPECT_EQ(screen.tabLabels(), (QStringList{"SESSIONS", "PLAYBACK", "DETECTIONS"}));
    EXPECT_EQ(screen.currentTab(), HistoryScreen::sessions);
    EXPECT_EQ(labelText(&screen, "historyTitle"), QStringLiteral("HISTORY"));
    // The number in the object name counts from zero, so historyTab_1 is the second tab, playback.
    HistoryPageFixture::tap(HistoryPageFixture::child(&screen, QStringLiteral("historyTab_1")));
    EXPECT_EQ(screen.currentTab(), HistoryScreen::playback);
    // The language changes while the page is open. The checks below use the same screen object, so
    // the labels have to be renewed in place and not just when a page is made.
    QCoro::waitFor(f.root().get<LocaleNotifier>().setLocale(QStringLiteral("es")));
    f.settle();
    EXPECT_EQ(screen.tabLabels(), (QStringList{"SESIONES", "REPRODUCCIÓN", "DETECCIONES"}));
    EXPECT_EQ(labelText(&screen, "historyTitle"), QStringLiteral("HISTORIAL"));
}

TEST(HistoryPage, DetectionsTabPullsOncePerShowingAndTellsOnlyOfNewDetections) {
    HistoryPageFixture f;
    // Each pull logs one line with this text, so counting the lines counts the pulls. The capture
    // has to be in place before the page opens, or an early pull would go unnoticed.
    DebugLogCapture log;
    f.seed({cloudRecord("Artist A", "One", "2025-03-10T10:00:00Z"), cloudRecord("Artist B", "Two", "2025-03-10T11:00:00Z"),
            cloudRecord("Artist C", "Three", "2025-03-10T12:00:00Z")});
    f.openScreen();
    ASSERT_TRUE(f.waitUntil([&] { return f.detections().view() != ListenHistoryTab::View::loading; }));
    EXPECT_EQ(f.detections().view(), ListenHistoryTab::View::empty); // nothing pulled while hidden
    EXPECT_EQ(log.count(QStringLiteral("detected tracks from backend")), 0);

    f.showDetections();
    EXPECT_EQ(log.count(QStringLiteral("detected tracks from backend")), 1);
    EXPECT_EQ(f.detections().view(), ListenHistoryTab::View::list);
    ASSERT_EQ(f.detections().cards().size(), 3);
    // The records were posted oldest first, and the list shows the latest detection, the one of
    // 12:00, on top.
    EXPECT_EQ(f.detections().cards().first()->track().title, QStringLiteral("Three"));
    EXPECT_EQ(labelText(&f.detections(), "detectionCount"), QStringLiteral("3 detections"));
    EXPECT_EQ(f.notices(f.window.get()), QStringList{"3 new detections synced"});

    // Two requests at once make one pull.
    QCoro::Task<> first = f.detections().pullFromCloud();
    QCoro::Task<> second = f.detections().pullFromCloud();
    EXPECT_TRUE(f.detections().isPulling());
    EXPECT_NE(HistoryPageFixture::child(&f.detections(), QStringLiteral("pullSpinner")), nullptr);
    // The second request is awaited first on purpose: it has to finish along with the pull it
    // joined. The count then goes from 1 to 2, not to 3.
    awaitResult(std::move(second));
    awaitResult(std::move(first));
    EXPECT_EQ(log.count(QStringLiteral("detected tracks from backend")), 2);

    // Away and back: one more pull, which brings nothing new and says nothing.
    f.screen->setCurrentTab(HistoryScreen::sessions);
    f.settle();
    f.showDetections();
    EXPECT_EQ(log.count(QStringLiteral("detected tracks from backend")), 3);
    // Still the one notice from the first pull: neither the double request nor the return to the
    // tab brought anything new.
    EXPECT_EQ(f.notices(f.window.get()).size(), 1);
}

TEST(HistoryPage, DetectionsTabChoosesLoadingEmptyAndListAndClearsAfterConfirming) {
    HistoryPageFixture f;
    f.store().hold(); // the migration's write waits: the store is still loading
    f.openScreen();
    f.showDetections();
    EXPECT_EQ(f.detections().view(), ListenHistoryTab::View::loading);
    // The toolbar is not built while loading, so nothing can be cleared before the stored list is
    // known.
    EXPECT_EQ(HistoryPageFixture::child(&f.detections(), QStringLiteral("detectionsToolbar")), nullptr);
    f.store().release();
    ASSERT_TRUE(f.waitUntil([&] { return f.detections().view() != ListenHistoryTab::View::loading; }));
    f.settle();
    EXPECT_EQ(f.detections().view(), ListenHistoryTab::View::empty);
    EXPECT_EQ(labelText(&f.detections(), "emptyTitle"), QStringLiteral("No detections"));
    EXPECT_EQ(HistoryPageFixture::child(&f.detections(), QStringLiteral("clearButton")), nullptr);

    // The tab is already showing and will not pull again by itself, so the new record is fetched
    // by an explicit pull.
    f.seed({cloudRecord("Artist A", "One", "2025-03-10T10:00:00Z")});
    awaitResult(f.detections().pullFromCloud());
    EXPECT_EQ(labelText(&f.detections(), "detectionCount"), QStringLiteral("1 detection"));
    HistoryPageFixture::tap(HistoryPageFixture::child(&f.detections(), QStringLiteral("clearButton")));
    // Cancelling has to leave the detection in the notifier; the same button is then pressed again
    // and confirmed.
    ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("clearHistoryDialog"), "cancelButton"));
    EXPECT_EQ(f.root().get<ListenHistoryNotifier>().state().tracks.size(), 1);
    HistoryPageFixture::tap(HistoryPageFixture::child(&f.detections(), QStringLiteral("clearButton")));
    ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("clearHistoryDialog"), "confirmButton"));
    ASSERT_TRUE(f.waitUntil([&] { return f.detections().view() == ListenHistoryTab::View::empty; }));
    // Clearing removes the key itself and does not leave an empty list behind in the store.
    EXPECT_FALSE(f.store().containsKey(QStringLiteral("listen_history_unified")));
}

// Holds the index builds of a test in the worker until it lets them go; releases them and waits
// for the workers before the fixture goes.
struct HeldIndexBuilds {
    // Starts with no permits, so each build blocks until the test releases one for it.
    QSemaphore gate;
    // Atomic because workers raise it while the test's thread reads it.
    std::atomic<int> started{0};
    // The returned function keeps a pointer to this object, which therefore has to outlive the
    // builds. The count goes up before the wait, so it tells how many builds have begun, not how
    // many are done.
    DetectionLibraryIndexProvider::Build build() {
        return [this](const AnalysisMap& library) {
            ++started;
            gate.acquire();
            return DetectionLibraryIndex(library);
        };
    }
    // Declared after the fixture in the test, this object is destroyed before it. The 1000 permits
    // are far more than the builds a test starts, so a check that ends the test early cannot leave
    // a worker blocked and the wait below hanging.
    ~HeldIndexBuilds() {
        gate.release(1000);
        QThreadPool::globalInstance()->waitForDone();
    }
};

TEST(DetectionCardWidget, TheLibraryIndexIsBuiltInAWorkerAndTheCardsTakeTheNewestOne) {
    HistoryPageFixture f;
    HeldIndexBuilds held;
    DetectionLibraryIndexProvider& index = f.root().get<DetectionLibraryIndexProvider>();
    index.inlineLimit = 0; // every library is indexed in the worker
    index.setBuild(held.build());
    const TrackSpec a = libraryTrack(QStringLiteral("libA"), QStringLiteral("Artist A"), QStringLiteral("Song A"));
    const TrackSpec b = libraryTrack(QStringLiteral("libB"), QStringLiteral("Artist B"), QStringLiteral("Song B"));
    f.setLibrary({a});
    f.keepDetections({storedDetection(QStringLiteral("Artist A"), QStringLiteral("Song A"), QStringLiteral("2025-03-10T12:00:00Z")),
                      storedDetection(QStringLiteral("Artist B"), QStringLiteral("Song B (Extended Mix)"),
                                      QStringLiteral("2025-03-10T11:00:00Z"))});
    f.openScreen();
    f.showDetections();
    // The detection of 12:00 comes before that of 11:00, so cards[0] is Artist A and cards[1] is
    // Artist B throughout. The same card objects are checked to the end, which shows that a new
    // index updates cards in place.
    const QList<DetectionCard*> cards = f.detections().cards();
    ASSERT_EQ(cards.size(), 2);
    // Turns "no match" into an empty string, so both outcomes can be compared as text.
    const auto matchOf = [](const DetectionCard* card) {
        return card->libraryMatch() ? card->libraryMatch()->trackId : QString();
    };
    // The first build is held: no card shows a match yet, and none is half made.
    ASSERT_TRUE(f.waitUntil([&] { return held.started == 1; }));
    EXPECT_TRUE(index.isBuilding());
    EXPECT_EQ(matchOf(cards[0]), QString());
    EXPECT_EQ(HistoryPageFixture::child(cards[0], QStringLiteral("statusBadge")), nullptr);

    // The library changes while it builds: that result is dropped and the newest library indexed.
    f.setLibrary({a, b});
    // Two permits are needed: one for the outdated build, which still has to run to its end before
    // it can be dropped, and one for the build of the newer library that follows it.
    held.gate.release(2);
    ASSERT_TRUE(f.waitUntil([&] { return index.isCurrent() && !index.isBuilding(); }));
    EXPECT_EQ(held.started, 2);
    EXPECT_EQ(index.droppedBuilds(), 1);
    // Both tracks are indexed, which proves the result came from the second library and not from
    // the first one with its single track.
    EXPECT_EQ(index.get()->size(), 2);
    // The title still carries "(Extended Mix)" while the library has plain "Song B": the match
    // looks past the mix suffix.
    ASSERT_TRUE(f.waitUntil([&] { return matchOf(cards[1]) == QStringLiteral("libB"); }));
    EXPECT_EQ(matchOf(cards[0]), QStringLiteral("libA"));
    ASSERT_NE(HistoryPageFixture::child(cards[0], QStringLiteral("statusBadge")), nullptr);

    // A track leaves the library: until the new index arrives the cards keep the last one.
    f.setLibrary({b});
    // Both earlier permits are used up, so the third build has begun and is now waiting, which
    // gives a stable moment to look at the cards.
    ASSERT_TRUE(f.waitUntil([&] { return held.started == 3; }));
    f.settle();
    EXPECT_EQ(matchOf(cards[0]), QStringLiteral("libA"));
    held.gate.release(1);
    ASSERT_TRUE(f.waitUntil([&] { return matchOf(cards[0]).isEmpty(); }));
    EXPECT_EQ(matchOf(cards[1]), QStringLiteral("libB"));
    EXPECT_EQ(HistoryPageFixture::child(cards[0], QStringLiteral("statusBadge")), nullptr);

    // Hidden, the tab does not keep the index following the library; shown again, it catches up.
    f.screen->setCurrentTab(HistoryScreen::sessions);
    f.settle();
    f.setLibrary({a, b});
    f.settle();
    // The library changed again, but the count stays at 3 because the tab is hidden.
    EXPECT_EQ(held.started, 3);
    // The permit is laid ready before the tab is shown, so the fourth build passes the gate
    // without stopping and the cards can catch up.
    held.gate.release(1);
    f.showDetections();
    ASSERT_TRUE(f.waitUntil([&] { return matchOf(cards[0]) == QStringLiteral("libA"); }));
    EXPECT_EQ(held.started, 4);
}

TEST(DetectionCardWidget, ShowsTheLibrarysValuesAndActsOnItsMenu) {
    HistoryPageFixture f;
    TrackSpec spec = libraryTrack(QStringLiteral("lib1"), QStringLiteral("Artist X"), QStringLiteral("Track"));
    // The library's tempo and the detection's differ on purpose, 127.6 against 130. The chip shows
    // 128, so it uses the rounded library value, and later checks can tell which source a text was
    // made from.
    spec.bpm = 127.6;
    spec.energy = 7;
    // The second track has no detection of its own; it is there to be played near the end of the
    // test, when compatibility is checked.
    f.setLibrary({spec, libraryTrack(QStringLiteral("playing"), QStringLiteral("P"), QStringLiteral("P"))});
    DetectedTrack d;
    d.artist = QStringLiteral("Artist X");
    d.title = QStringLiteral("Track (Extended Mix)");
    d.timestamp = isoTime("2025-03-10T16:50:00");
    d.bpm = 130;
    d.camelot = QStringLiteral("9A");
    d.spotifyUrl = QStringLiteral("file:///etc/passwd");
    f.keepDetections({QString::fromUtf8(d.toJson())});
    f.openScreen();
    f.showDetections();
    ASSERT_EQ(f.detections().cards().size(), 1);
    DetectionCard* card = f.detections().cards().first();
    EXPECT_EQ(card->libraryMatch()->trackId, QStringLiteral("lib1"));
    EXPECT_FALSE(card->compatibility().has_value()); // nothing playing
    EXPECT_EQ(HistoryPageFixture::child<TintedPill>(card, QStringLiteral("bpmChip"))->text(), QStringLiteral("128 BPM"));
    EXPECT_EQ(HistoryPageFixture::child<TintedPill>(card, QStringLiteral("statusBadge"))->text(), QStringLiteral("IN LIBRARY"));
    EXPECT_EQ(labelText(card, "relativeDate"), QStringLiteral("1h ago"));
    // A collapsed card has no panel at all, rather than a hidden one; it is built on expanding.
    EXPECT_EQ(HistoryPageFixture::child(card, QStringLiteral("detectionPanel")), nullptr);
    EXPECT_EQ(card->expandLevel(), 0.0);
    HistoryPageFixture::tap(HistoryPageFixture::child(card, QStringLiteral("detectionHeader")));
    ASSERT_TRUE(card->isExpanded());
    ASSERT_TRUE(f.waitUntil([&] { return card->expandLevel() == 1.0; }));
    // The brighter look fades out and in from where it stands rather than switching.
    card->setExpanded(false);
    // Read straight after the call, before any event runs: the level has not jumped to 0 but
    // starts its way down from 1. The opposite direction is checked the same way below.
    EXPECT_EQ(card->expandLevel(), 1.0);
    ASSERT_TRUE(f.waitUntil([&] { return card->expandLevel() == 0.0; }));
    card->setExpanded(true);
    EXPECT_EQ(card->expandLevel(), 0.0);
    ASSERT_TRUE(f.waitUntil([&] { return card->expandLevel() == 1.0; }));
    EXPECT_NE(HistoryPageFixture::child(card, QStringLiteral("detectionPanel")), nullptr);
    EXPECT_EQ(labelText(card, "detectionLine"), QStringLiteral("DETECTIONS · 10/03/2025 16:50"));

    // The menu: its entries, then each value's action.
    f.menu->answer = QStringLiteral("spotify");
    // The scripted menu records the entries it was shown and gives the chosen answer back at once,
    // so awaiting this call covers the action as well.
    awaitResult(card->showContextMenu(QPoint(10, 10)));
    EXPECT_EQ(entryIds(f.menu->shown.last()),
              (QStringList{"library", "preview", "session", "copy", "-", "spotify", "youtube", "beatport", "-", "delete"}));
    EXPECT_TRUE(f.opened.isEmpty()); // a file: address is never opened
    f.menu->answer = QStringLiteral("youtube");
    awaitResult(card->showContextMenu(QPoint(10, 10)));
    ASSERT_EQ(f.opened.size(), 1);
    // The search text is the artist and the full title, suffix included. Spaces are encoded as %20
    // while the brackets stay as they are.
    EXPECT_EQ(f.opened.first(), QStringLiteral("https://www.youtube.com/results?search_query=Artist%20X%20Track%20(Extended%20Mix)"));
    f.menu->answer = QStringLiteral("copy");
    awaitResult(card->showContextMenu(QPoint(10, 10)));
    // The menu copies what was detected, 130 BPM in 9A. The button further down copies the
    // library's view instead: 128 BPM, 8A, energy 7 and the genre.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Artist X - Track (Extended Mix) [130 BPM] [9A]"));
    HistoryPageFixture::tap(HistoryPageFixture::child(card, QStringLiteral("copyButton")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Artist X - Track (Extended Mix) [128 BPM] [8A] [E7] [techno]"));
    f.menu->answer = QStringLiteral("library");
    // The page is set to 4 beforehand so that the move to page 0 shows as a change.
    f.root().get<ActiveShellPageHolder>().set(4);
    awaitResult(card->showContextMenu(QPoint(10, 10)));
    EXPECT_EQ(f.root().get<ActiveShellPageHolder>().get(), 0);
    EXPECT_EQ(f.root().get<GoToLibraryTrackHolder>().get(), QStringLiteral("lib1"));
    f.menu->answer = QStringLiteral("session");
    awaitResult(card->showContextMenu(QPoint(10, 10)));
    ASSERT_EQ(f.root().get<FlowDesignerNotifier>().state().nodes().size(), 1);
    EXPECT_TRUE(f.notices(f.window.get()).contains(QStringLiteral("Artist X - Track (Extended Mix) added to session")));

    // With a track playing the compatibility shows; delete removes the detection.
    const QString playingPath = f.makeFile(QStringLiteral("playing.mp3"));
    // The analysis is looked up by id and used directly, so this track has to be in the library
    // set at the start. It is given a file that exists before it is played.
    TrackMeta playing = TrackMeta::fromAnalysis(QStringLiteral("playing"), *f.root().get<AnalysisCacheNotifier>().state().value(QStringLiteral("playing")));
    playing.path = playingPath;
    awaitResult(f.root().get<DesktopPlayerNotifier>().playTrack(playing));
    // Refreshes the card by hand so that the check does not depend on when it would notice the new
    // track by itself.
    card->rebuild();
    ASSERT_TRUE(card->compatibility().has_value());
    // The detection's own 130 BPM and 9A are scored against the playing track; the library's 127.6
    // BPM and 8A for this card are not used.
    EXPECT_EQ(card->compatibility()->score, 80); // 2 BPM apart, 9A next to 8A, no energy
    f.menu->answer = QStringLiteral("delete");
    awaitResult(card->showContextMenu(QPoint(10, 10)));
    ASSERT_TRUE(f.waitUntil([&] { return f.detections().view() == ListenHistoryTab::View::empty; }));
}

TEST(DetectionCardWidget, PreviewStartsAtAThirdAndItsStopEndsOnlyItsOwnPreview) {
    HistoryPageFixture f;
    const QString path = f.makeFile(QStringLiteral("x.mp3"));
    // One track has a file and the other has none, which decides between playing the file and
    // asking the engine for a stream.
    f.setLibrary({libraryTrack(QStringLiteral("lib1"), QStringLiteral("Artist X"), QStringLiteral("Track"), path),
                  libraryTrack(QStringLiteral("stream"), QStringLiteral("Artist S"), QStringLiteral("Stream"))});
    DetectedTrack withFile;
    withFile.artist = QStringLiteral("Artist X");
    withFile.title = QStringLiteral("Track");
    withFile.timestamp = isoTime("2025-03-10T16:50:00");
    DetectedTrack streamed = withFile;
    // "feat. T" and "Radio Edit" are additions the library does not have; the match with Artist S
    // and Stream has to hold in spite of them.
    streamed.artist = QStringLiteral("Artist S feat. T");
    streamed.title = QStringLiteral("Stream - Radio Edit");
    DetectedTrack unknown = withFile;
    unknown.artist = QStringLiteral("Nobody");
    f.keepDetections({QString::fromUtf8(withFile.toJson()), QString::fromUtf8(streamed.toJson()), QString::fromUtf8(unknown.toJson())});
    f.openScreen();
    f.showDetections();
    QList<DetectionCard*> cards = f.detections().cards();
    ASSERT_EQ(cards.size(), 3);
    DetectionCard* card = cards[0]->track().artist == QLatin1String("Artist X") ? cards[0] : cards[1];
    const std::size_t before = f.players.players.size();
    // The fake player just records the address it is told to open, so nothing has to answer there.
    f.root().get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:9"));

    // The start waits for the file's duration, so it cannot be awaited yet. The test waits for the
    // new player to appear, reports the duration itself and then lets the start finish.
    QCoro::Task<> starting = card->togglePreview();
    ASSERT_TRUE(f.waitUntil([&] { return f.players.players.size() > before; }));
    FakePlaybackBackend* player = f.players.players.back();
    player->emitDuration(std::chrono::milliseconds(301000));
    awaitResult(std::move(starting));
    // A third of 301000 ms is 100333 ms, taken as whole seconds: 100000. The seek comes before
    // play, so the opening of the file is not heard first.
    EXPECT_EQ(player->calls, (QStringList{"openFile:" + path, "seek:100000", "volume:0.75", "play"}));
    EXPECT_TRUE(card->isPreviewing());
    EXPECT_EQ(HistoryPageFixture::child<QToolButton>(card, QStringLiteral("previewButton")), nullptr); // collapsed

    // Stopped by the user a little later and started again: the first start's stop, due soon
    // after, leaves the second preview alone.
    QTest::qWait(250);
    awaitResult(card->togglePreview());
    EXPECT_FALSE(card->isPreviewing());
    // Emptied so that the last call checked below can only belong to the second preview. The same
    // player is used again, which is why its duration can be reported without waiting for a new
    // one.
    player->calls.clear();
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<> again = card->togglePreview();
    player->emitDuration(std::chrono::milliseconds(301000));
    awaitResult(std::move(again));
    ASSERT_TRUE(card->isPreviewing());
    ASSERT_TRUE(f.waitUntil([&] { return !card->isPreviewing(); }, 3000));
    // A stop left over from the first start would end this after roughly 150 ms. The bound lies a
    // little under 400 ms to allow for timer inaccuracy.
    EXPECT_GE(clock.elapsed(), 380); // its own length, counted from its own start
    EXPECT_EQ(player->calls.last(), QStringLiteral("stop"));

    // Without a file: the engine's stream of the analysed counterpart, from its start.
    DetectionCard* streamCard = nullptr;
    DetectionCard* unknownCard = nullptr;
    // All three detections have the same time, so the cards are picked by artist rather than by
    // position.
    for (DetectionCard* c : f.detections().cards()) {
        if (c->track().artist.startsWith(QLatin1String("Artist S"))) {
            streamCard = c;
        } else if (c->track().artist == QLatin1String("Nobody")) {
            unknownCard = c;
        }
    }
    ASSERT_TRUE(streamCard && unknownCard);
    // No duration is reported here: a stream is not moved to a third, so its start does not depend
    // on one.
    awaitResult(streamCard->togglePreview());
    FakePlaybackBackend* streamPlayer = f.players.players.back();
    ASSERT_FALSE(streamPlayer->calls.isEmpty());
    EXPECT_TRUE(streamPlayer->calls.first().startsWith(QStringLiteral("openUrl:")));
    EXPECT_TRUE(streamPlayer->calls.first().endsWith(QStringLiteral("/preview/stream")));
    EXPECT_FALSE(streamPlayer->calls.join(QLatin1Char(',')).contains(QStringLiteral("seek")));
    awaitResult(unknownCard->togglePreview());
    // This detection matches nothing in the library, so there is neither a file nor an analysed
    // track to stream, and the user is told so.
    EXPECT_FALSE(unknownCard->isPreviewing());
    EXPECT_TRUE(f.notices(f.window.get()).contains(QStringLiteral("Preview not available — track not analyzed")));

    // A start that fails is logged and leaves the button at "Preview 6s".
    DebugLogCapture log;
    // Makes the next openFile of this card's player fail. The card is expanded first because the
    // button checked below exists just in the open panel.
    player->failing.insert(QStringLiteral("openFile"));
    card->setExpanded(true);
    awaitResult(card->togglePreview());
    EXPECT_FALSE(card->isPreviewing());
    EXPECT_TRUE(log.contains(QStringLiteral("[DetectionCard] Preview error: ")));
    EXPECT_EQ(HistoryPageFixture::child<QToolButton>(card, QStringLiteral("previewButton"))->text(), QStringLiteral("Preview 6s"));
}

TEST(PlayHistoryTabWidget, GroupsByDayAndActsOnItsMenu) {
    HistoryPageFixture f;
    f.setLibrary({libraryTrack(QStringLiteral("lib1"), QStringLiteral("Artist"), QStringLiteral("Song"))});
    f.openScreen();
    PlayHistoryNotifier& plays = f.root().get<PlayHistoryNotifier>();
    ASSERT_TRUE(f.waitUntil([&] { return plays.isLoaded(); }));
    EXPECT_TRUE(f.screen->playHistoryTab()->showsEmptyState());
    // Records one play at a chosen moment by setting the notifier's clock first. The track has no
    // tempo or key, so values that show up in a row must come from elsewhere.
    const auto recordAt = [&](const char* iso, const QString& id) {
        plays.setClock([iso] { return isoTime(iso); });
        TrackMeta t(id, id + QStringLiteral(".mp3"), QStringLiteral("Title ") + id, QString(), QString(), QString(),
                    std::chrono::milliseconds(0));
        t.artist = QStringLiteral("Artist");
        awaitResult(plays.record(t));
    };
    // Recorded oldest first, with the track "gone" played on two days. It is not in the library,
    // while "lib1" is.
    recordAt("2025-03-02T12:00:00", QStringLiteral("gone"));
    recordAt("2025-03-09T23:59:00", QStringLiteral("lib1"));
    recordAt("2025-03-10T00:01:00", QStringLiteral("gone"));
    f.screen->setCurrentTab(HistoryScreen::playback);
    f.settle();
    PlayHistoryTab& tab = *f.screen->playHistoryTab();
    // Plays at 23:59 and 00:01 are two minutes apart yet fall into different groups: the calendar
    // day counts, measured against the fixed 10 March. Older days are headed by their date.
    EXPECT_EQ(tab.groupHeaders(), (QStringList{"TODAY · 1 track", "YESTERDAY · 1 track", "02/03/2025 · 1 track"}));
    ASSERT_EQ(tab.rows().size(), 3);
    PlayHistoryRow* libraryRow = tab.rows()[1];
    EXPECT_EQ(libraryRow->entry().trackId, QStringLiteral("lib1"));
    EXPECT_EQ(libraryRow->values().camelot, QStringLiteral("8A")); // from the library's analysis
    EXPECT_EQ(libraryRow->timeText(), QStringLiteral("23:59"));
    EXPECT_EQ(libraryRow->bpmText(), QStringLiteral("128.0"));

    // A secondary click on the painted list reaches the row under it.
    f.menu->answer = QStringLiteral("copy");
    PlayHistoryList& list = *tab.list();
    const QPoint onLibraryRow = list.rowRect(libraryRow).center();
    EXPECT_EQ(list.rowAt(onLibraryRow), libraryRow);
    EXPECT_EQ(list.rowAt(QPoint(onLibraryRow.x(), list.rowRect(libraryRow).bottom() + 2)), nullptr); // between rows
    // The event carries the position within the list and the matching global one. It goes to the
    // list itself, since the rows are painted and receive no mouse events of their own.
    QContextMenuEvent click(QContextMenuEvent::Mouse, onLibraryRow, list.mapToGlobal(onLibraryRow));
    QCoreApplication::sendEvent(&list, &click);
    // The event only starts the menu's work, so the clipboard is polled rather than read at once.
    ASSERT_TRUE(f.waitUntil([&] { return QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Artist - Title lib1")); }));

    f.menu->answer = QStringLiteral("copy");
    awaitResult(tab.rows()[0]->showContextMenu(QPoint(5, 5)));
    // Without tempo and key these parts are left out. The date is written without leading zeros,
    // 10/3/2025, unlike the group headers.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Artist - Title gone\nPlayed: 10/3/2025 00:01\n"));
    EXPECT_EQ(entryIds(f.menu->shown.last()), (QStringList{"play", "find", "-", "copy", "remove"}));
    f.menu->answer = QStringLiteral("play");
    const std::size_t players = f.players.players.size();
    awaitResult(tab.rows()[0]->showContextMenu(QPoint(5, 5))); // not in the library: nothing
    EXPECT_EQ(f.root().get<DesktopPlayerNotifier>().state().currentTrack, std::nullopt);
    f.menu->answer = QStringLiteral("find");
    awaitResult(tab.rows()[0]->showContextMenu(QPoint(5, 5)));
    // The id is handed to the library page even though no such track is there.
    EXPECT_EQ(f.root().get<GoToLibraryTrackHolder>().get(), QStringLiteral("gone"));
    f.menu->answer = QStringLiteral("remove");
    awaitResult(tab.rows()[0]->showContextMenu(QPoint(5, 5)));
    // Removal goes by the single play, not by the track id: the play of "gone" on 2 March has to
    // survive.
    ASSERT_TRUE(f.waitUntil([&] { return tab.rows().size() == 2; }));
    EXPECT_EQ(plays.state().size(), 2); // the other play of the same track stays
    EXPECT_GE(f.players.players.size(), players);
}

TEST(PlayHistoryTabWidget, TheMainPlayerRecordsEachLocalPlaybackItStarts) {
    HistoryPageFixture f;
    f.setLibrary({libraryTrack(QStringLiteral("lib1"), QStringLiteral("Artist"), QStringLiteral("Song"),
                               f.makeFile(QStringLiteral("played.mp3")))});
    f.openScreen();
    PlayHistoryNotifier& plays = f.root().get<PlayHistoryNotifier>();
    ASSERT_TRUE(f.waitUntil([&] { return plays.isLoaded(); }));
    const TrackMeta track = TrackMeta::fromAnalysis(QStringLiteral("lib1"), *f.root().get<AnalysisCacheNotifier>().state().value(QStringLiteral("lib1")));
    awaitResult(f.root().get<DesktopPlayerNotifier>().playTrack(track));
    f.settle();
    EXPECT_TRUE(plays.state().isEmpty()) << "recorded once heard, not before";
    // The cast holds because the fixture supplies fake players. A reported position of 500 ms
    // stands for sound having been heard, and that is what triggers the record.
    static_cast<FakePlaybackBackend&>(f.root().get<DesktopPlayerNotifier>().player())
        .emitPosition(std::chrono::milliseconds(500));
    ASSERT_TRUE(f.waitUntil([&] { return plays.state().size() == 1; }));
    EXPECT_EQ(plays.state().first().trackId, QStringLiteral("lib1"));
    // The write follows the change of state, so the stored key is waited for separately.
    ASSERT_TRUE(f.waitUntil([&] { return f.store().getString(QStringLiteral("play_history_v1")).has_value(); }));
    TrackMeta stream = track;
    stream.path.reset(); // a preview from the engine is never recorded
    awaitResult(f.root().get<DesktopPlayerNotifier>().playTrack(stream));
    f.settle();
    EXPECT_EQ(plays.state().size(), 1);
}

TEST(SessionsTabWidget, FiguresExportOpenInFlowAndDeleteAfterConfirming) {
    HistoryPageFixture f;
    QString exportedName;
    // The hook is a coroutine written as a lambda: its captures live in the lambda object, which
    // the hook keeps for as long as it is set. It keeps the suggested name and reports a
    // successful export without opening a dialog.
    f.root().get<ShellHooks>().showExportDialog =
        [&](const QString& name, const QList<TrackMeta>&) -> QCoro::Task<std::optional<ShellExportResult>> {
        exportedName = name;
        co_return ShellExportResult{true, QStringLiteral("/tmp/My_Set.xml"), QStringLiteral("rekordbox")};
    };
    f.openScreen();
    EXPECT_TRUE(f.screen->sessionsTab()->showsEmptyState());
    awaitResult(f.root().get<SavedSessionsNotifier>().addSession(savedSession(QStringLiteral("s1"), QStringLiteral("My Set"), 10)));
    awaitResult(f.root().get<SavedSessionsNotifier>().addSession(savedSession(QStringLiteral("s2"), QStringLiteral("Empty"), 0)));
    f.settle();
    QList<SessionCard*> cards = f.screen->sessionsTab()->cards();
    ASSERT_EQ(cards.size(), 2);
    // Five tracks at 120 and five at 125 average 122.5, shown as 123. Techno comes before House,
    // as in the session's first two tracks.
    EXPECT_EQ(cards[0]->tagTexts(), (QStringList{"10 tracks", "123 BPM", "60m", "07/03/2025", "Techno", "House"}));
    // An empty session has no tempo or style tags, instead of showing an average of nothing.
    EXPECT_EQ(cards[1]->tagTexts(), (QStringList{"0 tracks", "0m", "07/03/2025"}));
    HistoryPageFixture::tap(HistoryPageFixture::child(cards[0], QStringLiteral("sessionHeader")));
    EXPECT_TRUE(cards[0]->isExpanded());
    EXPECT_EQ(cards[0]->findChildren<QWidget*>(QStringLiteral("sessionTrackRow")).size(), 10);

    awaitResult(cards[0]->exportSession());
    // The space in "My Set" is replaced to make the suggested file name.
    EXPECT_EQ(exportedName, QStringLiteral("My_Set"));
    EXPECT_TRUE(f.notices(f.window.get()).contains(QStringLiteral("Exported: /tmp/My_Set.xml")));
    HistoryPageFixture::tap(HistoryPageFixture::child(cards[0], QStringLiteral("openInFlowButton")));
    // Page 3 is the flow page. The flow was still empty, so the session opens without a question.
    EXPECT_EQ(f.root().get<ActiveShellPageHolder>().get(), 3);
    EXPECT_EQ(f.root().get<FlowDesignerNotifier>().state().nodes().size(), 10);

    HistoryPageFixture::tap(HistoryPageFixture::child(cards[1], QStringLiteral("deleteButton")));
    // The click returns before the dialog is up, so it is waited for before its labels are read.
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("deleteSessionDialog")); }, 3000));
    auto* dialog = f.openDialog(f.window.get(), QStringLiteral("deleteSessionDialog"));
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        texts.append(label->text());
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("Delete \"Empty\" (0 tracks)?"))) << texts.join('|').toStdString();
    // Confirming may remove just the empty session; s1 is checked to be the one that stays.
    ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("deleteSessionDialog"), "confirmButton"));
    ASSERT_TRUE(f.waitUntil([&] { return f.screen->sessionsTab()->cards().size() == 1; }));
    EXPECT_EQ(f.root().get<SavedSessionsNotifier>().state().first().id, QStringLiteral("s1"));
}

TEST(SessionsTabWidget, OpenInFlowAsksBeforeReplacingAnUnsavedSet) {
    HistoryPageFixture f;
    f.openScreen();
    awaitResult(f.root().get<SavedSessionsNotifier>().addSession(
        savedSession(QStringLiteral("s1"), QStringLiteral("My Set"), 3)));
    f.settle();
    FlowDesignerNotifier& flow = f.root().get<FlowDesignerNotifier>();
    // A new session with a track in it counts as unsaved, which is what makes the question appear.
    flow.newSession(QStringLiteral("Tonight"));
    flow.addTrack(savedSession(QStringLiteral("x"), QStringLiteral("x"), 1).tracks.first());
    QList<SessionCard*> cards = f.screen->sessionsTab()->cards();
    ASSERT_EQ(cards.size(), 1);
    const QString question = QStringLiteral("flowUnsavedQuestion");
    HistoryPageFixture::tap(HistoryPageFixture::child(cards[0], QStringLiteral("openInFlowButton")));
    ASSERT_TRUE(f.press(f.window.get(), question, "cancelButton"));
    f.settle();
    // Cancelling must change neither the set being worked on nor the page shown.
    EXPECT_EQ(flow.state().sessionName, QStringLiteral("Tonight"));
    EXPECT_NE(f.root().get<ActiveShellPageHolder>().get(), 3);

    HistoryPageFixture::tap(HistoryPageFixture::child(cards[0], QStringLiteral("openInFlowButton")));
    ASSERT_TRUE(f.press(f.window.get(), question, "discardButton"));
    ASSERT_TRUE(f.waitUntil([&] { return flow.state().sessionName == QStringLiteral("My Set"); }));
    EXPECT_EQ(flow.state().nodes().size(), 3);
    EXPECT_EQ(f.root().get<ActiveShellPageHolder>().get(), 3);
    EXPECT_EQ(f.root().get<SavedSessionsNotifier>().state().size(), 1) << "discarded, not stored";
}

// Stands in for the browser: Qt's desktop services hand https addresses to it.
class HistoryUrlReceiver : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
    // The desktop services call the handler by its method name, so it has to be known to Qt's
    // meta-object system. For a class in a source file this also needs the moc include at the end.
    Q_INVOKABLE void open(const QUrl& url) { urls.append(url); }
};

TEST(HistoryUrlOpener, TheProgramsOpenerHandsTheAddressToTheDesktop) {
    TestRoot t;
    HistoryUrlReceiver receiver;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &receiver, "open");
    // Made directly from a plain root, so it holds the program's own opener and not the recording
    // one of the page fixture.
    const HistoryEnvironment environment(t.root());
    EXPECT_TRUE(environment.openUrl(QUrl(QStringLiteral("https://www.beatport.com/search?q=A%20B"))));
    // The handler is registered for the whole process, so it is taken out again before the
    // receiver goes out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(receiver.urls.size(), 1);
    // Compared in encoded form to show that %20 arrives as it was sent and is not turned into a
    // space on the way.
    EXPECT_EQ(receiver.urls.first().toEncoded(), QByteArray("https://www.beatport.com/search?q=A%20B"));
}

#include "history_page_test.moc"

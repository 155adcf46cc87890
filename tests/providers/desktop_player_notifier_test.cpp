/*
 * Runs the desktop player's notifier against a scripted audio backend and checks the state it
 * publishes, the commands it sends, the errors it tells and the tracks it reports as heard. A test
 * makes its tracks, starts one with play(), then feeds the backend positions, durations,
 * completions or errors in the place of an audio engine. Player, error holder, missing-file holder
 * and settings come from one root, so an effect of the player can be read in any of them. A
 * completion or an error needs a turn of the event loop before its result is checked. The last
 * test runs the real player and skips itself where sound can be played.
 */
#include "providers/desktop_player_notifier.h"

#include "analysis/audio_fixtures.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "providers/analysis_cache_provider.h"
#include "platform/debug_console.h"
#include "providers/shell_providers.h"
#include "support/fake_playback_backend.h"
#include "support/scoped_env.h"
#include "support/test_root.h"
#include "utils/api_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Every test gets its own root, scripted players and temporary folder, so queue, volume and
// recorded starts do not carry over from one test to the next.
class DesktopPlayerTest : public ::testing::Test {
protected:
    // The texts below are the Spanish ones, whatever this machine's language.
    DesktopPlayerTest() { root.root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("es")}); }

    // Declared before `fakes`, whose initialiser takes the root from it; members are built in the
    // order they are declared.
    TestRoot root;
    FakePlayers fakes{root.root()};
    QTemporaryDir files;
    // Ids handed to the track-started callback, in order and with repeats kept, so a track
    // recorded twice shows up as two entries.
    QStringList started;

    // Sets the callback on each access, so whichever helper reaches the notifier first, starts are
    // collected in `started` from then on.
    DesktopPlayerNotifier& player() {
        auto& notifier = root.root().get<DesktopPlayerNotifier>();
        notifier.setOnTrackStarted([this](const TrackMeta& t) { started.append(t.id); });
        return notifier;
    }
    // Asks for the notifier first, so a test may call this before playing anything: at(0) needs a
    // player in the list already.
    FakePlaybackBackend& backend() {
        player();
        return *fakes.players.at(0);
    }

    // A track whose file exists unless `missing`.
    TrackMeta track(const QString& id, bool missing = false) {
        // The path is filled in even for a missing file, which makes the track one whose file has
        // gone. A track that never had a file needs `path.reset()` on top, and the player tells
        // the two apart in its messages.
        TrackMeta t;
        t.id = id;
        t.title = QStringLiteral("Title ") + id;
        t.path = files.filePath(id + QStringLiteral(".wav"));
        // An empty file will do: the scripted backend only notes the path it is asked to open, and
        // what the player looks at is whether the file exists.
        if (!missing) {
            QFile file(*t.path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        return t;
    }

    // Returns once the play request has run to its end, failed or not. Leaving out the queue is
    // not the same as passing an empty one: with nullopt the player keeps the queue it had.
    void play(const TrackMeta& t, std::optional<QList<TrackMeta>> queue = std::nullopt,
              const QString& source = QStringLiteral("library")) {
        QCoro::waitFor(player().playTrack(t, std::move(queue), source));
    }
    // Gives nullopt for an empty player, so one comparison covers both "this track" and "no track"
    // without reading through an empty optional.
    std::optional<QString> currentId() {
        const auto& current = player().state().currentTrack;
        return current ? std::optional<QString>(current->id) : std::nullopt;
    }
    // The turn of the event loop lets the player react to the completion before the test looks at
    // state or calls.
    void endTrack() {
        backend().emitCompleted();
        QCoreApplication::processEvents();
    }
};

TEST_F(DesktopPlayerTest, LocalFilePlaysInOrderAndIsRecordedOnceHeard) {
    const TrackMeta a = track(QStringLiteral("a"));
    play(a, QList<TrackMeta>{a}, QStringLiteral("flow"));
    const PlayerState& s = player().state();
    EXPECT_EQ(currentId(), QStringLiteral("a"));
    EXPECT_TRUE(s.isPlaying);
    EXPECT_FALSE(s.isPreviewMode);
    // The whole list is compared because the order matters: what played before is stopped first,
    // and the volume is set before play so that no sound comes out at another level. 0.75 is the
    // volume a new player starts with.
    EXPECT_EQ(backend().calls,
              (QStringList{QStringLiteral("stop"), QStringLiteral("openFile:") + *a.path, QStringLiteral("volume:0.75"),
                           QStringLiteral("play")}));
    EXPECT_TRUE(started.isEmpty()) << "not before the player is heard playing it";
    // A position of zero proves only that the player reports, not that anything was heard, so it
    // must not record the track.
    backend().emitPosition(0s);
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(player().source(), QStringLiteral("flow"));
    EXPECT_EQ(player().currentIndex(), 0);

    backend().emitDuration(200s);
    // The first position above zero counts as hearing the track. The next one, 13 s, must leave
    // the list at one entry.
    backend().emitPosition(12s);
    EXPECT_EQ(player().state().duration, 200s);
    EXPECT_EQ(player().state().position, 12s);
    EXPECT_EQ(started, QStringList{QStringLiteral("a")});
    backend().emitPosition(13s);
    EXPECT_EQ(started, QStringList{QStringLiteral("a")}) << "once";
}

// Each row plays one entry of a three-track queue, lets it end and checks where the player goes,
// with some of the files absent.
TEST_F(DesktopPlayerTest, EndOfTrackWalksTheQueueByRepeatMode) {
    struct Case {
        const char* name;
        RepeatMode repeat;
        QList<bool> missing; // per queue entry
        // Index of the entry that is playing when the end of the track is reported.
        int startAt;
        std::optional<QString> expected; // none: stopped and cleared
        bool expectStopCall;
    };
    // In the second row t2 ends, the search wraps round to t0, finds no file and settles on t1. In
    // the third t1 ends with t0 and t2 both absent, so t1 stays current and no stop is sent. In
    // the fourth t0 ends, t1 is passed over and t2 plays.
    const Case cases[] = {
        {"last track, repeat off: stop", RepeatMode::off, {false, false, false}, 2, std::nullopt, true},
        {"last track, repeat all: the first playable", RepeatMode::all, {true, false, false}, 2,
         QStringLiteral("t1"), false},
        {"repeat all, all others missing: nothing happens", RepeatMode::all, {true, false, true}, 1,
         QStringLiteral("t1"), false},
        {"a deleted next entry is skipped", RepeatMode::off, {false, true, false}, 0, QStringLiteral("t2"), false},
        {"no playable entry after: stop", RepeatMode::off, {false, true, true}, 0, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A root for each row: repeat mode, queue and index left by one row would otherwise decide
        // the result of the next.
        TestRoot local;
        FakePlayers localFakes(local.root());
        QTemporaryDir dir;
        QList<TrackMeta> queue;
        for (int i = 0; i < c.missing.size(); ++i) {
            TrackMeta t;
            t.id = QStringLiteral("t%1").arg(i);
            t.title = t.id;
            t.path = dir.filePath(t.id + QStringLiteral(".mp3"));
            if (!c.missing[i] || i == c.startAt) {
                QFile(*t.path).open(QIODevice::WriteOnly);
            }
            queue.append(t);
        }
        auto& p = local.root().get<DesktopPlayerNotifier>();
        // The mode can only be stepped, not set, so this steps until the wanted one comes up. The
        // cycle goes through off, one and all, and so ends for each row.
        while (p.state().repeatMode != c.repeat) {
            p.toggleRepeat();
        }
        QCoro::waitFor(p.playTrack(queue[c.startAt], queue));
        if (c.missing[c.startAt]) {
            QFile::remove(*queue[c.startAt].path);
        }
        auto& fake = *localFakes.players.at(0);
        // Drops the calls made by the start, leaving only those caused by the end of the track.
        fake.calls.clear();
        fake.emitCompleted();
        QCoreApplication::processEvents();
        const auto& current = p.state().currentTrack;
        EXPECT_EQ(current ? std::optional<QString>(current->id) : std::nullopt, c.expected);
        // Starting another track sends "stop" too, ahead of its open and play. Only a stop with no
        // play after it means that playback came to its end.
        EXPECT_EQ(fake.calls.contains(QStringLiteral("stop")) && !fake.calls.contains(QStringLiteral("play")),
                  c.expectStopCall)
            << fake.calls.join(QLatin1Char(' ')).toStdString();
        if (!c.expected) {
            EXPECT_EQ(p.currentIndex(), -1);
            EXPECT_EQ(p.queue().size(), queue.size()) << "the queue stays";
        }
    }
}

TEST_F(DesktopPlayerTest, ATrackQueuedTwiceDoesNotLoop) {
    const TrackMeta a = track(QStringLiteral("a"));
    const TrackMeta b = track(QStringLiteral("b"));
    // The same id at both ends is the point: if the player looked up its place by id, the second
    // `a` would be taken for index 0 and next would lead to `b` again without end.
    const QList<TrackMeta> queue{a, b, a};
    play(a, queue);
    QCoro::waitFor(player().next());
    EXPECT_EQ(player().currentIndex(), 1);
    QCoro::waitFor(player().next());
    EXPECT_EQ(player().currentIndex(), 2);
    EXPECT_EQ(currentId(), QStringLiteral("a"));
    QCoro::waitFor(player().next()); // past the end, repeat off
    EXPECT_EQ(currentId(), std::nullopt);

    // Starting `a` picks its first occurrence, index 0. Two steps forward reach index 2, and
    // stepping back has to give 1, the neighbour of the second `a`, not of the first.
    play(a, queue);
    QCoro::waitFor(player().next());
    QCoro::waitFor(player().next());
    QCoro::waitFor(player().previous());
    EXPECT_EQ(player().currentIndex(), 1);
    EXPECT_EQ(currentId(), QStringLiteral("b"));
}

TEST_F(DesktopPlayerTest, PreviousRestartsAfterFourWholeSeconds) {
    const QList<TrackMeta> queue{track(QStringLiteral("a")), track(QStringLiteral("b"))};
    struct Case {
        int startIndex;
        std::chrono::milliseconds position;
        QString expectedTrack;
        bool expectSeekToStart;
    };
    // The position is cut to whole seconds: 3900 ms counts as three and goes back to `a`, 4000 ms
    // counts as four and restarts `b`. The third row has no earlier track to go to, and so sends
    // no command at all.
    for (const Case& c : {Case{1, 3900ms, QStringLiteral("a"), false}, Case{1, 4000ms, QStringLiteral("b"), true},
                          Case{0, 3900ms, QStringLiteral("a"), false}}) {
        play(queue[c.startIndex], queue);
        backend().emitPosition(c.position);
        // Cleared after the position is set, so what remains is the work of previous() alone.
        backend().calls.clear();
        QCoro::waitFor(player().previous());
        EXPECT_EQ(currentId(), c.expectedTrack) << c.position.count();
        EXPECT_EQ(backend().calls.contains(QStringLiteral("seek:0")), c.expectSeekToStart) << c.position.count();
        if (c.startIndex == 0) {
            EXPECT_TRUE(backend().calls.isEmpty()) << "nothing happens on the first track";
        }
    }
}

TEST_F(DesktopPlayerTest, ATrackOutsideTheQueueLeavesTheIndexAndNextStartsFromTheTop) {
    const TrackMeta a = track(QStringLiteral("a")), b = track(QStringLiteral("b")), x = track(QStringLiteral("x"));
    play(a, QList<TrackMeta>{a, b});
    // Played without a queue, so a and b stay queued while x has no place among them: the index
    // becomes -1, and next, one further, lands on 0.
    play(x);
    EXPECT_EQ(player().currentIndex(), -1);
    QCoro::waitFor(player().next());
    EXPECT_EQ(currentId(), QStringLiteral("a"));
}

TEST_F(DesktopPlayerTest, AFailingLocalFileReportsOnceAndResetsToIdle) {
    // Has to exist before the failure, as it is read afterwards for the lines logged meanwhile.
    DebugLogCapture log;
    const TrackMeta a = track(QStringLiteral("a"));
    // `failing` holds the names of backend commands that are to fail. Here the file still opens
    // and only the start of playback is refused.
    backend().failing.insert(QStringLiteral("play"));
    play(a, QList<TrackMeta>{a});
    EXPECT_EQ(currentId(), std::nullopt);
    EXPECT_FALSE(player().state().isPlaying);
    EXPECT_FALSE(player().isLoading());
    EXPECT_EQ(player().currentIndex(), -1);
    // A failure clears the track and the index but not the queue, so the user can go on from the
    // list.
    EXPECT_EQ(player().queue().size(), 1);
    EXPECT_TRUE(started.isEmpty()) << "a play that failed is not history";
    EXPECT_EQ(root.root().get<PlayerErrorHolder>().get(), QStringLiteral("Error al reproducir \"Title a\""));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("PlayerNotifier: Error reproduciendo Title a: play failed")));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("[Player] Error al reproducir \"Title a\"")));
}

TEST_F(DesktopPlayerTest, ATrackWithoutFileStreamsThePreviewAndEndsIdle) {
    root.root().get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:9"));
    TrackMeta t = track(QStringLiteral("p"), /*missing=*/true);
    // The fingerprint carries characters with a meaning in a URL. Percent-encoded, "fp/../x?y"
    // becomes "fp%2F..%2Fx%3Fy" and stays one path segment; left raw, it would climb a folder and
    // begin a query.
    t.fingerprint = QStringLiteral("fp/../x?y");
    const TrackMeta a = track(QStringLiteral("a"));
    play(a, QList<TrackMeta>{a, t});
    // Makes `a` heard and recorded, so that the later check sees one entry, which the preview must
    // not add to.
    backend().emitPosition(1s);
    // This track is entry 1 of the queue, yet the index has to stay at 0, since a preview does not
    // count as a move within the queue.
    play(t);
    EXPECT_TRUE(player().state().isPreviewMode);
    EXPECT_TRUE(backend().calls.contains(QStringLiteral("openUrl:http://127.0.0.1:9/preview/fp%2F..%2Fx%3Fy")))
        << backend().calls.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(started, QStringList{QStringLiteral("a")}) << "previews are not recorded";
    EXPECT_EQ(player().currentIndex(), 0) << "a preview leaves the index alone";

    endTrack();
    EXPECT_EQ(currentId(), std::nullopt) << "the end of a preview does not go on to the next track";
    EXPECT_FALSE(player().state().isPreviewMode);
}

// Goes through the ways a play can fail: a stream that does not open, a stream that breaks later,
// a local file that breaks later and a missing audio device. The first three empty the player, the
// last keeps the track.
TEST_F(DesktopPlayerTest, PreviewAndLocalPlaybackFailuresReachTheUserAndAreNoPlay) {
    DebugLogCapture log;
    TrackMeta t = track(QStringLiteral("p"), /*missing=*/true);
    t.path.reset(); // a track that never had a file here (the companion app's)
    backend().failing.insert(QStringLiteral("openUrl"));
    play(t);
    EXPECT_EQ(root.root().get<PlayerErrorHolder>().get(),
              QStringLiteral("Preview no disponible para \"Title p\""));
    EXPECT_EQ(currentId(), std::nullopt);
    // The holder keeps the last error until it is cleared; left in place, it would let the next
    // check pass on an old message.
    root.root().get<PlayerErrorHolder>().set(std::nullopt);

    backend().failing.clear();
    play(t);
    // This time the stream opened, so play() has already returned and the error comes later by
    // itself. The user must get the same text as for a stream that never opened.
    backend().emitError(QStringLiteral("connection reset"));
    QCoreApplication::processEvents();
    EXPECT_EQ(root.root().get<PlayerErrorHolder>().get(),
              QStringLiteral("Preview no disponible para \"Title p\""));
    EXPECT_EQ(currentId(), std::nullopt);
    root.root().get<PlayerErrorHolder>().set(std::nullopt);

    // The player reports an error only once it stopped: a local file's is told too.
    const TrackMeta a = track(QStringLiteral("a"));
    play(a);
    backend().emitError(QStringLiteral("bad frame"));
    QCoreApplication::processEvents();
    EXPECT_EQ(root.root().get<PlayerErrorHolder>().get(), QStringLiteral("Error al reproducir \"Title a\""));
    EXPECT_EQ(currentId(), std::nullopt);
    EXPECT_TRUE(log.lines().contains(QStringLiteral("PlayerNotifier: Error asíncrono: bad frame")));
    root.root().get<PlayerErrorHolder>().set(std::nullopt);

    // Without an audio device the file loads and stops at once, unheard: no play. The track
    // stays in the player, not playing, so the waveform editor open on it goes on working.
    play(a);
    backend().emitError(QString::fromLatin1(kNoAudioOutputError));
    QCoreApplication::processEvents();
    // A late position after the refusal must neither move the playhead nor make the track count as
    // heard; both are checked below.
    backend().emitPosition(1s);
    EXPECT_EQ(root.root().get<PlayerErrorHolder>().get(),
              AppLocalizations::of(root.root()).noAudioOutputDevice());
    EXPECT_EQ(currentId(), QStringLiteral("a"));
    EXPECT_FALSE(player().state().isPlaying);
    EXPECT_EQ(player().state().position, 0ms) << "nothing plays: the stopped player's position is none";
    EXPECT_TRUE(started.isEmpty());
}

// Every text the player tells, in the language of the interface.
TEST_F(DesktopPlayerTest, ErrorsAreToldInTheInterfaceLanguage) {
    TrackMeta streamed = track(QStringLiteral("p"), /*missing=*/true);
    streamed.path.reset();
    const TrackMeta local = track(QStringLiteral("a"));
    const TrackMeta gone = track(QStringLiteral("g"), /*missing=*/true);
    // The text depends on the track as well as on the failure. With "openUrl" failing, a track
    // without a path gets the preview message, while one whose path leads nowhere is told that its
    // file is missing.
    const struct {
        const char* language;
        const TrackMeta& track;
        const char* failing;
        const char* text;
    } cases[] = {
        {"en", local, "play", "Could not play \"Title a\""},
        {"es", local, "play", "Error al reproducir \"Title a\""},
        {"en", streamed, "openUrl", "Preview not available for \"Title p\""},
        {"es", streamed, "openUrl", "Preview no disponible para \"Title p\""},
        {"en", gone, "openUrl", "The audio file of \"Title g\" is missing: it was moved, renamed or deleted"},
        {"es", gone, "openUrl", "Falta el archivo de audio de \"Title g\": se movió, se renombró o se borró"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.failing + " " + c.track.id.toStdString());
        // Set before playing, because the message is worded when the error is told.
        root.root().get<LocaleNotifier>().setSystemLanguages({QString::fromLatin1(c.language)});
        // Assigning replaces the whole set, so the command that failed in the row before works
        // again.
        backend().failing = {QString::fromLatin1(c.failing)};
        // Collects errors as they are told instead of reading the holder at the end, where a
        // second message would simply have covered the first. Clearing the holder is reported as
        // an empty value and not counted.
        std::vector<PlayerError> told;
        QObject context;
        root.root().get<PlayerErrorHolder>().listen(&context,
                                                    [&](const auto&, const std::optional<PlayerError>& next) {
                                                        if (next) {
                                                            told.push_back(*next);
                                                        }
                                                    });
        play(c.track);
        // For the gone file two things go wrong, the lookup and the preview, and still only one
        // message may come out.
        ASSERT_EQ(told.size(), 1u) << "told once";
        EXPECT_EQ(told.front().message, QString::fromUtf8(c.text));
    }
}

// A file moved, renamed or deleted since it was imported: the DJ is told it is missing, with the
// track to locate, and the library's scan marks it at once; the engine's preview still plays.
TEST_F(DesktopPlayerTest, AGoneFileIsToldAsMissingAndTheLibraryFollows) {
    root.root().get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:9"));
    const TrackMeta gone = track(QStringLiteral("g"), /*missing=*/true);
    const TrackMeta here = track(QStringLiteral("h"));
    // Puts both tracks, with their paths, into the analysis cache, so the library under scan holds
    // one absent file and one present file.
    for (const TrackMeta& t : {gone, here}) {
        AudioAnalysis analysis;
        analysis.track.filePath = *t.path;
        root.root().get<AnalysisCacheNotifier>().addAnalysis(t.id, analysis);
    }
    play(gone);
    const std::optional<PlayerError> told = root.root().get<PlayerErrorHolder>().get();
    ASSERT_TRUE(told);
    ASSERT_TRUE(told->missingFile);
    EXPECT_EQ(told->missingFile->id, QStringLiteral("g"));
    EXPECT_TRUE(player().state().isPreviewMode) << "the engine's preview is tried all the same";
    // The scan finishes in its own time, so this polls for up to a minute and returns as soon as
    // the set matches. Comparing the whole set also shows that `h`, whose file exists, is not
    // marked.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return root.root().get<MissingFilesHolder>().get() == QSet<QString>{QStringLiteral("g")}; },
        60000));
    root.root().get<PlayerErrorHolder>().set(std::nullopt);

    // Walking the queue past a file that went meanwhile marks it too.
    const TrackMeta first = track(QStringLiteral("f"));
    play(first, QList<TrackMeta>{first, here});
    // Deleted only after the queue was handed over, so the loss can be noticed no earlier than the
    // step to the next track.
    QFile::remove(*here.path);
    QCoro::waitFor(player().next());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return root.root().get<MissingFilesHolder>().get().size() == 2; }, 60000));
}

// The library is scanned only for news: a gone file shows as missing at once, one scan confirms
// it and finds the others gone with it; a track known missing, played again, scans nothing, and
// walking past several gone files scans once.
TEST_F(DesktopPlayerTest, AGoneFileShowsAtOnceAndTheLibraryIsScannedOnlyForNews) {
    root.root().get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:9"));
    const TrackMeta gone = track(QStringLiteral("g"), /*missing=*/true);
    const TrackMeta first = track(QStringLiteral("f"));
    const TrackMeta later1 = track(QStringLiteral("l1"));
    const TrackMeta later2 = track(QStringLiteral("l2"));
    const TrackMeta last = track(QStringLiteral("z"));
    for (const TrackMeta& t : {gone, first, later1, later2, last}) {
        AudioAnalysis analysis;
        analysis.track.filePath = *t.path;
        root.root().get<AnalysisCacheNotifier>().addAnalysis(t.id, analysis);
    }
    HealthScanningHolder& scanning = root.root().get<HealthScanningHolder>();
    const MissingFilesHolder& missing = root.root().get<MissingFilesHolder>();
    int scans = 0;
    QObject context;
    // Counts the changes to "scanning" and ignores the changes back, so one scan adds exactly one.
    scanning.listen(&context, [&](bool, bool now) { scans += now ? 1 : 0; });
    // Returns at once when no scan is running, which is why it also serves after a play that
    // should start none.
    const auto scanned = [&] { return QTest::qWaitFor([&] { return !scanning.get(); }, 60000); };

    play(gone);
    // Checked before any wait, so the mark must come from the play itself and not from the scan's
    // result.
    EXPECT_EQ(missing.get(), QSet<QString>{QStringLiteral("g")}) << "at once";
    ASSERT_TRUE(scanned());
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(missing.get(), QSet<QString>{QStringLiteral("g")});

    play(gone);
    ASSERT_TRUE(scanned());
    EXPECT_EQ(scans, 1) << "nothing new";

    // Both entries between f and z lose their files while f plays. The single next() passes over
    // the two, marks them and asks for one scan, which takes the count from 1 to 2.
    play(first, QList<TrackMeta>{first, later1, later2, last});
    QFile::remove(*later1.path);
    QFile::remove(*later2.path);
    QCoro::waitFor(player().next());
    EXPECT_EQ(currentId(), QStringLiteral("z"));
    const QSet<QString> allGone{QStringLiteral("g"), QStringLiteral("l1"), QStringLiteral("l2")};
    EXPECT_EQ(missing.get(), allGone) << "at once";
    ASSERT_TRUE(scanned());
    EXPECT_EQ(scans, 2);
    EXPECT_EQ(missing.get(), allGone);
}

// Refused at load or at play: told as such each time, the track kept in the player unplayed; a
// preview stream refused the same way is told the same.
TEST_F(DesktopPlayerTest, AnAudioDeviceThatCannotOpenIsToldAsSuchAndTheTrackStays) {
    TrackMeta streamed = track(QStringLiteral("p"), /*missing=*/true);
    streamed.path.reset();
    const struct {
        const char* failing;
        bool local;
    } cases[] = {{"openFile", true}, {"play", true}, {"openUrl", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        const TrackMeta t = c.local ? track(QStringLiteral("a")) : streamed;
        backend().failing = {QString::fromLatin1(c.failing)};
        // The backend fails with the text that stands for a missing output device, which the
        // player must tell apart from a broken file: the track then stays.
        backend().failureMessage = QString::fromLatin1(kNoAudioOutputError);
        int told = 0;
        QObject context;
        // Counts only the message about the device, so a general playback error in its place would
        // leave the count short.
        root.root().get<PlayerErrorHolder>().listen(&context, [&](const auto&, const std::optional<PlayerError>& e) {
            if (e && e->message == AppLocalizations::of(root.root()).noAudioOutputDevice()) {
                ++told;
            }
        });
        play(t);
        EXPECT_EQ(told, 1);
        EXPECT_EQ(currentId(), t.id);
        EXPECT_FALSE(player().state().isPlaying);
        EXPECT_FALSE(player().state().isPreviewMode);
        // Play asks the device again, and is told again.
        root.root().get<PlayerErrorHolder>().set(std::nullopt);
        // Nothing is loaded in the backend after the refusal, so play has to go through the whole
        // start again and meets the same failure.
        QCoro::waitFor(player().togglePlayPause());
        EXPECT_EQ(told, 2);
        EXPECT_EQ(currentId(), t.id);
        EXPECT_TRUE(started.isEmpty());
        root.root().get<PlayerErrorHolder>().set(std::nullopt);
    }
}

// A track put in the player without playing it (the waveform editor opened on a selected track):
// shown paused at its start with the analysis' length; a seek moves its playhead alone, and play
// plays it from there.
TEST_F(DesktopPlayerTest, ALoadedTrackWaitsUnplayedAndPlaysFromItsPlayhead) {
    const TrackMeta a = track(QStringLiteral("a"));
    const TrackMeta b = track(QStringLiteral("b"));
    AudioAnalysis analysis;
    analysis.track.filePath = *b.path;
    // In seconds here, while the player's state counts milliseconds: 241.5 becomes 241500 ms.
    analysis.duration = 241.5;
    root.root().get<AnalysisCacheNotifier>().addAnalysis(b.id, analysis);
    play(a, QList<TrackMeta>{a, b});
    backend().calls.clear();

    QCoro::waitFor(player().loadTrack(b));
    EXPECT_EQ(currentId(), QStringLiteral("b"));
    EXPECT_FALSE(player().state().isPlaying);
    EXPECT_EQ(player().state().duration, 241500ms);
    EXPECT_EQ(player().currentIndex(), 1);
    EXPECT_EQ(backend().calls, QStringList{QStringLiteral("stop")}) << "what played stops; nothing opens";

    QCoro::waitFor(player().seekTo(60000ms));
    EXPECT_EQ(player().state().position, 60000ms);
    // Past the end of the track, so the playhead is held at its length, 241500 ms. These seeks
    // stay in the player's state, as the backend has no file open to seek in.
    QCoro::waitFor(player().seekTo(500000ms));
    EXPECT_EQ(player().state().position, 241500ms) << "not past the end";
    QCoro::waitFor(player().seekTo(60000ms));
    EXPECT_EQ(backend().calls, QStringList{QStringLiteral("stop")});

    QCoro::waitFor(player().togglePlayPause());
    // The first "stop" is left from loading and the second belongs to the normal start of a track.
    // The seek comes after play, taking the backend to the playhead that was set while nothing was
    // open.
    EXPECT_EQ(backend().calls, (QStringList{QStringLiteral("stop"), QStringLiteral("stop"),
                                            QStringLiteral("openFile:") + *b.path, QStringLiteral("volume:0.75"),
                                            QStringLiteral("play"), QStringLiteral("seek:60000")}));
    EXPECT_TRUE(player().state().isPlaying);
    // Playing, seeks and pauses go to the player again.
    QCoro::waitFor(player().togglePlayPause());
    EXPECT_EQ(backend().calls.last(), QStringLiteral("pause"));
}

TEST_F(DesktopPlayerTest, RepeatOneRestartsWithoutRecordingAgain) {
    const TrackMeta a = track(QStringLiteral("a"));
    play(a, QList<TrackMeta>{a, track(QStringLiteral("b"))});
    // Gets the track recorded before it ends, so the repeat has something to duplicate if it
    // counted as a new start.
    backend().emitPosition(1s);
    player().toggleRepeat();
    EXPECT_EQ(player().state().repeatMode, RepeatMode::one);
    backend().calls.clear();
    endTrack();
    // The open file is rewound and played again; a stop or a second open here would mean that the
    // track was started anew.
    EXPECT_EQ(backend().calls, (QStringList{QStringLiteral("seek:0"), QStringLiteral("play")}));
    EXPECT_EQ(started.size(), 1);
    // From one, two steps lead through all and back to off.
    player().toggleRepeat();
    player().toggleRepeat();
    EXPECT_EQ(player().state().repeatMode, RepeatMode::off);
    EXPECT_EQ(repeatModeText(RepeatMode::all), QStringLiteral("RepeatMode.all"));
}

TEST_F(DesktopPlayerTest, QueueUpdatesSpareAFlowPlaybackUntilStopped) {
    const TrackMeta a = track(QStringLiteral("a")), b = track(QStringLiteral("b")), c = track(QStringLiteral("c"));
    play(a, QList<TrackMeta>{a}, QStringLiteral("flow"));
    // The queue belongs to the flow being played, so an update from the library is dropped while
    // the source is "flow". Stopping sets the source back to "library", and the same update is
    // then accepted.
    player().updateQueue(QList<TrackMeta>{b, c});
    EXPECT_EQ(player().queue().size(), 1);
    QCoro::waitFor(player().stop());
    EXPECT_EQ(player().source(), QStringLiteral("library"));
    player().updateQueue(QList<TrackMeta>{b, c});
    EXPECT_EQ(player().queue().size(), 2);
    EXPECT_EQ(player().currentIndex(), -1) << "no track loaded: the index stays";

    play(c);
    // With a track loaded the index follows the new list: 0 when the track is not in it, otherwise
    // the track's place, which is 1 for c in b, c.
    player().updateQueue(QList<TrackMeta>{a, b});
    EXPECT_EQ(player().currentIndex(), 0) << "the loaded track is not in the new list";
    player().updateQueue(QList<TrackMeta>{b, c});
    EXPECT_EQ(player().currentIndex(), 1);
}

TEST_F(DesktopPlayerTest, MuteRemembersTheVolumeItMutedFrom) {
    auto& p = player();
    QCoro::waitFor(p.setVolume(0.6));
    QCoro::waitFor(p.toggleMute());
    EXPECT_EQ(p.state().volume, 0.0);
    // Compared exactly, since the volume is kept and put back as it was, not computed.
    EXPECT_EQ(p.volumeBeforeMute(), 0.6);
    QCoro::waitFor(p.toggleMute());
    EXPECT_EQ(p.state().volume, 0.6);
    EXPECT_EQ(backend().calls.last(), QStringLiteral("volume:0.6"));

    // Volumes are held between 0 and 1: 1.7 becomes 1 and, below, -3 becomes 0.
    QCoro::waitFor(p.setVolume(1.7));
    EXPECT_EQ(p.state().volume, 1.0);

    // A new root, because this one already remembers a volume. At 0 with nothing remembered,
    // toggling must not bring back 0 again but fall to 0.75.
    TestRoot fresh;
    FakePlayers freshFakes(fresh.root());
    auto& q = fresh.root().get<DesktopPlayerNotifier>();
    QCoro::waitFor(q.setVolume(-3)); // dragged to 0, never muted
    QCoro::waitFor(q.toggleMute());
    EXPECT_EQ(q.state().volume, 0.75);
}

TEST_F(DesktopPlayerTest, PlayPauseFollowsThePlayerAndNeedsATrack) {
    // With no track there is nothing to start, so the backend must not hear of it.
    QCoro::waitFor(player().togglePlayPause());
    EXPECT_TRUE(backend().calls.isEmpty());
    play(track(QStringLiteral("a")));
    QCoro::waitFor(player().togglePlayPause());
    EXPECT_EQ(backend().calls.last(), QStringLiteral("pause"));
    EXPECT_FALSE(player().state().isPlaying);
    QCoro::waitFor(player().togglePlayPause());
    EXPECT_TRUE(player().state().isPlaying);
    EXPECT_EQ(root.root().get<CurrentTrackProvider>().get()->id, QStringLiteral("a"));
}

// The real player on this machine's default output. Where no output device can be opened (a
// build server, a virtual display) the track is refused as the scripted player is above: told,
// not recorded, and kept in the player, whose playhead the editor still moves.
TEST(DesktopPlayerOnLibmpv, WithoutAnOutputDeviceTheTrackIsToldRefusedAndStays) {
    const ScopedEnv output("MIREVO_AUDIO_OUTPUT", QByteArray());
    // An empty value may still count as set, so the variable is removed altogether for the player
    // under test.
    qunsetenv("MIREVO_AUDIO_OUTPUT");
    TestRoot root;
    QTemporaryDir files;
    TrackMeta t;
    t.id = QStringLiteral("tone");
    t.title = QStringLiteral("Tone");
    t.path = files.filePath(QStringLiteral("tone.wav"));
    // The real player decodes this file, so unlike the empty ones above it must hold sound.
    ASSERT_TRUE(generateAudio(*t.path, sine(440, 3)));
    DesktopPlayerNotifier& player = root.root().get<DesktopPlayerNotifier>();
    QStringList started;
    player.setOnTrackStarted([&](const TrackMeta& heard) { started.append(heard.id); });
    PlayerErrorHolder& told = root.root().get<PlayerErrorHolder>();

    QCoro::waitFor(player.playTrack(t));
    // Whichever comes first decides the test: an error means the device was refused, a moving
    // position means that there is an output.
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.get() || player.state().position > 0ms; }, 60000));
    if (!told.get()) {
        GTEST_SKIP() << "this machine has an audio output: nothing is refused";
    }
    EXPECT_EQ(told.get()->message, AppLocalizations::of(root.root()).noAudioOutputDevice());
    // Waited for separately, since the error may be told before the state has turned to not
    // playing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.state().isPlaying; }, 60000));
    ASSERT_TRUE(player.state().currentTrack);
    EXPECT_EQ(player.state().currentTrack->id, QStringLiteral("tone"));
    QCoro::waitFor(player.seekTo(1500ms));
    EXPECT_EQ(player.state().position, 1500ms) << "the playhead moves without the device";
    EXPECT_TRUE(started.isEmpty());
}

} // namespace

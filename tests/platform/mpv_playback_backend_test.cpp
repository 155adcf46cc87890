#include "platform/mpv_playback_backend.h"

#include "analysis/audio_fixtures.h"
#include "support/scoped_env.h"
#include "support/task_failure.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds or the limit passes.
template <class F> bool waitUntil(F done, std::chrono::milliseconds limit = 10s) {
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

TEST(MpvPlaybackBackend, PlaysAGeneratedFileToItsEndWithoutAnAudioDevice) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(generateAudio(wav, sine(440, 1.2)));

    MpvPlaybackBackend player(QStringLiteral("null"));
    std::chrono::milliseconds lastPosition{0}, duration{0};
    int positions = 0;
    QObject::connect(&player, &PlaybackBackend::positionChanged, [&](std::chrono::milliseconds p) {
        lastPosition = p;
        ++positions;
    });
    QObject::connect(&player, &PlaybackBackend::durationChanged, [&](std::chrono::milliseconds d) { duration = d; });
    QSignalSpy completed(&player, &PlaybackBackend::completed);

    QCoro::waitFor(player.openFile(wav));
    EXPECT_FALSE(player.isPlaying()) << "opening only loads";
    QCoro::waitFor(player.setVolume(0.5));
    QCoro::waitFor(player.play());
    EXPECT_TRUE(player.isPlaying());
    ASSERT_TRUE(waitUntil([&] { return completed.count() > 0; }));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_NEAR(static_cast<double>(duration.count()), 1200.0, 60.0);
    EXPECT_GT(lastPosition, 500ms);
    // Throttled for painting: at most about 30 updates a second.
    EXPECT_LE(positions, 60);

    // A finished file plays again from the start.
    QCoro::waitFor(player.play());
    EXPECT_TRUE(player.isPlaying());
    ASSERT_TRUE(waitUntil([&] { return completed.count() > 1; }));
    QCoro::waitFor(player.stop());
    EXPECT_FALSE(player.isPlaying());
}

TEST(MpvPlaybackBackend, OpensOnlyPlainFilesAndWebAddresses) {
    QTemporaryDir dir;
    MpvPlaybackBackend player(QStringLiteral("null"));
    const QString notAudio = dir.filePath(QStringLiteral("notes.wav"));
    {
        QFile file(notAudio);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is no audio at all, just text");
    }
    const QString cases[] = {
        QStringLiteral("relative/track.wav"),        // not absolute
        dir.filePath(QStringLiteral("missing.wav")), // does not exist
        dir.path(),                                  // a folder
    };
    for (const QString& path : cases) {
        EXPECT_TRUE(failureOf(player.openFile(path))) << path.toStdString();
    }
    EXPECT_TRUE(failureOf(player.openFile(notAudio))) << "undecodable data fails the open";
    for (const char* url : {"file:///etc/passwd", "ytdl://something", "av://lavfi:sine", "http://"}) {
        EXPECT_TRUE(failureOf(player.openUrl(QString::fromLatin1(url)))) << url;
    }
    EXPECT_FALSE(player.isPlaying());
}

#ifdef Q_OS_LINUX
qsizetype threadCount() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// The main player is made while the window is built at start: libmpv (its threads, its setup)
// starts with the first thing played, and a play asked of a player just made still plays.
TEST(MpvPlaybackBackend, LibmpvStartsWithTheFirstPlayNotWithThePlayer) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(generateAudio(wav, sine(440, 0.6)));
    QCoreApplication::processEvents();
    const qsizetype before = threadCount();
    MpvPlaybackBackend player(QStringLiteral("null"));
    QCoro::waitFor(player.stop());
    QCoro::waitFor(player.pause());
    QCoreApplication::processEvents();
    EXPECT_EQ(threadCount(), before) << "nothing played yet";
    EXPECT_FALSE(player.isPlaying());

    QSignalSpy completed(&player, &PlaybackBackend::completed);
    QCoro::waitFor(player.openFile(wav));
    EXPECT_GT(threadCount(), before);
    QCoro::waitFor(player.play());
    EXPECT_TRUE(player.isPlaying());
    ASSERT_TRUE(waitUntil([&] { return completed.count() > 0; }));
}
#endif

// The output a run's players use comes from the environment; only a plain output name is taken
// (mpv's output options could make a player write files).
TEST(MpvPlaybackBackend, TheConfiguredAudioOutputIsAPlainNameOrTheDefault) {
    const ScopedEnv restored("MIREVO_AUDIO_OUTPUT", qgetenv("MIREVO_AUDIO_OUTPUT"));
    const struct {
        const char* value; // nullptr: not set
        const char* expected;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"null", "null"},
        {" null ", "null"},
        {"pulse", "pulse"},
        {"pcm:file=/tmp/out.wav", ""},
        {"null,alsa", ""},
        {"pcm", ""}, // writes audio.wav where the program runs
        {"lavc", ""},
        {"coreaudio_exclusive", "coreaudio_exclusive"},
        {"../null", ""},
        {"NULL", ""},
    };
    for (const auto& c : cases) {
        if (c.value) {
            qputenv("MIREVO_AUDIO_OUTPUT", c.value);
        } else {
            qunsetenv("MIREVO_AUDIO_OUTPUT");
        }
        EXPECT_EQ(configuredAudioOutput(), QString::fromLatin1(c.expected)) << (c.value ? c.value : "(not set)");
    }
}

} // namespace

#include "services/detection_preview_player.h"

#include "analysis/audio_fixtures.h"
#include "platform/mpv_playback_backend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
template <class F> bool waitUntilMpv(F done, std::chrono::milliseconds limit = 10s) {
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}
} // namespace

// The card's preview through libmpv itself, to nothing: a generated 9-second file starts at its
// third and is stopped after the preview's length.
TEST(DetectionPreviewMpv, PlaysAGeneratedFileFromAThirdAndStopsAfterItsLength) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(generateAudio(wav, sine(440, 9)));
    DetectionPreviewPlayer preview([] { return std::make_unique<MpvPlaybackBackend>(QStringLiteral("null")); });
    preview.setLength(1500ms);
    std::chrono::milliseconds furthest{-1};
    QCoro::waitFor(preview.start(wav));
    ASSERT_TRUE(preview.isPreviewing());
    QObject::connect(preview.player(), &PlaybackBackend::positionChanged,
                     [&](std::chrono::milliseconds p) { furthest = std::max(furthest, p); });
    ASSERT_TRUE(waitUntilMpv([&] { return !preview.isPreviewing(); }));
    // From the start, 1.5 s of playing would not pass 3 s.
    EXPECT_GE(furthest, 3000ms);
    EXPECT_LT(furthest, 6000ms);
    EXPECT_FALSE(preview.player()->isPlaying());
}

// The program as built, in a window of its own: what the DJ is told when an import goes partly
// wrong, seen on the screen.

#include "analysis/audio_fixtures.h"
#include "app/helpers/window_scenario.h"
#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"
#include "support/x_display.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <optional>

using namespace window_scenario;

namespace {

// Where the import card stands: at the bottom right, above the player bar.
const QRect kImportCorner(900, 450, 500, 370);
const QPoint kPointerAwayFromTheCard(500, 500);

// The middle of the amber status icon of the import card, if one is on the screen.
std::optional<QPoint> amberIcon(const QImage& screen) {
    if (screen.isNull()) {
        return std::nullopt;
    }
    const QRect area = kImportCorner.intersected(screen.rect());
    int count = 0;
    QPoint sum;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = screen.pixelColor(x, y);
            // Amber 0xFFFFC107 at full strength: the warning icon (the border is a faint line).
            if (c.red() > 235 && c.green() > 170 && c.green() < 215 && c.blue() < 60) {
                ++count;
                sum += QPoint(x, y);
            }
        }
    }
    if (count < 30) {
        return std::nullopt;
    }
    return sum / count;
}

// Two tones and a file that only calls itself audio, imported through the file dialog: the run
// ends amber ("Completed with problems"), stays on show past the time a clean run takes to go,
// and goes when the DJ closes it. The two tones are in the library.
TEST_F(WindowScenario, APartlyRefusedImportIsAmberAndStaysUntilClosed) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "needs ffmpeg to make the audio to import";
    }
    const QString music = m_dir.filePath(QStringLiteral("music"));
    QDir().mkpath(music);
    const QStringList names{QStringLiteral("First Tone.wav"), QStringLiteral("Second Tone.wav"),
                            QStringLiteral("Not Audio.mp3")};
    ASSERT_TRUE(generateAudio(QDir(music).filePath(names.at(0)), sine(220, 2)));
    ASSERT_TRUE(generateAudio(QDir(music).filePath(names.at(1)), sine(330, 2)));
    {
        QFile text(QDir(music).filePath(names.at(2)));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("these are words, not sound\n");
    }
    prepare([](AppRoot&) -> QCoro::Task<> { co_return; });
    start();
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+o")));
    settle(1500);
    ASSERT_TRUE(display().type(music));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    settle(800);
    ASSERT_TRUE(
        display().type(QStringLiteral("\"%1\" \"%2\" \"%3\"").arg(names.at(0), names.at(1), names.at(2))));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(display().moveTo(kPointerAwayFromTheCard));

    std::optional<QPoint> icon;
    (void)waitFor([&] {
        icon = amberIcon(display().grab());
        return icon.has_value();
    }, 90000, 500);
    ASSERT_TRUE(icon) << "no amber card; " << log().toStdString();
    display().saveScreenshot(QStringLiteral("scenario_import_with_problems"));
    EXPECT_TRUE(log().contains(QStringLiteral("Not Audio.mp3"))) << log().toStdString();

    // A run in which every file got through goes after 5 s; this one is still there after 7.
    settle(7000);
    ASSERT_TRUE(amberIcon(display().grab())) << "the card went by itself";
    // The close button stands at the right end of the header row, level with the icon.
    ASSERT_TRUE(display().click(QPoint(1400 - 16 - 12 - 15, icon->y())));
    ASSERT_TRUE(display().moveTo(kPointerAwayFromTheCard));
    settle(800);
    EXPECT_FALSE(amberIcon(display().grab())) << "the card stayed after its close button";
    closeNormally();

    inspect([](AppRoot& root) -> QCoro::Task<> {
        co_await root.get<AnalysisCacheNotifier>().loadFromDisk();
        EXPECT_EQ(root.get<AnalysisCacheNotifier>().state().size(), 2);
    });
}

} // namespace

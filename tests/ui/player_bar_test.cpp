/*
 * Checks the desktop player bar at three levels: painters drawn into an off-screen image and read
 * back pixel by pixel, static text and geometry helpers, and a whole bar wired to an application
 * root with fake players behind it. In the whole-bar tests the root comes first, then the fakes,
 * then the bar, because each is built on the one before. Input goes in as mouse clicks, key
 * presses or events emitted by a fake player. The outcome is read from the bar's widgets, from
 * notifier state, or from the calls the fake recorded. Results that arrive through the event loop
 * are awaited with a time limit before they are checked.
 */
#include "ui/desktop/player/desktop_player_bar.h"

#include "analysis/audio_fixtures.h"
#include "l10n/locale_notifier.h"
#include "providers/desktop_player_notifier.h"
#include "providers/mini_waveform_cache_notifier.h"
#include "providers/waveform_notifier.h"
#include "services/cue_service.h"
#include "support/fake_playback_backend.h"
#include "support/screenshot.h"
#include "support/test_data.h"
#include "support/test_root.h"
#include "platform/app_settings.h"
#include "services/artwork_service.h"
#include "ui/desktop/player/bars_foreground_painter.h"
#include "ui/desktop/widgets/desktop_artwork.h"
#include "utils/api_config.h"
#include "ui/desktop/waveform/mini_waveform.h"
#include "ui/desktop/waveform/mini_waveform_painter.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace std::chrono_literals;

// The image starts fully transparent in a format with an alpha channel, so a pixel with alpha
// above zero can only come from the painter. At the default width of 60 a progress of 0.5 falls at
// x = 30, which the pixel positions in the tests rely on.
QImage render(const MiniWaveformPainter& painter, QSize size = QSize(60, 36)) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    painter.paint(p, QSizeF(size));
    return image;
}

// Counts the columns that hold at least one non-transparent pixel. The inner loop breaks at the
// first hit, so a column counts once however tall its bar is, and a 60-pixel image gives a result
// from 0 to 60.
int paintedColumns(const QImage& image) {
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                ++columns;
                break;
            }
        }
    }
    return columns;
}

// The rectangle of a child in the bar's coordinates.
QRect placeIn(const QWidget& bar, const QWidget* child) {
    // QWidget::mapTo needs the bar to be an ancestor of the child, so this works only for widgets
    // inside the bar.
    return QRect(child->mapTo(&bar, QPoint(0, 0)), child->size());
}

// Lookups that find nothing at once: no engine listening, no public search.
void artworkSourcesFindNothing(AppRoot& root) {
    // Listening on port 0 lets the system pick a free port. Once the probe is closed nobody
    // listens there, so a connection is refused quickly instead of running into a timeout.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read while the server still listens, because serverPort() returns 0 after close().
    const quint16 port = probe.serverPort();
    probe.close();
    root.get<ApiConfig>().setBackend(QStringLiteral("http://127.0.0.1:%1").arg(port));
    root.settings().setMusicSearchUrl(QString());
}

// Runs the event loop on this thread until the condition holds or the limit passes, since a
// blocking sleep would keep the awaited events from being delivered. The condition is evaluated
// once more at the end, so a change made by the last round of events still counts as success.
template <class F> bool waitUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// Each call allocates a new shared list, so two calls with equal bars give lists with different
// addresses. The repaint test depends on that difference.
SpectralList frames(std::vector<SpectralBar> bars) {
    return std::make_shared<const std::vector<SpectralBar>>(std::move(bars));
}

// Each frame holds three band values, of which the first is the low band. The test shows that this
// band alone decides whether a column is drawn, then checks colour, dimming and the fallback to
// plain samples at single pixels.
TEST(MiniWaveformPainter, DrawsTheLowBandWithColourAndDimsWhatIsNotPlayed) {
    // Strong middle and high but no low: the columns stay empty.
    EXPECT_EQ(paintedColumns(render(MiniWaveformPainter(frames({{0.005, 0.9, 0.9}}), emptySampleList(), 0))), 0);
    // With neither frames nor samples nothing is painted, not even a playhead, although the
    // progress of 0.5 would otherwise show one.
    EXPECT_EQ(paintedColumns(render(MiniWaveformPainter(emptySpectralList(), emptySampleList(), 0.5))), 0);

    // One frame is stretched over all 60 columns. Progress 0.5 splits them at x = 30, so x = 10
    // samples the played half and x = 50 the unplayed half.
    const QImage bass = render(MiniWaveformPainter(frames({{0.8, 0.0, 0.0}}), emptySampleList(), 0.5));
    EXPECT_EQ(paintedColumns(bass), 60);
    // The colour is sampled four pixels above the baseline, a row the bar of a 0.8 low band
    // covers.
    const int baseline = static_cast<int>(36 * MiniWaveformPainter::kBaseline);
    const QRgb played = bass.pixel(10, baseline - 4);
    const QRgb unplayed = bass.pixel(50, baseline - 4);
    EXPECT_EQ(qRed(played), 255) << "a low-dominant frame is red";
    EXPECT_EQ(qAlpha(played), 255);
    // 65 % of 255 is 165.75, which rounds to 166; the tolerance of 2 absorbs rounding in the
    // blending.
    EXPECT_NEAR(qAlpha(unplayed), 166, 2) << "after the position at 65 %";
    // The playhead belongs at 60 × 0.5 = 30, but its line may be rasterised into column 29 or 30,
    // so either passes. Row 1 lies near the top of the image, away from the sampled bar colour.
    EXPECT_TRUE(bass.pixel(30, 1) == qRgb(255, 255, 255) || bass.pixel(29, 1) == qRgb(255, 255, 255))
        << "the playhead at 50 %";

    // Without spectral frames the painter falls back to the plain samples and draws them in one
    // opaque violet. Progress 1.0 makes the whole strip played, so no dimming changes the expected
    // colour.
    const auto samples = std::make_shared<const std::vector<double>>(std::vector<double>{0.5, 1.0});
    const QImage violet = render(MiniWaveformPainter(emptySpectralList(), samples, 1.0));
    EXPECT_EQ(paintedColumns(violet), 60);
    EXPECT_EQ(violet.pixel(10, baseline - 4), 0xFF8B5CF6);

    // Progress 0 and 1: no playhead.
    EXPECT_NE(render(MiniWaveformPainter(frames({{0.8, 0, 0}}), emptySampleList(), 0)).pixel(0, 1), qRgb(255, 255, 255));
}

// Lists are compared by identity and not by content, which keeps the check cheap for long lists. A
// step in progress from 0.30 to 0.31 is already enough for a repaint.
TEST(MiniWaveformPainter, RepaintsForANewListOrPositionOnly) {
    const SpectralList list = frames({{0.5, 0.2, 0.1}});
    const SampleList samples = emptySampleList();
    const MiniWaveformPainter base(list, samples, 0.3);
    EXPECT_FALSE(MiniWaveformPainter(list, samples, 0.3).shouldRepaint(base));
    EXPECT_TRUE(MiniWaveformPainter(list, samples, 0.31).shouldRepaint(base));
    EXPECT_TRUE(MiniWaveformPainter(frames({{0.5, 0.2, 0.1}}), samples, 0.3).shouldRepaint(base))
        << "an equal list is still a new list";
}

TEST(BarsForegroundPainter, FourBarsRiseAndFallAroundTheCentre) {
    // Compares the four values one by one and reports the index of the bar that differs.
    const auto close = [](std::array<double, 4> got, std::array<double, 4> want) {
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], want[i], 1e-4) << i;
        }
    };
    // A quarter of the cycle moves the pattern one bar to the left with wrap-around: 10, 18, 10, 4
    // becomes 18, 10, 4, 10.
    close(BarsForegroundPainter(0).barHeights(), {10, 18, 10, 4});
    close(BarsForegroundPainter(0.25).barHeights(), {18, 10, 4, 10});
    // The centres are 7 pixels apart and symmetric about the middle of the 48-pixel width: (13.5 +
    // 34.5) / 2 = 24.
    close(BarsForegroundPainter::barCentres(48), {13.5, 20.5, 27.5, 34.5});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares unequal to itself, so two painters with a NaN phase still ask for a repaint,
    // while equal ordinary phases do not.
    EXPECT_TRUE(BarsForegroundPainter(nan).shouldRepaint(BarsForegroundPainter(nan)));
    EXPECT_FALSE(BarsForegroundPainter(0.5).shouldRepaint(BarsForegroundPainter(0.5)));
}

TEST(PlayerBarTexts, TimesAndEnergyWords) {
    // Minutes are not carried into hours: 3725 seconds is 62 full minutes and 5 seconds, hence
    // 62:05. A negative time is shown as 0:00.
    const std::pair<qint64, const char*> times[] = {{0, "0:00"}, {65, "1:05"}, {3600, "60:00"}, {3725, "62:05"},
                                                    {-4, "0:00"}};
    for (const auto& [seconds, text] : times) {
        EXPECT_EQ(DesktopPlayerBar::formatTime(seconds), QString::fromLatin1(text));
    }
    // The match ignores case but is otherwise exact. "very_high" and "muy alta" give 9, while
    // "very high" and "muy_alta", with the separators swapped, fall back to 5, as do a word with a
    // leading space and an empty one.
    const std::pair<const char*, int> words[] = {{"low", 3},       {"Baja", 3},     {"medium", 5}, {"media", 5},
                                                 {"HIGH", 7},      {"alta", 7},     {"very_high", 9},
                                                 {"muy alta", 9},  {"very high", 5}, {"muy_alta", 5},
                                                 {" low", 5},      {"", 5}};
    for (const auto& [word, level] : words) {
        EXPECT_EQ(EnergyMini::energyToLevel(QString::fromUtf8(word)), level) << word;
    }
}

// Holds what the whole-bar tests share. Members are built in declaration order, so the root must
// stay declared before the fakes that are constructed from it.
class PlayerBarTest : public ::testing::Test {
protected:
    TestRoot root;
    FakePlayers fakes{root.root()};

    // Fixes the language before a bar is built, so the expected English texts do not depend on the
    // machine running the test.
    void SetUp() override { root.root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")}); }
};

// Goes through the bar's idle state: the placeholder and the empty slider show, the waveform
// button does nothing, while the time display, volume and language still react.
TEST_F(PlayerBarTest, WithNoTrackOnlyTheVolumeAndTimeModeRespond) {
    DesktopPlayerBar bar(root.root());
    bar.resize(1200, DesktopPlayerBar::kHeight);
    bar.show();
    EXPECT_TRUE(bar.placeholderLabel()->isVisibleTo(&bar));
    EXPECT_EQ(bar.placeholderLabel()->text(), QStringLiteral("No playback"));
    for (PlayerIconButton* button : {bar.shuffleButton(), bar.previousButton(), bar.nextButton(), bar.repeatButton(),
                                     bar.muteButton(), bar.waveformButton()}) {
        EXPECT_FALSE(button->isActive());
    }
    QTest::mouseClick(bar.waveformButton(), Qt::LeftButton);
    EXPECT_FALSE(root.root().get<WaveformNotifier>().state().isExpanded);
    EXPECT_TRUE(bar.emptySlider()->isVisibleTo(&bar));
    EXPECT_EQ(bar.emptySlider()->height(), DesktopPlayerBar::kEmptySliderHeight);
    EXPECT_EQ(bar.positionLabel()->text(), QStringLiteral("0:00"));
    EXPECT_EQ(bar.durationLabel()->text(), QStringLiteral("0:00"));
    // A click on the duration switches it to remaining time. With nothing loaded that is zero, and
    // the minus sign is what shows the switch.
    QTest::mouseClick(bar.durationLabel(), Qt::LeftButton);
    EXPECT_EQ(bar.durationLabel()->text(), QStringLiteral("-0:00"));

    // A click this close to the slider's left end has to give a volume of exactly 0.0, and at that
    // level the mute button offers to restore the volume.
    QTest::mouseClick(bar.volumeSlider(), Qt::LeftButton, {}, QPoint(10, 12));
    QCoreApplication::processEvents();
    EXPECT_EQ(root.root().get<DesktopPlayerNotifier>().state().volume, 0.0);
    EXPECT_EQ(bar.muteButton()->toolTip(), QStringLiteral("Restore volume"));

    // The bar is not rebuilt here, so the Spanish text proves that the existing label follows the
    // change of language.
    QCoro::waitFor(root.root().get<LocaleNotifier>().setLocale(QStringLiteral("es")));
    EXPECT_EQ(bar.placeholderLabel()->text(), QStringLiteral("Sin reproducción"));
}

// Plays a generated eight-second file through the bar and follows it from the first frame through
// seeking, modes, cues and pause to a second track without a file. The steps build on one another,
// so the order of the blocks matters.
TEST_F(PlayerBarTest, ShowsTheLoadedTrackAndDrivesThePlayer) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("set.wav"));
    // A kick-like low tone with bursts of hiss: the waveform has bass and highs to colour.
    ASSERT_TRUE(generateAudio(
        wav, QStringLiteral("sine=frequency=55:duration=8"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("anoisesrc=d=8:c=pink:a=0.3"), QStringLiteral("-filter_complex"),
         QStringLiteral("[1]volume='if(lt(mod(t,2),1),1,0.05)':eval=frame[n];[0][n]amix=inputs=2")}));
    TrackMeta track;
    track.id = QStringLiteral("t1");
    track.title = QStringLiteral("Midnight Pressure (Extended Mix)");
    track.artist = QStringLiteral("Lumen Drift");
    track.displayStyle = QStringLiteral("Techno");
    track.displayEnergy = QStringLiteral("high");
    track.bpm = 128;
    track.camelot = QStringLiteral("8A");
    track.key = QStringLiteral("Am");
    track.path = wav;

    // Must run before playback starts: the lookup for the second track further down is expected to
    // fail quickly. The first track does not need a lookup, because its cover is put in the cache
    // under the same id on the next line.
    artworkSourcesFindNothing(root.root());
    root.root().get<DesktopArtworkService>().cacheArtwork(QStringLiteral("t1"), pngBytes(QSize(64, 64), QColor(0xE0, 0x6A, 0x1B)));

    DesktopPlayerBar bar(root.root());
    bar.resize(1400, DesktopPlayerBar::kHeight);
    bar.show();
    QCoro::waitFor(root.root().get<DesktopPlayerNotifier>().playTrack(track, QList<TrackMeta>{track}));
    // A cover the service already knows is in the first frame, without a spinner.
    DesktopArtwork* picture = bar.artwork()->picture();
    EXPECT_TRUE(picture->showsPicture());
    EXPECT_FALSE(picture->isLoading());
    EXPECT_EQ(picture->size(), QSize(56, 56)) << "48 px and room for the pulse";
    auto& fake = *fakes.players.at(0);
    // The times come from the test and not from decoding. The 8 s match the length of the
    // generated tone, and 3 s of 8 s gives the progress of 0.375 checked below.
    fake.emitDuration(8s);
    fake.emitPosition(3s);
    // The spectrum is computed from the real file in the background. The loop turns events until
    // the notifier names that source, and the assertion after it stops the test if the 20 seconds
    // ran out.
    QDeadlineTimer deadline(20s);
    while (root.root().get<WaveformNotifier>().state().source != QLatin1String("local_fft") &&
           !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(root.root().get<WaveformNotifier>().state().source, QStringLiteral("local_fft"));
    EXPECT_NE(root.root().get<MiniWaveformCacheNotifier>().find(QStringLiteral("t1")), nullptr);

    EXPECT_EQ(bar.titleLabel()->isVisibleTo(&bar), true);
    EXPECT_FALSE(bar.previewBadge()->isVisibleTo(&bar));
    EXPECT_EQ(bar.positionLabel()->text(), QStringLiteral("0:03"));
    EXPECT_EQ(bar.durationLabel()->text(), QStringLiteral("0:08"));
    EXPECT_TRUE(bar.playPauseButton()->isPlaying());
    EXPECT_TRUE(bar.miniWaveform()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.emptySlider()->isVisibleTo(&bar));
    EXPECT_NEAR(bar.miniWaveform()->progress(), 3.0 / 8.0, 1e-9);
    // The strip keeps its own 36 px and the whole middle column still fits inside the bar.
    EXPECT_EQ(bar.miniWaveform()->height(), MiniWaveform::kHeight);
    for (const QWidget* part : std::initializer_list<const QWidget*>{bar.miniWaveform(), bar.positionLabel(),
                                                                    bar.durationLabel(), bar.repeatButton()}) {
        const QRect place = placeIn(bar, part);
        EXPECT_GE(place.top(), 1) << part->metaObject()->className();
        // QRect::bottom() is top + height − 1, so kHeight − 1 is the last row still inside the
        // bar.
        EXPECT_LE(place.bottom(), DesktopPlayerBar::kHeight - 1) << part->metaObject()->className();
    }
    const QRect strip = placeIn(bar, bar.miniWaveform());
    // The button's widget is larger than the circle drawn in it, so 3 pixels are taken off each
    // side before it is compared with the strip.
    const QRect circle = placeIn(bar, bar.playPauseButton()).adjusted(3, 3, -3, -3);
    EXPECT_LE(circle.bottom(), strip.top()) << "the play button does not cover the strip";
    // The halved sum of two integer centres can lose half a pixel, hence the tolerance of 1 below.
    const int between = (placeIn(bar, bar.previousButton()).center().x() + placeIn(bar, bar.nextButton()).center().x()) / 2;
    EXPECT_NEAR(circle.center().x(), between, 1) << "the play button sits between previous and next";
    EXPECT_EQ(bar.energy()->toolTip(), QStringLiteral("Energy: HIGH"));

    // Seeking from the strip: its right edge is the end of the track.
    QTest::mouseClick(bar.miniWaveform(), Qt::LeftButton, {},
                      QPoint(bar.miniWaveform()->width() - 1, MiniWaveform::kHeight / 2));
    // A click on the last pixel column lands just short of the end. On a strip 400 pixels wide it
    // would be 399 / 400 × 8000 = 7980 ms, so both a 79… value and exactly 8000 are accepted.
    EXPECT_TRUE(fake.calls.last().startsWith(QStringLiteral("seek:79")) ||
                fake.calls.last() == QStringLiteral("seek:8000"))
        << fake.calls.last().toStdString();
    EXPECT_EQ(bar.miniWaveform()->seekTarget(0), 0ms);

    fake.calls.clear();
    QTest::mouseClick(bar.repeatButton(), Qt::LeftButton);
    EXPECT_EQ(root.root().get<DesktopPlayerNotifier>().state().repeatMode, RepeatMode::one);
    QTest::mouseClick(bar.shuffleButton(), Qt::LeftButton);
    EXPECT_TRUE(root.root().get<DesktopPlayerNotifier>().state().isShuffled);
    QTest::mouseClick(bar.waveformButton(), Qt::LeftButton);
    EXPECT_TRUE(root.root().get<WaveformNotifier>().state().isExpanded);
    EXPECT_EQ(bar.waveformButton()->toolTip(), QStringLiteral("Close waveform (W)"));
    QTest::mouseClick(bar.muteButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(root.root().get<DesktopPlayerNotifier>().state().volume, 0.0);
    QTest::mouseClick(bar.muteButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    // Unmuting has to bring back the volume from before the mute, which this test had not changed,
    // and not jump to full.
    EXPECT_EQ(root.root().get<DesktopPlayerNotifier>().state().volume, 0.75);

    auto& cues = root.root().get<CueService>();
    // The later cue is added first. Two cues give exactly one ", " in the tooltip, so the
    // separator count confirms that both are listed.
    cues.addCue(QStringLiteral("t1"), 64000, CueType::mixOut);
    cues.addCue(QStringLiteral("t1"), 32000, CueType::drop);
    EXPECT_EQ(bar.cueIndicator()->count(), 2);
    EXPECT_EQ(bar.cueIndicator()->toolTip().count(QStringLiteral(", ")), 1);

    EXPECT_FALSE(saveScreenshot(bar, QSize(1400, DesktopPlayerBar::kHeight), QStringLiteral("player_bar_playing"))
                     .isEmpty());
    QTest::mouseClick(bar.playPauseButton(), Qt::LeftButton);
    EXPECT_EQ(fake.calls.last(), QStringLiteral("pause"));
    EXPECT_FALSE(bar.playPauseButton()->isPlaying());

    cues.removeAllCuesForTrack(QStringLiteral("t1"));
    EXPECT_EQ(bar.cueIndicator()->count(), 0) << "removing the last cue hides the chip at once";

    // The copy gets a new id, so the cover cached for the first track does not apply, and no path,
    // so there is no local file. That combination is what brings up the preview badge.
    TrackMeta streamed = track;
    streamed.id = QStringLiteral("t2");
    streamed.path.reset();
    QCoro::waitFor(root.root().get<DesktopPlayerNotifier>().playTrack(streamed));
    EXPECT_TRUE(bar.previewBadge()->isVisibleTo(&bar));
    // The old cover stays while the new track's lookup runs; it finds nothing: the placeholder.
    EXPECT_TRUE(picture->isLoading());
    EXPECT_TRUE(picture->showsPicture());
    // The two checks above must come before this wait, because turning the event loop lets the
    // lookup finish and take the old cover away.
    ASSERT_TRUE(waitUntil([&] { return !picture->isLoading(); }));
    EXPECT_FALSE(picture->showsPicture());
    EXPECT_EQ(picture->track().trackId, QStringLiteral("t2"));
    EXPECT_FALSE(saveScreenshot(bar, QSize(1400, DesktopPlayerBar::kHeight), QStringLiteral("player_bar_preview"))
                     .isEmpty());
}

// The bar's controls are stops of the keyboard while they act: Tab goes through them in the
// order they read, Space or Enter presses the one it is on; with nothing loaded Tab passes them.
TEST_F(PlayerBarTest, TheControlsAreKeyboardStopsWhileTheyAct) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("keys.wav"));
    ASSERT_TRUE(generateAudio(wav, sine(220, 2)));
    artworkSourcesFindNothing(root.root());
    QWidget window;
    // A plain focusable widget in front of the bar gives the Tab walk a known start, and reaching
    // it again marks a complete round.
    auto* before = new QWidget(&window);
    before->setFocusPolicy(Qt::TabFocus);
    auto* bar = new DesktopPlayerBar(root.root(), &window);
    bar->setGeometry(0, 10, 1400, DesktopPlayerBar::kHeight);
    window.resize(1400, 100);
    window.show();
    window.activateWindow();
    // Keyboard focus is only effective in the active window, so the walk would be meaningless
    // before this holds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Starts on the marker widget and presses Tab until the focus returns to it, collecting the
    // stops in between. Eight presses suffice for the seven controls of the bar plus the step back
    // to the marker; with nothing loaded the first press returns at once and the list stays empty.
    const auto walk = [&] {
        before->setFocus(Qt::OtherFocusReason);
        QList<QWidget*> reached;
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == before) {
                break;
            }
            reached.append(QApplication::focusWidget());
        }
        return reached;
    };
    EXPECT_TRUE(walk().isEmpty()) << "nothing loaded: no control acts";
    // The window's W: nothing to open without a track, but an open editor always closes.
    DesktopPlayerBar::toggleWaveform(root.root());
    EXPECT_FALSE(root.root().get<WaveformNotifier>().state().isExpanded);
    // The editor is opened through the notifier because the bar's own toggle refuses to open it
    // without a track.
    root.root().get<WaveformNotifier>().setExpanded(true);
    DesktopPlayerBar::toggleWaveform(root.root());
    EXPECT_FALSE(root.root().get<WaveformNotifier>().state().isExpanded);

    TrackMeta track;
    track.id = QStringLiteral("k1");
    track.title = QStringLiteral("Keys");
    track.path = wav;
    QCoro::waitFor(root.root().get<DesktopPlayerNotifier>().playTrack(track, QList<TrackMeta>{track}));
    const QList<QWidget*> order{bar->shuffleButton(), bar->previousButton(), bar->playPauseButton(),
                                bar->nextButton(),    bar->repeatButton(),   bar->muteButton(),
                                bar->waveformButton()};
    EXPECT_EQ(walk(), order);

    // Gives the control the focus as Tab would, presses the key, then lets posted work run so the
    // caller can read the state directly.
    const auto pressOn = [](QWidget* control, Qt::Key key) {
        control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(control, key);
        QCoreApplication::processEvents();
    };
    pressOn(bar->repeatButton(), Qt::Key_Space);
    EXPECT_EQ(root.root().get<DesktopPlayerNotifier>().state().repeatMode, RepeatMode::one);
    pressOn(bar->waveformButton(), Qt::Key_Return);
    EXPECT_TRUE(root.root().get<WaveformNotifier>().state().isExpanded);
    // Key_Return is the main key and Key_Enter the one on the keypad; one opens the editor and the
    // other closes it, so both are covered.
    pressOn(bar->waveformButton(), Qt::Key_Enter);
    EXPECT_FALSE(root.root().get<WaveformNotifier>().state().isExpanded);
    pressOn(bar->playPauseButton(), Qt::Key_Space);
    EXPECT_EQ(fakes.players.at(0)->calls.last(), QStringLiteral("pause"));
}

} // namespace

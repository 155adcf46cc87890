#include "waveform/editor_fixture.h"

#include "providers/track_overrides_provider.h"
#include "ui/desktop/player/desktop_player_bar.h"
#include "ui/desktop/waveform/editor_controls.h"
#include "ui/desktop/waveform/expanded_waveform.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(int& count) : m_count(count) {}
    bool eventFilter(QObject*, QEvent* event) override {
        m_count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }

private:
    int& m_count;
};

// The editor and the player bar of one window, on the 128 BPM track "t1" while it plays.
class TempoInUseViews : public ::testing::Test {
protected:
    void SetUp() override {
        f.root().get<BeatGridAdjustmentSaver>().setSettleDelay(std::chrono::milliseconds(1));
        editor = std::make_unique<ExpandedWaveform>(f.root());
        editor->resize(kAreaWidth, 300);
        editor->show();
        bar = std::make_unique<DesktopPlayerBar>(f.root());
        bar->resize(1400, DesktopPlayerBar::kHeight);
        bar->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(f.root().get<DesktopPlayerNotifier>().state().isPlaying);
    }

    QString facts() const { return editor->control(QStringLiteral("facts"))->text(); }
    QString barTempo() const { return bar->findChild<QLabel*>(QStringLiteral("playerBarBpm"))->text(); }
    void click(const char* control) {
        QTest::mouseClick(editor->control(QString::fromLatin1(control)), Qt::LeftButton);
    }

    EditorFixture f;
    std::unique_ptr<ExpandedWaveform> editor;
    std::unique_ptr<DesktopPlayerBar> bar;
};

} // namespace

// Both views show the tempo in use, in the language shown, and follow every change of it: a
// nudge while the track plays (the editor at once, the bar once it is stored, as the table), and
// a change made elsewhere.
TEST_F(TempoInUseViews, FactsAndPlayerBarFollowTheTempoInUse) {
    EXPECT_EQ(facts(), QStringLiteral("Duration: 0h 4m   Avg BPM: 128.0"));
    EXPECT_EQ(barTempo(), QStringLiteral("128.00"));

    for (int i = 0; i < 8; ++i) {
        click("bpmUp");
    }
    EXPECT_EQ(facts(), QStringLiteral("Duration: 0h 4m   Avg BPM: 128.1")) << "the editor's working tempo";
    ASSERT_TRUE(QTest::qWaitFor([&] { return barTempo() == QLatin1String("128.08"); }, 60000))
        << barTempo().toStdString();
    EXPECT_TRUE(f.root().get<DesktopPlayerNotifier>().state().isPlaying);

    // An edit from elsewhere (an import, an undo) is what both show next.
    TrackOverride imported = f.root().get<TrackOverridesNotifier>().state().value(QStringLiteral("t1"));
    imported.bpmAdjust = -2.0;
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t1"), imported));
    EXPECT_EQ(editor->control(QStringLiteral("bpmReadout"))->text(), QStringLiteral("BPM -2.00"));
    EXPECT_EQ(facts(), QStringLiteral("Duration: 0h 4m   Avg BPM: 126.0"));
    EXPECT_EQ(barTempo(), QStringLiteral("126.00"));

    ASSERT_TRUE(QCoro::waitFor(f.root().get<LocaleNotifier>().setLocale(QStringLiteral("es"))));
    EXPECT_EQ(facts(), QStringLiteral("Duración: 0h 4m   BPM prom: 126.0"));
    ASSERT_TRUE(QCoro::waitFor(f.root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))));
    EXPECT_EQ(facts(), QStringLiteral("Duration: 0h 4m   Avg BPM: 126.0"));
}

// The facts are the shown track's: an analysis that knows no length takes the player's.
TEST_F(TempoInUseViews, FactsAreOfTheTrackShown) {
    AudioAnalysis other;
    other.tempo.bpm = 100;
    other.duration = 0;
    f.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t2"), other);
    TrackMeta track;
    track.id = QStringLiteral("t2");
    track.title = QStringLiteral("Second");
    track.bpm = 100;
    QCoro::waitFor(f.root().get<DesktopPlayerNotifier>().playTrack(track));
    f.player().emitDuration(std::chrono::minutes(7) + std::chrono::seconds(5));
    const AnalysisPtr cached = f.root().get<AnalysisCacheNotifier>().state().value(QStringLiteral("t2"));
    QCoro::waitFor(
        f.root().get<WaveformNotifier>().generateWaveform(cached, std::nullopt, QStringLiteral("t2"), 425));
    EXPECT_EQ(facts(), QStringLiteral("Duration: 0h 7m   Avg BPM: 100.0"));
    EXPECT_EQ(barTempo(), QStringLiteral("100.00"));
}

// The stores change often (every analysis that lands, every edit): the bar follows the tempo in
// use of the track it shows and redraws nothing else.
TEST_F(TempoInUseViews, TheBarRedrawsForTheTempoInUseAlone) {
    QList<QWidget*> others;
    for (EnergyMini* energy : bar->findChildren<EnergyMini*>()) {
        others.append(energy);
    }
    for (PlayerIconButton* button : bar->findChildren<PlayerIconButton*>()) {
        others.append(button);
    }
    ASSERT_GE(others.size(), 5);
    int painted = 0;
    PaintCounter counter(painted);
    for (QWidget* widget : std::as_const(others)) {
        widget->installEventFilter(&counter);
    }
    QTest::qWait(20);
    painted = 0;

    TrackOverridesNotifier& overrides = f.root().get<TrackOverridesNotifier>();
    QCoro::waitFor(overrides.setOverride(QStringLiteral("other"), TrackOverride{.bpmAdjust = 3.0}));
    TrackOverride notes = overrides.state().value(QStringLiteral("t1"));
    notes.notes = QStringLiteral("drop at 1:00");
    QCoro::waitFor(overrides.setOverride(QStringLiteral("t1"), notes));
    AudioAnalysis elsewhere;
    elsewhere.tempo.bpm = 90;
    f.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("other"), elsewhere);
    QTest::qWait(20);
    EXPECT_EQ(barTempo(), QStringLiteral("128.00"));
    EXPECT_EQ(painted, 0);

    notes.bpmAdjust = 1.0;
    QCoro::waitFor(overrides.setOverride(QStringLiteral("t1"), notes));
    QTest::qWait(20);
    EXPECT_EQ(barTempo(), QStringLiteral("129.00"));
    EXPECT_EQ(painted, 0);
}

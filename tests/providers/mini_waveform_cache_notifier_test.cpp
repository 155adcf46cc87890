#include "providers/mini_waveform_cache_notifier.h"

#include "providers/analysis_cache_provider.h"
#include "providers/waveform_points_source.h"
#include "support/points_apart_store.h"
#include "support/settle_workers.h"
#include "support/test_root.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

// The turns of the event loop on which a batch of rows' bars is made, and its worker.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        settleWorkers();
    }
}

AudioAnalysis withPoints(const QByteArray& points) {
    AudioAnalysis a;
    a.track.filePath = QStringLiteral("/music/t.mp3");
    a.waveformData = WaveformData::fromJsonText(points);
    return a;
}

// The library and its rows' bars over a root of the kind `Root` (its store).
template <class Root> class RowBarsTest : public testing::Test {
protected:
    void TearDown() override { QCoro::waitFor(library().flushPendingSave()); }
    AnalysisCacheNotifier& library() { return m_root.root().template get<AnalysisCacheNotifier>(); }
    MiniWaveformCacheNotifier& previews() { return m_root.root().template get<MiniWaveformCacheNotifier>(); }
    // A row of the track painted again and again, as scrolling and hovering do.
    void repaintRow(const QString& id) {
        for (int i = 0; i < 3; ++i) {
            previews().barsFor(id);
            settle();
        }
    }

    Root m_root;
};

using MiniWaveformCacheTest = RowBarsTest<TestRoot>;

} // namespace

// A row asks for its track's bars at every repaint. Points read into bars once are not read
// again; points that give none are read once for the record that holds them, and once more
// when the record changes.
TEST_F(MiniWaveformCacheTest, APointListIsReadOncePerRecordWhetherOrNotItGivesBars) {
    const struct {
        const char* name;
        QByteArray points;
        bool bars;
    } cases[] = {
        {"two points", R"([{"b":0.5,"m":0.25,"t":0.125},{"b":0.75,"m":0.5,"t":0.25}])", true},
        {"one point", R"([{"b":0.5,"m":0.25,"t":0.125}])", false},
        {"unreadable points", R"([{"b":"loud","m":0.25,"t":0.125},{"b":0.75,"m":0.5,"t":0.25}])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        library().addAnalysis(id, withPoints(c.points));
        const int before = previews().pointsRead();

        repaintRow(id);
        EXPECT_EQ(previews().pointsRead() - before, 1);
        EXPECT_EQ(previews().find(id) != nullptr, c.bars);

        AudioAnalysis edited = *library().state().value(id);
        edited.tempo.bpm = 99;
        library().addAnalysis(id, std::move(edited));
        repaintRow(id);
        EXPECT_EQ(previews().pointsRead() - before, c.bars ? 1 : 2);
    }
}

// The player's track is cached from its points as it starts; a row that asked for it in the
// same turn does not read them again.
TEST_F(MiniWaveformCacheTest, BarsCachedForThePlayerAreNotMadeAgainForARow) {
    const AudioAnalysis track = withPoints(R"([{"b":0.5,"m":0.25,"t":0.125},{"b":0.75,"m":0.5,"t":0.25}])");
    library().addAnalysis("t", track);
    EXPECT_EQ(previews().barsFor("t"), nullptr);
    previews().cacheFromPoints("t", track.waveformData);
    ASSERT_NE(previews().find("t"), nullptr);
    const MiniWaveformBars played = *previews().find("t");

    repaintRow("t");
    EXPECT_EQ(previews().pointsRead(), 1);
    EXPECT_EQ(*previews().find("t"), played);
}

namespace {

const QByteArray kTwoPoints = R"([{"b":0.5,"m":0.25,"t":0.125},{"b":0.75,"m":0.5,"t":0.25}])";

// The library as the program's store keeps it: the records' points apart from them.
class MiniWaveformKeptApartTest : public RowBarsTest<PointsApartRoot> {
protected:
    PointsApartStore& store() { return m_root.store(); }
    WaveformPointsSource& source() { return m_root.root().get<WaveformPointsSource>(); }
    void markPoints(const QString& id, const QByteArray& points) {
        AudioAnalysis marked = *library().state().value(id);
        marked.waveformData = WaveformData::keptApart(WaveformData::pointsHash(points));
        library().addAnalysis(id, std::move(marked));
    }
};

} // namespace

// A row's points the store cannot give (none kept for the track, or kept for another analysis of
// it) are asked for once for the record that names them, and once more when the record changes.
TEST_F(MiniWaveformKeptApartTest, PointsThatCannotBeReadAreAskedForOncePerRecord) {
    const QByteArray other = R"([{"b":0.1,"m":0.25,"t":0.125},{"b":0.75,"m":0.5,"t":0.25}])";
    library().addAnalysis("readable", withPoints(kTwoPoints));
    library().addAnalysis("other analysis", withPoints(kTwoPoints));
    library().addAnalysis("missing", withPoints("[]"));
    QCoro::waitFor(library().saveToDisk());
    markPoints("missing", kTwoPoints);
    markPoints("other analysis", other);
    QCoro::waitFor(library().saveToDisk());
    ASSERT_FALSE(store().apart().contains("missing"));
    ASSERT_EQ(store().apart().value("other analysis"), kTwoPoints);

    const struct {
        const char* id;
        bool bars;
    } cases[] = {{"readable", true}, {"missing", false}, {"other analysis", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        ASSERT_TRUE(library().state().value(id)->waveformData.isKeptApart());
        store().takePointReads();

        repaintRow(id);
        EXPECT_EQ(store().takePointReads(), 1);
        EXPECT_EQ(previews().find(id) != nullptr, c.bars);

        AudioAnalysis edited = *library().state().value(id);
        edited.tempo.bpm = 99;
        library().addAnalysis(id, std::move(edited));
        repaintRow(id);
        EXPECT_EQ(store().takePointReads(), c.bars ? 0 : 1);
    }
}

// A read of the store that fails (busy, say) tells nothing of the points: the row asks again when
// painted again and gets its bars.
TEST_F(MiniWaveformKeptApartTest, PointsAFailedReadDidNotGiveAreAskedForAgain) {
    library().addAnalysis("track", withPoints(kTwoPoints));
    QCoro::waitFor(library().saveToDisk());
    ASSERT_TRUE(library().state().value("track")->waveformData.isKeptApart());
    store().takePointReads();

    store().failNextRead();
    previews().barsFor("track");
    settle();
    ASSERT_EQ(previews().find("track"), nullptr);
    EXPECT_EQ(store().takePointReads(), 1);

    repaintRow("track");
    EXPECT_EQ(store().takePointReads(), 1);
    EXPECT_NE(previews().find("track"), nullptr);
}

// The rows drawn in one turn get their bars together: one read of the store for all those whose
// points are kept apart, none of them through the cache the player's track is in, and the same
// bars as the records would give with their points in them.
TEST_F(MiniWaveformKeptApartTest, RowsOfOneTurnGetTheBarsTheirPointsGiveInOneRead) {
    const struct {
        const char* name;
        QByteArray points;
    } cases[] = {
        {"two points", kTwoPoints},
        {"one point", R"([{"b":0.5,"m":0.25,"t":0.125}])"},
        {"silence", R"([{"b":0,"m":0,"t":0},{"b":0,"m":0,"t":0},{"b":0,"m":0,"t":0}])"},
        {"more points than bars",
         [] {
             QByteArray text = "[";
             for (int i = 0; i < 150; ++i) {
                 text += QStringLiteral(R"(%1{"b":%2,"m":%3,"t":%4})")
                             .arg(i ? "," : "")
                             .arg((i % 7) / 7.0)
                             .arg((i % 5) / 5.0)
                             .arg((i % 3) / 3.0)
                             .toUtf8();
             }
             return text + "]";
         }()},
        {"unreadable points", R"([{"b":"loud","m":0.25,"t":0.125},{"b":0.75,"m":0.5,"t":0.25}])"},
    };
    library().addAnalysis("playing", withPoints(kTwoPoints));
    for (const auto& c : cases) {
        library().addAnalysis(QStringLiteral("apart ") + c.name, withPoints(c.points));
    }
    QCoro::waitFor(library().saveToDisk());
    for (const auto& c : cases) {
        library().addAnalysis(QStringLiteral("held ") + c.name, withPoints(c.points));
    }
    ASSERT_TRUE(QCoro::waitFor(source().points("playing")));
    ASSERT_EQ(source().cachedCount(), 1);
    store().takePointReads();

    for (const auto& c : cases) {
        previews().barsFor(QStringLiteral("apart ") + c.name);
        previews().barsFor(QStringLiteral("held ") + c.name);
    }
    settle();
    EXPECT_EQ(store().takePointReads(), 1);
    EXPECT_EQ(source().cachedCount(), 1);
    EXPECT_TRUE(source().isCached("playing"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString apart = QStringLiteral("apart ") + c.name;
        ASSERT_TRUE(library().state().value(apart)->waveformData.isKeptApart());
        ASSERT_FALSE(library().state().value(QStringLiteral("held ") + c.name)->waveformData.isKeptApart());
        const MiniWaveformBars* held = previews().find(QStringLiteral("held ") + c.name);
        const MiniWaveformBars* fetched = previews().find(apart);
        ASSERT_EQ(fetched != nullptr, held != nullptr);
        if (held) {
            EXPECT_EQ(*fetched, *held);
        }
    }
    EXPECT_EQ(previews().pointsRead(), 10) << "each row's points once";
}

// A track re-analysed while its row's points are read gets the bars of its new points, not of
// the points that were read.
TEST_F(MiniWaveformKeptApartTest, ARecordChangedWhileItsPointsAreReadGetsTheBarsOfItsNewPoints) {
    const QByteArray renewed =
        R"([{"b":0.1,"m":0.9,"t":0.3},{"b":0.8,"m":0.1,"t":0.1},{"b":0.3,"m":0.7,"t":0.2}])";
    library().addAnalysis("track", withPoints(kTwoPoints));
    library().addAnalysis("renewed", withPoints(renewed));
    QCoro::waitFor(library().saveToDisk());
    previews().barsFor("renewed");
    settle();
    ASSERT_NE(previews().find("renewed"), nullptr);

    store().holdReads();
    previews().barsFor("track");
    settle();
    library().addAnalysis("track", withPoints(renewed));
    store().releaseReads();
    settle();
    ASSERT_NE(previews().find("track"), nullptr);
    EXPECT_EQ(*previews().find("track"), *previews().find("renewed"));
}

#include "providers/waveform_points_source.h"

#include "providers/analysis_cache_provider.h"
#include "services/library_track_removal.h"
#include "support/test_root.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

QByteArray sourcePointsText(double level, int count = 3) {
    QByteArray text = "[";
    for (int i = 0; i < count; ++i) {
        text += (i ? "," : "") + QStringLiteral(R"({"b":%1,"m":%2,"t":%3})").arg(level).arg(level / 2).arg(i).toUtf8();
    }
    return text + "]";
}

AudioAnalysis recordWithPoints(const QByteArray& points) {
    AudioAnalysis a;
    a.duration = 240;
    a.waveformData = WaveformData::fromJsonText(points);
    return a;
}

class WaveformPointsSourceTest : public ::testing::Test {
protected:
    TestRoot root;
    AnalysisCacheNotifier& library() { return root.root().get<AnalysisCacheNotifier>(); }
    WaveformPointsSource& source() { return root.root().get<WaveformPointsSource>(); }
    WaveformPointsPtr points(const QString& id) { return QCoro::waitFor(source().points(id)); }
};

TEST_F(WaveformPointsSourceTest, AnswersTheRecordsOwnPointsAndNothingForTracksWithout) {
    library().addAnalysis(QStringLiteral("loud"), recordWithPoints(sourcePointsText(0.8)));
    library().addAnalysis(QStringLiteral("bare"), recordWithPoints("[]"));
    const AnalysisPtr record = library().state().value(QStringLiteral("loud"));

    const WaveformPointsPtr loud = points(QStringLiteral("loud"));
    ASSERT_TRUE(loud);
    EXPECT_EQ(*loud, record->waveformData);
    EXPECT_EQ(loud->json(), sourcePointsText(0.8));
    EXPECT_EQ(loud.get(), &record->waveformData) << "the record's points, not a copy";
    for (int ask = 0; ask < 2; ++ask) {
        EXPECT_EQ(points(QStringLiteral("loud")), loud) << "asked again: the cached answer, still there";
    }
    EXPECT_TRUE(source().hasPoints(QStringLiteral("loud")));

    for (const QString& id : {QStringLiteral("bare"), QStringLiteral("unknown")}) {
        EXPECT_FALSE(points(id)) << id.toStdString();
        EXPECT_FALSE(source().hasPoints(id)) << id.toStdString();
        EXPECT_FALSE(source().isCached(id)) << id.toStdString();
    }
}

TEST_F(WaveformPointsSourceTest, AChangedOrRemovedRecordIsNotAnsweredFromTheCache) {
    const QString id = QStringLiteral("track");
    const QString other = QStringLiteral("other");
    library().addAnalysis(id, recordWithPoints(sourcePointsText(0.3)));
    library().addAnalysis(other, recordWithPoints(sourcePointsText(0.6)));
    ASSERT_EQ(points(id)->json(), sourcePointsText(0.3));
    const WaveformPointsPtr kept = points(other);

    library().addAnalysis(id, recordWithPoints(sourcePointsText(0.9, 5)));
    const WaveformPointsPtr reanalysed = points(id);
    ASSERT_TRUE(reanalysed);
    EXPECT_EQ(reanalysed->json(), sourcePointsText(0.9, 5));
    EXPECT_EQ(reanalysed->size(), 5);
    EXPECT_EQ(points(other), kept) << "an unchanged record stays cached";

    library().addAnalysis(id, recordWithPoints("[]"));
    EXPECT_FALSE(points(id)) << "re-analysed without points";
    EXPECT_FALSE(source().isCached(id));

    library().addAnalysis(id, recordWithPoints(sourcePointsText(0.4)));
    ASSERT_TRUE(points(id));
    QCoro::waitFor(removeTracksFromLibrary(root.root(), {id}));
    EXPECT_FALSE(source().isCached(id));
    EXPECT_FALSE(points(id)) << "a deleted track has none";
    EXPECT_FALSE(source().hasPoints(id));
    EXPECT_EQ(points(other), kept);
}

TEST_F(WaveformPointsSourceTest, TheCacheKeepsTheMostRecentlyAskedWithinItsBound) {
    const int tracks = WaveformPointsSource::kCapacity + 20;
    AnalysisMap map;
    for (int i = 0; i < tracks; ++i) {
        map.insert(QString::number(i), makeAnalysisPtr(recordWithPoints(sourcePointsText(i / 100.0))));
    }
    library().addAll(map);
    for (int i = 0; i < WaveformPointsSource::kCapacity; ++i) {
        ASSERT_TRUE(points(QString::number(i)));
    }
    EXPECT_EQ(source().cachedCount(), WaveformPointsSource::kCapacity);
    ASSERT_TRUE(points(QStringLiteral("0"))) << "asked again: the most recent now";
    for (int i = WaveformPointsSource::kCapacity; i < tracks; ++i) {
        const WaveformPointsPtr answer = points(QString::number(i));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->json(), sourcePointsText(i / 100.0));
    }
    EXPECT_EQ(source().cachedCount(), WaveformPointsSource::kCapacity);
    EXPECT_TRUE(source().isCached(QStringLiteral("0")));
    EXPECT_FALSE(source().isCached(QStringLiteral("1"))) << "the least recently asked went first";
    EXPECT_TRUE(source().isCached(QString::number(tracks - 1)));
    EXPECT_EQ(points(QStringLiteral("1"))->json(), sourcePointsText(0.01)) << "evicted, still answered";
}

} // namespace

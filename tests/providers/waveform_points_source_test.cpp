/*
 * Asks a source for the waveform points of a track and compares the answer with the record it
 * belongs to. The source takes the points a record carries or, where the record holds only a
 * marker, reads them from a separate collection and checks them against the marker's hash. Answers
 * for the library's records are cached up to a fixed number, and a changed or removed record is no
 * longer answered from there. Points that cannot be had give a null answer, with a log line where
 * the record says they exist.
 */
#include "providers/waveform_points_source.h"

#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "services/library_track_removal.h"
#include "support/store_keys.h"
#include "support/test_root.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

// The level and the count both show in the text, so two different calls give different points. A
// level of 0.3 with a count of 2 gives b 0.3 and m 0.15 in both points, with t counting 0, 1.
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
    // Blocks until the answer is there, so the tests can treat the asynchronous source as a plain
    // lookup.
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

    // The first track has a record with an empty list, the second no record at all. Both look the
    // same to a caller, and neither takes up a place in the cache.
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
    // Asked before the other track changes, so that its answer is cached and can be recognised
    // later.
    const WaveformPointsPtr kept = points(other);

    // Replaces the record under the same id, with another level and five points instead of three,
    // so an answer left over from the old record would differ in both text and size.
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
    // Goes through the library's own removal of tracks, so the source has to notice the deletion
    // by itself.
    QCoro::waitFor(removeTracksFromLibrary(root.root(), {id}));
    EXPECT_FALSE(source().isCached(id));
    EXPECT_FALSE(points(id)) << "a deleted track has none";
    EXPECT_FALSE(source().hasPoints(id));
    EXPECT_EQ(points(other), kept);
}

TEST_F(WaveformPointsSourceTest, TheCacheKeepsTheMostRecentlyAskedWithinItsBound) {
    // Twenty more than fit, so the second loop below has to push out exactly twenty entries.
    const int tracks = WaveformPointsSource::kCapacity + 20;
    AnalysisMap map;
    for (int i = 0; i < tracks; ++i) {
        // Each track gets its own level, i / 100, so an answer can be matched to its track.
        map.insert(QString::number(i), makeAnalysisPtr(recordWithPoints(sourcePointsText(i / 100.0))));
    }
    library().addAll(map);
    for (int i = 0; i < WaveformPointsSource::kCapacity; ++i) {
        ASSERT_TRUE(points(QString::number(i)));
    }
    EXPECT_EQ(source().cachedCount(), WaveformPointsSource::kCapacity);
    // Moves track 0 from the oldest place to the newest. The twenty tracks that follow then push
    // out 1 to 20, and 0 survives although it was loaded first.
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

// A record whose points the store keeps apart holds their marker; the points are the entry of
// its id in the collection of points.
QByteArray recordKeptApart(const QByteArray& points) {
    AudioAnalysis a = recordWithPoints("[]");
    // The marker is made from the hash of the points, which ties the record to one exact text.
    // Stored points with any other hash belong to a different analysis.
    a.waveformData = WaveformData::keptApart(WaveformData::pointsHash(points));
    return a.toJson();
}

using test_store_keys::kLibraryKey;
using test_store_keys::kPointsKey;

PreferenceCollection objectOf(QList<PreferenceCollection::Entry> entries) {
    return PreferenceCollection(PreferenceCollection::Shape::object, std::move(entries));
}

// The library as a store that keeps points apart holds it, loaded the way the program loads it.
class PointsKeptApartTest : public WaveformPointsSourceTest {
protected:
    // Writes both collections before loading, so the library starts from records and points that
    // are already in place.
    void store(QList<PreferenceCollection::Entry> records, QList<PreferenceCollection::Entry> points) {
        library();
        QCoro::waitFor(root.prefs().setCollection(kLibraryKey, objectOf(std::move(records))));
        QCoro::waitFor(root.prefs().setCollection(kPointsKey, objectOf(std::move(points))));
        QCoro::waitFor(library().loadFromDisk());
    }
    // Captures from before the test body on, so the counts include anything logged while the
    // library loads.
    DebugLogCapture log;
};

TEST_F(PointsKeptApartTest, PointsKeptApartAreTheOnesARecordCarryingThemGives) {
    const QByteArray text = sourcePointsText(0.7, 4);
    // The same text is held both ways, once inside its record and once as a separate entry, so the
    // two answers can be compared directly.
    store({{"inline", recordWithPoints(text).toJson()}, {"apart", recordKeptApart(text)}}, {{"apart", text}});
    ASSERT_TRUE(library().state().value("apart")->waveformData.isKeptApart());
    EXPECT_TRUE(source().hasPoints("apart"));

    const WaveformPointsPtr held = points("inline");
    const WaveformPointsPtr apart = points("apart");
    ASSERT_TRUE(held);
    ASSERT_TRUE(apart);
    EXPECT_EQ(apart->json(), held->json());
    EXPECT_EQ(apart->size(), 4);
    EXPECT_EQ(apart->document().root().size(), 4);
    EXPECT_TRUE(source().isCached("apart"));
    EXPECT_EQ(points("apart"), apart) << "asked again: the cached answer";

    // Re-analysed: the new record carries its points, which are the ones given from then on.
    const QByteArray other = sourcePointsText(0.2, 6);
    // The separate entry written for this id earlier must no longer be used: the new record
    // carries six points of its own.
    library().addAnalysis("apart", recordWithPoints(other));
    EXPECT_FALSE(source().isCached("apart"));
    ASSERT_TRUE(points("apart"));
    EXPECT_EQ(points("apart")->json(), other);
    EXPECT_EQ(log.count("[Waveform]"), 0);
}

// Points the store does not hold, or holds for another analysis of the track, give none (the
// views then draw what they draw for a track without points) and a log line once per track.
TEST_F(PointsKeptApartTest, MissingOrOtherPointsGiveNoneAndALineOnce) {
    const QByteArray text = sourcePointsText(0.5);
    // The marker of "other" is for level 0.5 while the entry holds 0.6, so the hashes differ. The
    // entry of "broken" does match its marker and is turned down only on reading, since its
    // elements are numbers and not objects. "fine" shows that the same store still answers a good
    // entry.
    store({{"missing", recordKeptApart(text)},
           {"other", recordKeptApart(text)},
           {"broken", recordKeptApart("[1,2]")},
           {"fine", recordKeptApart(text)}},
          {{"other", sourcePointsText(0.6)}, {"broken", "[1,2]"}, {"fine", text}});
    struct Case {
        const char* id;
        const char* line;
    };
    const Case cases[] = {
        {"missing", "[Waveform] No hay puntos guardados para missing"},
        {"other", "[Waveform] Los puntos guardados de other no son los de su analisis"},
        {"broken",
         "[Waveform] Error leyendo los puntos de broken: waveform data: expected a list of objects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Asked twice, as a view that redraws would; the second answer is null again but adds no
        // line.
        for (int ask = 0; ask < 2; ++ask) {
            EXPECT_FALSE(points(c.id));
        }
        EXPECT_FALSE(source().isCached(c.id));
        EXPECT_TRUE(source().hasPoints(c.id)) << "the record still says it has points";
        EXPECT_EQ(log.count(c.line), 1);
    }
    ASSERT_TRUE(points("fine"));
    EXPECT_EQ(points("fine")->json(), text);
    // One line for each of the three cases, and none for the track whose points were found.
    EXPECT_EQ(log.count("[Waveform]"), 3);
}

// The line is once per record: a track whose record changes (re-analysed, edited) and whose
// points still cannot be read is told again, once.
TEST_F(PointsKeptApartTest, UnreadablePointsAreToldAgainOnceTheRecordChanges) {
    const QByteArray text = sourcePointsText(0.5);
    store({{"missing", recordKeptApart(text)}}, {});
    const QString line = QStringLiteral("[Waveform] No hay puntos guardados para missing");
    for (int ask = 0; ask < 2; ++ask) {
        EXPECT_FALSE(points("missing"));
    }
    ASSERT_EQ(log.count(line), 1);

    // Both changes use the same points and so the same hash; they differ only in the tempo set
    // below, 101 and then 102. The second one therefore shows that the line follows the record,
    // not the hash of its points.
    const struct {
        const char* change;
        QByteArray points;
    } changes[] = {{"re-analysed", sourcePointsText(0.6)}, {"edited", sourcePointsText(0.6)}};
    int told = 1;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        AudioAnalysis changed =
            AudioAnalysis::fromFullJson(JsonDocument::parse(recordKeptApart(c.points)).root());
        changed.tempo.bpm = 100 + told;
        library().addAnalysis("missing", std::move(changed));
        for (int ask = 0; ask < 2; ++ask) {
            EXPECT_FALSE(points("missing"));
        }
        // Two asks add one line per change, so the count goes from 1 to 2 and then to 3.
        EXPECT_EQ(log.count(line), ++told);
    }
}

// A caller holding a record the library does not (yet) hold gets that record's points, from the
// record or from the store; only the library's records are cached.
TEST_F(PointsKeptApartTest, TheRecordACallerHoldsIsAnswered) {
    const QByteArray text = sourcePointsText(0.4);
    store({{"apart", recordKeptApart(text)}}, {{"apart", text}});
    const AnalysisPtr own = makeAnalysisPtr(recordWithPoints(sourcePointsText(0.9)));
    const WaveformPointsPtr answered = QCoro::waitFor(source().pointsOf("elsewhere", own));
    // The caller's own points are handed back, not a copy, although the library knows nothing of
    // this id.
    EXPECT_EQ(answered.get(), &own->waveformData);
    EXPECT_FALSE(source().isCached("elsewhere"));

    const AnalysisPtr apart =
        makeAnalysisPtr(AudioAnalysis::fromFullJson(JsonDocument::parse(recordKeptApart(text)).root()));
    ASSERT_TRUE(QCoro::waitFor(source().pointsOf("apart", apart)));
    EXPECT_EQ(QCoro::waitFor(source().pointsOf("apart", apart))->json(), text);
    // Without a record there is no answer, even though the library and the store both have
    // something under this id.
    EXPECT_FALSE(QCoro::waitFor(source().pointsOf("apart", nullptr)));
}

} // namespace

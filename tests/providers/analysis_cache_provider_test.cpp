#include "providers/analysis_cache_provider.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QCoro/QCoroTask>

#include "platform/background_priority.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "platform/sqlite_preference_store.h"
#include "platform/stored_text_token.h"
#include "app/program_entry.h"
#include "providers/waveform_points_source.h"
#include "services/library_track_removal.h"
#include "support/blocked_workers.h"
#include "support/entry_write_counts.h"
#include "support/points_apart_store.h"
#include "support/test_root.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace {

const QString kCacheKey = QStringLiteral("analysis_cache_v1");

AudioAnalysis analysisWithBpm(const QString& name, double bpm = 120) {
    AudioAnalysis a;
    a.track.fileName = name + QStringLiteral(".mp3");
    a.track.filePath = QStringLiteral("/music/") + a.track.fileName;
    a.tempo.bpm = bpm;
    a.analyzedAt = *Timestamp::parseIso(QStringLiteral("2025-01-01T10:00:00.000"));
    return a;
}

// Thousands of records with many sections: a save's worker takes far longer to encode them than
// to encode a few records.
AnalysisMap recordsSlowToEncode() {
    AnalysisMap many;
    for (int i = 0; i < 3000; ++i) {
        AudioAnalysis a = analysisWithBpm(QString::number(i));
        a.structure.sections.fill(TrackSection{}, 20);
        many.insert(QString::number(i), makeAnalysisPtr(std::move(a)));
    }
    return many;
}

QStringList idsOf(const AnalysisMap& map) {
    return map.keys();
}

// The ids of the stored text, in stored order.
QStringList storedIds(PreferenceStore& prefs) {
    const JsonDocument doc = JsonDocument::parse(prefs.getString(kCacheKey).value_or(QStringLiteral("null")));
    QStringList ids;
    for (const JsonMember m : doc.root().members()) {
        ids.append(m.key);
    }
    return ids;
}

QString storedText(std::initializer_list<std::pair<const char*, QByteArray>> entries) {
    QByteArray text = "{";
    for (const auto& [id, json] : entries) {
        if (text.size() > 1) {
            text += ',';
        }
        text += '"' + QByteArray(id) + "\":" + json;
    }
    return QString::fromUtf8(text + '}');
}

class AnalysisCacheTest : public ::testing::Test {
protected:
    // The library declares its key a keyed collection when it is made: made before a test writes
    // the key, what the test writes is never converted by the store's writer under its reads.
    void SetUp() override { cache(); }
    // A save left pending would be written by the root's destruction, whose store completes the
    // write on a later turn of the event loop; the last test of the run has none.
    void TearDown() override { QCoro::waitFor(cache().flushPendingSave()); }
    AnalysisCacheNotifier& cache() { return m_root.root().get<AnalysisCacheNotifier>(); }
    PreferenceStore& prefs() { return m_root.prefs(); }
    void store(const QString& text) { QCoro::waitFor(prefs().setString(kCacheKey, text)); }
    void load() { QCoro::waitFor(cache().loadFromDisk()); }
    // `count` plain records stored one per entry, ids "t0", "t1", ...
    void storeRecords(int count) {
        QList<PreferenceCollection::Entry> entries;
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("t%1").arg(i);
            entries.append({id, analysisWithBpm(id).toJson()});
        }
        QCoro::waitFor(prefs().setCollection(kCacheKey, PreferenceCollection(PreferenceCollection::Shape::object, entries)));
    }
    // What a load from the store gives: the records, the unreadable entries, the log lines.
    QStringList loadOutcome() {
        m_log.clear();
        cache().clear();
        load();
        QStringList result;
        for (const AnalysisMap::Entry& e : cache().state()) {
            result.append(e.key + QStringLiteral(" = ") + QString::fromUtf8(e.value->toJson()));
        }
        for (const UnreadableEntries::Entry& e : cache().unreadableEntries()) {
            result.append(e.key + QStringLiteral(" unreadable ") + QString::fromUtf8(e.value));
        }
        for (const QString& line : m_log.lines()) {
            if (!line.startsWith(QStringLiteral("[Preferences]"))) { // names store keys
                result.append(line);
            }
        }
        return result;
    }

    TestRoot m_root;
    DebugLogCapture m_log;
};

} // namespace

TEST_F(AnalysisCacheTest, LoadKeepsStoredOrderAndPreservesAnUnreadableEntry) {
    const QByteArray bad =
        R"({"track":{"fileName":"b.mp3"},"tempo":{},"energy":{},"key":{},"structure":{},"year":2021})";
    store(storedText({{"a", analysisWithBpm("a").toJson()}, {"b", bad}, {"c", analysisWithBpm("c").toJson()}}));
    load();
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"a", "c"}));
    EXPECT_EQ(m_log.count("AnalysisCache: Error parseando track b: "), 1);
    EXPECT_TRUE(m_log.contains("AnalysisCache: 2 analisis cargados desde disco"));

    // A save keeps the unreadable entry as it was, and a restart sees the same library.
    cache().addAnalysis("d", analysisWithBpm("d"));
    QCoro::waitFor(cache().saveToDisk());
    EXPECT_EQ(storedIds(prefs()), (QStringList{"a", "c", "d", "b"}));
    EXPECT_TRUE(prefs().getString(kCacheKey)->contains(QString::fromUtf8(bad)));

    m_root.restart();
    load();
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"a", "c", "d"}));
    EXPECT_EQ(*cache().state().value("c"), analysisWithBpm("c"));
    EXPECT_TRUE(cache().unreadableEntries().contains("b"));

    // Once the id is analysed again the readable record replaces the unreadable text.
    cache().addAnalysis("b", analysisWithBpm("b"));
    QCoro::waitFor(cache().saveToDisk());
    EXPECT_EQ(storedIds(prefs()), (QStringList{"a", "c", "d", "b"}));
    EXPECT_FALSE(prefs().getString(kCacheKey)->contains(QStringLiteral("2021")));
}

TEST_F(AnalysisCacheTest, UndecodableTextLeavesTheStateAndIsBackedUpBeforeASave) {
    cache().addAnalysis("kept", analysisWithBpm("kept"));
    const QString texts[] = {QStringLiteral("{not json"), QStringLiteral("[1,2]")};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        store(text);
        load();
        EXPECT_EQ(idsOf(cache().state()), QStringList{"kept"});
        EXPECT_TRUE(m_log.contains("AnalysisCache: Error cargando desde disco: "));
    }
    QCoro::waitFor(cache().saveToDisk());
    EXPECT_EQ(storedIds(prefs()), QStringList{"kept"});
    // Both unreadable texts survive the save under backup keys.
    QStringList backups;
    for (const QString& key : prefs().keys()) {
        if (key.startsWith(kCacheKey + ".unreadable")) {
            backups.append(*prefs().getString(key));
        }
    }
    backups.sort();
    EXPECT_EQ(backups, (QStringList{"[1,2]", "{not json"}));
}

// A library stored as one text that the store could not convert, nor read when the library
// loads (its file moved away meanwhile), is a failed load, not an empty library: a save does not
// replace what the file holds.
TEST_F(AnalysisCacheTest, AStoredLibraryThatCannotBeReadIsAFailedLoad) {
    SqlitePreferenceStore::Options older;
    older.keyedCollections = false;
    m_root.restart(older);
    store(storedText({{"a", analysisWithBpm("a").toJson()}}));
    const QByteArray text = prefs().getStringUtf8(kCacheKey).value_or(QByteArray());
    SqlitePreferenceStore::Options apart;
    apart.membersApart = {{kCacheKey, QByteArrayLiteral("waveformData"), QStringLiteral("analysis_waveforms_v1")}};
    {
        // The conversion is refused, so the text stays in the file unread.
        m_root.restart(older);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(m_root.storePath().toUtf8().constData(), &raw), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw,
                               "CREATE TRIGGER refuse BEFORE INSERT ON collection_entries"
                               " BEGIN SELECT RAISE(ABORT, 'refused'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    m_root.restart(apart);
    cache();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prefs().isConverting(); }, 60000));
    const QString away = m_root.storePath() + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(m_root.storePath(), away));
    load();
    EXPECT_TRUE(cache().lastLoadFailed());
    EXPECT_TRUE(m_log.contains("AnalysisCache: Error cargando desde disco: the stored library could not be read"));
    cache().addAnalysis("b", analysisWithBpm("b"));
    QCoro::waitFor(cache().saveToDisk());
    EXPECT_TRUE(m_log.contains("AnalysisCache: Error guardando en disco: "));
    ASSERT_TRUE(QFile::rename(away, m_root.storePath()));
    EXPECT_EQ(prefs().getStringUtf8(kCacheKey), text);
}

TEST_F(AnalysisCacheTest, NoStoredKey) {
    QSignalSpy changes(&cache(), &Observable::changed);
    load();
    QCoro::waitFor(cache().mergeFromDisk());
    EXPECT_TRUE(cache().state().isEmpty());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(m_log.lines(), QStringList{"AnalysisCache: No hay cache guardado en disco"});
}

TEST_F(AnalysisCacheTest, MergeAppendsOnlyNewIdsAndKeepsTheMemoryRecord) {
    cache().addAnalysis("B", analysisWithBpm("B-memory"));
    cache().addAnalysis("C", analysisWithBpm("C"));
    QSignalSpy marks(&m_root.root(), &AppRoot::localChangeMarked);
    store(storedText({{"A", analysisWithBpm("A").toJson()}, {"B", analysisWithBpm("B-store").toJson()}, {"X", "5"}}));
    QCoro::waitFor(cache().mergeFromDisk());
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(cache().state().value("B")->track.fileName, "B-memory.mp3");
    EXPECT_TRUE(m_log.contains("AnalysisCache: 1 tracks remotos añadidos"));
    EXPECT_TRUE(m_log.contains("AnalysisCache: Error parseando remoto X: "));
    EXPECT_EQ(marks.count(), 0);
    // The unreadable remote entry is not lost by the next save.
    QCoro::waitFor(cache().saveToDisk());
    EXPECT_EQ(storedIds(prefs()), (QStringList{"B", "C", "A", "X"}));

    // Nothing new: the state is not replaced.
    QSignalSpy changes(&cache(), &Observable::changed);
    QCoro::waitFor(cache().mergeFromDisk());
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(AnalysisCacheTest, AdditionsKeepPlacesNotifyAndReport) {
    QSignalSpy changes(&cache(), &Observable::changed);
    QSignalSpy marks(&m_root.root(), &AppRoot::localChangeMarked);
    cache().addAnalysis("a", analysisWithBpm("a"));
    cache().addAnalysis("b", analysisWithBpm("b"));
    cache().addAnalysis("a", analysisWithBpm("a", 130));
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"a", "b"}));
    EXPECT_EQ(cache().state().value("a")->tempo.bpm, 130);

    OrderedMap<AudioAnalysis> batch;
    batch.insert("c", analysisWithBpm("c"));
    batch.insert("b", analysisWithBpm("b", 99));
    cache().addAll(batch);
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(cache().state().value("b")->tempo.bpm, 99);

    const AnalysisMap before = cache().state();
    cache().addAll(AnalysisMap{});
    EXPECT_EQ(changes.count(), 5);
    EXPECT_EQ(marks.count(), 5);
    EXPECT_EQ(cache().state(), before);
    EXPECT_TRUE(cache().hasPendingSave());

    // A replacement from outside neither saves nor reports.
    AnalysisMap fewer = cache().state();
    fewer.remove("b");
    cache().setState(fewer);
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"a", "c"}));
    EXPECT_EQ(marks.count(), 5);
}

TEST_F(AnalysisCacheTest, ABurstOfAdditionsEndsInOneWriteAfterTheLast) {
    constexpr int kDelay = 150;
    cache().setSaveDelay(kDelay);
    cache().addAnalysis("a", analysisWithBpm("a"));
    QTest::qWait(kDelay / 2);
    QElapsedTimer sinceLast;
    cache().addAnalysis("b", analysisWithBpm("b"));
    sinceLast.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_log.contains("analisis guardados en disco"); }, 60000));
    EXPECT_GE(sinceLast.elapsed(), kDelay);
    QTest::qWait(kDelay);
    EXPECT_EQ(m_log.count("analisis guardados en disco"), 1);
    EXPECT_TRUE(m_log.contains("AnalysisCache: 2 analisis guardados en disco"));
    EXPECT_EQ(storedIds(prefs()), (QStringList{"a", "b"}));
    EXPECT_FALSE(cache().hasPendingSave());
}

TEST_F(AnalysisCacheTest, ClearThenSaveStoresAnEmptyObject) {
    store(storedText({{"a", analysisWithBpm("a").toJson()}, {"bad", "[]"}}));
    load();
    QSignalSpy marks(&m_root.root(), &AppRoot::localChangeMarked);
    cache().clear();
    EXPECT_TRUE(cache().state().isEmpty());
    EXPECT_FALSE(cache().hasPendingSave());
    QCoro::waitFor(cache().saveToDisk());
    EXPECT_EQ(*prefs().getString(kCacheKey), "{}");
    EXPECT_EQ(marks.count(), 0);
}

TEST_F(AnalysisCacheTest, NoPendingSaveIsLost) {
    cache().setSaveDelay(60'000);
    store(storedText({{"old", analysisWithBpm("old").toJson()}}));
    load();

    // A reload while the save is pending keeps the unsaved addition and the pending save.
    cache().addAnalysis("new", analysisWithBpm("new"));
    load();
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"old", "new"}));
    EXPECT_TRUE(cache().hasPendingSave());

    // The shell's close path writes it at once.
    QCoro::waitFor(cache().flushPendingSave());
    EXPECT_FALSE(cache().hasPendingSave());
    EXPECT_EQ(storedIds(prefs()), (QStringList{"old", "new"}));

    // The end of the program (the root's destruction) writes what is still pending.
    cache().addAnalysis("last", analysisWithBpm("last"));
    m_root.restart();
    load();
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"old", "new", "last"}));

    // The same over a library stored one entry per track, as it is after those saves.
    ASSERT_FALSE(prefs().getCollection(kCacheKey, PreferenceCollection::Shape::object)->holdsWholeText());
    cache().setSaveDelay(60'000);
    cache().addAnalysis("later", analysisWithBpm("later"));
    load();
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"old", "new", "last", "later"}));
    EXPECT_TRUE(cache().hasPendingSave());
    m_root.restart();
    load();
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"old", "new", "last", "later"}));
}

TEST_F(AnalysisCacheTest, TheLatestOfOverlappingSavesWins) {
    // The first snapshot takes far longer to encode than the second; whichever worker ends
    // first, the store ends up with the newer state.
    cache().addAll(recordsSlowToEncode());
    QCoro::Task<> first = cache().saveToDisk();
    cache().clear();
    QCoro::Task<> second = cache().saveToDisk();
    QCoro::waitFor(second);
    QCoro::waitFor(first);
    EXPECT_EQ(*prefs().getString(kCacheKey), "{}");
}

TEST_F(AnalysisCacheTest, ProvidersOfOneTrackAndTheRefreshCounter) {
    Computed<AnalysisPtr>& one = m_root.root().get<AnalysisFamily>()("t");
    EXPECT_EQ(one.get(), nullptr);
    cache().addAnalysis("t", analysisWithBpm("t"));
    ASSERT_NE(one.get(), nullptr);
    EXPECT_EQ(one.get()->track.fileName, "t.mp3");
    store(storedText({{"t", analysisWithBpm("t", 140).toJson()}}));
    cache().clear();
    load();
    EXPECT_EQ(one.get()->tempo.bpm, 140);

    AnalysisRefreshNotifier& refresh = m_root.root().get<AnalysisRefreshNotifier>();
    QSignalSpy changes(&refresh, &Observable::changed);
    refresh.notifyAnalysisUpdated();
    refresh.notifyAnalysisUpdated();
    EXPECT_EQ(refresh.state(), 2);
    EXPECT_EQ(changes.count(), 2);
}

// A large library is read in parts on several threads; cut anywhere the splitter may choose, the
// outcome (entries, unreadable entries, log lines, a text found undecodable) is that of reading
// the text whole, also when a cut falls inside an entry or the text is broken.
TEST_F(AnalysisCacheTest, ReadingInPartsGivesWhatReadingWholeGives) {
    const QByteArray a = analysisWithBpm("a").toJson();
    const QByteArray b = analysisWithBpm("b", 128).toJson();
    const QByteArray c = analysisWithBpm("c", 90).toJson();
    QByteArray badSections = analysisWithBpm("s").toJson();
    badSections.replace(R"("sections":[])", R"("sections":[7])");
    const QByteArray unreadable =
        R"({"track":{"fileName":"u.mp3"},"tempo":{},"energy":{},"key":{},"structure":{},"year":2021})";
    // The pattern a cut looks for, inside an entry: the cut there cannot read as whole entries.
    QByteArray patternInside = analysisWithBpm("p").toJson();
    patternInside.chop(1);
    patternInside += R"(,"x":{"y":1},"z":{"track":{}}})";
    QByteArray tooDeep = analysisWithBpm("d").toJson();
    tooDeep.chop(1);
    tooDeep += ",\"deep\":" + QByteArray(300, '[') + QByteArray(300, ']') + '}';

    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"readable entries", storedText({{"a", a}, {"b", b}, {"c", c}})},
        {"unreadable entry and a bad section between readable ones",
         storedText({{"a", a}, {"u", unreadable}, {"s", badSections}, {"b", b}, {"s2", badSections}})},
        {"an id stored twice keeps its first place and its last record",
         storedText({{"a", a}, {"b", b}, {"a", c}, {"u", unreadable}, {"u", a}})},
        {"escaped and non-ASCII ids",
         storedText({{"t\\u00e9", a}, {"x\\\"y", b}, {"\xc3\xa9\xf0\x9f\x8e\xb5", c}})},
        {"the cut pattern inside an entry", storedText({{"a", a}, {"p", patternInside}, {"b", b}})},
        {"white space around the object", QStringLiteral("  \n") + storedText({{"a", a}, {"b", b}}) + "\n "},
        {"text cut short", storedText({{"a", a}, {"b", b}, {"c", c}}).chopped(40)},
        {"text going on after the object", storedText({{"a", a}, {"b", b}}) + QStringLiteral(",{}")},
        {"nested too deep", storedText({{"a", a}, {"d", tooDeep}, {"b", b}})},
    };
    const auto outcome = [&](qsizetype partChars) {
        cache().setDecodePartBytes(partChars);
        return loadOutcome();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.text);
        const QStringList whole = outcome(qsizetype(1) << 40);
        const QStringList inParts = outcome(1);
        EXPECT_EQ(inParts, whole);
        EXPECT_FALSE(whole.isEmpty());
    }
    cache().setDecodePartBytes(0);
}

// The waveform points, most of a stored library, are taken over as the stored bytes and written
// back as they are: a load and a save leave the text byte for byte as it was, read whole or in
// parts, and a record whose points are not a list of objects stays unreadable and unchanged.
TEST_F(AnalysisCacheTest, ALoadAndASaveLeaveTheStoredTextByteForByte) {
    auto withPoints = [](const QString& name, const QByteArray& points) {
        AudioAnalysis a = analysisWithBpm(name);
        a.waveformData = WaveformData::fromJsonText(points);
        return a.toJson();
    };
    QByteArray badPoints = analysisWithBpm("x").toJson();
    badPoints.replace(R"("waveformData":[])", R"("waveformData":[{"b":0.5},7])");
    ASSERT_TRUE(badPoints.contains("7]"));
    const QString text = storedText({
        {"a", withPoints("a", R"([{"b":0.125,"m":1,"t":0.0},{"b":0.25,"m":2,"t":0.5}])")},
        {"x", badPoints},
        {"b", withPoints("b", "[]")},
        {"c", withPoints("c", R"([{"p":{"q":[1,"é,\"]"]}}])")},
    });
    for (const qsizetype partBytes : {qsizetype(1) << 40, qsizetype(1)}) {
        SCOPED_TRACE(partBytes);
        store(text);
        cache().clear();
        cache().setDecodePartBytes(partBytes);
        load();
        EXPECT_EQ(idsOf(cache().state()), (QStringList{"a", "b", "c"}));
        EXPECT_EQ(m_log.count("AnalysisCache: Error parseando track x: waveform data: expected a list of objects"), 1);
        EXPECT_EQ(cache().unreadableEntries().value("x"), badPoints);
        const WaveformData& points = cache().state().value("a")->waveformData;
        EXPECT_EQ(points.size(), 2);
        EXPECT_EQ(points.json(), QByteArray(R"([{"b":0.125,"m":1,"t":0.0},{"b":0.25,"m":2,"t":0.5}])"));
        EXPECT_EQ(points.document().root().size(), 2);
        EXPECT_EQ(cache().state().value("c")->waveformData.size(), 1);

        QCoro::waitFor(cache().saveToDisk());
        // The unreadable entry goes last, as every save writes it.
        EXPECT_EQ(prefs().getString(kCacheKey),
                  storedText({
                      {"a", withPoints("a", R"([{"b":0.125,"m":1,"t":0.0},{"b":0.25,"m":2,"t":0.5}])")},
                      {"b", withPoints("b", "[]")},
                      {"c", withPoints("c", R"([{"p":{"q":[1,"é,\"]"]}}])")},
                      {"x", badPoints},
                  }));
        m_log.clear();
    }
    cache().setDecodePartBytes(0);
}

// A store that keeps points apart holds a marker in their place: such a record loads with its
// points kept apart and is written back unchanged; a malformed marker makes its entry unreadable,
// kept aside and written back as it was, like any other wrong value. The same read whole (as
// written under the key) and entry by entry.
TEST_F(AnalysisCacheTest, RecordsWithTheirPointsKeptApartLoadAndSaveUnchanged) {
    const auto withMarker = [](const QString& name, const QByteArray& marker) {
        QByteArray text = analysisWithBpm(name).toJson();
        text.replace(R"("waveformData":[])", "\"waveformData\":\"" + marker + '"');
        return text;
    };
    const QByteArray apart = withMarker("a", "analysis_waveforms_v1:00000000deadbeef");
    const QByteArray malformed = withMarker("m", "analysis_waveforms_v1:DEADBEEF00000000");
    const QByteArray none = analysisWithBpm("n").toJson();
    const QList<PreferenceCollection::Entry> entries{{"a", apart}, {"m", malformed}, {"n", none}};
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole text" : "entries");
        if (whole) {
            store(QString::fromUtf8(
                PreferenceCollection::assemble(PreferenceCollection::Shape::object, entries)));
        } else {
            QCoro::waitFor(prefs().setCollection(
                kCacheKey, PreferenceCollection(PreferenceCollection::Shape::object, entries)));
        }
        m_log.clear();
        cache().clear();
        load();
        EXPECT_EQ(idsOf(cache().state()), (QStringList{"a", "n"}));
        const WaveformData& points = cache().state().value("a")->waveformData;
        EXPECT_TRUE(points.isKeptApart());
        EXPECT_EQ(points.apartHash(), 0xdeadbeefULL);
        EXPECT_TRUE(cache().state().value("n")->waveformData.isEmpty());
        EXPECT_EQ(cache().unreadableEntries().value("m"), malformed);
        EXPECT_EQ(m_log.count("AnalysisCache: Error parseando track m: waveform data: "), 1);

        cache().addAnalysis("b", analysisWithBpm("b"));
        QCoro::waitFor(cache().saveToDisk());
        EXPECT_EQ(prefs().getStringUtf8(kCacheKey),
                  PreferenceCollection::assemble(
                      PreferenceCollection::Shape::object,
                      {{"a", apart}, {"n", none}, {"b", analysisWithBpm("b").toJson()}, {"m", malformed}}));
    }
}

// The copy of the stored library that stamps the start rows is the store's as it holds it once the
// points of the records a save wrote went apart: the texts with the points are not kept in memory
// for it, and the next start reads the marked ones.
TEST_F(AnalysisCacheTest, TheCopyStampingTheStartRowsFollowsThePointsApart) {
    SqlitePreferenceStore::Options options;
    options.membersApart = {{kCacheKey, QByteArrayLiteral("waveformData"), QStringLiteral("analysis_waveforms_v1")}};
    m_root.restart(options);
    AudioAnalysis a = analysisWithBpm("a");
    a.waveformData = WaveformData::fromJsonText(R"([{"b":0.5,"m":0.25,"t":0.125},{"b":0.75,"m":0.5,"t":0.5}])");
    cache().addAnalysis("a", a);
    cache().addAnalysis("b", analysisWithBpm("b"));
    QCoro::waitFor(cache().saveToDisk());
    ASSERT_TRUE(cache().state().value("a")->waveformData.isKeptApart());
    std::optional<PreferenceCollection> copy;
    ASSERT_TRUE(cache().heldCopy(copy));
    const std::optional<PreferenceCollection> held = prefs().getCollection(kCacheKey, PreferenceCollection::Shape::object);
    ASSERT_TRUE(copy && held);
    EXPECT_EQ(copy->toText(), held->toText());
    EXPECT_FALSE(copy->toText().contains("0.125")) << "the points are not held for the copy";
}

// The library is stored one entry per track: a save writes the entries of the tracks that
// changed since the last save or load, and nothing when none did.
TEST_F(AnalysisCacheTest, ASaveWritesTheEntriesOfTheTracksThatChanged) {
    AnalysisMap many;
    for (int i = 0; i < 200; ++i) {
        many.insert(QString::number(i), makeAnalysisPtr(analysisWithBpm(QString::number(i))));
    }
    cache().addAll(many);
    QCoro::waitFor(cache().saveToDisk());
    m_root.restart();
    load();
    EntryWriteCounts written(static_cast<SqlitePreferenceStore&>(prefs()));
    const auto savedNow = [&] {
        QCoro::waitFor(cache().saveToDisk());
        return written.sinceLast(); // inserted, replaced, moved, deleted
    };

    EXPECT_EQ(savedNow(), (QList<quint64>{0, 0, 0, 0}));
    cache().addAnalysis("new", analysisWithBpm("new"));
    EXPECT_EQ(savedNow(), (QList<quint64>{1, 0, 0, 0}));
    cache().addAnalysis("7", analysisWithBpm("7", 99));
    EXPECT_EQ(savedNow(), (QList<quint64>{0, 1, 0, 0}));
    AnalysisMap fewer = cache().state();
    fewer.remove("3");
    cache().setState(fewer);
    EXPECT_EQ(savedNow(), (QList<quint64>{0, 0, 0, 1}));
    EXPECT_EQ(savedNow(), (QList<quint64>{0, 0, 0, 0}));

    const AnalysisMap saved = cache().state();
    m_root.restart();
    load();
    ASSERT_EQ(idsOf(cache().state()), idsOf(saved));
    for (const AnalysisMap::Entry& entry : saved) {
        EXPECT_EQ(*cache().state().value(entry.key), *entry.value) << entry.key.toStdString();
    }
    EXPECT_EQ(cache().state().value("7")->tempo.bpm, 99);
}

// Stored one entry per track the library reads as the same text read whole: the same records,
// unreadable entries and log lines, and a save writes no entry anew. The text is read whole as
// written under the key (a restore, a sync pull: held as written until the next start), and as
// stored by a version that keeps the library whole (converted at the next start, read once the
// conversion has ended).
TEST_F(AnalysisCacheTest, ALibraryReadFromItsEntriesIsTheOneReadWhole) {
    auto withPoints = [](const QString& name, const QByteArray& points) {
        AudioAnalysis a = analysisWithBpm(name);
        a.waveformData = WaveformData::fromJsonText(points);
        return a.toJson();
    };
    QByteArray badSections = analysisWithBpm("s").toJson();
    badSections.replace(R"("sections":[])", R"("sections":[7])");
    const QString text = storedText({
        {"a", withPoints("a", R"([{"b":0.125,"m":1,"t":0.0},{"b":0.25,"m":2,"t":0.5}])")},
        {"u", R"({"track":{"fileName":"u.mp3"},"tempo":{},"energy":{},"key":{},"structure":{},"year":2021})"},
        {"s", badSections},
        {"n", "5"},
        {"t\\u00e9", analysisWithBpm("e").toJson()},
        {"c", withPoints("c", R"([{"p":{"q":[1,"é,\"]"]}}])")},
    });
    const auto storedWhole = [&] {
        const std::optional<PreferenceCollection> stored =
            prefs().getCollection(kCacheKey, PreferenceCollection::Shape::object);
        return stored && stored->holdsWholeText();
    };
    for (const bool byEarlierVersion : {false, true}) {
        SCOPED_TRACE(byEarlierVersion ? "stored whole by an earlier version" : "written whole under the key");
        if (byEarlierVersion) {
            m_root.restart(SqlitePreferenceStore::Options{.keyedCollections = false});
            cache();
        }
        store(text);
        ASSERT_TRUE(storedWhole());
        const QStringList whole = loadOutcome();
        ASSERT_FALSE(prefs().isConverting());

        m_root.restart();
        QSignalSpy converted(&prefs(), &PreferenceStore::conversionsFinished);
        cache();
        ASSERT_EQ(prefs().isConverting(), byEarlierVersion);
        if (byEarlierVersion) {
            ASSERT_TRUE(converted.wait(60000));
            EXPECT_FALSE(prefs().isConverting());
        }
        ASSERT_FALSE(storedWhole());
        EntryWriteCounts written(static_cast<SqlitePreferenceStore&>(prefs()));
        EXPECT_EQ(loadOutcome(), whole);
        EXPECT_EQ(cache().state().keys(), (QStringList{"a", "s", QString::fromUtf8("té"), "c"}));
        EXPECT_EQ(cache().unreadableEntries().keys(), (QStringList{"u", "n"}));

        // The unreadable entries go last, so entries may move; none is written anew.
        QCoro::waitFor(cache().saveToDisk());
        const QList<quint64> counts = written.sinceLast(); // inserted, replaced, moved, deleted
        EXPECT_EQ(counts[0], 0u);
        EXPECT_EQ(counts[1], 0u);
        EXPECT_EQ(counts[3], 0u);
    }
}

namespace {

// Tens of thousands of records repeat a few genres, keys, types and sources: read from the
// store, a repeated text is one string the records share, and every record reads as it was.
// The library's decode keeps to workers of its own: Qt paints large images with the shared pool's
// workers and the UI thread waits for them, so a decode filling that pool held the window's first
// frames back until it ended.
TEST_F(AnalysisCacheTest, TheDecodeLeavesTheSharedWorkersFree) {
    storeRecords(20'000);
    cache().clear();
    QThreadPool::globalInstance()->waitForDone(); // the cleared records are freed there
    // Room for every worker a decode there would start (one per part, 16 or more here), so that
    // it shows far above the load's own worker, which Qt at times counts twice on two cores.
    QThreadPool& shared = *QThreadPool::globalInstance();
    const int maxWorkers = shared.maxThreadCount();
    shared.setMaxThreadCount(std::max(maxWorkers, 32));
    int busiest = 0;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout,
                     [&busiest] { busiest = std::max(busiest, QThreadPool::globalInstance()->activeThreadCount()); });
    watch.start();
    load();
    watch.stop();
    shared.setMaxThreadCount(maxWorkers);
    EXPECT_EQ(cache().state().size(), 20'000);
    EXPECT_LE(busiest, 2) << "the shared pool ran parts of the decode";
}

#ifdef Q_OS_LINUX
// The nice value of each of this process's threads named `name`.
QList<int> niceOfThreads(const QByteArray& name) {
    QList<int> found;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The fields after the name (which may hold spaces): the state first, the nice value 17th.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16) {
            found.append(fields[16].toInt());
        }
    }
    return found;
}

// While the start rows are shown the window is built beside the decode; at the UI thread's own
// priority its workers took half of the UI thread's core on a busy machine and froze the window.
TEST_F(AnalysisCacheTest, TheDecodeRunsBehindTheUiThread) {
    storeRecords(5'000);
    cache().clear();
    load();
    ASSERT_EQ(cache().state().size(), 5'000);
    errno = 0;
    const int uiNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    ASSERT_EQ(errno, 0);
    const QList<int> decoders = niceOfThreads("library decode");
    ASSERT_FALSE(decoders.isEmpty()) << "the decode's workers stay a while after it";
    for (const int nice : decoders) {
        EXPECT_EQ(nice, std::min(19, uiNice + kBackgroundNiceSteps));
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())), uiNice) << "the UI thread keeps its own";
    for (const int nice : niceOfThreads("Thread (pooled)")) {
        EXPECT_EQ(nice, uiNice) << "the shared workers keep theirs";
    }
}
#endif

TEST_F(AnalysisCacheTest, RecordsReadFromTheStoreShareTheirRepeatedTexts) {
    AnalysisMap written;
    for (int i = 0; i < 40; ++i) {
        AudioAnalysis a = analysisWithBpm(QStringLiteral("t%1").arg(i), 120 + i);
        a.genre = QStringLiteral("tech ") + QStringLiteral("house");
        a.key.camelot = QString::number(8) + QStringLiteral("A");
        a.track.artist = QStringLiteral("Artist %1").arg(i % 3);
        a.year = i % 2 ? std::optional<QString>() : QStringLiteral("2021");
        a.cuePoints = {CuePoint{.timestamp = 1.0 * i, .type = QStringLiteral("dr") + QStringLiteral("op")}};
        written.insert(QStringLiteral("id%1").arg(i), makeAnalysisPtr(std::move(a)));
    }
    const auto sameData = [](const QString& a, const QString& b) { return a.constData() == b.constData(); };
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "stored as one text" : "stored one entry per track");
        if (whole) {
            store(QString::fromUtf8(AnalysisCacheNotifier::encode(written, {})));
        } else {
            cache().setState(written);
            QCoro::waitFor(cache().saveToDisk());
        }
        loadOutcome();
        const AnalysisMap& read = cache().state();
        ASSERT_EQ(read.size(), written.size());
        for (const AnalysisMap::Entry& e : written) {
            EXPECT_EQ(*read.value(e.key), *e.value) << e.key.toStdString();
        }
        const AudioAnalysis& first = *read.value(QStringLiteral("id0"));
        const AudioAnalysis& next = *read.value(QStringLiteral("id3"));
        EXPECT_TRUE(sameData(first.genre, next.genre));
        EXPECT_TRUE(sameData(*first.key.camelot, *next.key.camelot));
        EXPECT_TRUE(sameData(*first.track.artist, *next.track.artist));
        EXPECT_TRUE(sameData(first.cuePoints[0].type, next.cuePoints[0].type));
        EXPECT_TRUE(sameData(first.trackTypeSource, next.trackTypeSource));
    }
}

} // namespace

namespace {

QByteArray pointsText(double level, int count) {
    QByteArray text = "[";
    for (int i = 0; i < count; ++i) {
        text += (i ? "," : "") + QStringLiteral(R"({"b":%1,"m":0.5,"t":%2})").arg(level).arg(i).toUtf8();
    }
    return text + "]";
}

AudioAnalysis withPoints(const QString& name, const QByteArray& points) {
    AudioAnalysis a = analysisWithBpm(name);
    a.waveformData = WaveformData::fromJsonText(points);
    return a;
}

// The library over a store that keeps points apart: once a save has stored them, the records
// keep no points, equal what they were, and the points are still there for what draws them.
class AnalysisCachePointsApartTest : public ::testing::Test {
protected:
    void TearDown() override { QCoro::waitFor(cache().flushPendingSave()); }
    AnalysisCacheNotifier& cache() { return m_root.root().get<AnalysisCacheNotifier>(); }
    PointsApartStore& store() { return m_root.store(); }
    QByteArray drawn(const QString& id) {
        const WaveformPointsPtr points = QCoro::waitFor(m_root.root().get<WaveformPointsSource>().points(id));
        return points ? points->json() : QByteArray("none");
    }
    void save() { QCoro::waitFor(cache().saveToDisk()); }

    PointsApartRoot m_root;
};

TEST_F(AnalysisCachePointsApartTest, ASavedRecordKeepsNoPointsAndStillGivesThem) {
    const QByteArray a = pointsText(0.25, 5);
    const QByteArray b = pointsText(0.75, 3);
    AnalysisMap added;
    added.insert("a", makeAnalysisPtr(withPoints("a", a)));
    added.insert("b", makeAnalysisPtr(withPoints("b", b)));
    added.insert("c", makeAnalysisPtr(analysisWithBpm("c")));
    cache().addAll(added);
    const AnalysisMap before = cache().state();
    QObject context;
    int changes = 0;
    int tracksChanged = 0;
    cache().listen(&context, [&](const AnalysisMap& previous, const AnalysisMap& next) {
        ++changes;
        for (const AnalysisMap::Entry& entry : next) {
            const AnalysisPtr was = previous.value(entry.key);
            tracksChanged += !was || *was != *entry.value;
        }
    });
    save();
    EXPECT_EQ(changes, 1) << "one change for the batch";
    EXPECT_EQ(tracksChanged, 0) << "every record equals the one it replaced";
    for (const char* id : {"a", "b"}) {
        SCOPED_TRACE(id);
        const AnalysisPtr record = cache().state().value(id);
        EXPECT_NE(record, before.value(id));
        EXPECT_TRUE(record->waveformData.isKeptApart());
        EXPECT_EQ(record->waveformData.size(), 0) << "the points are not in memory";
    }
    EXPECT_EQ(cache().state().value("c"), before.value("c")) << "nothing apart, nothing replaced";
    EXPECT_EQ(store().apart().value("a"), a);
    EXPECT_EQ(store().apart().value("b"), b);
    EXPECT_EQ(store().apart().size(), 2);
    EXPECT_EQ(drawn("a"), a);
    EXPECT_EQ(drawn("b"), b);
    EXPECT_EQ(drawn("c"), "none");

    // The texts the store holds are handed on as they are: nothing is read or written again.
    store().takeEntriesLookedAt();
    store().takePointsWritten();
    cache().addAnalysis("d", analysisWithBpm("d"));
    save();
    EXPECT_EQ(store().takeEntriesLookedAt(), 1) << "only the new entry";
    EXPECT_EQ(store().takePointsWritten(), 0);

    // A record loaded from the store is the same.
    cache().clear();
    QCoro::waitFor(cache().loadFromDisk());
    EXPECT_EQ(*cache().state().value("a"), *before.value("a"));
    EXPECT_TRUE(cache().state().value("a")->waveformData.isKeptApart());
    EXPECT_EQ(drawn("a"), a);
}

// An edit re-encodes the record and keeps the mark, so the points stay; a new analysis brings new
// points; a deleted track takes its points with it.
TEST_F(AnalysisCachePointsApartTest, EditsKeepThePointsNewAnalysesReplaceThemDeletionsRemoveThem) {
    const QByteArray a = pointsText(0.25, 5);
    cache().addAnalysis("a", withPoints("a", a));
    cache().addAnalysis("b", withPoints("b", pointsText(0.5, 2)));
    save();
    ASSERT_TRUE(cache().state().value("a")->waveformData.isKeptApart());
    store().takePointsWritten();

    AudioAnalysis edited = *cache().state().value("a");
    edited.tempo.bpm = 99;
    cache().addAnalysis("a", edited);
    save();
    EXPECT_EQ(store().takePointsWritten(), 0);
    EXPECT_EQ(store().apart().value("a"), a);
    EXPECT_EQ(cache().state().value("a")->tempo.bpm, 99);
    EXPECT_TRUE(cache().state().value("a")->waveformData.isKeptApart());
    EXPECT_EQ(drawn("a"), a);

    const QByteArray reanalysed = pointsText(0.9, 7);
    cache().addAnalysis("a", withPoints("a", reanalysed));
    EXPECT_EQ(drawn("a"), reanalysed) << "drawn from the record before it is saved";
    save();
    EXPECT_EQ(store().takePointsWritten(), 1);
    EXPECT_EQ(store().apart().value("a"), reanalysed);
    EXPECT_EQ(cache().state().value("a")->waveformData.apartHash(), WaveformData::pointsHash(reanalysed));
    EXPECT_EQ(drawn("a"), reanalysed);

    QCoro::waitFor(removeTracksFromLibrary(m_root.root(), {"b"}));
    save();
    EXPECT_FALSE(store().apart().contains("b"));
    EXPECT_EQ(drawn("b"), "none");
    EXPECT_EQ(store().apart().keys(), QStringList{"a"});
}

// A record changed while its save was under way is the library's newer record: it is not replaced
// by the one the store holds for what was written, and the next save writes it.
TEST_F(AnalysisCachePointsApartTest, ARecordChangedDuringItsSaveStays) {
    const QByteArray a = pointsText(0.25, 5);
    cache().addAnalysis("a", withPoints("a", a));
    cache().addAnalysis("b", withPoints("b", pointsText(0.5, 2)));
    store().holdWrites();
    QCoro::Task<> saving = cache().saveToDisk();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store().apart().size() == 2; }, 60000))
        << "the write has reached the store";
    const AnalysisPtr newer = makeAnalysisPtr(withPoints("a", pointsText(0.125, 4)));
    cache().addAnalysis("a", newer);
    store().releaseWrites();
    QCoro::waitFor(std::move(saving));
    EXPECT_EQ(cache().state().value("a"), newer);
    EXPECT_TRUE(cache().state().value("b")->waveformData.isKeptApart());

    save();
    EXPECT_EQ(store().apart().value("a"), pointsText(0.125, 4));
    EXPECT_TRUE(cache().state().value("a")->waveformData.isKeptApart());
    EXPECT_EQ(drawn("a"), pointsText(0.125, 4));
}

// A save that started before an earlier save took the texts the store holds, and ends after it,
// keeps those texts: dropped, the library would keep the records that held the points, with
// their texts, until some later save wrote those records again.
TEST_F(AnalysisCachePointsApartTest, ASaveEndingAfterAnEarlierOneTookItsTextsKeepsThem) {
    cache().setSaveDelay(60'000);
    cache().addAnalysis("a", withPoints("a", pointsText(0.25, 5)));
    cache().addAnalysis("b", withPoints("b", pointsText(0.5, 2)));
    std::vector<std::weak_ptr<const AudioAnalysis>> withTheirPoints{cache().state().value("a"),
                                                                    cache().state().value("b")};
    store().holdWrites();
    QCoro::Task<> first = cache().saveToDisk();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store().apart().size() == 2; }, 60000))
        << "the write has reached the store";
    // Many new records make the second save's encoding take far longer than the first save's end.
    cache().addAll(recordsSlowToEncode());
    QCoro::Task<> second = cache().saveToDisk();
    store().releaseWrites();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return cache().state().value("b")->waveformData.isKeptApart(); }, 60000));
    ASSERT_FALSE(second.isReady()) << "the second save ends after the first took the texts";
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(first));

    for (const char* id : {"a", "b"}) {
        EXPECT_TRUE(cache().state().value(id)->waveformData.isKeptApart()) << id;
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::ranges::all_of(withTheirPoints, [](const auto& record) { return record.expired(); });
        },
        60000))
        << "the records that held the points are freed";
    EXPECT_EQ(drawn("a"), pointsText(0.25, 5));
    EXPECT_EQ(drawn("b"), pointsText(0.5, 2));
}

// Records the background pass puts as stored from records that still hold their points (not
// saved yet) give up their points once saved, as records the library writes itself do; before
// the store's points went apart once and after.
TEST_F(AnalysisCachePointsApartTest, RecordsPutAsStoredWithTheirPointsKeepNoneOnceSaved) {
    cache().setSaveDelay(60'000);
    for (const QStringList& ids : {QStringList{"a", "b"}, QStringList{"c", "d"}}) {
        AnalysisMap refined;
        for (const QString& id : ids) {
            cache().addAnalysis(id, withPoints(id, pointsText(0.25, int(id.at(0).unicode()) % 7 + 1)));
            refined.insert(id, makeAnalysisPtr(cache().state().value(id)->copyWith(std::nullopt, QStringLiteral("opener"))));
        }
        EXPECT_EQ(QCoro::waitFor(cache().addAsStored(refined)), QStringList());
        save();
        for (const QString& id : ids) {
            SCOPED_TRACE(id.toStdString());
            const AnalysisPtr record = cache().state().value(id);
            EXPECT_EQ(record->trackType, QStringLiteral("opener"));
            EXPECT_TRUE(record->waveformData.isKeptApart());
            EXPECT_EQ(record->waveformData.size(), 0) << "the points are not in memory";
            EXPECT_EQ(*record, *refined.value(id));
            EXPECT_EQ(drawn(id), pointsText(0.25, int(id.at(0).unicode()) % 7 + 1));
        }
    }
}

// Closing the window or starting a sync waits for the library's write only, not for reading the
// held texts back in a worker; those are taken on their own afterwards.
TEST_F(AnalysisCachePointsApartTest, AFlushEndsOnceTheLibraryIsWritten) {
    cache().setSaveDelay(60'000);
    cache().addAnalysis("a", withPoints("a", pointsText(0.25, 5)));
    cache().addAnalysis("b", withPoints("b", pointsText(0.5, 2)));
    store().holdWrites();
    QCoro::Task<> flushing = cache().flushPendingSave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store().apart().size() == 2; }, 60000))
        << "the write has reached the store";
    auto busy = std::make_unique<BlockedWorkers>();
    store().releaseWrites();
    EXPECT_TRUE(QTest::qWaitFor([&] { return flushing.isReady(); }, 60000))
        << "no worker is needed to end the flush";
    EXPECT_FALSE(cache().hasPendingSave());
    EXPECT_FALSE(cache().state().value("a")->waveformData.isKeptApart()) << "taken later";
    busy.reset();
    QCoro::waitFor(std::move(flushing));

    EXPECT_TRUE(
        QTest::qWaitFor([&] { return cache().state().value("a")->waveformData.isKeptApart(); }, 60000));
    EXPECT_TRUE(cache().state().value("b")->waveformData.isKeptApart());
    EXPECT_EQ(drawn("a"), pointsText(0.25, 5));
    EXPECT_EQ(drawn("b"), pointsText(0.5, 2));
    cache().clear();
    QCoro::waitFor(cache().loadFromDisk());
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"a", "b"}));
}

} // namespace

namespace {

AudioAnalysis analysisWithPoints(const QString& name, int seed) {
    AudioAnalysis a = analysisWithBpm(name);
    a.genre = QStringLiteral("tech house");
    a.waveformData = WaveformData::fromJsonText(QByteArrayLiteral(R"([{"b":0.5,"m":0.25,"t":0.125},{"b":0.75,"m":0.5,"t":0.)") +
                                                QByteArray::number(seed) + "}]");
    return a;
}

// The library's records as the store holds them now, by id.
QHash<QString, QByteArray> storedEntries(PreferenceStore& prefs) {
    QHash<QString, QByteArray> texts;
    const std::optional<PreferenceCollection> stored = prefs.getCollection(kCacheKey, PreferenceCollection::Shape::object);
    if (stored && !stored->holdsWholeText()) {
        for (const PreferenceCollection::Entry& entry : stored->entries()) {
            texts.insert(entry.id, entry.text);
        }
    }
    return texts;
}

// Records put as stored are the records given, each holding its points as bytes of the text the
// store keeps for it and sharing its repeated texts with the record it was made from; a save
// writes those entries and no other.
TEST_F(AnalysisCacheTest, RecordsPutAsStoredShareTheirTextsWithTheStore) {
    for (int i = 0; i < 4; ++i) {
        cache().addAnalysis(QStringLiteral("t%1").arg(i), analysisWithPoints(QStringLiteral("t%1").arg(i), i));
    }
    QCoro::waitFor(cache().saveToDisk());
    EntryWriteCounts written(static_cast<SqlitePreferenceStore&>(prefs()));
    AnalysisMap refined;
    for (const QString& id : {QStringLiteral("t1"), QStringLiteral("t3")}) {
        refined.insert(id, makeAnalysisPtr(cache().state().value(id)->copyWith(std::nullopt, QStringLiteral("opener"), true)));
    }

    EXPECT_EQ(QCoro::waitFor(cache().addAsStored(refined)), QStringList());
    QCoro::waitFor(cache().saveToDisk());

    EXPECT_EQ(written.sinceLast(), (QList<quint64>{0, 2, 0, 0}));
    const QHash<QString, QByteArray> stored = storedEntries(prefs());
    for (const AnalysisMap::Entry& entry : refined) {
        SCOPED_TRACE(entry.key.toStdString());
        const AnalysisPtr record = cache().state().value(entry.key);
        ASSERT_TRUE(record);
        EXPECT_EQ(*record, *entry.value);
        EXPECT_EQ(stored.value(entry.key), record->toJson());
        EXPECT_TRUE(record->waveformData.liesIn(stored.value(entry.key)));
        EXPECT_EQ(record->genre.constData(), entry.value->genre.constData());
    }
    EXPECT_EQ(idsOf(cache().state()), (QStringList{"t0", "t1", "t2", "t3"}));
}

// The records are put once a worker has made their texts: what the library did to an id
// meanwhile is newer and stays, and that id is given back; the other records are put.
TEST_F(AnalysisCacheTest, AChangeMadeWhileRecordsArePutAsStoredStays) {
    const struct {
        const char* name;
        std::function<void(AnalysisCacheNotifier&)> meanwhile; // done to "b" while the worker runs
        std::optional<double> bpmOfB;                          // none: no record
    } cases[] = {
        {"changed", [](AnalysisCacheNotifier& c) { c.addAnalysis("b", analysisWithBpm("b", 99)); }, 99},
        {"removed",
         [](AnalysisCacheNotifier& c) {
             AnalysisMap fewer = c.state();
             fewer.remove("b");
             c.setState(fewer);
         },
         std::nullopt},
        {"cleared and added again", [](AnalysisCacheNotifier& c) {
             c.clear();
             c.addAnalysis("a", analysisWithBpm("a"));
             c.addAnalysis("b", analysisWithBpm("b", 98));
         },
         98},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cache().clear();
        cache().addAnalysis("a", analysisWithPoints("a", 1));
        cache().addAnalysis("b", analysisWithPoints("b", 2));
        AnalysisMap refined;
        for (const QString& id : {QStringLiteral("a"), QStringLiteral("b")}) {
            refined.insert(id, makeAnalysisPtr(cache().state().value(id)->copyWith(std::nullopt, QStringLiteral("opener"))));
        }
        const AnalysisPtr aBefore = cache().state().value("a");

        QCoro::Task<QStringList> putting = cache().addAsStored(refined);
        c.meanwhile(cache());
        const bool aChanged = cache().state().value("a") != aBefore;
        const QStringList superseded = QCoro::waitFor(std::move(putting));

        EXPECT_EQ(superseded, aChanged ? (QStringList{"a", "b"}) : (QStringList{"b"}));
        const AnalysisPtr b = cache().state().value("b");
        EXPECT_EQ(b ? std::optional<double>(b->tempo.bpm) : std::nullopt, c.bpmOfB);
        if (b) {
            EXPECT_EQ(b->trackType, AudioAnalysis().trackType);
        }
        EXPECT_EQ(*cache().state().value("a"), aChanged ? *makeAnalysisPtr(analysisWithBpm("a")) : *refined.value("a"));
    }
}

// A record put as stored while a save's worker encodes the library keeps the text it was put
// with: encoded again by the next save, it would hold its points in one text and the store in
// another, and each such record would stay in memory twice.
TEST_F(AnalysisCacheTest, ARecordPutAsStoredDuringASaveKeepsItsText) {
    cache().addAnalysis("r", analysisWithPoints("r", 1));
    QCoro::waitFor(cache().saveToDisk());
    // Many new records make the save's encoding take far longer than putting one record.
    cache().addAll(recordsSlowToEncode());
    AnalysisMap refined;
    refined.insert("r", makeAnalysisPtr(cache().state().value("r")->copyWith(std::nullopt, QStringLiteral("opener"))));

    QCoro::Task<> saving = cache().saveToDisk();
    EXPECT_EQ(QCoro::waitFor(cache().addAsStored(refined)), QStringList());
    QCoro::waitFor(std::move(saving));
    QCoro::waitFor(cache().saveToDisk());

    const AnalysisPtr record = cache().state().value("r");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->trackType, QStringLiteral("opener"));
    EXPECT_TRUE(record->waveformData.liesIn(storedEntries(prefs()).value("r")));
}

} // namespace

namespace {

bool allTokens(const QList<PreferenceCollection::Entry>& entries) {
    return !entries.isEmpty() && std::all_of(entries.cbegin(), entries.cend(), [](const PreferenceCollection::Entry& entry) {
        return StoredTextToken::isToken(entry.text);
    });
}

// Whether the store holds every record of the library as a token.
bool heldAsTokens(PreferenceStore& prefs) {
    const std::optional<PreferenceCollection> held = prefs.getCollection(kCacheKey, PreferenceCollection::Shape::object);
    return held && allTokens(held->entries());
}

// With the program's store the library's texts are not held twice: once loaded, the store and
// the library keep tokens of them, and a save hands those on, so only the record changed is
// written; what the file holds reads back as the library written, points included.
TEST_F(AnalysisCacheTest, TheProgramsStoreHoldsNoSecondCopyOfTheRecordsAndASaveWritesWhatChanged) {
    for (int i = 0; i < 6; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        cache().addAnalysis(id, i % 2 ? analysisWithPoints(id, i) : analysisWithBpm(id, 100 + i));
    }
    QCoro::waitFor(cache().saveToDisk());
    const AnalysisMap written = cache().state();

    AppRoot& root = m_root.restart(programStoreOptions());
    AnalysisCacheNotifier& library = root.get<AnalysisCacheNotifier>();
    QCoro::waitFor(library.loadFromDisk());
    // The store's held entries, and the copy stamping the start rows, become tokens.
    std::optional<PreferenceCollection> copy;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return heldAsTokens(root.prefs()) && library.heldCopy(copy) && copy && allTokens(copy->entries());
        },
        60000));

    EntryWriteCounts counts(static_cast<SqlitePreferenceStore&>(root.prefs()));
    AudioAnalysis edited = *library.state().value("t3");
    edited.tempo.bpm = 97;
    library.addAnalysis("t3", edited);
    QCoro::waitFor(library.saveToDisk());
    EXPECT_EQ(counts.sinceLast(), (QList<quint64>{0, 1, 0, 0})) << "only the record edited";
    // The library hands on tokens for the rest: once the edit is stored, the store holds tokens alone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heldAsTokens(root.prefs()); }, 60000));
    library.addAll(AnalysisMap());
    QCoro::waitFor(library.saveToDisk());
    EXPECT_EQ(counts.sinceLast(), (QList<quint64>{0, 0, 0, 0})) << "nothing changed, nothing written";

    AppRoot& again = m_root.restart(programStoreOptions());
    AnalysisCacheNotifier& reloaded = again.get<AnalysisCacheNotifier>();
    QCoro::waitFor(reloaded.loadFromDisk());
    ASSERT_EQ(idsOf(reloaded.state()), idsOf(written));
    for (const AnalysisMap::Entry& entry : written) {
        SCOPED_TRACE(entry.key.toStdString());
        AudioAnalysis expected = *entry.value;
        if (entry.key == QStringLiteral("t3")) {
            expected.tempo.bpm = 97;
        }
        EXPECT_EQ(reloaded.state().value(entry.key)->tempo.bpm, expected.tempo.bpm);
        EXPECT_EQ(reloaded.state().value(entry.key)->track.title, expected.track.title);
        EXPECT_EQ(reloaded.state().value(entry.key)->waveformData.size() > 0 || reloaded.state().value(entry.key)->waveformData.isKeptApart(), expected.waveformData.size() > 0 || expected.waveformData.isKeptApart());
    }
    // A reload while the store holds tokens reads the texts from the file.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heldAsTokens(again.prefs()); }, 60000));
    reloaded.clear();
    QCoro::waitFor(reloaded.loadFromDisk());
    EXPECT_EQ(idsOf(reloaded.state()), idsOf(written));
    EXPECT_FALSE(reloaded.lastLoadFailed());
    EXPECT_EQ(reloaded.state().value("t3")->tempo.bpm, 97);
    // What leaves the program (a sync, a backup) is the library with its points.
    const std::optional<QByteArray> logical = QCoro::waitFor(again.prefs().readStringUtf8(kCacheKey));
    ASSERT_TRUE(logical);
    EXPECT_TRUE(logical->contains(written.value("t1")->waveformData.json()));
}

} // namespace

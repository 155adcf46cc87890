/*
 * Checks cloud sync from its merge rules up to whole exchanges between several simulated
 * computers. The tests of the pure functions (merging entries, fields and id sets, building a push
 * body, reading a pull reply) compare hand-written texts with exact expected results; the others
 * run CloudSyncService on a store of its own, partly against an in-process backend or a loopback
 * server with scripted replies. A device test points the settings at a backend, fills the store,
 * syncs and waits, then compares stored texts, status, log or backup files. Writes still under way
 * are settled before a store goes away.
 */
#include "services/cloud_sync_service.h"

#include "backend_server.h"
#include "folders_service_test_support.h"
#include "http_client_test_server.h"
#include "models/track_override.h"
#include "platform/app_root.h"
#include "platform/app_settings.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/cloud_sync_provider.h"
#include "services/favorites_service.h"
#include "support/entry_write_counts.h"
#include "support/task_failure.h"
#include "support/test_root.h"
#include "platform/helpers/raw_database.h"
#include "platform/sqlite_preference_store.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Shared by the backends and, by default, the devices, so that their signatures agree. A device
// built with another key is how a refusal is provoked.
const QByteArray kSyncFixtureKey = "fixture-key-not-a-real-secret-2";

// Writes a stored analysis member by member, so a test controls the exact shape. Without an
// artwork address the member is written as null, not left out, which the merge treats differently:
// a null is replaced where it stands, while a missing member would have to be added at the end.
QByteArray analysisText(const QString& path, const QString& title, const QString& artwork = {}) {
    JsonWriter w;
    w.beginObject();
    w.key("track");
    w.beginObject();
    w.field("filePath", path);
    w.field("title", title);
    w.endObject();
    w.key("artworkUrl");
    if (artwork.isEmpty()) {
        w.null();
    } else {
        w.value(artwork);
    }
    w.key("waveformData");
    w.beginArray();
    w.value(0.5);
    w.value(1.0);
    w.endArray();
    w.endObject();
    return w.toUtf8();
}

// One installation: its own store, pointed at the backend.
class SyncDevice {
public:
    // The address, key, backup folder and retry delays are set before init(), so whatever init()
    // starts already works with them. Two short delays mean up to two retries: a pull that keeps
    // failing in a way worth retrying is asked for three times, which the table of odd replies
    // counts on.
    explicit SyncDevice(const QString& backendUrl, const QByteArray& key = kSyncFixtureKey) {
        root().settings().setCloudBackendUrl(backendUrl);
        root().settings().setSyncSigningKey(QString::fromUtf8(key));
        sync().setBackupFolder(m_root.dir() + QStringLiteral("/sync_backups"));
        sync().setRetryDelays({5, 5});
        awaitResult(sync().init());
    }
    // A sync can leave media uploads running. They are waited for first and the store's writes
    // after them, because m_root, which owns both the service and the store, is destroyed as soon
    // as this body ends.
    ~SyncDevice() {
        awaitResult(sync().waitForMediaUploads());
        settleWrites(prefs());
    }

    AppRoot& root() { return m_root.root(); }
    PreferenceStore& prefs() { return m_root.prefs(); }
    CloudSyncService& sync() { return root().get<CloudSyncService>(); }
    QString dir() const { return m_root.dir(); }
    QString storePath() const { return m_root.storePath(); }

    void setText(const char* key, const QByteArray& text) {
        awaitResult(prefs().setStringUtf8(QString::fromLatin1(key), text));
    }
    // A key that isn't stored reads as empty text, so a comparison made through this can't tell a
    // missing key from one stored empty. Tests that care about the difference ask the store
    // itself.
    QByteArray text(const char* key) { return prefs().getStringUtf8(QString::fromLatin1(key)).value_or(QByteArray()); }
    void fullSync() { awaitResult(sync().fullSync()); }

    // The stored object's member values, by key.
    QHash<QString, QByteArray> members(const char* key) {
        // Values are the members' raw text, so a comparison covers spelling and member order
        // inside a value, not just its meaning. The order of the members themselves is lost in the
        // hash, and of a key stated twice the last value stays.
        QHash<QString, QByteArray> out;
        const JsonDocument document = JsonDocument::parse(text(key));
        for (const JsonMember member : document.root().members()) {
            out.insert(member.key, member.value.raw());
        }
        return out;
    }

private:
    TestRoot m_root;
};

// A stand-in backend of one case's own, so that the cases of a table share nothing.
class CaseBackend {
public:
    CaseBackend() { m_server.start(); }
    ~CaseBackend() { m_server.stop(); }
    mirevo::backend::BackendServer& server() { return m_server; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()); }

private:
    // The folder is declared before the server that is given its path, so it exists when the
    // server is made and is removed after the server is gone.
    QTemporaryDir m_dir;
    mirevo::backend::BackendServer m_server{m_dir.path(), kSyncFixtureKey};
};

// The backend is started on construction and stopped on destruction through m_backend, so a test
// may replace it in between, as the restart test does, and the one then in place is stopped. The
// folder and the backend are separate members for the same reason: a second backend can be opened
// on the data the first one left.
class CloudSyncExchangeTest : public ::testing::Test {
protected:
    CloudSyncExchangeTest() {
        // A key or address set in the environment of the machine that runs the tests must not take
        // part in them, so both are removed before a device is made.
        qunsetenv("MIREVO_SYNC_KEY");
        qunsetenv("MIREVO_CLOUD_URL");
        m_backend = std::make_unique<mirevo::backend::BackendServer>(m_backendDir.path(), kSyncFixtureKey);
        m_backend->start();
    }
    ~CloudSyncExchangeTest() override { m_backend->stop(); }

    QString backendUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_backend->port()); }

    QTemporaryDir m_backendDir;
    std::unique_ptr<mirevo::backend::BackendServer> m_backend;
    DebugLogCapture m_log;
};

// Gives the body of the first push the server recorded, or an empty document when there was none,
// which callers recognise by its null root. A push is found only if the handler passed the request
// to record(); a handler that just replies leaves nothing to find here.
JsonDocument pushedBody(const LoopbackServer& server) {
    for (const LoopbackServer::Seen& seen : server.seen()) {
        if (seen.path == "/sync/push") {
            return JsonDocument::parse(QByteArray::fromStdString(seen.body));
        }
    }
    return JsonDocument();
}

} // namespace

// ---- the three-way rule ----

TEST(SyncMergeRuleTest, EachCombinationOfBaseLocalAndRemote) {
    // The rule compares texts for equality and nothing else, so single letters do for both the
    // entries and the base. The base holds "a" for k, which makes a side with "a" unchanged and a
    // side with "b" or "c" edited.
    const QByteArray a = "a", b = "b", c = "c";
    const SyncBase base{{QStringLiteral("k"), a}};
    // A base without the entry is not the same as no base. A null pointer stands for a computer
    // that never synced, an empty base for one that synced when k did not exist yet. In both
    // situations an entry found on one side has to be read as an addition there, not as a deletion
    // on the other side, or a first sync would throw data away.
    const SyncBase emptyBase;
    struct Case {
        const char* name;
        const SyncBase* base;
        std::optional<QByteArray> local;
        std::optional<QByteArray> remote;
        bool takesRemote;
    };
    const Case cases[] = {
        {"first sync, both have it: this computer wins", nullptr, a, b, false},
        {"first sync, only remote: taken", nullptr, std::nullopt, b, true},
        {"first sync, only local: kept (no deletion)", nullptr, a, std::nullopt, false},
        {"unchanged on both", &base, a, a, false},
        {"changed only remotely: taken", &base, a, b, true},
        {"changed only locally: kept", &base, b, a, false},
        {"changed on both: this computer wins", &base, b, c, false},
        {"deleted remotely, unchanged here: deleted", &base, a, std::nullopt, true},
        {"deleted remotely, edited here: kept", &base, b, std::nullopt, false},
        {"deleted here, unchanged remotely: stays deleted", &base, std::nullopt, a, false},
        {"deleted here, edited remotely: local deletion wins", &base, std::nullopt, b, false},
        {"added remotely since the base: taken", &emptyBase, std::nullopt, b, true},
        {"added here since the base: kept", &emptyBase, b, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(takesRemoteEntry(c.base, QStringLiteral("k"), c.local, c.remote), c.takesRemote) << c.name;
    }
}

TEST(SyncMergeRuleTest, WholeStoreKeepsLocalOrderAndAppendsRemoteOnes) {
    // The last value is what the merge compares with the base, so it has to be made by the same
    // function as the base's values below. With a plain text here and a hash there, each entry
    // would look edited.
    auto entry = [](const char* key, const char* text) {
        return SyncEntry{QString::fromLatin1(key), text, text, syncEntryHash(text)};
    };
    // Traced: x is the same everywhere and stays. y is "20" remotely while this computer still has
    // the "2" of the base, so the remote text is taken, but in y's local place. z leaves the list
    // and is the one counted in removed. w goes to the end. The entry without a key can't be
    // matched with the base or the other side, so it is kept as it stands.
    const SyncEntries local{entry("x", "1"), entry("", "keyless"), entry("y", "2"), entry("z", "3")};
    const SyncEntries remote{entry("w", "9"), entry("y", "20"), entry("x", "1")};
    const SyncBase base{{"x", syncEntryHash("1")}, {"y", syncEntryHash("2")}, {"z", syncEntryHash("3")}};
    // y changed remotely only, z deleted remotely only, w added remotely.
    const SyncMergeResult merged = mergeSyncEntries(&base, local, remote, false);
    QStringList keys;
    QList<QByteArray> texts;
    for (const MergedSyncEntry& e : merged.entries) {
        keys.append(e.key);
        texts.append(e.stored);
    }
    EXPECT_EQ(keys, (QStringList{"x", "", "y", "w"}));
    EXPECT_EQ(texts, (QList<QByteArray>{"1", "keyless", "20", "9"}));
    EXPECT_EQ(merged.removed, 1);

    // With the last argument true the same decisions are made but the order is the remote one: w,
    // y, x, followed by what exists only here, which is the keyless entry. The library is merged
    // in this order, as the analysis test further down expects.
    const SyncMergeResult remoteFirst = mergeSyncEntries(&base, local, remote, true);
    keys.clear();
    for (const MergedSyncEntry& e : remoteFirst.entries) {
        keys.append(e.key);
    }
    EXPECT_EQ(keys, (QStringList{"w", "y", "x", ""}));
}

TEST(SyncMergeRuleTest, OverridesMergeFieldByFieldAndMembershipsAsSets) {
    // An empty base means the entry did not exist at the last exchange. An empty merged result
    // means the function declines, because one of the texts is no object, and leaves the decision
    // to the rule for whole entries.
    struct Case {
        const char* name;
        std::optional<QByteArray> base;
        QByteArray mine;
        QByteArray theirs;
        std::optional<QByteArray> merged;
    };
    // The merged text keeps the order of this computer's fields and appends what comes from the
    // other. A removal is weaker here than for whole entries: with base a=1, b=2, a side that
    // dropped b and a side that set b to 3 give b=3, while the whole-entry rule lets a local
    // deletion win over a remote edit.
    const Case fields[] = {
        {"different fields: both kept", R"({"bpm":120})", R"({"bpm":120,"artist":"A"})", R"({"bpm":120,"energy":7})",
         R"({"bpm":120,"artist":"A","energy":7})"},
        {"same field: this computer wins", R"({"e":1})", R"({"e":5})", R"({"e":8})", R"({"e":5})"},
        {"a field removed there, untouched here: removed", R"({"a":1,"b":2})", R"({"a":1,"b":2,"c":3})", R"({"a":1})",
         R"({"a":1,"c":3})"},
        {"a field removed here, edited there: the edit", R"({"a":1,"b":2})", R"({"a":1})", R"({"a":1,"b":3,"c":4})",
         R"({"a":1,"b":3,"c":4})"},
        {"added on both sides since the base", std::nullopt, R"({"a":1})", R"({"a":2,"b":2})", R"({"a":1,"b":2})"},
        {"no object: the whole-entry rule decides", R"({"a":1})", "[1]", R"({"a":2})", std::nullopt},
    };
    for (const Case& c : fields) {
        EXPECT_EQ(mergeObjectFields(c.base, c.mine, c.theirs), c.merged) << c.name;
    }
    // Grid markers another computer's import kept, and a nudge of the grid here: both stay, and
    // the merged override reads back with its markers.
    const std::optional<QByteArray> gridMerged = mergeObjectFields(
        R"({"bpmAdjust":-0.002})", R"({"bpmAdjust":-0.002,"beatOffset":0.03})",
        R"({"bpmAdjust":-0.002,"gridMarkers":[{"positionMs":50.1185,"hotCue":0,"name":"(c) first kick"}]})");
    ASSERT_TRUE(gridMerged);
    const TrackOverride withMarkers = TrackOverride::fromJsonText(*gridMerged);
    EXPECT_EQ(withMarkers.beatOffset, 0.03);
    ASSERT_TRUE(withMarkers.gridMarkers);
    ASSERT_EQ(withMarkers.gridMarkers->size(), 1);
    EXPECT_EQ(withMarkers.gridMarkers->first().hotCue, 0);
    EXPECT_EQ(withMarkers.gridMarkers->first().name, QStringLiteral("(c) first kick"));
    // Membership is decided id by id. In the second row f1 was in the base, is untouched here and
    // missing there, so it goes; f3 was not in the base, so it counts as an addition and stays,
    // which leaves f2 and f3. Without the base, f1 missing there and f3 missing there would look
    // the same.
    const Case sets[] = {
        {"an addition on each side", R"(["f1"])", R"(["f1","f2"])", R"(["f1","f3"])", R"(["f1","f2","f3"])"},
        {"a removal there, an addition here", R"(["f1","f2"])", R"(["f1","f2","f3"])", R"(["f2"])", R"(["f2","f3"])"},
        {"a removal here stays removed", R"(["f1","f2"])", R"(["f2"])", R"(["f1","f2","f4"])", R"(["f2","f4"])"},
    };
    for (const Case& c : sets) {
        EXPECT_EQ(mergeIdSets(c.base, c.mine, c.theirs), c.merged) << c.name;
    }

    // Within a store: a removed override against an edited one keeps the edit.
    auto entry = [](const char* key, const char* text) { return SyncEntry{QString::fromLatin1(key), text, text, text}; };
    // The base holds the overrides' texts here, not hashes, because a merge by fields has to see
    // the old field values to know which side changed what. t1 gets its bpm from here and its key
    // from there. t2 is missing here and was edited there; with mergeObjectFields passed in, it
    // comes back with the edit and is appended after t1.
    const SyncBase base{{"t1", R"({"bpm":120})"}, {"t2", R"({"bpm":90})"}};
    const SyncEntries local{entry("t1", R"({"bpm":121})")};
    const SyncEntries remote{entry("t1", R"({"bpm":120,"key":"8A"})"), entry("t2", R"({"bpm":91})")};
    const SyncMergeResult merged = mergeSyncEntries(&base, local, remote, false, mergeObjectFields);
    ASSERT_EQ(merged.entries.size(), 2);
    EXPECT_EQ(merged.entries[0].stored, R"({"bpm":121,"key":"8A"})");
    EXPECT_EQ(merged.entries[1].stored, R"({"bpm":91})");
}

// An override written with every field, null where never set, against one written with only the
// fields set: null and absent are the same "no value" on the base, here and there. Only a value,
// or the clearing of a value the base held, is a change.
TEST(SyncMergeRuleTest, NullAndAbsentFieldsAreNoValueOnEverySide) {
    // A side's field: absent, null, or a value.
    const auto side = [](const char* field) -> QByteArray {
        // A null pointer gives an empty object and the word null gives a member holding null, so
        // the two ways of having no value stay distinct as input. The expected text goes through
        // the same function: where no value is left, the result has to be without the member, not
        // have it as null.
        return field == nullptr ? QByteArray("{}") : QByteArray(R"({"artist":)") + field + '}';
    };
    struct Case {
        const char* name;
        bool baseEntry; // the backend held an entry of the track at the last exchange
        const char* base;
        const char* mine;
        const char* theirs;
        const char* merged; // the field merged; nullptr: no member at all
    };
    const char* null = "null";
    // Three things decide a row: what the base held, and what each side makes of it. With "A" in
    // the base, a null here is a clearing; if the other side still has "A" the field goes, but if
    // it has "B" the edit wins. With null or nothing in the base, a null here is no change at all,
    // so a value from the other side is taken.
    const Case cases[] = {
        {"first edit on both, null here: theirs", false, nullptr, null, "\"B\"", "\"B\""},
        {"first edit on both, null there: mine", false, nullptr, "\"A\"", null, "\"A\""},
        {"first edit on both, null on both: none", false, nullptr, null, null, nullptr},
        {"first edit on both, absent here: theirs", false, nullptr, nullptr, "\"B\"", "\"B\""},
        {"null base, absent here, set there: theirs", true, null, nullptr, "\"B\"", "\"B\""},
        {"absent base, null here, set there: theirs", true, nullptr, null, "\"B\"", "\"B\""},
        {"null base, null here, absent there: none", true, null, null, nullptr, nullptr},
        {"cleared here (null), untouched there: cleared", true, "\"A\"", null, "\"A\"", nullptr},
        {"cleared here (absent), untouched there: cleared", true, "\"A\"", nullptr, "\"A\"", nullptr},
        {"cleared there (null), untouched here: cleared", true, "\"A\"", "\"A\"", null, nullptr},
        {"cleared here, edited there: the edit", true, "\"A\"", null, "\"B\"", "\"B\""},
        {"edited on both: this computer's", true, "\"A\"", "\"C\"", "\"B\"", "\"C\""},
    };
    for (const Case& c : cases) {
        const std::optional<QByteArray> base =
            c.baseEntry ? std::optional<QByteArray>(side(c.base)) : std::nullopt;
        const std::optional<QByteArray> merged = mergeObjectFields(base, side(c.mine), side(c.theirs));
        // Both sides are objects in each row, so the function has no ground to decline. The
        // assertion also has to come before the result is dereferenced.
        ASSERT_TRUE(merged.has_value()) << c.name;
        EXPECT_EQ(*merged, side(c.merged)) << c.name;
    }

    // Whole overrides as the edit dialog stored them, every field written and null where not set,
    // of a track that neither computer had edited at the last exchange.
    const QByteArray artistOnly =
        R"({"style":null,"energy":null,"artist":"Art2 B","title":null,"notes":null,)"
        R"("artworkUrl":null,"trackType":null,"beatOffset":null,"bpmAdjust":null})";
    const QByteArray energyOnly = R"({"style":null,"energy":"low","artist":null,"title":null,"notes":null,)"
                                  R"("artworkUrl":null,"trackType":null,"beatOffset":null,"bpmAdjust":null})";
    // The text compared with the base is the form comparedOverrideForm() gives, while the stored
    // text keeps its nulls. Comparing the stored texts directly would make an override written
    // with nulls look edited next to the same one written without them.
    auto entry = [](const char* key, const QByteArray& text) {
        return SyncEntry{QString::fromLatin1(key), text, text, comparedOverrideForm(text)};
    };
    // No base at all and a base that lacks t1 are two different paths to the same answer: t1 has
    // no earlier state, so the energy set here and the artist set there are two additions. The
    // nulls each side holds for the other's field must not count as values, and the merged text
    // has just the two fields that are set.
    for (const bool synced : {false, true}) {
        SCOPED_TRACE(synced ? "another track was synced" : "never synced");
        const SyncBase base{{"other", R"({"bpmAdjust":1.5})"}};
        const SyncMergeResult merged = mergeSyncEntries(synced ? &base : nullptr, {entry("t1", energyOnly)},
                                                        {entry("t1", artistOnly)}, false, mergeObjectFields);
        ASSERT_EQ(merged.entries.size(), 1);
        EXPECT_EQ(merged.entries[0].stored, R"({"energy":"low","artist":"Art2 B"})");
    }
    // The same override once written with nulls and once without is one value: a removal on the
    // other computer of an override untouched here since the base is taken, not resisted.
    const SyncBase held{{"t1", comparedOverrideForm(artistOnly)}};
    const SyncMergeResult removedThere =
        mergeSyncEntries(&held, {entry("t1", artistOnly)}, {}, false, mergeObjectFields);
    EXPECT_TRUE(removedThere.entries.isEmpty());
    EXPECT_EQ(removedThere.removed, 1);
}

// A computer whose merge base was stored while null members still counted as values: an override
// untouched here since, which the other computer removed, is removed here too.
TEST(SyncOverrideBaseTest, ABaseStoredWithNullMembersComparesAsTheOverrideWithoutThem) {
    TestRoot t;
    const QByteArray withNulls = R"({"style":null,"energy":null,"artist":"X","title":null,"notes":null,)"
                                 R"("artworkUrl":null,"trackType":null,"beatOffset":null,"bpmAdjust":null})";
    awaitResult(t.prefs().setStringUtf8(QStringLiteral("track_overrides"), "{\"t1\":" + withNulls + "}"));
    awaitResult(t.prefs().setStringUtf8(
        QString::fromLatin1(CloudSyncService::kBaseKey),
        encodeSyncBases({{SyncStore::override_, {{QStringLiteral("t1"), withNulls}}}})));
    const JsonDocument removedThere = JsonDocument::parse(R"({"overrides":{}})");
    // The change itself isn't marked deleted (the false). "all_overrides" carries the whole store,
    // so the removal shows as a track missing from its object. The stored base still has the null
    // members; if it were compared as it stands, t1 would seem edited here and the removal would
    // be resisted.
    awaitResult(t.root().get<CloudSyncService>().applyRemoteChange(
        QStringLiteral("override"), false, QStringLiteral("all_overrides"), removedThere.root()));
    EXPECT_EQ(t.prefs().getStringUtf8(QStringLiteral("track_overrides")), QByteArray("{}"));
    settleWrites(t.prefs());
}

TEST(SyncReplyNumbersTest, CountsAndVersionsOutOfRangeAreRefused) {
    // The number 1e10 is too large for a 32-bit integer, -3 is negative and "7" is text, so all
    // three count as 0 and can't turn into a wrong total. A fraction is cut, not refused: 1.5
    // gives 1.
    const JsonDocument counts = JsonDocument::parse(R"({"a":1e10,"b":-3,"c":42,"d":"7","e":1.5})");
    EXPECT_EQ(syncReplyCount(counts.root().member("a")), 0);
    EXPECT_EQ(syncReplyCount(counts.root().member("b")), 0);
    EXPECT_EQ(syncReplyCount(counts.root().member("c")), 42);
    EXPECT_EQ(syncReplyCount(counts.root().member("d")), 0);
    EXPECT_EQ(syncReplyCount(counts.root().member("e")), 1);
    // Of the three rows the first survives. 1e300 is beyond 64 bits and -1 is below zero; such a
    // row is skipped without failing the others. The version kept has sixteen digits and lies
    // below 2^53 (9,007,199,254,740,992), so it is exact even when read as a double. Versions are
    // looked up as type and item key joined by a slash.
    const JsonDocument versions = JsonDocument::parse(
        R"([{"data_type":"override","item_key":"all_overrides","version":1700000000000001},)"
        R"({"data_type":"session","item_key":"all_sessions","version":1e300},)"
        R"({"data_type":"folder","item_key":"all_folders","version":-1}])");
    const std::optional<SyncVersions> read = readSyncVersions(versions.root());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), 1);
    EXPECT_EQ(read->value(QStringLiteral("override/all_overrides")), 1700000000000001LL);
}

// ---- the push ----

TEST(SyncPushBodyTest, OmissionsRewritesAndOneUpdateTime) {
    SyncPushInput input;
    input.deviceId = QStringLiteral("mrv_dev");
    input.updatedAt = QStringLiteral("2026-01-02T03:04:05.000Z");
    input.cloudBase = QStringLiteral("https://cloud.example");
    // The second text is not JSON. It costs one line in the log and is left out, while the session
    // item still goes with the first one.
    input.sessions = {QStringLiteral("{\"id\":\"s1\",\"name\":\"One\"}"), QStringLiteral("not json")};
    input.collections = QByteArray("[]");
    // t1 needs the three rewrites of a push: its path becomes null, its localhost artwork address
    // is pointed at cloudBase with the part after the host kept, and the missing source is filled
    // in as "desktop". t2 states a source and has a cloud address, so both have to pass unchanged,
    // and its missing track must not be invented.
    input.analysis = PreferenceCollection::wholeText(
        PreferenceCollection::Shape::object,
        R"({"t1":{"track":{"filePath":"/m/a.mp3"},"artworkUrl":"http://localhost:8000/artwork/img1"},)"
        R"("t2":{"analysisSource":"mobile","artworkUrl":"https://cloud.example/artwork/img2"}})");
    const SyncPushOutput out = buildSyncPush(input);
    const JsonDocument body = JsonDocument::parse(out.body);
    const JsonValue root = body.root();
    EXPECT_EQ(root.string("device_id"), "mrv_dev");
    EXPECT_EQ(root.string("device_type"), "desktop");
    QStringList types;
    for (const JsonValue item : root.member("changes").elements()) {
        types.append(item.string("data_type"));
        EXPECT_EQ(item.string("updated_at"), input.updatedAt);
        // The default of true makes an item without a "deleted" member fail as well, so the member
        // has to be there and be false.
        EXPECT_FALSE(item.boolean("deleted", true));
    }
    // Never synced: no overrides or favourites while empty, no folders without their key.
    EXPECT_EQ(types, (QStringList{"session", "collection", "analysis"}));
    EXPECT_TRUE(out.log.contains(QStringLiteral("[CloudSync] Push: 2 tracks (bloque)")));
    EXPECT_EQ(out.log.filter(QStringLiteral("[CloudSync] Error parseando sesión para push: ")).size(), 1);
    for (const JsonValue item : root.member("changes").elements()) {
        if (item.string("data_type") != QLatin1String("analysis")) {
            continue;
        }
        const JsonValue t = item.member("payload").member("tracks");
        EXPECT_TRUE(t.member("t1").member("track").member("filePath").isNull());
        // Null and missing are told apart: the path has to be sent as an explicit null. The merge
        // on the other side replaces that null with its own path, in the place where it stands.
        EXPECT_FALSE(t.member("t1").member("track").member("filePath").isMissing());
        EXPECT_EQ(t.member("t1").string("analysisSource"), "desktop");
        EXPECT_EQ(t.member("t1").string("artworkUrl"), "https://cloud.example/artwork/img1");
        EXPECT_EQ(t.member("t2").string("analysisSource"), "mobile");
        EXPECT_EQ(t.member("t2").string("artworkUrl"), "https://cloud.example/artwork/img2");
        EXPECT_TRUE(t.member("t2").member("track").isMissing());
    }

    // Once a computer has synced, empty overrides and favourites are sent too, since emptiness can
    // then be the result of removals the others have to learn of. The folders still stay out
    // because this input was never given any.
    input.everSynced = true;
    input.analysis = PreferenceCollection::wholeText(PreferenceCollection::Shape::object,
                                                     "[1]"); // not an object: only that item is left out
    const SyncPushOutput synced = buildSyncPush(input);
    types.clear();
    const JsonDocument syncedDocument = JsonDocument::parse(synced.body);
    for (const JsonValue item : syncedDocument.root().member("changes").elements()) {
        types.append(item.string("data_type"));
    }
    EXPECT_EQ(types, (QStringList{"override", "session", "favorite", "collection"}));
    EXPECT_EQ(synced.log.filter(QStringLiteral("[CloudSync] Error serializando analysis cache: ")).size(), 1);
}

// What the push sent of a stored analysis before it was made from the entry's text: the entry
// read whole and written again.
QByteArray rewrittenAnalysis(const QByteArray& stored, const QString& cloudBase) {
    // A second way to the expected bytes, independent of the copying scanner. It can be compared
    // only for texts already in the writer's own form: reading and writing again drops blanks and
    // changes the spelling of escapes and of numbers such as 128.50.
    const JsonDocument document = JsonDocument::parse(stored);
    JsonWriter w;
    writePushedAnalysis(w, document.root(), cloudBase);
    return w.toUtf8();
}

TEST(SyncPushBodyTest, AStoredAnalysisIsCopiedAsTextWithOnlyThreeMembersWrittenAnew) {
    const QString cloud = QStringLiteral("https://cloud.example");
    struct Case {
        const char* name;
        const char* stored;
        const char* pushed;
        bool asOurWriterWritesIt; // then the former whole rewrite gives the same bytes
    };
    // The expected texts show one rule of order: a member that exists is replaced where it stands,
    // and one that is missing is added at the end of its object, filePath in the track and
    // analysisSource in the analysis. A source of null or 7 becomes "desktop" in place. An artwork
    // value that is no text is left alone, and a missing one is not added.
    const Case cases[] = {
        {"path, local artwork, null source",
         R"({"track":{"filePath":"/m/a.mp3","title":"A"},"artworkUrl":"http://localhost:8000/artwork/img1",)"
         R"("waveformData":[{"b":0.5,"m":1.0,"t":0.25}],"analysisSource":null})",
         R"({"track":{"filePath":null,"title":"A"},"artworkUrl":"https://cloud.example/artwork/img1",)"
         R"("waveformData":[{"b":0.5,"m":1.0,"t":0.25}],"analysisSource":"desktop"})",
         true},
        {"source and cloud artwork kept, no track",
         R"({"analysisSource":"mobile","artworkUrl":"https://cloud.example/artwork/img2","bpm":128.0})",
         R"({"analysisSource":"mobile","artworkUrl":"https://cloud.example/artwork/img2","bpm":128.0})", true},
        {"a track without a path gets a null one",
         R"({"track":{"title":"B","tags":{"filePath":"inner"}}})",
         R"({"track":{"title":"B","tags":{"filePath":"inner"},"filePath":null},"analysisSource":"desktop"})", true},
        {"an empty track", R"({"track":{}})", R"({"track":{"filePath":null},"analysisSource":"desktop"})", true},
        {"an empty analysis", "{}", R"({"analysisSource":"desktop"})", true},
        {"values of other kinds", R"({"track":null,"artworkUrl":5,"analysisSource":7})",
         R"({"track":null,"artworkUrl":5,"analysisSource":"desktop"})", true},
        {"a 192.168 artwork with escapes", R"({"artworkUrl":"http:\/\/192.168.1.2\/artwork\/a\"b"})",
         R"({"artworkUrl":"https://cloud.example/artwork/a\"b","analysisSource":"desktop"})", false},
        {"names, numbers and blanks as they stand",
         "{ \"ti\\\"tle\" : \"a\\u00e9\" ,\n \"bpm\" : 128.50, \"w\" : [1, 2e1],\"track\":{ \"file\\u0050ath\" : \"x\" } }",
         R"({"ti\"tle":"a\u00e9","bpm":128.50,"w":[1, 2e1],"track":{"file\u0050ath":null},"analysisSource":"desktop"})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pushedAnalysisText(QByteArray(c.stored), cloud), QByteArray(c.pushed));
        if (c.asOurWriterWritesIt) {
            EXPECT_EQ(rewrittenAnalysis(c.stored, cloud), QByteArray(c.pushed));
        }
    }
    // A text that is copied without being fully parsed could carry damage into the body, so the
    // scanner has to refuse what a reader would: values that are no object, a missing value, colon
    // or closing brace, and anything after the end.
    for (const char* bad : {"[1]", "5", "", "{\"a\":}", "{\"a\":1", "{\"a\":1}x", "{\"a\" 1}"}) {
        EXPECT_THROW(pushedAnalysisText(QByteArray(bad), cloud), JsonError) << bad;
    }
}

// Entries the push's own scanner reads (and those it leaves to the reader): the three members
// are found only where they stand in the analysis and its "track", everything else is copied as
// it stands, and what the reader refuses is refused.
TEST(SyncPushBodyTest, TrickyStoredAnalysesAreReadAsTheReaderReadsThem) {
    const QString cloud = QStringLiteral("https://cloud.example");
    // A hundred levels are within what the reader accepts, so this list has to be copied; the 300
    // used further down are beyond it.
    const QByteArray deep = QByteArray(100, '[') + QByteArray(100, ']');
    struct Case {
        const char* name;
        QByteArray stored;
        QByteArray pushed;
        bool asOurWriterWritesIt;
    };
    // Equal names deeper down differ from the three rewritten members by their level alone: the
    // track inside "meta" keeps its path, the outer one's "/drop" becomes null. Of members stated
    // twice each is judged by itself, so both paths are nulled; otherwise one of them would leave
    // this computer. Two sources are handled the same way: "x" is kept and the null after it
    // becomes "desktop".
    const Case cases[] = {
        {"the same names deeper down are left alone",
         R"({"meta":{"track":{"filePath":"/keep"},"analysisSource":5,"artworkUrl":"http://localhost/artwork/k"},)"
         R"("track":{"info":{"filePath":"/keep2"},"filePath":"/drop","title":"T"},)"
         R"("list":[{"artworkUrl":"http://192.168.0.1/artwork/z","track":{"filePath":"/keep3"}}]})",
         R"({"meta":{"track":{"filePath":"/keep"},"analysisSource":5,"artworkUrl":"http://localhost/artwork/k"},)"
         R"("track":{"info":{"filePath":"/keep2"},"filePath":null,"title":"T"},)"
         R"("list":[{"artworkUrl":"http://192.168.0.1/artwork/z","track":{"filePath":"/keep3"}}],)"
         R"("analysisSource":"desktop"})",
         true},
        {"escaped quotes and backslashes in values",
         R"({"title":"a \"b\" \\ c\/d","track":{"title":"x\"y}","filePath":"p\"q\\"},"analysisSource":"mo\"bile"})",
         R"({"title":"a \"b\" \\ c\/d","track":{"title":"x\"y}","filePath":null},"analysisSource":"mo\"bile"})", false},
        {"unicode escapes, a pair and a lone low half",
         R"({"t":"\u00e9\ud83c\udfb5\udc00","track":{"n":"\u0041"}})",
         R"({"t":"\u00e9\ud83c\udfb5\udc00","track":{"n":"\u0041","filePath":null},"analysisSource":"desktop"})", false},
        {"members stated twice",
         R"({"track":{"filePath":"a","filePath":"b"},"analysisSource":"x","analysisSource":null})",
         R"({"track":{"filePath":null,"filePath":null},"analysisSource":"x","analysisSource":"desktop"})", false},
        {"a track that is no object, then one that is", R"({"track":"t","track":{"a":1}})",
         R"({"track":"t","track":{"a":1,"filePath":null},"analysisSource":"desktop"})", false},
        {"an artwork address with escapes", R"({"artworkUrl":"http:\/\/localhost:8000\/artwork\/a\u0062c"})",
         R"({"artworkUrl":"https://cloud.example/artwork/abc","analysisSource":"desktop"})", false},
        {"an artwork address with letters beyond ASCII", "{\"artworkUrl\":\"http://192.168.1.2/artwork/\xc3\xbc.jpg\"}",
         "{\"artworkUrl\":\"https://cloud.example/artwork/\xc3\xbc.jpg\",\"analysisSource\":\"desktop\"}", true},
        {"numbers of every form", R"({"n":[-0,0.5,-1.25e-7,1E+2,3e99,1e308,12345678901234567890123,1e-400,true,false,null]})",
         R"({"n":[-0,0.5,-1.25e-7,1E+2,3e99,1e308,12345678901234567890123,1e-400,true,false,null],"analysisSource":"desktop"})",
         false},
        {"blanks of every kind", "\t{\r\n\"track\" :\t{ \"filePath\" : \"x\" , \"a\" : [ 1 , 2 ] } , \"z\" : { \"k\" : null } }\n",
         R"({"track":{"filePath":null,"a":[ 1 , 2 ]},"z":{ "k" : null },"analysisSource":"desktop"})", false},
        {"names beyond ASCII", "{\"t\xc3\xadtulo\":\"\xc3\xb1\"}",
         "{\"t\xc3\xadtulo\":\"\xc3\xb1\",\"analysisSource\":\"desktop\"}", true},
        {"deep lists inside a member", "{\"d\":" + deep + "}", "{\"d\":" + deep + ",\"analysisSource\":\"desktop\"}",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pushedAnalysisText(c.stored, cloud), c.pushed);
        if (c.asOurWriterWritesIt) {
            EXPECT_EQ(rewrittenAnalysis(c.stored, cloud), c.pushed);
        }
    }
    const QByteArray tooDeep = "{\"d\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}";
    // Pairs to keep in mind: 1e400 is well-formed but beyond the largest double and refused, while
    // 1e-400 in the table above merely rounds to zero and is copied. A high surrogate without its
    // low half is refused, while a lone low half is copied. The scanner follows the reader in such
    // details so that a stored text is never sent by one path and refused by the other.
    for (const QByteArray& bad : {QByteArray(R"({"a":"\x"})"), QByteArray(R"({"a":"\u12G4"})"),
                                  QByteArray(R"({"a":"\ud83c"})"), QByteArray(R"({"a":"\ud83c\u0041"})"),
                                  QByteArray(R"({"a":[1,]})"), QByteArray(R"({"a":tru})"), QByteArray(R"({"a":1,})"),
                                  QByteArray(R"({"a":01})"), QByteArray(R"({"a":1.})"), QByteArray(R"({"a":-})"),
                                  QByteArray(R"({"a":.5})"), QByteArray(R"({"a":1e})"), QByteArray(R"({"a":1e400})"),
                                  QByteArray("{\"a\":\"x\ty\"}"), QByteArray(R"({"a":"open})"), QByteArray("{'a':1}"),
                                  QByteArray(R"({"a":1}})"), QByteArray(R"({"track":{"filePath":nul}})"),
                                  QByteArray(R"({"track":{"filePath" "x"}})"), tooDeep}) {
        EXPECT_THROW(pushedAnalysisText(bad, cloud), JsonError) << bad.left(40).toStdString();
    }
}

namespace {

// Stored analyses as the cache writes them, in every variety the pushed form rewrites.
QList<PreferenceCollection::Entry> syncTestLibrary(int count) {
    // The remainders by 3 and 4 give four kinds of entry: number 0 has artwork and a source, 3
    // artwork alone, 4 a source alone, 1 neither. Paths hold quotes and titles a letter beyond
    // ASCII. The texts come from toJson(), the writer's own form, which the comparison with
    // rewrittenAnalysis() depends on. The tempo grows with the number, so no two entries are
    // equal.
    QList<PreferenceCollection::Entry> entries;
    for (int i = 0; i < count; ++i) {
        AudioAnalysis a;
        a.track.filePath = QStringLiteral("/music/%1 \"quoted\".mp3").arg(i);
        a.track.title = QStringLiteral("Títle %1").arg(i);
        a.tempo.bpm = 120.25 + i;
        if (i % 3 == 0) {
            a.artworkUrl = QStringLiteral("http://localhost:8000/artwork/art%1.jpg").arg(i);
        }
        if (i % 4 == 0) {
            a.analysisSource = QStringLiteral("mobile");
        }
        a.waveformData = WaveformData::fromJsonText(QByteArrayLiteral("[{\"b\":0.125,\"m\":0.5,\"t\":1.0}]"));
        entries.append({QStringLiteral("id-%1").arg(i), a.toJson()});
    }
    return entries;
}

// The other stores stay at their defaults and the computer counts as never synced, so a push of
// this input holds a single item, the library. The fixed time makes bodies comparable byte for
// byte. Tests also use it to produce what another computer would send and the bases of a past
// exchange.
SyncPushInput libraryOnlyInput(PreferenceCollection library) {
    SyncPushInput input;
    input.deviceId = QStringLiteral("mrv_dev");
    input.updatedAt = QStringLiteral("2026-01-02T03:04:05.000Z");
    input.cloudBase = QStringLiteral("https://cloud.example");
    input.analysis = std::move(library);
    return input;
}

} // namespace

// The body is the one the push made when it read the library whole and wrote every entry again,
// byte for byte, whether the store keeps the library entry by entry or as one text, over more
// entries than one worker's run.
TEST(SyncPushBodyTest, TheLibraryItemIsTheFormerOneFromEntriesOrFromTheWholeText) {
    const QList<PreferenceCollection::Entry> entries = syncTestLibrary(700);
    const PreferenceCollection kept(PreferenceCollection::Shape::object, entries);
    const QString cloud = QStringLiteral("https://cloud.example");
    QByteArray tracks = "{";
    SyncBase hashes;
    for (const PreferenceCollection::Entry& entry : entries) {
        const QByteArray pushed = rewrittenAnalysis(entry.text, cloud);
        // The text holds just the opening brace, one byte, before the first entry, so that one
        // goes without a comma. The ids are pasted between quotes unescaped, which works because
        // "id-" and a number need no escaping.
        tracks += (tracks.size() > 1 ? ",\"" : "\"") + entry.id.toUtf8() + "\":" + pushed;
        // The base keeps the hash of the text as sent, not as stored. In the sent form the path is
        // null, so the same analysis hashes alike on two computers whose music lies in different
        // folders.
        hashes.insert(entry.id, syncEntryHash(pushed));
    }
    tracks += "}";
    const QByteArray expected = R"({"device_id":"mrv_dev","device_type":"desktop","changes":[)"
                                R"({"data_type":"analysis","item_key":"all_analysis","payload":{"tracks":)" +
                                tracks + R"(},"deleted":false,"updated_at":"2026-01-02T03:04:05.000Z"}]})";
    for (const PreferenceCollection& library :
         {kept, PreferenceCollection::wholeText(PreferenceCollection::Shape::object, kept.toText())}) {
        SCOPED_TRACE(library.holdsWholeText() ? "whole text" : "entries");
        SyncPushInput input = libraryOnlyInput(library);
        input.signingKey = "fixture-key";
        const SyncPushOutput out = buildSyncPush(input);
        EXPECT_EQ(out.items, 1);
        // Compared inside EXPECT_TRUE, so that a mismatch doesn't print two bodies of 700 tracks
        // each.
        EXPECT_TRUE(out.body == expected);
        // Signed as it was built: the signature of the whole body.
        EXPECT_EQ(out.signature, syncSignature(expected, QStringLiteral("fixture-key")));
        EXPECT_EQ(out.bases.value(SyncStore::analysis), hashes);
        EXPECT_TRUE(out.log.contains(QStringLiteral("[CloudSync] Push: 700 tracks (bloque)")));
    }

    // One entry that is no analysis, in a later run: the library's item is left out whole, as
    // before, and the others still go.
    QList<PreferenceCollection::Entry> damaged = entries;
    damaged[650].text = "[1]";
    SyncPushInput input = libraryOnlyInput(PreferenceCollection(PreferenceCollection::Shape::object, damaged));
    input.collections = QByteArray("[]");
    input.signingKey = "fixture-key";
    const SyncPushOutput out = buildSyncPush(input);
    EXPECT_EQ(out.items, 1);
    // Computed afresh from the body as it finally is: nothing of the library that was given up may
    // be left in a signature made while the body was being built.
    EXPECT_EQ(out.signature, syncSignature(out.body, QStringLiteral("fixture-key")));
    EXPECT_EQ(out.body, QByteArray(R"({"device_id":"mrv_dev","device_type":"desktop","changes":[)"
                                   R"({"data_type":"collection","item_key":"all_collections","payload":{"collections":[]},)"
                                   R"("deleted":false,"updated_at":"2026-01-02T03:04:05.000Z"}]})"));
    // No base may be recorded for a library that was not sent. With one, the next merge would take
    // the entries as known to the backend, and their absence there as a deletion made elsewhere.
    EXPECT_FALSE(out.bases.contains(SyncStore::analysis));
    EXPECT_EQ(out.log.filter(QStringLiteral("[CloudSync] Error serializando analysis cache: ")).size(), 1);
}

// A pulled library, and then one pulled track, merge into the stored library alike whether the
// store keeps it entry by entry or as one text; kept entry by entry, only the entries that changed
// are written again.
TEST(SyncAnalysisMergeTest, PulledAnalysesMergeAlikeFromEntriesOrWholeTextAndWriteOnlyWhatChanged) {
    using Entry = PreferenceCollection::Entry;
    const QString key = QStringLiteral("analysis_cache_v1");
    const auto stored = [](const char* id, const char* title, const char* folder) {
        AudioAnalysis a;
        // One analysis time for every copy: the same analysis made twice must read the same.
        a.analyzedAt = Timestamp::fromDateTime(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC));
        a.track.title = QString::fromLatin1(title);
        a.track.filePath = QStringLiteral("%1/%2.mp3").arg(QString::fromLatin1(folder), QString::fromLatin1(id));
        return Entry{QString::fromLatin1(id), a.toJson()};
    };
    // What each track shows: t3 was retitled here since the exchange, so it has to be kept.
    // Elsewhere the files lie under "/o" and not "/m", but a push turns paths into null, so t3 and
    // t4 from there still match the base and count as unchanged there.
    const QList<Entry> synced{stored("t1", "A", "/m"), stored("t2", "B", "/m"), stored("t3", "C", "/m"),
                              stored("t4", "D", "/m")};
    const QList<Entry> local{stored("t1", "A", "/m"), stored("t2", "B", "/m"), stored("t3", "C2", "/m"),
                             stored("t4", "D", "/m")};
    // Elsewhere: t1 deleted, t2 edited, t5 added; t3 and t4 as synced.
    const QList<Entry> elsewhere{stored("t5", "E", "/o"), stored("t2", "B2", "/o"), stored("t3", "C", "/o"),
                                 stored("t4", "D", "/o")};
    const auto pulledPayload = [](const QList<Entry>& library) {
        // The push code of the other computer makes the payload, so the pull is tested on what a
        // push really sends, with paths nulled and the source filled in, and not on a text written
        // for the test.
        const SyncPushOutput out =
            buildSyncPush(libraryOnlyInput(PreferenceCollection(PreferenceCollection::Shape::object, library)));
        return JsonDocument::parse(out.body);
    };
    const JsonDocument pulledLibrary = pulledPayload(elsewhere);
    const JsonDocument pulledTrack = pulledPayload({stored("t4", "D2", "/o")});
    const auto payloadOf = [](const JsonDocument& body) {
        JsonValue payload;
        for (const JsonValue change : body.root().member("changes").elements()) {
            payload = change.member("payload");
        }
        return payload;
    };
    const QByteArray base = encodeSyncBases(
        buildSyncPush(libraryOnlyInput(PreferenceCollection(PreferenceCollection::Shape::object, synced))).bases);

    QList<QByteArray> afterLibrary;
    QList<QByteArray> afterTrack;
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "entry by entry" : "one text");
        TestRoot t;
        // The option is given at a restart because the store takes it when it is opened. False
        // leaves the library as one text even though its key is declared.
        t.restart(SqlitePreferenceStore::Options{keyed});
        t.root().get<AnalysisCacheNotifier>(); // declares the key, as the program does
        if (keyed) {
            awaitResult(t.prefs().setCollection(key, PreferenceCollection(PreferenceCollection::Shape::object, local)));
        } else {
            awaitResult(t.prefs().setStringUtf8(key, PreferenceCollection::assemble(PreferenceCollection::Shape::object, local)));
        }
        awaitResult(t.prefs().setStringUtf8(QString::fromLatin1(CloudSyncService::kBaseKey), base));
        EntryWriteCounts writes(static_cast<SqlitePreferenceStore&>(t.prefs()));
        // This first reading is thrown away: it takes the counts of the writes that set up the
        // store, so the next one covers just the pull.
        writes.sinceLast();
        CloudSyncService& sync = t.root().get<CloudSyncService>();

        awaitResult(sync.applyRemoteChange(QStringLiteral("analysis"), false, QStringLiteral("all_analysis"),
                                           payloadOf(pulledLibrary)));
        // The merged order puts t5 in front, yet t3 and t4 appear in none of the counts checked
        // here. A merge that wrote the library whole would show four entries written and not one
        // inserted, one replaced and one deleted.
        const QList<quint64> counts = writes.sinceLast();
        if (keyed) {
            EXPECT_EQ(counts[0], 1u); // t5 inserted
            EXPECT_EQ(counts[1], 1u); // t2 replaced
            EXPECT_EQ(counts[3], 1u); // t1 deleted
        }
        const QByteArray text = t.prefs().getStringUtf8(key).value_or(QByteArray());
        const JsonDocument merged = JsonDocument::parse(text);
        QStringList ids;
        for (const JsonMember member : merged.root().members()) {
            ids.append(member.key);
        }
        // Remote order, then what only this computer has; t1 deleted elsewhere and unchanged here.
        EXPECT_EQ(ids, (QStringList{"t5", "t2", "t3", "t4"}));
        // Paths belong to the computer they were read on. t5 is new here and has no file, so its
        // path is null; t2 takes the title "B2" from the other computer but keeps its path under
        // "/m". t3, kept because of the local edit, must still be the stored text byte for byte.
        EXPECT_TRUE(merged.root().member("t5").member("track").member("filePath").isNull());
        EXPECT_EQ(merged.root().member("t2").member("track").string("title"), "B2");
        EXPECT_EQ(merged.root().member("t2").member("track").string("filePath"), "/m/t2.mp3");
        EXPECT_EQ(merged.root().member("t3").raw(), JsonDocument::parse(local[2].text).root().raw());
        afterLibrary.append(text);

        // One track is pulled under its own id, and the payload is then the analysis itself, not
        // an object with "tracks". The first pull left t4 unchanged, so the retitled "D2" is
        // taken, and the counts show a single replacement.
        awaitResult(sync.applyRemoteChange(QStringLiteral("analysis"), false, QStringLiteral("t4"),
                                           payloadOf(pulledTrack).member("tracks").member("t4")));
        const QList<quint64> trackCounts = writes.sinceLast();
        if (keyed) {
            EXPECT_EQ(trackCounts, (QList<quint64>{0, 1, 0, 0}));
        }
        const QByteArray withTrack = t.prefs().getStringUtf8(key).value_or(QByteArray());
        const JsonDocument tracked = JsonDocument::parse(withTrack);
        EXPECT_EQ(tracked.root().member("t4").member("track").string("title"), "D2");
        EXPECT_EQ(tracked.root().member("t4").member("track").string("filePath"), "/m/t4.mp3");
        afterTrack.append(withTrack);
        settleWrites(t.prefs());
    }
    // Index 0 is the pass with the library kept by entries and 1 the pass with one text. The
    // results have to agree in order and bytes, so the way of storing can't be noticed from
    // outside.
    EXPECT_TRUE(afterLibrary[0] == afterLibrary[1]);
    EXPECT_TRUE(afterTrack[0] == afterTrack[1]);
}

// With the waveform points kept apart from the records, the push body and a backup file hold the
// points, byte for byte as a store keeping them in the records gives them; a pulled track rewrites
// its own points and no others.
TEST_F(CloudSyncExchangeTest, PointsKeptApartAreSyncedAndBackedUpAsTheyRead) {
    const QString key = QStringLiteral("analysis_cache_v1");
    const QString pointsKey = QStringLiteral("analysis_waveforms_v1");
    const QList<PreferenceCollection::Entry> library = syncTestLibrary(30);
    const QString pulledId = library[7].id;
    const JsonDocument stored = JsonDocument::parse(library[7].text);
    // The track as another computer would hold it, with different points and nothing else changed.
    // Whatever is written after the pull is then due to the points alone.
    AudioAnalysis pulled = AudioAnalysis::fromFullJson(stored.root());
    pulled.waveformData = WaveformData::fromJsonText(QByteArrayLiteral("[{\"b\":0.75,\"m\":0.25,\"t\":2.0}]"));
    const QByteArray pulledPoints = "[{\"b\":0.75,\"m\":0.25,\"t\":2.0}]";
    const JsonDocument pulledBody = JsonDocument::parse(
        buildSyncPush(libraryOnlyInput(PreferenceCollection(PreferenceCollection::Shape::object,
                                                            {{pulledId, pulled.toJson()}})))
            .body);
    JsonValue pulledTrack;
    for (const JsonValue change : pulledBody.root().member("changes").elements()) {
        pulledTrack = change.member("payload").member("tracks").member(pulledId.toStdString());
    }
    // The analysis item of a push body; the library of a backup file.
    const auto pushedTracks = [](const QByteArray& body) {
        // Cuts the library item out of a push body, from its key up to the "deleted" member after
        // it. What surrounds it, such as the device id and the update time, differs between the
        // two passes and would spoil the comparison.
        const qsizetype from = body.indexOf(R"("item_key":"all_analysis","payload":)");
        return body.mid(from, body.indexOf(R"(,"deleted")", from) - from);
    };
    QList<QByteArray> pushed;
    QList<QByteArray> backedUp;
    QList<QByteArray> afterPull;
    // One backend for both: the pushed form names its address.
    LoopbackServer backend;
    QByteArray body;
    // The handler runs on a thread of the server and fills a variable of the test. Reading it is
    // in order once the push has been awaited, because the reply that ends the push is sent after
    // the body was stored.
    backend.server().Post("/sync/push", [&body](const httplib::Request& req, httplib::Response& res) {
        body = QByteArray::fromStdString(req.body);
        res.set_content("{\"synced\":1}", "application/json");
    });
    backend.start();
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "points apart" : "points in the records");
        TestRoot t;
        SqlitePreferenceStore::Options options;
        if (apart) {
            // The three parts are the collection's key, the member to take out of its records, and
            // the key the taken members are kept under.
            options.membersApart = {{key, QByteArrayLiteral("waveformData"), pointsKey}};
        }
        t.restart(options);
        t.root().settings().setCloudBackendUrl(backend.url());
        t.root().settings().setSyncSigningKey(QString::fromUtf8(kSyncFixtureKey));
        auto& store = static_cast<SqlitePreferenceStore&>(t.prefs());
        awaitResult(store.setCollection(key, PreferenceCollection(PreferenceCollection::Shape::object, library)));
        // Shows that the option took effect: a stored record names the key of the points exactly
        // when they are kept apart. Otherwise both passes would test the same layout and agree for
        // no reason.
        EXPECT_EQ(store.getCollection(key, PreferenceCollection::Shape::object)
                      ->entries()
                      .value(0)
                      .text.contains(pointsKey.toUtf8() + ':'),
                  apart);
        CloudSyncService& sync = t.root().get<CloudSyncService>();

        awaitResult(sync.pushAllLocalData());
        pushed.append(pushedTracks(body));
        EXPECT_TRUE(pushed.last().contains(R"("waveformData":[{"b":0.125,"m":0.5,"t":1.0}])"));

        QTemporaryDir backups;
        sync.setBackupFolder(backups.path());
        awaitResult(sync.saveBackupBeforeSync());
        const QList<QByteArray> listed = awaitResult(sync.getSyncBackups());
        ASSERT_EQ(listed.size(), 1);
        QFile file(backups.path() + QLatin1Char('/') + JsonDocument::parse(listed.first()).root().string("file"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        backedUp.append(JsonDocument::parse(file.readAll()).root().string("analysis_cache").toUtf8());
        // The file holds the library as text inside a JSON string. After decoding it has to be the
        // library with its points in the records, in both layouts, so that a backup can be
        // restored into a store that keeps them the other way.
        EXPECT_EQ(backedUp.last(), PreferenceCollection(PreferenceCollection::Shape::object, library).toText());

        // Pulled with other points, the track's record and points are written again, and only they.
        awaitResult(store.setStringUtf8(QString::fromLatin1(CloudSyncService::kBaseKey),
                                        encodeSyncBases(buildSyncPush(libraryOnlyInput(PreferenceCollection(
                                                                          PreferenceCollection::Shape::object, library)))
                                                            .bases)));
        // The writes of the library and the base have to be on disk before the counters are read,
        // or they would be counted as writes of the pull.
        store.flush();
        const SqlitePreferenceStore::WriteCounters before = store.writeCounters();
        awaitResult(sync.applyRemoteChange(QStringLiteral("analysis"), false, pulledId, pulledTrack));
        store.flush();
        const QByteArray record = store.getCollection(key, PreferenceCollection::Shape::object)
                                      ->entries()
                                      .value(7)
                                      .text;
        // The expected amount is worked out from the results: the new record's bytes plus, with
        // points kept apart, the 35 or so bytes of its points. Rewriting even one of the other 29
        // tracks would add to the sum.
        EXPECT_EQ(store.writeCounters().entryBytes - before.entryBytes,
                  quint64(record.size() + (apart ? pulledPoints.size() : 0)));
        // Only the pulled track's points were looked at, and the library is the one stored before
        // with that track's entry replaced in its place.
        EXPECT_EQ(store.writeCounters().valuesHashed - before.valuesHashed, apart ? 1u : 0u);
        const std::optional<PreferenceCollection> merged =
            awaitResult(store.readCollection(key, PreferenceCollection::Shape::object));
        ASSERT_TRUE(merged);
        QList<PreferenceCollection::Entry> expected = library;
        // The entry's text is copied from the result, so the comparison of the lists below is
        // about the 29 other tracks and the order. That this text really has the pulled points is
        // checked separately on the next line.
        expected[7].text = merged->entries().value(7).text;
        EXPECT_TRUE(expected[7].text.contains(pulledPoints));
        EXPECT_EQ(merged->entries(), expected);
        if (apart) {
            EXPECT_EQ(awaitResult(store.readEntries(pointsKey, {pulledId})).value(pulledId), pulledPoints);
        }
        afterPull.append(store.getStringUtf8(key).value_or(QByteArray()));
        EXPECT_TRUE(afterPull.last().contains(pulledPoints));
        settleWrites(store);
    }
    EXPECT_TRUE(pushed[0] == pushed[1]);
    EXPECT_TRUE(backedUp[0] == backedUp[1]);
    EXPECT_TRUE(afterPull[0] == afterPull[1]);
}

// A record whose points the store lost cannot be read as the library: the push and the backup each
// stop with a line naming it, and nothing is sent or saved, so no computer is handed that track
// without its waveform. Pulled back with those very points, the track is whole again, and so is
// the library the next push reads.
TEST_F(CloudSyncExchangeTest, ALibraryThatCannotBeReadWithItsPointsIsNeitherPushedNorBackedUpUntilPulledBack) {
    const QString key = QStringLiteral("analysis_cache_v1");
    const QString pointsKey = QStringLiteral("analysis_waveforms_v1");
    const QList<PreferenceCollection::Entry> library = syncTestLibrary(6);
    const QString lost = library[2].id;
    const QString pulledId = lost;
    // The other computer still has the track with the points this one is about to lose, so its
    // push supplies exactly what is missing.
    const JsonDocument pulledBody = JsonDocument::parse(
        buildSyncPush(
            libraryOnlyInput(PreferenceCollection(PreferenceCollection::Shape::object, {library[2]})))
            .body);
    JsonValue pulledTrack;
    for (const JsonValue change : pulledBody.root().member("changes").elements()) {
        pulledTrack = change.member("payload").member("tracks").member(pulledId.toStdString());
    }
    LoopbackServer backend;
    int pushes = 0;
    backend.server().Post("/sync/push", [&pushes](const httplib::Request&, httplib::Response& res) {
        ++pushes;
        res.set_content("{\"synced\":1}", "application/json");
    });
    backend.start();

    TestRoot t;
    SqlitePreferenceStore::Options options;
    options.membersApart = {{key, QByteArrayLiteral("waveformData"), pointsKey}};
    t.restart(options);
    awaitResult(
        t.prefs().setCollection(key, PreferenceCollection(PreferenceCollection::Shape::object, library)));
    t.prefs().flush();
    t.restart(options);
    {
        // The row is deleted through SQLite, past the store. The flush and restart before it make
        // sure the library is in the file; the restart after it makes the store read the file
        // again, so it can't answer from points it still has in memory.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(t.storePath().toUtf8().constData(), &db), SQLITE_OK);
        const QByteArray drop =
            "DELETE FROM collection_entries WHERE key = 'analysis_waveforms_v1' AND entry = '" +
            lost.toUtf8() + "'";
        EXPECT_EQ(sqlite3_exec(db, drop.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    t.restart(options);
    t.root().settings().setCloudBackendUrl(backend.url());
    t.root().settings().setSyncSigningKey(QString::fromUtf8(kSyncFixtureKey));
    auto& store = static_cast<SqlitePreferenceStore&>(t.prefs());
    // The records alone can still be read through getCollection(): they name their points without
    // holding them. What fails is a reading that has to put the points back in. These records are
    // kept to see later what the repair changes in them.
    const QList<PreferenceCollection::Entry> held =
        store.getCollection(key, PreferenceCollection::Shape::object)->entries();
    CloudSyncService& sync = t.root().get<CloudSyncService>();
    const QString named = QStringLiteral("\"%1\" names points").arg(lost);

    // failureOf() gives the message of the task's failure, or nothing if it succeeded. The count
    // of pushes shows that the failure comes before a request is sent, not from the backend's
    // answer.
    const std::optional<QString> pushFailure = failureOf(sync.pushAllLocalData());
    ASSERT_TRUE(pushFailure);
    EXPECT_TRUE(pushFailure->contains(named));
    EXPECT_EQ(pushes, 0);

    QTemporaryDir backups;
    sync.setBackupFolder(backups.path());
    // Unlike the push, this call doesn't fail: it ends normally and reports the trouble in the
    // log. So the proof lies in the empty list, the empty folder and a single line naming the
    // track.
    awaitResult(sync.saveBackupBeforeSync());
    EXPECT_TRUE(awaitResult(sync.getSyncBackups()).isEmpty());
    EXPECT_TRUE(QDir(backups.path()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(
        m_log.lines().filter(QStringLiteral("[CloudSync] Error guardando backup: ")).filter(named).size(), 1);

    awaitResult(sync.applyRemoteChange(QStringLiteral("analysis"), false, pulledId, pulledTrack));
    store.flush();
    EXPECT_EQ(m_log.lines().filter(QStringLiteral("[CloudSync] The waveform points of \"%1\" were lost here").arg(lost)).size(), 1);
    EXPECT_TRUE(m_log.contains(QStringLiteral("[CloudSync] Track individual sincronizado: ") + lost));
    // The record already names these very points, so putting them back leaves the records as they
    // were before the pull.
    EXPECT_EQ(store.getCollection(key, PreferenceCollection::Shape::object)->entries(), held);
    // After another restart the repair has to be found in the file. The address and key are set
    // again because the service belongs to a new root.
    t.restart(options);
    t.root().settings().setCloudBackendUrl(backend.url());
    t.root().settings().setSyncSigningKey(QString::fromUtf8(kSyncFixtureKey));
    const std::optional<PreferenceCollection> repaired = awaitResult(
        t.prefs().readCollection(key, PreferenceCollection::Shape::object));
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->entries(), library);
    awaitResult(t.root().get<CloudSyncService>().pushAllLocalData());
    EXPECT_EQ(pushes, 1);
    settleWrites(t.prefs());
}

namespace {

// The analysis item a computer holding `library` pushes, for a pull to hand over.
JsonDocument pushedLibraryBody(const QList<PreferenceCollection::Entry>& library) {
    return JsonDocument::parse(
        buildSyncPush(libraryOnlyInput(PreferenceCollection(PreferenceCollection::Shape::object, library))).body);
}

// Gives the payload of the last change; a body from pushedLibraryBody() has exactly one, the
// library. For a single track the caller goes on to "tracks" and the id.
JsonValue pushedLibraryPayload(const JsonDocument& body) {
    JsonValue payload;
    for (const JsonValue change : body.root().member("changes").elements()) {
        payload = change.member("payload");
    }
    return payload;
}

// A library record with another title and, unless null, other points.
PreferenceCollection::Entry editedRecord(const PreferenceCollection::Entry& entry, const char* points) {
    // The title changes whether or not points are given, so the record counts as edited elsewhere
    // even when its points are the same. An empty list is not the same as a null pointer here: it
    // gives the record no points at all.
    AudioAnalysis analysis = AudioAnalysis::fromFullJson(JsonDocument::parse(entry.text).root());
    analysis.track.title = analysis.track.title.value_or(QString()) + QStringLiteral(" (edited)");
    if (points) {
        analysis.waveformData = WaveformData::fromJsonText(QByteArray(points));
    }
    return {entry.id, analysis.toJson()};
}

} // namespace

// A record whose points the store lost (the row gone from the file) is repaired by a pull whose
// result carries points of its own: the pulled track with the very points lost, or a pulled record
// changed since the last exchange (the record that lost its points counts as unchanged since). A
// result that would keep the record as it is, or take a pulled one without points, still needs
// the points lost: the pull then stops as the read does, with a line naming the track, and writes
// nothing. The same holds for a pull of the whole library.
TEST_F(CloudSyncExchangeTest, APullRepairsARecordWhosePointsWereLostWhenItsResultBringsPoints) {
    const QString key = QStringLiteral("analysis_cache_v1");
    const QString pointsKey = QStringLiteral("analysis_waveforms_v1");
    const QList<PreferenceCollection::Entry> library = syncTestLibrary(6);
    const int lostAt = 2;
    const QString lost = library[lostAt].id;
    const char* otherPoints = "[{\"b\":0.75,\"m\":0.25,\"t\":2.0}]";
    struct Case {
        const char* name;
        bool wholeLibrary;
        bool synced; // a base of the library as stored: the last exchange
        std::optional<PreferenceCollection::Entry> pulled; // the lost track as pulled; none: removed there
        bool repaired;
    };
    // The base decides most rows. With one, the record here counts as unchanged, the pulled edit
    // is taken and brings its points. Without one, an edit made elsewhere is a conflict this
    // computer wins, so its own record would be kept, and that one needs the lost points. A track
    // removed elsewhere is repaired without bringing points, since the record that needed them is
    // dropped.
    const std::vector<Case> cases = {
        {"the track as it was", false, false, library[lostAt], true},
        {"the track as it was, synced before", false, true, library[lostAt], true},
        {"changed there with other points", false, true, editedRecord(library[lostAt], otherPoints), true},
        {"changed there, the points the same", false, true, editedRecord(library[lostAt], nullptr), true},
        {"changed there, never synced", false, false, editedRecord(library[lostAt], otherPoints), false},
        {"changed there, without points", false, true, editedRecord(library[lostAt], "[]"), false},
        {"library: the track changed there", true, true, editedRecord(library[lostAt], nullptr), true},
        {"library: the track as it was", true, false, library[lostAt], true},
        {"library: the track removed there", true, true, std::nullopt, true},
        {"library: the track changed there, never synced", true, false, editedRecord(library[lostAt], otherPoints),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines are counted further down, so those of the case before must be gone.
        m_log.clear();
        TestRoot t;
        SqlitePreferenceStore::Options options;
        options.membersApart = {{key, QByteArrayLiteral("waveformData"), pointsKey}};
        t.restart(options);
        awaitResult(t.prefs().setCollection(key, PreferenceCollection(PreferenceCollection::Shape::object, library)));
        t.prefs().flush();
        t.restart(options);
        {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(t.storePath().toUtf8().constData(), &db), SQLITE_OK);
            const QByteArray drop = "DELETE FROM collection_entries WHERE key = 'analysis_waveforms_v1' AND entry = '" +
                                    lost.toUtf8() + "'";
            EXPECT_EQ(sqlite3_exec(db, drop.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        t.restart(options);
        auto& store = static_cast<SqlitePreferenceStore&>(t.prefs());
        if (c.synced) {
            awaitResult(store.setStringUtf8(QString::fromLatin1(CloudSyncService::kBaseKey),
                                            encodeSyncBases(buildSyncPush(libraryOnlyInput(PreferenceCollection(
                                                                              PreferenceCollection::Shape::object, library)))
                                                                .bases)));
        }
        // Makes sure that the row's deletion was noticed. If the store could still read the
        // library whole, the cases would pass without testing a repair.
        ASSERT_TRUE(failureOf(store.readCollection(key, PreferenceCollection::Shape::object)));
        const QList<PreferenceCollection::Entry> held = store.getCollection(key, PreferenceCollection::Shape::object)->entries();
        // What the other computer holds: the library with the lost track as pulled (or without it).
        QList<PreferenceCollection::Entry> there = library;
        if (c.pulled) {
            there[lostAt] = *c.pulled;
        } else {
            there.removeAt(lostAt);
        }
        // For a single track the pulled record is read without asking whether there is one. That
        // holds because the one row without it is a pull of the whole library; a new row for a
        // removed track has to be of that kind too.
        const JsonDocument body = pushedLibraryBody(c.wholeLibrary ? there : QList{*c.pulled});
        const JsonValue payload = pushedLibraryPayload(body);
        CloudSyncService& sync = t.root().get<CloudSyncService>();
        store.flush();
        const SqlitePreferenceStore::WriteCounters before = store.writeCounters();
        if (c.wholeLibrary) {
            awaitResult(sync.applyRemoteChange(QStringLiteral("analysis"), false, QStringLiteral("all_analysis"), payload));
        } else {
            awaitResult(sync.applyRemoteChange(QStringLiteral("analysis"), false, lost,
                                               payload.member("tracks").member(lost.toStdString())));
        }
        store.flush();
        const QString named = QStringLiteral("\"%1\" names points").arg(lost);
        const QStringList failures = m_log.lines().filter(QStringLiteral("[CloudSync] Could not read the library: "));
        if (!c.repaired) {
            EXPECT_EQ(failures.filter(named).size(), 1);
            // Not a single transaction: besides the library, the merge base isn't written either.
            // A base moved on after a refused pull would make the next exchange believe that the
            // pulled version had been taken.
            EXPECT_EQ(store.writeCounters().transactions, before.transactions);
            EXPECT_EQ(store.getCollection(key, PreferenceCollection::Shape::object)->entries(), held);
            settleWrites(store);
            continue;
        }
        EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
        // The line about lost points is written when a pulled track brings them back. For a track
        // removed elsewhere there is nothing to bring back, so none is expected.
        EXPECT_EQ(m_log.lines().filter(QStringLiteral("were lost here")).size(), c.pulled ? 1 : 0);
        // Read again after a restart, the library is whole: the lost track is the pulled one (with
        // this computer's file path), or gone; the other tracks as they were.
        t.restart(options);
        const std::optional<PreferenceCollection> read =
            awaitResult(t.prefs().readCollection(key, PreferenceCollection::Shape::object));
        ASSERT_TRUE(read);
        QHash<QString, QByteArray> byId;
        for (const PreferenceCollection::Entry& entry : read->entries()) {
            byId.insert(entry.id, entry.text);
        }
        // Six tracks, or five where the lost one was removed elsewhere.
        EXPECT_EQ(byId.size(), there.size());
        for (const PreferenceCollection::Entry& entry : library) {
            if (entry.id != lost) {
                EXPECT_EQ(byId.value(entry.id), entry.text) << entry.id.toStdString();
            }
        }
        if (c.pulled) {
            const JsonDocument record = JsonDocument::parse(byId.value(lost));
            const JsonDocument expected = JsonDocument::parse(c.pulled->text);
            // The points and the title come from the pulled record, the path from the library
            // here: the pushed form had null in its place, and the file is still where it was.
            EXPECT_EQ(record.root().member("waveformData").raw(), expected.root().member("waveformData").raw());
            EXPECT_EQ(record.root().member("track").string("title"), expected.root().member("track").string("title"));
            EXPECT_EQ(record.root().member("track").string("filePath"),
                      JsonDocument::parse(library[lostAt].text).root().member("track").string("filePath"));
        }
        settleWrites(t.prefs());
    }
}

// A pulled track merged into a library the store still holds as one text (written whole by an
// older version, or restored) is cut into entries in the merge's worker: the store is not asked to
// cut it on this thread, neither to hand out the track's entry nor to set it, and what it holds
// after is the library with that track's entry replaced in its place.
TEST(SyncAnalysisMergeTest, APulledTrackCutsALibraryHeldAsOneTextInAWorker) {
    // Counts the calls by which the store cuts a library it holds as one text on the calling thread.
    class CutCounter final : public ForwardingPreferenceStore {
    public:
        using ForwardingPreferenceStore::ForwardingPreferenceStore;
        QCoro::Task<std::optional<PreferenceCollection>> readCollection(QString key, PreferenceCollection::Shape shape,
                                                                        std::optional<QStringList> ids,
                                                                        MissingApart lost) const override {
            // A reading without ids can hand out the library as it is held, so it isn't counted.
            // Asking for single entries of a library held as one text means cutting the text
            // first.
            if (ids) {
                note(key);
            }
            return m_inner->readCollection(std::move(key), shape, std::move(ids), lost);
        }
        QCoro::Task<bool> setEntry(QString key, QString id, std::optional<QByteArray> text) override {
            note(key);
            return m_inner->setEntry(std::move(key), std::move(id), std::move(text));
        }
        mutable int cutsHere = 0;

    private:
        // Looks at the store before the call is passed on. Afterwards the library might already be
        // held by entries, and the cut would go unnoticed.
        void note(const QString& key) const {
            const std::optional<PreferenceCollection> held = m_inner->getCollection(key, PreferenceCollection::Shape::object);
            cutsHere += held && held->holdsWholeText() ? 1 : 0;
        }
    };
    const QString key = QStringLiteral("analysis_cache_v1");
    const QList<PreferenceCollection::Entry> library = syncTestLibrary(5);
    const PreferenceCollection::Entry pulled = editedRecord(library[1], "[{\"b\":0.75,\"m\":0.25,\"t\":2.0}]");
    const JsonDocument body = pushedLibraryBody({pulled});
    QTemporaryDir dir;
    auto counter = std::make_unique<CutCounter>(
        SqlitePreferenceStore::open(dir.filePath(QStringLiteral("preferences.sqlite"))));
    // The reference is taken before the pointer is moved into the root. Moving a unique_ptr
    // doesn't move the object, so the test can go on asking the store that the root now owns.
    CutCounter& store = *counter;
    AppRoot root(std::move(counter));
    awaitResult(store.setStringUtf8(key, PreferenceCollection::assemble(PreferenceCollection::Shape::object, library)));
    awaitResult(store.setStringUtf8(QString::fromLatin1(CloudSyncService::kBaseKey),
                                    encodeSyncBases(buildSyncPush(libraryOnlyInput(PreferenceCollection(
                                                                      PreferenceCollection::Shape::object, library)))
                                                        .bases)));
    // The starting point the test depends on. With a library already held by entries, the count of
    // zero below would prove nothing.
    ASSERT_TRUE(store.getCollection(key, PreferenceCollection::Shape::object)->holdsWholeText());
    DebugLogCapture log;
    awaitResult(root.get<CloudSyncService>().applyRemoteChange(
        QStringLiteral("analysis"), false, pulled.id,
        pushedLibraryPayload(body).member("tracks").member(pulled.id.toStdString())));
    EXPECT_EQ(store.cutsHere, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[CloudSync] Track individual sincronizado: ") + pulled.id));
    // getStringUtf8() gives the library's text however the store holds it now, and the cut is made
    // here on the result. So the check doesn't care whether the pull left entries or one text.
    const std::optional<QList<PreferenceCollection::Entry>> held = PreferenceCollection::split(
        {PreferenceCollection::Shape::object, {}}, store.getStringUtf8(key).value_or(QByteArray()));
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), library.size());
    for (qsizetype i = 0; i < library.size(); ++i) {
        EXPECT_EQ(held->at(i).id, library[i].id);
        if (i != 1) {
            EXPECT_EQ(held->at(i).text, library[i].text);
        }
    }
    const JsonDocument taken = JsonDocument::parse(held->at(1).text);
    EXPECT_EQ(taken.root().member("track").string("title"), JsonDocument::parse(pulled.text).root().member("track").string("title"));
    EXPECT_EQ(taken.root().member("track").string("filePath"),
              JsonDocument::parse(library[1].text).root().member("track").string("filePath"));
    settleWrites(store);
}

// A pulled track the store does not write is not taken as pulled: no line says it was, and the
// next exchange pulls it again.
TEST(SyncAnalysisMergeTest, APulledTrackTheStoreDoesNotWriteIsNotTakenAsPulled) {
    class RefusingStore final : public ForwardingPreferenceStore {
    public:
        using ForwardingPreferenceStore::ForwardingPreferenceStore;
        // Reports "not written" and leaves the library alone, as a store would that can't take the
        // entry. Only this call is replaced, so the setup through setCollection() and
        // setStringUtf8() still reaches the inner store.
        QCoro::Task<bool> setEntry(QString, QString, std::optional<QByteArray>) override { co_return false; }
    };
    const QString key = QStringLiteral("analysis_cache_v1");
    const QList<PreferenceCollection::Entry> library = syncTestLibrary(3);
    const PreferenceCollection::Entry pulled = editedRecord(library[1], "[{\"b\":0.75,\"m\":0.25,\"t\":2.0}]");
    const JsonDocument body = pushedLibraryBody({pulled});
    QTemporaryDir dir;
    auto refusing = std::make_unique<RefusingStore>(
        SqlitePreferenceStore::open(dir.filePath(QStringLiteral("preferences.sqlite"))));
    RefusingStore& store = *refusing;
    AppRoot root(std::move(refusing));
    awaitResult(store.setCollection(key, PreferenceCollection(PreferenceCollection::Shape::object, library)));
    awaitResult(store.setStringUtf8(QString::fromLatin1(CloudSyncService::kBaseKey),
                                    encodeSyncBases(buildSyncPush(libraryOnlyInput(PreferenceCollection(
                                                                      PreferenceCollection::Shape::object, library)))
                                                        .bases)));
    DebugLogCapture log;
    awaitResult(root.get<CloudSyncService>().applyRemoteChange(
        QStringLiteral("analysis"), false, pulled.id,
        pushedLibraryPayload(body).member("tracks").member(pulled.id.toStdString())));
    EXPECT_FALSE(log.contains(QStringLiteral("[CloudSync] Track individual sincronizado: ") + pulled.id));
    // The false result has to be turned into an error line by the service. Ignored, it would let
    // the base move on to a version that isn't stored here, and the track would not be offered
    // again.
    EXPECT_TRUE(log.contains(QStringLiteral("[CloudSync] Error aplicando analysis remoto: the track could not be written")));
    EXPECT_EQ(store.getCollection(key, PreferenceCollection::Shape::object)->entries(), library);
    settleWrites(store);
}

// ---- pull replies read by their structure ----

namespace {

// The hash of a pulled analysis's pushed form as the pull worked it out when it read the reply
// whole: the entry read and written again.
QByteArray rewrittenPulledHash(const JsonValue& entry, const QString& cloudBase) {
    JsonWriter w;
    writePushedAnalysis(w, entry, cloudBase);
    return syncEntryHash(w.toUtf8());
}

QByteArray pullReplyWith(const QByteArray& changes) {
    // The total is 7 whatever the number of changes, so a reader that counted them and didn't read
    // the member would be found out.
    return R"({"changes":[)" + changes + R"(],"timestamp":"2026-01-02T03:04:05.000006Z","total":7})";
}

QByteArray libraryChange(const QByteArray& tracks) {
    return R"({"data_type":"analysis","item_key":"all_analysis","payload":{"tracks":)" + tracks +
           R"(},"deleted":false,"updated_at":"x"})";
}

} // namespace

// A reply is read part by part where it stands, and fails exactly where reading it whole fails;
// what it reads is what reading it whole read: the changes in order with their members, other
// payloads as documents, and each library entry's hash of its pushed form.
TEST(SyncPullReplyTest, TrickyEntriesReadAsTheWholeReplyReadsThem) {
    const QString cloud = QStringLiteral("https://cloud.example");
    const QByteArray tricky =
        R"({"a\"}]":{"track":{"title":"x]}\\","filePath":"/m/a.mp3"},"artworkUrl":"http://localhost:8000/artwork/i\"1"},)"
        R"("t\u0032":{"analysisSource":"mobile","w":[{"b":0.5},[],{}],"track":{}},)"
        R"("tëst":{"artworkUrl":null,"nested":{"track":{"filePath":"inner"}}},)"
        R"("dup":{"n":1},"dup":{"n":2},)"
        "\"blank\" : { \"track\" : { \"title\" : \"b\" } , \"bpm\" : 128.5 }}";
    // Six levels lie around these lists: the reply, "changes", the change, its payload, "tracks"
    // and the entry. So kMaxDepth - 6 lists reach the limit exactly and one more passes it. An
    // entry read where it stands has to count the levels outside it, or it would accept what
    // reading the whole reply refuses.
    const QByteArray deepEntry = "{\"deep\":{\"w\":" + QByteArray(JsonDocument::kMaxDepth - 6, '[') +
                                 QByteArray(JsonDocument::kMaxDepth - 6, ']') + "}}";
    const QByteArray tooDeepEntry = "{\"deep\":{\"w\":" + QByteArray(JsonDocument::kMaxDepth - 5, '[') +
                                    QByteArray(JsonDocument::kMaxDepth - 5, ']') + "}}";
    // The rows state no expected result, because reading the same reply whole supplies it. The row
    // with the NUL byte passes its length, 15, since a text taken up to its first NUL would lose
    // the byte the row is about.
    const struct {
        const char* name;
        QByteArray reply;
    } cases[] = {
        {"tricky entries", pullReplyWith(libraryChange(tricky))},
        {"the other kinds beside a library",
         pullReplyWith(R"({"data_type":"override","item_key":"all_overrides","payload":{"overrides":{"t1":{"s":"a"}}}},)" +
                       libraryChange(R"({"t1":{"track":{"filePath":"/m/1.mp3"}}})") +
                       R"(,{"data_type":"analysis","item_key":"t9","payload":{"track":{"title":"one"}},"deleted":false})")},
        {"a library entry that is no object", pullReplyWith(libraryChange(R"({"t1":[1,2],"t2":{}})"))},
        {"tracks that are no object", pullReplyWith(libraryChange("[1]"))},
        {"a library payload with more members",
         pullReplyWith(R"({"data_type":"analysis","item_key":"all_analysis","payload":{"v":[1,{"a":null}],"tracks":{}}})")},
        {"a change that is no object, then one of the wrong kinds",
         pullReplyWith(R"([1],{"data_type":5,"payload":{"x":[1]}},{"data_type":"session","deleted":"no"})")},
        {"changes that are no list", R"({"changes":{"a":1},"total":1})"},
        {"no changes", R"({"timestamp":"t"})"},
        {"an entry as deep as allowed", pullReplyWith(libraryChange(deepEntry))},
        {"an entry nested too deep", pullReplyWith(libraryChange(tooDeepEntry))},
        {"an entry with a number too large", pullReplyWith(libraryChange(R"({"t1":{"bpm":1e400}})"))},
        {"an entry with a real beyond the largest double",
         pullReplyWith(libraryChange(R"({"t1":{"bpm":18446744071e306}})"))},
        {"an entry with malformed UTF-8", pullReplyWith(libraryChange("{\"t1\":{\"title\":\"\xc3\"}}"))},
        {"an entry cut off", pullReplyWith(libraryChange(R"({"t1":{"title":"a})"))},
        {"an entry missing a comma", pullReplyWith(libraryChange(R"({"t1":{"a":1 "b":2}})"))},
        {"a NUL byte in an entry", pullReplyWith(libraryChange(QByteArray("{\"t1\":{\"a\":1\0}}", 15)))},
        {"a broken payload of another kind", pullReplyWith(R"({"data_type":"session","payload":{"sessions":[1,]}})")},
        {"a broken payload of a change of the wrong kind", pullReplyWith(R"({"data_type":5,"payload":[1,]})")},
        {"a broken member beside the changes", R"({"changes":[],"total":01})"},
        {"something after the reply", pullReplyWith("") + "]"},
        {"a list", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<JsonDocument> whole;
        // Works out which outcome to expect. The empty catch is deliberate: a reply that can't be
        // parsed leaves "whole" unset, as does one that is no object, and for both the
        // part-by-part reader has to throw as well.
        try {
            whole = JsonDocument::parse(c.reply);
            if (!whole->root().isObject()) {
                whole.reset();
            }
        } catch (const JsonError&) {
        }
        if (!whole) {
            EXPECT_THROW(readPullReply(c.reply, cloud), JsonError);
            continue;
        }
        const PulledReply read = readPullReply(c.reply, cloud);
        const JsonValue root = whole->root();
        EXPECT_EQ(read.total, root.member("total").isNumber() ? int(root.member("total").toDouble()) : 0);
        EXPECT_EQ(read.timestamp.value_or(QStringLiteral("none")), root.string("timestamp", QStringLiteral("none")));
        const JsonValue changes = root.member("changes");
        ASSERT_EQ(read.changes.size(), changes.isArray() ? changes.size() : 0);
        if (!changes.isArray()) {
            continue;
        }
        qsizetype i = 0;
        for (const JsonValue change : changes.elements()) {
            const PulledChange& pulled = read.changes[i++];
            QString error;
            QString dataType;
            // A change of the wrong kind doesn't fail the reply; it carries its message and the
            // others are read. The message expected is found by asking for the members in the same
            // order as the reader: type, item key, deleted. The first that throws decides the
            // text, so a change of that order in the reader shows up here.
            try {
                if (!change.isObject()) {
                    throw JsonError("a change is not a JSON object");
                }
                dataType = change.string("data_type");
                EXPECT_EQ(pulled.itemKey, change.string("item_key"));
                EXPECT_EQ(pulled.deleted, change.boolean("deleted"));
            } catch (const JsonError& e) {
                error = QString::fromUtf8(e.what());
            }
            EXPECT_EQ(pulled.error, error);
            if (!error.isEmpty()) {
                continue;
            }
            EXPECT_EQ(pulled.dataType, dataType);
            const JsonValue payload = change.member("payload");
            if (dataType != QLatin1String("analysis")) {
                EXPECT_EQ(pulled.payloadValue().raw(), payload.raw());
                continue;
            }
            ASSERT_TRUE(pulled.analyses);
            const PulledAnalyses& analyses = *pulled.analyses;
            EXPECT_EQ(analyses.payloadIsObject, payload.isObject());
            // A single track has no "tracks" object: its payload is the analysis, and its hash is
            // kept for the change as a whole.
            if (pulled.itemKey != QLatin1String("all_analysis")) {
                EXPECT_EQ(analyses.hash, rewrittenPulledHash(payload, cloud));
                continue;
            }
            const JsonValue tracks = payload.member("tracks");
            // Tracks that are a list leave the optional empty, which is different from an empty
            // object: an empty library would mean that the tracks were removed elsewhere.
            ASSERT_EQ(analyses.tracks.has_value(), tracks.isObject());
            if (!tracks.isObject()) {
                continue;
            }
            ASSERT_EQ(analyses.tracks->size(), tracks.size());
            qsizetype k = 0;
            for (const JsonMember member : tracks.members()) {
                // Read in step with the members of the whole reply, so order and repetition count:
                // "dup" has to appear twice, first with 1 and then with 2.
                const PulledAnalysis& entry = analyses.tracks->at(k++);
                EXPECT_EQ(entry.key, member.key);
                EXPECT_EQ(JsonDocument::parse(analyses.textOf(entry.text).toByteArray()).root().raw(), member.value.raw());
                // Compared as the push sends it: copied as it stands, which for a text as our
                // writer writes it is what reading it whole and writing it again gave.
                if (!member.value.isObject()) {
                    // An entry that is no object has no pushed form to hash. The empty hash marks
                    // it, while the entry itself stays in the list.
                    EXPECT_TRUE(entry.hash.isEmpty());
                } else {
                    EXPECT_EQ(entry.hash, syncEntryHash(pushedAnalysisText(analyses.textOf(entry.text), cloud)));
                    // "blank" is left out because its text isn't in the writer's form: copying
                    // keeps the blanks inside its values, writing anew drops them, and the two
                    // hashes differ.
                    if (member.key != QLatin1String("blank")) {
                        EXPECT_EQ(entry.hash, rewrittenPulledHash(member.value, cloud)) << member.key.toStdString();
                    }
                }
            }
        }
    }
}

// A taken analysis is the pulled text with this computer's path and artwork written in: for texts
// as our writer writes them, what reading both and writing the pulled one again gave.
TEST(SyncPullReplyTest, ATakenAnalysisKeepsThisComputersPathAndArtwork) {
    const QString cloud = QStringLiteral("https://cloud.example");
    // The rules behind the rows: a local path that is text and not empty goes into the pulled
    // track, otherwise the path is null. The pulled artwork wins; where it is null or missing, the
    // local one is used if it isn't empty. Both come from the local copy only if that has a track.
    // Addresses on localhost or 192.168 are pointed at the cloud, others such as "/e.jpg" stay. A
    // pulled analysis without a track isn't given one.
    const struct {
        const char* name;
        const char* remote;
        const char* local; // empty: not stored here
        const char* taken;
        bool asOurWriterWritesIt;
    } cases[] = {
        {"a new track", R"({"track":{"filePath":null,"title":"A"},"artworkUrl":null})", "",
         R"({"track":{"filePath":null,"title":"A"},"artworkUrl":null})", true},
        {"the local path and artwork",
         R"({"track":{"title":"A2","filePath":null},"artworkUrl":null,"bpm":128.0})",
         R"({"track":{"filePath":"/m/a.mp3"},"artworkUrl":"http://localhost:8000/artwork/a.jpg"})",
         R"({"track":{"title":"A2","filePath":"/m/a.mp3"},"artworkUrl":"https://cloud.example/artwork/a.jpg","bpm":128.0})",
         true},
        {"the remote's artwork wins, pointed at the cloud",
         R"({"artworkUrl":"http://192.168.1.5/artwork/r.jpg","track":{}})",
         R"({"track":{"filePath":"/m/b.mp3"},"artworkUrl":"/local.jpg"})",
         R"({"artworkUrl":"https://cloud.example/artwork/r.jpg","track":{"filePath":"/m/b.mp3"}})", true},
        {"no artwork member remotely: the local one added", R"({"track":{"title":"C"}})",
         R"({"track":{"filePath":""},"artworkUrl":"https://cloud.example/artwork/c.jpg"})",
         R"({"track":{"title":"C","filePath":null},"artworkUrl":"https://cloud.example/artwork/c.jpg"})", true},
        {"a local copy without a track keeps nothing", R"({"artworkUrl":null})",
         R"({"artworkUrl":"/local.jpg","track":null})", R"({"artworkUrl":null})", true},
        {"values of other kinds", R"({"track":5,"artworkUrl":7})", R"({"track":{"filePath":"/m/d.mp3"}})",
         R"({"track":5,"artworkUrl":7})", true},
        {"an empty analysis", "{}", R"({"track":{"filePath":"/m/e.mp3"},"artworkUrl":"/e.jpg"})",
         R"({"artworkUrl":"/e.jpg"})", true},
        {"names, numbers and blanks as they stand",
         "{ \"w\" : [1.50, 2e1] ,\"track\":{ \"ti\\\"tle\" : \"a\\u00e9\" } }",
         R"({"track":{"filePath":"/m/f \"q\".mp3"}})",
         R"({"w":[1.50, 2e1],"track":{"ti\"tle":"a\u00e9","filePath":"/m/f \"q\".mp3"}})", false},
        // This computer's copy as a Windows store or another writer leaves it: escapes decoded
        // before the path is written again, an escaped address handed to the reader.
        {"a local path with backslashes and a unicode escape", R"({"track":{"title":"G"},"artworkUrl":null})",
         R"({"track":{"filePath":"C:\\M\u00fasica\\g.mp3"},"artworkUrl":"http:\/\/localhost:8000\/artwork\/g.jpg"})",
         "{\"track\":{\"title\":\"G\",\"filePath\":\"C:\\\\M\xc3\xbasica\\\\g.mp3\"},"
         "\"artworkUrl\":\"https://cloud.example/artwork/g.jpg\"}",
         true},
        {"null spelled out with blanks, and nulls deeper down left alone",
         R"({"meta":{"artworkUrl":null},"track":{"artworkUrl":null,"filePath":null} , "artworkUrl" : null })",
         R"({"track":{"filePath":"/m/h.mp3","x":null},"artworkUrl":"/h.jpg"})",
         R"({"meta":{"artworkUrl":null},"track":{"artworkUrl":null,"filePath":"/m/h.mp3"},"artworkUrl":"/h.jpg"})",
         true},
        {"an empty local path or artwork keeps null", R"({"track":{"filePath":null},"artworkUrl":null})",
         R"({"track":{"filePath":""},"artworkUrl":""})", R"({"track":{"filePath":null},"artworkUrl":null})", true},
        {"a local path that is no text", R"({"track":{}})", R"({"track":{"filePath":12},"artworkUrl":false})",
         R"({"track":{"filePath":null}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray taken = takenAnalysisText(QByteArray(c.remote), QByteArray(c.local), cloud);
        EXPECT_EQ(taken, QByteArray(c.taken));
        if (c.asOurWriterWritesIt) {
            const JsonDocument remote = JsonDocument::parse(QByteArray(c.remote));
            // Looks at the first character: an empty local text means that the track isn't stored
            // here, and an empty document takes its place, since empty text can't be parsed.
            const JsonDocument local = *c.local ? JsonDocument::parse(QByteArray(c.local)) : JsonDocument();
            JsonWriter w;
            writeTakenAnalysis(w, remote.root(), local.root(), cloud);
            EXPECT_EQ(taken, w.toUtf8());
        }
    }
    for (const char* bad : {"[1]", "5", "", "{\"a\":}", "{\"a\":1}x", "{\"artworkUrl\":nul}", "{\"artworkUrl\":nullx}"}) {
        EXPECT_THROW(takenAnalysisText(QByteArray(bad), "{}", cloud), JsonError) << bad;
        // In the local role an empty text is valid and means "not stored here", so the empty one
        // of the list is swapped for a list of its own, which has to be refused.
        EXPECT_THROW(takenAnalysisText("{}", QByteArray(bad).isEmpty() ? "[]" : QByteArray(bad), cloud), JsonError)
            << bad;
    }
}

// ---- against the stand-in backend ----

TEST_F(CloudSyncExchangeTest, TwoDevicesExchangeEditsAndThisComputerWinsOnTheSameEntry) {
    SyncDevice desk(backendUrl());
    desk.setText("analysis_cache_v1", "{\"t1\":" + analysisText("/music/a.mp3", "A") + ",\"t2\":" +
                                          analysisText("/music/b.mp3", "B") + "}");
    desk.setText("track_overrides", R"({"t1":{"style":"techno"},"t2":{"style":"house"}})");
    desk.setText("library_folders", "[]");
    desk.fullSync();
    ASSERT_EQ(desk.sync().status(), SyncStatus::success) << desk.sync().lastError().value_or(QString()).toStdString();

    SyncDevice laptop(backendUrl());
    // A new installation is told how many entries of each store wait for it, pulls only and
    // takes everything, without the other computer's paths.
    std::optional<SyncSummary> initial;
    // The optional tells a confirmation that was not asked for from one with an empty summary.
    // Answering true lets the sync go on to take what it lists.
    laptop.sync().setOnMobileConfirm([&initial](int, SyncSummary summary) -> QCoro::Task<std::optional<bool>> {
        initial = summary;
        co_return true;
    });
    laptop.fullSync();
    ASSERT_EQ(laptop.sync().status(), SyncStatus::success);
    ASSERT_TRUE(initial.has_value());
    EXPECT_EQ(initial->value(QStringLiteral("analysis_initial")), 2);
    EXPECT_EQ(initial->value(QStringLiteral("override_initial")), 2);
    EXPECT_EQ(laptop.members("track_overrides").value("t1"), R"({"style":"techno"})");
    const JsonDocument pulled = JsonDocument::parse(laptop.text("analysis_cache_v1"));
    EXPECT_TRUE(pulled.root().member("t1").member("track").member("filePath").isNull());
    EXPECT_EQ(pulled.root().member("t1").member("track").string("title"), "A");

    // Different entries edited on each side both survive; the same entry keeps each side's own.
    laptop.setText("track_overrides", R"({"t1":{"style":"trance"},"t2":{"style":"dub"}})");
    // A session that exists on the laptop alone. The desk should be told of it as added and end up
    // with one session, while the overrides are a matter of edited entries.
    awaitResult(laptop.prefs().setStringList(QStringLiteral("saved_sessions"), {R"({"id":"s1","name":"Set"})"}));
    laptop.fullSync();
    ASSERT_EQ(laptop.sync().status(), SyncStatus::success);

    desk.setText("track_overrides", R"({"t1":{"style":"techno"},"t2":{"style":"deep house"}})");
    std::optional<SyncSummary> asked;
    desk.sync().setOnMobileConfirm([&asked](int, SyncSummary summary) -> QCoro::Task<std::optional<bool>> {
        asked = summary;
        co_return true;
    });
    // The check counts before a merge is made, so it reports two modified overrides, t1 and t2,
    // although t2 will then be decided in favour of this computer. The status becomes pending
    // because something waits at the backend.
    awaitResult(desk.sync().checkOnce());
    EXPECT_EQ(desk.sync().status(), SyncStatus::pending);
    EXPECT_EQ(desk.sync().pendingRemoteSummary().value(QStringLiteral("override_modified")), 2);
    desk.fullSync();
    ASSERT_EQ(desk.sync().status(), SyncStatus::success);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->value(QStringLiteral("session_added")), 1);
    // t1 changed only on the laptop: taken; t2 changed on both: this computer's version stays.
    EXPECT_EQ(desk.members("track_overrides").value("t1"), R"({"style":"trance"})");
    EXPECT_EQ(desk.members("track_overrides").value("t2"), R"({"style":"deep house"})");
    EXPECT_EQ(desk.prefs().getStringList(QStringLiteral("saved_sessions")).value_or(QStringList()).size(), 1);
    // The local file paths stay where they were.
    const JsonDocument mine = JsonDocument::parse(desk.text("analysis_cache_v1"));
    // The laptop pushed its copy of the library with null paths. Merged here, that must not wipe
    // the paths the desk has.
    EXPECT_EQ(mine.root().member("t1").member("track").string("filePath"), "/music/a.mp3");
    EXPECT_TRUE(m_log.contains(QStringLiteral("[CloudSync] OK. Pulled: ")));
}

// Two installations under one device id (a data folder copied before ids were bound to it): what
// one pushed after the other's last sync is pulled by the other, counted as waiting for it, and so
// merged, not taken as seen; what a device has merged is not sent to it again.
TEST_F(CloudSyncExchangeTest, APullBringsWhatAnotherInstallationPushedUnderTheSameId) {
    SyncDevice desk(backendUrl()), copy(backendUrl());
    for (SyncDevice* device : {&desk, &copy}) {
        awaitResult(
            device->prefs().setString(QStringLiteral("community_device_id"), QStringLiteral("mrv_shared")));
    }
    desk.setText("track_overrides", R"({"t1":{"style":"techno"}})");
    desk.setText("library_folders", "[]");
    desk.fullSync();
    ASSERT_EQ(desk.sync().status(), SyncStatus::success);
    // Asks the backend directly what it would send this device, without merging, so the test sees
    // the backend's view apart from what the service makes of it.
    const auto changesFor = [](SyncDevice& device) {
        const HttpResponse pulled =
            awaitResult(device.sync().signedDeviceGet(QStringLiteral("/sync/pull/"), true, 10s));
        EXPECT_EQ(pulled.status, 200);
        return JsonDocument::parse(pulled.body).root().member("changes").size();
    };
    EXPECT_EQ(changesFor(desk), 0);

    copy.setText("track_overrides", R"({"t2":{"style":"house"}})");
    copy.setText("library_folders", "[]");
    copy.fullSync();
    ASSERT_EQ(copy.sync().status(), SyncStatus::success);
    EXPECT_EQ(copy.members("track_overrides").value("t1"), R"({"style":"techno"})");

    // Asking doesn't use the changes up: the check right after this still has to count them as
    // waiting.
    EXPECT_GT(changesFor(desk), 0);
    awaitResult(desk.sync().checkOnce());
    EXPECT_GT(desk.sync().pendingRemoteTotal(), 0);
    // The desk writes its overrides without t2, which it has not pulled yet. Its base doesn't know
    // t2 either, so the merge has to read it as added by the other installation and not as removed
    // here.
    desk.setText("track_overrides", R"({"t1":{"style":"techno"},"t3":{"style":"dub"}})");
    desk.fullSync();
    ASSERT_EQ(desk.sync().status(), SyncStatus::success);
    EXPECT_EQ(changesFor(desk), 0);
    // The copy needs one more sync to receive t3, which the desk pushed after the copy's last
    // exchange. After it, both hold t1, t2 and t3.
    copy.fullSync();
    EXPECT_EQ(changesFor(copy), 0);
    for (SyncDevice* device : {&desk, &copy}) {
        const QHash<QString, QByteArray> overrides = device->members("track_overrides");
        EXPECT_EQ(overrides.value("t1"), R"({"style":"techno"})");
        EXPECT_EQ(overrides.value("t2"), R"({"style":"house"})");
        EXPECT_EQ(overrides.value("t3"), R"({"style":"dub"})");
    }
}

// A device that never synced is told how many entries of each store wait for it: counted when
// they were pushed, and counted from the stored text by a backend started again on its data.
TEST_F(CloudSyncExchangeTest, ANewDeviceIsToldTheInitialCountsBeforeAndAfterABackendRestart) {
    SyncDevice desk(backendUrl());
    desk.setText("analysis_cache_v1", "{\"t1\":" + analysisText("/music/a.mp3", "A") + ",\"t2\":" +
                                          analysisText("/music/b.mp3", "B") + "}");
    desk.setText("track_overrides", R"({"t1":{"style":"techno"}})");
    // Three stored sessions, of which two share an id and one has none; the count expected below
    // is 2. The point is that the count made at the push and the one made from the stored text
    // agree on such entries.
    awaitResult(desk.prefs().setStringList(
        QStringLiteral("saved_sessions"),
        {R"({"id":"s1","name":"Set"})", R"({"id":"s1","name":"Same id"})", R"({"name":"No id"})"}));
    desk.fullSync();
    ASSERT_EQ(desk.sync().status(), SyncStatus::success);

    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "counted at the push");
        if (restarted) {
            m_backend->stop();
            m_backend = std::make_unique<mirevo::backend::BackendServer>(m_backendDir.path(), kSyncFixtureKey);
            m_backend->start();
        }
        // A new device in each pass, since initial counts are told to one that has never synced.
        // It only checks and doesn't sync, so the second pass finds the backend's data as the
        // first did. The restarted backend has nothing but its folder to count from.
        SyncDevice laptop(backendUrl());
        awaitResult(laptop.sync().checkOnce());
        const SyncSummary summary = laptop.sync().pendingRemoteSummary();
        EXPECT_EQ(summary.value(QStringLiteral("analysis_initial")), 2);
        EXPECT_EQ(summary.value(QStringLiteral("override_initial")), 1);
        EXPECT_EQ(summary.value(QStringLiteral("session_initial")), 2);
    }
}

// What a sync tells it received counts the entries it changed here, one way for every store: each
// entry taken from the other computer, whole or merged with this computer's, and each removed.
// An entry this computer holds twice (an id stated twice) and keeps is no change.
TEST_F(CloudSyncExchangeTest, EveryStoreCountsTheEntriesThePullChangedHere) {
    // Each store's text; of the two kept as lists of texts, the list as JSON.
    using Stores = QList<std::pair<const char*, QByteArray>>;
    struct Case {
        const char* store;
        Stores there; // pushed first by the other computer
        Stores here;  // this computer's, at its first sync
        int changed;
    };
    // Traced for the overrides: t1 gets the artist from there beside the energy from here, which
    // is one change, and t3 is new, a second. t2, stated twice here and kept, adds none, so the
    // result is 2. In the folders row f1 is new and t1 ends with two folders, again 2, while f2
    // and t2 count for nothing.
    const Case cases[] = {
        {"overrides: one merged with this computer's, one new",
         {{"track_overrides", R"({"t1":{"artist":"A"},"t3":{"energy":"high"}})"}},
         {{"track_overrides", R"({"t1":{"energy":"low"},"t2":{"title":"X"},"t2":{"title":"X"}})"}},
         2},
        {"sessions",
         {{"saved_sessions", R"([{"id":"s1","name":"One"}])"}},
         {{"saved_sessions", R"([{"id":"s2","name":"Two"},{"id":"s2","name":"Two again"}])"}},
         1},
        {"folders and their tracks: one folder new, one track's folders merged",
         {{"library_folders", R"([{"id":"f1"}])"}, {"track_folders", R"({"t1":["f1"]})"}},
         {{"library_folders", R"([{"id":"f2"},{"id":"f2"}])"},
          {"track_folders", R"({"t1":["f2"],"t2":["f2"]})"}},
         2},
        {"collections",
         {{"smart_collections", R"([{"id":"c1"}])"}},
         {{"smart_collections", R"([{"id":"c2"},{"id":"c2"}])"}},
         1},
        {"favourites", {{"favorite_track_ids", R"(["t1","t3"])"}}, {{"favorite_track_ids", R"(["t2"])"}}, 2},
        {"library",
         {{"analysis_cache_v1", "{\"t1\":" + analysisText("/music/a.mp3", "A") + "}"}},
         {{"analysis_cache_v1", "{\"t2\":" + analysisText("/music/b.mp3", "B") + "}"}},
         1},
    };
    const auto hold = [](SyncDevice& device, const Stores& stores) {
        for (const auto& [key, text] : stores) {
            if (QByteArray(key) != "saved_sessions" && QByteArray(key) != "favorite_track_ids") {
                device.setText(key, text);
                continue;
            }
            // These two stores hold a list of texts, so the table's JSON is taken apart: a string
            // element gives its plain text, as for the ids of favourites, and an object its raw
            // JSON, as for a session.
            QStringList texts;
            const JsonDocument document = JsonDocument::parse(text);
            for (const JsonValue element : document.root().elements()) {
                texts.append(element.isString() ? element.toString() : QString::fromUtf8(element.raw()));
            }
            awaitResult(device.prefs().setStringList(QString::fromLatin1(key), texts));
        }
        device.root().markLocalChange(); // as the stores report their saves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        // With a shared backend, the stores of earlier rows would arrive in the pull too and raise
        // the count.
        CaseBackend backend;
        SyncDevice there(backend.url());
        hold(there, c.there);
        there.fullSync();
        ASSERT_EQ(there.sync().status(), SyncStatus::success);
        SyncDevice here(backend.url());
        hold(here, c.here);
        const SyncResult result = awaitResult(here.sync().fullSync());
        EXPECT_EQ(here.sync().status(), SyncStatus::success);
        EXPECT_EQ(result.pulled, c.changed);
        // Nothing new: nothing changed here.
        EXPECT_EQ(awaitResult(here.sync().fullSync()).pulled, 0);
    }
}

TEST_F(CloudSyncExchangeTest, ADeclinedConfirmationKeepsLocalDataAndStillTakesTheBackendsOwn) {
    SyncDevice other(backendUrl());
    other.setText("library_folders", R"([{"id":"f1","name":"Other"}])");
    other.fullSync();
    // Folder f1 is on the backend alone and f2 here alone, so they don't conflict. Declining
    // concerns conflicts, and f1 is still taken: it is appended after this computer's own folder.
    // The other computer then gets f2 behind its f1, so both have the same folders in an order of
    // their own.
    SyncDevice desk(backendUrl());
    desk.setText("library_folders", R"([{"id":"f2","name":"Mine"}])");
    desk.sync().setOnMobileConfirm([](int, SyncSummary) -> QCoro::Task<std::optional<bool>> { co_return false; });
    desk.fullSync();
    EXPECT_EQ(desk.sync().status(), SyncStatus::success);
    EXPECT_EQ(desk.text("library_folders"), R"([{"id":"f2","name":"Mine"},{"id":"f1","name":"Other"}])");
    EXPECT_TRUE(m_log.contains(QStringLiteral("[CloudSync] Usuario rechazó — se conservan los datos desktop en conflicto")));
    other.fullSync();
    EXPECT_EQ(other.text("library_folders"), R"([{"id":"f1","name":"Other"},{"id":"f2","name":"Mine"}])");
}

TEST_F(CloudSyncExchangeTest, AWrongKeyIsRefusedAndNoSecretReachesTheLog) {
    const QByteArray wrongKey = "another-key-that-the-backend-lacks";
    SyncDevice desk(backendUrl(), wrongKey);
    desk.setText("library_folders", "[]");
    desk.fullSync();
    EXPECT_EQ(desk.sync().status(), SyncStatus::error);
    EXPECT_EQ(desk.sync().lastError(), QStringLiteral("Pull failed: 401"));
    const QByteArray signature = syncSignature({}, QString::fromUtf8(wrongKey));
    // Looks through the captured log line by line for the key and for a signature made with it. A
    // message about a failed request is a likely place for either to slip in.
    for (const QString& line : m_log.lines()) {
        EXPECT_FALSE(line.contains(QString::fromUtf8(wrongKey))) << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromLatin1(signature))) << line.toStdString();
    }
}

TEST_F(CloudSyncExchangeTest, APlainHttpBackendBeyondThisMachineFailsAtOnce) {
    // The address has a name and password in it, so the test covers two things: plain http to
    // another machine is refused with a message that mentions https, and the message logged for it
    // leaves the password out.
    SyncDevice desk(QStringLiteral("http://user:pw@cloud.example.com"));
    desk.fullSync();
    EXPECT_EQ(desk.sync().status(), SyncStatus::error);
    EXPECT_TRUE(desk.sync().lastError().value_or(QString()).contains(QStringLiteral("https")));
    for (const QString& line : m_log.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("pw@"))) << line.toStdString();
    }
}

TEST_F(CloudSyncExchangeTest, AChangeDuringASyncReachesThePushAtClose) {
    SyncDevice desk(backendUrl());
    desk.setText("library_folders", "[]");
    // The change lands while the sync runs (after its pull, before its push ends).
    desk.sync().setOnFoldersPulled([&desk] { desk.root().markLocalChange(); });
    // The other computer pushes a folder first, so that the desk's sync has folders to pull and
    // the callback above really runs.
    SyncDevice other(backendUrl());
    other.setText("library_folders", R"([{"id":"f1","name":"Other"}])");
    other.fullSync();
    desk.fullSync();
    // The change came too late to be sure of being in this push, so the sync ends as pending and
    // not as success, and the flag stays set. Clearing it would lose the change at close.
    EXPECT_EQ(desk.sync().status(), SyncStatus::pending);
    EXPECT_TRUE(desk.sync().hasLocalChanges());
    // Without this the background sync could run the callback again and mark a new change, and the
    // flag would not be cleared.
    desk.sync().setOnFoldersPulled({});
    desk.setText("library_folders", R"([{"id":"f1","name":"Other"},{"id":"f3","name":"New"}])");
    awaitResult(desk.sync().syncOnBackground());
    EXPECT_FALSE(desk.sync().hasLocalChanges());
    EXPECT_TRUE(m_log.contains(QStringLiteral("[CloudSync] Background sync OK — datos subidos")));
    other.fullSync();
    EXPECT_TRUE(other.text("library_folders").contains("New"));
}

TEST_F(CloudSyncExchangeTest, ElevenChangedSyncsKeepTenBackupFilesAndPositionsAreChecked) {
    SyncDevice desk(backendUrl());
    desk.setText("library_folders", "[]");
    awaitResult(desk.prefs().setStringList(QStringLiteral("favorite_track_ids"), {"t9"}));
    // A sync over unchanged data takes no backup of its own.
    desk.fullSync();
    desk.fullSync();
    EXPECT_EQ(awaitResult(desk.sync().getSyncBackups()).size(), 1);
    // The two syncs above left one backup. Ten more, each with changed folders, make eleven, so
    // the oldest goes from the list and its file from the folder. They are made moments apart, so
    // keeping the newest of a day adds nothing to the ten.
    for (int i = 0; i < 10; ++i) {
        desk.setText("library_folders", QStringLiteral(R"([{"id":"f%1"}])").arg(i).toUtf8());
        desk.fullSync();
    }
    const QList<QByteArray> backups = awaitResult(desk.sync().getSyncBackups());
    EXPECT_EQ(backups.size(), 10);
    EXPECT_EQ(QDir(desk.dir() + "/sync_backups").entryList(QDir::Files).size(), 10);
    const JsonDocument newest = JsonDocument::parse(backups.first());
    EXPECT_TRUE(newest.root().member("file").isString());
    // Positions count from 0, the newest, so with ten backups the valid ones are 0 to 9; -1 and 10
    // lie just outside on either side and must be refused without a change.
    EXPECT_FALSE(awaitResult(desk.sync().restoreBackup(-1)));
    EXPECT_FALSE(awaitResult(desk.sync().restoreBackup(10)));
    awaitResult(desk.prefs().setStringList(QStringLiteral("favorite_track_ids"), {}));
    ASSERT_EQ(desk.sync().status(), SyncStatus::success);
    EXPECT_TRUE(awaitResult(desk.sync().restoreBackup(0)));
    EXPECT_EQ(desk.prefs().getStringList(QStringLiteral("favorite_track_ids")), QStringList{"t9"});
    // The restored stores are a change of this computer, pending until pushed.
    EXPECT_EQ(desk.sync().status(), SyncStatus::pending);
    EXPECT_TRUE(desk.sync().hasLocalChanges());
}

// A restore the disk refuses in part (one of its keys) leaves the stored data as it was, whole:
// the program stopped then starts with the data from before the restore. Once the disk takes
// writes again the whole restore is stored, marked pending.
TEST_F(CloudSyncExchangeTest, ARestoreTheDiskRefusesInPartIsStoredWholeOrNotAtAll) {
    SyncDevice desk(backendUrl());
    const char* keys[] = {"library_folders", "track_overrides", "smart_collections"};
    // Opens the file a second time with a store of its own, so it sees what is on disk and not
    // what the desk has in memory. The flag for a pending sync is added as the last item, because
    // it belongs to the restore and must appear together with it or not at all.
    const auto storedTexts = [&desk, &keys] {
        const auto file = SqlitePreferenceStore::open(desk.storePath());
        QByteArrayList texts;
        for (const char* key : keys) {
            texts.append(file->getStringUtf8(QString::fromLatin1(key)).value_or(QByteArray()));
        }
        texts.append(file->getBool(QStringLiteral("cloud_sync_pending_v1")).value_or(false) ? "pending" : "");
        return texts;
    };
    desk.setText("library_folders", R"([{"id":"f1"}])");
    desk.setText("track_overrides", R"({"t1":{"artist":"Backed up"}})");
    desk.setText("smart_collections", R"([{"id":"c1"}])");
    desk.fullSync(); // backs them up first
    desk.setText("library_folders", R"([{"id":"f2"}])");
    desk.setText("track_overrides", R"({"t1":{"artist":"Since"}})");
    desk.setText("smart_collections", R"([{"id":"c2"}])");
    settleWrites(desk.prefs());
    const QByteArrayList before = storedTexts();
    ASSERT_EQ(before.first(), R"([{"id":"f2"}])");

    // The trigger makes SQLite refuse one row, the one for smart_collections. It is set for both
    // INSERT and UPDATE because a key can be written either way. The other keys would be accepted,
    // so a restore written key by key would leave a half-restored file, which the comparison with
    // "before" would show.
    for (const char* op : {"INSERT", "UPDATE"}) {
        RawDatabase(desk.storePath())
            .exec(QByteArray("CREATE TRIGGER refuse_") + op + " BEFORE " + op +
                  " ON preferences WHEN NEW.key = 'smart_collections' BEGIN SELECT RAISE(ABORT, 'database or "
                  "disk is full'); END");
    }
    // The restore counts as done although the disk refuses it: memory has the restored data and
    // the status is pending. The file stays as it was until the writes are tried again.
    EXPECT_TRUE(awaitResult(desk.sync().restoreBackup(0)));
    EXPECT_EQ(desk.text("track_overrides"), R"({"t1":{"artist":"Backed up"}})") << "restored in memory";
    EXPECT_EQ(desk.sync().status(), SyncStatus::pending);
    settleWrites(desk.prefs());
    EXPECT_EQ(storedTexts(), before);

    for (const char* op : {"INSERT", "UPDATE"}) {
        RawDatabase(desk.storePath()).exec(QByteArray("DROP TRIGGER refuse_") + op);
    }
    // With the triggers gone, the retry has to store the whole set, including the keys that were
    // never refused themselves but were held back with the one that was.
    EXPECT_TRUE(awaitResult(desk.prefs().retryUnsaved()));
    EXPECT_EQ(storedTexts(), (QByteArrayList{R"([{"id":"f1"}])", R"({"t1":{"artist":"Backed up"}})",
                                             R"([{"id":"c1"}])", "pending"}));
}

// The last sync time and the backend clock's offset are stored as one change: a write the disk
// refuses leaves both as they were, so the next start never measures the new time against the old
// offset (or the other way round), whichever of the two the disk refuses; once it takes writes
// again, both new ones are stored.
TEST(SyncClockTest, TheLastSyncTimeAndTheClockOffsetAreStoredWholeOrNotAtAll) {
    const QString timeKey = QString::fromLatin1(CloudSyncService::kLastSyncKey);
    const QString offsetKey = QString::fromLatin1(CloudSyncService::kClockOffsetKey);
    // Each of the two keys is refused in its own pass. If they were written one after the other,
    // refusing the second would leave the first stored, whichever that is, so one of the passes
    // would fail.
    for (const QString& refused : {timeKey, offsetKey}) {
        SCOPED_TRACE(refused.toStdString());
        CaseBackend backend;
        SyncDevice desk(backend.url());
        const auto stored = [&] {
            const auto file = SqlitePreferenceStore::open(desk.storePath());
            return QStringList{file->getString(timeKey).value_or(QString()),
                               file->getString(offsetKey).value_or(QString())};
        };
        desk.fullSync();
        settleWrites(desk.prefs());
        const QStringList before = stored();
        ASSERT_FALSE(before.first().isEmpty());

        for (const char* op : {"INSERT", "UPDATE"}) {
            RawDatabase(desk.storePath())
                .exec((QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON preferences WHEN NEW.key = '%2' "
                                      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                           .arg(QLatin1String(op), refused))
                          .toUtf8()
                          .constData());
        }
        // Ten minutes in microseconds, 600,000,000. The offset has to come out above nine minutes
        // and not at ten exactly, since the time a request takes enters the measurement.
        backend.server().setClockOffset(std::int64_t(10) * 60 * 1000 * 1000);
        desk.fullSync();
        ASSERT_GT(desk.sync().backendClockOffsetUsec(), std::int64_t(9) * 60 * 1000 * 1000);
        settleWrites(desk.prefs());
        EXPECT_EQ(stored(), before);

        for (const char* op : {"INSERT", "UPDATE"}) {
            RawDatabase(desk.storePath()).exec(QByteArray("DROP TRIGGER refuse_") + op);
        }
        EXPECT_TRUE(awaitResult(desk.prefs().retryUnsaved()));
        // The expected values come from the service's memory after the second sync, so they are
        // the new time and the new offset, not those of the first sync stored as "before".
        EXPECT_EQ(stored(), (QStringList{utcIsoText(*desk.sync().lastSyncTime()),
                                         QString::number(desk.sync().backendClockOffsetUsec())}));
    }
}

// A backup file is, byte for byte, the backup object written whole by one writer, whether the
// store keeps the library entry by entry (over more entries than one run of the writer) or as one
// text (over more bytes than one run), with ids and texts holding every kind of byte that needs
// escaping.
TEST(SyncBackupFileTest, TheFileIsTheBackupObjectWrittenWhole) {
    const QString key = QStringLiteral("analysis_cache_v1");
    QList<PreferenceCollection::Entry> entries;
    const QByteArray padding(7000, 'w'); // 600 entries: over 512 entries and over 4 MB
    for (int i = 0; i < 600; ++i) {
        QString id = QStringLiteral("id-%1").arg(i);
        // Every fifth id, 120 of the 600, gets a quote, a backslash, a tab, a letter beyond ASCII
        // and a control character. Ids are escaped on another path than texts when the library is
        // kept by entries, so they need such bytes of their own. The padding alone comes to 600 ×
        // 7,000 = 4,200,000 bytes.
        if (i % 5 == 0) {
            id += QStringLiteral("\"q\\\t\u00e9") + QChar(1);
        }
        JsonWriter w;
        w.beginObject();
        w.field("title", QStringLiteral("quote \" backslash \\ line\nfeed tab\t \u00e9 \U0001F3B5 ") + QChar(0x1f) + QChar(0x7f));
        w.field("padding", std::string_view(padding.constData(), size_t(padding.size())));
        w.endObject();
        // Blanks between members are part of the stored text and escaped as well.
        entries.append({id, w.toUtf8().replace(",\"padding\"", ",\r\n\t\"padding\"")});
    }
    const PreferenceCollection kept(PreferenceCollection::Shape::object, entries);
    for (const bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "entry by entry" : "one text");
        TestRoot t;
        t.restart(SqlitePreferenceStore::Options{keyed});
        t.root().get<AnalysisCacheNotifier>(); // declares the key, as the program does
        if (keyed) {
            awaitResult(t.prefs().setCollection(key, kept));
        } else {
            awaitResult(t.prefs().setStringUtf8(key, kept.toText()));
        }
        ASSERT_EQ(t.prefs().getCollection(key, PreferenceCollection::Shape::object)->holdsWholeText(), !keyed);
        awaitResult(t.prefs().setStringList(QStringLiteral("saved_sessions"), {"{\"id\":\"s\\\"1\"}"}));
        awaitResult(t.prefs().setStringUtf8(QStringLiteral("track_overrides"), "{\"t\":{\"bpm\":128}}"));
        awaitResult(t.prefs().setStringList(QStringLiteral("favorite_track_ids"), {"a", "b\"c"}));
        CloudSyncService& sync = t.root().get<CloudSyncService>();
        QTemporaryDir backups;
        sync.setBackupFolder(backups.path());
        awaitResult(sync.saveBackupBeforeSync());

        const QList<QByteArray> listed = awaitResult(sync.getSyncBackups());
        ASSERT_EQ(listed.size(), 1);
        const JsonDocument summary = JsonDocument::parse(listed.first());
        EXPECT_EQ(summary.root().member("tracks").toDouble(), 600);
        QFile file(backups.path() + QLatin1Char('/') + summary.root().string("file"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray library = kept.toText();
        // Builds the expected file with one writer, in the member order of the backup. The
        // timestamp is taken from the listed summary, being the one value the test can't know
        // beforehand. Stores without data have to appear as null and not be left out.
        JsonWriter w;
        w.beginObject();
        w.field("timestamp", summary.root().string("timestamp"));
        w.field("analysis_cache", std::string_view(library.constData(), size_t(library.size())));
        w.key("saved_sessions");
        w.beginArray();
        w.value("{\"id\":\"s\\\"1\"}");
        w.endArray();
        w.field("track_overrides", "{\"t\":{\"bpm\":128}}");
        for (const char* absent : {"library_folders", "track_folders", "smart_collections"}) {
            w.key(absent);
            w.null();
        }
        w.key("favorites");
        w.beginArray();
        w.value("a");
        w.value("b\"c");
        w.endArray();
        w.endObject();
        // Compared as a condition, so that a failure doesn't print megabytes of text.
        EXPECT_TRUE(file.readAll() == w.toUtf8());
        settleWrites(t.prefs());
    }
}

// Backups listed with made-up times: a new one keeps the newest ten and, beyond them, the newest
// of each of the last seven days; the rest leave the list and their files go. The sync history
// offers every backup kept, each restoring its own file.
TEST(SyncBackupFileTest, RetentionKeepsTheNewestTenAndTheNewestOfEachOfTheLastSevenDays) {
    TestRoot t;
    CloudSyncService& sync = t.root().get<CloudSyncService>();
    QTemporaryDir backups;
    sync.setBackupFolder(backups.path());
    awaitResult(t.prefs().setStringUtf8(QStringLiteral("library_folders"), "[]"));

    const Timestamp now = Timestamp::now();
    const QDate today = now.toDateTime().toUTC().date();
    // A time on a day `daysAgo` before today, at that hour UTC: days apart whatever the hour now.
    const auto onDay = [&today](int daysAgo, int hour) {
        return Timestamp::fromDateTime(QDateTime(today.addDays(-daysAgo), QTime(hour, 0), Qt::UTC))
            .toUtcIso();
    };
    QStringList listed; // newest first, as the list is kept
    // Writes a small backup file and its entry for the list. The list itself is stored later in
    // one go, and its order is the order of the calls, so they have to be made from the newest to
    // the oldest.
    const auto list = [&](const QString& name, const QString& timestamp) {
        QFile file(backups.path() + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // A backup whose favourites name its file: a restore tells which one it read.
        file.write(QStringLiteral(R"({"timestamp":"%1","favorites":["%2"]})").arg(timestamp, name).toUtf8());
        JsonWriter w;
        w.beginObject();
        if (!timestamp.isEmpty()) {
            w.field("timestamp", timestamp);
        }
        w.field("file", name);
        w.field("digest", QStringLiteral("made-up-") + name);
        w.endObject();
        listed.append(w.toString());
    };
    // Twelve from the last moment (100 ms apart), all of today.
    for (int i = 1; i <= 12; ++i) {
        list(QStringLiteral("recent_%1.json").arg(i),
             Timestamp{now.usecSinceEpoch - i * 100000LL}.toUtcIso());
    }
    // Traced: the new backup and recent_1 to recent_9 are the newest ten. recent_10 to recent_12
    // go, because today already has a newer one. Of the older days, the noon ones of day 1, 3 and
    // 6 stay as the newest of their day and the morning ones go. Day 8 is outside the seven days,
    // and an entry without a time belongs to no day. That makes 10 + 3 = 13.
    list(QStringLiteral("day1_noon.json"), onDay(1, 12));
    list(QStringLiteral("day1_morning.json"), onDay(1, 9));
    list(QStringLiteral("day3_noon.json"), onDay(3, 12));
    list(QStringLiteral("day6_noon.json"), onDay(6, 12));
    list(QStringLiteral("day6_morning.json"), onDay(6, 9));
    list(QStringLiteral("day8_noon.json"), onDay(8, 12));
    list(QStringLiteral("untimed.json"), QString());
    awaitResult(t.prefs().setStringList(QString::fromLatin1(CloudSyncService::kBackupsKey), listed));

    awaitResult(sync.saveBackupBeforeSync());

    QStringList keptFiles;
    for (const QString& entry : t.prefs()
                                    .getStringList(QString::fromLatin1(CloudSyncService::kBackupsKey))
                                    .value_or(QStringList())) {
        keptFiles.append(JsonDocument::parse(entry.toUtf8()).root().string("file"));
    }
    ASSERT_EQ(keptFiles.size(), 13);
    EXPECT_TRUE(keptFiles.first().startsWith(QStringLiteral("backup_"))) << keptFiles.first().toStdString();
    // The new backup's name isn't known beforehand, so it is taken from the result after its
    // prefix was checked. The other names are stated in full.
    QStringList expected{keptFiles.first()};
    for (int i = 1; i <= 9; ++i) {
        expected.append(QStringLiteral("recent_%1.json").arg(i));
    }
    expected << QStringLiteral("day1_noon.json") << QStringLiteral("day3_noon.json")
             << QStringLiteral("day6_noon.json");
    EXPECT_EQ(keptFiles, expected);
    QStringList onDisk = QDir(backups.path()).entryList(QDir::Files);
    QStringList expectedOnDisk = expected;
    onDisk.sort();
    expectedOnDisk.sort();
    EXPECT_EQ(onDisk, expectedOnDisk);
    // The sync history lists all of them in that order: the oldest kept restores; a position past
    // them restores nothing.
    QStringList historyFiles;
    for (const QByteArray& entry : awaitResult(sync.getSyncBackups())) {
        historyFiles.append(JsonDocument::parse(entry).root().string("file"));
    }
    EXPECT_EQ(historyFiles, expected);
    EXPECT_TRUE(awaitResult(sync.restoreBackup(int(expected.size()) - 1)));
    EXPECT_EQ(t.prefs().getStringList(QStringLiteral("favorite_track_ids")),
              QStringList{QStringLiteral("day6_noon.json")});
    EXPECT_FALSE(awaitResult(sync.restoreBackup(int(expected.size()))));
    settleWrites(t.prefs());
}

TEST_F(CloudSyncExchangeTest, DetectedTracksComeNewestFirst) {
    SyncDevice desk(backendUrl());
    EXPECT_TRUE(awaitResult(desk.sync().pullDetectedTracks()).isEmpty());
    // The two posts are awaited one after the other, so "Second" is certain to be the later one
    // and has to come first in the list.
    for (const char* title : {"First", "Second"}) {
        const QByteArray body = QByteArray("{\"tracks\":[{\"title\":\"") + title + "\"}]}";
        const HttpResponse r = awaitResult(desk.sync().signedPost(QStringLiteral("/sync/detected-tracks"), body, 5s));
        ASSERT_EQ(r.status, 200);
    }
    const QList<BackendDetection> tracks = awaitResult(desk.sync().pullDetectedTracks());
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_TRUE(tracks.first().record.contains("Second"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[CloudSync] Pulled 2 detected tracks from backend")));
}

TEST_F(CloudSyncExchangeTest, MediaUploadsSendOnlyWhatTheBackendLacks) {
    SyncDevice desk(backendUrl());
    const QString engine = desk.dir() + "/engine";
    QDir().mkpath(engine + "/audio_backend/previews_cache");
    QDir().mkpath(engine + "/audio_backend/artwork_cache");
    auto write = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
    };
    write(engine + "/audio_backend/previews_cache/p1.mp3");
    write(engine + "/audio_backend/previews_cache/P2.MP3"); // capitals: not a preview
    write(engine + "/audio_backend/artwork_cache/img.jpeg");
    write(engine + "/audio_backend/artwork_cache/img2.png");
    // Uploads are read from this folder, so it has to be set before they are started. On the
    // backend the files are kept under their names without the ending: p1.mp3 as p1, img.jpeg as
    // img.
    desk.sync().setEngineDataFolder(engine);
    awaitResult(desk.sync().uploadLocalPreviews());
    awaitResult(desk.sync().uploadLocalArtwork());
    EXPECT_TRUE(QFile::exists(m_backendDir.path() + "/previews/p1"));
    EXPECT_FALSE(QFile::exists(m_backendDir.path() + "/previews/P2.MP3"));
    EXPECT_TRUE(QFile::exists(m_backendDir.path() + "/artwork/img"));
    EXPECT_TRUE(m_log.contains(QStringLiteral("[CloudSync] Artworks subidos: 2")));
    // The second round is judged by its log lines, so those of the first have to go. Otherwise
    // "Artworks subidos" from the first round would still be found.
    m_log.clear();
    awaitResult(desk.sync().uploadLocalPreviews());
    awaitResult(desk.sync().uploadLocalArtwork());
    EXPECT_TRUE(m_log.contains(QStringLiteral("[CloudSync] Previews: todas ya en Render (1)")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("[CloudSync] Artworks subidos")));
}

TEST_F(CloudSyncExchangeTest, TheNotifierFollowsTheClientUntilDisposed) {
    SyncDevice desk(backendUrl());
    desk.sync().markLocalChange();
    // The notifier is fetched after the change was marked, so it has to start from the service's
    // present state and not wait for the next event.
    CloudSyncNotifier& notifier = desk.root().get<CloudSyncNotifier>();
    EXPECT_EQ(notifier.state().status, SyncStatus::pending);
    EXPECT_TRUE(notifier.state().hasLocalChanges);
    notifier.dispose();
    // Changed after dispose(): the service now says error while the notifier keeps the pending it
    // had, which shows that it no longer listens.
    desk.sync().setStatus(SyncStatus::error);
    EXPECT_EQ(notifier.state().status, SyncStatus::pending);
}

// ---- odd replies ----

namespace {

// The handlers count on the server's threads while the test reads the counts on its own, so both
// are atomic.
struct OddBackend {
    LoopbackServer server;
    std::atomic<int> pullCalls{0};
    std::atomic<int> pushCalls{0};
};

} // namespace

TEST_F(CloudSyncExchangeTest, OddRepliesEndInErrorAndLoseNothing) {
    // The error has three readings: a null pointer expects a success, an empty text expects an
    // error whose wording isn't checked, and other texts must match exactly. The count of pull
    // calls shows whether the reply was tried again.
    struct Case {
        const char* name;
        int pullStatus;
        const char* pullBody;
        int pushStatus;
        bool hold;
        const char* error;
        int pullCalls;
    };
    // The 503 is answered with 200 from the second call on, so two calls are enough. A 400 would
    // be the same the next time and ends the sync after one. The backend that doesn't answer is
    // asked three times: once, and once more for each of the two delays SyncDevice sets.
    const Case cases[] = {
        {"a 503 then a 200 succeeds", 503, "{\"changes\":[]}", 200, false, nullptr, 2},
        {"a 400 is not retried", 400, "{}", 200, false, "Pull failed: 400", 1},
        {"a pull that is no JSON", 200, "{not json", 200, false, "", 1},
        {"a push answered 500", 200, "{\"changes\":[]}", 500, false, "Push failed: 500", 1},
        {"a backend that never answers", 200, "{}", 200, true, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OddBackend odd;
        odd.server.server().Get(R"(/sync/pending/(.+))", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"total\":0}", "application/json");
        });
        odd.server.server().Get(R"(/sync/pull/(.+))", [&odd, &c](const httplib::Request&, httplib::Response& res) {
            const int call = ++odd.pullCalls;
            if (c.hold) {
                odd.server.holdUntilReleased();
            }
            res.status = (c.pullStatus == 503 && call > 1) ? 200 : c.pullStatus;
            res.set_content(c.pullBody, "application/json");
        });
        odd.server.server().Post("/sync/push", [&odd, &c](const httplib::Request& req, httplib::Response& res) {
            ++odd.pushCalls;
            odd.server.record(req);
            res.status = c.pushStatus;
            res.set_content("{\"synced\":6}", "application/json");
        });
        odd.server.start();
        SyncDevice desk(odd.server.url());
        // Only the backend that never answers needs a short limit; the others answer at once, but a
        // loaded machine under the sanitizers can take longer than that to deliver the reply, which
        // would count as a silent backend and add a retry.
        SyncTimeouts quick;
        quick.pull = c.hold ? 300ms : 10s;
        quick.preCheck = c.hold ? 300ms : 10s;
        desk.sync().setTimeouts(quick);
        desk.setText("track_overrides", R"({"t1":{"style":"mine"}})");
        desk.setText("library_folders", "[]");
        desk.root().markLocalChange();
        desk.fullSync();
        if (c.error) {
            EXPECT_EQ(desk.sync().status(), SyncStatus::error);
            EXPECT_TRUE(desk.sync().hasLocalChanges());
            if (*c.error) {
                EXPECT_EQ(desk.sync().lastError(), QString::fromLatin1(c.error));
            }
            // The backup is made before the pull, so there has to be one even when the sync fails.
            EXPECT_TRUE(QDir(desk.dir() + "/sync_backups").entryList(QDir::Files).size() == 1);
        } else {
            EXPECT_EQ(desk.sync().status(), SyncStatus::success);
            EXPECT_FALSE(pushedBody(odd.server).root().isNull());
        }
        EXPECT_EQ(odd.pullCalls.load(), c.pullCalls);
        // Checked in each case, after success and failure alike: an odd reply must not touch the
        // override stored here.
        EXPECT_EQ(desk.text("track_overrides"), R"({"t1":{"style":"mine"}})");
        odd.server.stop();
    }
}

// The library is kept entry by entry once it has been saved; the backup, the pull of a track
// changed elsewhere and the push read it as its one text, put together in a worker: no read of the
// sync puts a collection's text together on the UI thread.
TEST_F(CloudSyncExchangeTest, ALibraryKeptEntryByEntryIsReadAsItsTextInWorkers) {
    LoopbackServer backend;
    backend.server().Get(R"(/sync/pending/(.+))", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"total\":0}", "application/json");
    });
    const auto analysisTitled = [](const char* id, const char* title) {
        AudioAnalysis analysis;
        analysis.track.filePath = QStringLiteral("/music/%1.mp3").arg(QString::fromLatin1(id));
        analysis.track.title = QString::fromLatin1(title);
        return analysis;
    };
    // One track changed on another device, as a phone pushes them: one change per track.
    const std::string pulledChange = R"({"changes":[{"data_type":"analysis","item_key":"t2","deleted":false,)"
                                     R"("payload":)" +
                                     analysisTitled("t2", "B").toJson().toStdString() + "}],\"total\":1}";
    // The first pull hands over the changed track and later ones nothing, so the second sync has
    // no remote change and its backup and push are judged alone. The counter is atomic because the
    // handler runs on a server thread.
    std::atomic<int> pulls{0};
    backend.server().Get(R"(/sync/pull/(.+))", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(++pulls == 1 ? pulledChange : std::string(R"({"changes":[],"total":0})"), "application/json");
    });
    backend.server().Post("/sync/push", [&backend](const httplib::Request& req, httplib::Response& res) {
        backend.record(req);
        res.set_content("{\"synced\":1}", "application/json");
    });
    backend.start();

    RecordingRoot device;
    AppRoot& root = device.root();
    root.settings().setCloudBackendUrl(backend.url());
    root.settings().setSyncSigningKey(QString::fromUtf8(kSyncFixtureKey));
    QTemporaryDir backups;
    CloudSyncService& sync = root.get<CloudSyncService>();
    sync.setBackupFolder(backups.path());
    sync.setRetryDelays({5, 5});
    awaitResult(sync.init());
    AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>();
    const QString key = QStringLiteral("analysis_cache_v1");
    const auto keptEntryByEntry = [&] {
        const std::optional<PreferenceCollection> stored =
            device.store().getCollection(key, PreferenceCollection::Shape::object);
        return stored && !stored->holdsWholeText();
    };
    const auto addSaved = [&](const char* id, const char* title) {
        cache.addAnalysis(QString::fromLatin1(id), analysisTitled(id, title));
        awaitResult(cache.saveToDisk());
    };
    // The list of ids is emptied at each recorded push, so what remains belongs to the last one.
    const auto lastPushedTracks = [&] {
        QStringList ids;
        for (const LoopbackServer::Seen& seen : backend.seen()) {
            if (seen.path != "/sync/push") {
                continue;
            }
            ids.clear();
            const JsonDocument body = JsonDocument::parse(QByteArray::fromStdString(seen.body));
            for (const JsonValue change : body.root().member("changes").elements()) {
                if (change.string("item_key") == QLatin1String("all_analysis")) {
                    for (const JsonMember track : change.member("payload").member("tracks").members()) {
                        ids.append(track.key);
                    }
                }
            }
        }
        return ids;
    };

    addSaved("t1", "A");
    ASSERT_TRUE(keptEntryByEntry());
    // The first sync finds t1 alone, backs it up, pulls t2 and pushes. That is why the older of
    // the two backups has one track while the notifier already lists two.
    awaitResult(sync.fullSync());
    ASSERT_EQ(sync.status(), SyncStatus::success) << sync.lastError().value_or(QString()).toStdString();
    ASSERT_EQ(cache.state().keys(), (QStringList{"t1", "t2"}));
    EXPECT_EQ(cache.state().value("t2")->track.title, QStringLiteral("B"));

    // Saved again, the library is kept entry by entry when the next sync (with nothing to pull)
    // backs it up, finds it not empty and pushes it.
    addSaved("t3", "C");
    ASSERT_TRUE(keptEntryByEntry());
    awaitResult(sync.fullSync());
    ASSERT_EQ(sync.status(), SyncStatus::success) << sync.lastError().value_or(QString()).toStdString();
    EXPECT_EQ(lastPushedTracks(), (QStringList{"t1", "t2", "t3"}));
    // The newest backup holds the library as the second sync found it, the oldest as the first did.
    const QList<QByteArray> listed = awaitResult(sync.getSyncBackups());
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(JsonDocument::parse(listed.first()).root().member("tracks").toDouble(), 3);
    EXPECT_EQ(JsonDocument::parse(listed.last()).root().member("tracks").toDouble(), 1);
    // Asked at the very end, so the zero covers the backup, merge and push of both syncs.
    EXPECT_EQ(device.store().textsPutTogetherHere(key), 0);
    awaitResult(sync.waitForMediaUploads());
    settleWrites(device.store());
}

TEST(SyncAnalysisHold, AdditionsMadeWhileTheSyncOwnsTheLibraryAreSavedOnTopOfWhatWasPulled) {
    TestRoot t;
    AnalysisCacheNotifier& cache = t.root().get<AnalysisCacheNotifier>();
    cache.setSaveDelay(5);
    cache.holdSaves();
    AudioAnalysis added;
    added.track.fileName = QStringLiteral("Added meanwhile.mp3");
    cache.addAnalysis(QStringLiteral("local"), added);
    // The save delay was set to 5, so a save that wasn't held back would have run well within this
    // wait. The key missing from the store is then the hold's doing.
    QTest::qWait(50);
    // Held: memory did not go to the store, where a pull now writes its library.
    EXPECT_FALSE(t.prefs().containsKey(QStringLiteral("analysis_cache_v1")));
    AnalysisMap pulledMap;
    AudioAnalysis pulled;
    pulled.track.fileName = QStringLiteral("Pulled.mp3");
    pulledMap.insert(QStringLiteral("remote"), makeAnalysisPtr(pulled));
    // Plays the part of the pull: the library is written straight to the store while the notifier
    // still has its own addition in memory.
    awaitResult(t.prefs().setStringUtf8(QStringLiteral("analysis_cache_v1"), AnalysisCacheNotifier::encode(pulledMap, {})));
    // Loading ends the hold and puts the two together: what was pulled comes first and the local
    // addition behind it. If the hold ended without loading, the next save would write memory over
    // the pulled library.
    awaitResult(cache.loadFromDisk());
    EXPECT_FALSE(cache.savesHeld());
    EXPECT_EQ(cache.state().keys(), (QList<QString>{QStringLiteral("remote"), QStringLiteral("local")}));
    // The merged library is saved after the short delay, so the store is asked again every 10 ms,
    // up to 200 times or about two seconds.
    for (int i = 0; i < 200 && !t.prefs().getStringUtf8(QStringLiteral("analysis_cache_v1")).value_or("").contains("local"); ++i) {
        QTest::qWait(10);
    }
    const QByteArray stored = t.prefs().getStringUtf8(QStringLiteral("analysis_cache_v1")).value_or(QByteArray());
    EXPECT_TRUE(stored.contains("\"remote\"") && stored.contains("\"local\"")) << stored.left(200).toStdString();
    settleWrites(t.prefs());
}

// A backend that keeps sending a byte now and then never stalls, so only the total limit ends it.
TEST_F(CloudSyncExchangeTest, ATricklingPullEndsTheSyncWithAnErrorWithinItsTotalLimit) {
    OddBackend odd;
    std::atomic<bool> stop{false};
    odd.server.server().Get(R"(/sync/pending/(.+))", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"total\":0}", "application/json");
    });
    odd.server.server().Get(R"(/sync/pull/(.+))", [&odd, &stop](const httplib::Request&, httplib::Response& res) {
        ++odd.pullCalls;
        // Sends one blank every 20 ms, 1,500 times, which is about 30 seconds. Blanks are allowed
        // before JSON, so nothing received so far is wrong in itself. The flag lets the handler
        // end early, and a failed write, once the client has gone, ends it as well.
        res.set_chunked_content_provider("application/json", [&stop](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 1500 && !stop; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (!sink.write(" ", 1)) {
                    return false;
                }
            }
            sink.done();
            return true;
        });
    });
    odd.server.start();
    SyncDevice desk(odd.server.url());
    // No delays mean no retries, so the single pull call counted at the end is the one the limit
    // cut off.
    desk.sync().setRetryDelays({});
    SyncTimeouts quick;
    // The pull's own limit is generous against a byte every 20 ms and must not be what ends the
    // sync; the 600 ms for the whole transfer are.
    quick.pull = 20s;
    quick.transferTotal = 600ms;
    desk.sync().setTimeouts(quick);
    desk.setText("library_folders", "[]");
    desk.root().markLocalChange();
    desk.fullSync();
    // Lets the handler finish its loop, so that stopping the server doesn't have to wait for the
    // rest of the 30 seconds.
    stop = true;
    EXPECT_EQ(desk.sync().status(), SyncStatus::error);
    EXPECT_TRUE(desk.sync().hasLocalChanges());
    // Ended by the limit, not by the body's end (which would fail as no JSON, 30 s later).
    const QString error = desk.sync().lastError().value_or(QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("no complete reply from"))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral(" within 600 ms"))) << error.toStdString();
    EXPECT_EQ(odd.pullCalls.load(), 1);
    odd.server.stop();
}

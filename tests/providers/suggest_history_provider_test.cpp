/*
 * Checks that the suggestion history keeps its entries as a JSON list under one preference key,
 * and that loading, recording and looking up agree on that text. A test plants a text with
 * store(), brings it into the notifier with load(), adds entries with record() and then compares
 * the notifier's state with stored(). After a restart of the root, load() has to run again before
 * the state is read. The log lines are part of what is checked, so the capture is cleared where a
 * test runs several cases.
 */
#include "providers/suggest_history_provider.h"

#include <QCoro/QCoroTask>

#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {

const QString kSuggestHistoryKey = QStringLiteral("suggest_history");

// The timestamp is fixed, so two calls with the same arguments give the same bytes. The tests rely
// on that when they build an expected text anew and compare it with the stored one.
QByteArray entryJson(const QString& source, const QString& suggested, const QString& action = "accepted") {
    return SuggestHistoryEntry{source, suggested, action,
                               *Timestamp::parseIso(QStringLiteral("2025-03-01T21:04:05.123456"))}
        .toJson();
}

class SuggestHistoryTest : public ::testing::Test {
protected:
    AppRoot& root() { return m_root.root(); }
    SuggestHistoryNotifier& history() { return root().get<SuggestHistoryNotifier>(); }
    PreferenceStore& prefs() { return m_root.prefs(); }
    void store(const QString& text) { QCoro::waitFor(prefs().setString(kSuggestHistoryKey, text)); }
    void load() { QCoro::waitFor(history().loadFromDisk()); }
    void record(const QString& action, const QString& source, const QString& suggested) {
        QCoro::waitFor(history().recordAction(action, source, suggested));
    }
    // An absent key and an empty text both come back as an empty string here.
    QString stored() { return prefs().getString(kSuggestHistoryKey).value_or(QString()); }

    TestRoot m_root;
    DebugLogCapture m_log;
};

} // namespace

TEST_F(SuggestHistoryTest, RecordedEntriesSurviveARestartToTheMicrosecond) {
    record("rejected", "a", "b");
    record("accepted", "a", "c");
    const QList<SuggestHistoryEntry> recorded = history().state();
    ASSERT_EQ(recorded.size(), 2);
    // The stored text is the entries' own JSON joined by bare commas, in the order they were
    // recorded.
    EXPECT_EQ(stored(),
              QString::fromUtf8("[" + recorded.at(0).toJson() + "," + recorded.at(1).toJson() + "]"));

    m_root.restart();
    load();
    EXPECT_EQ(history().state(), recorded);
    EXPECT_TRUE(m_log.contains(QStringLiteral("[SuggestHistory] Loaded: 2 entries")));
}

TEST_F(SuggestHistoryTest, LastActionIsTheNewestVerdictForThatPairInThatOrder) {
    // An action that is neither accepted nor rejected is loaded and handed back as it stands.
    store(QString::fromUtf8("[" + entryJson("a", "b", "something else") + "]"));
    load();
    EXPECT_EQ(history().lastAction("a", "b"), QStringLiteral("something else"));

    record("rejected", "a", "b");
    record("accepted", "a", "b");
    EXPECT_EQ(history().lastAction("a", "b"), QStringLiteral("accepted"));
    // One loaded entry and two recorded ones: a repeated pair adds an entry and replaces none.
    EXPECT_EQ(history().state().size(), 3);
    EXPECT_FALSE(history().lastAction("b", "a"));
    EXPECT_FALSE(history().lastAction("a", "z"));
}

TEST_F(SuggestHistoryTest, ARecordingBeyondAThousandDropsTheOldest) {
    QByteArray text = "[";
    for (int i = 0; i < 1000; ++i) {
        text += (i ? "," : "") + entryJson(QString::number(i), QStringLiteral("x"));
    }
    store(QString::fromUtf8(text + "]"));
    load();
    ASSERT_EQ(history().state().size(), 1000);

    // The list is full with sources 0 to 999, so this entry would be the 1001st: source 0 goes,
    // and source 1 becomes the first.
    record("rejected", "new", "x");
    const QList<SuggestHistoryEntry>& entries = history().state();
    EXPECT_EQ(entries.size(), 1000);
    EXPECT_EQ(entries.first().sourceTrackId, "1");
    EXPECT_EQ(entries.last().sourceTrackId, "new");
    m_root.restart();
    load();
    EXPECT_EQ(history().state().size(), 1000);
}

TEST_F(SuggestHistoryTest, AnEmptyListOrAbsentKeyLoadsNothing) {
    load();
    EXPECT_TRUE(history().state().isEmpty());
    store(QStringLiteral("[]"));
    load();
    EXPECT_TRUE(history().state().isEmpty());
    EXPECT_TRUE(m_log.contains(QStringLiteral("[SuggestHistory] Loaded: 0 entries")));
}

TEST_F(SuggestHistoryTest, AnUnreadableEntryIsLoggedAndWrittenBackInItsPlace) {
    // Three ways to be unreadable: no timestamp, a timestamp that does not parse, and an element
    // that is no object.
    const QByteArray cases[] = {
        R"({"sourceTrackId":"a","suggestedTrackId":"b","action":"accepted"})",
        R"({"sourceTrackId":"a","suggestedTrackId":"b","action":"accepted","timestamp":"soon"})",
        R"("accepted")",
    };
    for (const QByteArray& bad : cases) {
        store(QString::fromUtf8("[" + entryJson("1", "x") + "," + bad + "," + entryJson("2", "x") + "]"));
        m_log.clear();
        load();
        ASSERT_EQ(history().state().size(), 2) << bad.toStdString();
        EXPECT_EQ(m_log.count(QStringLiteral("[SuggestHistory] Error loading: ")), 1);
        EXPECT_TRUE(m_log.contains(QStringLiteral("[SuggestHistory] Loaded: 2 entries")));

        record("accepted", "3", "x");
        // Only the start is compared, since the new entry carries the time of its recording. The
        // closing comma shows that it was put after the kept ones.
        const QString expectedStart =
            QString::fromUtf8("[" + entryJson("1", "x") + "," + bad + "," + entryJson("2", "x") + ",");
        EXPECT_TRUE(stored().startsWith(expectedStart)) << stored().toStdString();
    }
}

TEST_F(SuggestHistoryTest, AStoredTextThatIsNoListIsBackedUpBeforeTheNextRecordingOverwritesIt) {
    // The first text is no JSON at all; the second is valid JSON, but an object where a list is
    // needed.
    const QString cases[] = {QStringLiteral("not json"), QStringLiteral(R"({"entries":[]})")};
    for (const QString& text : cases) {
        store(text);
        m_log.clear();
        load();
        EXPECT_TRUE(history().state().isEmpty());
        EXPECT_EQ(m_log.count(QStringLiteral("[SuggestHistory] Error loading: ")), 1);
        record("accepted", "a", "b");
        EXPECT_EQ(history().state().size(), 1);
        EXPECT_EQ(prefs().getString(kSuggestHistoryKey + QStringLiteral(".unreadable")), text) << text.toStdString();
        // Removed so that each round starts without a backup and the one it finds is its own.
        QCoro::waitFor(prefs().remove(kSuggestHistoryKey + QStringLiteral(".unreadable")));
    }
}

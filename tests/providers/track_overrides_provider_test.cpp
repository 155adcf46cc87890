/*
 * Follows user edits of track data from the notifier's setters down to the preference text, the
 * undo stack and the library list. An edit changes the notifier's state, saves the overrides as
 * one JSON object keyed by track id and marks a local change on the root; the library list lays
 * that state over the analysis cache. Undo steps come from the undo service and are handed back to
 * the notifier, which applies them. Edits are coroutines, so a test waits for them before it
 * relies on the stored text. A test that reads saved overrides back after a restart calls
 * loadFromDisk() first.
 */
#include "providers/track_overrides_provider.h"

#include <QSignalSpy>
#include <QCoro/QCoroTask>

#include "l10n/locale_notifier.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_tracks_provider.h"
#include "services/undo_service.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

namespace {

const QString kOverridesKey = QStringLiteral("track_overrides");

// The title and genre given here are what a library row shows as long as no override sets a title
// or a style.
AudioAnalysis analysisWithGenre(const QString& name, const QString& genre = QStringLiteral("techno")) {
    AudioAnalysis a;
    a.track.fileName = name + QStringLiteral(".mp3");
    a.track.title = name;
    a.genre = genre;
    return a;
}

// Comparing the titles as one list checks the rows' order, number and shown names at once.
QStringList titles(const QList<TrackMeta>& list) {
    QStringList result;
    for (const TrackMeta& t : list) {
        result.append(t.title);
    }
    return result;
}

class TrackOverridesTest : public ::testing::Test {
protected:
    // Undo steps are named in the language shown.
    void SetUp() override { QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))); }
    // A save left pending would be written by the root's destruction, whose store completes the
    // write on a later turn of the event loop; the last test of the run has none.
    void TearDown() override { QCoro::waitFor(cache().flushPendingSave()); }
    AppRoot& root() { return m_root.root(); }
    TrackOverridesNotifier& overrides() { return root().get<TrackOverridesNotifier>(); }
    AnalysisCacheNotifier& cache() { return root().get<AnalysisCacheNotifier>(); }
    LibraryTracksProvider& tracks() { return root().get<LibraryTracksProvider>(); }
    UndoService& undo() { return root().get<UndoService>(); }
    PreferenceStore& prefs() { return m_root.prefs(); }
    void set(const QString& id, TrackOverride o) {
        QCoro::waitFor(overrides().setOverride(id, std::move(o)));
    }
    // Fields left out of the update keep their value: setting only bpmAdjust, for instance, leaves
    // earlier notes alone.
    void update(const QString& id, OverrideFieldUpdate u) {
        QCoro::waitFor(overrides().updateOverrideField(id, u));
    }
    // Undo and redo as the shell applies them.
    void undoOnce() {
        // The direction passed below has to match the call the step came from, since a step holds
        // both an old and a new value.
        const std::optional<UndoAction> a = undo().undo();
        ASSERT_TRUE(a);
        QCoro::waitFor(overrides().applyUndoStep(*a, UndoAction::Direction::undo));
    }
    void redoOnce() {
        const std::optional<UndoAction> a = undo().redo();
        ASSERT_TRUE(a);
        QCoro::waitFor(overrides().applyUndoStep(*a, UndoAction::Direction::redo));
    }

    TestRoot m_root;
    DebugLogCapture m_log;
};

} // namespace

TEST_F(TrackOverridesTest, AnOverrideSurvivesARestartAndShowsInTheLibrary) {
    cache().addAnalysis("t1", analysisWithGenre("One"));
    TrackOverride o;
    o.title = QStringLiteral("Edited");
    o.tags = QStringList{QStringLiteral("warmup")};
    set("t1", o);
    set("ghost", TrackOverride{.style = QStringLiteral("dub")}); // no analysis: stored, no row
    EXPECT_EQ(titles(tracks().get()), QStringList{"Edited"});

    m_root.restart();
    // A row needs both stores: the analysis makes the row and the override gives it its title.
    // Both are therefore loaded before the list is read.
    QCoro::waitFor(cache().loadFromDisk());
    QCoro::waitFor(overrides().loadFromDisk());
    // The count is of overrides, not of rows: ghost is one of the two, though the list shows a
    // single title.
    EXPECT_TRUE(m_log.contains("[Overrides] Cargados: 2"));
    EXPECT_EQ(overrides().state().value("t1"), o);
    EXPECT_EQ(overrides().state().keys(), (QStringList{"t1", "ghost"}));
    EXPECT_EQ(titles(tracks().get()), QStringList{"Edited"});
}

TEST_F(TrackOverridesTest, LoadKeepsAnUnreadableEntryAndBacksUpAnUndecodableText) {
    // The entry b holds a number where a tag's text is expected. It alone is left out of the
    // state; a before it and c after it are loaded.
    QCoro::waitFor(prefs().setString(kOverridesKey, R"({"a":{"style":"house"},"b":{"tags":[1]},"c":{"notes":"n"}})"));
    QCoro::waitFor(overrides().loadFromDisk());
    EXPECT_EQ(overrides().state().keys(), (QStringList{"a", "c"}));
    EXPECT_EQ(m_log.count("[Overrides] Error cargando: b: "), 1);
    EXPECT_TRUE(m_log.contains("[Overrides] Cargados: 2"));

    set("d", TrackOverride{.title = QStringLiteral("D")});
    const JsonDocument stored = JsonDocument::parse(*prefs().getString(kOverridesKey));
    // Setting d rewrites the whole text, and b goes back with the very bytes it came with, so
    // editing one track does not cost another its unreadable data.
    EXPECT_EQ(stored.root()["b"].raw(), R"({"tags":[1]})");
    m_root.restart();
    QCoro::waitFor(overrides().loadFromDisk());
    EXPECT_EQ(overrides().state().keys(), (QStringList{"a", "c", "d"}));
    EXPECT_TRUE(overrides().unreadableEntries().contains("b"));

    // Here the text as a whole cannot be decoded, so there are no single entries to keep. The
    // state ends up empty, and the old text has to survive as a whole under a key of its own.
    QCoro::waitFor(prefs().setString(kOverridesKey, QStringLiteral("{broken")));
    QCoro::waitFor(overrides().loadFromDisk());
    EXPECT_TRUE(overrides().state().isEmpty());
    EXPECT_TRUE(m_log.contains("[Overrides] Error cargando: invalid JSON"));
    set("e", TrackOverride{});
    // Even an empty override counts as an edit that saves, and by the time it is done the broken
    // text must be found in the backup.
    EXPECT_EQ(prefs().getString(kOverridesKey + ".unreadable"), "{broken");

    // An absent or empty text gives an empty store without a log line.
    m_log.clear();
    QCoro::waitFor(prefs().setString(kOverridesKey, QString()));
    QCoro::waitFor(overrides().loadFromDisk());
    EXPECT_TRUE(overrides().state().isEmpty());
    EXPECT_TRUE(m_log.lines().isEmpty());
}

// Thousands of overrides are encoded in parts on all cores: the stored text still reads back as
// the same overrides in the same order, with an unreadable entry kept after them.
TEST_F(TrackOverridesTest, ThousandsOfOverridesAreStoredInPartsThatReadBackAsOne) {
    QCoro::waitFor(prefs().setString(kOverridesKey, R"({"bad":{"tags":[1]}})"));
    QCoro::waitFor(overrides().loadFromDisk());
    OverridesMap many;
    for (int i = 0; i < 9000; ++i) {
        // The quotes and the letter outside ASCII make each title depend on correct escaping and
        // encoding: entry 0 is titled Señor "0".
        TrackOverride o{.title = QStringLiteral("Se\u00f1or \"%1\"").arg(i)};
        // Every seventh override, from 0 to 8995, also carries tags, so the entries differ in
        // shape as well as in value.
        if (i % 7 == 0) {
            o.tags = QStringList{QStringLiteral("a"), QString::number(i)};
        }
        many.insert(QStringLiteral("id%1").arg(i), o);
    }
    QCoro::waitFor(overrides().setOverrides(many));

    const JsonDocument stored = JsonDocument::parse(*prefs().getString(kOverridesKey));
    // Parts encoded apart must join into a single object: one pair of braces around the whole and
    // a comma at each seam. A slip at a seam would show here or in the comparison after the
    // reload.
    ASSERT_TRUE(stored.root().isObject());
    EXPECT_EQ(stored.root()["bad"].raw(), R"({"tags":[1]})");
    m_root.restart();
    QCoro::waitFor(overrides().loadFromDisk());
    // The entry bad is not expected in the state; it is kept apart, among the unreadable ones.
    EXPECT_EQ(overrides().state(), many);
    EXPECT_TRUE(overrides().unreadableEntries().contains("bad"));
}

TEST_F(TrackOverridesTest, EveryChangeWritesAndReports) {
    QSignalSpy marks(&root(), &AppRoot::localChangeMarked);
    // Removing an id that has no override goes the whole way too: an empty object is written and a
    // change is marked, although the state was empty before.
    QCoro::waitFor(overrides().removeOverride("nobody"));
    EXPECT_EQ(marks.count(), 1);
    EXPECT_EQ(prefs().getString(kOverridesKey), "{}");

    set("a", TrackOverride{.style = QStringLiteral("house")});
    update("a", {.style = QStringLiteral("house")}); // same style: written, no undo step
    // The removal is the first mark, the set the second and the update to an equal style the
    // third.
    EXPECT_EQ(marks.count(), 3);
    EXPECT_FALSE(undo().canUndo());

    update("b", {.notes = QStringLiteral("cue at 1:00")}); // only notes, no override before
    TrackOverride notesOnly;
    notesOnly.notes = QStringLiteral("cue at 1:00");
    EXPECT_EQ(overrides().state().value("b"), notesOnly);
    EXPECT_FALSE(undo().canUndo());
    EXPECT_EQ(marks.count(), 4);

    update("b", {.bpmAdjust = 0.5});
    EXPECT_EQ(overrides().state().value("b").notes, "cue at 1:00"); // not cleared
    EXPECT_EQ(overrides().state().value("b").bpmAdjust, 0.5);
    QCoro::waitFor(overrides().removeOverride("b"));
    EXPECT_FALSE(overrides().state().contains("b"));
    // Four marks up to the notes, one for the tempo and one for the removal make six.
    EXPECT_EQ(marks.count(), 6);
    const JsonDocument stored = JsonDocument::parse(*prefs().getString(kOverridesKey));
    EXPECT_EQ(stored.root().size(), 1);
}

TEST_F(TrackOverridesTest, StyleChangesAreUndoneAndRedoneThroughTheStore) {
    cache().addAnalysis("t", analysisWithGenre("T", QStringLiteral("techno")));
    update("t", {.style = QStringLiteral("house")});
    ASSERT_TRUE(undo().canUndo());
    const UndoAction step = undo().undoStack().last();
    EXPECT_EQ(step.targetId, "t");
    // The step's id starts with the track's id and an underscore.
    EXPECT_TRUE(step.id.startsWith("t_"));
    EXPECT_EQ(step.description, QStringLiteral("genre → house"));
    EXPECT_EQ(step.oldValue, R"({"style":null})") << "only the field the change set";
    EXPECT_EQ(step.newValue, R"({"style":"house"})");

    update("t", {.notes = QStringLiteral("n")});
    update("t", {.style = QStringLiteral("trance")});
    // Two steps after three updates: the notes written in between add none.
    EXPECT_EQ(undo().undoStack().size(), 2);
    EXPECT_EQ(tracks().get().first().displayStyle, "trance");

    // Undo starts from the newest step: the first call goes from trance back to house, the second
    // from house back to no style at all.
    undoOnce();
    EXPECT_EQ(tracks().get().first().displayStyle, "house");
    undoOnce();
    // The notes written between the two changes are no part of either and stay; the display
    // record shows the analysis's genre again.
    EXPECT_EQ(overrides().state().value("t"), TrackOverride{.notes = QStringLiteral("n")});
    EXPECT_EQ(tracks().get().first().displayStyle, "techno");

    // The redos replay the steps in their first order, house and then trance, and leave the notes
    // as they are.
    redoOnce();
    redoOnce();
    TrackOverride expected;
    expected.style = QStringLiteral("trance");
    expected.notes = QStringLiteral("n");
    EXPECT_EQ(overrides().state().value("t"), expected);
}

TEST_F(TrackOverridesTest, ANamedChangeIsOneStepAndItsUndoSparesWhatChangedSince) {
    cache().addAnalysis("a", analysisWithGenre("A"));
    cache().addAnalysis("b", analysisWithGenre("B"));
    set("a", TrackOverride{.title = QStringLiteral("Mine"), .notes = QStringLiteral("keep")});
    // Takes an override by value and returns it edited, so fields it does not touch, such as a's
    // title and notes, pass through unchanged.
    const auto dub = [](TrackOverride o) {
        o.style = QStringLiteral("Dub");
        o.bpmAdjust = 1.5;
        return o;
    };
    // The id a is given twice, yet the step below counts two tracks, not three.
    QCoro::waitFor(overrides().editOverrides({"a", "b", "a"}, dub, QStringLiteral("Batch Edit (2 tracks)")));
    ASSERT_EQ(undo().undoStack().size(), 1) << "one change of the DJ's, one step";
    EXPECT_EQ(undo().undoStack().last().trackCount(), 2);
    // Edits made since by another hand (a sync): one of a field the step set, one of another.
    TrackOverride since = overrides().state().value("a");
    since.style = QStringLiteral("Minimal");
    since.artist = QStringLiteral("B2");
    set("a", since);
    EXPECT_EQ(undo().undoStack().size(), 1) << "a change without a name is no step";

    undoOnce();
    // The step set two fields on a. The style is no longer the Dub it wrote, so Minimal stays; the
    // tempo is still 1.5, so it is taken back. Artist, title and notes were never part of the
    // step.
    EXPECT_EQ(overrides().state().value("a"), (TrackOverride{.style = QStringLiteral("Minimal"),
                                                             .artist = QStringLiteral("B2"),
                                                             .title = QStringLiteral("Mine"),
                                                             .notes = QStringLiteral("keep")}));
    EXPECT_TRUE(overrides().state().value("b").isEmpty());
    redoOnce();
    // Redo spares later edits in the same way: a's style is Minimal rather than the value before
    // the step, so it stays, while the tempo, which undo had cleared, becomes 1.5 again.
    EXPECT_EQ(overrides().state().value("a").style, QStringLiteral("Minimal"));
    EXPECT_EQ(overrides().state().value("a").bpmAdjust, 1.5);
    EXPECT_EQ(overrides().state().value("b"),
              (TrackOverride{.style = QStringLiteral("Dub"), .bpmAdjust = 1.5}));

    // A named change that changes nothing is no step; a named removal is one.
    QCoro::waitFor(overrides().setOverride("a", overrides().state().value("a"), QStringLiteral("Same")));
    EXPECT_EQ(undo().undoStack().size(), 1);
    QCoro::waitFor(overrides().removeOverride("b", QStringLiteral("Edit Track: b")));
    // The batch step, back on the stack after its redo, and the removal make two.
    ASSERT_EQ(undo().undoStack().size(), 2);
    undoOnce();
    EXPECT_EQ(overrides().state().value("b"),
              (TrackOverride{.style = QStringLiteral("Dub"), .bpmAdjust = 1.5}));

    // A whole library's change, worked out in workers both ways, is still one step.
    QStringList many;
    for (int i = 0; i < 2500; ++i) {
        many.append(QStringLiteral("m%1").arg(i));
    }
    QCoro::waitFor(overrides().editOverrides(many, dub, QStringLiteral("Batch Edit (2500 tracks)")));
    // The step just made covers the 2500 new ids only; a and b belong to the earlier one.
    ASSERT_EQ(undo().undoStack().last().trackCount(), 2500);
    // Created after the batch edit, so it counts only what the undo marks.
    QSignalSpy marks(&root(), &AppRoot::localChangeMarked);
    undoOnce();
    EXPECT_EQ(marks.count(), 1) << "one save for the whole step";
    EXPECT_TRUE(overrides().state().value("m2499").isEmpty());
    EXPECT_EQ(overrides().state().value("a").bpmAdjust, 1.5) << "outside the step";
}

TEST_F(TrackOverridesTest, LibraryListFollowsTheCacheOrderAndRebuildsOnlyWhatChanged) {
    for (const char* name : {"A", "B", "C"}) {
        cache().addAnalysis(name, analysisWithGenre(name));
    }
    EXPECT_EQ(titles(tracks().get()), (QStringList{"A", "B", "C"}));
    // The count belongs to the latest rebuild and is read after get(). Here all three rows are
    // new.
    EXPECT_EQ(tracks().lastRebuildCount(), 3);

    cache().addAnalysis("B", analysisWithGenre("B2")); // replaced: keeps its row
    cache().addAnalysis("D", analysisWithGenre("D"));  // new: last
    EXPECT_EQ(titles(tracks().get()), (QStringList{"A", "B2", "C", "D"}));
    // Both changes made since the last get() are counted together: B and D are built, while A and
    // C are taken over as they were.
    EXPECT_EQ(tracks().lastRebuildCount(), 2);

    QSignalSpy changed(&tracks(), &Observable::changed);
    set("C", TrackOverride{.title = QStringLiteral("C edited")});
    EXPECT_GE(changed.count(), 1); // delivered while the save was awaited
    EXPECT_EQ(titles(tracks().get()), (QStringList{"A", "B2", "C edited", "D"}));
    EXPECT_EQ(tracks().lastRebuildCount(), 1);

    // Without its override, C shows the title of its analysis again and keeps its place in the
    // list.
    QCoro::waitFor(overrides().removeOverride("C"));
    EXPECT_EQ(titles(tracks().get()), (QStringList{"A", "B2", "C", "D"}));

    // A copy of the cache's state without A is put in place as a whole. The remaining rows are
    // unchanged, so dropping one builds none.
    AnalysisMap fewer = cache().state();
    fewer.remove("A");
    cache().setState(fewer);
    EXPECT_EQ(titles(tracks().get()), (QStringList{"B2", "C", "D"}));
    EXPECT_EQ(tracks().lastRebuildCount(), 0);

    // The family gives a value for one track id. D has an analysis but no override, so the value
    // is empty until the set below, and the same reference then shows the new override.
    Computed<std::optional<TrackOverride>>& one = root().get<TrackOverrideFamily>()("D");
    EXPECT_FALSE(one.get());
    set("D", TrackOverride{.artist = QStringLiteral("X")});
    ASSERT_TRUE(one.get());
    EXPECT_EQ(one.get()->artist, "X");
}

TEST_F(TrackOverridesTest, ManyOverridesAreSetOrRemovedWithOneStateChangeOneWriteAndOneReport) {
    set("a", TrackOverride{.style = QStringLiteral("house")});
    set("b", TrackOverride{.notes = QStringLiteral("keep")});
    QSignalSpy marks(&root(), &AppRoot::localChangeMarked);
    // Counted by the watcher from here on, so the two sets above are in neither this number nor
    // the marks.
    int changes = 0;
    QObject context;
    overrides().watch(&context, [&] { ++changes; });

    OverridesMap batch;
    // The new id c goes in ahead of the present id a, so the order checked below cannot come from
    // the batch's own order: a stays first and c is appended after b.
    batch.insert("c", TrackOverride{.trackType = QStringLiteral("peak")});
    batch.insert("a", TrackOverride{.style = QStringLiteral("techno")});
    QCoro::waitFor(overrides().setOverrides(batch));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(marks.count(), 1);
    EXPECT_EQ(overrides().state().keys(), (QStringList{"a", "b", "c"})) << "a present id keeps its place";
    EXPECT_EQ(overrides().state().value("a").style, "techno");

    // An id without an override does no harm in a batch: a and c go, nobody is passed over, and it
    // is still one change and one mark.
    QCoro::waitFor(overrides().removeOverrides({"a", "c", "nobody"}));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(marks.count(), 2);
    EXPECT_EQ(overrides().state().keys(), QStringList{"b"});
    const JsonDocument stored = JsonDocument::parse(*prefs().getString(kOverridesKey));
    EXPECT_EQ(stored.root().size(), 1);
}

// Edits of a few tracks and of thousands (made in a worker) end alike, with one state change
// and one write; a change made while the worker edits stays, and the edits go over it.
TEST_F(TrackOverridesTest, EditsOfManyTracksEndLikeEditsOfFewAndKeepAChangeMadeMeanwhile) {
    const auto retype = [](TrackOverride o) {
        o.trackType = QStringLiteral("peak");
        return o;
    };
    // The two sizes take the two routes, a few tracks and thousands in a worker, and have to meet
    // the same expectations.
    for (const int count : {3, 5000}) {
        SCOPED_TRACE(count);
        m_root.restart();
        set("t0", TrackOverride{.style = QStringLiteral("house"), .notes = QStringLiteral("keep")});
        QStringList ids;
        for (int i = 0; i < count; ++i) {
            ids.append(QStringLiteral("t%1").arg(i));
        }
        int changes = 0;
        QObject context;
        overrides().watch(&context, [&] { ++changes; });
        // A QCoro task starts running when it is called, so the edit is already under way when the
        // next call is made, and neither has been waited for yet.
        QCoro::Task<> editing = overrides().editOverrides(ids, retype);
        // Made while the edits of thousands are in a worker: kept, and edited over.
        QCoro::Task<> meanwhile = overrides().setOverride("t0", TrackOverride{.title = QStringLiteral("meanwhile")});
        QCoro::waitFor(std::move(editing));
        QCoro::waitFor(std::move(meanwhile));
        // One change for the whole edit and one for the override set meanwhile. The first set of
        // t0 came before the watcher and is not counted.
        EXPECT_EQ(changes, 2);
        EXPECT_EQ(overrides().state().size(), count);
        EXPECT_EQ(overrides().state().value("t0").title, QStringLiteral("meanwhile"));
        // Only in the large round does the edit land over the override set meanwhile. With three
        // tracks the order is the other way round, so t0's type is not asked for there.
        if (count > 1000) {
            EXPECT_EQ(overrides().state().value("t0").trackType, QStringLiteral("peak"));
        }
        EXPECT_EQ(overrides().state().value("t1"), TrackOverride{.trackType = QStringLiteral("peak")});
        EXPECT_EQ(overrides().state().value(ids.last()), TrackOverride{.trackType = QStringLiteral("peak")});
        // The track t0 was there first and the edit adds the others in the order of the ids given,
        // so the keys match that list exactly.
        EXPECT_EQ(overrides().state().keys(), ids);
        const JsonDocument stored = JsonDocument::parse(*prefs().getString(kOverridesKey));
        EXPECT_EQ(stored.root().size(), count);
    }
}

// Saves encode in a worker: the latest snapshot wins, every caller resumes with its change in
// the store, and a save still in a worker when the program ends is written then.
TEST_F(TrackOverridesTest, SavesInAWorkerLatestWinsAndNothingIsLostAtClose) {
    QSignalSpy marks(&root(), &AppRoot::localChangeMarked);
    // Three changes are started without waiting in between, so their saves can overlap.
    QCoro::Task<> first = overrides().setOverride("a", TrackOverride{.style = QStringLiteral("house")});
    QCoro::Task<> second = overrides().setOverride("b", TrackOverride{.style = QStringLiteral("dub")});
    QCoro::Task<> third = overrides().updateOverrideField("a", {.notes = QStringLiteral("n")});
    // The first caller resumes only once a snapshot holding its change is in the store.
    QCoro::waitFor(std::move(first));
    const JsonDocument afterFirst = JsonDocument::parse(*prefs().getString(kOverridesKey));
    // Only a's style is certain at this point. Whether b and the notes are already in the stored
    // snapshot depends on timing, so they are checked after their own callers have resumed.
    EXPECT_EQ(afterFirst.root()["a"]["style"].toString(), QStringLiteral("house"));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(third));
    EXPECT_FALSE(overrides().hasPendingSave());
    const JsonDocument stored = JsonDocument::parse(*prefs().getString(kOverridesKey));
    EXPECT_EQ(stored.root().size(), 2);
    EXPECT_EQ(stored.root()["a"]["notes"].toString(), QStringLiteral("n"));
    EXPECT_EQ(stored.root()["b"]["style"].toString(), QStringLiteral("dub"));
    // How many snapshots are written depends on timing too: one may hold all three changes, or
    // each may get its own.
    EXPECT_GE(marks.count(), 1);
    EXPECT_LE(marks.count(), 3);

    // Not awaited: the root goes away while the encoding may still be in a worker.
    fireAndForget(overrides().setOverride("c", TrackOverride{.title = QStringLiteral("Closing")}),
                  "override save at close");
    m_root.restart();
    // The title read back below can only come from the stored text, which shows that the save
    // nobody waited for was finished when the root went away.
    QCoro::waitFor(overrides().loadFromDisk());
    EXPECT_EQ(overrides().state().keys(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(overrides().state().value("c").title, QStringLiteral("Closing"));
}

namespace {

// The import's two steps (built in a worker, then put in place) end where one
// updateOverrideFields call ends, undo step included; over a state changed between the steps,
// the updates go over the present state and the change made meanwhile stays.
TEST_F(TrackOverridesTest, PreparedFieldUpdatesEndAsOneCallAndKeepAChangeMadeMeanwhile) {
    set("a", TrackOverride{.style = QStringLiteral("house"), .notes = QStringLiteral("keep")});
    // Taken as a baseline, so the check below counts only what applying the prepared updates adds.
    const int stepsBefore = int(undo().undoStack().size());
    QCoro::Task<TrackOverridesNotifier::PreparedFields> preparing = overrides().prepareOverrideFields(
        {{"a", {.style = QStringLiteral("dub")}}, {"b", {.bpmAdjust = 1.5}}});
    TrackOverridesNotifier::PreparedFields prepared = QCoro::waitFor(std::move(preparing));
    EXPECT_EQ(overrides().state().value("a").style, QStringLiteral("house"))
        << "nothing changes before it is applied";
    QCoro::waitFor(overrides().applyPrepared(std::move(prepared)));
    EXPECT_EQ(overrides().state().value("a"),
              (TrackOverride{.style = QStringLiteral("dub"), .notes = QStringLiteral("keep")}));
    EXPECT_EQ(overrides().state().value("b"), TrackOverride{.bpmAdjust = 1.5});
    // Two tracks in one call give one step, described by its style change even though b only had
    // its tempo set.
    ASSERT_EQ(undo().undoStack().size(), stepsBefore + 1);
    EXPECT_EQ(undo().undoStack().last().description, QStringLiteral("genre → dub"));

    QCoro::Task<TrackOverridesNotifier::PreparedFields> again =
        overrides().prepareOverrideFields({{"a", {.notes = QStringLiteral("new")}}});
    // Set between preparing and applying: the preparation began from a state without c, so putting
    // its result in place as a whole would lose c.
    QCoro::Task<> meanwhile =
        overrides().setOverride("c", TrackOverride{.title = QStringLiteral("meanwhile")});
    // The inner wait finishes the preparation, and only then is its result applied over the state
    // as it is by now.
    QCoro::waitFor(overrides().applyPrepared(QCoro::waitFor(std::move(again))));
    QCoro::waitFor(std::move(meanwhile));
    EXPECT_EQ(overrides().state().value("c").title, QStringLiteral("meanwhile"));
    EXPECT_EQ(overrides().state().value("a"),
              (TrackOverride{.style = QStringLiteral("dub"), .notes = QStringLiteral("new")}));
    // The stored text must hold both the change made meanwhile and the prepared one, not just the
    // state in memory.
    const JsonDocument stored = JsonDocument::parse(*prefs().getString(kOverridesKey));
    EXPECT_EQ(stored.root()["c"]["title"].toString(), QStringLiteral("meanwhile"));
    EXPECT_EQ(stored.root()["a"]["notes"].toString(), QStringLiteral("new"));
}

} // namespace

#include "providers/library_tracks_provider.h"

#include <QCoro/QCoroTask>

#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/smart_collections_providers.h"
#include "providers/track_overrides_provider.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

QCoro::Task<> nothingMore() {
    co_return;
}

AudioAnalysis analysisWithEnergy(const QString& name, int energy = 5) {
    AudioAnalysis a;
    a.track.fileName = name + QStringLiteral(".mp3");
    a.track.title = name;
    a.energy.energyDJ = energy;
    a.analyzedAt = *Timestamp::parseIso(QStringLiteral("2025-01-01T10:00:00.000"));
    return a;
}

class LibraryTracksTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs inside a reload, after the list's own worker started.
        tracks();
        cache().addReplacementPreparer(this, [this](const AnalysisMap&) {
            if (m_meanwhile) {
                std::exchange(m_meanwhile, {})();
            }
            return nothingMore();
        });
    }
    void TearDown() override {
        cache().removeReplacementPreparer(this);
        QCoro::waitFor(cache().flushPendingSave());
    }
    AnalysisCacheNotifier& cache() { return m_root.root().get<AnalysisCacheNotifier>(); }
    TrackOverridesNotifier& overrides() { return m_root.root().get<TrackOverridesNotifier>(); }
    LibraryTracksProvider& tracks() { return m_root.root().get<LibraryTracksProvider>(); }
    void set(const QString& id, TrackOverride o) { QCoro::waitFor(overrides().setOverride(id, std::move(o))); }
    void add(std::initializer_list<const char*> names) {
        AnalysisMap batch;
        for (const char* name : names) {
            batch.insert(name, makeAnalysisPtr(analysisWithEnergy(name)));
        }
        cache().addAll(batch);
    }

    // The list as a computation from scratch makes it.
    QList<TrackMeta> fromScratch() {
        QList<TrackMeta> list;
        for (const AnalysisMap::Entry& e : cache().state()) {
            list.append(TrackMeta::fromAnalysis(e.key, *e.value, overrides().state().find(e.key)));
        }
        return list;
    }

    TestRoot m_root;
    std::function<void()> m_meanwhile;
};

// Each change is applied to the state the previous ones left, so every kind of patch also runs
// on a list that earlier patches produced.
TEST_F(LibraryTracksTest, EveryKindOfChangeGivesTheListOfAComputationFromScratch) {
    struct Case {
        const char* name;
        std::function<void()> change;
        qsizetype rebuilt;
        bool keptPlaces = true; // the change is told as a patch of the version before
    };
    const QList<Case> cases = {
        {"first analyses", [&] { add({"A", "B", "C", "D", "E"}); }, 5, false},
        {"override set", [&] { set("C", TrackOverride{.title = QStringLiteral("C edited")}); }, 1},
        {"override of a field the record does not show",
         [&] { set("D", TrackOverride{.notes = QStringLiteral("n")}); }, 0},
        {"shown field added to that override",
         [&] { set("D", TrackOverride{.energy = QStringLiteral("peak"), .notes = QStringLiteral("n")}); }, 1},
        {"override removed", [&] { QCoro::waitFor(overrides().removeOverride("C")); }, 1},
        {"override of an id outside the library",
         [&] { set("nowhere", TrackOverride{.style = QStringLiteral("x")}); }, 0},
        {"analyses added", [&] { add({"F", "G"}); }, 2},
        {"analysis replaced", [&] { cache().addAnalysis("B", analysisWithEnergy("B", 9)); }, 1},
        {"replacement, addition and override before one read",
         [&] {
             cache().addAnalysis("A", analysisWithEnergy("A2"));
             add({"H"});
             set("E", TrackOverride{.artist = QStringLiteral("Someone")});
         },
         3},
        {"override on a replaced analysis",
         [&] {
             cache().addAnalysis("F", analysisWithEnergy("F2"));
             set("F", TrackOverride{.style = QStringLiteral("house")});
         },
         1},
        {"track removed",
         [&] {
             AnalysisMap fewer = cache().state();
             fewer.remove("C");
             cache().setState(fewer);
         },
         0},
        {"tracks reordered with an override changed",
         [&] {
             AnalysisMap reordered;
             const AnalysisMap& current = cache().state();
             for (qsizetype i = current.size() - 1; i >= 0; --i) {
                 reordered.insert(current.keyAt(i), current.valueAt(i));
             }
             cache().setState(reordered);
             set("G", TrackOverride{.trackType = QStringLiteral("opener")});
         },
         1, false},
        {"track removed while another is added",
         [&] {
             AnalysisMap next = cache().state();
             next.remove("D");
             next.insert("I", makeAnalysisPtr(analysisWithEnergy("I")));
             cache().setState(next);
         },
         1},
        {"the first and last removed, one replaced and one overridden in between",
         [&] {
             AnalysisMap next = cache().state();
             next.remove(next.keyAt(0));
             next.remove(next.keyAt(next.size() - 1));
             next.insert(next.keyAt(1), makeAnalysisPtr(analysisWithEnergy("second", 2)));
             cache().setState(next);
             set(next.keyAt(2), TrackOverride{.title = QStringLiteral("third")});
         },
         2},
        {"library emptied", [&] { cache().clear(); }, 0},
        {"library filled again", [&] { add({"A", "B"}); }, 2},
    };
    // A follower's own copy of the last version (not sharing the list, so that the provider
    // still patches in place), brought up to date from each patch alone: removals, then the
    // rebuilt records, then additions.
    QList<TrackMeta> followed;
    quint64 followedVersion = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const QList<TrackMeta>& list = tracks().get();
        EXPECT_EQ(list, fromScratch());
        EXPECT_EQ(tracks().lastRebuildCount(), c.rebuilt);
        EXPECT_EQ(tracks().version(), followedVersion + 1);
        const LibraryTracksProvider::Patch& patch = tracks().lastPatch();
        EXPECT_EQ(patch.from != 0, c.keptPlaces);
        if (patch.from != 0) {
            EXPECT_EQ(patch.from, followedVersion);
            EXPECT_EQ(patch.previousSize, followed.size());
            EXPECT_TRUE(std::is_sorted(patch.rebuilt.cbegin(), patch.rebuilt.cend()));
            EXPECT_TRUE(std::is_sorted(patch.removed.cbegin(), patch.removed.cend()));
            EXPECT_LE(qsizetype(patch.rebuilt.size()), c.rebuilt);
            for (auto r = patch.removed.crbegin(); r != patch.removed.crend(); ++r) {
                followed.removeAt(*r);
            }
            const qsizetype kept = followed.size();
            for (const qsizetype i : patch.rebuilt) {
                ASSERT_LT(i, kept);
                followed[i] = list.at(i);
            }
            for (qsizetype i = kept; i < list.size(); ++i) {
                followed.append(list.at(i));
            }
            EXPECT_EQ(followed, list);
        }
        followed = QList<TrackMeta>(list.cbegin(), list.cend());
        followedVersion = tracks().version();
    }
}

// The first list of a large library is built on all cores: the same records in the same order,
// each with its own override.
TEST_F(LibraryTracksTest, AFirstListOfALargeLibraryIsTheListFromScratch) {
    AnalysisMap library;
    for (int i = 0; i < 5000; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        library.insert(id, makeAnalysisPtr(analysisWithEnergy(id, i % 10)));
    }
    cache().addAll(library);
    for (const int i : {0, 255, 256, 4999}) {
        set(QStringLiteral("t%1").arg(i), TrackOverride{.title = QStringLiteral("edited %1").arg(i)});
    }
    EXPECT_EQ(tracks().get(), fromScratch());
    EXPECT_EQ(tracks().lastRebuildCount(), 5000);
    EXPECT_EQ(tracks().get().at(256).title, QStringLiteral("edited 256"));

    // Held by a view (the collections hold the list they match), the large list is not patched in
    // place by the next edit: one record built anew and told as the patch, the view's list as it was.
    const QList<TrackMeta> held = tracks().get();
    const QList<TrackMeta> heldBefore(held.cbegin(), held.cend());
    const quint64 version = tracks().version();
    set(QStringLiteral("t300"), TrackOverride{.title = QStringLiteral("edited 300")});
    EXPECT_EQ(tracks().get(), fromScratch());
    EXPECT_EQ(tracks().get().at(300).title, QStringLiteral("edited 300"));
    EXPECT_EQ(tracks().lastRebuildCount(), 1);
    EXPECT_EQ(tracks().lastPatch().from, version);
    EXPECT_EQ(tracks().lastPatch().rebuilt, std::vector<qsizetype>{300});
    EXPECT_EQ(held, heldBefore);
}

// The library table, the shell and the designer read one list of display records, and the
// collections, the analytics and the mixing views one list of mixing records: a library of
// 50,000 tracks is not held twice per kind. Each still follows every change.
TEST_F(LibraryTracksTest, ViewsOfTheSameRecordsReadOneListThatFollowsEveryChange) {
    AppRoot& root = m_root.root();
    EXPECT_EQ(&root.get<AllTracksProvider>(), &tracks());
    EXPECT_EQ(&root.get<CollectionSourceTracksProvider>(), &root.get<MixingTracksProvider>());
    const QList<TrackMeta> mixing = root.get<CollectionSourceTracksProvider>().get();
    add({"a", "b", "c"});
    set(QStringLiteral("b"), TrackOverride{.artist = QStringLiteral("Edited"), .trackType = QStringLiteral("tool")});
    QList<TrackMeta> mixingFromScratch;
    for (const AnalysisMap::Entry& e : cache().state()) {
        mixingFromScratch.append(TrackMeta::mixingRecord(e.key, *e.value, overrides().state().find(e.key)));
    }
    EXPECT_EQ(root.get<AllTracksProvider>().get(), fromScratch());
    EXPECT_EQ(root.get<CollectionSourceTracksProvider>().get(), mixingFromScratch);
    EXPECT_EQ(root.get<MixingTracksProvider>().get().at(1).artist, QStringLiteral("Edited"));
    EXPECT_TRUE(mixing.isEmpty()) << "a list read earlier is not changed by a later computation";
}

// Thousands of overrides changed between two reads are compared on all cores: exactly the
// records whose shown override changed are built again, also when a track left meanwhile.
TEST_F(LibraryTracksTest, ThousandsOfChangedOverridesRebuildExactlyTheShownChanges) {
    const auto id = [](const char* prefix, int i) { return QString::fromLatin1(prefix) + QString::number(i); };
    const auto overridesOf = [&](const char* prefix, int from, int to, const std::function<TrackOverride(int)>& make) {
        OverridesMap map;
        for (int i = from; i < to; ++i) {
            map.insert(id(prefix, i), make(i));
        }
        return map;
    };
    const auto titled = [&](int i) { return TrackOverride{.title = id("before ", i)}; };
    AnalysisMap library;
    for (int i = 0; i < 5000; ++i) {
        library.insert(id("t", i), makeAnalysisPtr(analysisWithEnergy(id("t", i), i % 10)));
    }
    cache().addAll(library);
    QCoro::waitFor(overrides().setOverrides(overridesOf("t", 0, 3000, titled)));
    ASSERT_EQ(tracks().get(), fromScratch());

    // Shown fields changed (2,000), only notes changed (500), shown overrides removed (500),
    // overrides of ids outside the library (1,000) and new shown ones (100), before one read.
    QCoro::waitFor(overrides().setOverrides(overridesOf("t", 0, 2000, [&](int i) {
        return TrackOverride{.style = QStringLiteral("house"), .title = id("before ", i)};
    })));
    QCoro::waitFor(overrides().setOverrides(overridesOf("t", 2000, 2500, [&](int i) {
        return TrackOverride{.title = id("before ", i), .notes = QStringLiteral("n")};
    })));
    QSet<QString> removed;
    for (int i = 2500; i < 3000; ++i) {
        removed.insert(id("t", i));
    }
    QCoro::waitFor(overrides().removeOverrides(removed));
    QCoro::waitFor(overrides().setOverrides(
        overridesOf("x", 0, 1000, [](int) { return TrackOverride{.style = QStringLiteral("x")}; })));
    QCoro::waitFor(overrides().setOverrides(
        overridesOf("t", 4000, 4100, [](int) { return TrackOverride{.energy = QStringLiteral("peak")}; })));
    EXPECT_EQ(tracks().get(), fromScratch());
    EXPECT_EQ(tracks().lastRebuildCount(), 2000 + 500 + 100);
    std::vector<qsizetype> expected;
    for (int i = 0; i < 5000; ++i) {
        if (i < 2000 || (i >= 2500 && i < 3000) || (i >= 4000 && i < 4100)) {
            expected.push_back(i);
        }
    }
    EXPECT_EQ(tracks().lastPatch().rebuilt, expected);

    // A deletion read together with 4,500 changed overrides.
    AnalysisMap fewer = cache().state();
    fewer.remove(id("t", 10));
    cache().setState(fewer);
    QCoro::waitFor(overrides().setOverrides(
        overridesOf("t", 100, 4600, [](int) { return TrackOverride{.style = QStringLiteral("techno")}; })));
    EXPECT_EQ(tracks().get(), fromScratch());
    EXPECT_EQ(tracks().lastRebuildCount(), 4500);
    EXPECT_EQ(tracks().lastPatch().removed, std::vector<qsizetype>{10});
}

// Thousands of tracks arriving at once after a list was made (a library pulled by a sync, an
// import) are built on all cores and appended: the list from scratch, told as a patch of the
// version before, whether or not a view still holds that version.
TEST_F(LibraryTracksTest, ThousandsOfTracksAddedAtOnceAreAppendedAsTheListFromScratch) {
    add({"A", "B", "C"});
    for (const bool viewHoldsList : {false, true}) {
        SCOPED_TRACE(viewHoldsList ? "a view holds the list" : "no view holds the list");
        const qsizetype listed = tracks().get().size();
        const QList<TrackMeta> held = viewHoldsList ? tracks().get() : QList<TrackMeta>();
        const QList<TrackMeta> heldBefore = held;
        const quint64 version = tracks().version();

        // The second listed track changed and 5,000 added, one of them with its override, before
        // one read.
        const QString prefix = viewHoldsList ? QStringLiteral("u") : QStringLiteral("t");
        AnalysisMap next = cache().state();
        const QString second = next.keyAt(1);
        next.insert(second, makeAnalysisPtr(analysisWithEnergy(second, viewHoldsList ? 8 : 9)));
        for (int i = 0; i < 5000; ++i) {
            const QString id = prefix + QString::number(i);
            next.insert(id, makeAnalysisPtr(analysisWithEnergy(id, i % 10)));
        }
        set(prefix + QStringLiteral("4321"), TrackOverride{.title = QStringLiteral("edited")});
        cache().setState(next);
        EXPECT_EQ(tracks().get(), fromScratch());
        EXPECT_EQ(tracks().get().size(), listed + 5000);
        EXPECT_EQ(tracks().get().at(listed + 4321).title, QStringLiteral("edited"));
        EXPECT_EQ(tracks().lastRebuildCount(), 1 + 5000);
        EXPECT_EQ(tracks().lastPatch().from, version);
        EXPECT_EQ(tracks().lastPatch().previousSize, listed);
        EXPECT_EQ(tracks().lastPatch().rebuilt, std::vector<qsizetype>{1});
        EXPECT_EQ(held, heldBefore);
    }
}

// A view keeps the list it was given while the provider patches the next one.
TEST_F(LibraryTracksTest, AListHeldByAViewIsNotChangedByALaterPatch) {
    add({"A", "B", "C"});
    const QList<TrackMeta> held = tracks().get();
    const QList<TrackMeta> expected = fromScratch();

    set("B", TrackOverride{.title = QStringLiteral("B edited")});
    add({"D"});
    EXPECT_EQ(tracks().get(), fromScratch());
    EXPECT_EQ(tracks().get().at(1).title, "B edited");
    EXPECT_EQ(held, expected);

    const QList<TrackMeta> heldAgain = tracks().get();
    AnalysisMap fewer = cache().state();
    fewer.remove("A");
    cache().setState(fewer);
    EXPECT_EQ(tracks().get(), fromScratch());
    EXPECT_EQ(heldAgain.size(), 4);
    EXPECT_EQ(heldAgain.first().id, "A");
    EXPECT_EQ(heldAgain.at(1).title, "B edited");
}

// A whole library reloaded from the store (as a sync pull ends) while a view follows the list:
// the list is the one a computation from scratch makes, with the overrides and in the stored
// order, also when the library or the overrides change while the list is built in a worker.
TEST_F(LibraryTracksTest, AReloadedLibraryIsListedAsFromScratchAlsoWhenItChangesMeanwhile) {
    AnalysisMap library;
    AnalysisMap firstHundred;
    for (int i = 0; i < 5000; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        library.insert(id, makeAnalysisPtr(analysisWithEnergy(id, i % 10)));
        if (i < 100) {
            firstHundred.insert(id, library.valueAt(i));
        }
    }
    cache().addAll(library);
    QCoro::waitFor(cache().saveToDisk());
    for (const int i : {0, 99, 100, 4999}) {
        set(QStringLiteral("t%1").arg(i), TrackOverride{.title = QStringLiteral("edited %1").arg(i)});
    }
    QObject view;
    tracks().watch(&view, [] {});

    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool builtAhead; // the reload's list is surely the one the worker built
        qsizetype size;
    };
    const Case cases[] = {
        {"nothing changes meanwhile", [] {}, true, 5000},
        {"a track is added meanwhile",
         [this] { cache().addAnalysis(QStringLiteral("new"), analysisWithEnergy(QStringLiteral("new"), 3)); }, false,
         5001},
        {"an analysis the reload brings is replaced meanwhile",
         [this] { cache().addAnalysis(QStringLiteral("t42"), analysisWithEnergy(QStringLiteral("t42"), 9)); }, false,
         5000},
        {"an override changes meanwhile",
         [this] {
             fireAndForget(overrides().setOverride(QStringLiteral("t3000"), TrackOverride{.title = QStringLiteral("late")}),
                           "override");
         },
         false, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second computer's library before the pull: the first hundred tracks, listed.
        cache().holdSaves();
        cache().setState(firstHundred);
        ASSERT_EQ(tracks().get().size(), 100);
        m_meanwhile = c.meanwhile;

        QCoro::waitFor(cache().loadFromDisk());
        const QList<TrackMeta> listed = tracks().get();
        EXPECT_EQ(listed, fromScratch());
        EXPECT_EQ(listed.size(), c.size);
        EXPECT_EQ(listed.at(100).title, QStringLiteral("edited 100"));
        EXPECT_EQ(listed.at(4999).title, QStringLiteral("edited 4999"));
        if (c.builtAhead) {
            // Patched from the hundred, it would be told as a patch of their version.
            EXPECT_EQ(tracks().lastPatch().from, 0u);
        }
    }
    EXPECT_EQ(tracks().get().at(3000).title, QStringLiteral("late"));
    EXPECT_EQ(tracks().get().at(42).displayEnergy, QStringLiteral("very_high"));
}

} // namespace

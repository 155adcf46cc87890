/*
 * Checks the state behind the library table: holders for search, sort, filters and selection feed
 * a provider that gives the filtered, sorted rows. Small tests over five tracks set the holders
 * and read the visible ids back. Two large ones change the library itself, by patches and by a
 * reload from the store, and compare the rows with an index built from scratch out of the same
 * tracks and overrides. They also check by address that the rows are the library list's own
 * records.
 */
#include "providers/library_table_state.h"

#include "domain/track_filter.h"
#include "domain/track_sorter.h"
#include "library_fixture.h"
#include "platform/async.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "support/reload_meanwhile.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// Every row shown is a record of the library list itself, not a second copy of the 50,000.
void expectRecordsOf(const TrackIndex& shown, const QList<TrackMeta>& all) {
    // A record belongs to the list when its address lies within the list's storage; equal content
    // would not prove that. ASSERT leaves only this helper at the first foreign row, and an empty
    // index passes.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const TrackMeta* record = &shown.at(i);
        ASSERT_TRUE(record >= all.constData() && record < all.constData() + all.size()) << "row " << i;
    }
}

class LibraryTableStateTest : public ::testing::Test {
protected:
    AppRoot& root() { return f.root(); }
    void SetUp() override {
        // The word "tech" sits in a different field each time: in the genre of t1, the title of t3
        // and the artist of t4. Tracks given no origin count as desktop ones, as the origin case
        // below expects.
        f.setLibrary({
            {QStringLiteral("t1"), QStringLiteral("Acid Rain"), QStringLiteral("Dax"), QStringLiteral("techno")},
            {QStringLiteral("t2"), QStringLiteral("Blue Hour"), std::nullopt, QStringLiteral("deep house")},
            {QStringLiteral("t3"), QStringLiteral("Cold Tech"), QStringLiteral("Ena"), QStringLiteral("ambient"),
             120, QStringLiteral("3B"), 8, QStringLiteral("mobile")},
            {QStringLiteral("t4"), QStringLiteral("Dune Walk"), QStringLiteral("Ora Tech"), QStringLiteral("trance"),
             138, std::nullopt, 4, QStringLiteral("community")},
            {QStringLiteral("t5"), QStringLiteral("Echo Park"), QStringLiteral("Zed"), QString(), 90,
             QStringLiteral("12A"), 2},
        });
    }

    LibraryFixture f;
};

TEST_F(LibraryTableStateTest, HoldersStartEmptyAndSortNewestFirst) {
    EXPECT_EQ(root().get<TrackTableSearchHolder>().get(), QString());
    // The default sort matters to every test that reads an order without setting one.
    EXPECT_EQ(root().get<TrackTableSortHolder>().get(), (SortConfig{SortField::recent, SortDirection::desc}));
    EXPECT_TRUE(root().get<TrackTableSelectionHolder>().get().isEmpty());
    EXPECT_FALSE(root().get<TrackTableHoverHolder>().get());
    EXPECT_FALSE(root().get<ShowOnlyFavoritesHolder>().get());
    EXPECT_FALSE(root().get<OriginFilterHolder>().get());
    EXPECT_FALSE(root().get<SelectedFolderHolder>().get());
    EXPECT_EQ(root().get<FoldersVersionHolder>().get(), 0);
}

TEST_F(LibraryTableStateTest, AllTracksShowTheFileNameWithoutExtensionWhenThereIsNoTitle) {
    f.setLibrary({{QStringLiteral("untitled"), QString()}, {QStringLiteral("titled"), QStringLiteral("Song")}});
    // An override that holds no title must leave the track's own title alone and not blank it.
    QCoro::waitFor(root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("titled"), TrackOverride{}));
    const QList<TrackMeta>& all = root().get<AllTracksProvider>().get();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].title, QStringLiteral("untitled")) << "as the edit dialog and every other view";
    EXPECT_EQ(all[1].title, QStringLiteral("Song"));

    // A title from an override comes before the file name that stands in for a missing one.
    TrackOverride renamed;
    renamed.title = QStringLiteral("Mine");
    QCoro::waitFor(root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("untitled"), renamed));
    EXPECT_EQ(root().get<AllTracksProvider>().get()[0].title, QStringLiteral("Mine"));
}

TEST_F(LibraryTableStateTest, EachFilterKeepsOnlyMatchingTracks) {
    QCoro::waitFor(root().get<FavoritesService>().toggle(QStringLiteral("t2")));
    QCoro::waitFor(root().get<FavoritesService>().toggle(QStringLiteral("t4")));
    // The list follows this holder, not the service: the test on unmarking a favourite changes the
    // holder alone. Both are set here so that they agree.
    root().get<FavoritesSetHolder>().set({QStringLiteral("t2"), QStringLiteral("t4")});
    auto& folders = root().get<FoldersService>();
    const LibraryFolder parent = QCoro::waitFor(folders.createFolder(QStringLiteral("Parent")));
    const LibraryFolder childA = QCoro::waitFor(folders.createFolder(QStringLiteral("A"), LibraryFolder::kDefaultColor, LibraryFolder::kDefaultIcon, parent.id));
    const LibraryFolder childB = QCoro::waitFor(folders.createFolder(QStringLiteral("B"), LibraryFolder::kDefaultColor, LibraryFolder::kDefaultIcon, parent.id));
    // The parent holds no track itself, and t3 lies in both subfolders, so listing the parent must
    // gather from its children and name t3 once.
    QCoro::waitFor(folders.addTrackToFolder(QStringLiteral("t1"), childA.id));
    QCoro::waitFor(folders.addTrackToFolder(QStringLiteral("t3"), childA.id));
    QCoro::waitFor(folders.addTrackToFolder(QStringLiteral("t3"), childB.id));
    // The counter tells the list that folder contents have changed; every change of membership
    // needs a bump after it.
    root().get<FoldersVersionHolder>().bump();

    struct Case {
        const char* name;
        std::function<void()> apply;
        // A set, because the order of the rows is not tested here.
        QSet<QString> expected;
    };
    const QList<Case> cases = {
        {"favourites only", [&] { root().get<ShowOnlyFavoritesHolder>().set(true); }, {"t2", "t4"}},
        {"favourites scope", [&] { root().get<SelectedFolderHolder>().set(QStringLiteral("__favs__")); }, {"t2", "t4"}},
        {"favourites only with the favourites scope",
         [&] {
             root().get<ShowOnlyFavoritesHolder>().set(true);
             root().get<SelectedFolderHolder>().set(QStringLiteral("__favs__"));
         },
         {"t2", "t4"}},
        {"origin mobile", [&] { root().get<OriginFilterHolder>().set(QStringLiteral("mobile")); }, {"t3"}},
        {"origin desktop", [&] { root().get<OriginFilterHolder>().set(QStringLiteral("desktop")); },
         {"t1", "t2", "t5"}},
        {"parent folder lists its subfolders' tracks once", [&] { root().get<SelectedFolderHolder>().set(parent.id); },
         {"t1", "t3"}},
        {"one subfolder", [&] { root().get<SelectedFolderHolder>().set(childB.id); }, {"t3"}},
        {"missing only with no missing files", [&] { root().get<ShowOnlyMissingHolder>().set(true); }, {}},
        {"missing only",
         [&] {
             // The id "gone" is in no track of the library, so the filter must pass over it and
             // give t5 alone.
             root().get<MissingFilesHolder>().set({QStringLiteral("t5"), QStringLiteral("gone")});
             root().get<ShowOnlyMissingHolder>().set(true);
         },
         {"t5"}},
        {"search matches the style without case", [&] { root().get<TrackTableSearchHolder>().set(QStringLiteral("TECH")); },
         {"t1", "t3", "t4"}},
        {"search without an artist matches title and style",
         [&] { root().get<TrackTableSearchHolder>().set(QStringLiteral("house")); },
         {"t2"}},
        {"a blank matches only texts with a blank", [&] { root().get<TrackTableSearchHolder>().set(QStringLiteral(" ")); },
         {"t1", "t2", "t3", "t4", "t5"}},
        {"filters combine",
         [&] {
             // Favourites give t2 and t4, the search gives t1, t3 and t4, and only t4 is in both.
             root().get<ShowOnlyFavoritesHolder>().set(true);
             root().get<TrackTableSearchHolder>().set(QStringLiteral("tech"));
         },
         {"t4"}},
    };
    for (const Case& c : cases) {
        // Every filter used by a case is put back first, since all cases share one fixture. A case
        // with a new filter needs its reset here, or it narrows the cases after it.
        root().get<ShowOnlyFavoritesHolder>().set(false);
        root().get<SelectedFolderHolder>().set(std::nullopt);
        root().get<OriginFilterHolder>().set(std::nullopt);
        root().get<ShowOnlyMissingHolder>().set(false);
        root().get<MissingFilesHolder>().set({});
        root().get<TrackTableSearchHolder>().set(QString());
        c.apply();
        const QStringList ids = f.visibleIds();
        EXPECT_EQ(QSet<QString>(ids.cbegin(), ids.cend()), c.expected) << c.name;
        // The set above hides repeats, so the count is what catches a track listed twice, such as
        // t3 under its parent folder.
        EXPECT_EQ(ids.size(), c.expected.size()) << c.name << ": listed once each";
    }
}

TEST_F(LibraryTableStateTest, BlankSearchOnlyMatchesTextsWithABlank) {
    // Track a has no blank in its title or genre. If the fields were joined with blanks before the
    // search, it would match as well.
    f.setLibrary({{QStringLiteral("a"), QStringLiteral("One"), std::nullopt, QStringLiteral("techno")},
                  {QStringLiteral("b"), QStringLiteral("Two Words"), std::nullopt, QStringLiteral("techno")}});
    root().get<TrackTableSearchHolder>().set(QStringLiteral(" "));
    EXPECT_EQ(f.visibleIds(), QStringList{QStringLiteral("b")});
}

TEST_F(LibraryTableStateTest, UnmarkingAFavouriteRemovesItWhileFavouritesOnly) {
    root().get<FavoritesSetHolder>().set({QStringLiteral("t1"), QStringLiteral("t2")});
    root().get<ShowOnlyFavoritesHolder>().set(true);
    EXPECT_EQ(f.visibleIds().size(), 2);
    root().get<FavoritesSetHolder>().set({QStringLiteral("t2")});
    EXPECT_EQ(f.visibleIds(), QStringList{QStringLiteral("t2")});
}

TEST_F(LibraryTableStateTest, FolderMembershipChangesShowAfterTheCounterMoves) {
    auto& folders = root().get<FoldersService>();
    const LibraryFolder folder = QCoro::waitFor(folders.createFolder(QStringLiteral("Set")));
    root().get<SelectedFolderHolder>().set(folder.id);
    // Reading the list here makes it compute the empty result, so the later check proves that the
    // bump renews a list already made.
    EXPECT_TRUE(f.visibleIds().isEmpty());
    QCoro::waitFor(folders.addTrackToFolder(QStringLiteral("t2"), folder.id));
    root().get<FoldersVersionHolder>().bump();
    EXPECT_EQ(f.visibleIds(), QStringList{QStringLiteral("t2")});
}

TEST_F(LibraryTableStateTest, SortsByEveryFieldBothWays) {
    // Turns a field into text whose alphabetical order is the field's own order, for a check that
    // does not lean on the sorter. Fields without such a text give an empty string and skip that
    // check.
    const auto key = [](SortField field, const TrackMeta& t) -> QString {
        switch (field) {
        case SortField::name:
            return t.title.toLower();
        case SortField::bpm:
            // Padding with zeros to eight places makes text compare as numbers do: 90 becomes
            // 00090.00 and sorts before 00138.00, while a bare 90 would sort after 138.
            return QStringLiteral("%1").arg(t.bpm.value_or(0), 8, 'f', 2, QLatin1Char('0'));
        case SortField::recent:
            return t.addedAt.toIso();
        default:
            return {};
        }
    };
    for (SortField field : {SortField::recent, SortField::energy, SortField::bpm, SortField::key, SortField::name,
                            SortField::artist, SortField::type, SortField::duration, SortField::style,
                            SortField::year}) {
        for (SortDirection direction : {SortDirection::asc, SortDirection::desc}) {
            root().get<TrackTableSortHolder>().set({field, direction});
            const QList<TrackMeta> list = root().get<FilteredSortedTracksProvider>().get();
            ASSERT_EQ(list.size(), 5) << toString(field).toStdString();
            // Agrees with the shared sorter on the unfiltered library.
            const QList<TrackMeta> expected =
                TrackSorter::sort(root().get<AllTracksProvider>().get(), SortConfig{field, direction});
            EXPECT_EQ(list, expected) << toString(field).toStdString();
            // Equal keys at both ends say nothing about the direction, so they are skipped.
            if (!key(field, list[0]).isEmpty() && key(field, list.first()) != key(field, list.last())) {
                const bool ascending = key(field, list.first()) <= key(field, list.last());
                EXPECT_EQ(ascending, direction == SortDirection::asc) << toString(field).toStdString();
            }
        }
    }
}

TEST_F(LibraryTableStateTest, ManyChangesInOneTurnRecomputeOnceAndNotifyOnce) {
    auto& list = root().get<FilteredSortedTracksProvider>();
    (void)list.get();
    int notifications = 0;
    // The watch is tied to this object. It is declared after the counter and so is destroyed
    // before it.
    QObject context;
    list.watch(&context, [&] { ++notifications; });
    // No event loop runs between these three changes, so they fall in one turn; settle then lets
    // the single notification through.
    root().get<TrackTableSearchHolder>().set(QStringLiteral("e"));
    root().get<OriginFilterHolder>().set(QStringLiteral("desktop"));
    root().get<TrackTableSortHolder>().set({SortField::name, SortDirection::asc});
    LibraryFixture::settle();
    EXPECT_EQ(notifications, 1);
    // The origin leaves t1, t2 and t5, and each has an "e" somewhere, t1 only in its genre techno.
    // By name they come as Acid Rain, Blue Hour, Echo Park.
    EXPECT_EQ(f.visibleIds(), (QStringList{QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t5")}));
}

// The table's index holds the library list's own records and follows each new version of the list by
// its patch (edits, removals, additions) instead of being rebuilt; after every change, applied
// on top of the ones before, it shows what an index built from scratch shows.
TEST_F(LibraryTableStateTest, PatchedTableIndexShowsWhatAFreshIndexShows) {
    auto& cache = root().get<AnalysisCacheNotifier>();
    auto& overrides = root().get<TrackOverridesNotifier>();
    AnalysisMap generated;
    // With chunks of 256, as the cases below take them, 600 tracks fill two chunks and part of a
    // third, so edges and a short last chunk are both covered.
    for (int i = 0; i < 600; ++i) {
        // Every seventh track has no title, so the fallback to the file name goes through the
        // patches too.
        TrackSpec spec{QStringLiteral("g%1").arg(i), i % 7 == 0 ? QString() : QStringLiteral("Song %1").arg(i)};
        spec.genre = i % 2 ? QStringLiteral("techno") : QStringLiteral("house");
        spec.camelot = QStringLiteral("%1A").arg(1 + i % 12);
        spec.minutesAgo = i;
        generated.insert(spec.id, makeTrackAnalysis(spec));
    }
    // All places are turned into ids before anything is removed, so they count in the same list
    // and do not shift each other. The removal then reaches the cache as one new state.
    const auto removeAt = [&](std::vector<qsizetype> places) {
        QSet<QString> ids;
        for (const qsizetype i : places) {
            ids.insert(cache.state().keyAt(i));
        }
        AnalysisMap next = cache.state();
        next.removeAll(ids);
        cache.setState(next);
    };
    // Like removeAt, this takes places in the current library. The edits go in with one call, and
    // the word "Edited" in the titles is what the second view searches for.
    const auto retitle = [&](std::vector<qsizetype> places) {
        OverridesMap edits;
        for (const qsizetype i : places) {
            edits.insert(cache.state().keyAt(i), TrackOverride{.title = QStringLiteral("Edited %1").arg(i)});
        }
        QCoro::waitFor(overrides.setOverrides(edits));
    };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The order matters, as each case starts from what the one before left. The library goes from
    // 600 tracks to 599, 596, 595 and, after 256 removals and one addition, 340; the reversal
    // keeps them, the next removal leaves 339, and then it is emptied and filled again.
    const Case cases[] = {
        {"first list", [&] { cache.setState(generated); }},
        {"titles edited at both sides of a chunk edge and in the last chunk", [&] { retitle({255, 256, 599}); }},
        {"genre and type of every track",
         [&] {
             // Each override is handed in, changed in two fields and given back, so the titles
             // edited by the case before stay.
             QCoro::waitFor(overrides.editOverrides(cache.state().keys(), [](TrackOverride o) {
                 o.style = QStringLiteral("Edited genre");
                 o.trackType = QStringLiteral("peak");
                 return o;
             }));
         }},
        {"the first removed", [&] { removeAt({0}); }},
        {"both sides of a chunk edge and the last removed", [&] { removeAt({255, 256, 596}); }},
        {"a removal and an edit before one read",
         [&] {
             // Nothing reads the table between these two, so one update has to carry both. The
             // second call counts in the list after the removal: its place 400 held place 401
             // before.
             removeAt({300});
             retitle({10, 400});
         }},
        {"the whole first chunk removed, an analysis added",
         [&] {
             std::vector<qsizetype> places(256);
             std::iota(places.begin(), places.end(), 0);
             removeAt(places);
             cache.addAnalysis(QStringLiteral("added"), makeTrackAnalysis({QStringLiteral("added"), QStringLiteral("Edited new")}));
         }},
        {"an override removed and an analysis replaced",
         [&] {
             // Two opposite changes at once: one track falls back to its analysis, and another
             // keeps its id while its analysis is replaced.
             QCoro::waitFor(overrides.removeOverride(cache.state().keyAt(3)));
             cache.addAnalysis(cache.state().keyAt(5), makeTrackAnalysis({cache.state().keyAt(5), QStringLiteral("Edited again")}));
         }},
        {"reversed",
         [&] {
             // Inserting from last to first keeps the same tracks and changes only their order,
             // which the library list has to follow as well.
             AnalysisMap reversed;
             for (qsizetype i = cache.state().size() - 1; i >= 0; --i) {
                 reversed.insert(cache.state().keyAt(i), cache.state().valueAt(i));
             }
             cache.setState(reversed);
         }},
        {"one removed after the reorder", [&] { removeAt({7}); }},
        {"emptied", [&] { cache.clear(); }},
        {"filled again", [&] { cache.setState(generated); }},
    };
    // The views differ in sort and in search, from all rows to a few, so an index that is right in
    // only one order or only without a filter is found out.
    const struct {
        SortConfig sort;
        const char* search;
    } views[] = {
        {{SortField::name, SortDirection::asc}, ""},
        {{SortField::recent, SortDirection::desc}, "edited"},
        {{SortField::key, SortDirection::desc}, "song 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // The case before ended on the last view, so the first read after a change meets new data,
        // a new sort and a new search together. The other two views then work on unchanged data.
        for (const auto& view : views) {
            SCOPED_TRACE(view.search);
            root().get<TrackTableSortHolder>().set(view.sort);
            root().get<TrackTableSearchHolder>().set(QString::fromLatin1(view.search));
            const TrackIndex& shown = root().get<FilteredSortedIndexProvider>().get();
            // The yardstick is made from the cache and the overrides alone, without the provider,
            // so no earlier patch can have touched it.
            QList<TrackMeta> fresh;
            for (const AnalysisMap::Entry& e : cache.state()) {
                fresh.append(TrackMeta::fromAnalysis(e.key, *e.value, overrides.state().find(e.key)));
            }
            FilterConfig config;
            config.searchQuery = QString::fromLatin1(view.search);
            const TrackIndex expected = TrackSorter::sortIndex(TrackFilter(config).filter(TrackIndex(fresh)), view.sort);
            EXPECT_EQ(shown.tracks(), expected.tracks());
            // The rows are the library list's own records, not a second set of 50,000 copies.
            const QList<TrackMeta>& all = root().get<AllTracksProvider>().get();
            // The library list itself must match in content and order too; otherwise rows and list
            // could be wrong in the same way.
            EXPECT_EQ(all, fresh);
            expectRecordsOf(shown, all);
        }
    }
}

// A whole library reloaded from the store (as a sync pull ends) while the table follows it: its
// index and rows are made in the worker that builds the coming list, and the table shows what a
// build from scratch shows, also when the library, an override, the sort or the search change
// while the worker builds.
TEST_F(LibraryTableStateTest, AReloadedLibraryShowsTheRowsOfAFreshBuildAlsoWhenInputsChangeMeanwhile) {
    auto& cache = root().get<AnalysisCacheNotifier>();
    auto& overrides = root().get<TrackOverridesNotifier>();
    auto& table = root().get<FilteredSortedIndexProvider>();
    AnalysisMap pulled;
    AnalysisMap before;
    for (int i = 0; i < 5000; ++i) {
        // As 7919 and 5000 share no factor, every number from 0 to 4999 comes up once, but out of
        // order: p1 is Song 2919 and p2 Song 838. Sorting by name therefore really moves the rows.
        TrackSpec spec{QStringLiteral("p%1").arg(i), QStringLiteral("Song %1").arg((i * 7919) % 5000)};
        spec.genre = i % 3 ? QStringLiteral("techno") : QStringLiteral("house");
        spec.camelot = QStringLiteral("%1B").arg(1 + i % 12);
        // Only 977 different ages for 5000 tracks, so many share one: p977 is as old as p0.
        spec.minutesAgo = (i * 31) % 977;
        pulled.insert(spec.id, makeTrackAnalysis(spec));
        if (i < 50) {
            before.insert(spec.id, pulled.valueAt(i));
        }
    }
    // The full library is saved here once, and each case later loads it back as the pulled one.
    cache.setState(pulled);
    QCoro::waitFor(cache.saveToDisk());
    // This title sorts before every "Song", so p10 leads the list by name and shows that the
    // prepared rows include the overrides.
    QCoro::waitFor(overrides.setOverride(QStringLiteral("p10"), TrackOverride{.title = QStringLiteral("Aardvark")}));
    QObject view;
    // The callback may be empty, as the test needs the table to be followed and reads the rows
    // itself.
    table.watch(&view, [] {});

    ReloadMeanwhile meanwhile(cache);
    const SortConfig byName{SortField::name, SortDirection::asc};
    const struct {
        const char* name;
        std::function<void()> meanwhile;
        // Whether the rows made ahead may be used: only when the inputs they were made from are
        // still the current ones.
        bool takenAhead;
    } cases[] = {
        {"nothing changes meanwhile", [] {}, true},
        {"the sort changes meanwhile",
         [this] { root().get<TrackTableSortHolder>().set({SortField::key, SortDirection::desc}); }, false},
        {"the search changes meanwhile", [this] { root().get<TrackTableSearchHolder>().set(QStringLiteral("song 4")); },
         false},
        {"an override changes meanwhile",
         [&] {
             // The change is started in the middle of the reload, where it cannot be waited for,
             // so it is left to finish by itself. No case takes it back, so the next one runs with
             // it too.
             fireAndForget(overrides.setOverride(QStringLiteral("p4000"), TrackOverride{.title = QStringLiteral("Abba")}),
                           "override");
         },
         false},
        {"a track is added meanwhile",
         [&] { cache.addAnalysis(QStringLiteral("late"), makeTrackAnalysis({QStringLiteral("late"), QStringLiteral("Abc")})); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The library before the pull, shown by name.
        cache.holdSaves();
        // The hold comes before this line because the store must still have the 5000 tracks when
        // they are loaded below, not these fifty.
        cache.setState(before);
        root().get<TrackTableSortHolder>().set(byName);
        root().get<TrackTableSearchHolder>().set(QString());
        // Reading the table here gives it a finished index of the fifty tracks, from which the
        // reload has to move on.
        ASSERT_EQ(table.get().size(), 50);
        // Hands over the change that is to happen during the next reload, so it must come before
        // the load starts.
        meanwhile.next(c.meanwhile);
        // The counter runs on through all cases, so its value is kept and only the difference is
        // compared.
        const int taken = table.preparedTaken();

        QCoro::waitFor(cache.loadFromDisk());
        const TrackIndex& shown = table.get();
        QList<TrackMeta> fresh;
        for (const AnalysisMap::Entry& e : cache.state()) {
            fresh.append(TrackMeta::fromAnalysis(e.key, *e.value, overrides.state().find(e.key)));
        }
        FilterConfig config;
        // Search and sort are read from the holders after the load, because a case may have
        // changed them meanwhile and the rows must follow the latest.
        config.searchQuery = root().get<TrackTableSearchHolder>().get();
        const TrackIndex expected = TrackSorter::sortIndex(TrackFilter(config).filter(TrackIndex(fresh)),
                                                           root().get<TrackTableSortHolder>().get());
        EXPECT_EQ(shown.tracks(), expected.tracks());
        expectRecordsOf(shown, root().get<AllTracksProvider>().get());
        // Rules out that the fifty old rows are still shown. The narrowest case passes as well:
        // "song 4" fits 4, 40 to 49, 400 to 499 and 4000 to 4999, 1111 numbers, less p10, whose
        // Song 4190 was renamed.
        EXPECT_GE(shown.size(), 500);
        EXPECT_EQ(table.preparedTaken() - taken, c.takenAhead ? 1 : 0);
        // The leading title is known only where the sort by name was left alone.
        if (c.takenAhead) {
            EXPECT_EQ(shown.at(0).title, QStringLiteral("Aardvark"));
        }
    }
}

} // namespace

#include "providers/library_start_rows.h"

#include "domain/track_index.h"
#include "providers/analysis_cache_provider.h"
#include "providers/library_table_state.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "support/test_root.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

const QString kStartRowsKey = QString::fromLatin1(LibraryStartRows::kStorageKey);

// `count` tracks "t0".. with tempos, artists and analysis times that differ, several analysed in
// the same minute (ties in the first sort).
AnalysisMap library(int count) {
    const QDateTime base(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    AnalysisMap map;
    for (int i = 0; i < count; ++i) {
        AudioAnalysis a;
        a.track.fileName = QStringLiteral("Track %1.mp3").arg(i);
        a.track.artist = QStringLiteral("Artist %1").arg((i * 7) % 5);
        a.tempo.bpm = 118 + (i * 13) % 17;
        a.duration = 200 + i;
        a.analyzedAt = Timestamp::fromDateTime(base.addSecs(60 * ((i * 11) % 23)));
        map.insert(QStringLiteral("t%1").arg(i), makeAnalysisPtr(std::move(a)));
    }
    return map;
}

// The library and two overrides (a title and a style), both stored.
void storeLibrary(AppRoot& root, int count) {
    AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>();
    cache.addAll(library(count));
    QCoro::waitFor(cache.flushPendingSave());
    TrackOverride retitled;
    retitled.title = QStringLiteral("Renamed");
    QCoro::waitFor(root.get<TrackOverridesNotifier>().setOverride(QStringLiteral("t3"), retitled));
    TrackOverride restyled;
    restyled.style = QStringLiteral("deep house");
    QCoro::waitFor(root.get<TrackOverridesNotifier>().setOverride(QStringLiteral("t5"), restyled));
}

// The first rows the library table shows now.
QList<TrackMeta> tableRows(AppRoot& root) {
    const TrackIndex& shown = root.get<FilteredSortedIndexProvider>().get();
    QList<TrackMeta> rows;
    for (qsizetype i = 0; i < std::min(shown.size(), LibraryStartRows::kRowCount); ++i) {
        rows.append(shown.at(i));
    }
    return rows;
}

// The rows a start of `root` reads: for the sort its table begins with.
std::optional<LibraryStartRows> readFresh(AppRoot& root) {
    return QCoro::waitFor(LibraryStartRows::readFresh(root.prefs(), root.get<TrackTableSortHolder>().get()));
}

} // namespace

// The rows kept for a start are the table's own first rows in its sort, record for record, with
// the counts of the whole list; read back from their text they are the same records.
TEST(LibraryStartRows, AreTheTablesFirstRowsInEachSort) {
    struct Case {
        const char* name;
        int tracks;
        SortConfig sort;
    };
    const Case cases[] = {
        {"newest first, more tracks than rows", 150, {SortField::recent, SortDirection::desc}},
        {"oldest first", 150, {SortField::recent, SortDirection::asc}},
        {"by tempo", 150, {SortField::bpm, SortDirection::asc}},
        {"by title, the override's title among them", 150, {SortField::name, SortDirection::asc}},
        {"by artist, backwards", 150, {SortField::artist, SortDirection::desc}},
        {"by style", 150, {SortField::style, SortDirection::asc}},
        {"fewer tracks than rows", 9, {SortField::recent, SortDirection::desc}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot t;
        storeLibrary(t.root(), c.tracks);
        t.root().get<TrackTableSortHolder>().set(c.sort);
        const QList<TrackMeta> expected = tableRows(t.root());
        ASSERT_EQ(expected.size(), std::min<qsizetype>(c.tracks, LibraryStartRows::kRowCount));

        const LibraryStartRows start = LibraryStartRows::of(t.root().get<AllTracksProvider>().get(), c.sort);
        EXPECT_EQ(start.rows, expected);
        EXPECT_EQ(start.libraryCount, c.tracks);
        const TrackListTotals totals = TrackListTotals::of(t.root().get<FilteredSortedIndexProvider>().get());
        EXPECT_EQ(start.totals.durationSeconds, totals.durationSeconds);
        EXPECT_EQ(start.totals.bpmCount, totals.bpmCount);
        EXPECT_DOUBLE_EQ(start.totals.bpmSum, totals.bpmSum);

        const std::optional<LibraryStartRows> read =
            LibraryStartRows::decode(start.encode("stamp", c.sort), "stamp", c.sort);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->rows, expected);
        EXPECT_EQ(read->libraryCount, c.tracks);
        EXPECT_DOUBLE_EQ(read->totals.bpmSum, totals.bpmSum);
    }
}

// Rows are read at a start only while the store holds exactly the library and overrides they
// were made from, in the sort they were made for; any change written since, by this program or
// another writer of the store, leaves them unread.
TEST(LibraryStartRows, AreReadOnlyWhileTheStoreHoldsWhatTheyWereMadeFrom) {
    struct Case {
        const char* name;
        std::function<void(AppRoot&)> change;
        bool fresh;
    };
    const auto record = [](AppRoot& root, const char* id) {
        return *root.get<AnalysisCacheNotifier>().state().find(QString::fromLatin1(id));
    };
    const Case cases[] = {
        {"nothing changed", [](AppRoot&) {}, true},
        {"an analysis of a track far down the list changed",
         [&](AppRoot& root) {
             AudioAnalysis changed = *record(root, "t140");
             changed.tempo.bpm = 99;
             root.get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t140"), std::move(changed));
             QCoro::waitFor(root.get<AnalysisCacheNotifier>().flushPendingSave());
         },
         false},
        {"a track added", [](AppRoot& root) {
             AudioAnalysis added;
             added.track.fileName = QStringLiteral("New.mp3");
             root.get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("new"), std::move(added));
             QCoro::waitFor(root.get<AnalysisCacheNotifier>().flushPendingSave());
         },
         false},
        {"a track removed", [](AppRoot& root) {
             AnalysisMap fewer = root.get<AnalysisCacheNotifier>().state();
             fewer.remove(QStringLiteral("t7"));
             root.get<AnalysisCacheNotifier>().setState(std::move(fewer));
             QCoro::waitFor(root.get<AnalysisCacheNotifier>().saveToDisk());
         },
         false},
        {"an override changed", [](AppRoot& root) {
             TrackOverride edit;
             edit.title = QStringLiteral("Renamed again");
             QCoro::waitFor(root.get<TrackOverridesNotifier>().setOverride(QStringLiteral("t3"), edit));
         },
         false},
        {"the overrides' text written by another writer", [](AppRoot& root) {
             QCoro::waitFor(root.prefs().setStringUtf8(QString::fromLatin1(TrackOverridesNotifier::kStorageKey), "{}"));
         },
         false},
        {"a library entry written by another writer", [&](AppRoot& root) {
             const QByteArray text = record(root, "t9")->toJson().replace("Track 9", "Track nine");
             QCoro::waitFor(root.prefs().setEntry(QString::fromLatin1(AnalysisCacheNotifier::kStorageKey),
                                                   QStringLiteral("t9"), text));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot t;
        storeLibrary(t.root(), 150);
        ASSERT_TRUE(QCoro::waitFor(t.root().get<LibraryStartRowsWriter>().writeNow()));
        const QList<TrackMeta> expected = tableRows(t.root());
        c.change(t.root());
        AppRoot& root = t.restart();
        const std::optional<LibraryStartRows> read = readFresh(root);
        ASSERT_EQ(read.has_value(), c.fresh);
        if (c.fresh) {
            EXPECT_EQ(read->rows, expected);
            EXPECT_EQ(read->libraryCount, 150);
        }
        // Made for another sort, they are not this start's rows either.
        EXPECT_FALSE(QCoro::waitFor(LibraryStartRows::readFresh(root.prefs(), {SortField::bpm, SortDirection::asc})));
    }
}

// The rows are made again a while after the library or its overrides change, once both are
// stored, and never from records the store does not hold yet.
TEST(LibraryStartRows, AreWrittenAgainAfterTheLibraryOrItsOverridesChange) {
    TestRoot t;
    AppRoot& root = t.root();
    storeLibrary(root, 20);
    LibraryStartRowsWriter& writer = root.get<LibraryStartRowsWriter>();
    writer.setWriteDelay(20);
    QSignalSpy checked(&writer, &LibraryStartRowsWriter::checked);
    writer.follow();
    ASSERT_TRUE(checked.wait(60000));
    ASSERT_TRUE(readFresh(root));
    EXPECT_EQ(readFresh(root)->rows, tableRows(root));

    TrackOverride edit;
    edit.title = QStringLiteral("Edited title");
    QCoro::waitFor(root.get<TrackOverridesNotifier>().setOverride(QStringLiteral("t0"), edit));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<LibraryStartRows> read = readFresh(root);
            return read && read->rows == tableRows(root);
        },
        60000));
    const QList<TrackMeta> edited = readFresh(root)->rows;
    EXPECT_TRUE(std::any_of(edited.cbegin(), edited.cend(),
                            [](const TrackMeta& row) { return row.title == QStringLiteral("Edited title"); }));

    // An addition not yet stored: the rows wait for its save.
    AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>();
    cache.setSaveDelay(60'000);
    AudioAnalysis added;
    added.track.fileName = QStringLiteral("Newest.mp3");
    cache.addAnalysis(QStringLiteral("newest"), std::move(added));
    const std::optional<QByteArray> before = root.prefs().getStringUtf8(kStartRowsKey);
    EXPECT_FALSE(QCoro::waitFor(writer.writeNow()));
    EXPECT_EQ(root.prefs().getStringUtf8(kStartRowsKey), before);
    QCoro::waitFor(cache.flushPendingSave());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<LibraryStartRows> read = readFresh(root);
            return read && !read->rows.isEmpty() && read->rows.first().id == QStringLiteral("newest");
        },
        60000));
    EXPECT_EQ(readFresh(root)->rows, tableRows(root));
    EXPECT_EQ(readFresh(root)->libraryCount, 21);
}

// The rows are stamped with what the library and the overrides in memory were read from or
// written as, not with what the store holds when they are made: another writer's change that
// the memory has not read yet leaves them unread at the next start, and once it is read the rows
// are made again and read.
TEST(LibraryStartRows, MadeBeforeAnotherWritersChangeIsReadAreNotReadAtTheNextStart) {
    const QString libraryKey = QString::fromLatin1(AnalysisCacheNotifier::kStorageKey);
    const QString overridesKey = QString::fromLatin1(TrackOverridesNotifier::kStorageKey);
    const auto retitled = [](AppRoot& root, const char* id) {
        return (*root.get<AnalysisCacheNotifier>().state().find(QString::fromLatin1(id)))
            ->toJson()
            .replace("Track ", "Retitled ");
    };
    const struct {
        const char* name;
        std::function<void(AppRoot&)> write;
    } cases[] = {
        {"a library entry",
         [&](AppRoot& root) { QCoro::waitFor(root.prefs().setEntry(libraryKey, QStringLiteral("t9"), retitled(root, "t9"))); }},
        {"the whole library, as a sync writes it",
         [&](AppRoot& root) {
             root.get<AnalysisCacheNotifier>().holdSaves();
             QList<PreferenceCollection::Entry> merged;
             for (const AnalysisMap::Entry& entry : root.get<AnalysisCacheNotifier>().state()) {
                 if (entry.key != QStringLiteral("t4")) {
                     merged.append({entry.key, retitled(root, entry.key.toLatin1().constData())});
                 }
             }
             QCoro::waitFor(root.prefs().setCollection(
                 libraryKey, PreferenceCollection(PreferenceCollection::Shape::object, std::move(merged))));
         }},
        {"the overrides",
         [&](AppRoot& root) { QCoro::waitFor(root.prefs().setStringUtf8(overridesKey, "{}")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot t;
        storeLibrary(t.root(), 30);
        c.write(t.root());
        ASSERT_TRUE(QCoro::waitFor(t.root().get<LibraryStartRowsWriter>().writeNow()));
        EXPECT_FALSE(readFresh(t.restart()));

        AppRoot& root = t.root();
        QCoro::waitFor(root.get<AnalysisCacheNotifier>().loadFromDisk());
        QCoro::waitFor(root.get<TrackOverridesNotifier>().loadFromDisk());
        ASSERT_TRUE(QCoro::waitFor(root.get<LibraryStartRowsWriter>().writeNow()));
        const QList<TrackMeta> expected = tableRows(root);
        const std::optional<LibraryStartRows> read = readFresh(t.restart());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->rows, expected);
    }
}

// Rows asked for while the library in memory differs from what it was last written as (a track
// removed, its save not written yet) are not made then, and are made once the save is written.
TEST(LibraryStartRows, AskedForBeforeAChangeIsWrittenAreMadeOnceItIs) {
    TestRoot t;
    AppRoot& root = t.root();
    storeLibrary(root, 20);
    LibraryStartRowsWriter& writer = root.get<LibraryStartRowsWriter>();
    writer.setWriteDelay(20);
    ASSERT_TRUE(QCoro::waitFor(writer.writeNow()));

    AnalysisCacheNotifier& cache = root.get<AnalysisCacheNotifier>();
    AnalysisMap fewer = cache.state();
    fewer.remove(QStringLiteral("t7"));
    cache.setState(std::move(fewer));
    EXPECT_FALSE(QCoro::waitFor(writer.writeNow()));
    QCoro::waitFor(cache.saveToDisk());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::optional<LibraryStartRows> read = readFresh(root);
            return read && read->libraryCount == 19;
        },
        60000));
    EXPECT_EQ(readFresh(root)->rows, tableRows(root));
}

// While the library table shows the start view, its sorted list gives the rows and the library is
// not sorted again, also after the library changed since the table last computed it; in any other
// view, and without a table, the library is sorted (and no table list is made for it). Either way
// the text written is the very text made by sorting the library's records.
TEST(LibraryStartRows, ComeFromTheTablesListWhileItShowsTheStartView) {
    struct Case {
        const char* name;
        std::function<void(AppRoot&)> change;
        bool table;
        bool sorted;
    };
    const Case cases[] = {
        {"the start view", [](AppRoot&) {}, true, false},
        {"the start view, a track edited and one removed since the table computed it",
         [](AppRoot& root) {
             TrackOverride edit;
             edit.title = QStringLiteral("Edited");
             QCoro::waitFor(root.get<TrackOverridesNotifier>().setOverride(QStringLiteral("t10"), edit));
             AnalysisMap fewer = root.get<AnalysisCacheNotifier>().state();
             fewer.remove(QStringLiteral("t2"));
             root.get<AnalysisCacheNotifier>().setState(std::move(fewer));
             QCoro::waitFor(root.get<AnalysisCacheNotifier>().saveToDisk());
         },
         true, false},
        {"another sort",
         [](AppRoot& root) { root.get<TrackTableSortHolder>().set({SortField::bpm, SortDirection::asc}); }, true,
         true},
        {"the first sort's other direction",
         [](AppRoot& root) { root.get<TrackTableSortHolder>().set({SortField::recent, SortDirection::asc}); },
         true, true},
        {"a search", [](AppRoot& root) { root.get<TrackTableSearchHolder>().set(QStringLiteral("artist 2")); },
         true, true},
        {"a folder", [](AppRoot& root) { root.get<SelectedFolderHolder>().set(QStringLiteral("folder")); }, true,
         true},
        {"favourites only", [](AppRoot& root) { root.get<ShowOnlyFavoritesHolder>().set(true); }, true, true},
        {"one device's tracks",
         [](AppRoot& root) { root.get<OriginFilterHolder>().set(QStringLiteral("desktop")); }, true, true},
        {"missing files only", [](AppRoot& root) { root.get<ShowOnlyMissingHolder>().set(true); }, true, true},
        {"no table", [](AppRoot&) {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRoot t;
        AppRoot& root = t.root();
        storeLibrary(root, 150);
        if (c.table) {
            root.get<FilteredSortedIndexProvider>().get();
        }
        c.change(root);
        LibraryStartRowsWriter& writer = root.get<LibraryStartRowsWriter>();
        ASSERT_TRUE(QCoro::waitFor(writer.writeNow()));
        EXPECT_EQ(writer.librarySorts(), c.sorted ? 1 : 0);
        EXPECT_EQ(root.has<FilteredSortedIndexProvider>(), c.table);

        const SortConfig sort = TrackTableSortHolder::kFirstSort;
        const QByteArray expected = LibraryStartRows::of(root.get<AllTracksProvider>().get(), sort)
                                        .encode(LibraryStartRows::stampOf(LibraryStartRows::sourcesOf(root.prefs())), sort);
        EXPECT_EQ(root.prefs().getStringUtf8(kStartRowsKey), expected);
        const std::optional<LibraryStartRows> read = readFresh(t.restart());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->rows.size(), LibraryStartRows::kRowCount);
    }
}

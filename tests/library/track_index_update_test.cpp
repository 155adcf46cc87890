#include "domain/track_filter.h"
#include "domain/track_index.h"
#include "domain/track_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

// The library page prepares its search and sort keys once per library list; a new version of the
// list takes over the keys of the records that did not change. Whatever the change, the updated
// index must search and sort exactly like one prepared from scratch.
namespace {

TrackMeta track(int i) {
    TrackMeta t(QStringLiteral("id%1").arg(i), QStringLiteral("f%1.mp3").arg(i),
                QStringLiteral("Title %1").arg(i), i % 2 ? QStringLiteral("Techno") : QStringLiteral("House"),
                i % 3 ? QStringLiteral("high") : QStringLiteral("low"), QStringLiteral("80%"),
                std::chrono::milliseconds(1000 * i));
    t.artist = QStringLiteral("Artist %1").arg(i % 4);
    t.camelot = QStringLiteral("%1A").arg(1 + i % 12);
    return t;
}

QList<TrackMeta> library() {
    QList<TrackMeta> list;
    for (int i = 0; i < 30; ++i) {
        list.append(track(i));
    }
    return list;
}

QStringList ids(const TrackIndex& index) {
    QStringList out;
    for (qsizetype i = 0; i < index.size(); ++i) {
        out.append(index.at(i).id);
    }
    return out;
}

// ASCII texts are lowered in place into the joined text, others through QString; both give
// every text lowered exactly as QString::toLower does, even where lowering changes the length.
TEST(TrackIndexUpdate, KeysHoldTheLoweredTexts) {
    const struct {
        const char* name;
        QString title;
        std::optional<QString> artist;
        QString style;
    } cases[] = {
        {"ascii", QStringLiteral("Night DRIVE [Mix] @9"), QStringLiteral("DJ Z_a"), QStringLiteral("Tech House ")},
        {"no artist", QStringLiteral("ABC"), std::nullopt, QStringLiteral("Techno")},
        {"empty texts", QString(), QString(), QString()},
        {"accents", QStringLiteral("\u00C9T\u00C9"), QStringLiteral("Bj\u00D6rk"), QStringLiteral("TECHNO")},
        {"lowering lengthens", QStringLiteral("\u0130STANBUL"), QStringLiteral("A"), QStringLiteral("\u0130")},
        {"only the style outside ascii", QStringLiteral("Title"), QStringLiteral("Artist"), QStringLiteral("M\u00DCNCHEN")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackMeta t = track(1);
        t.title = c.title;
        t.artist = c.artist;
        t.displayStyle = c.style;
        const TrackIndex::Keys keys = TrackIndex::keysOf(t);
        const QString artist = c.artist.value_or(QString()).toLower();
        EXPECT_EQ(keys.title(), c.title.toLower());
        EXPECT_EQ(keys.artist(), artist);
        EXPECT_EQ(keys.style(), c.style.toLower());
        EXPECT_EQ(keys.lowered, c.title.toLower() + TrackIndex::kSeparator + artist + TrackIndex::kSeparator + c.style.toLower());
    }
}

TEST(TrackIndexUpdate, SearchesAndSortsLikeAFreshIndexAfterAnyChange) {
    const struct {
        const char* change;
        std::function<void(QList<TrackMeta>&)> apply;
    } cases[] = {
        {"title edited", [](QList<TrackMeta>& l) { l[4].title = QStringLiteral("Zebra Crossing"); }},
        {"artist removed", [](QList<TrackMeta>& l) { l[7].artist.reset(); }},
        {"style and energy edited",
         [](QList<TrackMeta>& l) {
             l[9].displayStyle = QStringLiteral("Ambient");
             l[9].displayEnergy = QStringLiteral("very_high");
         }},
        {"camelot edited", [](QList<TrackMeta>& l) { l[11].camelot = QStringLiteral("3B"); }},
        {"first removed", [](QList<TrackMeta>& l) { l.removeFirst(); }},
        {"one added in front", [](QList<TrackMeta>& l) { l.prepend(track(99)); }},
        {"reversed, one edited",
         [](QList<TrackMeta>& l) {
             std::reverse(l.begin(), l.end());
             l[0].title = QStringLiteral("Artist 2 tribute");
         }},
        {"emptied", [](QList<TrackMeta>& l) { l.clear(); }},
    };
    const QList<TrackMeta> before = library();
    const TrackIndex previous(before);
    for (const auto& c : cases) {
        QList<TrackMeta> after = before;
        c.apply(after);
        const TrackIndex updated(after, previous);
        const TrackIndex fresh(after);
        for (const char* query : {"zebra", "artist 2", "ambient", "title 1", "techno"}) {
            FilterConfig config;
            config.searchQuery = QString::fromLatin1(query);
            EXPECT_EQ(ids(TrackFilter(config).filter(updated)), ids(TrackFilter(config).filter(fresh)))
                << c.change << ", search " << query;
        }
        for (int field = int(SortField::recent); field <= int(SortField::year); ++field) {
            for (const SortDirection direction : {SortDirection::asc, SortDirection::desc}) {
                const SortConfig sort{SortField(field), direction};
                EXPECT_EQ(ids(TrackSorter::sortIndex(updated, sort)),
                          ids(TrackSorter::sortIndex(fresh, sort)))
                    << c.change << ", sort " << toString(sort.field).toStdString();
            }
        }
    }
}

TEST(TrackIndexUpdate, OnlyTheChangedRecordIsPreparedAgain) {
    const QList<TrackMeta> before = library();
    const TrackIndex previous(before);
    QList<TrackMeta> after = before;
    after[5].title = QStringLiteral("Edited");
    const TrackIndex updated(after, previous);
    for (qsizetype i = 0; i < after.size(); ++i) {
        const bool shared = updated.keysAt(i).lowered.constData() == previous.keysAt(i).lowered.constData();
        EXPECT_EQ(shared, i != 5) << i;
    }
    EXPECT_EQ(updated.keysAt(5).title(), QStringLiteral("edited"));
}

// An index holding its list, patched with the removals and places told, reads, searches and sorts
// like a fresh index of the new list, holds that very list, and leaves the earlier list and
// version as they were.
TEST(TrackIndexUpdate, PatchedIndexEqualsAFreshIndex) {
    QList<TrackMeta> before;
    for (int i = 0; i < 600; ++i) {
        before.append(track(i));
    }
    const auto range = [](qsizetype from, qsizetype to) {
        std::vector<qsizetype> places;
        for (qsizetype i = from; i < to; ++i) {
            places.push_back(i);
        }
        return places;
    };
    const struct {
        const char* change;
        std::vector<qsizetype> removed; // places of `before`
        std::vector<qsizetype> changed; // places after the removals
        int added;
    } cases[] = {
        {"nothing", {}, {}, 0},
        {"one edit", {}, {5}, 0},
        {"edits on both sides of a chunk edge", {}, {255, 256, 599}, 0},
        {"additions filling the last chunk and opening one", {}, {}, 200},
        {"an edit and additions", {}, {10}, 3},
        {"every record edited, additions", {}, range(0, 600), 2},
        {"the second chunk edited whole, one record of the third", {}, range(256, 513), 0},
        {"the first removed", {0}, {}, 0},
        {"the last removed", {599}, {}, 0},
        {"both sides of a chunk edge removed, edits before and after", {255, 256}, {3, 255, 597}, 0},
        {"the whole first chunk removed, additions", range(0, 256), {}, 5},
        {"every other one removed, an edit in each chunk", {1, 3, 5, 257, 259, 511, 513}, {0, 300, 592}, 1},
        {"all but the last removed", range(0, 599), {0}, 0},
        {"all removed", range(0, 600), {}, 0},
        {"all removed, others added", range(0, 600), {}, 300},
        // A whole library arriving: past the kept records, chunks of additions made on all cores.
        {"an edit and thousands of additions", {}, {10}, 3000},
        {"the whole first chunk removed, thousands of additions", range(0, 256), {}, 2600},
        {"all removed, thousands of others added", range(0, 600), {}, 2500},
    };
    const TrackIndex previous = TrackIndex::sharing(before);
    // The index holds the list itself.
    EXPECT_FALSE(before.isDetached());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        QList<TrackMeta> after(before.cbegin(), before.cend());
        for (auto r = c.removed.crbegin(); r != c.removed.crend(); ++r) {
            after.removeAt(*r);
        }
        for (const qsizetype i : c.changed) {
            after[i].title = QStringLiteral("Edited %1").arg(i);
            after[i].camelot = QStringLiteral("4B");
        }
        for (int k = 0; k < c.added; ++k) {
            after.append(track(1000 + k));
        }
        const TrackIndex updated = previous.patched(after, c.changed, c.removed);
        EXPECT_FALSE(after.isDetached());
        EXPECT_EQ(updated.tracks().constData(), after.constData()); // the very records, not copies
        const TrackIndex fresh(after);
        ASSERT_EQ(updated.size(), after.size());
        EXPECT_EQ(updated.tracks(), after);
        for (qsizetype i = 0; i < after.size(); ++i) {
            EXPECT_EQ(updated.keysAt(i).lowered, fresh.keysAt(i).lowered) << i;
            EXPECT_EQ(updated.keysAt(i).camelotValue, fresh.keysAt(i).camelotValue) << i;
        }
        for (const SortField field : {SortField::name, SortField::key}) {
            const SortConfig sort{field, SortDirection::asc};
            EXPECT_EQ(ids(TrackSorter::sortIndex(updated, sort)), ids(TrackSorter::sortIndex(fresh, sort)));
        }
        if (c.removed.empty()) {
            const std::vector<qsizetype> rows{0, 5, 256, 599};
            EXPECT_EQ(ids(updated.withRowsOf(previous.select(rows))), ids(fresh.select(rows)));
        }
        // A patched version is patched again like a fresh one.
        QList<TrackMeta> later(after.cbegin(), after.cend());
        std::vector<qsizetype> removedLater;
        if (!later.isEmpty()) {
            removedLater.push_back(later.size() / 2);
            later.removeAt(later.size() / 2);
        }
        later.append(track(2000));
        const TrackIndex again = updated.patched(later, {}, removedLater);
        EXPECT_EQ(again.tracks(), later);
        EXPECT_FALSE(later.isDetached());
        const TrackIndex freshLater(later);
        for (qsizetype i = 0; i < later.size(); ++i) {
            EXPECT_EQ(again.keysAt(i).lowered, freshLater.keysAt(i).lowered) << i;
        }
    }
    EXPECT_EQ(previous.tracks(), before);
}

// A batch edit over a large library makes its chunks anew on all cores: chunks changed whole
// and chunks changed all but one record, side by side, give a fresh index's records and keys,
// and the earlier version stays as it was.
TEST(TrackIndexUpdate, ManyChunksChangedWholeEqualAFreshIndex) {
    QList<TrackMeta> before;
    for (int i = 0; i < 2600; ++i) {
        before.append(track(i));
    }
    const TrackIndex previous = TrackIndex::sharing(before);
    const struct {
        const char* change;
        int keptEvery; // every n-th record keeps its texts (0: none)
        int added;
    } cases[] = {
        {"every record edited", 0, 0},
        {"all but one record of some chunks edited, additions", 1000, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        QList<TrackMeta> after(before.cbegin(), before.cend());
        std::vector<qsizetype> changed;
        for (qsizetype i = 0; i < after.size(); ++i) {
            if (c.keptEvery != 0 && i % c.keptEvery == 0) {
                continue;
            }
            // Every third keeps its keyed texts: its keys are taken over, the others are made anew.
            if (i % 3 != 0) {
                after[i].title = QStringLiteral("Edited %1").arg(i);
            }
            after[i].year = QStringLiteral("1999");
            changed.push_back(i);
        }
        for (int k = 0; k < c.added; ++k) {
            after.append(track(5000 + k));
        }
        const TrackIndex updated = previous.patched(after, changed);
        const TrackIndex fresh(after);
        ASSERT_EQ(updated.size(), after.size());
        EXPECT_EQ(updated.tracks(), after);
        for (qsizetype i = 0; i < after.size(); ++i) {
            ASSERT_EQ(updated.keysAt(i).lowered, fresh.keysAt(i).lowered) << i;
        }
        EXPECT_EQ(ids(TrackSorter::sortIndex(updated, SortConfig{SortField::name, SortDirection::asc})),
                  ids(TrackSorter::sortIndex(fresh, SortConfig{SortField::name, SortDirection::asc})));
    }
    EXPECT_EQ(previous.tracks(), before);
}

} // namespace

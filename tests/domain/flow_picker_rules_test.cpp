/*
 * Checks how the track picker turns a library and a query into rows: their order, the search, the
 * scope, the set's own tracks and what can still be added. A test writes its tracks as PickerSpec
 * rows, pickerLibrary makes an ordered map of them, FlowPickerIndex is built from that map, and
 * buildPickerView answers a PickerQuery with positions in the index, which shownIds turns back
 * into ids. The first tests pin the rules on small libraries with written-out results. The last
 * compares buildPickerView with sortedPickerView, a plain sort of the same entries, over many
 * random queries.
 */
#include "domain/flow_picker_rules.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace flow_picker_rules_test {

// One track as a test writes it, in braces and in field order, so moving a field changes what the
// existing rows mean. Trailing fields may be left out: {"a", "Alpha", "1A", 120} has level 5,
// genre techno and no artist.
struct PickerSpec {
    QString id;
    QString title;
    std::optional<QString> code;
    std::optional<double> bpm;
    int level = 5;
    QString genre = QStringLiteral("techno");
    std::optional<QString> artist = std::nullopt;
};

// Tracks go in in the order of the specs. That library order is what the sorting tests expect
// equal rows to keep.
OrderedMap<AnalysisPtr> pickerLibrary(const QList<PickerSpec>& specs) {
    OrderedMap<AnalysisPtr> map;
    for (const PickerSpec& s : specs) {
        AudioAnalysis a;
        a.track.fileName = s.id + QStringLiteral(".mp3");
        // An empty title is left unset instead of stored as empty text, so the listed title has to
        // come from the file name.
        if (!s.title.isEmpty()) {
            a.track.title = s.title;
        }
        a.track.artist = s.artist;
        a.key.camelot = s.code;
        // A missing tempo is stored as 0, so a spec without one and a spec with 0.0 give the same
        // analysis. NaN counts as present and passes through.
        a.tempo.bpm = s.bpm.value_or(0);
        a.energy.energyDJ = s.level;
        a.genre = s.genre;
        map.insert(s.id, makeAnalysisPtr(std::move(a)));
    }
    return map;
}

// The view holds positions, not ids, so it must have been built from this same index. With another
// index the positions would name other tracks or lie out of range.
QStringList shownIds(const FlowPickerIndex& index, const PickerView& view) {
    QStringList ids;
    for (const qsizetype i : view.shown) {
        ids.append(index.at(i).track().id);
    }
    return ids;
}

// Codes compare character by character, not as numbers: "10A" comes before "1A" because '0' sorts
// before 'A', and "9B" ends the list. The tracks go in from 12B down to 1A with the codeless one
// at the end, so library order cannot pass for the sorted order.
TEST(FlowPickerRules, KeyOrderIsPlainTextWithCodelessTracksFirst) {
    QList<PickerSpec> specs;
    QStringList expected{QStringLiteral("none")};
    for (int n = 12; n >= 1; --n) {
        for (const char letter : {'B', 'A'}) {
            const QString code = QString::number(n) + QLatin1Char(letter);
            specs.append({code, code, code, 120});
        }
    }
    specs.append({QStringLiteral("none"), QStringLiteral("none"), std::nullopt, 120});
    const FlowPickerIndex index(pickerLibrary(specs));
    PickerQuery q;
    q.key = PickerSortKey::key;
    const QStringList order = shownIds(index, buildPickerView(index, q));
    EXPECT_EQ(order.mid(0, 7), (QStringList{"none", "10A", "10B", "11A", "11B", "12A", "12B"}));
    EXPECT_EQ(order.mid(7, 4), (QStringList{"1A", "1B", "2A", "2B"}));
    EXPECT_EQ(order.last(), QStringLiteral("9B"));
}

// Being in the set outranks the sort key and ignores the direction. With tempos 120 to 123 and a
// and c in the set, the order is b, d, a, c upwards and d, b, c, a downwards: each group turns
// round, but the groups do not swap.
TEST(FlowPickerRules, TracksOfTheSetComeLastInEitherDirection) {
    const FlowPickerIndex index(pickerLibrary({{"a", "Alpha", "1A", 120},
                                               {"b", "Bravo", "1A", 121},
                                               {"c", "Charlie", "1A", 122},
                                               {"d", "Delta", "1A", 123}}));
    PickerQuery q;
    q.inSet = {QStringLiteral("a"), QStringLiteral("c")};
    q.key = PickerSortKey::bpm;
    PickerView up = buildPickerView(index, q);
    EXPECT_EQ(shownIds(index, up), (QStringList{"b", "d", "a", "c"}));
    // The flags run parallel to the shown rows, one for each position.
    EXPECT_EQ(up.shownInSet, (QList<bool>{false, false, true, true}));
    q.ascending = false;
    EXPECT_EQ(shownIds(index, buildPickerView(index, q)), (QStringList{"d", "b", "c", "a"}));
    EXPECT_EQ(buildPickerView(index, q).addable, (QStringList{"d", "b"}));
}

// 127.6 and 128.4 both round to 128 and match, while 127.4 rounds to 127 and does not. Tracks b, e
// and f match through title, genre and artist.
TEST(FlowPickerRules, SearchMatchesTextsAndTheRoundedTempo) {
    const FlowPickerIndex index(pickerLibrary({{"a", "Song", "8A", 127.6},
                                               {"b", "Mix 128", "8A", 120},
                                               {"c", "Other", "8A", 128.4, 5, QStringLiteral("techno")},
                                               {"d", "Plain", "8A", 127.4},
                                               {"e", "Plain", "8A", 100, 5, QStringLiteral("Tech 128 House")},
                                               {"f", "Plain", "8A", 100, 5, QStringLiteral("x"), QStringLiteral("DJ 128")},
                                               {"g", "", std::nullopt, std::nullopt}}));
    PickerQuery q;
    q.search = QStringLiteral("128");
    const PickerView view = buildPickerView(index, q);
    QStringList found = shownIds(index, view);
    // Only which tracks match counts here, so the ids are sorted to leave the view's own order out
    // of the comparison.
    found.sort();
    EXPECT_EQ(found, (QStringList{"a", "b", "c", "e", "f"}));
    // The scope list is not narrowed by the search; what "Select all" takes is.
    EXPECT_EQ(view.scope.size(), 7);
    EXPECT_EQ(view.addable.size(), 5);
    // A track without a title is listed under its file name without the extension, as everywhere.
    EXPECT_EQ(index.at(index.indexOf(QStringLiteral("g"))).track().title, QStringLiteral("g"));
    q.search = QStringLiteral("g");
    // The check is for presence, not equality, because "Song" has a g in it as well.
    EXPECT_TRUE(shownIds(index, buildPickerView(index, q)).contains(QStringLiteral("g")));
}

// NaN compares false with every number, which breaks the strict weak ordering std::stable_sort
// needs, so a bare < on the tempos would be undefined behaviour. The expected orders rank NaN
// below every tempo.
TEST(FlowPickerRules, SortIsStableAndSafeWithNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const FlowPickerIndex index(pickerLibrary({{"a", "Same", "1A", 124},
                                               {"b", "same", "1A", nan},
                                               {"c", "Same", "1A", 120},
                                               {"d", "SAME", "1A", nan},
                                               {"e", "same", "1A", 124}}));
    PickerQuery q;
    // The titles differ only in case and the default key finds all five rows equal, so library
    // order is what remains.
    EXPECT_EQ(shownIds(index, buildPickerView(index, q)), (QStringList{"a", "b", "c", "d", "e"}));
    q.key = PickerSortKey::bpm;
    EXPECT_EQ(shownIds(index, buildPickerView(index, q)), (QStringList{"b", "d", "c", "a", "e"}));
    q.ascending = false;
    // This is not the ascending list read backwards, which would be e, a, c, d, b. Equal tempos
    // keep library order in both directions, so a stays before e and b before d.
    EXPECT_EQ(shownIds(index, buildPickerView(index, q)), (QStringList{"a", "e", "c", "b", "d"}));
}

TEST(FlowPickerRules, ScopeAndSelectAll) {
    const FlowPickerIndex index(pickerLibrary(
        {{"a", "A", "1A", 120}, {"b", "B", "1A", 120}, {"c", "C", "1A", 120}, {"d", "D", "1A", 120}}));
    PickerQuery q;
    // Track a is outside the scope and d is already in the set, which leaves b and c to add.
    q.scope = QSet<QString>{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    q.inSet = {QStringLiteral("d")};
    // Without a search: the addable tracks of the scope, in the shown order.
    PickerView view = buildPickerView(index, q);
    EXPECT_EQ(view.addable, (QStringList{"b", "c"}));
    // The first argument is how many tracks are selected, and the result is the new selection.
    // Fewer than the addable ones gives all of those, as many or more gives an empty list: with
    // two addable, 0 and 1 select, 2 and 3 clear.
    EXPECT_EQ(pickerSelectAll(0, view.addable), (QStringList{"b", "c"}));
    EXPECT_EQ(pickerSelectAll(1, view.addable), (QStringList{"b", "c"}));
    // Three selected elsewhere against two addable here: cleared.
    EXPECT_TRUE(pickerSelectAll(3, view.addable).isEmpty());
    EXPECT_TRUE(pickerSelectAll(2, view.addable).isEmpty());
    // A search narrows "Select all" to the rows it shows: never a track the DJ cannot see.
    q.search = QStringLiteral("b");
    view = buildPickerView(index, q);
    EXPECT_EQ(view.scope.size(), 3) << "the footer still counts the scope";
    EXPECT_EQ(view.addable, QStringList{"b"});
    q.search = QStringLiteral("zzz");
    view = buildPickerView(index, q);
    EXPECT_TRUE(view.shown.isEmpty());
    EXPECT_TRUE(view.addable.isEmpty());
}

TEST(FlowPickerRules, SelectionKeepsInsertionOrderAndAddingSkipsVanishedIds) {
    PickerSelection selection;
    for (const char* id : {"e", "a", "c", "zz", "b"}) {
        selection.toggle(QString::fromLatin1(id));
    }
    // Taking c out and putting it back moves it to the end: e, a, c, zz, b becomes e, a, zz, b and
    // then e, a, zz, b, c.
    selection.toggle(QStringLiteral("c"));
    selection.toggle(QStringLiteral("c"));
    EXPECT_EQ(selection.ids(), (QStringList{"e", "a", "zz", "b", "c"}));
    const OrderedMap<AnalysisPtr> library =
        pickerLibrary({{"a", "A", "1A", 120}, {"b", "B", "1A", 120}, {"c", "C", "1A", 120}, {"e", "E", "1A", 120}});
    // The title the user gave a track comes along.
    OrderedMap<TrackOverride> overrides;
    TrackOverride renamed;
    renamed.title = QStringLiteral("Alpha Song");
    overrides.insert(QStringLiteral("b"), renamed);
    QStringList added;
    QStringList titles;
    // The result follows the order of selection, not that of the library, and zz, which the
    // library does not have, is dropped without disturbing the others.
    for (const TrackMeta& t : pickerTracksToAdd(selection.ids(), library, overrides)) {
        added.append(t.id);
        titles.append(t.title);
    }
    EXPECT_EQ(added, (QStringList{"e", "a", "b", "c"}));
    EXPECT_EQ(titles, (QStringList{"E", "A", "Alpha Song", "C"}));
}

// The picker's order as a plain stable sort of the listed entries gives it.
PickerView sortedPickerView(const FlowPickerIndex& index, const PickerQuery& q) {
    const auto inSet = [&](qsizetype i) { return q.inSet.contains(index.at(i).track().id); };
    PickerView view;
    for (qsizetype i = 0; i < index.size(); ++i) {
        // No scope means the whole library, whereas a scope with no ids in it lets no track
        // through.
        if (!q.scope || q.scope->contains(index.at(i).track().id)) {
            view.scope.append(i);
        }
    }
    for (const qsizetype i : std::as_const(view.scope)) {
        if (q.search.isEmpty() || pickerMatches(index.at(i), q.search)) {
            view.shown.append(i);
        }
    }
    // Set membership is compared before the direction is looked at, so it holds both ways.
    // Descending asks for c > 0 instead of reversing the sorted list, which would also reverse
    // equal rows.
    std::stable_sort(view.shown.begin(), view.shown.end(), [&](qsizetype a, qsizetype b) {
        if (inSet(a) != inSet(b)) {
            return !inSet(a);
        }
        const int c = comparePickerKeys(index.at(a), index.at(b), q.key);
        return q.ascending ? c < 0 : c > 0;
    });
    // Without a search the shown rows are the whole scope, so this changes only the order of the
    // scope list. Under a search that list stays in library order.
    if (q.search.isEmpty()) {
        view.scope = view.shown;
    }
    for (const qsizetype i : std::as_const(view.shown)) {
        view.shownInSet.append(inSet(i));
        if (!inSet(i)) {
            view.addable.append(index.at(i).track().id);
        }
    }
    return view;
}

// The reference calls the same pickerMatches and comparePickerKeys as declared for the picker, so
// this test covers the order and the lists. What those two functions decide rests on the tests
// above.
TEST(FlowPickerRules, PreparedOrdersGiveWhatAStableSortGives) {
    // Few distinct values, so that ties are everywhere; titles differing in case only, tempos
    // that round alike, missing and unreadable tempos, missing codes.
    std::mt19937 random(29);
    // Gives 0 to n - 1, so n must be above zero. The fixed seed and the plain remainder draw the
    // same numbers with every standard library, which a std distribution does not promise, so a
    // failing round can be repeated.
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QStringList titles{"Alpha", "alpha", "ALPHA", "Beta", "", "Gamma 128", "beta"};
    const QList<std::optional<QString>> codes{QStringLiteral("1A"), QStringLiteral("10B"), QStringLiteral("1a"),
                                              std::nullopt, QStringLiteral("8A")};
    const QList<std::optional<double>> tempos{120.0, 127.6, 128.4, 0.0, std::nullopt, nan, 120.0000001};
    const QStringList genres{"techno", "Techno", "house", ""};
    QList<PickerSpec> specs;
    for (int i = 0; i < 300; ++i) {
        // Elements in braces are evaluated from left to right, so the draws happen in a fixed
        // order and the seed gives one library whatever the compiler.
        specs.append({QStringLiteral("t%1").arg(i), titles.at(pick(titles.size())), codes.at(pick(codes.size())),
                      tempos.at(pick(tempos.size())), pick(11), genres.at(pick(genres.size()))});
    }
    const FlowPickerIndex index(pickerLibrary(specs));
    for (int round = 0; round < 200; ++round) {
        PickerQuery q;
        // Draws the enum values 0 to 4. A sort key with a higher value is not covered until the
        // bound is raised.
        q.key = PickerSortKey(pick(5));
        q.ascending = pick(2) == 0;
        if (pick(3) == 0) {
            QSet<QString> scope;
            for (int i = 0; i < 300; ++i) {
                if (pick(2) == 0) {
                    scope.insert(QStringLiteral("t%1").arg(i));
                }
            }
            // An id that no track has must neither add a row nor be counted in the scope list.
            scope.insert(QStringLiteral("elsewhere"));
            q.scope = scope;
        }
        // Up to 39 draws. Repeated ids collapse in the set, and a drawn id may lie outside the
        // scope.
        for (int n = pick(40); n > 0; --n) {
            q.inSet.insert(QStringLiteral("t%1").arg(pick(300)));
        }
        // The empty search stands twice, so about a quarter of the rounds run without one. "t1"
        // reaches the untitled tracks through their file names, and "zzz" matches nothing.
        const QStringList searches{"", "", "alpha", "128", "a", "t1", "1a", "zzz"};
        q.search = searches.at(pick(searches.size()));
        const PickerView expected = sortedPickerView(index, q);
        const PickerView got = buildPickerView(index, q);
        ASSERT_EQ(got.shown, expected.shown) << "round " << round;
        ASSERT_EQ(got.scope, expected.scope) << "round " << round;
        ASSERT_EQ(got.shownInSet, expected.shownInSet) << "round " << round;
        ASSERT_EQ(got.addable, expected.addable) << "round " << round;
    }
}

} // namespace flow_picker_rules_test

/*
 * Checks the logic behind the collection dialogs without any widgets: the ready-made presets and
 * their descriptions, the icons found from stored code points, the rule and editor dialogs, and
 * which rows a click selects. The dialog states are plain values that the tests fill in and then
 * turn into a rule or a collection with confirm or save, which give nothing while a needed choice
 * is absent. The current time is passed in, so results that depend on it can be compared exactly.
 */
#include "domain/collection_dialog_states.h"
#include "domain/collection_presets.h"
#include "constants/collection_icons.h"
#include "l10n/app_localizations.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

namespace {

// In microseconds, the unit of Timestamp. The first factor is already 64 bits wide, as the product
// of 86,400,000,000 would overflow a 32-bit int.
constexpr qint64 kDayMicros = qint64(24) * 60 * 60 * 1000 * 1000;

} // namespace

TEST(CollectionPresets, TilesReadAsTheyShould) {
    const Timestamp now = isoTime("2025-03-10T18:00:00");
    const QList<SmartCollection> presets = CollectionPresets::all(now);
    // An ASSERT, because the code below reads presets 0 to 3 without checking the size again.
    ASSERT_EQ(presets.size(), 4);
    const QStringList names{QStringLiteral("Peak Time Bangers"), QStringLiteral("Warmup Vibes"), QStringLiteral("Recent"),
                            QStringLiteral("Melodic Techno")};
    // The parts of a description follow the order of the preset's rules. Energies are named one by
    // one, while genres are given only as a number.
    const QStringList descriptions{QStringLiteral("BPM 130-145 · Energy: High, Very High"),
                                   QStringLiteral("BPM 118-128 · Energy: Low, Medium"),
                                   QStringLiteral("Added last week"),
                                   QStringLiteral("Genre: 3 selected · BPM 122-132")};
    const QStringList spanish{QStringLiteral("BPM 130-145 · Energía: Alta, Muy Alta"),
                              QStringLiteral("BPM 118-128 · Energía: Baja, Media"),
                              QStringLiteral("Añadidos en la última semana"),
                              QStringLiteral("Género: 3 seleccionados · BPM 122-132")};
    const AppLocalizationsEn english;
    const QList<int> icons{63595, 983720, 983339, 62870};
    const QStringList iconNames{QStringLiteral("local_fire_department"), QStringLiteral("waves"),
                                QStringLiteral("schedule"), QStringLiteral("auto_awesome")};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(presets[i].name, names[i]);
        EXPECT_EQ(CollectionPresets::description(presets[i], english, now), descriptions[i]);
        // The same preset is described in both languages, so the text must be made on demand and
        // not stored with the preset.
        EXPECT_EQ(CollectionPresets::description(presets[i], AppLocalizationsEs(), now), spanish[i]);
        EXPECT_EQ(presets[i].icon, icons[i]);
        EXPECT_EQ(collectionIconName(presets[i].icon), iconNames[i]);
        EXPECT_EQ(presets[i].logicMode, CollectionLogicMode::and_);
    }
    EXPECT_EQ(presets[0].id, QStringLiteral("preset_peak_time"));
    // Fixes the stored form character by character: the kind is written as a number and whole
    // tempos as 130.0. Renumbering the kinds would change the meaning of rules already stored.
    EXPECT_EQ(QString::fromUtf8(presets[0].rules[0].toJson()), QStringLiteral(R"({"type":0,"minBpm":130.0,"maxBpm":145.0})"));
    // The week is an exact span fixed when the presets are built; a month later it reads so.
    EXPECT_EQ(presets[2].rules[0].afterDate->usecSinceEpoch, now.usecSinceEpoch - 7 * kDayMicros);
    // The 7 days of the preset and the 23 added here make 30, so the same date now reads as a
    // month.
    EXPECT_EQ(
        CollectionPresets::description(presets[2], english, Timestamp{now.usecSinceEpoch + 23 * kDayMicros}),
        QStringLiteral("Added last month"));
}

TEST(CollectionIcons, StoredCodePointsNameBundledIcons) {
    EXPECT_EQ(collectionEditorIcons().size(), 12);
    EXPECT_EQ(collectionIconName(0xF0372), QStringLiteral("rocket_launch"));
    EXPECT_EQ(collectionIconName(0xF5CA), QStringLiteral("bolt"));
    // A code point not in the table gets a usable default name, so a collection with an unknown
    // icon can still be drawn.
    EXPECT_EQ(collectionIconName(12345), QStringLiteral("auto_awesome"));
    EXPECT_EQ(collectionEditorColors().size(), 10);
}

// One state serves all kinds in turn, as in the dialog: changing the kind keeps the other fields,
// and confirm reads those that belong to the current kind.
TEST(AddRuleState, ConfirmOfEachKind) {
    const Timestamp now = isoTime("2025-03-10T18:00:00");
    AddRuleState s;
    EXPECT_FALSE(s.confirm(now)) << "no kind chosen";

    s.kind = CollectionRuleType::bpmRange;
    // The state starts with usable limits of 120 and 140, so this kind can be confirmed at once.
    EXPECT_EQ(QString::fromUtf8(s.confirm(now)->toJson()), QStringLiteral(R"({"type":0,"minBpm":120.0,"maxBpm":140.0})"));
    // Equal ends are a valid range for a single tempo.
    s.bpmStart = s.bpmEnd = 128;
    EXPECT_EQ(*s.confirm(now)->minBpm, *s.confirm(now)->maxBpm);

    s.kind = CollectionRuleType::keyCompatible;
    EXPECT_EQ(s.confirm(now)->referenceKey, QStringLiteral("8A"));

    // Kinds that need a choice give nothing without one.
    for (CollectionRuleType kind : {CollectionRuleType::keySet, CollectionRuleType::energySet,
                                    CollectionRuleType::genreSet, CollectionRuleType::trackTypeSet,
                                    CollectionRuleType::artistContains, CollectionRuleType::titleContains}) {
        s.kind = kind;
        EXPECT_FALSE(s.confirm(now)) << int(kind);
    }
    // The kind is still titleContains, the last one of the loop. A text of blanks counts as no
    // text.
    s.textQuery = QStringLiteral("   ");
    EXPECT_FALSE(s.confirm(now));

    s.kind = CollectionRuleType::keySet;
    // A second toggle takes a value out again: 8A goes in, 3B goes in, 8A goes out, and only 3B is
    // left.
    AddRuleState::toggle(s.keys, QStringLiteral("8A"));
    AddRuleState::toggle(s.keys, QStringLiteral("3B"));
    AddRuleState::toggle(s.keys, QStringLiteral("8A"));
    EXPECT_EQ(s.confirm(now)->keys, QStringList{QStringLiteral("3B")});

    // One text serves both text kinds, trimmed in the rule.
    s.textQuery = QStringLiteral("  Remix ");
    s.kind = CollectionRuleType::titleContains;
    EXPECT_EQ(s.confirm(now)->textQuery, QStringLiteral("Remix"));
    s.kind = CollectionRuleType::artistContains;
    EXPECT_EQ(s.confirm(now)->textQuery, QStringLiteral("Remix"));

    s.kind = CollectionRuleType::durationRange;
    s.durationStart = 0;
    s.durationEnd = 900;
    EXPECT_EQ(*s.confirm(now)->maxDuration, 900);

    s.kind = CollectionRuleType::addedAfter;
    // Seven days is the default, counted back from the given moment and not from the start of a
    // day.
    EXPECT_EQ(s.confirm(now)->afterDate->usecSinceEpoch, now.usecSinceEpoch - 7 * kDayMicros);
    s.addedWithinDays = 1;
    EXPECT_EQ(s.confirm(now)->afterDate->usecSinceEpoch, now.usecSinceEpoch - kDayMicros);
}

TEST(AddRuleState, GenreSearchAndFamilyHeadings) {
    AddRuleState s;
    QList<AddRuleState::GenreFamily> families = s.visibleFamilies();
    ASSERT_EQ(families.size(), 4);
    EXPECT_EQ(families[0].name, QStringLiteral("Techno"));
    EXPECT_LE(families[0].shown.size(), 6);

    // A subgenre beyond the sixth of its family finds the family, shown with its first six.
    const AddRuleState::GenreFamily techno = families[0];
    // With six genres or fewer the last one would be among those shown, and the search below would
    // prove nothing.
    ASSERT_GT(techno.all.size(), 6);
    // Searching in capitals also shows that case is ignored.
    s.genreSearch = techno.all.last().toUpper();
    families = s.visibleFamilies();
    ASSERT_FALSE(families.isEmpty());
    const auto found = std::find_if(families.cbegin(), families.cend(),
                                    [](const AddRuleState::GenreFamily& f) { return f.name == u"Techno"; });
    ASSERT_NE(found, families.cend());
    EXPECT_EQ(found->shown, techno.all.mid(0, 6));
    EXPECT_FALSE(found->shown.contains(techno.all.last()));

    // The heading selects the whole family, then deselects it.
    s.toggleGenre(techno.all.first());
    s.toggleFamily(*found);
    EXPECT_EQ(s.genres.size(), techno.all.size());
    EXPECT_TRUE(s.genres.contains(techno.all.last().toLower()));
    s.toggleFamily(*found);
    EXPECT_TRUE(s.genres.isEmpty());

    // A text in many families shows the first four only.
    s.genreSearch = QStringLiteral("e");
    EXPECT_EQ(s.visibleFamilies().size(), 4);
}

// Covers a new collection and an edit of a stored one. A name of blanks cannot be saved, a new id
// is the save time in milliseconds, and an edit keeps id, colour, icon, mode and creation time.
TEST(CollectionEditorState, SavesTrimmedAndKeepsWhatItDoesNotShow) {
    const Timestamp now = isoTime("2025-03-10T18:00:00");
    CollectionEditorState fresh = CollectionEditorState::of(std::nullopt);
    fresh.name = QStringLiteral("   ");
    EXPECT_FALSE(fresh.canSave());
    EXPECT_FALSE(fresh.save(now));
    fresh.name = QStringLiteral("  Peak  ");
    const SmartCollection made = *fresh.save(now);
    EXPECT_EQ(made.name, QStringLiteral("Peak"));
    EXPECT_EQ(made.id, QString::number(now.msecSinceEpoch()));
    EXPECT_EQ(made.logicMode, CollectionLogicMode::and_);

    SmartCollection stored;
    stored.id = QStringLiteral("42");
    stored.name = QStringLiteral("Old");
    stored.color = 0xFF123456;
    stored.icon = 983339;
    stored.logicMode = CollectionLogicMode::or_;
    stored.createdAt = isoTime("2024-01-01T00:00:00");
    stored.rules = {CollectionRule(CollectionRuleType::bpmRange), CollectionRule(CollectionRuleType::keySet),
                    CollectionRule(CollectionRuleType::energySet)};
    CollectionEditorState edit = CollectionEditorState::of(stored);
    // Takes out the middle rule, so the energy rule moves from place 2 to place 1 in the saved
    // collection.
    edit.rules.removeAt(1);
    const SmartCollection saved = *edit.save(now);
    EXPECT_EQ(saved.id, QStringLiteral("42"));
    EXPECT_EQ(saved.color, 0xFF123456u);
    EXPECT_EQ(saved.icon, 983339);
    EXPECT_EQ(saved.logicMode, CollectionLogicMode::or_);
    EXPECT_EQ(saved.createdAt, stored.createdAt);
    // The update time has to move on with each save, since the match index takes it as a sign of a
    // new collection version.
    EXPECT_EQ(saved.updatedAt, now);
    ASSERT_EQ(saved.rules.size(), 2);
    EXPECT_EQ(saved.rules[1].type, CollectionRuleType::energySet);
    EXPECT_EQ(stored.rules.size(), 3) << "the edited collection is never changed";
}

// The calls pass the current selection, the anchor row, the clicked row, a lookup from row to id,
// the number of rows, and then whether Shift and Control are held. Rows count from 0.
TEST(CollectionTrackClick, SelectionMatrix) {
    const QStringList ids{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                          QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("h")};
    const auto idAt = [&ids](int i) { return ids.at(i); };
    // Empty until the first click; apply moves it to the clicked row.
    std::optional<int> anchor;
    // Shift before any click selects the clicked row alone.
    QSet<QString> s = CollectionTrackClick::apply({QStringLiteral("x")}, anchor, 4, idAt, 8, true, false);
    EXPECT_EQ(s, QSet<QString>{QStringLiteral("e")});
    // A range from row 3 to row 7 is added to what was selected.
    s = CollectionTrackClick::apply({QStringLiteral("a")}, anchor = 2, 6, idAt, 8, true, false);
    EXPECT_EQ(s, (QSet<QString>{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e"),
                                QStringLiteral("f"), QStringLiteral("g")}));
    EXPECT_EQ(anchor, 6);
    // After switching to a shorter list the anchor is clamped to its last row.
    s = CollectionTrackClick::apply({}, anchor, 1, idAt, 3, true, false);
    EXPECT_EQ(s, (QSet<QString>{QStringLiteral("b"), QStringLiteral("c")}));
    // Control on the only selected row leaves nothing selected.
    s = CollectionTrackClick::apply({QStringLiteral("b")}, anchor, 1, idAt, 8, false, true);
    EXPECT_TRUE(s.isEmpty());
    // Without a modifier the clicked row replaces the whole selection.
    s = CollectionTrackClick::apply({QStringLiteral("b"), QStringLiteral("c")}, anchor, 5, idAt, 8, false, false);
    EXPECT_EQ(s, QSet<QString>{QStringLiteral("f")});
}

/*
 * Drives the collection dialogs as a user would: widgets are found by object name, tapped or typed
 * into, and the outcome is read from emitted signals, the dialog's state, its labels or the
 * collection store. Part of the tests build a dialog or editor directly and spy on its signal; the
 * others open it through the collections screen or a host widget and hold the returned coroutine
 * task until a key or button ends it. Object names therefore act as the contract between these
 * tests and the UI. A fixed clock is passed to the directly built dialogs so that date rules give
 * the same result on each run.
 */
#include "collections_fixture.h"

#include "constants/collection_icons.h"
#include "l10n/app_localizations.h"
#include "ui/desktop/collections/add_rule_dialog.h"
#include "ui/desktop/collections/presets_dialog.h"
#include "ui/desktop/collections/smart_collection_editor.h"
#include "ui/desktop/widgets/range_slider.h"
#include "ui/desktop/widgets/tinted_pill.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/widget_tap.h"

namespace {

Timestamp dialogNow() { return isoTime("2025-03-10T18:00:00"); }

// Searches all descendants, not just direct children, and gives null when none has both this name
// and type W.
template <class W> W* child(QWidget* parent, const QString& name) {
    return parent->findChild<W*>(name);
}

// The rule rows the editor shows (rows it replaced may still wait for deletion).
int shownRuleRows(QWidget* editor) {
    int shown = 0;
    // Visibility is asked relative to the editor, so a row counts by its own hidden state and that
    // of its parents up to the editor, whether or not the editor's window is on screen.
    for (QWidget* w : editor->findChildren<QWidget*>(QStringLiteral("removeRule"))) {
        shown += w->isVisibleTo(editor) ? 1 : 0;
    }
    return shown;
}

} // namespace

// Each test gets a fresh dialog, but within one test the same dialog serves many rules in turn:
// choose a type, confirm, then go back to the type list. What was entered at an earlier step can
// therefore still be there at a later one.
class AddRuleDialogTest : public ::testing::Test {
protected:
    AddRuleDialogTest() : dialog(AppLocalizations::of(f.root()), QColor(0xFF8B5CF6), &dialogNow) {
        dialog.show();
        f.settle();
    }
    // The row's name ends in the enum's integer value. The rows belong to the type list, so call
    // back() first when a rule's own step is showing.
    void choose(CollectionRuleType kind) {
        tapCentre(child<QWidget>(&dialog, QStringLiteral("ruleKind_%1").arg(int(kind))));
        f.settle();
    }
    void back() {
        child<QPushButton>(&dialog, QStringLiteral("addRuleBack"))->click();
        f.settle();
    }
    std::optional<CollectionRule> confirm() {
        // The spy must exist before the click, since it records only signals emitted after it is
        // made. No signal means the dialog refused the rule, which callers see as nullopt.
        QSignalSpy made(&dialog, &AddRuleDialog::ruleMade);
        child<QPushButton>(&dialog, QStringLiteral("addRuleConfirm"))->click();
        f.settle();
        if (made.isEmpty()) {
            return std::nullopt;
        }
        return made.first().first().value<CollectionRule>();
    }

    // Declared before the dialog because members are built in order and the dialog's constructor
    // argument comes from f.root(); destruction then runs the other way, dialog first.
    CollectionsFixture f;
    AddRuleDialog dialog;
};

TEST_F(AddRuleDialogTest, KindListThenEachKindsConfirm) {
    // On the type list there is nothing to confirm yet, so the button must be hidden there.
    EXPECT_FALSE(child<QPushButton>(&dialog, QStringLiteral("addRuleConfirm"))->isVisibleTo(&dialog));
    choose(CollectionRuleType::keyCompatible);
    std::optional<CollectionRule> rule = confirm();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->referenceKey, QStringLiteral("8A")) << "the reference key starts at 8A";

    back();
    choose(CollectionRuleType::bpmRange);
    EXPECT_EQ(child<QLabel>(&dialog, QStringLiteral("bpmRangeText"))->text(), QStringLiteral("120 - 140 BPM"));
    auto* slider = child<RangeSlider>(&dialog, QStringLiteral("bpmSlider"));
    slider->setFocus();
    // From 120 - 140, Right raises the lower handle by one to 121, Tab passes the keys to the
    // upper handle, and PageDown lowers that by ten to 130.
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_Tab);
    QTest::keyClick(slider, Qt::Key_PageDown);
    EXPECT_EQ(child<QLabel>(&dialog, QStringLiteral("bpmRangeText"))->text(), QStringLiteral("121 - 130 BPM"));
    rule = confirm();
    ASSERT_TRUE(rule);
    EXPECT_EQ(*rule->minBpm, 121.0);
    EXPECT_EQ(*rule->maxBpm, 130.0);

    // Nothing chosen: the dialog stays and adds nothing.
    for (CollectionRuleType kind : {CollectionRuleType::keySet, CollectionRuleType::energySet,
                                    CollectionRuleType::genreSet, CollectionRuleType::trackTypeSet,
                                    CollectionRuleType::titleContains}) {
        // Going back comes first because the step of the previous rule is still open; the loop
        // likewise leaves the last type's step open, hence the back() after it.
        back();
        choose(kind);
        EXPECT_FALSE(confirm()) << int(kind);
    }

    back();
    choose(CollectionRuleType::keySet);
    tapCentre(child<QWidget>(&dialog, QStringLiteral("keyCell_8A")));
    f.settle();
    tapCentre(child<QWidget>(&dialog, QStringLiteral("keyCell_12B")));
    f.settle();
    EXPECT_EQ(child<QLabel>(&dialog, QStringLiteral("keysSelectedText"))->text(), QStringLiteral("2 keys selected"));
    rule = confirm();
    ASSERT_TRUE(rule);
    // List equality is ordered, so 8A has to come before 12B.
    EXPECT_EQ(rule->keys, (QStringList{QStringLiteral("8A"), QStringLiteral("12B")}));

    back();
    choose(CollectionRuleType::trackTypeSet);
    tapCentre(child<QWidget>(&dialog, QStringLiteral("typeChip_peak time")));
    f.settle();
    rule = confirm();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->trackTypes, QStringList{QStringLiteral("peak time")});

    // The text typed for titles is kept for artists, trimmed in the rule.
    back();
    choose(CollectionRuleType::titleContains);
    QTest::keyClicks(child<QLineEdit>(&dialog, QStringLiteral("textQueryField")), QStringLiteral("  Remix "));
    back();
    choose(CollectionRuleType::artistContains);
    EXPECT_EQ(child<QLineEdit>(&dialog, QStringLiteral("textQueryField"))->text(), QStringLiteral("  Remix "));
    rule = confirm();
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->type, CollectionRuleType::artistContains);
    EXPECT_EQ(rule->textQuery, QStringLiteral("Remix"));

    back();
    choose(CollectionRuleType::addedAfter);
    tapCentre(child<QWidget>(&dialog, QStringLiteral("withinChip_30")));
    f.settle();
    rule = confirm();
    ASSERT_TRUE(rule);
    // The description is worked out against the same fixed time the dialog used, so the 30 day
    // choice reads as a month whatever the real date.
    EXPECT_EQ(rule->displayDescription(AppLocalizationsEn(), dialogNow()),
              QStringLiteral("Added last month"));

    back();
    choose(CollectionRuleType::durationRange);
    EXPECT_EQ(child<QLabel>(&dialog, QStringLiteral("durationRangeText"))->text(), QStringLiteral("3:00 - 8:00"));
}

TEST_F(AddRuleDialogTest, GenreSearchAndHeadings) {
    choose(CollectionRuleType::genreSet);
    auto* search = child<QLineEdit>(&dialog, QStringLiteral("genreSearchField"));
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search, QStringLiteral("melodic"));
    f.settle();
    auto* heading = child<QWidget>(&dialog, QStringLiteral("familyHeading_Techno"));
    ASSERT_NE(heading, nullptr);
    tapCentre(heading);
    f.settle();
    // The search still holds "melodic" here, and a single tap on the family heading must choose
    // more than six genres at once.
    EXPECT_GT(dialog.state().genres.size(), 6);
    EXPECT_TRUE(child<QLabel>(&dialog, QStringLiteral("genresSelectedText"))->text().endsWith(QStringLiteral(" genres selected")));
    // The heading is looked up again instead of reusing the pointer, so the test does not rely on
    // the widget surviving the first tap. This second tap must clear the whole family.
    tapCentre(child<QWidget>(&dialog, QStringLiteral("familyHeading_Techno")));
    f.settle();
    EXPECT_TRUE(dialog.state().genres.isEmpty());
    tapCentre(child<QWidget>(&dialog, QStringLiteral("genreChip_techno")));
    f.settle();
    const std::optional<CollectionRule> rule = confirm();
    ASSERT_TRUE(rule);
    // Exactly one genre in the rule also shows that nothing from the earlier heading taps was left
    // behind.
    EXPECT_EQ(rule->genres, QStringList{QStringLiteral("techno")});
}

TEST(CollectionEditor, SavesTrimmedNameKeepsOrAndUnknownLooks) {
    CollectionsFixture f;
    SmartCollection stored;
    stored.id = QStringLiteral("42");
    stored.name = QStringLiteral("Recent");
    stored.color = 0xFF123456;
    stored.icon = 983339;
    stored.logicMode = CollectionLogicMode::or_;
    // The odd rule sits in the middle so that removing it can be told apart from removing either
    // end.
    stored.rules = {CollectionsFixture::bpmRule(120, 130), CollectionRule(CollectionRuleType::keySet),
                    CollectionsFixture::bpmRule(140, 150)};
    SmartCollectionEditor editor(AppLocalizations::of(f.root()), stored, &dialogNow);
    editor.show();
    f.settle();
    EXPECT_TRUE(editor.findChildren<QWidget*>().size() > 0);
    // The stored colour and icon match none of the offered choices, so no choice may be marked;
    // the save below must still return both values untouched.
    for (QWidget* w : editor.findChildren<QWidget*>()) {
        if (w->objectName().startsWith(QStringLiteral("colorChoice_")) || w->objectName().startsWith(QStringLiteral("iconChoice_"))) {
            EXPECT_FALSE(w->property("chosen").toBool()) << w->objectName().toStdString();
        }
    }
    EXPECT_EQ(child<QLabel>(&editor, QStringLiteral("rulesConfigured"))->text(), QStringLiteral("3 rules configured"));
    auto removes = editor.findChildren<QWidget*>(QStringLiteral("removeRule"));
    ASSERT_EQ(removes.size(), 3);
    // Index 1 is the key rule, leaving the two BPM rules.
    tapCentre(removes[1]);
    f.settle();
    QLineEdit* name = editor.nameField();
    name->clear();
    // A name of spaces alone counts as empty and keeps saving disabled.
    QTest::keyClicks(name, QStringLiteral("   "));
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    name->clear();
    QTest::keyClicks(name, QStringLiteral("  Fresh  "));
    EXPECT_TRUE(editor.saveButton()->isEnabled());
    QSignalSpy saved(&editor, &SmartCollectionEditor::saved);
    editor.saveButton()->click();
    ASSERT_EQ(saved.size(), 1);
    const SmartCollection out = saved.first().first().value<SmartCollection>();
    EXPECT_EQ(out.name, QStringLiteral("Fresh"));
    EXPECT_EQ(out.id, QStringLiteral("42"));
    EXPECT_EQ(out.logicMode, CollectionLogicMode::or_);
    EXPECT_EQ(out.color, 0xFF123456u);
    EXPECT_EQ(out.icon, 983339);
    ASSERT_EQ(out.rules.size(), 2);
    // The 140 - 150 rule has moved from index 2 to 1, which proves the middle rule went and the
    // order of the rest held.
    EXPECT_EQ(*out.rules[1].minBpm, 140.0);
}

TEST(CollectionEditor, CancelOnThePageLeavesTheStoreUnchanged) {
    CollectionsFixture f;
    const SmartCollection stored = f.create(QStringLiteral("Peak"), {CollectionsFixture::bpmRule(120, 130)});
    SmartCollectionsScreen& screen = f.openScreen();
    // The task finishes only once the editor closes, so it is kept and waited for after the button
    // press; waiting here would block with nobody to close the dialog.
    QCoro::Task<> editing = screen.showEditor(stored);
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")); }, 3000));
    auto* editor = static_cast<SmartCollectionEditor*>(f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")));
    editor->removeRule(0);
    // The same rule is added twice on purpose: duplicates are not merged, so with the original
    // removed two rows must show.
    editor->addRule(CollectionsFixture::bpmRule(1, 2));
    editor->addRule(CollectionsFixture::bpmRule(1, 2));
    f.settle();
    EXPECT_EQ(shownRuleRows(editor), 2);
    ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("smartCollectionEditor"), "cancelButton"));
    // Let the screen finish its work after the dialog before reading the store.
    QCoro::waitFor(std::move(editing));
    EXPECT_EQ(f.root().get<SmartCollectionsService>().collections()[0].rules, stored.rules);

    // A new collection from the editor is stored in `and` logic at the end of the list.
    QCoro::Task<> creating = screen.showEditor(std::nullopt);
    ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")); }, 3000));
    editor = static_cast<SmartCollectionEditor*>(f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")));
    QTest::keyClicks(editor->nameField(), QStringLiteral("New one"));
    ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("smartCollectionEditor"), "saveButton"));
    QCoro::waitFor(std::move(creating));
    const QList<SmartCollection> all = f.root().get<SmartCollectionsService>().collections();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].name, QStringLiteral("New one"));
    EXPECT_TRUE(f.waitUntil([&] { return f.tile(all[1].id) != nullptr; }, 3000));
}

TEST(CollectionEditor, AnEditOfACollectionDeletedMeanwhileSaysItWasNotSaved) {
    CollectionsFixture f;
    const SmartCollection stored = f.create(QStringLiteral("Peak"), {CollectionsFixture::bpmRule(120, 130)});
    SmartCollectionsScreen& screen = f.openScreen();
    QCoro::Task<> editing = screen.showEditor(stored);
    ASSERT_TRUE(f.waitUntil(
        [&] { return f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")); }, 3000));
    // A sync pull removes it while the editor is open.
    QCoro::waitFor(f.root().get<SmartCollectionsService>().deleteCollection(stored.id));
    ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("smartCollectionEditor"), "saveButton"));
    QCoro::waitFor(std::move(editing));
    // Saving must not bring the deleted collection back.
    EXPECT_TRUE(f.root().get<SmartCollectionsService>().collections().isEmpty());
    EXPECT_TRUE(f.waitUntil(
        [&] {
            return f.notices(f.window.get()).contains(QStringLiteral("The collections could not be saved"));
        },
        3000));
}

TEST(PresetsDialogTest, SamePresetTwiceMakesTwoCollections) {
    CollectionsFixture f;
    SmartCollectionsScreen& screen = f.openScreen();
    for (int i = 0; i < 2; ++i) {
        QCoro::Task<> choosing = screen.showPresets();
        ASSERT_TRUE(f.waitUntil([&] { return f.openDialog(f.window.get(), QStringLiteral("presetsDialog")); }, 3000));
        tapCentre(f.openDialog(f.window.get(), QStringLiteral("presetsDialog"))
                ->findChild<QWidget*>(QStringLiteral("presetTile_preset_recent")));
        // Choosing a preset ends the task by itself, with no separate confirm button, and the next
        // round opens a new dialog.
        QCoro::waitFor(std::move(choosing));
    }
    const QList<SmartCollection> all = f.root().get<SmartCollectionsService>().collections();
    ASSERT_EQ(all.size(), 2);
    EXPECT_NE(all[0].id, all[1].id);
    EXPECT_EQ(all[0].rules, all[1].rules);
    // The rule's date is exactly seven days before the fixed time, in microseconds: 7 * 24 * 3600
    // * 1000 * 1000 = 604,800,000,000. That exceeds a 32-bit int, so the qint64 at the start keeps
    // the whole product in 64 bits.
    EXPECT_EQ(all[0].rules[0].afterDate->usecSinceEpoch,
              dialogNow().usecSinceEpoch - qint64(7) * 24 * 3600 * 1000 * 1000);
    // Making a collection from a preset must not also select it.
    EXPECT_FALSE(f.root().get<SelectedCollectionHolder>().get().has_value());
}

// In its dialog layer, as the editor opens it: Enter on a rule type chooses it (that list is all
// the step offers), and Enter in the chosen rule's fields adds the rule, as its button does.
TEST(AddRuleDialogKeys, EnterChoosesTheTypeThenAddsTheRule) {
    CollectionsFixture f;
    QWidget host;
    host.resize(900, 700);
    host.show();
    host.activateWindow();
    // Keyboard focus is given only in an active window, and the focus checks below depend on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    QCoro::Task<std::optional<CollectionRule>> asked =
        AddRuleDialog::ask(&host, AppLocalizations::of(f.root()), QColor(0xFF8B5CF6), &dialogNow);
    f.settle();
    auto* dialog = host.findChild<AddRuleDialog*>();
    ASSERT_NE(dialog, nullptr);
    QWidget* bpm =
        child<QWidget>(dialog, QStringLiteral("ruleKind_%1").arg(int(CollectionRuleType::bpmRange)));
    ASSERT_NE(bpm, nullptr);
    bpm->setFocus(Qt::TabFocusReason);
    QTest::keyClick(bpm, Qt::Key_Return);
    f.settle();
    auto* slider = child<RangeSlider>(dialog, QStringLiteral("bpmSlider"));
    ASSERT_NE(slider, nullptr) << "Enter chose the BPM rule";
    ASSERT_TRUE(slider->isVisible());
    // The row the keys were on went with the list: the step's first control takes them, where
    // they show, rather than the dialog's layer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == slider; }, 60000));
    // Focus is set again because the check above does not stop the test when it fails; the keys
    // that follow then still start from the slider.
    slider->setFocus(Qt::TabFocusReason);
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_Return);
    // Checked before waitFor, which would otherwise hang if Enter had not ended the dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.isReady(); }, 60000)) << "Enter added nothing";
    const std::optional<CollectionRule> rule = QCoro::waitFor(std::move(asked));
    ASSERT_TRUE(rule);
    // Comparing the optional itself lets an absent bound fail the check instead of being
    // dereferenced. Right moved only the lower bound, 120 to 121.
    EXPECT_EQ(rule->minBpm, 121.0);
    EXPECT_EQ(rule->maxBpm, 140.0);
}

// The colour and icon rows are one stop of Tab each, so "Add rule" is a few stops from the name;
// in a row the arrows move among the choices and Space chooses, the keys staying on the chosen.
TEST(CollectionEditor, FewTabStopsBeforeTheRulesAndArrowsAmongTheChoices) {
    CollectionsFixture f;
    SmartCollectionsScreen& screen = f.openScreen();
    f.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    QCoro::Task<> creating = screen.showEditor(std::nullopt);
    ASSERT_TRUE(f.waitUntil(
        [&] { return f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")); }, 3000));
    auto* editor = static_cast<SmartCollectionEditor*>(
        f.openDialog(f.window.get(), QStringLiteral("smartCollectionEditor")));
    const auto focusName = [] {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QString();
    };
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Keys go to whatever holds focus at that moment, so each press follows on from where the
        // last one left it.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        f.settle();
    };
    ASSERT_EQ(focusName(), QStringLiteral("collectionNameField"));
    int tabs = 0;
    // The cap of 30 ends the walk if Tab never reaches the button; the count then fails the check
    // below.
    while (tabs < 30 && focusName() != QStringLiteral("addRuleButton")) {
        press(Qt::Key_Tab);
        ++tabs;
    }
    EXPECT_LE(tabs, 3) << "the name, a colour, an icon, then Add rule";

    const QList<quint32>& colors = collectionEditorColors();
    ASSERT_GE(colors.size(), 2);
    const auto colorName = [](quint32 c) {
        // Eight lowercase hex digits, zero padded: 0xFF8B5CF6 gives colorChoice_ff8b5cf6.
        return QStringLiteral("colorChoice_%1").arg(c, 8, 16, QLatin1Char('0'));
    };
    // Walks back with Shift+Tab, reusing the counter as its limit: starting from 3, it allows 33
    // presses before giving up.
    while (!focusName().startsWith(QStringLiteral("colorChoice_")) && tabs-- > -30) {
        press(Qt::Key_Tab, Qt::ShiftModifier);
    }
    const qsizetype chosen = colors.indexOf(editor->state().color);
    ASSERT_GE(chosen, 0);
    ASSERT_EQ(focusName(), colorName(colors.at(chosen))) << "Tab lands on the chosen colour";
    // Takes the right-hand neighbour, or the left one when the chosen colour is last: of 8
    // colours, index 7 goes to 6 by Left. At least two colours are needed for a neighbour to
    // exist.
    const qsizetype next = chosen + 1 < colors.size() ? chosen + 1 : chosen - 1;
    press(next > chosen ? Qt::Key_Right : Qt::Key_Left);
    ASSERT_EQ(focusName(), colorName(colors.at(next)));
    press(Qt::Key_Space);
    EXPECT_EQ(editor->state().color, colors.at(next));
    EXPECT_EQ(focusName(), colorName(colors.at(next))) << "the keys stay on the chosen colour";
    // Closing the editor lets the pending task finish before the fixture is destroyed.
    ASSERT_TRUE(f.press(f.window.get(), QStringLiteral("smartCollectionEditor"), "cancelButton"));
    QCoro::waitFor(std::move(creating));
}

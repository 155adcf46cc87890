// The in-window dialogs used from the keyboard alone: where the focus starts, the order Tab walks
// (staying inside the card), Enter on the default action, Escape, and where the focus goes after.

#include "l10n/app_localizations.h"
#include "providers/library_table_state.h"
#include "track_dialogs/track_dialogs_fixture.h"
#include "providers/saved_sessions_provider.h"
#include "services/folders_service.h"
#include "ui/desktop/collections/add_rule_dialog.h"
#include "ui/desktop/collections/presets_dialog.h"
#include "ui/desktop/collections/smart_collection_editor.h"
#include "ui/desktop/export/desktop_export_dialog.h"
#include "ui/desktop/import/desktop_library_import_dialog.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/library/library_track_dialogs.h"
#include "ui/desktop/library/track_info_dialog.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/library_tree/desktop_folder_edit_dialog.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/waveform/cue_dialogs.h"
#include "ui/desktop/widgets/dialog_card.h"
#include "ui/desktop/widgets/elided_text_label.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The marker cannot be mistaken for a control's name, so a failed comparison shows that the focus
// was lost and not that a control had an empty name.
QString focusName() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("<none>");
}

// Keys go where a DJ's keys go: to the focused control of the active window.
void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Looked up for every key, so each press follows the focus the previous key moved. The window
    // is only a fallback for when nothing has the focus; with a separate dialog window active, the
    // key goes into that dialog.
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window, key, modifiers);
}

// Common ground for the tests: a window with a line edit that holds the focus before a dialog
// opens. A dialog has given the focus back when that line edit has it again.
class DialogKeyboard : public ::testing::Test {
protected:
    // The window must be active before the focus is set, because QApplication::focusWidget()
    // reports only the focus of the active window. If activation fails, the assertion ends the
    // setup and the test body does not run.
    void SetUp() override {
        before = new QLineEdit(f.window.get());
        before->setObjectName(QStringLiteral("focusBefore"));
        before->show();
        f.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
        before->setFocus(Qt::MouseFocusReason);
    }
    // The last open layer counts as the top one. Null means that no dialog is open, which the
    // tests use as the sign that a dialog has closed.
    OverlayLayer* topLayer() {
        const QList<OverlayLayer*> open = OverlayLayer::openModals(f.window.get());
        return open.isEmpty() ? nullptr : open.last();
    }

    TrackDialogsFixture f;
    // Owned by the window of the fixture, so it is not deleted here.
    QLineEdit* before = nullptr;
};

// A stop's name in the lists below: its object name up to a "_" (the colour and icon choices
// carry their value after it).
QString stopName(const QWidget* w) { return w->objectName().section(QLatin1Char('_'), 0, 0); }

TEST_F(DialogKeyboard, TabWalksEachDialogInReadingOrderAndEscapeGivesTheFocusBack) {
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis());
    // Kept outside the loop because the answers are read after it. They are optional because a
    // task exists only once its case has opened the dialog.
    std::optional<QCoro::Task<std::optional<SmartCollection>>> editor;
    std::optional<QCoro::Task<int>> question;
    struct Case {
        const char* name;
        std::function<void()> open;
        QString first; // where the focus starts
        // Names cut at the first underscore, in Tab order. The starting focus above is compared
        // uncut and need not be one of the stops.
        QStringList stops;
    };
    // The dialog is built only to count its family tabs and is gone when the lambda returns.
    const int families = [&] {
        DesktopEditDialog probe(f.root(), track);
        return int(probe.findChildren<FamilyTab*>().size());
    }();
    // Several tabs must exist for the walk to show that they share one stop. With a single tab the
    // expected list would look the same either way.
    ASSERT_GT(families, 3);
    const Case cases[] = {
        {"edit dialog", [&] { DesktopEditDialog::show(f.root(), f.window.get(), track); }, "editTitleField",
         // The family tabs are one stop, on the family shown; Save comes before Cancel, so the stop
         // after the last field is what Enter completes the form with.
         QStringList{"editCloseButton", "editTitleField", "editArtistField", "genreSearchField",
                     "genreFamilyTab", "genreChipFlow", "editEnergyChips", "editTypeChips", "editNotesField",
                     "editSaveButton", "editCancelButton"}},
        {"new collection (Create stays off until it has a name)",
         [&] {
             // Opens the dialog and leaves the task pending; it becomes ready when Escape closes
             // the editor. The time source returns a fixed default timestamp.
             editor.emplace(SmartCollectionEditor::ask(f.window.get(), AppLocalizations::of(f.root()), std::nullopt,
                                                       [] { return Timestamp(); }));
         },
         "collectionNameField",
         // A row of colours and a row of icons are one stop each.
         QStringList{"closeButton", "collectionNameField", "colorChoice", "iconChoice", "addRuleButton",
                     "cancelButton"}},
        {"import wizard",
         [&] { DesktopLibraryImportDialog::open(f.root(), f.window.get()); },
         "libraryImportFormatCard",
         {"libraryImportFormatCard", "libraryImportFormatCard", "libraryImportCancel"}},
        {"onboarding",
         [&] { DesktopOnboarding::show(AppLocalizations::of(f.root()), f.window.get()); },
         "onboardingMain",
         {"onboardingMain"}},
        {"confirmation: no button is pressed by surprise",
         [&] {
             // The object name becomes the start of the layer's name, "deleteQuestionLayer". The
             // focus starts on the layer itself, so Enter has no button under it.
             DialogCard::Confirmation q;
             q.objectName = QStringLiteral("deleteQuestion");
             q.title = QStringLiteral("Delete?");
             q.cancelLabel = QStringLiteral("Cancel");
             q.confirmLabel = QStringLiteral("Delete");
             question.emplace(DialogCard::ask(f.window.get(), q));
         },
         "deleteQuestionLayer",
         {"cancelButton", "confirmButton"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        // Lets the pending work of opening run, so that the layer and its first focus exist before
        // they are read.
        LibraryFixture::settle();
        OverlayLayer* layer = topLayer();
        ASSERT_NE(layer, nullptr);
        QStringList names;
        // Names can repeat: the import wizard has two format cards, which are two separate stops
        // with the same name.
        for (const QWidget* w : layer->tabStops()) {
            names.append(stopName(w));
        }
        EXPECT_EQ(names, c.stops);
        EXPECT_EQ(focusName(), c.first);

        // Tab reaches every stop once and comes round without leaving the card; Shift+Tab goes back.
        const QList<QWidget*> stops = layer->tabStops();
        // Gives -1 when the focus starts outside the stops, as in the confirmation. The first Tab
        // then leads to (-1 + 1) % 2 = 0, the first button, without a special case.
        qsizetype at = stops.indexOf(QApplication::focusWidget());
        // One press more than there are stops, so the walk passes its own starting point. The edit
        // dialog starts at stop 1 of 11 and ends after 12 presses at (1 + 12) % 11 = 2.
        for (qsizetype i = 0; i < stops.size() + 1; ++i) {
            press(f.window.get(), Qt::Key_Tab);
            at = (at + 1) % stops.size();
            // Compared by widget and not by name, so stops with equal names cannot be confused. It
            // is an assertion because the index means nothing after the first wrong step.
            ASSERT_EQ(QApplication::focusWidget(), stops[at]) << "Tab " << i + 1;
        }
        // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier set.
        press(f.window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
        // The size is added before the division so that the index cannot go below zero. The
        // confirmation ends at 0, and (0 + 2 - 1) % 2 = 1 is its last button.
        EXPECT_EQ(QApplication::focusWidget(), stops[(at + stops.size() - 1) % stops.size()]);

        press(f.window.get(), Qt::Key_Escape);
        LibraryFixture::settle();
        EXPECT_EQ(topLayer(), nullptr) << "Escape cancels";
        // Also the starting condition of the next case, which opens its dialog from this same
        // focus.
        EXPECT_EQ(QApplication::focusWidget(), before) << "the focus is back where it was";
    }
    // Checked before waitFor(), which would otherwise keep waiting for a dialog that no longer
    // answers.
    ASSERT_TRUE(editor && editor->isReady());
    EXPECT_EQ(QCoro::waitFor(std::move(*editor)), std::nullopt);
    ASSERT_TRUE(question && question->isReady());
    // A dismissed question has a result of its own, while the cancelled editor above gives an
    // empty optional.
    EXPECT_EQ(QCoro::waitFor(std::move(*question)), DialogCard::kDismissed);
}

TEST_F(DialogKeyboard, TheEditDialogIsFilledInAndSavedWithKeysOnly) {
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis());
    // The dialog goes away by itself when it closes. The guarded pointer becomes null then instead
    // of dangling.
    QPointer<DesktopEditDialog> dialog = DesktopEditDialog::show(f.root(), f.window.get(), track);
    LibraryFixture::settle();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(focusName(), QStringLiteral("editTitleField"));
    // Moves the caret behind the existing title and clears a selection, so the typed text is
    // appended and does not replace it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" (Edit)"));
    // Presses Tab until the named stop has the focus and tells whether it was reached. It presses
    // nothing if the focus is already there, and the limit of 60 turns an unreachable stop into a
    // failure instead of an endless loop.
    const auto tabTo = [&](const char* name) {
        for (int i = 0; i < 60 && focusName() != QLatin1String(name); ++i) {
            press(f.window.get(), Qt::Key_Tab);
        }
        return focusName() == QLatin1String(name);
    };
    // The energy chips: the arrows move along them from the chosen one, Space chooses.
    ASSERT_TRUE(tabTo("editEnergyChips"));
    EXPECT_EQ(dialog->energyChips()->selected(), QStringLiteral("high"));
    press(f.window.get(), Qt::Key_Right);
    press(f.window.get(), Qt::Key_Right); // past the last chip: stays on it
    // The arrows only move the ring; the choice stays at "high" until Space. One step leads to
    // "very_high", and the second has nowhere to go.
    press(f.window.get(), Qt::Key_Space);
    EXPECT_EQ(dialog->energyChips()->selected(), QStringLiteral("very_high"));
    ASSERT_TRUE(tabTo("editTypeChips"));
    // No arrow is pressed first, so Space takes the chip the row starts on, which is expected to
    // be the first one.
    press(f.window.get(), Qt::Key_Space);
    EXPECT_EQ(dialog->typeChips()->selected(), dialog->typeChips()->choices().first().id);
    // Notes: Tab goes on, Ctrl+Tab types a tab, Enter a new line, Ctrl+Enter saves.
    press(f.window.get(), Qt::Key_Tab);
    ASSERT_EQ(focusName(), QStringLiteral("editNotesField"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("long"));
    press(f.window.get(), Qt::Key_Tab);
    EXPECT_EQ(focusName(), QStringLiteral("editSaveButton")) << "the stop after the last field";
    press(f.window.get(), Qt::Key_Tab);
    EXPECT_EQ(focusName(), QStringLiteral("editRestoreAllButton")) << "shown once something changed";
    // Two steps back, over Save, because the button for restoring everything comes after it.
    press(f.window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    press(f.window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focusName(), QStringLiteral("editNotesField"));
    // Puts the caret at the end of the whole text. The tab and the new line must follow "long" for
    // the comparison below to hold.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
    press(f.window.get(), Qt::Key_Tab, Qt::ControlModifier);
    // In this field a plain Enter belongs to the text, so the default action of the dialog must
    // not take it. Only Enter with Ctrl does.
    press(f.window.get(), Qt::Key_Return);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("intro"));
    EXPECT_EQ(dialog->notesField()->toPlainText(), QStringLiteral("long\t\nintro"));
    ASSERT_TRUE(dialog);
    press(f.window.get(), Qt::Key_Return, Qt::ControlModifier);
    // The dialog closes once the disk has taken the edit.
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return topLayer() == nullptr; }));
    const std::optional<TrackOverride> stored = f.storedOverride();
    ASSERT_TRUE(stored);
    // The title the track came with, "Night Drive", followed by what was typed after End.
    EXPECT_EQ(stored->title, QStringLiteral("Night Drive (Edit)"));
    EXPECT_EQ(stored->energy, QStringLiteral("very_high"));
    EXPECT_EQ(stored->notes, QStringLiteral("long\t\nintro"));
    EXPECT_EQ(QApplication::focusWidget(), before);

    // Enter in a one-line field saves; Enter on the focused Cancel button cancels.
    DesktopEditDialog::show(f.root(), f.window.get(), f.addTrack(TrackDialogsFixture::analysis()));
    LibraryFixture::settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("!"));
    press(f.window.get(), Qt::Key_Return);
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return topLayer() == nullptr; }));
    ASSERT_TRUE(f.storedOverride());
    // Not "Night Drive (Edit)!": the dialog was opened on the track as addTrack() returned it,
    // with its own title, and not on the earlier edit.
    EXPECT_EQ(f.storedOverride()->title, QStringLiteral("Night Drive!"));
    DesktopEditDialog::show(f.root(), f.window.get(), f.addTrack(TrackDialogsFixture::analysis()));
    LibraryFixture::settle();
    // Where the caret stands does not matter here, because this text is meant to be thrown away.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("?"));
    ASSERT_TRUE(tabTo("editCancelButton"));
    press(f.window.get(), Qt::Key_Return);
    LibraryFixture::settle();
    EXPECT_EQ(topLayer(), nullptr);
    // The override from the save before is still there, so cancelling has neither replaced nor
    // removed it.
    EXPECT_EQ(f.storedOverride()->title, QStringLiteral("Night Drive!")) << "cancelled";
}

// A collection holds what its rules choose: Enter makes none without a rule. Enter on the focused
// "Add rule" adds one, as Space does, and once it is there Enter creates the collection.
TEST_F(DialogKeyboard, ANewCollectionIsMadeWithKeysOnlyAndWithItsRule) {
    // The task is the collection still being asked for. While it is not ready, no key so far has
    // created or cancelled anything.
    QCoro::Task<std::optional<SmartCollection>> asked = SmartCollectionEditor::ask(
        f.window.get(), AppLocalizations::of(f.root()), std::nullopt, [] { return Timestamp(); });
    LibraryFixture::settle();
    // Kept for comparison: a different layer on top means that the rule dialog has opened, the
    // same one that the editor is in front again.
    OverlayLayer* editorLayer = topLayer();
    auto* editor = qobject_cast<SmartCollectionEditor*>(editorLayer ? editorLayer->card() : nullptr);
    ASSERT_NE(editor, nullptr);
    press(f.window.get(), Qt::Key_Return);
    LibraryFixture::settle();
    EXPECT_EQ(topLayer(), editorLayer) << "no name yet: Enter creates nothing";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Keys"));
    press(f.window.get(), Qt::Key_Return);
    LibraryFixture::settle();
    // A name alone does not enable the default action, so Enter in the name field has nothing to
    // press.
    EXPECT_EQ(topLayer(), editorLayer) << "a name without a rule: Enter creates nothing";
    EXPECT_FALSE(asked.isReady());
    // The colours are one stop, on the chosen one; Right goes to the next and Space chooses it.
    press(f.window.get(), Qt::Key_Tab);
    // The object name carries the colour in hexadecimal, alpha first. The same digits come back as
    // the number in the finished collection.
    ASSERT_EQ(focusName(), QStringLiteral("colorChoice_ff8b5cf6"));
    press(f.window.get(), Qt::Key_Right);
    ASSERT_EQ(focusName(), QStringLiteral("colorChoice_ff3b82f6"));
    // Needed for the choice: the arrow has moved the focus to the next colour but has not selected
    // it.
    press(f.window.get(), Qt::Key_Space);
    // Passes the icons on the way to the button. The limit keeps a missing button from looping for
    // ever, and the assertion after the loop reports it.
    for (int i = 0; i < 40 && focusName() != QLatin1String("addRuleButton"); ++i) {
        press(f.window.get(), Qt::Key_Tab);
    }
    ASSERT_EQ(focusName(), QStringLiteral("addRuleButton"));
    press(f.window.get(), Qt::Key_Space);
    LibraryFixture::settle();
    ASSERT_NE(topLayer(), editorLayer) << "Space opens the rule dialog";
    press(f.window.get(), Qt::Key_Escape);
    // The rule dialog lies on top of the editor, so Escape must close only the upper one and leave
    // the editor open.
    LibraryFixture::settle();
    ASSERT_EQ(topLayer(), editorLayer);
    EXPECT_EQ(focusName(), QStringLiteral("addRuleButton")) << "back where it was in the editor";
    // The focused button must take Enter before the default action of the editor does.
    press(f.window.get(), Qt::Key_Return);
    LibraryFixture::settle();
    ASSERT_FALSE(asked.isReady()) << "Enter on Add rule made a collection without a rule";
    OverlayLayer* ruleLayer = topLayer();
    ASSERT_NE(ruleLayer, editorLayer) << "Enter opens the rule dialog";
    // Its first kind, with the values it starts with, added with Enter.
    ASSERT_TRUE(focusName().startsWith(QStringLiteral("ruleKind")));
    // The first Enter chooses the kind and stays in the same dialog. The second one, below, adds
    // the rule and closes it.
    press(f.window.get(), Qt::Key_Return);
    LibraryFixture::settle();
    ASSERT_EQ(topLayer(), ruleLayer);
    press(f.window.get(), Qt::Key_Return);
    LibraryFixture::settle();
    ASSERT_EQ(topLayer(), editorLayer);
    // The rule is in the state of the editor while the editor is still open; the collection itself
    // is made only by the next Enter.
    ASSERT_EQ(editor->state().rules.size(), 1);
    EXPECT_EQ(focusName(), QStringLiteral("addRuleButton"));
    // Create is the next stop now, before Cancel; Enter there creates.
    press(f.window.get(), Qt::Key_Tab);
    // Create is a stop only while it is enabled. Without a rule, Tab goes from this button
    // straight to Cancel.
    EXPECT_EQ(focusName(), QStringLiteral("saveButton"));
    press(f.window.get(), Qt::Key_Return);
    LibraryFixture::settle();
    ASSERT_TRUE(asked.isReady());
    // The task is ready, so this returns at once. Moving it out leaves nothing in it to ask again.
    const std::optional<SmartCollection> made = QCoro::waitFor(std::move(asked));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, QStringLiteral("Keys"));
    // The colour chosen with Right and Space, and not the one the editor started with.
    EXPECT_EQ(made->color, 0xFF3B82F6u);
    EXPECT_EQ(made->rules.size(), 1);
    EXPECT_EQ(QApplication::focusWidget(), before);
}

// A preset card chooses its preset with Enter as with Space: choosing is what the dialog is for.
TEST_F(DialogKeyboard, EnterOnAPresetCardChoosesIt) {
    QCoro::Task<std::optional<SmartCollection>> asked =
        PresetsDialog::ask(f.window.get(), AppLocalizations::of(f.root()), Timestamp());
    LibraryFixture::settle();
    ASSERT_TRUE(focusName().startsWith(QStringLiteral("presetTile")));
    // Moves on to another card, so the check can tell the focused preset from the one the dialog
    // starts on.
    press(f.window.get(), Qt::Key_Tab);
    ASSERT_TRUE(focusName().startsWith(QStringLiteral("presetTile")));
    auto* name = QApplication::focusWidget()->findChild<ElidedTextLabel*>(QStringLiteral("presetName"));
    ASSERT_NE(name, nullptr);
    // Read before Enter, because choosing closes the dialog and its cards go with it.
    const QString chosen = name->text();
    press(f.window.get(), Qt::Key_Return);
    LibraryFixture::settle();
    ASSERT_TRUE(asked.isReady()) << "Enter on the card chose nothing";
    const std::optional<SmartCollection> made = QCoro::waitFor(std::move(asked));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, chosen) << "the card the keys were on";
}

// A format card is chosen by Enter as by Space, the card the keys are on and not the one chosen
// before; neither key writes a file.
TEST_F(DialogKeyboard, EnterOrSpaceOnAFormatCardChoosesThatFormat) {
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis());
    QCoro::Task<std::optional<ExportResult>> exported =
        DesktopExportDialog::show(f.root(), f.window.get(), QStringLiteral("Keys"), {track});
    LibraryFixture::settle();
    auto* dialog = qobject_cast<DesktopExportDialog*>(topLayer()->card());
    ASSERT_NE(dialog, nullptr);
    // The starting format is not among the cases, so each of the three keys has to change the
    // selection to pass.
    ASSERT_EQ(dialog->state().selectedFormat, ExportFormat::rekordbox);
    const struct {
        Qt::Key key;
        ExportFormat card;
    } cases[] = {{Qt::Key_Return, ExportFormat::m3u},
                 {Qt::Key_Space, ExportFormat::csv},
                 {Qt::Key_Enter, ExportFormat::traktor}};
    for (const auto& c : cases) {
        // Compared with the card itself, since what matters is the format the keys are on. Twenty
        // presses are the limit for a card that cannot be reached.
        for (int i = 0; i < 20 && QApplication::focusWidget() != dialog->formatCard(c.card); ++i) {
            press(f.window.get(), Qt::Key_Tab);
        }
        ASSERT_EQ(QApplication::focusWidget(), dialog->formatCard(c.card))
            << exportFormatName(c.card).toStdString();
        // Key_Enter is the key on the number pad and arrives with the keypad modifier; Key_Return
        // is the main one. Both have to work.
        press(f.window.get(), c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        LibraryFixture::settle();
        // The task would be ready if the key had passed through the card to the export button. It
        // is an assertion because the dialog could be gone by then and its state could not be
        // read.
        ASSERT_FALSE(exported.isReady()) << "the key on a card exported";
        EXPECT_FALSE(dialog->state().isExporting);
        EXPECT_EQ(dialog->state().selectedFormat, c.card) << exportFormatName(c.card).toStdString();
        EXPECT_TRUE(dialog->exportButtonText().endsWith(exportFormatLabel(c.card))) << "the button names it";
    }
    // Closing without an export gives an empty result. It also ends the task before the test
    // returns.
    press(f.window.get(), Qt::Key_Escape);
    EXPECT_EQ(QCoro::waitFor(std::move(exported)), std::nullopt);
}

// The genre chips scroll in a small area: the chip the keys are on is in view whenever the chips
// take the keys, also when Tab comes back to them after the area was scrolled to their top.
TEST_F(DialogKeyboard, TheFocusedGenreChipIsScrolledIntoView) {
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis());
    QPointer<DesktopEditDialog> dialog = DesktopEditDialog::show(f.root(), f.window.get(), track);
    LibraryFixture::settle();
    ASSERT_TRUE(dialog);
    auto* chips = dialog->findChild<GenreChipFlow*>(QStringLiteral("genreChipFlow"));
    ASSERT_NE(chips, nullptr);
    // A scroll area puts its content inside a viewport, so the area is two parents up. The cast
    // gives null if the chips are nested in another way.
    auto* area = qobject_cast<QScrollArea*>(chips->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    // Moves the rectangle of the current chip into the coordinates of the viewport and asks
    // whether all of it fits there. An index without a chip gives an empty rectangle, which counts
    // as not shown and so cannot pass by accident.
    const auto currentChipShown = [&] {
        const QRect chip = chips->chipRects().value(chips->currentIndex()).toAlignedRect();
        const QRect shown(chips->mapTo(area->viewport(), chip.topLeft()), chip.size());
        return !chip.isEmpty() && area->viewport()->rect().contains(shown);
    };
    for (int i = 0; i < 20 && QApplication::focusWidget() != chips; ++i) {
        press(f.window.get(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), chips);
    // Goes to the last chip, the one furthest from the top and so outside the area unless it
    // scrolls.
    press(f.window.get(), Qt::Key_End);
    // If all chips fitted into the area, the checks for scrolling would pass without any
    // scrolling.
    ASSERT_GT(chips->height(), area->viewport()->height()) << "more chips than the area shows";
    EXPECT_TRUE(currentChipShown());
    press(f.window.get(), Qt::Key_Tab);
    // Scrolled away while the chips do not have the focus. The current chip has not changed, so
    // only taking the focus again can bring it back into view.
    area->verticalScrollBar()->setValue(0);
    press(f.window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), chips);
    EXPECT_TRUE(currentChipShown()) << "back on the chips, the ring's chip is in view";
}

// Every dialog from the keyboard: a handful of Tab presses at most from where the focus starts to
// the first field the dialog is there for, and from each of its main fields to the next. A row
// of choices (tabs, chips, colours, icons) is one stop, with the arrows inside it.
TEST_F(DialogKeyboard, EachDialogsMainFieldsAreAHandfulOfTabsApart) {
    // The largest number of Tab presses allowed from one main field to the next.
    constexpr int kHandful = 5;
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis());
    FoldersService& folders = f.root().get<FoldersService>();
    // Made before any dialog opens, so the folder dialog has rows to stop on.
    for (const char* name : {"Crates", "Peak", "Warm Up"}) {
        QCoro::waitFor(folders.createFolder(QString::fromLatin1(name)));
    }
    // Likewise, the dialog for adding to a set needs saved sessions before it has cards to show.
    for (const char* name : {"Warmup", "Peak"}) {
        QCoro::waitFor(f.root().get<SavedSessionsNotifier>().addSession(
            SavedSession(QString::fromLatin1(name), QString::fromLatin1(name), Timestamp::now(), {})));
    }
    const AppLocalizations& l10n = AppLocalizations::of(f.root());
    // Held until the end of the test, because the cases for the cue dialogs call it through a
    // reference.
    const std::unique_ptr<CueDialogs> cueDialogs = makeQtCueDialogs(f.root());
    TrackCue cue;
    cue.id = QStringLiteral("cue_1_1");
    cue.trackId = track.id;
    cue.type = CueType::drop;
    const auto now = [] { return Timestamp(); };
    // A stop by its name, or by its kind where it has none.
    const auto stopOf = [](const QWidget* w) {
        // Without a focus the name is empty and matches no main field. A widget without an object
        // name is called by its class, which is how "FolderAssignNode" and "QLineEdit" get into
        // the lists below.
        return !w                          ? QString()
               : w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                           : stopName(w);
    };
    struct Case {
        const char* name;
        std::function<void()> open;
        QStringList mains; // in Tab order
    };
    const Case cases[] = {
        {"track edit",
         [&] { DesktopEditDialog::show(f.root(), f.window.get(), track); },
         {"editTitleField", "editArtistField", "genreChipFlow", "editEnergyChips", "editTypeChips",
          "editNotesField"}},
        {"batch edit",
         [&] {
             // The result is not read here: Escape closes each dialog and the test only counts
             // keys. The callback that would save ends at once without storing anything.
             fireAndForget(BatchEditDialog::ask(f.root(), f.window.get(), 2,
                                                [](BatchEditDialog::Values) -> QCoro::Task<> { co_return; }),
                           "test");
         },
         {"genreField", "typeBox", "tagsField"}},
        {"track notes",
         [&] { fireAndForget(EditNotesDialog::ask(f.root(), f.window.get(), QString(),
                                                [](QString) -> QCoro::Task<> { co_return; }),
                           "test"); },
         {"notesField"}},
        {"delete tracks",
         [&] { fireAndForget(DesktopDeleteDialog::show(l10n, f.window.get(), 2), "test"); },
         {"confirmButton"}},
        {"track information",
         [&] {
             TrackInfoDialog::show(f.root(), f.window.get(), track, TrackDialogsFixture::analysis(),
                                   std::nullopt);
         },
         {"infoPlayButton", "infoEditButton"}},
        {"assign folders",
         [&] {
             fireAndForget(DesktopAssignFolderDialog::show(f.root(), f.window.get(), track.id, track.title),
                           "test");
         },
         {"FolderAssignNode", "rootFolderButton"}},
        {"new folder",
         [&] { fireAndForget(DesktopFolderEditDialog::open(f.root(), f.window.get()), "test"); },
         {"folderNameField", "folderColorChoice", "folderIconChoice"}},
        {"add to set",
         [&] { fireAndForget(DesktopAddToSessionDialog::show(f.root(), f.window.get(), track), "test"); },
         {"addToSessionCard", "createSessionButton"}},
        {"export",
         [&] {
             // Two of the three main stops have no object name and are recognised by their class.
             fireAndForget(
                 DesktopExportDialog::show(f.root(), f.window.get(), QStringLiteral("Keys"), {track}),
                 "test");
         },
         {"QLineEdit", "exportFolderRow", "TappableWidget"}},
        {"import wizard",
         [&] { DesktopLibraryImportDialog::open(f.root(), f.window.get()); },
         {"libraryImportFormatCard"}},
        {"new collection",
         [&] { fireAndForget(SmartCollectionEditor::ask(f.window.get(), l10n, std::nullopt, now), "test"); },
         {"collectionNameField", "colorChoice", "iconChoice", "addRuleButton"}},
        {"collection presets",
         [&] { fireAndForget(PresetsDialog::ask(f.window.get(), l10n, Timestamp()), "test"); },
         {"presetTile"}},
        {"add rule",
         [&] { fireAndForget(AddRuleDialog::ask(f.window.get(), l10n, QColor(0xFF8B5CF6), now), "test"); },
         {"ruleKind"}},
        {"onboarding",
         [&] { DesktopOnboarding::show(AppLocalizations::of(f.root()), f.window.get()); },
         {"onboardingMain"}},
        {"cue note",
         [&] { fireAndForget(cueDialogs->editNote(f.window.get(), cue, true), "test"); },
         {"note"}},
        {"custom cue",
         [&] { fireAndForget(cueDialogs->createCustomCue(f.window.get()), "test"); },
         {"name", "note"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        LibraryFixture::settle();
        if (!topLayer()) {
            // The cue dialogs are windows of their own.
            QDialog* shown = nullptr;
            // Takes the last visible dialog among the children of the window, so one that is
            // hidden but not yet deleted is passed over.
            for (QDialog* d : f.window->findChildren<QDialog*>()) {
                shown = d->isVisible() ? d : shown;
            }
            ASSERT_NE(shown, nullptr);
            // Keys go to the focused control of the active window, so this dialog has to be active
            // before the first press.
            shown->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
        }
        // Begins with the stop the dialog opens on. If that is already the first main field, it
        // costs no presses.
        QStringList walked{stopOf(QApplication::focusWidget())};
        int most = 0;
        for (qsizetype i = 0; i < c.mains.size(); ++i) {
            int tabs = 0;
            // From the second field on at least one Tab is pressed, so a field cannot be counted
            // by standing on the one before it. In the edit dialog, artist to genre chips takes 3
            // presses, over the search field and the family tabs.
            while (tabs < 4 * kHandful && ((i > 0 && tabs == 0) || walked.last() != c.mains.at(i))) {
                press(f.window.get(), Qt::Key_Tab);
                ++tabs;
                walked.append(stopOf(QApplication::focusWidget()));
            }
            most = std::max(most, tabs);
            // The loop goes on for up to 4 * 5 = 20 presses, beyond the 5 allowed. A field that is
            // too far away is therefore still found, and the message shows its real distance and
            // the stops on the way.
            EXPECT_LE(tabs, kHandful) << "to " << c.mains.at(i).toStdString() << ": "
                                      << walked.join(QLatin1String(", ")).toStdString();
        }
        press(f.window.get(), Qt::Key_Escape);
        LibraryFixture::settle();
        EXPECT_EQ(topLayer(), nullptr) << "Escape closes it";
        // A dialog with a window of its own takes the activation with it, so the main window has
        // to be active again before the next case opens.
        f.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    }
}

// A new folder's colours and icons are one stop each: Tab lands on the chosen one, the arrows go
// along the row, Space chooses. The stop after them is Create, where Enter keeps all of it; Enter
// on Cancel cancels.
TEST_F(DialogKeyboard, ANewFoldersColourAndIconAreChosenWithArrowsAndSpace) {
    FoldersService& folders = f.root().get<FoldersService>();
    // Opens a new dialog each time and returns its card, or null if no layer is open or the card
    // is of another type.
    const auto openDialog = [&] {
        fireAndForget(DesktopFolderEditDialog::open(f.root(), f.window.get()), "test");
        LibraryFixture::settle();
        return qobject_cast<DesktopFolderEditDialog*>(topLayer() ? topLayer()->card() : nullptr);
    };
    ASSERT_NE(openDialog(), nullptr);
    // Gives the dialog a valid name, so that Enter would have a folder to create if Cancel did not
    // take the key.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Thrown away"));
    for (int i = 0; i < 10 && focusName() != QLatin1String("cancelButton"); ++i) {
        press(f.window.get(), Qt::Key_Tab);
    }
    ASSERT_EQ(focusName(), QStringLiteral("cancelButton"));
    press(f.window.get(), Qt::Key_Return);
    LibraryFixture::settle();
    EXPECT_EQ(topLayer(), nullptr) << "Enter on Cancel cancels";
    // The list is still empty, which also lets the count at the end stand for the second dialog
    // alone.
    EXPECT_TRUE(folders.folders().isEmpty());

    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(focusName(), QStringLiteral("folderNameField"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Keys"));
    // The starting choices are remembered instead of written as numbers, so the test does not
    // depend on which colour and icon the dialog begins with.
    const quint32 color = dialog->selectedColor();
    const int icon = dialog->selectedIcon();
    press(f.window.get(), Qt::Key_Tab);
    ASSERT_EQ(focusName(), QStringLiteral("folderColorChoice"));
    press(f.window.get(), Qt::Key_Right);
    // The arrow has only moved along the row; the selection changes with Space.
    press(f.window.get(), Qt::Key_Space);
    EXPECT_NE(dialog->selectedColor(), color);
    press(f.window.get(), Qt::Key_Tab);
    ASSERT_EQ(focusName(), QStringLiteral("folderIconChoice"));
    press(f.window.get(), Qt::Key_Right);
    press(f.window.get(), Qt::Key_Space);
    EXPECT_NE(dialog->selectedIcon(), icon);
    // Read before Enter, since the dialog cannot be asked once it has closed.
    const quint32 chosenColor = dialog->selectedColor();
    const int chosenIcon = dialog->selectedIcon();
    press(f.window.get(), Qt::Key_Tab);
    EXPECT_EQ(focusName(), QStringLiteral("mainButton")) << "the stop after the icons";
    press(f.window.get(), Qt::Key_Return);
    // The folder is stored asynchronously, and the dialog closes after that, so the wait comes
    // before the list is read.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return topLayer() == nullptr; }));
    // Exactly one folder: the cancelled dialog added none, and Enter has created this one only
    // once.
    ASSERT_EQ(folders.folders().size(), 1);
    EXPECT_EQ(folders.folders().first().name, QStringLiteral("Keys"));
    EXPECT_EQ(folders.folders().first().color, chosenColor);
    EXPECT_EQ(folders.folders().first().icon, chosenIcon);
}

} // namespace

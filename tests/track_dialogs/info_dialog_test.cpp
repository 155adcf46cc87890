/*
 * Drives the track info sheet through its real widgets, on a window and library root that a
 * fixture builds anew for each test. A test first puts analyses, overrides, folders or artwork
 * into the root's services, then shows the sheet, and last reads its accessors, child widgets, the
 * clipboard and the recorded notices. Answers that arrive later, such as the file check, the
 * backdrop and the start of playback, are awaited with waitUntil before they are read. Closing a
 * sheet only schedules its deletion, so tests that look for its end flush deferred deletes first.
 */
#include "ui/desktop/library/track_info_dialog.h"

#include "providers/desktop_player_notifier.h"
#include "services/artwork_service.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "services/smart_collections_service.h"
#include "support/qt_print.h"
#include "support/test_data.h"
#include "track_dialogs_fixture.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/tinted_pill.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Queued events run first because they may themselves post deletions. processEvents does not
// deliver a DeferredDelete posted outside a running event loop, hence the explicit second call;
// the null receiver means it applies to the objects of this thread, not to one widget.
void flushInfoDeletes() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Collects the pills recursively in child order, so comparing the result with a list checks the
// order of the pills as well as their texts. The holder must not be null; callers assert that
// after findChild.
QStringList pillTexts(const QWidget* holder) {
    QStringList texts;
    for (const TintedPill* pill : holder->findChildren<TintedPill*>()) {
        texts.append(pill->text());
    }
    return texts;
}

class InfoDialogTest : public ::testing::Test {
protected:
    // Shows the sheet with what the library holds for this id. The lookup yields a pointer to a
    // shared analysis, hence the double dereference, and an id that was never added gives nullopt.
    // The track itself is passed as given, so it need not be in the library at all.
    TrackInfoDialog* open(const TrackMeta& track) {
        const AnalysisPtr* a = f.root().get<AnalysisCacheNotifier>().state().find(track.id);
        TrackInfoDialog* dialog = TrackInfoDialog::show(f.root(), f.window.get(), track,
                                                        a ? std::optional<AudioAnalysis>(**a) : std::nullopt,
                                                        f.storedOverride(track.id));
        LibraryFixture::settle();
        return dialog;
    }

    TrackDialogsFixture f;
};

} // namespace

TEST_F(InfoDialogTest, ShowsTheSheetAndChecksTheFileOffTheUiThread) {
    AudioAnalysis a = TrackDialogsFixture::analysis(f.audioFile());
    a.structure.hasOutro = true;
    // The second section lasts only half a second of the 300, which the box width check at the end
    // relies on.
    a.structure.sections = {{QStringLiteral("intro"), 0, 30, 0.4}, {QStringLiteral("drop"), 30, 30.5, 0.9}};
    a.duration = 300;
    // Only notes are overridden, and that alone has to bring up the "Edited" pill.
    TrackOverride notesOnly;
    notesOnly.notes = QStringLiteral("cue at 1:00");
    const TrackMeta track = f.addTrack(a, notesOnly);
    auto& folders = f.root().get<FoldersService>();
    // The name carries markup on purpose: the chip must return it literally, not as rich text.
    const LibraryFolder sets = QCoro::waitFor(folders.createFolder(QStringLiteral("Sets <i>2025</i>")));
    QCoro::waitFor(folders.addTracksToFolder({QStringLiteral("t1")}, sets.id));
    QCoro::waitFor(f.root().get<FavoritesService>().toggle(QStringLiteral("t1")));

    // The collections that hold the track: one by its rule, one without rules (which holds every
    // track there); not the one whose rule it misses.
    const auto durationRule = [](std::optional<qint64> min, std::optional<qint64> max) {
        // A bound left at nullopt is open. With a duration of 300, a minimum of 200 matches and a
        // maximum of 100 does not.
        CollectionRule rule(CollectionRuleType::durationRange);
        rule.minDuration = min;
        rule.maxDuration = max;
        return rule;
    };
    auto& collections = f.root().get<SmartCollectionsService>();
    QCoro::waitFor(collections.create(QStringLiteral("Long"), {durationRule(200, std::nullopt)}));
    QCoro::waitFor(collections.create(QStringLiteral("Short"), {durationRule(std::nullopt, 100)}));
    QCoro::waitFor(collections.create(QStringLiteral("Everything"), {}));

    // Not open(), because that also settles the event loop, while the next check is about the
    // state right after showing.
    TrackInfoDialog* dialog = TrackInfoDialog::show(f.root(), f.window.get(), track, a, notesOnly);
    // Until the worker answers, the file row has no icon (a fast worker may have answered already:
    // an awaited future that is finished resumes at once).
    EXPECT_EQ(dialog->fileIcon()->isVisibleTo(dialog), dialog->fileExists().has_value());
    // Fatal, since the next line dereferences the answer.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return dialog->fileExists().has_value(); }));
    EXPECT_TRUE(*dialog->fileExists());
    EXPECT_EQ(dialog->fileIcon()->iconName(), QStringLiteral("check_circle"));
    EXPECT_TRUE(dialog->fileIcon()->isVisibleTo(dialog));

    // The texts are English because the fixture's language defaults to "en".
    EXPECT_EQ(pillTexts(dialog->badgeRow()),
              (QStringList{QStringLiteral("Favorite"), QStringLiteral("Desktop"), QStringLiteral("Edited"),
                           QStringLiteral("2021")}));
    auto* folderChips = dialog->findChild<QWidget*>(QStringLiteral("infoFolderChips"));
    ASSERT_TRUE(folderChips);
    EXPECT_EQ(pillTexts(folderChips), QStringList{QStringLiteral("Sets <i>2025</i>")});
    auto* collectionChips = dialog->findChild<QWidget*>(QStringLiteral("infoCollectionChips"));
    ASSERT_TRUE(collectionChips);
    EXPECT_EQ(pillTexts(collectionChips), (QStringList{QStringLiteral("Long"), QStringLiteral("Everything")}));

    ASSERT_TRUE(dialog->structureSection());
    // Only hasOutro was set, so one flag is on and the other four are off.
    EXPECT_EQ(dialog->structureSection()->findChildren<QWidget*>(QStringLiteral("infoFlagSet")).size(), 1);
    EXPECT_EQ(dialog->structureSection()->findChildren<QWidget*>(QStringLiteral("infoFlagUnset")).size(), 4);
    ASSERT_TRUE(dialog->timeline());
    dialog->timeline()->resize(600, 20);
    const auto boxes = dialog->timeline()->boxes();
    ASSERT_EQ(boxes.size(), 2);
    // To scale, the box would be 600 * 0.5 / 300 = 1 wide; the expected 2 shows that very short
    // sections are widened to stay visible.
    EXPECT_DOUBLE_EQ(boxes[1].width, 2);
    EXPECT_TRUE(dialog->revealButton());
}

TEST_F(InfoDialogTest, NoAnalysisNoPathAndAMissingFile) {
    TrackMeta lost(QStringLiteral("lost"), QStringLiteral("Lost.flac"), QStringLiteral("Lost"), QStringLiteral("House"),
                   QStringLiteral("low"), QStringLiteral("0%"), std::chrono::milliseconds(61'000));
    TrackInfoDialog* dialog = open(lost);
    // An empty optional does not equal false, so this also proves that an answer is there, without
    // a wait, when the track has no path.
    EXPECT_EQ(dialog->fileExists(), false);
    EXPECT_EQ(dialog->fileIcon()->iconName(), QStringLiteral("cloud"));
    EXPECT_EQ(dialog->structureSection(), nullptr);
    EXPECT_EQ(dialog->revealButton(), nullptr);
    EXPECT_EQ(dialog->copyPathButton(), nullptr);
    EXPECT_EQ(pillTexts(dialog->badgeRow()), QStringList{QStringLiteral("Desktop")});
    // The pointer is not used after this, as the flush delivers whatever deletion the close has
    // posted.
    dialog->closeDialog();
    flushInfoDeletes();

    // Nothing creates this file in the temporary directory, so now the negative answer comes from
    // a real check and has to be awaited.
    lost.path = f.dir.filePath(QStringLiteral("gone.mp3"));
    TrackInfoDialog* missing = open(lost);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return missing->fileExists().has_value(); }));
    EXPECT_EQ(missing->fileExists(), false);
    EXPECT_EQ(missing->fileIcon()->iconName(), QStringLiteral("cloud"));
    // The button depends on having a path, not on the file being there.
    EXPECT_TRUE(missing->revealButton());
}

TEST_F(InfoDialogTest, FooterActions) {
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis(f.audioFile()));

    // QPointer turns null when the dialog is destroyed, which is how the closing steps below are
    // verified.
    QPointer<TrackInfoDialog> dialog = open(track);
    QTest::mouseClick(dialog->copyButton(), Qt::LeftButton);
    // The expected text is rebuilt from the dialog's own inputs, so this checks the wiring of the
    // button and not the wording.
    EXPECT_EQ(QApplication::clipboard()->text(), TrackInfoSheet::copyText(dialog->inputs()));
    EXPECT_EQ(f.notices->requested().last().text, QStringLiteral("Info copied to clipboard"));
    EXPECT_EQ(f.notices->requested().last().durationMs, 2000);
    QTest::mouseClick(dialog->copyPathButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), *track.path);
    EXPECT_EQ(f.notices->requested().last().durationMs, 1000);
    EXPECT_TRUE(dialog->isVisible()); // copying keeps the sheet open

    // Edit metadata: the sheet closes and the edit dialog opens in its place.
    QTest::mouseClick(dialog->editButton(), Qt::LeftButton);
    flushInfoDeletes();
    EXPECT_FALSE(dialog);
    auto* edit = f.window->findChild<DesktopEditDialog*>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->track().id, QStringLiteral("t1"));
    // The edit dialog is closed and flushed before the sheet opens again, so the two parts of the
    // test don't overlap.
    edit->cancel();
    flushInfoDeletes();

    // Play: the sheet closes and the track plays alone.
    dialog = open(track);
    QTest::mouseClick(dialog->playButton(), Qt::LeftButton);
    auto& player = f.root().get<DesktopPlayerNotifier>();
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return player.state().currentTrack.has_value(); }));
    EXPECT_EQ(player.state().currentTrack->id, QStringLiteral("t1"));
    flushInfoDeletes();
    EXPECT_FALSE(dialog);
}

TEST_F(InfoDialogTest, ArtworkFromTheCacheMakesTheBlurredBackdrop) {
    // Cached under the id the track gets below, and before the sheet opens; the fixture's engine
    // address refuses connections, so the cache is the source here.
    f.root().get<DesktopArtworkService>().cacheArtwork(QStringLiteral("t1"), pngBytes(QSize(64, 64), QColor(220, 90, 30)));
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis());
    TrackInfoDialog* dialog = open(track);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return dialog->hasBackdrop(); }));
    EXPECT_TRUE(dialog->artworkBytes());
}

TEST_F(InfoDialogTest, TheLibraryMenuOpensBothDialogs) {
    f.addTrack(TrackDialogsFixture::analysis());
    auto* table = new DesktopTrackTable(f.root(), f.window.get());
    table->resize(900, 600);
    table->show();
    LibraryFixture::settle();
    // No entry is chosen, so the call only records the menu; the actions are then triggered
    // directly below.
    f.menu->answer = std::nullopt;
    QCoro::waitFor(table->showContextMenu(0, QPoint(10, 10)));
    ASSERT_EQ(f.menu->shown.size(), 1);
    const QStringList ids = entryIds(f.menu->shown.first());
    EXPECT_TRUE(ids.contains(QStringLiteral("edit")));
    EXPECT_TRUE(ids.contains(QStringLiteral("info")));

    const TrackMeta track = table->visibleRows().at(0);
    table->handleContextAction(QStringLiteral("info"), track);
    auto* info = f.window->findChild<TrackInfoDialog*>();
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->inputs().analysis); // the table hands over the track's analysis
    EXPECT_EQ(info->inputs().analysis->label, QStringLiteral("Afterlife"));
    info->closeDialog();
    table->handleContextAction(QStringLiteral("edit"), track);
    auto* edit = f.window->findChild<DesktopEditDialog*>();
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->track().id, QStringLiteral("t1"));
}

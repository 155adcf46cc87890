/*
 * Drives the dialog that adds tracks to a saved session, from opening it to the notice that ends
 * it, and checks what the sessions notifier and the fixture's store hold afterwards. The dialog
 * tests share a fixture with a host widget; the selection tests go through a real library page, so
 * that sorting, selecting and copying tracks are covered as well. The remaining tests call the
 * card's and the energy bars' static helpers with fixed input. Most steps finish asynchronously,
 * so a test acts, waits for the state or the notice, and then compares.
 */
#include "ui/desktop/library/desktop_add_to_session_dialog.h"

#include "library_fixture.h"
#include "platform/run_in_worker.h"
#include "providers/library_table_state.h"
#include "providers/saved_sessions_provider.h"
#include "providers/track_overrides_provider.h"
#include "support/blocked_workers.h"
#include "support/settle_workers.h"
#include "support/test_data.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/library/multi_select_actions.h"
#include "ui/desktop/library/track_table_toolbar.h"
#include "ui/desktop/shell/overlay_layer.h"

#include <QKeyEvent>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

// The file name and the title both derive from the id, which is why a test can expect "Title z"
// for the track "z". Without a tempo the track counts as one whose tempo is unknown.
TrackMeta trackOf(const QString& id, std::optional<double> bpm = std::nullopt, const QString& style = QString(),
                  const QString& energy = QStringLiteral("medium")) {
    TrackMeta t(id, id + QStringLiteral(".mp3"), QStringLiteral("Title ") + id, style, energy, QStringLiteral("0%"),
                std::chrono::milliseconds(0));
    t.bpm = bpm;
    return t;
}

// Ids are built as "s-0", "s-1" and so on, so the tracks of one session stay distinct.
SavedSession sessionOf(const QString& id, const QString& name, qsizetype count) {
    QList<TrackMeta> tracks;
    for (qsizetype i = 0; i < count; ++i) {
        tracks.append(trackOf(QStringLiteral("%1-%2").arg(id).arg(i)));
    }
    return SavedSession(id, name, Timestamp::now(), tracks);
}

// The host is declared after the library fixture and is therefore destroyed first, while the root
// its dialogs were opened with still exists.
class AddToSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.resize(900, 800);
        // A widget counts as visible only when its ancestors are shown, so the isVisible() checks
        // on the dialog's parts need a shown host.
        host.show();
    }
    SavedSessionsNotifier& sessions() { return f.root().get<SavedSessionsNotifier>(); }
    // Starts the dialog's task without waiting for it, so the test can press the dialog's buttons
    // while the task is still running. Returns null when no dialog turns up within three seconds
    // or when the card found is of another type.
    DesktopAddToSessionDialog* openFor(QList<TrackMeta> tracks) {
        fireAndForget(DesktopAddToSessionDialog::showMultiple(f.root(), &host, std::move(tracks)), "test");
        QWidget* card = nullptr;
        // The condition also stores what it finds, so the card returned is the very one that ended
        // the wait.
        LibraryFixture::waitUntil([&] { return (card = LibraryFixture::openDialog(&host, "addToSessionDialog")); }, 3000);
        return qobject_cast<DesktopAddToSessionDialog*>(card);
    }
    QStringList notices() { return LibraryFixture::notices(&host); }

    LibraryFixture f;
    QWidget host;
};

TEST_F(AddToSessionTest, WithoutSessionsTheFormCreatesOneHoldingTheTracks) {
    DesktopAddToSessionDialog* dialog = openFor({trackOf("a"), trackOf("b")});
    ASSERT_NE(dialog, nullptr);
    // Two or more tracks are summed up by their number; a single one is named by its title, as the
    // next test shows.
    EXPECT_EQ(dialog->subtitle()->text(), QStringLiteral("2 tracks"));
    EXPECT_TRUE(dialog->emptyText()->isVisible());
    EXPECT_EQ(dialog->emptyText()->text(), QStringLiteral("No sessions yet"));
    dialog->createButton()->click();
    EXPECT_TRUE(dialog->showsNewSessionForm());
    EXPECT_TRUE(dialog->nameField()->isVisible());
    EXPECT_FALSE(dialog->emptyText()->isVisible());
    // A name of blanks: neither the button nor Enter does anything.
    dialog->nameField()->setText(QStringLiteral("   "));
    dialog->createAndAddButton()->click();
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    EXPECT_TRUE(sessions().state().isEmpty());
    // The dialog must still be open after both attempts with a blank name, since the test goes on
    // in the same one.
    ASSERT_NE(LibraryFixture::openDialog(&host, "addToSessionDialog"), nullptr);
    // Cancel keeps the typed name in the field.
    dialog->nameField()->setText(QStringLiteral(" Friday "));
    dialog->formCancelButton()->click();
    EXPECT_FALSE(dialog->showsNewSessionForm());
    dialog->createButton()->click();
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral(" Friday "));
    // Enter submits the form just as the button does. The name is trimmed on the way: " Friday "
    // is stored as "Friday".
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    // The emptiness check comes first because first() must not be called on an empty list.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !sessions().state().isEmpty() && !sessions().state().first().tracks.isEmpty(); }));
    EXPECT_EQ(sessions().state().first().name, QStringLiteral("Friday"));
    EXPECT_EQ(trackIds(sessions().state().first().tracks), (QStringList{"a", "b"}));
    // Told once the store holds them.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !notices().isEmpty(); }));
    EXPECT_EQ(notices().last(), QStringLiteral("2 tracks added to \"Friday\""));
    EXPECT_TRUE(LibraryFixture::waitUntil([&] { return LibraryFixture::openDialog(&host, "addToSessionDialog") == nullptr; }));
}

TEST_F(AddToSessionTest, ACardAppendsTheTracksAlsoWhenTheSessionHoldsThemAlready) {
    // Waiting for the session to be added makes sure that its card is there when the dialog opens.
    QCoro::waitFor(sessions().addSession(SavedSession("1", "Saturday", Timestamp::now(), {trackOf("b")})));
    DesktopAddToSessionDialog* dialog = openFor({trackOf("a"), trackOf("b"), trackOf("c")});
    ASSERT_EQ(dialog->cards().size(), 1);
    EXPECT_FALSE(dialog->emptyText()->isVisible());
    QTest::mouseClick(dialog->cards().first(), Qt::LeftButton);
    // One stored track plus three added ones make four: "b" is not merged with the "b" already
    // there, and the new tracks follow the old in the order they were handed over.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return sessions().state().first().tracks.size() == 4; }));
    EXPECT_EQ(trackIds(sessions().state().first().tracks), (QStringList{"b", "a", "b", "c"}));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !notices().isEmpty(); }));
    EXPECT_EQ(notices().last(), QStringLiteral("3 tracks added to \"Saturday\""));

    dialog = openFor({trackOf("z")});
    EXPECT_EQ(dialog->subtitle()->text(), QStringLiteral("Title z"));
    QTest::mouseClick(dialog->cards().first(), Qt::LeftButton);
    // The notice of the first round is still listed, so the second one brings the count to two and
    // is the last.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return notices().size() == 2; }));
    EXPECT_EQ(notices().last(), QStringLiteral("\"Title z\" added to \"Saturday\""));
}

// The notice tells of tracks the store holds: while the store's write is held no notice shows,
// and what reaches the store is the set with all its tracks (a new set is never written empty
// first, which a program stopped at that moment would keep). Both ways of adding: a new set from
// the form and a card of a stored one.
TEST_F(AddToSessionTest, TheNoticeWaitsForTheWriteThatHoldsEveryTrack) {
    // The stored set starts with the track "s", so the card case can tell appending from
    // replacing.
    QCoro::waitFor(sessions().addSession(SavedSession("1", "Saturday", Timestamp::now(), {trackOf("s")})));
    struct Case {
        bool viaForm;
        QString session;
        QStringList stored;
    };
    // The order of the cases matters: once the form case has run there are two sessions, and the
    // card case relies on "Saturday" still being the first card.
    const QList<Case> cases{{true, QStringLiteral("Warehouse"), {"a", "b", "c"}},
                            {false, QStringLiteral("Saturday"), {"s", "a", "b", "c"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session.toStdString());
        // Notices of the earlier case are still listed, so this round compares with what was there
        // before it and not with an empty list.
        const QStringList before = notices();
        const int writesBefore = f.store().writes(SavedSessionsNotifier::kStorageKey);
        DesktopAddToSessionDialog* dialog = openFor({trackOf("a"), trackOf("b"), trackOf("c")});
        ASSERT_NE(dialog, nullptr);
        // The hold starts once the dialog is open and before anything is pressed, so the write it
        // catches is the one made by the adding.
        f.store().hold();
        if (c.viaForm) {
            dialog->createButton()->click();
            dialog->nameField()->setText(c.session);
            dialog->createAndAddButton()->click();
        } else {
            QTest::mouseClick(dialog->cards().first(), Qt::LeftButton);
        }
        // A write is counted when the store is handed it, not when it completes, so the count
        // rises even though the store is on hold.
        ASSERT_TRUE(LibraryFixture::waitUntil(
            [&] { return f.store().writes(SavedSessionsNotifier::kStorageKey) > writesBefore; }));
        // Gives a notice shown too early the time to appear; without it the next check could pass
        // just because nothing had run yet.
        LibraryFixture::settle();
        EXPECT_EQ(notices(), before) << "told before the store holds it";
        // What the store was handed, read back as a restart reads it.
        SavedSessionsNotifier reread(f.root());
        // A second notifier has no state of its own yet, so what it shows comes from the store and
        // not from the memory of the notifier under test.
        QCoro::waitFor(reread.loadFromDisk());
        // Looks the set up by name, as its place in the list differs between the two cases.
        const auto stored = std::find_if(reread.state().begin(), reread.state().end(),
                                         [&](const SavedSession& s) { return s.name == c.session; });
        ASSERT_NE(stored, reread.state().end());
        EXPECT_EQ(trackIds(stored->tracks), c.stored);
        f.store().release();
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return notices().size() == before.size() + 1; }));
        EXPECT_EQ(notices().last(), QStringLiteral("3 tracks added to \"%1\"").arg(c.session));
        // One write for the whole adding rules out an empty set written first and filled by a
        // second write.
        EXPECT_EQ(f.store().writes(SavedSessionsNotifier::kStorageKey), writesBefore + 1);
    }
}

// Selections below and above the size whose copies are made in a worker: the session gets the
// tracks the table shows, in its order, as they were when the dialog opened.
TEST(AddToSessionSelectionTest, TheSelectionIsAddedInTheTablesOrderAsItWasWhenTheDialogOpened) {
    // The threshold kTrackWorkInWorkerFrom has to lie between the two sizes, or one of the two
    // branches below would not run.
    for (const int size : {5, 2'600}) {
        SCOPED_TRACE(size);
        LibraryFixture f;
        QList<TrackSpec> specs;
        for (int i = 0; i < size; ++i) {
            // Tempos repeat in steps of nine, from 130 down to 122: t0000 has 130, t0008 has 122
            // and t0009 has 130 again. With five tracks they fall from 130 to 126, so an ascending
            // sort reverses the list.
            specs.append(TrackSpec{.id = QStringLiteral("t%1").arg(i, 4, 10, QLatin1Char('0')),
                                   .title = QStringLiteral("T%1").arg(i), .bpm = 130.0 - i % 9, .minutesAgo = i});
        }
        f.setLibrary(specs);
        // An edit made before the dialog opens has to be in the copies; the later one to "Techno"
        // must not be. Track t0001 exists at both sizes.
        QCoro::waitFor(f.root().get<TrackOverridesNotifier>().updateOverrideField(
            QStringLiteral("t0001"), OverrideFieldUpdate{.style = QStringLiteral("Disco")}));
        auto& sessions = f.root().get<SavedSessionsNotifier>();
        QCoro::waitFor(sessions.addSession(SavedSession("1", "Saturday", Timestamp::now(), {trackOf("x")})));
        std::unique_ptr<DesktopTrackTable> page(buildLibraryPage(f.root()));
        page->resize(1400, 600);
        page->show();
        LibraryFixture::settle();
        // Sorted by tempo, so the table's order is not the library's.
        f.root().get<TrackTableSortHolder>().set(SortConfig{SortField::bpm, SortDirection::asc});
        QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
        ASSERT_TRUE(page->handleKeyboard(&selectAll));
        LibraryFixture::settle();
        // Read after the sort has settled, this is the order the session has to end up with.
        const QStringList order = selectedIdsInOrder(f.root());
        ASSERT_EQ(order.size(), size);
        // If the sort had changed nothing, the comparison of the orders below would prove nothing.
        ASSERT_NE(order, f.root().get<AnalysisCacheNotifier>().state().keys());
        // Copied before the dialog opens, so it holds t0001 with the style "Disco".
        const QList<TrackMeta> expected = libraryTrackCopies(f.root(), order);

        QWidget* button = page->toolbar()->multiSelect()->addToSession();
        const auto openedDialog = [&] { return LibraryFixture::openDialog(page.get(), "addToSessionDialog"); };
        QWidget* card = nullptr;
        if (size > kTrackWorkInWorkerFrom) {
            // The worker that gathers the tracks waits until the DJ has tapped again and pressed
            // once more: neither the tap nor the press's release, which comes once the dialog
            // covers the button and still reaches it, opens a second dialog.
            BlockedWorkers gathering;
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::mouseClick(button, Qt::LeftButton);
            QTest::mousePress(button, Qt::LeftButton);
            LibraryFixture::settle();
            ASSERT_EQ(openedDialog(), nullptr);
            gathering.release();
            ASSERT_TRUE(LibraryFixture::waitUntil([&] { return (card = openedDialog()); }));
            QTest::mouseRelease(button, Qt::LeftButton);
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(LibraryFixture::waitUntil([&] { return (card = openedDialog()); }));
        }
        // Lets a second gathering, had one been started, finish first; otherwise its dialog could
        // open after the modals were counted.
        settleWorkers();
        EXPECT_EQ(OverlayLayer::openModals(page.get()).size(), 1);
        auto* dialog = qobject_cast<DesktopAddToSessionDialog*>(card);
        EXPECT_EQ(dialog->subtitle()->text(), QString::number(size) + QStringLiteral(" tracks"));
        // Edits made while the dialog is open do not reach the copies.
        QCoro::waitFor(f.root().get<TrackOverridesNotifier>().updateOverrideField(
            QStringLiteral("t0001"), OverrideFieldUpdate{.style = QStringLiteral("Techno")}));
        ASSERT_EQ(dialog->cards().size(), 1);
        QTest::mouseClick(dialog->cards().first(), Qt::LeftButton);
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return sessions.state().first().tracks.size() == size + 1; }));
        // Skips the track "x" that the session held from the start.
        const QList<TrackMeta> added = sessions.state().first().tracks.mid(1);
        EXPECT_EQ(trackIds(added), order);
        // Compares whole records, so a style of "Techno" in t0001 would show here even though the
        // ids agree.
        EXPECT_EQ(added, expected);
        // One write comes from storing the session at the start, the other from adding the
        // selection.
        EXPECT_TRUE(LibraryFixture::waitUntil([&] { return f.store().writes(QStringLiteral("saved_sessions")) >= 2; }));
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !LibraryFixture::notices(page.get()).isEmpty(); }));
        EXPECT_EQ(LibraryFixture::notices(page.get()).last(),
                  QString::number(size) + QStringLiteral(" tracks added to \"Saturday\""));
    }
}

TEST(AddToSessionCardTest, StatsOfACard) {
    // Both durations fit 6.5 minutes a track: seven give 45.5, shown as 46, and ten give 65, shown
    // as an hour and five minutes.
    EXPECT_EQ(AddToSessionCard::durationText(sessionOf("s", "S", 7).estimatedDuration()), QStringLiteral("46min"));
    EXPECT_EQ(AddToSessionCard::durationText(sessionOf("s", "S", 10).estimatedDuration()), QStringLiteral("1h 5m"));
    EXPECT_EQ(AddToSessionCard::bpmRange({trackOf("a"), trackOf("b")}), QStringLiteral("--"));
    // The track without a tempo is passed over, and the ends are rounded: 121.6 becomes 122 and
    // 127.5 becomes 128.
    EXPECT_EQ(AddToSessionCard::bpmRange({trackOf("a", 127.5), trackOf("b"), trackOf("c", 121.6)}),
              QStringLiteral("122–128"));
    // House, techno and disco occur twice and trance once, so trance drops out of the three
    // although it comes before disco. Equal counts keep the order of first appearance, and the
    // empty style is not counted.
    EXPECT_EQ(AddToSessionCard::topGenres({trackOf("1", {}, "house"), trackOf("2", {}, "techno"), trackOf("3", {}, ""),
                                           trackOf("4", {}, "techno"), trackOf("5", {}, "trance"), trackOf("6", {}, "disco"),
                                           trackOf("7", {}, "house"), trackOf("8", {}, "disco")}),
              (QStringList{"house", "techno", "disco"}));
}

TEST(MiniEnergyBarsPainterTest, EnergyValuesDownsamplingAndBars) {
    EXPECT_EQ(MiniEnergyBarsPainter::energyValue(QStringLiteral("Baja")), 0.25);
    EXPECT_EQ(MiniEnergyBarsPainter::energyValue(QStringLiteral("very_high")), 1.0);
    EXPECT_EQ(MiniEnergyBarsPainter::energyValue(QStringLiteral("muy alta")), 1.0);
    EXPECT_EQ(MiniEnergyBarsPainter::energyValue(QStringLiteral("very high")), 0.5) << "with a space it is unknown";
    QList<double> thirty;
    for (int i = 0; i < 30; ++i) {
        thirty.append(i);
    }
    // Thirty values become twelve by taking the rounded multiples of 30 / 12 = 2.5: 2.5 gives
    // index 3, 5 gives 5, 7.5 gives 8, up to 27.5, which gives 28. As each value equals its index,
    // the list shows the indices picked.
    EXPECT_EQ(MiniEnergyBarsPainter::downsample(thirty),
              (QList<double>{0, 3, 5, 8, 10, 13, 15, 18, 20, 23, 25, 28}));
    // A list that is already short enough comes back unchanged.
    EXPECT_EQ(MiniEnergyBarsPainter::downsample({0.5, 1}), (QList<double>{0.5, 1}));
    EXPECT_TRUE(MiniEnergyBarsPainter({}, false).bars(QSizeF(32, 36)).isEmpty());
    // Two values on 32 × 36: width clamped to 4, heights value × 36 × 0.9 but at least 2.
    const QList<QRectF> two = MiniEnergyBarsPainter({0.0, 1.0}, true).bars(QSizeF(32, 36));
    // Bars stand on the bottom edge: the value 0 gets the least height of 2 and starts at 34, the
    // value 1 gets 32.4 and starts at 3.6. The second bar begins at 5.5, a gap of 1.5 after the
    // first.
    EXPECT_EQ(two, (QList<QRectF>{QRectF(0, 34, 4, 2), QRectF(5.5, 36 - 32.4, 4, 32.4)}));
    EXPECT_EQ(MiniEnergyBarsPainter::colorOf(0.9), QColor::fromRgba(0xFFEF4444));
    EXPECT_EQ(MiniEnergyBarsPainter::colorOf(0.7), QColor::fromRgba(0xFFF59E0B));
    // 0.45 and 0.44 lie on the two sides of a colour boundary.
    EXPECT_EQ(MiniEnergyBarsPainter::colorOf(0.45), QColor::fromRgba(0xFF22C55E));
    EXPECT_EQ(MiniEnergyBarsPainter::colorOf(0.44), QColor::fromRgba(0xFF06B6D4));
}

} // namespace

namespace {

// A title made from the file name is a text each record makes for itself: the copies handed to a
// set share the library record's equal one instead of holding another (a whole library of untagged
// files is 50,000 of them). They stay the library's records without their year.
TEST(AddToSessionSelectionTest, CopiesShareTheTitlesTheLibraryMadeFromFileNames) {
    LibraryFixture f;
    f.setLibrary({TrackSpec{.id = QStringLiteral("a"), .title = QString()},
                  TrackSpec{.id = QStringLiteral("b"), .title = QStringLiteral("Tagged")},
                  TrackSpec{.id = QStringLiteral("c"), .title = QString()}});
    const QList<TrackMeta> library = f.root().get<AllTracksProvider>().get();
    // The checks below address the library by position, so its order has to be known.
    ASSERT_EQ(trackIds(library), (QStringList{"a", "b", "c"}));
    // Differs from the library's order, so that a copy's position and its record's position are
    // not the same: copy 0 is library record 2.
    const QStringList ids{"c", "a", "b"};
    // Both ways of making the copies have to give the same result, whether the tracks are made at
    // once or by a task.
    const struct {
        const char* name;
        std::function<QList<TrackMeta>()> make;
    } cases[] = {{"made at once", [&] { return libraryTrackCopies(f.root(), ids); }},
                 {"made when the set asks", [&] { return QCoro::waitFor(LibraryTrackCopies(f.root(), ids).tracks()); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<TrackMeta> copies = c.make();
        ASSERT_EQ(trackIds(copies), ids);
        EXPECT_EQ(copies.at(0).title, QStringLiteral("c"));
        // Equal addresses mean that both strings share one buffer; comparing the texts would also
        // pass for two separate ones. constData() does not detach, so looking does not break the
        // sharing.
        EXPECT_EQ(copies.at(0).title.constData(), library.at(2).title.constData());
        EXPECT_EQ(copies.at(1).title.constData(), library.at(0).title.constData());
        EXPECT_EQ(copies.at(2).title, QStringLiteral("Tagged"));
        for (qsizetype i = 0; i < copies.size(); ++i) {
            // Finds the library's record by id: "c" is at index 2. It is a copy, so clearing its
            // year leaves the library list as it was.
            TrackMeta expected = library.at(QStringList{"a", "b", "c"}.indexOf(ids.at(i)));
            expected.year.reset();
            EXPECT_EQ(copies.at(i), expected);
        }
    }
}

} // namespace

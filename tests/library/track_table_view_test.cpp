/*
 * Tests the track list widget itself, without the page around it, together with the row looks and
 * cell texts it draws from. The fixture gives the view its tracks by hand; shared state such as
 * selection, hover, favourites and column widths lives in holders of the root, which the tests
 * write to or read from. Pointer events and holder changes alter a row's state at once, while what
 * is painted follows through an animation, so both are checked. Animations are moved along by
 * setting their time, and artwork requests are held back by a signal, which keeps the tests off
 * the clock.
 */
#include "ui/desktop/library/track_table_view.h"

#include "library_fixture.h"
#include "providers/desktop_player_notifier.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/community_cues_service.h"
#include "ui/desktop/library/track_table_model.h"
#include "ui/desktop/widgets/animated_value.h"

#include "support/pointer_at.h"
#include "support/settle_workers.h"

#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <QtTest/QTest>
#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

namespace {

// Each case drops the strongest remaining condition, so the table walks the precedence from
// missing down to plain. The index matters only when no other state applies: 1 gives the odd look,
// 0 the plain one.
TEST(RowLook, StatesAreTestedInOrder) {
    using S = RowLook::State;
    const struct {
        bool missing, selected, playing, hovered;
        int index;
        S state;
        QRgb border;
        int width;
    } cases[] = {
        {true, true, true, true, 1, S::missing, 0x99FF5252, 2},
        {false, true, true, true, 1, S::selected, 0xFF7C3AED, 2},
        {false, false, true, true, 1, S::playing, 0xFF22C55E, 2},
        {false, false, false, true, 1, S::hovered, 0x4D7C3AED, 1},
        {false, false, false, false, 1, S::odd, 0x00000000, 1},
        {false, false, false, false, 0, S::plain, 0x00000000, 1},
    };
    for (const auto& c : cases) {
        const RowLook look = RowLook::of(c.missing, c.selected, c.playing, c.hovered, c.index);
        EXPECT_EQ(look.state, c.state);
        // A fully transparent border is compared as 0 whatever its red, green and blue, since
        // those cannot be seen.
        EXPECT_EQ(look.border.alpha() ? look.border.rgba() : 0u, c.border) << int(c.state);
        EXPECT_EQ(look.borderWidth, c.width);
        EXPECT_EQ(look.dimmed, c.state == S::missing);
        // The flag is kept apart from the state: in the first case the row shows as missing, yet
        // its selected flag is still true.
        EXPECT_EQ(look.selected, c.selected) << "texts follow the selection whatever the row shows";
    }
    // One percent of 255 is 2.55, which rounds to an alpha of 3: a barely visible stripe.
    EXPECT_EQ(RowLook::of(false, false, false, false, 1).background.alpha(), qRound(255 * 0.01));
}

TEST(TrackTableModel, CellTextsShowDashesForMissingValues) {
    TrackMeta t(QStringLiteral("x"), QStringLiteral("x.mp3"), QStringLiteral("X"), QString(), QStringLiteral("very high"),
                QStringLiteral("0%"), std::chrono::milliseconds(247'000));
    // An artist that is set but empty shows as an empty text, while one that is not set at all
    // shows dashes further down. The length of 247,000 ms is 247 seconds, hence 4:07.
    t.artist = QString();
    const struct {
        TrackColumn column;
        const char* text;
    } bare[] = {{TrackColumn::number, "1"}, {TrackColumn::artist, ""},   {TrackColumn::genre, "--"},
                {TrackColumn::bpm, "--"},   {TrackColumn::key, "--"},    {TrackColumn::camelot, "--"},
                {TrackColumn::energy, "--"}, {TrackColumn::type, "--"},  {TrackColumn::year, ""},
                {TrackColumn::duration, "4:07"}};
    for (const auto& c : bare) {
        EXPECT_EQ(TrackTableModel::cellText(t, 0, c.column), QString::fromLatin1(c.text)) << int(c.column);
    }
    t.artist.reset();
    t.bpm = 128;
    t.trackType = QStringLiteral("peak");
    t.displayStyle = QStringLiteral("deep house");
    t.year = QStringLiteral("1999");
    // The row passed in counts from 0 and the text from 1. The other checks cover formatting: one
    // decimal for the tempo, capitals for the type, and only the first letter raised for the
    // genre.
    EXPECT_EQ(TrackTableModel::cellText(t, 1, TrackColumn::number), QStringLiteral("2"));
    EXPECT_EQ(TrackTableModel::cellText(t, 0, TrackColumn::artist), QStringLiteral("--"));
    EXPECT_EQ(TrackTableModel::cellText(t, 0, TrackColumn::bpm), QStringLiteral("128.0"));
    EXPECT_EQ(TrackTableModel::cellText(t, 0, TrackColumn::type), QStringLiteral("PEAK"));
    EXPECT_EQ(TrackTableModel::cellText(t, 0, TrackColumn::genre), QStringLiteral("Deep house"));
    EXPECT_EQ(TrackTableModel::cellText(t, 0, TrackColumn::year), QStringLiteral("1999"));
}

// A bare view with 200 rows and space for about ten, so tests can tell rows on screen from rows
// off it. The view is declared after the fixture and so is destroyed before the root it uses.
class TrackTableViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        QList<TrackSpec> specs;
        for (int i = 0; i < 200; ++i) {
            specs.append({QStringLiteral("t%1").arg(i), QStringLiteral("Song %1").arg(i), QStringLiteral("A")});
        }
        f.setLibrary(specs);
        view = std::make_unique<TrackTableView>(f.root());
        view->resize(1300, 10 * 34);
        view->setTracks(f.root().get<FilteredSortedTracksProvider>().get());
        view->show();
        LibraryFixture::settle();
    }
    QStringList visibleIds() {
        QStringList ids;
        // rowAt returns -1 past the last row, so this needs a table that fills the viewport; a
        // shorter one would give an empty list.
        for (int row = view->rowAt(0); row >= 0 && row <= view->rowAt(view->viewport()->height() - 1); ++row) {
            ids.append(view->trackModel().trackAt(row).id);
        }
        return ids;
    }

    LibraryFixture f;
    std::unique_ptr<TrackTableView> view;
};

TEST_F(TrackTableViewTest, ColumnsFollowTheSharedWidthsAndTheTitleTakesTheRest) {
    const ColumnWidths w;
    EXPECT_EQ(view->columnWidth(0), int(w.number + 16));
    EXPECT_EQ(view->columnWidth(3), int(w.artist));
    // The title gets what the other columns leave, less 32 pixels of padding. Column 0 already
    // carries 16 of those, which is why it is wider than its stored width.
    EXPECT_EQ(view->titleWidth(), int(view->viewport()->width() - w.sum() - 32));
    f.root().get<ColumnWidthsHolder>().set(dragColumnHandle(w, TrackColumn::artist, 40));
    // No settling in between: the view must apply a change in the shared widths at once. The drag
    // takes artist from 180 to 220.
    EXPECT_EQ(view->columnWidth(3), 220);
    view->resize(600, 340);
    LibraryFixture::settle();
    EXPECT_EQ(view->titleWidth(), int(ColumnWidths::kMinTitleWidth))
        << "narrower than the content: the title keeps its least width and the rows scroll";
    EXPECT_EQ(view->columnWidth(3), 220) << "a width set by hand stays";
    EXPECT_EQ(view->columnWidth(5), int(columnRange(TrackColumn::bpm).min)) << "a default width gives way";
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
}

TEST_F(TrackTableViewTest, ArtworkIsRequestedForRowsOnScreenOnlyAFewAtATime) {
    QAction gate; // its changed() signal is public, so a coroutine can await it
    auto& source = f.root().get<LibraryArtworkSource>();
    QStringList requested;
    source.fetch = [&](TrackMeta track) -> QCoro::Task<std::optional<QByteArray>> {
        requested.append(track.id);
        // Every fetch stops here until the gate emits, which keeps requests in flight for as long
        // as the test needs to count them.
        co_await qCoro(&gate, &QAction::changed);
        co_return std::nullopt;
    };
    // A view of its own, so no settle timer of the fixture's view has asked already.
    view = std::make_unique<TrackTableView>(f.root());
    view->resize(1300, 10 * 34);
    view->setTracks(f.root().get<FilteredSortedTracksProvider>().get());
    view->show();
    view->requestVisibleArtwork();
    const QStringList onScreen = visibleIds();
    // The first call fills all the places for requests in flight. The second call must add none,
    // neither for new rows nor for ids already waiting.
    EXPECT_EQ(requested.size(), TrackTableView::kMaxArtworkRequests);
    view->requestVisibleArtwork();
    EXPECT_EQ(requested.size(), TrackTableView::kMaxArtworkRequests) << "each id once in flight";
    // A changed text makes the action emit, so each round needs a new one. One emission frees
    // every waiting fetch and lets the next batch start; ten rounds is only a cap so that a stall
    // fails instead of hanging.
    for (int round = 0; round < 10 && requested.size() < onScreen.size(); ++round) {
        gate.setText(QStringLiteral("release %1").arg(round));
        LibraryFixture::settle();
    }
    // The loop ends once the last batch has been requested, while that batch is still waiting, so
    // it takes one more release to finish.
    gate.setText(QStringLiteral("last"));
    LibraryFixture::settle();
    // Comparing the full lists checks three things at once: the requests go from top to bottom, no
    // id is repeated and no row off screen is included.
    EXPECT_EQ(requested, onScreen);
    EXPECT_TRUE(view->thumbnail(onScreen.first()).has_value());
    EXPECT_TRUE(view->thumbnail(onScreen.first())->isNull()) << "known to have none: the placeholder";
    EXPECT_FALSE(view->thumbnail(QStringLiteral("t150")).has_value());
}

TEST_F(TrackTableViewTest, AnAdjustedTempoIsTheRowsTempoMarkedWithTheAnalysedOneInItsTooltip) {
    TrackOverride o;
    o.bpmAdjust = -2.5; // as an imported file's tempo is stored
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t0"), o));
    // The tempo cell reads the record, so the view is handed the list built after the override,
    // just as the fixture handed it the first one.
    view->setTracks(f.root().get<FilteredSortedTracksProvider>().get());
    LibraryFixture::settle();
    // Finds the row by id, because a track's position in the list is not fixed by its number.
    const auto bpmCell = [this](const char* id) {
        const int row = view->trackModel().rowOf(QString::fromLatin1(id));
        return std::pair(row,
                         view->visualRect(view->trackModel().index(row, int(TrackColumn::bpm))).center());
    };
    const auto [adjusted, adjustedAt] = bpmCell("t0");
    // The adjustment is added to the analysed tempo: 128.0 - 2.5 = 125.5. The tooltip still gives
    // the analysed value.
    EXPECT_EQ(TrackTableModel::cellText(view->trackModel().trackAt(adjusted), adjusted, TrackColumn::bpm),
              QStringLiteral("125.5"));
    EXPECT_EQ(view->tooltipAt(adjustedAt), QStringLiteral("Tempo set by you. Analyzed: 128.0 BPM"));
    const auto [plain, plainAt] = bpmCell("t1");
    EXPECT_EQ(TrackTableModel::cellText(view->trackModel().trackAt(plain), plain, TrackColumn::bpm),
              QStringLiteral("128.0"));
    EXPECT_EQ(view->tooltipAt(plainAt), QString());
}

TEST_F(TrackTableViewTest, TooltipsArePlainAndDragCarriesTheSelection) {
    TrackOverride o;
    o.notes = QStringLiteral("<b>bold</b> ") + QString(100, u'n');
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t0"), o));
    const int row = view->trackModel().rowOf(QStringLiteral("t0"));
    const QRect cell = view->visualRect(view->trackModel().index(row, int(TrackColumn::title)));
    const TitleCellLayout layout = view->titleLayout(row, cell);
    ASSERT_FALSE(layout.notes.isEmpty());
    const QString tip = view->tooltipAt(layout.notes.center().toPoint());
    // The tooltip keeps the first 100 characters and adds three dots. The opening "<b>bold</b> "
    // takes 12 of them, which leaves 88 of the 100 letters; the tags count as ordinary text.
    EXPECT_EQ(tip, QStringLiteral("<b>bold</b> ") + QString(88, u'n') + QStringLiteral("..."));
    EXPECT_EQ(view->tooltipAt(layout.heart.center().toPoint()), QStringLiteral("Add to favorites"));

    auto& selection = f.root().get<TrackTableSelectionHolder>();
    selection.set({QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")});
    const int r1 = view->trackModel().rowOf(QStringLiteral("t1"));
    // The selection travels in the table's order, whatever the order of the set.
    QStringList inTableOrder{QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")};
    std::sort(inTableOrder.begin(), inTableOrder.end(), [this](const QString& a, const QString& b) {
        return view->trackModel().rowOf(a) < view->trackModel().rowOf(b);
    });
    // Dragging a selected row carries the whole selection. Dragging t0, which is not selected,
    // carries that row alone and ignores the selection.
    EXPECT_EQ(view->dragPayload(r1), inTableOrder);
    EXPECT_EQ(view->dragPayload(row), QStringList{QStringLiteral("t0")});
}

// A search that hides selected rows: the drag's picture counts what the drop carries, whether the
// count made after the change is ready (a table large enough to count on a worker) or not yet.
TEST(TrackTableViewDrag, ThePictureCountsTheSelectedRowsTheTableShows) {
    LibraryFixture f;
    QList<TrackSpec> specs;
    for (int i = 0; i < 2500; ++i) {
        specs.append({QStringLiteral("t%1").arg(i), QStringLiteral("Song %1").arg(i), QStringLiteral("A")});
    }
    f.setLibrary(specs);
    TrackTableView view(f.root());
    view.resize(1300, 10 * 34);
    const QList<TrackMeta> all = f.root().get<FilteredSortedTracksProvider>().get();
    view.setTracks(all);
    auto& selection = f.root().get<TrackTableSelectionHolder>();
    QSet<QString> selected;
    // Selects t0, t100 and so on up to t900, spread far apart so that most lie off screen.
    for (int i = 0; i < 10; ++i) {
        selected.insert(QStringLiteral("t%1").arg(i * 100));
    }
    selection.set(selected);
    // The search hides three of the ten.
    QList<TrackMeta> found;
    for (const TrackMeta& t : all) {
        // Leaves out t100, t500 and t900, which stay in the selection. Seven of the ten selected
        // rows remain in the table.
        if (t.id != QStringLiteral("t100") && t.id != QStringLiteral("t500") &&
            t.id != QStringLiteral("t900")) {
            found.append(t);
        }
    }
    const struct {
        const char* name;
        bool settled;
    } cases[] = {{"counted before the drag", true}, {"dragged at once", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.setTracks(found);
        // Events are processed both before and after the wait for the workers: the first pass lets
        // pending work start, the second delivers its results to the view. The other case skips
        // all this, so the drag must give the right count without it.
        if (c.settled) {
            LibraryFixture::settle();
            settleWorkers();
            LibraryFixture::settle();
        }
        const int row = view.trackModel().rowOf(QStringLiteral("t200"));
        EXPECT_EQ(view.dragPayload(row).size(), 7);
        EXPECT_EQ(view.dragText(row), QStringLiteral("7 tracks"));
    }
    // Down to one shown: the picture names it.
    selection.set({QStringLiteral("t200"), QStringLiteral("t100")});
    const int row = view.trackModel().rowOf(QStringLiteral("t200"));
    EXPECT_EQ(view.dragPayload(row), QStringList{QStringLiteral("t200")});
    EXPECT_EQ(view.dragText(row),
              view.trackModel().trackAt(row).artist.value_or(QString()) + QStringLiteral(" - Song 200"));
}

TEST_F(TrackTableViewTest, HoverIsWrittenAndClearedByThePointer) {
    auto& hover = f.root().get<TrackTableHoverHolder>();
    // Rows are 34 pixels high, so y = 44 lies in row 1, which covers 34 to 67.
    QTest::mouseMove(view->viewport(), QPoint(500, 34 + 10));
    EXPECT_EQ(hover.get(), view->trackModel().trackAt(1).id);
    QEvent leave(QEvent::Leave);
    // The leave goes to the view and not to its viewport, so the view has to clear the hover on
    // its own leave event.
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_FALSE(hover.get());
}

// A pop-up menu takes the pointer without a leave for the table: once it closes, the row hovered
// before it is no longer hovered unless the pointer is back over it, and none is off the table.
TEST_F(TrackTableViewTest, AfterAMenuTheRowHoveredBeforeIsLeft) {
    auto& hover = f.root().get<TrackTableHoverHolder>();
    PointerAt pointer;
    const QString before = view->trackModel().trackAt(1).id;
    const struct {
        const char* name;
        std::optional<QPoint> closedAt; // in the viewport; none: off the window
    } cases[] = {{"over another row", QPoint(500, 3 * 34 + 10)}, {"off the table", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with the pointer outside the window, so the hover checked below comes
        // from this round's move and not from the previous case.
        PointerAt::over(view->window(), QPoint(-50, -50));
        PointerAt::unseenMove(view->viewport(), QPoint(500, 34 + 10));
        ASSERT_EQ(hover.get(), before);
        QMenu menu(view.get());
        menu.addAction(QStringLiteral("Edit"));
        // popup() returns at once, where exec() would block until the menu closed and leave no
        // chance to move the pointer.
        menu.popup(view->viewport()->mapToGlobal(QPoint(500, 34 + 10)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 60000));
        // The pointer is placed while the menu is still open. Closing the menu is then the only
        // thing that can make the view look again at what lies under it.
        if (c.closedAt) {
            PointerAt::over(view->viewport(), *c.closedAt);
        } else {
            PointerAt::over(view->window(), QPoint(-50, -50));
        }
        menu.hide();
        PointerAt::settle();
        EXPECT_NE(hover.get(), before);
        // The look is checked along with the holder, so a row that still paints as hovered fails
        // even when the hover id is right.
        EXPECT_NE(view->lookOf(1).state, RowLook::State::hovered);
        if (!c.closedAt) {
            EXPECT_EQ(hover.get(), std::nullopt);
        }
    }
}

// A row's background and border move to a new look over 150 ms (easing out), from the look
// painted at that moment; only rows on screen whose look changes hold an animation.
TEST_F(TrackTableViewTest, RowLooksMoveOverTimeAndOnlyRowsOnScreenAnimate) {
    const int row = 2; // an even row: transparent at rest
    const QString id = view->trackModel().trackAt(row).id;
    const RowLook rest = view->lookOf(row);
    const auto painted = [&] { return view->paintedLookOf(row); };
    QTest::mouseMove(view->viewport(), QPoint(500, row * 34 + 10));
    const RowLook hovered = view->lookOf(row);
    ASSERT_EQ(hovered.state, RowLook::State::hovered);
    AnimatedValue* fade = view->rowFade(id);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 150);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_EQ(painted().background.rgba(), rest.background.rgba()) << "the state changed at once, the look starts where it was";
    // Setting the time moves the fade without waiting. At 40 of 150 ms the colours must lie
    // strictly between the two looks.
    fade->setCurrentTime(40);
    const RowLook middle = painted();
    EXPECT_GT(middle.background.alphaF(), rest.background.alphaF());
    EXPECT_LT(middle.background.alphaF(), hovered.background.alphaF());
    EXPECT_GT(middle.border.alphaF(), 0.0);
    EXPECT_LT(middle.border.alphaF(), hovered.border.alphaF());

    // Left half-way: back from where it was, not from the hovered look.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.get(), &leave);
    // The running animation is turned round instead of replaced, and its new starting point is the
    // half-way look, so the colour does not jump.
    EXPECT_EQ(view->rowFade(id), fade);
    EXPECT_EQ(painted().background.rgba(), middle.background.rgba());
    // Reaching the end makes the view drop the row's animation, so the old pointer is not used
    // after this.
    fade->setCurrentTime(fade->duration());
    EXPECT_EQ(view->rowFade(id), nullptr) << "a settled row keeps no animation";
    EXPECT_EQ(painted().background.rgba(), rest.background.rgba());

    // Selecting all 200 tracks animates the rows on screen only.
    QSet<QString> all;
    for (int i = 0; i < view->trackModel().rowCount(); ++i) {
        all.insert(view->trackModel().trackAt(i).id);
    }
    f.root().get<TrackTableSelectionHolder>().set(all);
    const QStringList shown = visibleIds();
    int animated = 0;
    // as_const keeps the range-for from detaching the QSet, which would copy its data.
    for (const QString& trackId : std::as_const(all)) {
        if (view->rowFade(trackId)) {
            ++animated;
            EXPECT_TRUE(shown.contains(trackId)) << trackId.toStdString();
        }
    }
    // Together with the check in the loop this is exact: each row on screen animates and none of
    // the others do.
    EXPECT_EQ(animated, shown.size());
    // The selection reached the state at once: the click acts before the look follows.
    EXPECT_EQ(view->lookOf(row).state, RowLook::State::selected);

    // Hidden, the table runs nothing.
    view->hide();
    LibraryFixture::settle();
    for (const QString& trackId : shown) {
        EXPECT_EQ(view->rowFade(trackId), nullptr);
    }
    // Clearing the selection changes the look of every row, yet a hidden view must start no fade
    // for it.
    f.root().get<TrackTableSelectionHolder>().set({});
    for (const QString& trackId : shown) {
        EXPECT_EQ(view->rowFade(trackId), nullptr);
    }
}

// A favourite toggled on a row on screen scales its new heart in over 250 ms; a row off screen
// keeps no animation.
TEST_F(TrackTableViewTest, AToggledHeartScalesIn) {
    const QString shown = view->trackModel().trackAt(1).id;
    const QString offScreen = view->trackModel().trackAt(150).id;
    // Both ids become favourites in one change, so the only difference between them is whether the
    // row is on screen.
    f.root().get<FavoritesSetHolder>().set({shown, offScreen});
    AnimatedValue* swap = view->heartSwap(shown);
    ASSERT_NE(swap, nullptr);
    EXPECT_EQ(view->heartSwap(offScreen), nullptr);
    // Without an animation the heart is drawn at full size straight away, so a row scrolled into
    // view later shows a finished heart.
    EXPECT_EQ(view->heartScale(offScreen), 1.0);
    EXPECT_EQ(swap->duration(), 250);
    EXPECT_EQ(view->heartScale(shown), 0.0);
    // Half of the 250 ms gives half the size. The view drops the animation at the end, just as it
    // does with row fades.
    swap->setCurrentTime(125);
    EXPECT_NEAR(view->heartScale(shown), 0.5, 1e-6);
    view->grab(); // a half-grown heart paints
    swap->setCurrentTime(250);
    EXPECT_EQ(view->heartScale(shown), 1.0);
    EXPECT_EQ(view->heartSwap(shown), nullptr);
}

TEST_F(TrackTableViewTest, TheTitleShowsTheCommunitysStarsAsTheRowIsLaidOut) {
    auto& community = f.root().get<CommunityCuesService>();
    // Writes straight into the service's cache, with one zone for each count, so no request is
    // needed for the layout to find the data.
    const auto put = [&](const QString& id, QList<int> djCounts) {
        CommunityData data;
        for (int count : djCounts) {
            CommunityZone zone;
            zone.djCount = count;
            data.zones.append(zone);
        }
        community.putCached(id, data);
    };
    const struct {
        const char* id;
        QList<int> djCounts;
        int stars;
        const char* tooltip;
    } cases[] = {
        {"t0", {2}, 0, ""},
        {"t1", {1, 3}, 1, "Used by multiple DJs"},
        {"t2", {7, 19, 2}, 2, "Popular among DJs"},
        {"t3", {20}, 3, "Very popular among DJs"},
        {"t4", {}, 0, ""},
    };
    for (const auto& c : cases) {
        put(QString::fromLatin1(c.id), c.djCounts);
    }
    // Nothing repaints when the data arrives; the next layout reads it.
    for (const auto& c : cases) {
        const int row = view->trackModel().rowOf(QString::fromLatin1(c.id));
        const QRect cell = view->visualRect(view->trackModel().index(row, int(TrackColumn::title)));
        const TitleCellLayout layout = view->titleLayout(row, cell);
        EXPECT_EQ(layout.starCount, c.stars) << c.id;
        if (c.stars == 0) {
            EXPECT_TRUE(layout.stars.isEmpty()) << c.id;
            continue;
        }
        // Each star is 10 pixels wide, so the area under the tooltip grows with the number of
        // stars.
        EXPECT_DOUBLE_EQ(layout.stars.width(), 10.0 * c.stars);
        EXPECT_LE(layout.text.right(), layout.stars.left()) << "the title leaves room for the stars";
        EXPECT_EQ(view->tooltipAt(layout.stars.center().toPoint()), QString::fromLatin1(c.tooltip)) << c.id;
    }
    // Stars sit before the note icon of a track with notes.
    TrackOverride notes;
    notes.notes = QStringLiteral("warm-up");
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t3"), notes));
    const int row = view->trackModel().rowOf(QStringLiteral("t3"));
    const TitleCellLayout layout =
        view->titleLayout(row, view->visualRect(view->trackModel().index(row, int(TrackColumn::title))));
    // The title cell fills from left to right with the text, then the stars, then the note icon,
    // and none may overlap the next.
    EXPECT_LE(layout.stars.right(), layout.notes.left());
}

} // namespace

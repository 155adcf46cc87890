/*
 * Runs the whole track table page over a library of forty made-up tracks and compares its rows
 * with results worked out separately. A test changes a holder or notifier in the root, lets the
 * event loop settle, then reads the rows, selection, queue or painted pictures back through the
 * page and its view. Settling matters because the page follows its sources through the event loop.
 * Thumbnails and waveform previews are made in the background, so those tests poll until a result
 * appears. Ids link the steps, since row positions change with every sort or search.
 */
#include "ui/desktop/library/desktop_track_table.h"

#include "domain/track_filter.h"
#include "domain/track_sorter.h"
#include "library_fixture.h"
#include "providers/desktop_player_notifier.h"
#include "providers/mini_waveform_cache_notifier.h"
#include "providers/track_overrides_provider.h"
#include "support/test_data.h"
#include "ui/desktop/library/track_table_model.h"
#include "ui/desktop/library/track_table_view.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPaintEvent>
#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

// The rows of the library page are positions into the library's prepared index, resolved to
// records only when painted: these tests hold that what the rows show, and what the selection and
// the player see, is what the list rules say.
namespace {

// Ties on every sort key, mixed-case texts and missing values, so an order that leans on the
// wrong key or loses stability shows.
QList<TrackSpec> mixedLibrary(const QString& dir) {
    // Four genres are dealt out by i % 4, so each is shared by ten tracks. The mixed capitals show
    // whether searching and sorting ignore case.
    const QString genres[] = {QStringLiteral("techno"), QStringLiteral("Deep House"), QStringLiteral("house"),
                              QStringLiteral("trance")};
    QList<TrackSpec> specs;
    for (int i = 0; i < 40; ++i) {
        TrackSpec s;
        s.id = QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0'));
        // The letter steps by 7 through the alphabet and repeats after 26 tracks, so m04 and m30
        // both end in c, one as "night c" and the other as "Night c".
        s.title = (i % 3 ? QStringLiteral("night ") : QStringLiteral("Night ")) +
                  QString(QChar(u'a' + (i * 7) % 26));
        // Every fifth track keeps its artist unset, so sorting and searching by artist also meet
        // missing values.
        if (i % 5 != 0) {
            s.artist = QStringLiteral("Artist %1").arg(i % 4);
        }
        s.genre = genres[i % 4];
        s.bpm = 120 + (i * 3) % 8;
        s.camelot =
            i % 6 ? std::optional<QString>(QStringLiteral("%1%2").arg(1 + i % 12).arg(i % 2 ? 'A' : 'B'))
                  : std::nullopt;
        // i * 5 modulo 10 is either 0 or 5, so energy is 1 for even tracks and 6 for odd ones:
        // long runs of ties that must keep a stable order.
        s.energy = 1 + (i * 5) % 10;
        // 13 shares no factor with 40, so each age from 0 to 39 minutes occurs once and the order
        // by recency has no ties.
        s.minutesAgo = (i * 13) % 40;
        s.path = QDir(dir).filePath(s.id + QStringLiteral(".mp3"));
        specs.append(s);
    }
    return specs;
}

// Records the regions the viewport paints.
class PaintRecorder : public QObject {
public:
    // Grows with each paint event until it is cleared. Assign an empty region after the setup has
    // settled, or earlier paints will count as well.
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        // The base class returns false, so the viewport still receives the event and paints as
        // usual.
        return QObject::eventFilter(watched, event);
    }
};

// Members are destroyed in reverse order of declaration: the page goes first, then the fixture
// whose root it uses, then the directory holding the track files. Keep that order when adding
// members.
class TrackTableRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QList<TrackSpec> specs = mixedLibrary(m_dir.path());
        for (const TrackSpec& s : specs) {
            // Creates an empty file at each path so that the tracks exist on disk. A missing file
            // outranks selection in a row's look, which would defeat the checks for selected rows.
            QFile(s.path).open(QIODevice::WriteOnly);
        }
        f.setLibrary(specs);
        page = std::make_unique<DesktopTrackTable>(f.root());
        page->setTiming({0, 0, 0});
        // Leaves room for twelve rows of 34 pixels, so most of the forty tracks start off screen.
        page->resize(1400, 48 + 32 + 12 * 34);
        page->show();
        LibraryFixture::settle();
    }

    // Reads ids through the model's data role rather than from the page's own list, so the two can
    // be compared with each other.
    QStringList shownIds() {
        QStringList ids;
        const TrackTableModel& model = page->view()->trackModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            ids.append(model.data(model.index(row, 0), TrackTableModel::kTrackIdRole).toString());
        }
        return ids;
    }
    QSet<QString> selection() { return f.root().get<TrackTableSelectionHolder>().get(); }
    RowLook::State lookOf(const QString& id) {
        const int row = page->view()->trackModel().rowOf(id);
        EXPECT_GE(row, 0) << id.toStdString();
        // An id that is not shown fails the check but still returns a plain look, so the view is
        // never asked about row -1.
        return row < 0 ? RowLook::State::plain : page->view()->lookOf(row).state;
    }

    QTemporaryDir m_dir;
    LibraryFixture f;
    std::unique_ptr<DesktopTrackTable> page;
};

TEST_F(TrackTableRowsTest, RowsShowTheSearchedListInTheOrderOfTheListRules) {
    const struct {
        const char* search;
        SortField field;
        SortDirection direction;
    } cases[] = {
        {"", SortField::recent, SortDirection::desc},      {"night a", SortField::name, SortDirection::asc},
        {"house", SortField::bpm, SortDirection::desc},    {"artist 2", SortField::key, SortDirection::asc},
        {"NIGHT", SortField::artist, SortDirection::desc}, {"deep", SortField::energy, SortDirection::asc},
        {"", SortField::style, SortDirection::asc},        {"t", SortField::duration, SortDirection::desc},
        {"zzz", SortField::year, SortDirection::asc},      {"", SortField::name, SortDirection::desc},
    };
    // Read once, before any search is set. Its order is the starting order for the expected sort,
    // and so decides where ties land.
    const QList<TrackMeta> all = f.root().get<AllTracksProvider>().get();
    for (const auto& c : cases) {
        f.root().get<TrackTableSearchHolder>().set(QString::fromLatin1(c.search));
        f.root().get<TrackTableSortHolder>().set({c.field, c.direction});
        LibraryFixture::settle();
        FilterConfig filter;
        filter.searchQuery = QString::fromLatin1(c.search);
        // Expected rows come from the filter and the sorter called directly, without the page. No
        // title, artist or genre contains zzz, so that case also compares an empty list.
        const QList<TrackMeta> expected =
            TrackSorter::sort(TrackFilter(filter).filter(all), {c.field, c.direction});
        const std::string label = std::string(c.search) + " by " + toString(c.field).toStdString();
        EXPECT_EQ(shownIds(), trackIds(expected)) << label;
        EXPECT_EQ(page->visibleTracks(), expected) << label << ": the rows resolve to the very records";
        EXPECT_EQ(f.root().get<FilteredSortedTracksProvider>().get(), expected) << label;
    }
    // One case spelled out (no ties), so the rules above cannot drift together with the table.
    f.root().get<TrackTableSearchHolder>().set(QStringLiteral("deep"));
    f.root().get<TrackTableSortHolder>().set({SortField::duration, SortDirection::asc});
    LibraryFixture::settle();
    // The ten Deep House tracks are those with i % 4 equal to 1. The expected ids also run by
    // rising age: m37 is 37 * 13 % 40 = 1 minute old, m25 is 5, m13 is 9 and m01 is 13.
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("m37"), QStringLiteral("m25"), QStringLiteral("m13"),
                                       QStringLiteral("m01"), QStringLiteral("m29"), QStringLiteral("m17"),
                                       QStringLiteral("m05"), QStringLiteral("m33"), QStringLiteral("m21"),
                                       QStringLiteral("m09")}));
}

TEST_F(TrackTableRowsTest, RowNumbersAndTheQueueFollowTheNewRows) {
    // Playing from the page's own list makes that list the queue. This has to happen before the
    // sort and search change, as the test is about a queue that already exists.
    QCoro::waitFor(
        f.root().get<DesktopPlayerNotifier>().playTrack(page->visibleRows().at(0), page->visibleTracks()));
    f.root().get<TrackTableSortHolder>().set({SortField::name, SortDirection::asc});
    f.root().get<TrackTableSearchHolder>().set(QStringLiteral("artist 1"));
    LibraryFixture::settle();
    ASSERT_GT(page->visibleRows().size(), 1);
    const TrackTableModel& model = page->view()->trackModel();
    // The number column shows the position in the current rows plus one, so row 1 reads 2
    // whichever track has landed there.
    EXPECT_EQ(model.data(model.index(1, int(TrackColumn::number))).toString(), QStringLiteral("2"));
    EXPECT_EQ(model.data(model.index(1, int(TrackColumn::title))).toString(),
              page->visibleRows().at(1).title);
    EXPECT_EQ(f.root().get<DesktopPlayerNotifier>().queue().tracks(), page->visibleTracks());
}

TEST_F(TrackTableRowsTest, SelectionIsKeptByIdAcrossListChanges) {
    // A plain click selects one row and Ctrl adds to it. The positions 2, 5 and 9 matter only
    // here; from now on the ids are compared.
    page->handleRowClick(2, {});
    page->handleRowClick(5, Qt::ControlModifier);
    page->handleRowClick(9, Qt::ControlModifier);
    const QSet<QString> chosen = selection();
    ASSERT_EQ(chosen.size(), 3);

    f.root().get<TrackTableSortHolder>().set({SortField::name, SortDirection::desc});
    LibraryFixture::settle();
    EXPECT_EQ(selection(), chosen) << "a new order changes no selection";
    for (int row = 0; row < page->view()->trackModel().rowCount(); ++row) {
        const QString id = page->view()->trackModel().trackAt(row).id;
        // Compared in both directions: chosen rows must look selected and all others must not,
        // which catches a selection that stayed at the old positions.
        EXPECT_EQ(page->view()->lookOf(row).state == RowLook::State::selected, chosen.contains(id)) << row;
    }

    // Searching them away keeps them selected, unseen; they show selected again once back.
    const QString hidden = *chosen.cbegin();
    f.root().get<TrackTableSearchHolder>().set(QStringLiteral("zzz no such track"));
    LibraryFixture::settle();
    EXPECT_EQ(page->view()->trackModel().rowOf(hidden), -1);
    EXPECT_EQ(selection(), chosen);
    f.root().get<TrackTableSearchHolder>().set(QString());
    LibraryFixture::settle();
    EXPECT_EQ(lookOf(hidden), RowLook::State::selected);

    // Ctrl+A takes the ids of the rows shown now.
    f.root().get<TrackTableSearchHolder>().set(QStringLiteral("night c"));
    LibraryFixture::settle();
    // The event is handed straight to the page, so the test does not depend on the window having
    // keyboard focus.
    QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    page->handleKeyboard(&selectAll);
    const QStringList shown = shownIds();
    // The two are m04 and m30. The selection must then equal exactly these ids, so Ctrl+A replaces
    // the earlier three instead of adding to them.
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(selection(), QSet<QString>(shown.cbegin(), shown.cend()));
}

TEST_F(TrackTableRowsTest, OneOverrideEditRepaintsItsRowWithTheNewRecord) {
    const int row = 3;
    const QString id = page->visibleRows().at(row).id;
    const QString neighbour = page->visibleRows().at(row - 1).title;
    PaintRecorder recorder;
    page->view()->viewport()->installEventFilter(&recorder);
    LibraryFixture::settle();
    // Cleared after settling, so only paints caused by the edit below are recorded.
    recorder.painted = QRegion();

    TrackOverride edit;
    edit.title = QStringLiteral("Renamed <b>by hand</b>");
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(id, edit));
    LibraryFixture::settle();

    ASSERT_EQ(page->view()->trackModel().rowOf(id), row) << "a title edit does not move a newest-first row";
    const TrackTableModel& model = page->view()->trackModel();
    // The tags in the new title must come back as typed: the model passes the text on without
    // treating it as markup.
    EXPECT_EQ(model.data(model.index(row, int(TrackColumn::title))).toString(), *edit.title);
    const QRect rowRect(0, page->view()->rowViewportPosition(row), page->view()->viewport()->width(), 34);
    EXPECT_TRUE(recorder.painted.intersects(rowRect)) << "the edited row was painted again";
    const TitleCellLayout layout =
        page->view()->titleLayout(row, page->view()->visualRect(model.index(row, int(TrackColumn::title))));
    // The title cell is laid out from the edited record, so the override appears as a single
    // "edited" mark beside the new title.
    ASSERT_EQ(layout.marks.size(), 1);
    EXPECT_EQ(layout.marks.first().second, QStringLiteral("edited"));
    EXPECT_EQ(page->visibleRows().at(row - 1).title, neighbour);
}

TEST_F(TrackTableRowsTest, CachedPicturesBecomeRoundedSquareThumbnailsWithoutAFetch) {
    // Only a view of its own asks for pictures here: the page's view, whose settle timer may still
    // be pending on a loaded machine, would look the same ids up again.
    const TrackIndex rows = page->visibleRows();
    // The list was copied into rows above, so it stays usable once the page is gone.
    page.reset();
    const QString wide = rows.at(0).id;
    const QString corrupt = rows.at(1).id;
    auto& source = f.root().get<LibraryArtworkSource>();
    QStringList fetched;
    // The track is taken by value because a coroutine may outlive its caller's argument. Recording
    // the id before returning nothing shows which rows got as far as a fetch.
    source.fetch = [&](TrackMeta track) -> QCoro::Task<std::optional<QByteArray>> {
        fetched.append(track.id);
        co_return std::nullopt;
    };
    int wideLookups = 0;
    // Three outcomes are set up: a real picture, bytes that do not decode, and nothing cached.
    // Only the last should lead to a fetch.
    source.cached = [&](const QString& id) -> std::optional<QByteArray> {
        if (id == wide) {
            ++wideLookups;
            return pngBytes(QSize(200, 100), QColor(200, 40, 40));
        }
        if (id == corrupt) {
            return QByteArray("not a picture");
        }
        return std::nullopt;
    };
    auto own = std::make_unique<TrackTableView>(f.root());
    TrackTableView* view = own.get();
    view->resize(1300, 10 * 34);
    view->setTracks(rows);
    view->show();
    view->requestVisibleArtwork();
    view->requestVisibleArtwork(); // asks again while decoding: nothing is decoded twice
    // An empty optional means the answer is not known yet, while a null pixmap means there is no
    // picture. The corrupt id therefore ends the wait as well.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return view->thumbnail(wide) && view->thumbnail(corrupt); }));
    EXPECT_FALSE(view->isThumbnailDecoding(wide));
    EXPECT_EQ(wideLookups, 1);
    const QImage thumb = view->thumbnail(wide)->toImage();
    // The 200 by 100 source is cropped to its middle 100 by 100 and scaled to a square twice
    // kThumbnailSize on each side.
    EXPECT_EQ(thumb.size(), QSize(2 * TrackTableView::kThumbnailSize, 2 * TrackTableView::kThumbnailSize))
        << "the centre square of a wide picture";
    EXPECT_EQ(QColor(thumb.pixel(thumb.width() / 2, thumb.height() / 2)), QColor(200, 40, 40));
    EXPECT_EQ(qAlpha(thumb.pixel(0, 0)), 0) << "corners rounded";
    EXPECT_TRUE(view->thumbnail(corrupt)->isNull()) << "no picture: the placeholder";
    EXPECT_FALSE(fetched.contains(wide)) << "cached bytes are not fetched again";
    EXPECT_FALSE(fetched.contains(corrupt));
    // Shows that the fetch path does run for a row with nothing cached; without this the two
    // checks above could pass with fetching broken.
    EXPECT_TRUE(fetched.contains(rows.at(2).id));
}

TEST_F(TrackTableRowsTest, WaveformPreviewsAreDrawnOffTheUiThreadAndReplacedWithoutABlank) {
    TrackTableView* view = page->view();
    const QString id = page->visibleRows().at(0).id;
    const auto bars = [](double level) {
        // Sixty equal frames whose bands fall off by halves. Only the level differs between the
        // loud and quiet versions, so only the height of the bars can tell the pictures apart.
        std::vector<SpectralBar> frames(60, SpectralBar{level, level / 2, level / 4});
        return frames;
    };
    auto& previews = f.root().get<MiniWaveformCacheNotifier>();
    previews.cacheFromSpectral(id, bars(0.9));
    const QSize size(90, 28);
    // A copy, so caching the quiet bars for the same id later does not change it.
    const MiniWaveformBars loud = *previews.find(id);
    EXPECT_TRUE(view->waveformPreview(id, loud, size, 1.0).isNull()) << "drawn on a worker, not here";
    // Calling waveformPreview starts the drawing and also fetches the result, so polling it is
    // enough: it returns a null pixmap until the worker has delivered.
    ASSERT_TRUE(
        LibraryFixture::waitUntil([&] { return !view->waveformPreview(id, loud, size, 1.0).isNull(); }));
    const QImage first = view->waveformPreview(id, loud, size, 1.0).toImage();
    EXPECT_EQ(first.size(), size);

    previews.cacheFromSpectral(id, bars(0.2));
    const MiniWaveformBars quiet = *previews.find(id);
    // The two sets of bars must differ, or no new picture would be drawn and the last wait could
    // not end.
    ASSERT_NE(quiet, loud);
    EXPECT_EQ(view->waveformPreview(id, quiet, size, 1.0).toImage(), first) << "the old one shows meanwhile";
    ASSERT_TRUE(LibraryFixture::waitUntil(
        [&] { return view->waveformPreview(id, quiet, size, 1.0).toImage() != first; }));
}

// Every analysed track shows its preview, not only those played in this run: a row asks for it
// while it paints and it is made from the engine points of the stored analysis; a track without
// points keeps the empty bar.
TEST_F(TrackTableRowsTest, EveryAnalysedTrackHasAPreviewNotOnlyThosePlayed) {
    ASSERT_GE(page->visibleRows().size(), 3);
    const QString first = page->visibleRows().at(0).id;
    const QString second = page->visibleRows().at(1).id;
    const QString bare = page->visibleRows().at(2).id;
    QByteArray points = "[";
    for (int i = 0; i < 240; ++i) {
        // Levels run between 0.2 and 0.9, so no point is silent and the finished bars cannot equal
        // an empty set.
        const double level = 0.2 + 0.7 * std::abs(std::sin(i / 9.0));
        points += (i ? "," : "") + QStringLiteral(R"({"b":%1,"m":%2,"t":%3})")
                                       .arg(level)
                                       .arg(level / 2)
                                       .arg(level / 3)
                                       .toUtf8();
    }
    points += "]";
    AnalysisMap map = f.root().get<AnalysisCacheNotifier>().state();
    for (const QString& id : {first, second}) {
        // One star goes through the map iterator and one through the shared pointer. This copies
        // the analysis, so the points are added to a new object and the record already shared
        // elsewhere stays as it was.
        AudioAnalysis a = **map.find(id);
        a.waveformData = WaveformData::fromJsonText(points);
        map.insert(id, makeAnalysisPtr(std::move(a)));
    }
    // The third track must have no points to begin with, or its missing preview at the end would
    // prove nothing.
    ASSERT_TRUE((*map.find(bare))->waveformData.isEmpty());
    f.root().get<AnalysisCacheNotifier>().setState(map);
    auto& previews = f.root().get<MiniWaveformCacheNotifier>();
    int changes = 0;
    QObject watcher;
    // Watching starts before the repaint, so each change to the cache from here on is counted.
    previews.watch(&watcher, [&changes] { ++changes; });
    ASSERT_EQ(previews.find(first), nullptr) << "nothing played yet";
    // Only asks for a paint. The rows request their previews while that paint runs, inside the
    // wait below.
    page->view()->viewport()->update();
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return previews.find(first) && previews.find(second); }));
    EXPECT_EQ(changes, 1) << "the rows painted together are cached in one change";
    EXPECT_NE(*previews.find(first), MiniWaveformBars{}) << "bars with sound in them";
    LibraryFixture::settle();
    EXPECT_EQ(previews.find(bare), nullptr);
    const QSize size(90, 28);
    EXPECT_TRUE(LibraryFixture::waitUntil(
        [&] { return !page->view()->waveformPreview(first, *previews.find(first), size, 1.0).isNull(); }));
}

} // namespace

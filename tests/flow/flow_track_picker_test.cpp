#include "flow/flow_session_fixture.h"

#include "l10n/locale_notifier.h"
#include "providers/flow_picker_index_cache.h"
#include "providers/library_table_state.h"
#include "providers/track_overrides_provider.h"
#include "services/folders_service.h"
#include "ui/desktop/flow/flow_session_panel.h"
#include "ui/desktop/flow/flow_track_drop.h"
#include "ui/desktop/flow/flow_track_picker.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace flow_track_picker_test {

class FlowTrackPickerTest : public ::testing::Test {
public:
    FlowTrackPickerTest() {
        f.setLibraryOf(6);
        panel = f.place(new FlowSessionPanel(f.root()), QSize(FlowSessionPanel::kWidth, 600));
        f.window.resize(1200, 760);
    }
    FlowTrackPicker* open() {
        QTest::mouseClick(panel->addButton(), Qt::LeftButton);
        FlowFixture::settle();
        return picker();
    }
    FlowTrackPicker* picker() {
        return qobject_cast<FlowTrackPicker*>(LibraryFixture::openDialog(&f.window, QStringLiteral("flowTrackPicker")));
    }
    void clickRow(FlowTrackPicker* p, const QString& id) {
        const int row = int(p->shownIds().indexOf(id));
        ASSERT_GE(row, 0) << id.toStdString();
        p->list()->verticalScrollBar()->setValue(0);
        QTest::mouseClick(p->list()->viewport(), Qt::LeftButton, {}, p->list()->rowRect(row).center());
    }

    FlowSessionFixture f;
    FlowSessionPanel* panel = nullptr;
};

// The footer's count of the set's tracks is in the window's language, as the rest of it.
TEST_F(FlowTrackPickerTest, TheFooterSpeaksTheWindowsLanguage) {
    f.addToSet({"t0", "t1", "t0"});
    FlowTrackPicker* p = open();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->footerText(), QStringLiteral("6 tracks  \u00B7  2 in set"));
    p->dismiss();
    FlowFixture::settle();
    ASSERT_TRUE(QCoro::waitFor(f.root().get<LocaleNotifier>().setLocale(QStringLiteral("es"))));
    FlowFixture::settle();
    p = open();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->footerText(), QStringLiteral("6 tracks  \u00B7  2 en set"));
}

TEST_F(FlowTrackPickerTest, AddsTheSelectionInTheOrderItWasPicked) {
    f.addToSet({"t0"});
    FlowTrackPicker* p = open();
    ASSERT_NE(p, nullptr);
    // The set's track is listed last and cannot be picked.
    EXPECT_EQ(p->shownIds().last(), QStringLiteral("t0"));
    EXPECT_EQ(p->footerText(), QStringLiteral("6 tracks  \u00B7  1 in set"));
    EXPECT_FALSE(p->addButton()->isEnabled());
    EXPECT_EQ(p->addButton()->text(), QStringLiteral("Select tracks"));
    clickRow(p, QStringLiteral("t0"));
    EXPECT_TRUE(p->selection().isEmpty());
    for (const char* id : {"t4", "t2", "t5", "t1", "t3"}) {
        clickRow(p, QString::fromLatin1(id));
    }
    EXPECT_EQ(p->selectedPillText(), QStringLiteral("5 selected"));
    EXPECT_EQ(p->addButton()->text(), QStringLiteral("+ 5 tracks"));
    // A track that left the library meanwhile is skipped.
    AnalysisMap library = f.root().get<AnalysisCacheNotifier>().state();
    library.remove(QStringLiteral("t5"));
    f.root().get<AnalysisCacheNotifier>().setState(library);
    QTest::mouseClick(p->addButton(), Qt::LeftButton);
    FlowFixture::settle();
    EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t4", "t2", "t1", "t3"}));
    EXPECT_EQ(picker(), nullptr);
}

TEST_F(FlowTrackPickerTest, SelectAllTakesTheRowsTheSearchShows) {
    f.addToSet({"t0"});
    FlowTrackPicker* p = open();
    QTest::keyClicks(p->searchField(), QStringLiteral("TITLE T2"));
    EXPECT_EQ(p->shownIds(), QStringList{"t2"});
    QTest::mouseClick(p->selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(p->selection().ids(), QStringList{"t2"}) << "none of the tracks the search hides";
    EXPECT_EQ(p->addButton()->text(), QStringLiteral("+ 1 track"));
    // All shown addable rows selected: "Select all" clears.
    QTest::mouseClick(p->selectAllButton(), Qt::LeftButton);
    EXPECT_TRUE(p->selection().isEmpty());
    p->searchField()->clear();
    QTest::mouseClick(p->selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(p->selection().size(), 5) << "without a search, every addable track of the scope";
    QTest::mouseClick(p->selectAllButton(), Qt::LeftButton);
    EXPECT_TRUE(p->selection().isEmpty());

    // Three selected here, then a folder with two addable tracks: "Select all" clears.
    p->searchField()->clear();
    for (const char* id : {"t1", "t2", "t3"}) {
        clickRow(p, QString::fromLatin1(id));
    }
    auto& folders = f.root().get<FoldersService>();
    const QString folder = QCoro::waitFor(folders.createFolder(QStringLiteral("Peak"))).id;
    QCoro::waitFor(folders.addTracksToFolder({QStringLiteral("t4"), QStringLiteral("t5"), QStringLiteral("t0")}, folder));
    p->setScope(folder);
    EXPECT_EQ(p->view().addable, (QStringList{"t4", "t5"}));
    EXPECT_EQ(p->footerText(), QStringLiteral("3 tracks  \u00B7  1 in set"));
    QTest::mouseClick(p->selectAllButton(), Qt::LeftButton);
    EXPECT_TRUE(p->selection().isEmpty());
}

TEST_F(FlowTrackPickerTest, SortingAndEmptyStates) {
    FlowTrackPicker* p = open();
    EXPECT_EQ(p->sortKey(), PickerSortKey::title);
    p->tapSortKey(PickerSortKey::bpm);
    EXPECT_TRUE(p->ascending());
    EXPECT_EQ(p->shownIds().first(), QStringLiteral("t0"));
    p->tapSortKey(PickerSortKey::bpm);
    EXPECT_FALSE(p->ascending());
    EXPECT_EQ(p->shownIds().first(), QStringLiteral("t5"));
    QTest::keyClicks(p->searchField(), QStringLiteral("nothing like this"));
    EXPECT_TRUE(p->shownIds().isEmpty());
    EXPECT_FALSE(p->libraryIsEmpty());
    // The records are worked out once per library, not per redraw.
    const int builds = f.root().get<FlowPickerIndexCache>().builds();
    p->searchField()->clear();
    p->tapSortKey(PickerSortKey::key);
    EXPECT_EQ(f.root().get<FlowPickerIndexCache>().builds(), builds);
    p->dismiss();
    FlowFixture::settle();
    f.setLibrary({});
    p = open();
    EXPECT_TRUE(p->libraryIsEmpty());
    EXPECT_TRUE(p->shownIds().isEmpty());
}

// The rows, their search and their tempo sort take the title the DJ gave and the tempo in use
// (an imported or nudged tempo), like every other view of the track.
TEST_F(FlowTrackPickerTest, RowsShowTheEditedTitleAndTheTempoInUse) {
    FlowTrackPicker* p = open();
    ASSERT_NE(p, nullptr);
    TrackOverride edited;
    edited.title = QStringLiteral("Alpha Song");
    edited.bpmAdjust = 10; // 121 analysed
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t1"), edited));
    FlowFixture::settle();
    const auto row = [&](const QString& id) {
        const qsizetype i = p->index().indexOf(id);
        return i < 0 ? TrackMeta() : p->index().at(i).track();
    };
    EXPECT_EQ(row(QStringLiteral("t1")).title, QStringLiteral("Alpha Song"));
    EXPECT_EQ(row(QStringLiteral("t1")).bpm, 131.0);
    EXPECT_EQ(row(QStringLiteral("t2")).bpm, 122.0);
    const struct {
        const char* search;
        QStringList shown;
    } searches[] = {{"alpha", {"t1"}}, {"131", {"t1"}}, {"121", {}}};
    for (const auto& c : searches) {
        p->searchField()->setText(QString::fromLatin1(c.search));
        EXPECT_EQ(p->shownIds(), c.shown) << c.search;
    }
    p->searchField()->clear();
    p->tapSortKey(PickerSortKey::bpm);
    ASSERT_TRUE(p->ascending());
    EXPECT_EQ(p->shownIds().last(), QStringLiteral("t1"));
    // The track added from the picker carries the same title and tempo.
    clickRow(p, QStringLiteral("t1"));
    QTest::mouseClick(p->addButton(), Qt::LeftButton);
    FlowFixture::settle();
    ASSERT_EQ(f.nodeIds(), QStringList{"t1"});
    EXPECT_EQ(f.designer().state().nodes().first().track->title, QStringLiteral("Alpha Song"));
    EXPECT_EQ(f.designer().state().nodes().first().track->bpm, 131.0);
}

// The picker lists the library through the records and lowered texts the library table prepared,
// not copies of its own: on the UI thread for a small library and on a worker for a large one,
// and again after an edit, when the table's next index carries the new record.
TEST_F(FlowTrackPickerTest, RowsAreTheLibraryTablesOwnRecords) {
    FlowPickerIndexCache& cache = f.root().get<FlowPickerIndexCache>();
    FilteredSortedIndexProvider& table = f.root().get<FilteredSortedIndexProvider>();
    const auto expectShared = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return cache.isReady(); }));
        const TrackIndex whole = table.wholeLibrary();
        const FlowPickerIndex& index = *cache.state();
        EXPECT_TRUE(index.sharesRecordsWith(whole));
        ASSERT_EQ(index.size(), whole.size());
        for (qsizetype i = 0; i < whole.size(); ++i) {
            const FlowPickerIndex::Entry& entry = index.at(index.indexOf(whole.at(i).id));
            EXPECT_EQ(&entry.track(), &whole.at(i)) << i;
            EXPECT_EQ(entry.titleKey().data(), whole.keysAt(i).title().data()) << i;
        }
    };
    for (const qsizetype threshold : {FlowPickerIndexCache::kWorkerThreshold, qsizetype(0)}) {
        SCOPED_TRACE(threshold);
        cache.setWorkerThreshold(threshold);
        cache.clear();
        FlowTrackPicker* p = open();
        ASSERT_NE(p, nullptr);
        expectShared("opened");
        TrackOverride edited;
        edited.title = QStringLiteral("Renamed %1").arg(threshold);
        QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t3"), edited));
        FlowFixture::settle();
        expectShared("edited");
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return p->index().indexOf(QStringLiteral("t3")) >= 0; }));
        EXPECT_EQ(p->index().at(p->index().indexOf(QStringLiteral("t3"))).track().title, edited.title);
        p->dismiss();
        FlowFixture::settle();
    }
}

// A track the DJ typed "closing" (the engine said "peak") is a closing track in the set whichever
// way it came in: picked here or dropped from the library, "By energy" puts it after the peak
// tracks. Levels: t0 5, t1 7, t2 3, t3 9.
TEST_F(FlowTrackPickerTest, TheTypeTheDjGaveATrackSortsItAlikeFromThePickerAndFromTheLibrary) {
    f.setLibraryOf(4);
    TrackOverride typed;
    typed.trackType = QStringLiteral("closing");
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t2"), typed));
    FlowFixture::settle();
    const QStringList all{"t0", "t1", "t2", "t3"};
    const struct {
        const char* way;
        std::function<void()> add;
    } ways[] = {
        {"picked",
         [&] {
             FlowTrackPicker* p = open();
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->index().at(p->index().indexOf(QStringLiteral("t2"))).track().trackType,
                       QStringLiteral("closing"))
                 << "the row shows the DJ's type";
             for (const QString& id : all) {
                 clickRow(p, id);
             }
             QTest::mouseClick(p->addButton(), Qt::LeftButton);
             FlowFixture::settle();
         }},
        {"dropped from the library", [&] { FlowTrackDrop::addTracks(f.root(), all); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        f.designer().newSession(QStringLiteral("Set"));
        w.add();
        ASSERT_EQ(f.nodeIds(), all);
        EXPECT_EQ(f.designer().state().nodes().at(2).track->trackType, QStringLiteral("closing"));
        ASSERT_TRUE(QCoro::waitFor(f.designer().sortByEnergy()));
        EXPECT_EQ(f.nodeIds(), (QStringList{"t0", "t1", "t3", "t2"}));
    }
}

// Holds the picker's worker until released; releases it for good when it goes.
class HeldPickerWorker {
public:
    explicit HeldPickerWorker(FlowPickerIndexCache& cache) : m_cache(cache) {
        cache.setWorkerThreshold(0); // every library counts as a large one
        cache.setWorkerPreparation([gate = m_gate](const AnalysisMap& library, const OverridesMap& overrides) {
            gate->acquire();
            return std::make_shared<const FlowPickerIndex>(library, overrides);
        });
    }
    ~HeldPickerWorker() {
        m_gate->release(1000);
        LibraryFixture::waitUntil([this] { return !m_cache.isPreparing(); });
    }
    void release() { m_gate->release(); }
    // Lets one preparation through and waits until its index is handed over.
    bool releaseOne() {
        m_gate->release();
        return LibraryFixture::waitUntil([this] { return !m_cache.isPreparing(); });
    }

private:
    FlowPickerIndexCache& m_cache;
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>(0);
};

TEST_F(FlowTrackPickerTest, ALargeLibraryIsPreparedOnAWorkerAndThePickerOpensAtOnce) {
    FlowPickerIndexCache& cache = f.root().get<FlowPickerIndexCache>();
    HeldPickerWorker worker(cache);
    const auto titleOrder = [this] {
        const FlowPickerIndex whole(f.root().get<AnalysisCacheNotifier>().state(),
                                    f.root().get<TrackOverridesNotifier>().state());
        QStringList ids;
        for (const qsizetype i : buildPickerView(whole, PickerQuery{}).shown) {
            ids.append(whole.at(i).track().id);
        }
        return ids;
    };

    // While the side list is shown, a new library is prepared ahead of time, off the UI thread.
    f.setLibraryOf(8);
    EXPECT_TRUE(cache.isPreparing());
    EXPECT_FALSE(cache.isReady());
    ASSERT_TRUE(worker.releaseOne());
    EXPECT_TRUE(cache.isReady());
    const int builds = cache.builds();
    FlowTrackPicker* p = open();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->isPreparing());
    EXPECT_EQ(p->shownIds(), titleOrder());
    EXPECT_EQ(cache.builds(), builds);

    // The library changes while the picker is open: its rows stay until the new ones are ready,
    // and the selection is kept.
    clickRow(p, QStringLiteral("t3"));
    f.setLibraryOf(10);
    EXPECT_TRUE(cache.isPreparing());
    FlowFixture::settle();
    EXPECT_EQ(p->shownIds().size(), 8);
    ASSERT_TRUE(worker.releaseOne());
    EXPECT_EQ(p->shownIds(), titleOrder());
    EXPECT_EQ(p->shownIds().size(), 10);
    EXPECT_EQ(p->selection().ids(), QStringList{"t3"});
    EXPECT_EQ(p->footerText(), QStringLiteral("10 tracks"));
    p->dismiss();
    FlowFixture::settle();

    // An edit of a track is prepared like a change of the library, off the UI thread.
    TrackOverride edited;
    edited.title = QStringLiteral("Renamed");
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t3"), edited));
    EXPECT_TRUE(cache.isPreparing());
    EXPECT_FALSE(cache.isReady());
    ASSERT_TRUE(worker.releaseOne());
    EXPECT_TRUE(cache.isReady());
    EXPECT_EQ(cache.state()->at(cache.state()->indexOf(QStringLiteral("t3"))).track().title, QStringLiteral("Renamed"));

    // Nobody shows it: a change is not prepared until the picker opens; it opens on the index it
    // has and takes the new one when it is ready.
    panel->hide();
    f.setLibraryOf(12);
    EXPECT_FALSE(cache.isPreparing());
    p = FlowTrackPicker::open(f.root(), &f.window);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(cache.isPreparing());
    EXPECT_FALSE(p->isPreparing());
    EXPECT_EQ(p->shownIds().size(), 10);
    ASSERT_TRUE(worker.releaseOne());
    EXPECT_EQ(p->shownIds(), titleOrder());
    p->dismiss();
    FlowFixture::settle();

    // Nothing prepared at all: placeholder rows at once, no count, then the rows.
    cache.clear();
    p = FlowTrackPicker::open(f.root(), &f.window);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isPreparing());
    EXPECT_TRUE(p->shownIds().isEmpty());
    EXPECT_EQ(p->footerText(), QString());
    p->toggleRow(0);
    EXPECT_TRUE(p->selection().isEmpty());
    ASSERT_TRUE(worker.releaseOne());
    EXPECT_FALSE(p->isPreparing());
    EXPECT_EQ(p->shownIds(), titleOrder());
    EXPECT_EQ(p->footerText(), QStringLiteral("12 tracks"));
}

// A library that changes while its index is prepared: the index prepared meanwhile is shown (it
// is nearer than nothing), and the newest library is prepared next, not every one in between.
TEST_F(FlowTrackPickerTest, ChangesDuringAPreparationArePreparedOnceAfterIt) {
    FlowPickerIndexCache& cache = f.root().get<FlowPickerIndexCache>();
    HeldPickerWorker worker(cache);
    cache.clear();
    FlowTrackPicker* p = open();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->isPreparing());
    const int builds = cache.builds();
    f.setLibraryOf(9);
    f.setLibraryOf(11);
    worker.release();
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !p->isPreparing(); }));
    EXPECT_EQ(p->shownIds().size(), 6);
    EXPECT_TRUE(cache.isPreparing());
    ASSERT_TRUE(worker.releaseOne());
    EXPECT_EQ(p->shownIds().size(), 11);
    // The library of 6 that was under way, then the newest; the one of 9 was never prepared.
    EXPECT_EQ(cache.builds(), builds + 2);
}
} // namespace flow_track_picker_test

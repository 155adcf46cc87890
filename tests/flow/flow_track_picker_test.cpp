#include "flow/flow_session_fixture.h"

#include "providers/flow_picker_index_cache.h"
#include "services/folders_service.h"
#include "ui/desktop/flow/flow_session_panel.h"
#include "ui/desktop/flow/flow_track_picker.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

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

TEST_F(FlowTrackPickerTest, AddsTheSelectionInTheOrderItWasPicked) {
    f.addToSet({"t0"});
    FlowTrackPicker* p = open();
    ASSERT_NE(p, nullptr);
    // The set's track is listed last and cannot be picked.
    EXPECT_EQ(p->shownIds().last(), QStringLiteral("t0"));
    EXPECT_EQ(p->footerText(), QStringLiteral("6 tracks  \u00B7  1 en set"));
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

TEST_F(FlowTrackPickerTest, SelectAllTakesTheScopeWhateverTheSearchShows) {
    f.addToSet({"t0"});
    FlowTrackPicker* p = open();
    QTest::keyClicks(p->searchField(), QStringLiteral("TITLE T2"));
    EXPECT_EQ(p->shownIds(), QStringList{"t2"});
    QTest::mouseClick(p->selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(p->selection().size(), 5);
    EXPECT_EQ(p->addButton()->text(), QStringLiteral("+ 5 tracks"));
    // All addable selected: "Select all" clears.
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
    EXPECT_EQ(p->footerText(), QStringLiteral("3 tracks  \u00B7  1 en set"));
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

} // namespace flow_track_picker_test

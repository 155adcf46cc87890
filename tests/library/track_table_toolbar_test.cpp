#include "ui/desktop/library/track_table_toolbar.h"

#include "library_fixture.h"

#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class TooltipChanges : public QObject {
public:
    explicit TooltipChanges(QWidget* control) { control->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::ToolTipChange;
        return false;
    }
};

} // namespace

// The bar fits itself to its width on every pass of its layout; the folder button's description
// does not change with it, so it is not set (and announced) again.
TEST(TrackTableToolbar, ALayoutPassLeavesTheFolderButtonsTooltipAlone) {
    LibraryFixture f;
    QWidget window;
    window.resize(1200, 60);
    auto* toolbar = new TrackTableToolbar(f.root(), &window);
    toolbar->setGeometry(0, 0, 1200, 48);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    LibraryFixture::settle();
    ToolbarButton* folder = toolbar->folderButton();
    ASSERT_TRUE(folder->showsLabel());
    const QString tip = folder->toolTip();
    EXPECT_EQ(tip, QStringLiteral("Import entire folder"));
    TooltipChanges changes(folder);
    for (const int width : {1180, 1160, 1200}) {
        toolbar->resize(width, 48);
        QEvent layout(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(toolbar, &layout);
        LibraryFixture::settle();
    }
    EXPECT_TRUE(folder->showsLabel());
    EXPECT_EQ(folder->toolTip(), tip);
    EXPECT_EQ(changes.count, 0);
}

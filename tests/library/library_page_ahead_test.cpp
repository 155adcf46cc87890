#include "ui/desktop/library/library_shell_hooks.h"

#include "library_fixture.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/shell/shell_hooks.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// At start the library page is built in a turn of its own before the shell: the shell's single
// layout takes that page; any other first page gets one built as usual, and the one built ahead
// goes once the shell is made, so no second library page lives on unseen.
TEST(LibraryPageAhead, TheStartsSingleLayoutTakesItAndAnyOtherStartLetsItGo) {
    struct Case {
        const char* name;
        QString firstKey; // the page the shell builds first
        bool taken;
    };
    const Case cases[] = {
        {"the single layout's library", QStringLiteral("library_main"), true},
        {"a panel of a multi-panel layout", QStringLiteral("library_p1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryFixture f;
        TrackSpec track;
        track.id = QStringLiteral("t1");
        f.setLibrary({track});
        ShellHooks& hooks = f.root().get<ShellHooks>();
        installLibraryShellHooks(hooks, f.root());
        QWidget holder;
        QWidget area;
        const std::function<void()> shellMade = buildLibraryPageAhead(hooks, f.root(), &holder);
        const QPointer<DesktopTrackTable> ahead = holder.findChild<DesktopTrackTable*>();
        ASSERT_NE(ahead, nullptr);
        EXPECT_FALSE(ahead->isVisibleTo(&holder)) << "built unseen";

        const std::unique_ptr<QWidget> first(hooks.pages.at(0)(c.firstKey, &area));
        ASSERT_NE(qobject_cast<DesktopTrackTable*>(first.get()), nullptr);
        EXPECT_EQ(first.get() == ahead, c.taken);
        EXPECT_EQ(first->parentWidget(), &area);
        shellMade();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(ahead.isNull(), !c.taken) << "an untaken page is let go once the shell is made";

        // Pages made later (another panel, a rebuilt layout) are built anew.
        const std::unique_ptr<QWidget> later(hooks.pages.at(0)(QStringLiteral("library_main"), &area));
        ASSERT_NE(later, nullptr);
        EXPECT_NE(later.get(), first.get());
    }
}

} // namespace

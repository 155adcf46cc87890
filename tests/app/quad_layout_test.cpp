#include "app/mirevo_app.h"
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/camelot_providers.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_tracks_provider.h"
#include "support/screenshot.h"
#include "support/test_root.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/widgets/labelled_button.h"
#include "ui/desktop/workspace/workspace_notifier.h"
#include "ui/desktop/workspace/workspace_view.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTest>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

// What the buttons of one panel show that they should not: a label cut short, an icon cut, an
// icon alone without its label as tooltip and accessible name, a page wider than its panel
// (cut at the panel's right edge).
QStringList cutButtons(WorkspacePanelView* panel) {
    QStringList faults;
    const QWidget* page = panel->pageArea()->page();
    if (page && page->width() > panel->pageArea()->width()) {
        faults << QStringLiteral("the page is %1 wide in %2").arg(page->width()).arg(panel->pageArea()->width());
    }
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(panel)) {
            continue;
        }
        const QString name = QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
        if (auto* button = qobject_cast<LabelledButton*>(w)) {
            if (w->width() < w->minimumSizeHint().width()) {
                faults << name + QStringLiteral(": the icon is cut");
            }
            if (button->label().isEmpty()) {
                continue;
            }
            if (button->showsLabel()) {
                const double text = QFontMetricsF(button->metrics().font).horizontalAdvance(button->label());
                if (text > button->labelBox().width() + 0.5) {
                    faults << name + QStringLiteral(": \"%1\" is cut").arg(button->label());
                }
            } else if (!button->toolTip().contains(button->label()) || button->accessibleName() != button->label()) {
                faults << name + QStringLiteral(": the icon alone, without \"%1\" as its tooltip").arg(button->label());
            }
            continue;
        }
        // Any other button shows whole or not at all.
        auto* plain = qobject_cast<QAbstractButton*>(w);
        const bool tappable = qobject_cast<TappableWidget*>(w) != nullptr;
        if ((tappable || (plain && !plain->text().isEmpty())) && w->sizeHint().isValid() &&
            w->width() < w->sizeHint().width()) {
            faults << name + QStringLiteral(": %1 wide of %2").arg(w->width()).arg(w->sizeHint().width());
        }
    }
    return faults;
}

// The quad layout on laptop screens, with each page in turn in a panel: no button shows a label
// cut short; where the room runs out a button shows its icon alone and says its label otherwise.
TEST(QuadLayout, LaptopScreensCutNoButtonOfAnyPage) {
    TestRoot t;
    for (int i = 0; i < 8; ++i) {
        AudioAnalysis a;
        // No file behind them: the missing files' chip joins the library's toolbar.
        a.track.fileName = QStringLiteral("Night Drive %1.mp3").arg(i);
        a.track.title = QStringLiteral("Night Drive %1").arg(i);
        a.track.artist = QStringLiteral("Lumen");
        a.tempo.bpm = 120 + i;
        a.key.key = QStringLiteral("Am");
        t.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t%1").arg(i), std::move(a));
    }
    AppRoot& root = t.restart();
    root.get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")});
    QCoro::waitFor(root.prefs().setBool(QString::fromLatin1(DesktopOnboarding::kCompletedKey), true));
    MirevoApp app(root);
    QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
    ASSERT_TRUE(ready.count() > 0 || ready.wait(60000));
    app.show();
    // A set on the flow designer and a chosen key on the Camelot page: their bars show whole.
    root.get<FlowDesignerNotifier>().addTracks(root.get<LibraryTracksProvider>().get().mid(0, 4));
    root.get<CamelotSelectedHolder>().set(QStringLiteral("8A"));
    WorkspaceNotifier& workspace = root.get<WorkspaceNotifier>();

    for (const QSize size : {QSize(1366, 768), QSize(1280, 720)}) {
        const QString screen = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        workspace.setTemplate(QStringLiteral("quad"));
        app.resize(size);
        for (int page = 0; page < 7; ++page) {
            workspace.setPanelContent(QStringLiteral("a"), workspacePanelFromIndex(page));
            QTest::qWait(100);
            QCoreApplication::sendPostedEvents();
            const QList<WorkspacePanelView*> panels = app.shell()->workspace()->panels();
            ASSERT_EQ(panels.size(), 4);
            for (WorkspacePanelView* panel : panels) {
                EXPECT_EQ(cutButtons(panel), QStringList())
                    << screen.toStdString() << ", panel " << panel->panelId().toStdString() << " showing page "
                    << panel->pageNumber();
            }
        }
        // The template again: its pages start afresh in the panels they fit.
        workspace.setTemplate(QStringLiteral("quad"));
        QTest::qWait(100);
        QCoreApplication::sendPostedEvents();
        for (WorkspacePanelView* panel : app.shell()->workspace()->panels()) {
            EXPECT_EQ(cutButtons(panel), QStringList())
                << screen.toStdString() << ", the template anew, panel " << panel->panelId().toStdString();
        }
        saveScreenshot(app, size, QStringLiteral("quad_layout_") + screen);
    }
}

} // namespace

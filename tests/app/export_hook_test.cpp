#include "app/mirevo_app.h"
#include "platform/debug_console.h"
#include "providers/analysis_cache_provider.h"
#include "providers/cue_provider.h"
#include "support/test_root.h"
#include "ui/desktop/export/desktop_export_dialog.h"
#include "ui/desktop/palette/palette_commands.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/overlay_layer.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

DesktopExportDialog* openExportDialog(QWidget* window) {
    for (OverlayLayer* layer : OverlayLayer::openModals(window)) {
        if (auto* dialog = qobject_cast<DesktopExportDialog*>(layer->card())) {
            return dialog;
        }
    }
    return nullptr;
}

} // namespace

// The running program's start-up installs the export dialog: Ctrl+E and the palette's
// "Export library" open it over the window with the library's tracks.
TEST(ExportHooks, CtrlEAndThePaletteOpenTheExportDialog) {
    TestRoot t;
    {
        AudioAnalysis a;
        a.track.fileName = QStringLiteral("One.mp3");
        t.root().get<AnalysisCacheNotifier>().addAnalysis(QStringLiteral("t1"), std::move(a));
    }
    AppRoot& root = t.restart();
    MirevoApp app(root);
    app.resize(1200, 800);
    app.show();
    QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
    ASSERT_TRUE(ready.count() > 0 || ready.wait(60000));
    ASSERT_NE(app.shell(), nullptr);
    QWidget* window = app.window();

    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app.shell();
    QTest::keyClick(target, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openExportDialog(window) != nullptr; }, 60000));
    DesktopExportDialog* dialog = openExportDialog(window);
    EXPECT_TRUE(dialog->nameField()->text().startsWith(QStringLiteral("Mirevo_Export_")));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openExportDialog(window) == nullptr; }, 60000));

    PaletteCommands::exportLibrary(root, app.shell());
    ASSERT_TRUE(QTest::qWaitFor([&] { return openExportDialog(window) != nullptr; }, 60000));
    QTest::mouseClick(openExportDialog(window)->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openExportDialog(window) == nullptr; }, 60000));
}

// Start-up hands the export's cues and the cue editor's settled changes to the community client.
// No engine answers here: what reaches the client shows as its failure lines (one for the
// export's batch, one for the editor's upload).
TEST(ExportHooks, StartUpSendsExportedAndEditedCuesToTheCommunity) {
    TestRoot t;
    MirevoApp app(t.root());
    app.resize(1200, 800);
    app.show();
    QSignalSpy ready(&app, &MirevoApp::initialisedChanged);
    ASSERT_TRUE(ready.count() > 0 || ready.wait(60000));

    DebugLogCapture log;
    ExportCueUploadSlot& slot = t.root().get<ExportCueUploadSlot>();
    ASSERT_TRUE(slot.upload);
    TrackCue cue;
    cue.type = CueType::drop;
    cue.positionMs = 1000;
    slot.upload({{QStringLiteral("t1"), {cue}}, {QStringLiteral("t2"), {cue}}});
    // The export's uploads end in one line that counts them.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return log.contains(QStringLiteral("[Community] Shared the cues of 0 of 2 tracks; 2 failed"));
        },
        60000));
    EXPECT_EQ(log.count(QStringLiteral("[Community] Upload error: ")), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("community cue upload not available")));

    CueServiceNotifier& cues = t.root().get<CueServiceNotifier>();
    cues.setUploadDelay(std::chrono::milliseconds(1));
    cues.addCue(5000, QStringLiteral("t3"), CueType::mixIn);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return log.count(QStringLiteral("[Community] Upload error: ")) == 1; }, 60000));
}

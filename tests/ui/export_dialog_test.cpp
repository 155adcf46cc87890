/*
 * Drives the export dialog through real clicks and key presses and checks what it shows, writes
 * and returns. A fixture opens the dialog over a plain host widget, with a scripted folder picker
 * and a recording upload function put in the app root's slots. The dialog's result comes back
 * through a coroutine task: empty when it is closed, a result when an export ended while it was
 * open. Each test therefore keeps the task beside the dialog, acts on the dialog first, and waits
 * on the task last. Exports write real files into a temporary folder, so success and failure are
 * those of the file system.
 */
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/file_dialogs.h"
#include "providers/analysis_cache_provider.h"
#include "services/cue_service.h"
#include "support/screenshot.h"
#include "support/test_root.h"
#include "ui/desktop/export/desktop_export_dialog.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Stands in for the system's folder picker: each request is logged and then answered from a queue,
// front first. An empty optional in the queue plays a cancelled picker, and so does an exhausted
// queue, so a click with no prepared answer leaves the dialog's folder as it was instead of
// blocking the test.
class ExportDialogFolders : public FileDialogs {
public:
    QList<std::optional<QString>> answers;
    // Grows in step with titles, one entry per request, so the same index in both lists describes
    // the same call.
    QStringList startDirs;
    QStringList titles;
    QCoro::Task<QStringList> openFiles(QString, QStringList) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString startDir) override {
        titles.append(title);
        startDirs.append(startDir);
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};

// Builds a track from its id alone: "a" gives the title "Title a" and the path /music/a.mp3. No
// test here creates that audio file; the exports succeed with the path as plain text.
TrackMeta exportDialogTrack(const QString& id) {
    TrackMeta t(id, id + QStringLiteral(".mp3"), QStringLiteral("Title ") + id, QStringLiteral("techno"),
                QStringLiteral("high"), QStringLiteral("90%"), std::chrono::seconds(300));
    t.path = QStringLiteral("/music/") + id + QStringLiteral(".mp3");
    t.bpm = 128;
    t.key = QStringLiteral("Am");
    return t;
}

class ExportDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests compare exact English labels, so the language is fixed before any dialog is
        // built, whatever the machine's own is.
        ASSERT_TRUE(QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))));
        auto dialogs = std::make_unique<ExportDialogFolders>();
        // The slot takes ownership on the next line, so the raw pointer must be taken before the
        // move; it is how tests queue answers and read the log.
        folders = dialogs.get();
        root().get<FileDialogsSlot>().set(std::move(dialogs));
        // Replaces the real upload with a recorder, so that tests can count the calls and see
        // which tracks were sent.
        root().get<ExportCueUploadSlot>().upload = [this](QList<std::pair<QString, QList<TrackCue>>> list) {
            uploads.append(list);
        };
        host.resize(1000, 760);
        host.setStyleSheet(QStringLiteral("background: #101018;"));
        host.show();
        tracks = {exportDialogTrack(QStringLiteral("a")), exportDialogTrack(QStringLiteral("b")),
                  exportDialogTrack(QStringLiteral("c"))};
    }

    AppRoot& root() { return test.root(); }

    // Gives three cues over two tracks: two on "a", one on "c", none on "b". The totals 3 and 2,
    // and the absence of "b" from the upload, rest on this.
    void addCues() {
        CueService& cues = root().get<CueService>();
        cues.addCue(QStringLiteral("a"), 1000, CueType::mixIn);
        cues.addCue(QStringLiteral("a"), 9000, CueType::drop, std::nullopt, QStringLiteral("Big"));
        cues.addCue(QStringLiteral("c"), 3000, CueType::loop, 7000);
    }

    // Opens the dialog; the task completes when it closes.
    DesktopExportDialog* open(QCoro::Task<std::optional<ExportResult>>& task, QString name = QStringLiteral("My Set")) {
        // The task is stored in the caller's variable because it has to outlive this function: it
        // stays unfinished while the dialog is open. The modal layer is looked up straight away,
        // without running the event loop, so show() must have put it up before returning.
        task = DesktopExportDialog::show(root(), &host, std::move(name), tracks);
        const QList<OverlayLayer*> layers = OverlayLayer::openModals(&host);
        // An ASSERT can't be used in a function that returns a value, so a missing layer is
        // reported here and handed on as null for the caller to check.
        EXPECT_EQ(layers.size(), 1);
        return layers.isEmpty() ? nullptr : qobject_cast<DesktopExportDialog*>(layers.last()->card());
    }

    // Declared before the host so that it is destroyed after it: members go in reverse order, and
    // the window is gone before the app root is.
    TestRoot test;
    QWidget host;
    ExportDialogFolders* folders = nullptr;
    // One outer entry per upload call; inside it, one pair of track id and cues per track sent.
    QList<QList<std::pair<QString, QList<TrackCue>>>> uploads;
    QList<TrackMeta> tracks;
    // Every test gets its own fixture and so its own empty folder, which is deleted with its files
    // when the fixture goes.
    QTemporaryDir out;
};

} // namespace

TEST_F(ExportDialogTest, OpensOnRekordboxAndShowsCuesOnlyWhereTheFormatCarriesThem) {
    {
        // This dialog lives in its own block and is finished before the cues are added, since
        // open() below expects exactly one modal layer on the host.
        QCoro::Task<std::optional<ExportResult>> task = DesktopExportDialog::show(root(), &host, "n", tracks);
        auto* dialog = qobject_cast<DesktopExportDialog*>(OverlayLayer::openModals(&host).last()->card());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->state().selectedFormat, ExportFormat::rekordbox);
        EXPECT_FALSE(dialog->cueChipShown()); // no cues anywhere
        EXPECT_FALSE(dialog->cueRowShown());
        EXPECT_TRUE(dialog->state().includeCues);
        EXPECT_EQ(dialog->exportButtonText(), "Export Rekordbox XML");
        saveScreenshot(host, host.size(), QStringLiteral("export_dialog_en_no_cues"));
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
    }
    addCues();
    QCoro::Task<std::optional<ExportResult>> task;
    DesktopExportDialog* dialog = open(task);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->state().totalCueCount, 3);
    EXPECT_EQ(dialog->state().tracksWithCues, 2);
    EXPECT_TRUE(dialog->cueRowShown());
    saveScreenshot(host, host.size(), QStringLiteral("export_dialog_en_rekordbox_cues"));
    QTest::mouseClick(dialog->formatCard(ExportFormat::m3u), Qt::LeftButton);
    EXPECT_EQ(dialog->state().selectedFormat, ExportFormat::m3u);
    EXPECT_FALSE(dialog->cueRowShown());
    EXPECT_TRUE(dialog->cueChipShown());
    // The counts follow the cue store.
    root().get<CueService>().addCue(QStringLiteral("b"), 500, CueType::custom);
    // "b" had no cue, so one more makes 3 + 1 = 4 cues and 2 + 1 = 3 tracks. The state is read
    // with no event loop in between, so the dialog has to follow the cue store at once.
    EXPECT_EQ(dialog->state().totalCueCount, 4);
    EXPECT_EQ(dialog->state().tracksWithCues, 3);
    // A click outside the card closes with nothing.
    QTest::mouseClick(OverlayLayer::openModals(&host).last(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
}

TEST_F(ExportDialogTest, ScreenshotsInSpanish) {
    // Overrides the English set by the fixture, and must come before the dialog is opened.
    ASSERT_TRUE(QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QStringLiteral("es"))));
    addCues();
    QCoro::Task<std::optional<ExportResult>> task;
    DesktopExportDialog* dialog = open(task);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->exportButtonText(), "Exportar Rekordbox XML");
    saveScreenshot(host, host.size(), QStringLiteral("export_dialog_es_rekordbox_cues"));
    dialog->selectFormat(ExportFormat::m3u);
    saveScreenshot(host, host.size(), QStringLiteral("export_dialog_es_m3u"));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
}

TEST_F(ExportDialogTest, NameAndFolderRules) {
    QCoro::Task<std::optional<ExportResult>> task;
    DesktopExportDialog* dialog = open(task, QStringLiteral("  a/b  "));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->state().exportDirectory, DesktopExportDialogState::getDefaultDir());
    // The first click gets the temporary folder, the second a cancel.
    folders->answers = {out.path(), std::nullopt};
    QTest::mouseClick(dialog->folderRow(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().exportDirectory == out.path(); }, 60000))
        << "still " << dialog->state().exportDirectory.toStdString();
    QTest::mouseClick(dialog->folderRow(), Qt::LeftButton); // cancelled: the chosen folder stays
    // A cancel changes nothing in the dialog's state, so the wait is on the picker's log; without
    // it the folder check below could pass before the second request was made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return folders->titles.size() == 2; }, 60000))
        << "still " << folders->titles.size();
    EXPECT_EQ(folders->titles[0], "Select folder");
    EXPECT_EQ(folders->startDirs[1], out.path());
    EXPECT_EQ(dialog->state().exportDirectory, out.path());
    // The preview shows the name as typed, spaces and slash included; the cleaning happens only in
    // the export.
    EXPECT_EQ(dialog->previewText(), out.path() + QDir::separator() + QStringLiteral("  a/b  .xml"));

    // A blank name does nothing, from the button or from Enter in the field.
    dialog->nameField()->setText(QStringLiteral("   "));
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog->state().isExporting);
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    EXPECT_FALSE(dialog->state().isExporting);
    EXPECT_TRUE(dialog->previewText().endsWith(QStringLiteral("   .xml")));

    // Enter in the field exports, as the button does.
    dialog->nameField()->setText(QStringLiteral("  a/b  "));
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    // Read before the event loop runs again: the busy state must be set within the key press
    // itself.
    EXPECT_TRUE(dialog->state().isExporting);
    EXPECT_FALSE(dialog->exportButton()->isEnabled());
    EXPECT_EQ(dialog->exportButtonText(), "Exporting...");
    const std::optional<ExportResult> result = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(result && result->success);
    // "  a/b  " loses its outer spaces and its slash becomes an underscore, giving a_b.xml; kept
    // as it was, the slash would name a subfolder.
    EXPECT_EQ(result->filePath, out.path() + QDir::separator() + QStringLiteral("a_b.xml"));
    EXPECT_TRUE(QFile::exists(*result->filePath));
}

// M3U hides the cue row, yet the cues are still uploaded after such an export: the include switch
// decides, not the format.
TEST_F(ExportDialogTest, CuesGoToTheUploadAfterEveryFormatUnlessSwitchedOff) {
    addCues();
    {
        QCoro::Task<std::optional<ExportResult>> task;
        DesktopExportDialog* dialog = open(task);
        folders->answers = {out.path()};
        QTest::mouseClick(dialog->folderRow(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().exportDirectory == out.path(); }, 60000))
            << "still " << dialog->state().exportDirectory.toStdString();
        dialog->selectFormat(ExportFormat::m3u);
        QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
        const std::optional<ExportResult> result = QCoro::waitFor(std::move(task));
        ASSERT_TRUE(result && result->success);
        EXPECT_EQ(result->format, ExportFormat::m3u);
        // Checked without a further wait, so the upload has to be called before the task
        // completes.
        ASSERT_EQ(uploads.size(), 1);
        // Only tracks with cues are sent, in track order: "a" with two, then "c".
        ASSERT_EQ(uploads[0].size(), 2);
        EXPECT_EQ(uploads[0][0].first, "a");
        EXPECT_EQ(uploads[0][0].second.size(), 2);
        EXPECT_EQ(uploads[0][1].first, "c");
    }
    {
        // The recorder keeps the first block's entry, so a count still at 1 after this export
        // shows that nothing was sent.
        QCoro::Task<std::optional<ExportResult>> task;
        DesktopExportDialog* dialog = open(task);
        dialog->setIncludeCues(false); // on rekordbox, then M3U keeps it off
        dialog->selectFormat(ExportFormat::m3u);
        EXPECT_FALSE(dialog->state().includeCues);
        folders->answers = {out.path()};
        QTest::mouseClick(dialog->folderRow(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().exportDirectory == out.path(); }, 60000))
            << "still " << dialog->state().exportDirectory.toStdString();
        QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
        const std::optional<ExportResult> result = QCoro::waitFor(std::move(task));
        ASSERT_TRUE(result && result->success);
        EXPECT_EQ(uploads.size(), 1); // nothing more
    }
}

TEST_F(ExportDialogTest, ClosedDuringTheExportTheFileIsStillWrittenAndFailuresCloseWithTheResult) {
    addCues();
    {
        QCoro::Task<std::optional<ExportResult>> task;
        DesktopExportDialog* dialog = open(task, QStringLiteral("Gone"));
        folders->answers = {out.path()};
        QTest::mouseClick(dialog->folderRow(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().exportDirectory == out.path(); }, 60000))
            << "still " << dialog->state().exportDirectory.toStdString();
        QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
        // Comes right after the export click, with no event loop run between them, so the dialog
        // closes while the export is still under way.
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
        // The task has already ended with nothing, so it can't signal the end of the export; the
        // file and then the upload are polled for instead.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QFile::exists(out.path() + QDir::separator() + QStringLiteral("Gone.xml")); },
            60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return uploads.size() == 1; }, 60000))
            << "still " << uploads.size();
    }
    {
        // A folder that already bears the target's name makes writing the file fail.
        ASSERT_TRUE(QDir(out.path()).mkdir(QStringLiteral("Blocked.xml")));
        QCoro::Task<std::optional<ExportResult>> task;
        DesktopExportDialog* dialog = open(task, QStringLiteral("Blocked"));
        folders->answers = {out.path()};
        QTest::mouseClick(dialog->folderRow(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->state().exportDirectory == out.path(); }, 60000))
            << "still " << dialog->state().exportDirectory.toStdString();
        QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
        const std::optional<ExportResult> result = QCoro::waitFor(std::move(task));
        // A failed export still closes with a result, which sets it apart from a cancel, where the
        // optional is empty.
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->success);
        EXPECT_FALSE(result->filePath.has_value());
        EXPECT_EQ(uploads.size(), 1); // no upload after a failure
    }
}

TEST_F(ExportDialogTest, TheStoredDefaultFormatIsPreselected) {
    // Waited for before the dialog opens, because the preselection is taken from the stored value;
    // a format other than the usual rekordbox default proves it was read.
    QCoro::waitFor(root().prefs().setString(QStringLiteral("default_export_format"), QStringLiteral("virtualdj")));
    QCoro::Task<std::optional<ExportResult>> task;
    DesktopExportDialog* dialog = open(task);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->state().selectedFormat, ExportFormat::virtualDj);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
}

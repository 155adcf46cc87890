/*
 * Renders the edit dialog and the info sheet to pictures, once per language, and fails only if a
 * picture can't be saved or an awaited state never comes. Each test prepares the library, shows a
 * dialog on the fixture's window, waits for the asynchronous parts and then captures the whole
 * window. Identification is answered by a loopback server that replaces the fixture's refusing
 * address.
 */
#include "services/artwork_service.h"
#include "services/folders_service.h"
#include "support/screenshot.h"
#include "support/test_data.h"
#include "track_dialogs_fixture.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/track_identify_section.h"
#include "ui/desktop/library/track_info_dialog.h"

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QRadialGradient>

#include <gtest/gtest.h>

namespace {

// A cover with some structure, so the blur behind the sheet shows.
QByteArray generatedCover() {
    QImage image(300, 300, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 300, 300);
    sky.setColorAt(0, QColor(0x7C, 0x3A, 0xED));
    sky.setColorAt(1, QColor(0xF5, 0x9E, 0x0B));
    p.fillRect(image.rect(), sky);
    QRadialGradient sun(QPointF(200, 110), 70);
    // The glow fades to transparent at radius 70 and stays so beyond it, so filling the whole
    // image leaves the sky around it untouched.
    sun.setColorAt(0, QColor(255, 240, 200));
    sun.setColorAt(1, Qt::transparent);
    p.fillRect(image.rect(), sun);
    p.fillRect(QRect(0, 210, 300, 90), QColor(20, 10, 40));
    // The painter has to finish before the image is encoded.
    p.end();
    return pngBytes(image);
}

class TrackDialogsScreenshots : public ::testing::TestWithParam<const char*> {
protected:
    TrackDialogsScreenshots() : f(GetParam()) {}
    // Puts the language at the end, for example "track_dialogs_info_full_en", so the two runs
    // don't overwrite each other's pictures.
    QString name(const char* what) const { return QStringLiteral("track_dialogs_%1_%2").arg(what, GetParam()); }

    TrackDialogsFixture f;
};

} // namespace

TEST_P(TrackDialogsScreenshots, EditDialogWithIdentificationResultAndError) {
    LoopbackServer server;
    server.server().Post("/recognize", [](const httplib::Request& req, httplib::Response& res) {
        // The uploaded file's name picks the answer: "b.mp3" is not found, any other name is. The
        // part called "file" must be present, as the lookup is dereferenced directly.
        if (req.files.find("file")->second.filename == "b.mp3") {
            res.set_content(R"({"status":"not_found"})", "application/json");
            return;
        }
        // The delimiter is needed because the title ends in a parenthesis followed by a quote,
        // which would close a plain raw string.
        res.set_content(R"json({"status":"found","title":"Night Drive (Extended Mix)","artist":"Kora",)json"
                        R"json("album":"Drives","label":"Afterlife","genre":"Melodic House"})json",
                        "application/json");
    });
    server.start();
    // Must come before identification starts, or the request would go to the refusing port.
    f.root().get<ApiConfig>().setBackend(server.url());
    TrackOverride o;
    o.style = QStringLiteral("Deep House");
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis(f.audioFile()), o);
    DesktopEditDialog* dialog = DesktopEditDialog::show(f.root(), f.window.get(), track);
    dialog->identifySection()->startIdentify();
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return dialog->identifySection()->result().has_value(); }));
    // Typed after the result has arrived, so the picture also shows a field edited by hand.
    dialog->artistField()->setText(QStringLiteral("Kora & Friends"));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1000, 980), name("edit_identified")).isEmpty());
    dialog->cancel();

    // A second track with its own id and file name, which leads the server to the not_found
    // branch.
    const TrackMeta other = f.addTrack(TrackDialogsFixture::analysis(f.audioFile(QStringLiteral("b.mp3"))), std::nullopt,
                                       QStringLiteral("t2"));
    DesktopEditDialog* failed = DesktopEditDialog::show(f.root(), f.window.get(), other);
    failed->identifySection()->startIdentify();
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return failed->identifySection()->error().has_value(); }));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1000, 980), name("edit_error")).isEmpty());
    failed->cancel();
}

TEST_P(TrackDialogsScreenshots, InfoDialogWithArtworkAndWithoutAnalysis) {
    // Cached before the sheet is shown, under the same id as the track.
    f.root().get<DesktopArtworkService>().cacheArtwork(QStringLiteral("t1"), generatedCover());
    AudioAnalysis a = TrackDialogsFixture::analysis(f.audioFile());
    a.bpmSource = QStringLiteral("beatport");
    a.genreSource = QStringLiteral("discogs");
    a.structure.hasIntro = true;
    a.structure.hasDrop = true;
    a.structure.hasBuildup = true;
    a.structure.hasOutro = true;
    // The sections join without gaps from 0 to 372, the duration of the shared analysis, so they
    // fill the timeline.
    a.structure.sections = {{QStringLiteral("intro"), 0, 48, 0.3},     {QStringLiteral("buildup"), 48, 96, 0.6},
                            {QStringLiteral("drop"), 96, 192, 0.9},    {QStringLiteral("breakdown"), 192, 240, 0.4},
                            {QStringLiteral("drop"), 240, 320, 0.9},   {QStringLiteral("outro"), 320, 372, 0.3}};
    TrackOverride o;
    o.notes = QStringLiteral("long intro");
    const TrackMeta track = f.addTrack(a, o);
    auto& folders = f.root().get<FoldersService>();
    for (const char* folderName : {"Warm-up", "Peak time", "Melodic"}) {
        const LibraryFolder folder = QCoro::waitFor(folders.createFolder(QString::fromLatin1(folderName)));
        QCoro::waitFor(folders.addTracksToFolder({QStringLiteral("t1")}, folder.id));
    }
    TrackInfoDialog* dialog = TrackInfoDialog::show(f.root(), f.window.get(), track, a, o);
    // Backdrop and file check finish independently; capturing before both are there would make the
    // picture depend on timing.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return dialog->hasBackdrop() && dialog->fileExists().has_value(); }));
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1000, 900), name("info_full")).isEmpty());
    dialog->closeDialog();

    TrackMeta lost(QStringLiteral("lost"), QStringLiteral("Lost Song.flac"), QStringLiteral("Lost Song"),
                   QStringLiteral("House"), QStringLiteral("medium"), QStringLiteral("0%"),
                   std::chrono::milliseconds(245'000));
    // With no path, analysis or override, settling is enough and there is no answer to wait for.
    TrackInfoDialog* bare = TrackInfoDialog::show(f.root(), f.window.get(), lost, std::nullopt, std::nullopt);
    LibraryFixture::settle();
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1000, 900), name("info_no_analysis")).isEmpty());
    bare->closeDialog();
}

// The value reaches the fixture as its language, so both tests run twice.
INSTANTIATE_TEST_SUITE_P(Languages, TrackDialogsScreenshots, ::testing::Values("en", "es"));

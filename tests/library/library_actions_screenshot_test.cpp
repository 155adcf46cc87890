// Pictures for review: the library page with its folder tree, chips, multi-select bar and status
// bar, and the dialogs of acting on tracks, in both languages.
#include "library_fixture.h"
#include "providers/saved_sessions_provider.h"
#include "providers/shell_providers.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"
#include "services/library_health_service.h"
#include "support/screenshot.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/library/desktop_track_table.h"
#include "ui/desktop/library/library_shell_hooks.h"
#include "ui/desktop/library/library_track_actions.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/library_tree/desktop_folder_edit_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Handed out by i % 7, so neighbouring rows differ. "drum & bass" puts a bare ampersand on the
// page, a character that Qt takes for a shortcut mark in some widgets.
const QStringList kShotGenres{"techno", "tech house", "trance", "drum & bass", "deep house", "disco", "ambient"};

// Builds the library in order of dependence: tracks first, then the folders, favourites and
// sessions that refer to their ids. Each service call is waited for, so the data is complete when
// the function returns. The caller owns dir and has to keep it for as long as the files are
// needed.
void fillActionsLibrary(LibraryFixture& f, const QString& dir) {
    QList<TrackSpec> specs;
    QStringList ids;
    for (int i = 0; i < 320; ++i) {
        TrackSpec s;
        // Three digits with leading zeros make the text order of the ids the same as their number
        // order: t009 comes before t010.
        s.id = QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0'));
        s.title = QStringLiteral("Night Drive %1").arg(i);
        s.artist = QStringLiteral("Artist %1").arg(i % 17);
        s.genre = kShotGenres[i % kShotGenres.size()];
        // 7 and 40 share no factor, so the tempos run through all 40 values from 118 to 157 before
        // they repeat: track 6 gets 118 + 42 % 40 = 120.
        s.bpm = 118 + (i * 7) % 40;
        s.energy = 1 + i % 10;
        s.origin = i % 9 == 1 ? QStringLiteral("mobile") : QStringLiteral("desktop");
        s.minutesAgo = i;
        s.path = QDir(dir).filePath(s.id + QStringLiteral(".mp3"));
        // Leaves six tracks without a file: 7, 60, 113, 166, 219 and 272. actionsPageFor waits for
        // missing files to turn up, so at least one has to be left out here.
        if (i % 53 != 7) {
            // Opening for writing is enough to create an empty file; the temporary QFile closes it
            // again at the end of the statement.
            QFile(s.path).open(QIODevice::WriteOnly);
        }
        specs.append(s);
        ids.append(s.id);
    }
    f.setLibrary(specs);
    FoldersService& folders = f.root().get<FoldersService>();
    const LibraryFolder warm = QCoro::waitFor(folders.createFolder(QStringLiteral("Warm-up sets"), 0xFF2196F3, 0xF7DA));
    const LibraryFolder peak = QCoro::waitFor(folders.createFolder(QStringLiteral("Peak time"), 0xFFF44336, 0xF86B));
    // Takes the id of peak, so peak has to be created first. The tags in the name show in the
    // picture whether it is drawn as plain text or read as markup.
    const LibraryFolder acid =
        QCoro::waitFor(folders.createFolder(QStringLiteral("Acid <b>classics</b>"), 0xFFFFC107, 0xF0005, peak.id));
    const LibraryFolder vinyl = QCoro::waitFor(folders.createFolder(QStringLiteral("Vinyl rips"), 0xFF009688, 0xF554));
    QList<std::pair<QString, QStringList>> assignments;
    // Tracks 0 to 39 go to warm, 40 to 69 to peak, 60 to 84 to acid and 100 to 111 to vinyl.
    // Tracks 60 to 69 are therefore in two folders, and 85 to 99 are passed with an empty list.
    for (int i = 0; i < 112; ++i) {
        QStringList in;
        if (i < 40) {
            in.append(warm.id);
        }
        if (i >= 40 && i < 70) {
            in.append(peak.id);
        }
        if (i >= 60 && i < 85) {
            in.append(acid.id);
        }
        if (i >= 100) {
            in.append(vinyl.id);
        }
        assignments.append({ids.at(i), in});
    }
    QCoro::waitFor(folders.setFoldersForTracks(assignments));
    QCoro::waitFor(f.root().get<FavoritesService>().toggleAll(ids.mid(3, 12)));
    auto& sessions = f.root().get<SavedSessionsNotifier>();
    // The copies are taken from the library by id, so the tracks must be set by now. The sessions
    // hold seven, ten and no tracks.
    QCoro::waitFor(sessions.addSession(SavedSession("1", "Friday warm-up", Timestamp::now(), libraryTrackCopies(f.root(), ids.mid(0, 7)))));
    QCoro::waitFor(sessions.addSession(SavedSession("2", "Peak hour", Timestamp::now(), libraryTrackCopies(f.root(), ids.mid(20, 10)))));
    QCoro::waitFor(sessions.addSession(SavedSession("3", "Empty idea", Timestamp::now(), {})));
}

std::unique_ptr<DesktopTrackTable> actionsPageFor(LibraryFixture& f) {
    std::unique_ptr<DesktopTrackTable> page(buildLibraryPage(f.root()));
    page->setTiming({0, 0, 0});
    page->resize(1440, 820);
    page->show();
    // Both conditions are needed: before the scan has begun isScanning() is false as well, and
    // only a filled list of missing files shows that it has run.
    LibraryFixture::waitUntil([&] {
        return !f.root().get<LibraryHealthService>().isScanning() &&
               !f.root().get<MissingFilesHolder>().get().isEmpty();
    });
    return page;
}

TEST(LibraryActionsScreenshots, PageWithTreeChipsMultiSelectAndStatusBar) {
    for (const char* language : {"en", "es"}) {
        // Declared before the fixture and the page, so it is destroyed after them and the files
        // stay on disk while the page lives.
        QTemporaryDir dir;
        LibraryFixture f(language);
        fillActionsLibrary(f, dir.path());
        std::unique_ptr<DesktopTrackTable> page = actionsPageFor(f);
        // t001 is a mobile track, as 1 % 9 is 1, so the desktop filter below does not cover it:
        // the selection reaches beyond the filtered rows.
        f.root().get<TrackTableSelectionHolder>().set({"t001", "t002", "t004"});
        f.root().get<ShowOnlyFavoritesHolder>().set(false);
        f.root().get<OriginFilterHolder>().set(QStringLiteral("desktop"));
        LibraryFixture::settle();
        EXPECT_FALSE(saveScreenshot(*page, QSize(1440, 820), QStringLiteral("library_actions_page_") + language).isEmpty());
    }
}

TEST(LibraryActionsScreenshots, Dialogs) {
    for (const char* language : {"en", "es"}) {
        QTemporaryDir dir;
        LibraryFixture f(language);
        fillActionsLibrary(f, dir.path());
        std::unique_ptr<DesktopTrackTable> page = actionsPageFor(f);
        auto* actions = page->findChild<LibraryTrackActions*>();
        const QString suffix = QString::fromLatin1(language);
        // Waits for the named dialog, then takes the whole page with it. ASSERT_TRUE returns from
        // the lambda only, so when a dialog does not open its picture is skipped and the test goes
        // on with the next one.
        const auto shoot = [&](const char* dialog, const QString& name) {
            ASSERT_TRUE(LibraryFixture::waitUntil([&] { return LibraryFixture::openDialog(page.get(), dialog); }));
            EXPECT_FALSE(saveScreenshot(*page, QSize(1440, 820), name + suffix).isEmpty());
        };
        const QList<TrackMeta> shown = page->visibleTracks();

        f.root().get<TrackTableSelectionHolder>().set({"t001", "t002", "t003"});
        // Started without waiting, because the dialog has to be open for the picture; the test
        // itself presses the button that ends it. The other dialogs below are opened the same way.
        fireAndForget(actions->handleDelete({"t001", "t002", "t003"}, shown.at(1)), "shot");
        shoot("deleteTracksDialog", QStringLiteral("dialog_delete_"));
        LibraryFixture::press(page.get(), "deleteTracksDialog", "cancelButton");

        fireAndForget(actions->showBatchEditDialog(), "shot");
        // The fields can be filled only once the dialog exists, so the wait comes here, ahead of
        // the one inside shoot.
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return LibraryFixture::openDialog(page.get(), "batchEditDialog"); }));
        QWidget* batch = LibraryFixture::openDialog(page.get(), "batchEditDialog");
        batch->findChild<QLineEdit*>(QStringLiteral("genreField"))->setText(QStringLiteral("Deep House"));
        batch->findChild<QComboBox*>(QStringLiteral("typeBox"))->setCurrentIndex(3);
        shoot("batchEditDialog", QStringLiteral("dialog_batch_edit_"));
        LibraryFixture::press(page.get(), "batchEditDialog", "cancelButton");

        // The three tracks differ in their folders: t001 is in warm, t050 in peak, and t065 in
        // both peak and acid.
        fireAndForget(DesktopAssignFolderDialog::showMultiple(f.root(), page.get(), {"t001", "t050", "t065"}),
                      "shot");
        shoot("assignFolderDialog", QStringLiteral("dialog_assign_"));
        LibraryFixture::press(page.get(), "assignFolderDialog", "cancelButton");

        // Picks peak by position, as the second folder that fillActionsLibrary creates; adding a
        // folder ahead of it there would change which one is pictured.
        const LibraryFolder peak = f.root().get<FoldersService>().folders().at(1);
        fireAndForget(DesktopFolderEditDialog::open(f.root(), page.get(), peak), "shot");
        shoot("folderEditDialog", QStringLiteral("dialog_folder_edit_"));
        LibraryFixture::press(page.get(), "folderEditDialog", "cancelButton");

        fireAndForget(DesktopAddToSessionDialog::showMultiple(f.root(), page.get(), shown.mid(0, 3)), "shot");
        shoot("addToSessionDialog", QStringLiteral("dialog_add_to_session_"));
        LibraryFixture::press(page.get(), "addToSessionDialog", "cancelButton");
    }
}

} // namespace

#include "ui/desktop/library/unified_track_context_menu.h"

#include "l10n/app_localizations.h"
#include "library_fixture.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>

namespace {

TrackMeta track(std::optional<QString> path = QStringLiteral("/music/a.mp3")) {
    TrackMeta t(QStringLiteral("id1"), QStringLiteral("a.mp3"), QStringLiteral("Song"), QStringLiteral("techno"),
                QStringLiteral("high"), QStringLiteral("80%"), std::chrono::milliseconds(200'000));
    t.path = path;
    return t;
}

QStringList ids(const TrackMeta& t, TrackMenuOptions o) {
    return entryIds(UnifiedTrackContextMenu::entries(t, o, AppLocalizationsEn()));
}

TEST(UnifiedTrackContextMenu, EntriesFollowSourceAndTrackState) {
    const auto list = [](std::initializer_list<const char*> items) {
        QStringList out;
        for (const char* i : items) {
            out.append(QString::fromLatin1(i));
        }
        return out;
    };
    struct Case {
        const char* name;
        std::function<void(TrackMenuOptions&)> options;
        std::optional<QString> path;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"library, one track", [](TrackMenuOptions&) {}, QStringLiteral("/m/a.mp3"),
         list({"play", "analyze", "-", "favorite", "edit", "edit_notes", "folder", "session", "export", "info", "-",
               "reveal", "copy", "-", "delete"})},
        {"library, missing file", [](TrackMenuOptions& o) { o.isMissing = true; }, QStringLiteral("/m/a.mp3"),
         list({"header", "relocate", "-", "favorite", "edit", "edit_notes", "folder", "info", "-", "copy", "-",
               "delete"})},
        {"library, three selected, in a folder", [](TrackMenuOptions& o) { o.selectedCount = 3; o.inAnyFolder = true; }, std::nullopt,
         list({"play", "analyze", "-", "favorite", "batch_edit", "folder", "session", "export", "info", "-", "copy",
               "-", "removeFromFolder", "delete"})},
        {"collections", [](TrackMenuOptions& o) { o.source = TrackMenuSource::collections; }, std::nullopt,
         list({"play", "-", "favorite", "edit", "edit_notes", "folder", "session", "info", "-", "goToLibrary",
               "copy"})},
        {"flow, one-track session",
         [](TrackMenuOptions& o) { o.source = TrackMenuSource::flow; o.flowIndex = 0; o.flowTotalNodes = 1; }, std::nullopt,
         list({"play", "-", "favorite", "edit", "edit_notes", "folder", "session", "info", "-", "goToLibrary",
               "copy", "-", "-", "remove"})},
        {"flow, first of three",
         [](TrackMenuOptions& o) { o.source = TrackMenuSource::flow; o.flowIndex = 0; o.flowTotalNodes = 3; }, std::nullopt,
         list({"play", "-", "favorite", "edit", "edit_notes", "folder", "session", "info", "-", "goToLibrary",
               "copy", "-", "move_down", "-", "remove"})},
        {"flow, last of three",
         [](TrackMenuOptions& o) { o.source = TrackMenuSource::flow; o.flowIndex = 2; o.flowTotalNodes = 3; }, std::nullopt,
         list({"play", "-", "favorite", "edit", "edit_notes", "folder", "session", "info", "-", "goToLibrary",
               "copy", "-", "move_up", "-", "remove"})},
        {"only handled entries, dividers merged",
         [](TrackMenuOptions& o) { o.isMissing = true; o.handledIds = QSet<QString>{QStringLiteral("favorite"), QStringLiteral("copy")}; },
         QStringLiteral("/m/a.mp3"), list({"header", "-", "favorite", "-", "copy"})},
    };
    for (const Case& c : cases) {
        TrackMenuOptions options;
        c.options(options);
        EXPECT_EQ(ids(track(c.path), options), c.expected) << c.name;
    }
}

TEST(UnifiedTrackContextMenu, LabelsColoursAndBatchTextInBothLanguages) {
    TrackMenuOptions o;
    o.selectedCount = 3;
    o.isFavorite = true;
    for (const bool spanish : {false, true}) {
        const std::unique_ptr<AppLocalizations> l = spanish ? std::unique_ptr<AppLocalizations>(new AppLocalizationsEs)
                                                            : std::unique_ptr<AppLocalizations>(new AppLocalizationsEn);
        const QList<TrackMenuEntry> entries = UnifiedTrackContextMenu::entries(track(), o, *l);
        const auto find = [&](const char* id) {
            for (const TrackMenuEntry& e : entries) {
                if (e.id == QLatin1String(id)) {
                    return e;
                }
            }
            return TrackMenuEntry{};
        };
        EXPECT_EQ(find("batch_edit").label, QStringLiteral("Batch Edit (3 tracks)"));
        EXPECT_EQ(find("favorite").label, spanish ? QStringLiteral("Quitar de favoritos")
                                                  : QStringLiteral("Remove from favorites"));
        ASSERT_TRUE(find("favorite").color);
        EXPECT_EQ(find("favorite").color->rgba(), 0xFFEF4444u);
        EXPECT_TRUE(find("delete").destructive);
        EXPECT_EQ(find("delete").hint, QStringLiteral("Del"));
        EXPECT_EQ(find("play").hint, QStringLiteral("Enter"));
    }
}

TEST(UnifiedTrackContextMenu, CopyTextRoundsTheTempoAndSkipsAnEmptyStyle) {
    TrackMeta t = track();
    t.artist = QStringLiteral("Dax");
    t.bpm = 127.6;
    t.camelot = QStringLiteral("8A");
    EXPECT_EQ(UnifiedTrackContextMenu::trackInfoText(t), QStringLiteral("Dax - Song\nBPM: 128 | Key: 8A | techno"));
    t.displayStyle.clear();
    t.artist.reset();
    t.bpm.reset();
    t.camelot.reset();
    EXPECT_EQ(UnifiedTrackContextMenu::trackInfoText(t), QStringLiteral("Unknown - Song\nBPM: ? | Key: ?"));

    LibraryFixture f;
    UnifiedTrackContextMenu::copyTrackInfo(nullptr, t);
    EXPECT_EQ(QApplication::clipboard()->text(), UnifiedTrackContextMenu::trackInfoText(t));
}

TEST(UnifiedTrackContextMenu, RevealOpensOnlyAnExistingFile) {
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("a.mp3"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Without a path, or for a file that is gone, nothing is opened.
    EXPECT_FALSE(UnifiedTrackContextMenu::revealInExplorer(track(std::nullopt)));
    EXPECT_FALSE(UnifiedTrackContextMenu::revealInExplorer(track(dir.filePath(QStringLiteral("gone.mp3")))));
    EXPECT_FALSE(UnifiedTrackContextMenu::revealInExplorer(track(QStringLiteral("$(touch /tmp/x);.mp3"))));
}

TEST(UnifiedTrackContextMenu, ShowReadsFavouriteAndFolderStateAndReturnsTheChoice) {
    LibraryFixture f;
    QCoro::waitFor(f.root().get<FavoritesService>().toggle(QStringLiteral("id1")));
    auto& folders = f.root().get<FoldersService>();
    const LibraryFolder folder = QCoro::waitFor(folders.createFolder(QStringLiteral("F")));
    QCoro::waitFor(folders.addTrackToFolder(QStringLiteral("id1"), folder.id));
    f.menu->answer = QStringLiteral("copy");
    const auto chosen = QCoro::waitFor(
        UnifiedTrackContextMenu::show(nullptr, QPoint(5, 5), TrackMenuSource::library, track()));
    EXPECT_EQ(chosen, QStringLiteral("copy"));
    ASSERT_EQ(f.menu->shown.size(), 1);
    const QStringList shown = entryIds(f.menu->shown[0]);
    EXPECT_TRUE(shown.contains(QStringLiteral("removeFromFolder")));
    EXPECT_EQ(f.menu->shown[0][3].label, QStringLiteral("Remove from favorites"));
}

} // namespace

/*
 * Checks the track context menu at three levels: which entries it lists for a given source and
 * track state, what opening it through the fixture's menu returns, and which keys reach it from
 * lists outside the library table. The first tests build entries straight from options and compare
 * ids, labels and copied text, with no menu opened. Later ones use a fixture whose menu records
 * the entries it was shown and replies with a preset answer, so the answer and the services' state
 * must be set before the menu opens. The last test places real list widgets in a window and checks
 * each key by its effect on services, clipboard, dialogs or the menu's record.
 */
#include "ui/desktop/library/unified_track_context_menu.h"

#include "flow/flow_session_fixture.h"
#include "l10n/app_localizations.h"
#include "library_fixture.h"
#include "ui/desktop/collections/collection_tracks_panel.h"
#include "ui/desktop/flow/flow_session_panel.h"
#include "ui/desktop/mixing/camelot_wheel_screen.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "services/favorites_service.h"
#include "services/folders_service.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The id "id1" matters to callers: the favourite and folder state set up through the services is
// matched to this track by it. Pass std::nullopt for a track without a file path; leaving the
// argument out gives a path, not an empty one.
TrackMeta track(std::optional<QString> path = QStringLiteral("/music/a.mp3")) {
    TrackMeta t(QStringLiteral("id1"), QStringLiteral("a.mp3"), QStringLiteral("Song"), QStringLiteral("techno"),
                QStringLiteral("high"), QStringLiteral("80%"), std::chrono::milliseconds(200'000));
    t.path = path;
    return t;
}

// Ids do not depend on the language, so the English texts serve for every comparison. In the
// result a divider reads "-" and the missing-file heading reads "header", which lets one list
// check both content and grouping.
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
        // Edits a default TrackMenuOptions, so a case states just what differs from one library
        // track with its file present.
        std::function<void(TrackMenuOptions&)> options;
        std::optional<QString> path;
        QStringList expected;
    };
    // Order and dividers are part of the expectation. "reveal" needs a path, so cases with
    // std::nullopt lack it. A flow track at index 0 of 3 can only move down and at index 2 of 3
    // only up; with one node neither move exists, and the two dividers around them stay side by
    // side. Filtering by handledIds does tidy dividers: with "favorite" and "copy" kept,
    // "relocate" and "delete" go, the divider before "delete" goes too, and the header stays
    // although it is not in the set.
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

// Texts are checked by entry id rather than position, so reordering the menu does not break this
// test.
TEST(UnifiedTrackContextMenu, LabelsColoursAndBatchTextInBothLanguages) {
    TrackMenuOptions o;
    o.selectedCount = 3;
    o.isFavorite = true;
    for (const bool spanish : {false, true}) {
        // Both branches are spelled out as the base pointer type because the conditional operator
        // needs one common type, and the two language classes are unrelated to each other.
        const std::unique_ptr<AppLocalizations> l = spanish ? std::unique_ptr<AppLocalizations>(new AppLocalizationsEs)
                                                            : std::unique_ptr<AppLocalizations>(new AppLocalizationsEn);
        const QList<TrackMenuEntry> entries = UnifiedTrackContextMenu::entries(track(), o, *l);
        // Returns a copy, or a default entry when the id is absent, so a missing entry shows up as
        // a failed comparison on its label instead of a crash.
        const auto find = [&](const char* id) {
            for (const TrackMenuEntry& e : entries) {
                if (e.id == QLatin1String(id)) {
                    return e;
                }
            }
            return TrackMenuEntry{};
        };
        EXPECT_EQ(find("batch_edit").label, spanish ? QStringLiteral("Edición en lote (3 tracks)")
                                                    : QStringLiteral("Batch Edit (3 tracks)"));
        EXPECT_EQ(find("favorite").label, spanish ? QStringLiteral("Quitar de favoritos")
                                                  : QStringLiteral("Remove from favorites"));
        // An assertion that stops the test, since the next line dereferences the optional colour.
        ASSERT_TRUE(find("favorite").color);
        // The value is laid out as alpha, red, green, blue: FF is opaque, then EF, 44 and 44 give
        // a red.
        EXPECT_EQ(find("favorite").color->rgba(), 0xFFEF4444u);
        EXPECT_TRUE(find("delete").destructive);
        EXPECT_EQ(find("delete").hint, QStringLiteral("Del"));
        EXPECT_EQ(find("play").hint, QStringLiteral("Enter"));
        // One track's notes, named in the window's language as the dialog they open.
        TrackMenuOptions one;
        // Needs its own options: with three tracks selected "batch_edit" takes the place of both
        // "edit" and "edit_notes", so the notes entry would not be in the list.
        one.selectedCount = 1;
        QString notes;
        for (const TrackMenuEntry& e : UnifiedTrackContextMenu::entries(track(), one, *l)) {
            if (e.id == u"edit_notes") {
                notes = e.label;
            }
        }
        EXPECT_EQ(notes, spanish ? QStringLiteral("Editar Notas") : QStringLiteral("Edit Notes"));
    }
}

TEST(UnifiedTrackContextMenu, CopyTextRoundsTheTempoAndSkipsAnEmptyStyle) {
    TrackMeta t = track();
    t.artist = QStringLiteral("Dax");
    // A fraction above one half, so rounding gives 128 where truncation would give 127.
    t.bpm = 127.6;
    t.camelot = QStringLiteral("8A");
    EXPECT_EQ(UnifiedTrackContextMenu::trackInfoText(t), QStringLiteral("Dax - Song\nBPM: 128 | Key: 8A | techno"));
    t.displayStyle.clear();
    t.artist.reset();
    t.bpm.reset();
    t.camelot.reset();
    EXPECT_EQ(UnifiedTrackContextMenu::trackInfoText(t), QStringLiteral("Unknown - Song\nBPM: ? | Key: ?"));

    LibraryFixture f;
    UnifiedTrackContextMenu::copyTrackInfo(AppLocalizations::of(f.root()), nullptr, t);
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
    // A path is set here, but no such file was created in the temporary directory, so having a
    // path is not enough.
    EXPECT_FALSE(UnifiedTrackContextMenu::revealInExplorer(track(dir.filePath(QStringLiteral("gone.mp3")))));
    // The name holds shell syntax but is handled as a plain path that matches no file.
    EXPECT_FALSE(UnifiedTrackContextMenu::revealInExplorer(track(QStringLiteral("$(touch /tmp/x);.mp3"))));
}

TEST(UnifiedTrackContextMenu, ShowReadsFavouriteAndFolderStateAndReturnsTheChoice) {
    LibraryFixture f;
    // Toggling starts from a track that is not a favourite, so one call makes it one. waitFor runs
    // the event loop until the coroutine ends, so the state is in place before the menu is built.
    QCoro::waitFor(f.root().get<FavoritesService>().toggle(QStringLiteral("id1")));
    auto& folders = f.root().get<FoldersService>();
    const LibraryFolder folder = QCoro::waitFor(folders.createFolder(QStringLiteral("F")));
    QCoro::waitFor(folders.addTrackToFolder(QStringLiteral("id1"), folder.id));
    // Set before show, which awaits the menu's answer and hands it back as the chosen id.
    f.menu->answer = QStringLiteral("copy");
    const auto chosen = QCoro::waitFor(
        UnifiedTrackContextMenu::show(f.root(), nullptr, QPoint(5, 5), TrackMenuSource::library, track()));
    EXPECT_EQ(chosen, QStringLiteral("copy"));
    // Stops the test if nothing was recorded, because the first record is indexed below.
    ASSERT_EQ(f.menu->shown.size(), 1);
    const QStringList shown = entryIds(f.menu->shown[0]);
    EXPECT_TRUE(shown.contains(QStringLiteral("removeFromFolder")));
    // Index 3 follows from the library order: play, analyze, divider, favorite. The label proves
    // the favourite state was read from the service, as no options were passed in.
    EXPECT_EQ(f.menu->shown[0][3].label, QStringLiteral("Remove from favorites"));
}

// The keys the menu shows, and the keys that open it, on every list with the menu other than
// the library table: each acts on the list's chosen track (the selection, or the row under the
// pointer where the list has none).
TEST(TrackMenuKeys, TheMenusKeysWorkOnEveryListThatHasTheMenu) {
    struct List {
        const char* name;
        // Places the list with the tracks t0..t2 in the fixture's window and returns the widget
        // that takes the keys; `choose` then makes t1 the track the keys act on.
        std::function<QWidget*(FlowSessionFixture&)> place;
        std::function<void(FlowSessionFixture&, QWidget*)> choose;
    };
    const auto tracksOf = [](FlowSessionFixture& f) {
        return QList<TrackMeta>{f.libraryTrack(QStringLiteral("t0")), f.libraryTrack(QStringLiteral("t1")),
                                f.libraryTrack(QStringLiteral("t2"))};
    };
    // Each list keeps its chosen track elsewhere: collections by a click on row 1, camelot by the
    // row under the pointer, flow by the node selected in the designer. Where a panel wraps its
    // list, the inner list is returned, since that is the widget the keys are sent to.
    const List lists[] = {
        {"collections",
         [&](FlowSessionFixture& f) -> QWidget* {
             auto* list = f.place(new CollectionTrackList(f.root()), QSize(700, 400));
             list->setTracks(TrackIndex(tracksOf(f)), SmartCollection());
             return list;
         },
         [](FlowSessionFixture&, QWidget* w) { static_cast<CollectionTrackList*>(w)->handleClick(1, {}); }},
        {"camelot",
         [&](FlowSessionFixture& f) -> QWidget* {
             auto* panel = f.place(new camelot_wheel::TrackListPanel(f.root()), QSize(400, 600));
             panel->setData(QStringLiteral("1A"), tracksOf(f), std::nullopt);
             return panel->list();
         },
         [](FlowSessionFixture&, QWidget* w) {
             // Through another row, so the pointer moves even when it was on t1 already.
             auto* list = static_cast<camelot_wheel::TrackItemList*>(w);
             QTest::mouseMove(list->viewport(), list->rowRect(0).center());
             QTest::mouseMove(list->viewport(), list->rowRect(1).center());
         }},
        {"flow",
         [](FlowSessionFixture& f) -> QWidget* {
             f.addToSet({QStringLiteral("t0"), QStringLiteral("t1"), QStringLiteral("t2")});
             return f.place(new FlowSessionPanel(f.root()), QSize(FlowSessionPanel::kWidth, 600))->list();
         },
         [](FlowSessionFixture& f, QWidget*) {
             // The selection is made in the designer, not the widget, so pending events are run
             // before a key is sent.
             f.designer().selectNode(1);
             FlowFixture::settle();
         }},
    };
    struct Key {
        const char* name;
        int key;
        Qt::KeyboardModifiers mods;
        std::function<bool(FlowSessionFixture&)> done;
    };
    const auto dialogOpen = [](const char* name) {
        // Captures the name by value because the returned function outlives this call.
        return [name](FlowSessionFixture& f) {
            return LibraryFixture::openDialog(&f.window, QString::fromLatin1(name)) != nullptr;
        };
    };
    // Order matters: one fixture serves all the keys of a list and the menu's record is never
    // cleared, so the Menu key expects one showing and Shift+F10, coming after it, expects two.
    const Key keys[] = {
        {"F: favourite", Qt::Key_F, {},
         [](FlowSessionFixture& f) { return f.root().get<FavoritesService>().isFavorite(QStringLiteral("t1")); }},
        {"E: edit", Qt::Key_E, {}, dialogOpen("desktopEditDialog")},
        {"I: information", Qt::Key_I, {}, dialogOpen("trackInfoDialog")},
        {"Ctrl+C: copy", Qt::Key_C, Qt::ControlModifier,
         [](FlowSessionFixture& f) {
             return QApplication::clipboard()->text() ==
                    UnifiedTrackContextMenu::trackInfoText(f.libraryTrack(QStringLiteral("t1")));
         }},
        {"Menu key", Qt::Key_Menu, {}, [](FlowSessionFixture& f) { return f.menu->shown.size() == 1; }},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, [](FlowSessionFixture& f) { return f.menu->shown.size() == 2; }},
    };
    for (const List& l : lists) {
        SCOPED_TRACE(l.name);
        // A new fixture for each list, so favourites and the count of menu showings start from
        // nothing.
        FlowSessionFixture f;
        f.setLibraryOf(3);
        // The menu closes without a choice, so opening it by key triggers no action.
        f.menu->answer = std::nullopt;
        QWidget* target = l.place(f);
        target->setFocus();
        // Nothing chosen yet: the keys are not the list's and do nothing.
        QTest::keyClick(target, Qt::Key_F);
        QTest::keyClick(target, Qt::Key_Menu);
        FlowFixture::settle();
        EXPECT_FALSE(f.root().get<FavoritesService>().isFavorite(QStringLiteral("t1")));
        EXPECT_TRUE(f.menu->shown.isEmpty());

        // The clipboard outlives the fixture. Without this, text copied from the previous list
        // would satisfy the Ctrl+C check before the key did anything.
        QApplication::clipboard()->clear();
        for (const Key& k : keys) {
            SCOPED_TRACE(k.name);
            // Chosen again after each dialog, which may have taken the focus or the pointer.
            target->setFocus();
            l.choose(f, target);
            // Qt asks the focused widget with this event first; accepting it makes the key arrive
            // as an ordinary key press instead of firing a window shortcut. It is sent by hand so
            // that the answer can be read.
            QKeyEvent override(QEvent::ShortcutOverride, k.key, k.mods);
            QApplication::sendEvent(target, &override);
            EXPECT_TRUE(override.isAccepted()) << "wins over the window's shortcuts";
            QTest::keyClick(target, Qt::Key(k.key), k.mods);
            // Saving a favourite or opening a dialog may finish after the key press returns, so
            // the effect is polled for up to 3000 ms.
            EXPECT_TRUE(LibraryFixture::waitUntil([&] { return k.done(f); }, 3000));
            // Closes the edit or information dialog the key opened, so the next key meets the list
            // and not a modal layer.
            for (OverlayLayer* layer : OverlayLayer::openModals(&f.window)) {
                layer->finish(0);
            }
            LibraryFixture::settle();
        }
        // Track t1 is still chosen from the last key, so the refusal comes from the Ctrl modifier:
        // plain F is taken by the list, Ctrl+F is left to the window.
        QKeyEvent ctrlF(QEvent::ShortcutOverride, Qt::Key_F, Qt::ControlModifier);
        QApplication::sendEvent(target, &ctrlF);
        EXPECT_FALSE(ctrlF.isAccepted()) << "Ctrl+F is the search's";
    }
}

} // namespace

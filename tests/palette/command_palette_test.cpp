/*
 * Drives the command palette inside a real shell window and checks what its commands ask of the
 * rest of the program. The fixture replaces the import, picker, export and wizard hooks with
 * recorders, so a command's effect is read from lists, the active page holder or the requested
 * notices. Keys go to the focused widget as a user's would, and most tests settle the event loop
 * before looking at the result. The palette is looked up among the shell's open modal layers, and
 * a null result means that it is closed. Two plain tests cover Spanish filtering on the bare state
 * and screenshots.
 */
#include "l10n/app_localizations.h"
#include "l10n/locale_notifier.h"
#include "models/audio_analysis.h"
#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/file_dialogs.h"
#include "providers/analysis_cache_provider.h"
#include "providers/shell_providers.h"
#include "support/screenshot.h"
#include "support/test_root.h"
#include "ui/desktop/palette/desktop_command_palette.h"
#include "ui/desktop/palette/palette_commands.h"
#include "ui/desktop/palette/palette_shell_hooks.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/notice_host.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/shell/shell_hooks.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <ostream>

#include "support/qt_print.h"

namespace {

// A folder picker that answers with a fixed folder, or cancels.
class FixedFolderDialogs : public FileDialogs {
public:
    // Read when the picker is called, so a test can change the answer between two commands. No
    // value stands for a cancelled picker.
    std::optional<QString> folder;
    // Returns nothing because the tests supply picked audio files through the pickAudioFiles hook
    // instead.
    QCoro::Task<QStringList> openFiles(QString, QStringList) override { co_return QStringList{}; }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString) override { co_return folder; }
};

// One entry is recorded per call, so the size of the list counts requests, not files.
struct ImportCall {
    QStringList files;
    bool force = false;
};

// A shown shell with the palette installed on Ctrl+K and every seam the commands use recorded:
// the import queue, the file picker, the library table's list, the export dialog and the
// DJ-software import wizard.
class PaletteFixture : public ::testing::Test {
protected:
    void SetUp() override { start(QStringLiteral("en")); }

    void start(const QString& language) {
        root().get<LocaleNotifier>().setSystemLanguages({language});
        ShellHooks& hooks = root().get<ShellHooks>();
        // Comes before the assignments below, which must have the last word: installing afterwards
        // could put real hooks back over the recorders.
        installPaletteShellHooks(hooks, root());
        hooks.importAndAnalyzeFiles = [this](const QStringList& files, bool force) {
            imports.append({files, force});
        };
        hooks.pickAudioFiles = [this]() -> QCoro::Task<QStringList> {
            QStringList picked = pickedFiles; // co_return of a member would move it away
            co_return picked;
        };
        // Reads the member at call time, so tests may fill the list after the shell was built.
        hooks.filteredSortedTracks = [this] { return visibleTracks; };
        hooks.showExportDialog = [this](const QString& name,
                                        const QList<TrackMeta>& tracks) -> QCoro::Task<std::optional<ShellExportResult>> {
            exports.append({name, int(tracks.size())});
            // No result means that the dialog ended without an export, so a notice seen in a test
            // cannot be the report of a finished one.
            co_return std::nullopt;
        };
        hooks.showLibraryImportDialog = [this](QWidget* context) -> QCoro::Task<> {
            wizardContexts.append(context);
            co_return;
        };
        auto dialogs = std::make_unique<FixedFolderDialogs>();
        // The slot takes ownership. The raw pointer is kept only to change the answer later and is
        // valid as long as the slot holds this object.
        folderDialogs = dialogs.get();
        root().get<FileDialogsSlot>().set(std::move(dialogs));

        shell = std::make_unique<DesktopShell>(root());
        shell->resize(1400, 900);
        shell->show();
        shell->activateWindow();
        // Keyboard focus, and with it the Ctrl+K route, needs an active window. A failure here
        // stops the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    }

    AppRoot& root() { return t.root(); }
    int activePage() { return root().get<ActiveShellPageHolder>().get(); }
    void settle() {
        QTest::qWait(1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // QTest::keyClick() sends a press and a release without the auto-repeat flag. A held key is
    // therefore played by a hand-made press event with the flag set, delivered synchronously and
    // without a release.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : shell.get();
        if (autoRepeat) {
            QKeyEvent press(QEvent::KeyPress, k, modifiers, QString(), true);
            QApplication::sendEvent(target, &press);
        } else {
            QTest::keyClick(target, k, modifiers);
        }
    }

    // Opens the palette the way the user does, with Ctrl+K in the shell.
    DesktopCommandPalette* open() {
        // Goes through the shell's shortcut, so it also depends on the focus being in the shell.
        // Returns null when the palette did not open.
        key(Qt::Key_K, Qt::ControlModifier);
        settle();
        return palette();
    }
    DesktopCommandPalette* palette() {
        for (OverlayLayer* layer : OverlayLayer::openModals(shell->window())) {
            if (auto* p = qobject_cast<DesktopCommandPalette*>(layer->card())) {
                return p;
            }
        }
        return nullptr;
    }
    // Needs an open palette, as do selectedRow() and type(): they use the result of palette()
    // without a null check.
    QStringList shownTitles() {
        QStringList titles;
        for (const CommandPaletteRow* row : palette()->rows()) {
            titles << row->title();
        }
        return titles;
    }
    // Returns -1 when no row is highlighted. Besides finding the row it checks on every call that
    // at most one row is highlighted and that the widgets agree with the state's index.
    int selectedRow() {
        int selected = -1;
        const QList<CommandPaletteRow*> rows = palette()->rows();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i]->isSelected()) {
                EXPECT_EQ(selected, -1) << "one highlighted row";
                selected = i;
            }
        }
        EXPECT_EQ(selected, palette()->state().selectedIndex());
        return selected;
    }
    void type(const QString& text) {
        // The text is added to what the field already holds: typing "go" and later "a" gives
        // "goa".
        palette()->searchField()->setFocus();
        QTest::keyClicks(palette()->searchField(), text);
    }
    // Opens the palette and runs the command with this title.
    void runCommand(const QString& title) {
        DesktopCommandPalette* p = open();
        ASSERT_NE(p, nullptr);
        // Compares whole titles, so "Camelot Wheel" finds row 13 and not "Go to Camelot Wheel" in
        // row 1. The index is a position among the rows now shown, which is what run() expects.
        const int index = int(shownTitles().indexOf(title));
        ASSERT_GE(index, 0) << title.toStdString();
        p->run(index);
        // The palette may be destroyed here, so p must not be used afterwards.
        settle();
        EXPECT_EQ(palette(), nullptr) << "the palette closes when a command runs";
    }
    // The list covers the whole test and is not emptied between commands, so a count after a
    // second command includes the notices of the first.
    QList<Notice> notices() { return shell->notices()->requested(); }
    // Creates missing parent folders and a one-byte file in the test's own directory. The returned
    // path can be compared directly with the recorded ones; the file is closed when the function
    // returns.
    QString touch(const QString& name) {
        const QString path = QDir(t.dir()).filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    }

    // Declared before the shell so that it outlives it: the shell was built on this root.
    TestRoot t;
    std::unique_ptr<DesktopShell> shell;
    QList<ImportCall> imports;
    QStringList pickedFiles;
    QList<TrackMeta> visibleTracks;
    QList<QPair<QString, int>> exports;
    QList<QWidget*> wizardContexts;
    FixedFolderDialogs* folderDialogs = nullptr;
};

using Palette = PaletteFixture;

// Order counts, since the lists are compared as slices of the full table: navigation fills rows 0
// to 5 and the tools rows 12 to 14.
const QStringList kNavigation{QStringLiteral("Go to Library"),   QStringLiteral("Go to Camelot Wheel"),
                              QStringLiteral("Go to Flow Designer"), QStringLiteral("Go to History"),
                              QStringLiteral("Go to Analytics"), QStringLiteral("Go to Settings")};
const QStringList kTools{QStringLiteral("Smart suggestions"), QStringLiteral("Camelot Wheel"),
                         QStringLiteral("Open Flow Designer")};

TEST_F(Palette, CtrlKOpensItWithTheSearchFieldFocusedAndEveryCommandInTableOrder) {
    DesktopCommandPalette* p = open();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), p->searchField()) << "typing starts at once";
    EXPECT_EQ(p->searchField()->placeholderText(), QStringLiteral("Search actions, tracks, sections..."));
    const QStringList titles = shownTitles();
    // Six navigation commands, six actions and three tools.
    ASSERT_EQ(titles.size(), 15);
    EXPECT_EQ(titles.mid(0, 6), kNavigation);
    EXPECT_EQ(titles.mid(6, 6),
              (QStringList{QStringLiteral("Import audio files"), QStringLiteral("Import entire folder"),
                           QStringLiteral("Export library"), QStringLiteral("Import from Rekordbox/Traktor"),
                           QStringLiteral("Search library"), QStringLiteral("Analyze pending tracks")}));
    EXPECT_EQ(titles.mid(12), kTools);
    EXPECT_EQ(p->headerTexts(),
              (QStringList{QStringLiteral("NAVIGATION"), QStringLiteral("ACTIONS"), QStringLiteral("TOOLS")}));
    EXPECT_EQ(selectedRow(), 0);
    // In a window of 1400 by 900 the size limits decide: a centred card 560 wide starts at 420,
    // well inside the 200 px margin.
    const QRect card = p->geometry();
    EXPECT_LE(card.width(), 560);
    EXPECT_LE(card.height(), 480);
    EXPECT_GE(card.top(), 80);
    EXPECT_GE(card.left(), 200);
}

TEST_F(Palette, TheCardKeepsItsDistanceFromTheWindowEdgesAndStaysCentred) {
    DesktopCommandPalette* p = open();
    ASSERT_NE(p, nullptr);
    // The card takes the smaller of its limit and the room left. For 1400 by 900 that room is 1000
    // by 740, so 560 by 480 applies; for 900 by 560 it is 900 - 400 = 500 by 560 - 160 = 400.
    const struct {
        QSize window;
        QSize card;
    } cases[] = {
        {{1400, 900}, {560, 480}}, // the largest card
        {{900, 560}, {500, 400}},  // 200 px on either side, 80 px above and below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.window.width() << "x" << c.window.height());
        shell->resize(c.window);
        settle();
        EXPECT_EQ(p->size(), c.card);
        EXPECT_EQ(p->geometry().center(), shell->rect().center());
    }
    // The window is still 900 by 560 from the last case, where the full list gave a height of 400.
    type(QStringLiteral("camelot"));
    settle();
    EXPECT_LT(p->height(), 400) << "a short list gives a short card";
    EXPECT_EQ(p->geometry().center().y(), shell->rect().center().y());
}

TEST_F(Palette, TypingNarrowsToTheCommandsWhoseTitleSubtitleOrGroupHoldsTheText) {
    // Each query matches in a different place: "go" in titles, "tools" in a group, and "serato" in
    // neither title nor group of its command, which leaves the subtitle. "GO TO lib" shows that
    // case is ignored, and "camelot" that headers appear only for groups with a match.
    const struct {
        const char* query;
        QStringList titles;
        QStringList headers;
    } cases[] = {
        {"go", kNavigation, {QStringLiteral("NAVIGATION")}},
        {"tools", kTools, {QStringLiteral("TOOLS")}},
        {"camelot",
         {QStringLiteral("Go to Camelot Wheel"), QStringLiteral("Camelot Wheel")},
         {QStringLiteral("NAVIGATION"), QStringLiteral("TOOLS")}},
        {"GO TO lib", {QStringLiteral("Go to Library")}, {QStringLiteral("NAVIGATION")}},
        // Not trimmed: the trailing space only matches inside a subtitle.
        {"library ", {QStringLiteral("Go to Analytics")}, {QStringLiteral("NAVIGATION")}},
        {"serato", {QStringLiteral("Export library")}, {QStringLiteral("ACTIONS")}},
        {"zzz", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        DesktopCommandPalette* p = open();
        ASSERT_NE(p, nullptr);
        type(QString::fromUtf8(c.query));
        EXPECT_EQ(shownTitles(), c.titles);
        EXPECT_EQ(p->headerTexts(), c.headers);
        EXPECT_EQ(p->showsNoResults(), c.titles.isEmpty());
        // Closing after each query gives the next round a new palette with an empty field;
        // otherwise the queries would run together.
        key(Qt::Key_Escape);
        settle();
        ASSERT_EQ(palette(), nullptr);
    }
    // A single space is in every title.
    open();
    type(QStringLiteral(" "));
    EXPECT_EQ(shownTitles().size(), 15);
}

TEST_F(Palette, ArrowsWrapAroundAndEveryChangeOfTheTextHighlightsTheFirstRow) {
    DesktopCommandPalette* p = open();
    ASSERT_NE(p, nullptr);
    key(Qt::Key_Up);
    EXPECT_EQ(selectedRow(), 14) << "up on the first row selects the last";
    key(Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 0) << "down on the last row selects the first";
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(selectedRow(), 2);
    // Starts from row 2, so acting on the repeat would move the highlight to row 3.
    key(Qt::Key_Down, Qt::NoModifier, true);
    EXPECT_EQ(selectedRow(), 2) << "a held key's repeats are not acted on";
    type(QStringLiteral("go"));
    EXPECT_EQ(selectedRow(), 0);
    // Moves the highlight off the first row again, so that the deletion has something to reset.
    key(Qt::Key_Down);
    key(Qt::Key_Backspace);
    EXPECT_EQ(p->searchField()->text(), QStringLiteral("g")) << "other keys edit the text";
    EXPECT_EQ(selectedRow(), 0) << "a deletion resets the highlight too";
    EXPECT_EQ(palette(), p);
}

TEST_F(Palette, TheArrowsKeepTheHighlightInViewOnAShortWindow) {
    // By the same margins the card gets only 420 - 160 = 260 px of height, too little for fifteen
    // rows. The scroll range is asserted below because without one each row would be in view
    // anyway.
    shell->resize(900, 420);
    settle();
    DesktopCommandPalette* p = open();
    ASSERT_NE(p, nullptr);
    auto* scroll = p->findChild<QScrollArea*>(QStringLiteral("paletteList"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the list is longer than the card";
    // Maps the row into the viewport's coordinates and asks for the whole row, so one that is cut
    // off at an edge fails.
    const auto highlightInView = [&] {
        const QWidget* row = p->rows().at(selectedRow());
        const QRect box(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
        return scroll->viewport()->rect().contains(box);
    };
    key(Qt::Key_Up);
    EXPECT_EQ(selectedRow(), 14);
    EXPECT_TRUE(highlightInView()) << "wrapped to the last row";
    // Starts on row 14: the first press wraps to row 0 and the other fourteen walk down to row 14,
    // so each row is checked once.
    for (int i = 0; i < 15; ++i) {
        key(Qt::Key_Down);
        EXPECT_TRUE(highlightInView()) << "row " << selectedRow();
    }
}

TEST_F(Palette, EnterRunsTheHighlightedCommandAndEscapeOnlyCloses) {
    // Any page but 0 will do as a start, so that arriving at the Library is a visible change.
    root().get<ActiveShellPageHolder>().set(4);
    open();
    key(Qt::Key_Return);
    settle();
    EXPECT_EQ(palette(), nullptr);
    EXPECT_EQ(activePage(), 0) << "Enter at once runs Go to Library";
    EXPECT_TRUE(shell->hasFocus() || shell->isAncestorOf(QApplication::focusWidget()))
        << "the keys belong to the frame again";

    open();
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Enter);
    settle();
    EXPECT_EQ(activePage(), 3) << "keypad Enter runs the third row, Go to Flow Designer";

    open();
    // Highlights Go to Camelot Wheel, which would lead to page 2. Staying on page 3 after Escape
    // shows that the highlighted command was not run.
    key(Qt::Key_Down);
    key(Qt::Key_6, Qt::ControlModifier);
    settle();
    ASSERT_NE(palette(), nullptr);
    EXPECT_EQ(activePage(), 3) << "the shell's keys stay inert while the palette is open";
    key(Qt::Key_Escape);
    settle();
    EXPECT_EQ(palette(), nullptr);
    EXPECT_EQ(activePage(), 3) << "Escape runs nothing";
}

TEST_F(Palette, WithNoResultsTheArrowsAndEnterDoNothingAndEscapeStillCloses) {
    open();
    type(QStringLiteral("zzz"));
    ASSERT_TRUE(palette()->showsNoResults());
    // Set after the palette opened, so a command run by mistake, such as Go to Library, would move
    // the page away from 5.
    root().get<ActiveShellPageHolder>().set(5);
    key(Qt::Key_Down);
    key(Qt::Key_Up);
    key(Qt::Key_Return);
    settle();
    ASSERT_NE(palette(), nullptr) << "Enter with nothing shown does not close";
    EXPECT_EQ(activePage(), 5);
    EXPECT_EQ(palette()->searchField()->text(), QStringLiteral("zzz"));
    key(Qt::Key_Escape);
    settle();
    EXPECT_EQ(palette(), nullptr);
}

TEST_F(Palette, PointingSelectsARowAndAClickRunsIt) {
    DesktopCommandPalette* p = open();
    ASSERT_NE(p, nullptr);
    QTest::mouseMove(p->rows()[3], QPoint(40, 20));
    EXPECT_EQ(selectedRow(), 3);
    // The letter is in all six navigation titles, so row 3 is still Go to History, but the rows
    // under the unmoved pointer are laid out anew.
    type(QStringLiteral("o"));
    settle();
    EXPECT_EQ(selectedRow(), 0) << "rows that appear under a resting pointer do not take the highlight";
    EXPECT_EQ(shownTitles().value(3), QStringLiteral("Go to History"));
    // A slightly different point than before, so that this is a real movement of the pointer and
    // not a repeat of the old position.
    QTest::mouseMove(p->rows()[3], QPoint(44, 22));
    EXPECT_EQ(selectedRow(), 3);
    key(Qt::Key_Return);
    settle();
    EXPECT_EQ(activePage(), 4) << "Enter runs the pointed row";

    p = open();
    QTest::mouseClick(p->rows()[5], Qt::LeftButton);
    settle();
    EXPECT_EQ(palette(), nullptr);
    EXPECT_EQ(activePage(), 6) << "a click on Go to Settings";

    open();
    // Exactly one layer must be open, as the next line clicks the first one and the point near its
    // corner has to miss the card.
    ASSERT_EQ(OverlayLayer::openModals(shell.get()).size(), 1);
    QTest::mouseClick(OverlayLayer::openModals(shell.get())[0], Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    settle();
    EXPECT_EQ(palette(), nullptr) << "a click on the barrier closes it";
    EXPECT_EQ(activePage(), 6);
}

TEST_F(Palette, NavigationCommandsAreAPlainPageRequest) {
    const struct {
        const char* title;
        int page;
    } cases[] = {{"Go to Library", 0},  {"Go to Camelot Wheel", 2}, {"Go to Flow Designer", 3},
                 {"Go to History", 4},  {"Go to Analytics", 5},     {"Go to Settings", 6},
                 {"Camelot Wheel", 2},  {"Open Flow Designer", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // No command in the table leads to page 1, so each case must change the page itself and
        // cannot pass on the result of the one before.
        root().get<ActiveShellPageHolder>().set(1);
        runCommand(QString::fromUtf8(c.title));
        EXPECT_EQ(activePage(), c.page);
    }
    EXPECT_TRUE(imports.isEmpty());
}

TEST_F(Palette, ImportCommandsSwitchToTheLibraryAndQueueOnlyWhatWasPicked) {
    // The list of picked files is still empty at this point, which is how the recorder plays a
    // cancelled picker.
    root().get<ActiveShellPageHolder>().set(3);
    runCommand(QStringLiteral("Import audio files"));
    EXPECT_EQ(activePage(), 0);
    EXPECT_TRUE(imports.isEmpty()) << "a cancelled picker imports nothing";

    pickedFiles = {QStringLiteral("/music/a.mp3"), QStringLiteral("/music/b.wav")};
    runCommand(QStringLiteral("Import audio files"));
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0].files, pickedFiles);
    EXPECT_FALSE(imports[0].force);

    // Cleared so that the later count of one belongs to the folder import alone.
    imports.clear();
    root().get<ActiveShellPageHolder>().set(3);
    runCommand(QStringLiteral("Import entire folder"));
    EXPECT_EQ(activePage(), 0);
    EXPECT_TRUE(imports.isEmpty()) << "a cancelled folder picker imports nothing";

    // The folder holds one audio file at the top, one in a subfolder and a text file. The expected
    // list of two paths thus checks the recursion, the filter by type and the order together.
    const QString a = touch(QStringLiteral("crate/a.mp3"));
    const QString b = touch(QStringLiteral("crate/sub/b.flac"));
    touch(QStringLiteral("crate/notes.txt"));
    touch(QStringLiteral("empty/readme.txt"));
    folderDialogs->folder = QDir(t.dir()).filePath(QStringLiteral("empty"));
    runCommand(QStringLiteral("Import entire folder"));
    EXPECT_TRUE(imports.isEmpty()) << "a folder without audio files imports nothing";

    folderDialogs->folder = QDir(t.dir()).filePath(QStringLiteral("crate"));
    runCommand(QStringLiteral("Import entire folder"));
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0].files, (QStringList{a, b}));
    EXPECT_FALSE(imports[0].force);
}

TEST_F(Palette, ExportOpensTheDialogForTheTableListOrSaysThereIsNothing) {
    root().get<ActiveShellPageHolder>().set(2);
    runCommand(QStringLiteral("Export library"));
    EXPECT_TRUE(exports.isEmpty()) << "an empty table opens no dialog";
    ASSERT_EQ(notices().size(), 1);
    EXPECT_EQ(notices()[0], Notice(QStringLiteral("No tracks to export"), QColor(0xFFEF4444u)));

    TrackMeta track;
    track.id = QStringLiteral("t1");
    track.title = QStringLiteral("One");
    // The same track twice: the count of 2 shows that the list is handed on as it is, without
    // dropping duplicates.
    visibleTracks = {track, track};
    // Taken before the command runs, so it is a lower bound for the time in the name. The prefix
    // is 14 characters long, mid(14) leaves the digits, and toLongLong() gives 0 for anything that
    // is not a number, which fails the comparison.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    runCommand(QStringLiteral("Export library"));
    ASSERT_EQ(exports.size(), 1);
    EXPECT_EQ(exports[0].second, 2);
    ASSERT_TRUE(exports[0].first.startsWith(QStringLiteral("Mirevo_Export_")));
    EXPECT_GE(exports[0].first.mid(14).toLongLong(), before) << "named after the time in milliseconds";
    EXPECT_EQ(activePage(), 2) << "the page stays";
    EXPECT_EQ(notices().size(), 1) << "no notice of the palette's own";
}

TEST_F(Palette, DjSoftwareImportOpensTheWizardOverTheWindowOrLogsThatThereIsNone) {
    root().get<ActiveShellPageHolder>().set(5);
    runCommand(QStringLiteral("Import from Rekordbox/Traktor"));
    ASSERT_EQ(wizardContexts.size(), 1);
    EXPECT_EQ(wizardContexts[0], shell->window());
    EXPECT_EQ(activePage(), 5);

    // An empty hook has to be tested before use, since calling an empty std::function throws.
    root().get<ShellHooks>().showLibraryImportDialog = nullptr;
    // Created before the command runs, because the message is expected during it.
    DebugLogCapture log;
    runCommand(QStringLiteral("Import from Rekordbox/Traktor"));
    EXPECT_TRUE(log.contains(QStringLiteral("DJ-software import is not available")));
}

TEST_F(Palette, SearchAndSmartSuggestGoToTheLibraryFirst) {
    root().get<ActiveShellPageHolder>().set(4);
    // The holder is a counter, so the test compares with its starting value instead of assuming
    // zero.
    const int trigger = root().get<SearchFocusTriggerHolder>().get();
    DesktopCommandPalette* p = open();
    // Calls run() directly because runCommand() settles at its end, which would hide that the page
    // changes at once while the focus request comes later.
    p->run(int(shownTitles().indexOf(QStringLiteral("Search library"))));
    EXPECT_EQ(activePage(), 0);
    EXPECT_EQ(root().get<SearchFocusTriggerHolder>().get(), trigger)
        << "the focus request waits for the current handler to end";
    settle();
    EXPECT_EQ(root().get<SearchFocusTriggerHolder>().get(), trigger + 1);

    SmartSuggestOpenHolder& suggest = root().get<SmartSuggestOpenHolder>();
    // The command toggles: the first run opens the suggestions and the second closes them. The
    // page is moved off the Library each time to show that both runs go there.
    for (const bool expected : {true, false}) {
        root().get<ActiveShellPageHolder>().set(2);
        runCommand(QStringLiteral("Smart suggestions"));
        EXPECT_EQ(suggest.get(), expected);
        EXPECT_EQ(activePage(), 0);
    }
}

TEST_F(Palette, AnalyzePendingReanalysesTracksWithoutTempoOrKeyWhoseFileIsThere) {
    // A track is pending when its tempo is not above zero or its key is missing or empty, and its
    // file exists. So negative_bpm.flac with -1 and an existing file is queued, while gone.mp3 has
    // tempo 0 but no file and is left out.
    const struct {
        const char* name;
        double bpm;
        std::optional<QString> key;
        bool fileExists;
        bool pending;
    } tracks[] = {
        {"zero_bpm.mp3", 0, QStringLiteral("Am"), true, true},
        {"complete.mp3", 128, QStringLiteral("Am"), true, false},
        {"empty_key.mp3", 124, QStringLiteral(""), true, true},
        {"gone.mp3", 0, QStringLiteral("Am"), false, false},
        {"no_key.wav", 126, std::nullopt, true, true},
        {"negative_bpm.flac", -1, QStringLiteral("C"), true, true},
    };
    AnalysisMap library;
    // Filled in the table's order, which is not alphabetical: zero_bpm.mp3 comes before
    // empty_key.mp3. A list sorted by name would therefore fail the comparison.
    QStringList expected;
    for (const auto& c : tracks) {
        const QString path = c.fileExists ? touch(QString::fromLatin1(c.name))
                                          : QDir(t.dir()).filePath(QString::fromLatin1(c.name));
        AudioAnalysis a;
        a.track.filePath = path;
        a.tempo.bpm = c.bpm;
        a.key.key = c.key;
        library.insert(QString::fromLatin1(c.name), std::make_shared<const AudioAnalysis>(a));
        if (c.pending) {
            expected << path;
        }
    }
    // Has no tempo and no key either, but no path to analyse, so it must not add an empty entry to
    // the queue.
    AudioAnalysis pathless;
    pathless.tempo.bpm = 0;
    library.insert(QStringLiteral("pathless"), std::make_shared<const AudioAnalysis>(pathless));
    root().get<AnalysisCacheNotifier>().setState(library);
    root().get<ActiveShellPageHolder>().set(6);

    runCommand(QStringLiteral("Analyze pending tracks"));
    EXPECT_EQ(activePage(), 0);
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0].files, expected) << "in library order";
    EXPECT_TRUE(imports[0].force) << "they are in the library already";
    EXPECT_TRUE(notices().isEmpty());
}

TEST_F(Palette, AnalyzePendingWithNothingToDoShowsTheGreenMessage) {
    // Has a tempo, a key and an existing file, so each condition for pending fails and the queue
    // must stay untouched.
    AudioAnalysis complete;
    complete.track.filePath = touch(QStringLiteral("complete.mp3"));
    complete.tempo.bpm = 128;
    complete.key.key = QStringLiteral("Am");
    AnalysisMap library;
    library.insert(QStringLiteral("complete"), std::make_shared<const AudioAnalysis>(complete));
    root().get<AnalysisCacheNotifier>().setState(library);

    runCommand(QStringLiteral("Analyze pending tracks"));
    EXPECT_TRUE(imports.isEmpty());
    ASSERT_EQ(notices().size(), 1);
    EXPECT_EQ(notices()[0],
              Notice(QStringLiteral("No tracks pending analysis"), QColor(0xFF388E3Cu), 2000, true));
}

TEST_F(Palette, CommandsWithoutAnImportQueueLogInsteadOfDroppingFilesSilently) {
    root().get<ShellHooks>().importAndAnalyzeFiles = nullptr;
    // One picked file, which is the number the log message has to report.
    pickedFiles = {QStringLiteral("/music/a.mp3")};
    DebugLogCapture log;
    runCommand(QStringLiteral("Import audio files"));
    EXPECT_TRUE(log.contains(QStringLiteral("No import queue yet: 1 file(s) not imported")));
}

TEST_F(Palette, SwitchingTheLanguageWhileOpenShowsAllCommandsInTheNewLanguageAndKeepsTheText) {
    open();
    type(QStringLiteral("go"));
    // Moves to row 1, so that keeping the highlight can be told from resetting it to the first
    // row.
    key(Qt::Key_Down);
    ASSERT_EQ(shownTitles().size(), 6);
    // Changing the language is asynchronous, so the test waits for it to succeed before it lets
    // the widgets catch up.
    ASSERT_TRUE(QCoro::waitFor(root().get<LocaleNotifier>().setLocale(QStringLiteral("es"))));
    settle();
    ASSERT_NE(palette(), nullptr);
    EXPECT_EQ(palette()->searchField()->text(), QStringLiteral("go"));
    const QStringList titles = shownTitles();
    // All fifteen commands are back although the field still holds "go": the new list is not
    // filtered until the text changes again.
    ASSERT_EQ(titles.size(), 15);
    EXPECT_EQ(titles.first(), QStringLiteral("Ir a Biblioteca"));
    EXPECT_EQ(titles.last(), QStringLiteral("Abrir Flow Designer"));
    EXPECT_EQ(palette()->headerTexts(), (QStringList{QStringLiteral("NAVEGACIÓN"), QStringLiteral("ACCIONES"),
                                                     QStringLiteral("HERRAMIENTAS")}));
    EXPECT_EQ(selectedRow(), 1) << "the highlight stays";
    EXPECT_EQ(palette()->searchField()->placeholderText(), QStringLiteral("Buscar acciones, tracks, secciones..."));

    type(QStringLiteral("a"));
    EXPECT_TRUE(shownTitles().isEmpty()) << "'goa' matches nothing";
    EXPECT_TRUE(palette()->showsNoResults());
}

TEST(PaletteTexts, SpanishFilteringMatchesTheSpanishGroupTexts) {
    const AppLocalizationsEs es;
    DesktopCommandPaletteState state;
    // Works on the palette's state alone, with no window or root, so a failure here points to the
    // texts or the filter and not to the widgets.
    state.setCommands(DesktopCommandPaletteState::buildCommandItems(es, {}));
    // The first two queries match group names and return whole groups, the second with an accented
    // capital. "rueda" finds the Camelot wheel under both navigation and tools, and "carpeta" a
    // single action.
    const struct {
        const char* query;
        int count;
        const char* first;
    } cases[] = {{"herramientas", 3, "Sugerencias inteligentes"},
                 {"NAVEGACIÓN", 6, "Ir a Biblioteca"},
                 {"rueda", 2, "Ir a Rueda Camelot"},
                 {"carpeta", 1, "Importar carpeta completa"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        state.onSearch(QString::fromUtf8(c.query));
        // Also protects the next line, as first() must not be called on an empty list.
        ASSERT_EQ(state.filteredCommands().size(), c.count);
        EXPECT_EQ(state.filteredCommands().first().title, QString::fromUtf8(c.first));
    }
}

TEST(PaletteScreenshots, PaletteOverTheShellInBothLanguages) {
    for (const char* language : {"en", "es"}) {
        TestRoot t;
        t.root().get<LocaleNotifier>().setSystemLanguages({QString::fromLatin1(language)});
        installPaletteShellHooks(t.root().get<ShellHooks>(), t.root());
        DesktopShell shell(t.root());
        shell.resize(1400, 900);
        shell.show();
        // Opened directly instead of with Ctrl+K, so the pictures do not depend on the window
        // becoming active.
        OverlayLayer* layer = DesktopCommandPalette::open(t.root(), &shell);
        // Lets pending layout and paint events run before the first picture.
        QTest::qWait(1);
        const QString name = QStringLiteral("command_palette_%1").arg(QString::fromLatin1(language));
        EXPECT_FALSE(saveScreenshot(shell, QSize(1400, 900), name).isEmpty());
        // The rest of the list, scrolled to its end.
        QScrollBar* bar = layer->card()->findChild<QScrollArea*>()->verticalScrollBar();
        bar->setValue(bar->maximum());
        EXPECT_FALSE(saveScreenshot(shell, QSize(1400, 900), name + QStringLiteral("_end")).isEmpty());
        // The cast needs no check because the layer was returned by the palette's own open().
        // Setting the text signals a change like typing does, so the list is filtered before the
        // last picture.
        static_cast<DesktopCommandPalette*>(layer->card())->searchField()->setText(QStringLiteral("camelot"));
        EXPECT_FALSE(saveScreenshot(shell, QSize(1400, 900), name + QStringLiteral("_filtered")).isEmpty());
    }
}

} // namespace

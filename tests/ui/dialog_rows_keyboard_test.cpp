// The rows, cards and chips of the library's dialogs from the keyboard alone: each takes the
// focus with the ring where the keys land, Space ticks or chooses it (never the dialog's Save by
// surprise, never a written file), Down from a search goes into its results, and Enter is the
// dialog's main action, on a row or card too.

#include "l10n/app_localizations.h"
#include "platform/file_dialogs.h"
#include "providers/saved_sessions_provider.h"
#include "services/folders_service.h"
#include "track_dialogs/track_dialogs_fixture.h"
#include "ui/desktop/export/desktop_export_dialog.h"
#include "ui/desktop/library/desktop_add_to_session_dialog.h"
#include "ui/desktop/library/desktop_edit_dialog.h"
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/library/genre_picker.h"
#include "ui/desktop/library_tree/desktop_assign_folder_dialog.h"
#include "ui/desktop/library_tree/desktop_folder_edit_dialog.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/focus_ring.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace dialog_rows_keyboard_test {

QString focusName() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("<none>");
}

// Answers the folder question with a folder of the test's own.
class ChosenFolder : public FileDialogs {
public:
    explicit ChosenFolder(QString folder) : m_folder(std::move(folder)) {}
    QCoro::Task<QStringList> openFiles(QString, QStringList) override { co_return QStringList(); }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString) override { co_return m_folder; }

private:
    QString m_folder;
};

class DialogRows : public ::testing::Test {
protected:
    void SetUp() override {
        ring = new FocusRing(f.window.get());
        f.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : f.window.get(), key, modifiers);
        LibraryFixture::settle();
    }
    void type(const QString& text) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        LibraryFixture::settle();
    }
    bool tabTo(const char* name) {
        for (int i = 0; i < 60 && focusName() != QLatin1String(name); ++i) {
            press(Qt::Key_Tab);
        }
        return focusName() == QLatin1String(name);
    }
    OverlayLayer* topLayer() {
        const QList<OverlayLayer*> open = OverlayLayer::openModals(f.window.get());
        return open.isEmpty() ? nullptr : open.last();
    }
    // The focused control, checked to be ringed where the eye sees it: pixels of the ring's colour
    // all around it, on the window as painted.
    void expectRingedWhereSeen(QWidget* control) {
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(ring->ringed(), control) << control->objectName().toStdString();
        const QImage shot = f.window->grab().toImage();
        const QRect box(control->mapTo(f.window.get(), QPoint(0, 0)), control->size());
        const QColor want = FocusRing::color();
        const auto ringAt = [&](QPoint p) {
            const QColor c = shot.pixelColor(p * shot.devicePixelRatio());
            return std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
                   std::abs(c.blue() - want.blue()) < 40;
        };
        // Along each side, within the ring's reach of the control's edge.
        const auto sideShows = [&](auto pointAt) {
            for (int along = 12; along < 40; ++along) {
                for (int off = -FocusRing::kGap - FocusRing::kWidth - 1; off <= FocusRing::kWidth + 1;
                     ++off) {
                    if (ringAt(pointAt(along, off))) {
                        return true;
                    }
                }
            }
            return false;
        };
        EXPECT_TRUE(sideShows([&](int a, int o) { return QPoint(box.left() + a, box.top() + o); })) << "top";
        EXPECT_TRUE(sideShows([&](int a, int o) { return QPoint(box.left() + a, box.bottom() - o); }))
            << "bottom";
        EXPECT_TRUE(sideShows([&](int a, int o) { return QPoint(box.left() + o, box.top() + a / 4); }))
            << "left";
    }

    TrackDialogsFixture f;
    FocusRing* ring = nullptr;
};

TEST_F(DialogRows, FoldersAreTickedWithSpaceSavedWithEnterAndANewOneIsMadeWithEnter) {
    FoldersService& folders = f.root().get<FoldersService>();
    const QString crates = QCoro::waitFor(folders.createFolder(QStringLiteral("Crates"))).id;
    const QString peak = QCoro::waitFor(folders.createFolder(QStringLiteral("Peak"))).id;
    f.addTrack(TrackDialogsFixture::analysis());
    fireAndForget(DesktopAssignFolderDialog::show(f.root(), f.window.get(), QStringLiteral("t1"),
                                                  QStringLiteral("Night")),
                  "test");
    LibraryFixture::settle();
    auto* dialog = qobject_cast<DesktopAssignFolderDialog*>(topLayer() ? topLayer()->card() : nullptr);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), dialog->node(crates)) << "the first row takes the focus";
    expectRingedWhereSeen(dialog->node(crates));

    // Space ticks the row; the rows are made afresh and the keys stay on the same folder.
    press(Qt::Key_Space);
    EXPECT_EQ(dialog->assignment().tick(crates), FolderAssignment::Tick::ticked);
    ASSERT_EQ(QApplication::focusWidget(), dialog->node(crates));
    EXPECT_EQ(ring->ringed(), dialog->node(crates));
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog->node(peak));
    press(Qt::Key_Space);
    EXPECT_EQ(dialog->assignment().tick(peak), FolderAssignment::Tick::ticked);
    press(Qt::Key_Space);
    EXPECT_EQ(dialog->assignment().tick(peak), FolderAssignment::Tick::unticked);
    press(Qt::Key_Space);

    // "+ Root folder": a name and Enter make the folder; Enter without a name makes nothing.
    ASSERT_TRUE(tabTo("rootFolderButton"));
    press(Qt::Key_Space);
    auto* edit = qobject_cast<DesktopFolderEditDialog*>(topLayer()->card());
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), edit->nameField());
    press(Qt::Key_Return);
    EXPECT_EQ(topLayer()->card(), edit);
    type(QStringLiteral("Warm Up"));
    press(Qt::Key_Return);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return topLayer() && topLayer()->card() == dialog; }));
    ASSERT_EQ(folders.folders().size(), 3);
    EXPECT_EQ(folders.folders().last().name, QStringLiteral("Warm Up"));
    EXPECT_EQ(dialog->nodes().size(), 3);
    EXPECT_EQ(focusName(), QStringLiteral("rootFolderButton")) << "back where it was";
    // Escape leaves the new folder's dialog without a folder.
    press(Qt::Key_Space);
    type(QStringLiteral("Never"));
    press(Qt::Key_Escape);
    EXPECT_EQ(topLayer()->card(), dialog);
    EXPECT_EQ(folders.folders().size(), 3);

    // Enter on a ticked row is the dialog's Save, as anywhere in it: it stores what the keys
    // ticked and unticks nothing.
    ASSERT_TRUE(tabTo("saveButton"));
    dialog->node(peak)->setFocus(Qt::BacktabFocusReason);
    ASSERT_EQ(dialog->assignment().tick(peak), FolderAssignment::Tick::ticked);
    press(Qt::Key_Return);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return topLayer() == nullptr; }));
    QStringList assigned = folders.getFoldersForTrack(QStringLiteral("t1"));
    assigned.sort();
    QStringList expected{crates, peak};
    expected.sort();
    EXPECT_EQ(assigned, expected);
}

TEST_F(DialogRows, TheGenreIsChosenAmongTheSearchResultsAndNeverSavedByTheSearchsEnter) {
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis());
    QPointer<DesktopEditDialog> dialog = DesktopEditDialog::show(f.root(), f.window.get(), track);
    LibraryFixture::settle();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(tabTo("genreSearchField"));
    type(QStringLiteral("melodic"));
    GenreChipFlow* chips = dialog->genrePicker()->chipFlow();
    ASSERT_GE(chips->chips().size(), 2);

    // Enter and Down in the search go into the results: nothing is saved, nothing chosen yet.
    const QString before = dialog->form().genre;
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Down}) {
        dialog->genrePicker()->searchField()->setFocus(Qt::TabFocusReason);
        press(key);
        ASSERT_TRUE(dialog) << "the dialog is still open";
        EXPECT_EQ(topLayer()->card(), dialog.data());
        ASSERT_EQ(QApplication::focusWidget(), chips);
        EXPECT_EQ(chips->currentIndex(), 0);
        EXPECT_EQ(dialog->form().genre, before);
    }
    EXPECT_FALSE(f.storedOverride());
    // Up from the first line goes back to the search.
    press(Qt::Key_Up);
    ASSERT_EQ(QApplication::focusWidget(), dialog->genrePicker()->searchField());
    press(Qt::Key_Down);
    press(Qt::Key_Right);
    EXPECT_EQ(chips->currentIndex(), 1);
    const QString second = chips->chips().at(1).text;
    press(Qt::Key_Space);
    EXPECT_EQ(dialog->form().genre, second);
    EXPECT_TRUE(chips->chips().at(1).selected);
    EXPECT_EQ(chips->currentIndex(), 1) << "the keys stay on the chosen chip";

    // The dialog's own Enter (Ctrl+Enter too) saves the chosen genre.
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return topLayer() == nullptr; }));
    ASSERT_TRUE(f.storedOverride());
    EXPECT_EQ(f.storedOverride()->style, second);
}

// In the track edit dialog Enter is its Save wherever the keys are, on a genre tab or a chip
// too; only Space chooses the tab or chip under the focus.
TEST_F(DialogRows, OnTheEditDialogsTabsAndChipsSpaceChoosesAndEnterSaves) {
    struct Case {
        const char* control;
        Qt::Key away; // off the one chosen now, then back onto it
        Qt::Key back;
        QString (*chosen)(const DesktopEditDialog&);            // what the form holds of the control
        std::optional<QString> (*stored)(const TrackOverride&); // null: a view, nothing stored
    };
    const Case cases[] = {
        {"genreFamilyTab", Qt::Key_Right, Qt::Key_Left,
         [](const DesktopEditDialog& d) { return d.form().selectedFamily.value_or(QString()); }, nullptr},
        {"genreChipFlow", Qt::Key_Right, Qt::Key_Left,
         [](const DesktopEditDialog& d) { return d.form().genre; },
         [](const TrackOverride& o) { return o.style; }},
        {"editEnergyChips", Qt::Key_Left, Qt::Key_Right,
         [](const DesktopEditDialog& d) { return d.form().energy; },
         [](const TrackOverride& o) { return o.energy; }},
        {"editTypeChips", Qt::Key_Right, Qt::Key_Left,
         [](const DesktopEditDialog& d) { return d.form().trackType; },
         [](const TrackOverride& o) { return o.trackType; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        QPointer<DesktopEditDialog> dialog =
            DesktopEditDialog::show(f.root(), f.window.get(), f.addTrack(TrackDialogsFixture::analysis()));
        LibraryFixture::settle();
        ASSERT_TRUE(dialog);
        ASSERT_EQ(focusName(), QStringLiteral("editTitleField"));
        press(Qt::Key_End);
        type(QStringLiteral("!"));
        const QString title = dialog->form().title;
        ASSERT_TRUE(tabTo(c.control));
        const QString before = c.chosen(*dialog);
        press(c.away);
        press(Qt::Key_Space);
        const QString spaced = c.chosen(*dialog);
        EXPECT_NE(spaced, before) << "Space chooses";
        ASSERT_TRUE(dialog);
        EXPECT_EQ(topLayer()->card(), dialog.data()) << "Space never saves";

        press(c.back);
        ASSERT_EQ(focusName(), QString::fromLatin1(c.control));
        press(Qt::Key_Return);
        ASSERT_TRUE(LibraryFixture::waitUntil([&] { return topLayer() == nullptr; })) << "Enter saves";
        const std::optional<TrackOverride> stored = f.storedOverride();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title, title);
        if (c.stored) {
            EXPECT_EQ(c.stored(*stored), spaced) << "what Space chose, not what Enter was on";
        }
    }
}

TEST_F(DialogRows, ASessionCardShowsTheRingAndAddsWithEnter) {
    SavedSessionsNotifier& sessions = f.root().get<SavedSessionsNotifier>();
    for (const char* name : {"Warmup", "Peak"}) {
        QCoro::waitFor(sessions.addSession(
            SavedSession(QString::fromLatin1(name), QString::fromLatin1(name), Timestamp::now(), {})));
    }
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis());
    fireAndForget(DesktopAddToSessionDialog::show(f.root(), f.window.get(), track), "test");
    LibraryFixture::settle();
    auto* dialog = qobject_cast<DesktopAddToSessionDialog*>(topLayer() ? topLayer()->card() : nullptr);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->cards().size(), 2);
    ASSERT_EQ(QApplication::focusWidget(), dialog->cards().first());
    expectRingedWhereSeen(dialog->cards().first());
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dialog->cards().last());
    expectRingedWhereSeen(dialog->cards().last());
    press(Qt::Key_Return);
    EXPECT_EQ(topLayer(), nullptr);
    const QList<SavedSession>& stored = sessions.state();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_TRUE(stored.at(0).tracks.isEmpty());
    ASSERT_EQ(stored.at(1).tracks.size(), 1) << "the second card's session";
    EXPECT_EQ(stored.at(1).tracks.first().id, track.id);
}

TEST_F(DialogRows, SpaceOnAnExportFormatCardChoosesItAndEnterOnExportWritesIt) {
    QTemporaryDir out;
    f.root().get<FileDialogsSlot>().set(std::make_unique<ChosenFolder>(out.path()));
    QCoro::Task<std::optional<ExportResult>> task = DesktopExportDialog::show(
        f.root(), f.window.get(), QStringLiteral("Keys"), {f.addTrack(TrackDialogsFixture::analysis())});
    LibraryFixture::settle();
    auto* dialog = qobject_cast<DesktopExportDialog*>(topLayer() ? topLayer()->card() : nullptr);
    ASSERT_NE(dialog, nullptr);
    dialog->folderRow()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Space);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return dialog->state().exportDirectory == out.path(); }));
    QWidget* m3u = dialog->formatCard(ExportFormat::m3u);
    m3u->setFocus(Qt::TabFocusReason);
    expectRingedWhereSeen(m3u);
    press(Qt::Key_Space);
    EXPECT_EQ(dialog->state().selectedFormat, ExportFormat::m3u);
    LibraryFixture::settle();
    EXPECT_FALSE(task.isReady()) << "choosing a card writes nothing";
    EXPECT_TRUE(QDir(out.path()).isEmpty());
    // Enter on another card chooses that one, as Space does, and writes nothing either; Enter on
    // Export writes the format chosen last.
    dialog->formatCard(ExportFormat::csv)->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_EQ(dialog->state().selectedFormat, ExportFormat::csv);
    LibraryFixture::settle();
    EXPECT_FALSE(task.isReady()) << "Enter on a card writes nothing";
    EXPECT_TRUE(QDir(out.path()).isEmpty());
    dialog->exportButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return task.isReady(); }))
        << "Enter on Export exported nothing";
    const std::optional<ExportResult> result = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(result && result->success);
    EXPECT_EQ(result->format, ExportFormat::csv);
    ASSERT_TRUE(result->filePath);
    EXPECT_TRUE(result->filePath->startsWith(out.path()));
    EXPECT_TRUE(QFile::exists(*result->filePath));
}

} // namespace dialog_rows_keyboard_test

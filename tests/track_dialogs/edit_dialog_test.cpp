/*
 * Opens the track edit dialog over a fixture window, drives it with simulated clicks, keys and
 * direct calls, and checks both what it displays and which override ends up stored. EditDialogTest
 * supplies the fixture and the opening step; IdentifyDialogTest adds a loopback HTTP server, and
 * serve() has to run before a test asks for an identification or a cover. Closed dialogs go away
 * by deferred deletion, so tests that check for closing hold a QPointer and flush the pending
 * deletions. Stored edits are read back through the fixture, where nullopt means that nothing is
 * stored for that track.
 */
#include "ui/desktop/library/desktop_edit_dialog.h"

#include "platform/debug_console.h"
#include "providers/library_table_state.h"
#include "services/artwork_service.h"
#include "services/identify_service.h"
#include "support/qt_print.h"
#include "support/test_data.h"
#include "track_dialogs_fixture.h"
#include "ui/desktop/library/edit_dialog_parts.h"
#include "ui/desktop/library/genre_picker.h"
#include "ui/desktop/library/track_identify_section.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/tinted_pill.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// processEvents() alone does not deliver deferred deletions when no event loop is running, so they
// are sent explicitly. Without the second call a closed dialog would still be alive when a test
// checks its QPointer.
void flushDeletes() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Finds the chip by id and clicks the middle of its rectangle inside the shared widget. An empty
// id is valid and picks the chip whose id is empty. An unknown id fails the test here, so that a
// missing chip is not mistaken for a click without effect.
void clickChip(EditChoiceChips* chips, const QString& id) {
    for (int i = 0; i < chips->choices().size(); ++i) {
        if (chips->choices().at(i).id == id) {
            QTest::mouseClick(chips, Qt::LeftButton, {}, chips->chipRect(i).center());
            return;
        }
    }
    ADD_FAILURE() << "no chip " << id.toStdString();
}

// Keeps the order in which the flow lists its chips; callers rely on it when they look at the
// first text.
QStringList chipTexts(const GenrePicker* picker) {
    QStringList texts;
    for (const GenreChipFlow::Chip& chip : picker->chipFlow()->chips()) {
        texts.append(chip.text);
    }
    return texts;
}

// A PNG of exactly `size` bytes: a decoder stops at the picture's end, so padding keeps it a
// picture while its length is chosen.
QByteArray pngOfLength(qsizetype size) {
    // The requested size must be at least the length of the encoded 4x4 picture, since padding can
    // only lengthen it.
    QByteArray bytes = pngBytes(QSize(4, 4), QColor(200, 40, 40));
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

class EditDialogTest : public ::testing::Test {
protected:
    // Lets the window settle before returning, so callers can query visibility at once. The dialog
    // deletes itself after it closes, so the returned pointer must not be used after that unless
    // it is held in a QPointer.
    DesktopEditDialog* open(const TrackMeta& track) {
        DesktopEditDialog* dialog = DesktopEditDialog::show(f.root(), f.window.get(), track);
        LibraryFixture::settle();
        return dialog;
    }

    TrackDialogsFixture f;
};

} // namespace

// Covers one full edit: marks appear and vanish with the values, then the save stores only the
// fields that differ from the analysis.
TEST_F(EditDialogTest, MarksFollowTheEditsAndSaveWritesTheDifferences) {
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis(f.audioFile()));
    QPointer<DesktopEditDialog> dialog = open(track);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(OverlayLayer::openModals(f.window.get()).size(), 1);
    EXPECT_FALSE(dialog->modifiedBadge()->isVisibleTo(dialog));
    EXPECT_FALSE(dialog->restoreAllButton()->isVisibleTo(dialog));
    ASSERT_TRUE(dialog->fileFacts());
    ASSERT_TRUE(dialog->pathRow());
    ASSERT_TRUE(dialog->identifySection());
    EXPECT_EQ(dialog->energyChips()->selected(), QStringLiteral("high"));
    // selected() returns the stored value even when it matches no chip, so an unfamiliar type is
    // kept until the user picks something else.
    EXPECT_EQ(dialog->typeChips()->selected(), QStringLiteral("peak")); // no chip is "peak"

    QTest::keyClicks(dialog->titleField(), QStringLiteral(" (Edit)"));
    EXPECT_TRUE(dialog->modifiedBadge()->isVisibleTo(dialog));
    EXPECT_TRUE(dialog->titleOriginalBadge()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->titleOriginalBadge()->text(), QStringLiteral("Original: Night Drive"));
    EXPECT_TRUE(dialog->titleRestore()->isVisible());
    // Restoring the only changed field also hides the modified badge: the badge depends on the
    // current values, not on whether something was ever typed.
    dialog->titleRestore()->trigger();
    EXPECT_EQ(dialog->titleField()->text(), QStringLiteral("Night Drive"));
    EXPECT_FALSE(dialog->modifiedBadge()->isVisibleTo(dialog));

    dialog->titleField()->setText(QStringLiteral("Night Drive (Edit)"));
    clickChip(dialog->energyChips(), QStringLiteral("very_high"));
    EXPECT_TRUE(dialog->energyMark()->isVisibleTo(dialog));
    clickChip(dialog->typeChips(), QString()); // AUTO
    // The outer spaces are there to be trimmed: the save is expected to store "long intro".
    dialog->notesField()->setPlainText(QStringLiteral("  long intro  "));
    // The copy line puts the path on the clipboard and says so.
    QTest::mouseClick(dialog->pathRow(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), f.dir.filePath(QStringLiteral("Night Drive.mp3")));
    // Must be an assertion that stops the test, because last() on an empty list is undefined.
    ASSERT_FALSE(f.notices->requested().isEmpty());
    EXPECT_EQ(f.notices->requested().last().text, QStringLiteral("Path copied to clipboard"));

    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    TrackOverride expected;
    expected.title = QStringLiteral("Night Drive (Edit)");
    expected.energy = QStringLiteral("very_high");
    expected.notes = QStringLiteral("long intro");
    // The AUTO chip has an empty id, and that empty value is what the save records for the type.
    expected.trackType = QString();
    EXPECT_EQ(f.storedOverride(), expected);
    // It closes once the store has written the edit.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll runs the pending deletions itself; the QPointer turns null once the dialog
            // is destroyed, which ends the wait.
            flushDeletes();
            return !dialog;
        },
        60000));
    EXPECT_TRUE(OverlayLayer::openModals(f.window.get()).isEmpty());
}

// Restoring everything clears the style and title overrides, but the beat grid values have to
// survive, including one changed after the dialog was opened.
TEST_F(EditDialogTest, RestoreAllThenSaveKeepsOnlyTheBeatGrid) {
    TrackOverride o;
    o.style = QStringLiteral("Deep House");
    o.title = QStringLiteral("Mine");
    o.bpmAdjust = 0.5;
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis(), o);
    DesktopEditDialog* dialog = open(track);
    // An overridden genre is marked against the analysis's own at opening.
    EXPECT_TRUE(dialog->modifiedBadge()->isVisibleTo(dialog));
    EXPECT_TRUE(dialog->genreOriginalBadge()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->genreOriginalBadge()->text(), QStringLiteral("Original: Melodic Techno"));
    // The family follows the overridden genre: "Deep House" selects House, although the analysis's
    // "Melodic Techno" belongs to Techno.
    EXPECT_EQ(dialog->form().selectedFamily, QStringLiteral("House"));
    ASSERT_TRUE(dialog->restoreAllButton()->isVisibleTo(dialog));
    // No path: no identification; no notes, no facts path line.
    EXPECT_EQ(dialog->identifySection(), nullptr);
    EXPECT_EQ(dialog->pathRow(), nullptr);

    // A beat grid adjusted elsewhere while the dialog is open survives the save.
    TrackOverride adjusted = o;
    // The stored override now holds style, title, bpmAdjust 0.5 and beatOffset 0.125, while the
    // dialog was opened without the offset. Expecting 0.125 after the save proves that the save
    // starts from the current override and not from the one seen at opening.
    adjusted.beatOffset = 0.125;
    QCoro::waitFor(f.root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("t1"), adjusted));
    QTest::mouseClick(dialog->restoreAllButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->titleField()->text(), QStringLiteral("Night Drive"));
    EXPECT_FALSE(dialog->modifiedBadge()->isVisibleTo(dialog));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    TrackOverride expected;
    expected.bpmAdjust = 0.5;
    expected.beatOffset = 0.125;
    EXPECT_EQ(f.storedOverride(), expected);
}

TEST_F(EditDialogTest, ClosingWithoutSaveWritesNothing) {
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis());
    // Each way of closing destroys its dialog, so every pass opens a new one and changes the title
    // first; otherwise there would be nothing to discard.
    for (const char* way : {"cancel", "close", "escape"}) {
        SCOPED_TRACE(way);
        QPointer<DesktopEditDialog> dialog = open(track);
        dialog->titleField()->setText(QStringLiteral("Changed"));
        if (QString::fromLatin1(way) == u"cancel") {
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        } else if (QString::fromLatin1(way) == u"close") {
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        } else {
            // Escape is sent to the open modal of the overlay layer, not to the dialog widget
            // itself.
            QTest::keyClick(OverlayLayer::openModals(f.window.get()).first(), Qt::Key_Escape);
        }
        flushDeletes();
        EXPECT_FALSE(dialog);
        EXPECT_EQ(f.storedOverride(), std::nullopt);
    }
}

// The displayed name is only a fallback, so it must not count as an edit: "s02.mp3" shows as
// "s02", and saving it untouched may not store "s02" as a title.
TEST_F(EditDialogTest, AnUntaggedTrackFromTheTableOpensUnmodifiedAndSavesNoEdit) {
    // Untagged, and tagged with an empty title: both show the file name without its extension.
    for (const std::optional<QString>& tag : {std::optional<QString>(), std::optional<QString>(QString())}) {
        AudioAnalysis a = TrackDialogsFixture::analysis();
        a.track.fileName = QStringLiteral("s02.mp3");
        a.track.title = tag;
        // The second pass adds a track under the same default id, which replaces the first one;
        // the row count therefore stays at 1.
        f.addTrack(a);
        const QList<TrackMeta>& rows = f.root().get<FilteredSortedTracksProvider>().get();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().title, QStringLiteral("s02"));
        // Opens the row as the table provides it, with the fallback title already filled in.
        DesktopEditDialog* dialog = open(rows.first());
        EXPECT_EQ(dialog->titleField()->text(), QStringLiteral("s02"));
        EXPECT_FALSE(dialog->modifiedBadge()->isVisibleTo(dialog));
        dialog->save();
        EXPECT_EQ(f.storedOverride(), std::nullopt);
    }
}

TEST_F(EditDialogTest, TrackWithoutAnalysisAndBlankTitle) {
    // Built by hand and not added to the fixture, so there is no analysis for this id and the
    // dialog has no file facts to show.
    TrackMeta track(QStringLiteral("lost"), QStringLiteral("Lost Song.flac"), QStringLiteral("Lost Song"),
                    QString(), QStringLiteral("medium"), QStringLiteral("0%"), std::chrono::milliseconds(0));
    DesktopEditDialog* dialog = open(track);
    EXPECT_EQ(dialog->fileFacts(), nullptr);
    EXPECT_EQ(dialog->form().originalTitle, QStringLiteral("Lost Song"));
    EXPECT_FALSE(dialog->modifiedBadge()->isVisibleTo(dialog));
    // The popular genres stand in when there is no family to show.
    EXPECT_EQ(chipTexts(dialog->genrePicker()).size(), 22);
    // A blank title differs from the original, so the badge appears, yet it trims to nothing and
    // the save stores no override.
    dialog->titleField()->setText(QStringLiteral("   "));
    EXPECT_TRUE(dialog->modifiedBadge()->isVisibleTo(dialog));
    dialog->save();
    EXPECT_EQ(f.storedOverride(QStringLiteral("lost")), std::nullopt);
}

// Checks that the tab choice, the search and the chips keep their own state: a search covers all
// families and hides the tabs without losing the chosen one.
TEST_F(EditDialogTest, GenrePickerSearchTabsAndChips) {
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis());
    DesktopEditDialog* dialog = open(track);
    GenrePicker* picker = dialog->genrePicker();
    ASSERT_FALSE(picker->tabs().isEmpty());
    // The analysis's genre is "Melodic Techno", so its family comes first and is both selected and
    // marked as original. The two flags can part later, when another tab is chosen.
    EXPECT_EQ(picker->tabs().first()->label(), QStringLiteral("Techno"));
    EXPECT_TRUE(picker->tabs().first()->isSelected());
    EXPECT_TRUE(picker->tabs().first()->isOriginal());

    // Choose the House tab, search, clear: the tab is still chosen.
    FamilyTab* house = nullptr;
    for (FamilyTab* tab : picker->tabs()) {
        if (tab->label() == u"House") {
            house = tab;
        }
    }
    ASSERT_TRUE(house);
    // The signal is emitted directly, so the test does not depend on where the tab lies in its
    // row.
    Q_EMIT house->tapped();
    EXPECT_TRUE(house->isSelected());
    QTest::keyClicks(picker->searchField(), QStringLiteral("speed garage"));
    EXPECT_FALSE(picker->tabRow()->isVisibleTo(dialog));
    EXPECT_EQ(chipTexts(picker), (QStringList{QStringLiteral("Speed Garage")})); // listed under two families, one chip
    picker->searchField()->clear();
    EXPECT_TRUE(picker->tabRow()->isVisibleTo(dialog));
    EXPECT_TRUE(house->isSelected());
    EXPECT_EQ(chipTexts(picker).first(), QStringLiteral("House"));

    // A chip click sets the genre exactly as listed; the badge shows the analysis's genre.
    GenreChipFlow* flow = picker->chipFlow();
    // The House family lists "House" first and "Deep House" second, so index 1 is expected to set
    // "Deep House". The rectangles have floating-point coordinates, hence the conversion to a
    // whole point.
    QTest::mouseClick(flow, Qt::LeftButton, {}, flow->chipRects().at(1).center().toPoint());
    EXPECT_EQ(dialog->form().genre, QStringLiteral("Deep House"));
    EXPECT_TRUE(flow->chips().at(1).selected);
    EXPECT_TRUE(dialog->genreOriginalBadge()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->form().selectedFamily, QStringLiteral("House"));
}

namespace {

// Adds a local backend to the dialog tests. Its handlers run on server threads, so whatever they
// share with the test body has to be atomic.
class IdentifyDialogTest : public EditDialogTest {
protected:
    // Registers both routes before starting the server, then points the application's backend at
    // it. The caller decides only how /recognize answers; /cover behaves the same in each test.
    void serve(std::function<void(const httplib::Request&, httplib::Response&)> recognize) {
        m_server.server().Post("/recognize", [recognize](const httplib::Request& req, httplib::Response& res) {
            recognize(req, res);
        });
        m_server.server().Get(R"(/cover/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            ++m_coverRequests;
            const int size = std::stoi(req.matches[1].str());
            // The number in the path sets the body length: /cover/5001 gives a PNG of 5001 bytes.
            // Zero gives 6000 bytes that are no picture, long enough to pass the size limit, so a
            // refusal can only come from the content. Both are announced as image/png.
            const QByteArray body = size == 0 ? QByteArray(6000, 'j') : pngOfLength(size);
            res.set_content(body.toStdString(), "image/png");
        });
        m_server.start();
        f.root().get<ApiConfig>().setBackend(m_server.url());
    }
    std::string coverUrl(int size) const { return (m_server.url() + QStringLiteral("/cover/%1").arg(size)).toStdString(); }

    // A failed assertion here leaves only this helper, not the calling test, so callers still have
    // to check the result or the error afterwards.
    static void waitIdle(TrackIdentifySection* section) {
        ASSERT_TRUE(LibraryFixture::waitUntil([section] { return !section->isIdentifying(); }));
    }

    // Members of this class are destroyed before the inherited fixture, so the server goes before
    // the application objects that talk to it.
    LoopbackServer m_server;
    // Counts cover downloads, which lets a test prove that none has been made.
    std::atomic<int> m_coverRequests{0};
};

} // namespace

// Follows a result through its three stages: shown in the panel, copied into the form by Apply,
// and stored by Save. Each stage is checked for not running ahead of the next.
TEST_F(IdentifyDialogTest, FoundResultIsShownAndAppliedOnlyOnRequest) {
    serve([this](const httplib::Request&, httplib::Response& res) {
        // The title carries markup to show that it is treated as literal text throughout. The
        // cover has 5001 bytes, the smallest size that is accepted.
        res.set_content(R"({"status":"found","title":"Real <b>Name</b>","artist":"Real Artist","album":"LP",)"
                        R"("label":"Label X","genre":"Afro House","artwork_url":")" +
                            coverUrl(5001) + "\"}",
                        "application/json");
    });
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis(f.audioFile()));
    DesktopEditDialog* dialog = open(track);
    TrackIdentifySection* section = dialog->identifySection();
    ASSERT_TRUE(section);
    EXPECT_FALSE(section->resultPanel()->isVisibleTo(dialog));

    QTest::mouseClick(section->button(), Qt::LeftButton);
    // The state changes within the click itself, before any answer can arrive; the disabled button
    // keeps the user from starting a second request.
    EXPECT_TRUE(section->isIdentifying());
    EXPECT_FALSE(section->button()->isEnabled());
    EXPECT_EQ(section->button()->text(), QStringLiteral("Identifying..."));
    waitIdle(section);
    ASSERT_TRUE(section->result());
    EXPECT_TRUE(section->resultPanel()->isVisibleTo(dialog));
    EXPECT_FALSE(section->errorRow()->isVisibleTo(dialog));
    auto* found = section->resultPanel()->findChild<QLabel*>(QStringLiteral("identifyFound"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->text(), QStringLiteral("Real Artist - Real <b>Name</b>"));
    // With automatic format detection QLabel could render the tags in the title as bold text, so
    // the format is checked as well as the string.
    EXPECT_EQ(found->textFormat(), Qt::PlainText);
    // Nothing changes before Apply, and nothing is stored before Save.
    EXPECT_EQ(dialog->titleField()->text(), QStringLiteral("Night Drive"));
    EXPECT_EQ(m_coverRequests.load(), 0);

    QTest::mouseClick(section->applyChip(), Qt::LeftButton);
    EXPECT_EQ(dialog->titleField()->text(), QStringLiteral("Real <b>Name</b>"));
    EXPECT_EQ(dialog->artistField()->text(), QStringLiteral("Real Artist"));
    EXPECT_EQ(dialog->form().genre, QStringLiteral("Afro House"));
    EXPECT_EQ(dialog->form().selectedFamily, QStringLiteral("House"));
    EXPECT_TRUE(dialog->modifiedBadge()->isVisibleTo(dialog));
    EXPECT_EQ(f.storedOverride(), std::nullopt);
    auto& artwork = f.root().get<DesktopArtworkService>();
    // Apply fills the fields at once, but the cover is downloaded in the background, so the cache
    // has to be polled.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return artwork.getCachedArtwork(QStringLiteral("t1")).has_value(); }));
    EXPECT_EQ(artwork.getCachedArtwork(QStringLiteral("t1"))->size(), 5001);
    EXPECT_TRUE(section->resultPanel()->isVisibleTo(dialog)); // the panel stays for another Apply

    dialog->save();
    const std::optional<TrackOverride> saved = f.storedOverride();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, QStringLiteral("Real <b>Name</b>"));
    EXPECT_EQ(saved->style, QStringLiteral("Afro House"));
    EXPECT_EQ(saved->artworkUrl, std::nullopt); // the address is never stored
}

// Two different failures, a valid "not_found" reply and a status 500 with a body that is not JSON,
// must lead to the same message and leave the button usable again.
TEST_F(IdentifyDialogTest, FailuresShowTheirMessage) {
    std::atomic<int> mode{0};
    serve([&mode](const httplib::Request&, httplib::Response& res) {
        if (mode == 0) {
            res.set_content(R"({"status":"not_found"})", "application/json");
        } else {
            res.status = 500;
            res.set_content("boom", "text/plain");
        }
    });
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis(f.audioFile()));
    for (int m : {0, 1}) {
        SCOPED_TRACE(m);
        // Set before the identification starts, because the handler reads it when the request
        // arrives.
        mode = m;
        DesktopEditDialog* dialog = open(track);
        TrackIdentifySection* section = dialog->identifySection();
        section->startIdentify();
        waitIdle(section);
        EXPECT_FALSE(section->result());
        EXPECT_EQ(section->error(), QStringLiteral("Could not identify the track"));
        EXPECT_TRUE(section->errorRow()->isVisibleTo(dialog));
        EXPECT_FALSE(section->resultPanel()->isVisibleTo(dialog));
        EXPECT_TRUE(section->button()->isEnabled());
        dialog->cancel();
        flushDeletes();
    }
}

// The handler counts each request and then blocks, which keeps the first one in flight while a
// second dialog tries its luck and the first dialog is closed.
TEST_F(IdentifyDialogTest, OneRequestAtATimeAndLateAnswersAreDropped) {
    std::atomic<int> requests{0};
    serve([this, &requests](const httplib::Request&, httplib::Response& res) {
        ++requests;
        m_server.holdUntilReleased();
        res.set_content(R"({"status":"found","title":"Late","artist":"Answer"})", "application/json");
    });
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis(f.audioFile()));
    QPointer<DesktopEditDialog> first = open(track);
    first->identifySection()->startIdentify();
    // Waits until the request has reached the server, so that the following steps really run while
    // it is pending.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return requests.load() == 1; }));

    // A second dialog meanwhile is answered at once with nothing: the service is busy.
    const TrackMeta other = f.addTrack(TrackDialogsFixture::analysis(f.audioFile(QStringLiteral("b.mp3"))), std::nullopt,
                                       QStringLiteral("t2"));
    DesktopEditDialog* second = open(other);
    second->identifySection()->startIdentify();
    // This returns although the first answer is still held back, so the second request was refused
    // and not queued behind it.
    waitIdle(second->identifySection());
    EXPECT_EQ(second->identifySection()->error(), QStringLiteral("Could not identify the track"));
    second->cancel();

    // The first closes while it waits; its answer goes nowhere.
    first->cancel();
    flushDeletes();
    EXPECT_FALSE(first);
    m_server.stop();
    auto& service = f.root().get<DesktopIdentifyService>();
    // Waits for the service to finish with the abandoned request; only then do the checks below
    // show that a late answer stored nothing. The count of 1 confirms that the second dialog never
    // reached the server.
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !service.isBusy(); }));
    EXPECT_EQ(requests.load(), 1);
    EXPECT_EQ(f.storedOverride(), std::nullopt);
    EXPECT_EQ(f.storedOverride(QStringLiteral("t2")), std::nullopt);
}

// The reply has no title, artist or cover address, and its genre is empty. Missing names become
// placeholders, while an empty genre leaves the form's genre and family as they were, and no cover
// is requested.
TEST_F(IdentifyDialogTest, DefaultsAndAnEmptyGenre) {
    serve([](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"found","genre":""})", "application/json");
    });
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis(f.audioFile()));
    DesktopEditDialog* dialog = open(track);
    TrackIdentifySection* section = dialog->identifySection();
    section->startIdentify();
    waitIdle(section);
    ASSERT_TRUE(section->result());
    Q_EMIT section->applyChip()->tapped();
    EXPECT_EQ(dialog->titleField()->text(), QStringLiteral("Unknown Title"));
    EXPECT_EQ(dialog->artistField()->text(), QStringLiteral("Unknown Artist"));
    EXPECT_EQ(dialog->form().genre, QStringLiteral("Melodic Techno"));
    EXPECT_EQ(dialog->form().selectedFamily, QStringLiteral("Techno"));
    EXPECT_EQ(m_coverRequests.load(), 0);
}

// Calls the artwork service directly, without a dialog, to pin down which downloads it keeps.
TEST_F(IdentifyDialogTest, IdentifiedArtworkIsCachedOnlyWhenLargeEnoughAndAPicture) {
    // Only the /cover route is needed here, so /recognize just answers 404.
    serve([](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    auto& artwork = f.root().get<DesktopArtworkService>();
    DebugLogCapture log;
    struct Case {
        int size; // 0: a body that is no picture
        bool cached;
    };
    // The limit lies between the first two: 5000 bytes are refused and 5001 are kept. The third
    // body is longer than both but cannot be decoded.
    const Case cases[] = {{5000, false}, {5001, true}, {0, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Each case gets its own id, art1 to art3, so a cover cached by one case cannot show up in
        // the next.
        const QString id = QStringLiteral("art%1").arg(++n);
        const bool cached =
            awaitResult(artwork.cacheIdentifiedArtwork(id, QUrl(QString::fromStdString(coverUrl(c.size)))));
        EXPECT_EQ(cached, c.cached);
        EXPECT_EQ(artwork.getCachedArtwork(id).has_value(), c.cached);
    }
    EXPECT_TRUE(log.contains(QStringLiteral("EditDialog: artwork cached 5001b from AudD")));
    // Only http and https leave the program; an error is logged, never thrown.
    EXPECT_FALSE(awaitResult(artwork.cacheIdentifiedArtwork(QStringLiteral("file"), QUrl::fromLocalFile(f.audioFile()))));
    // Only the start of the message is compared, as the error's own text follows it.
    EXPECT_TRUE(log.contains(QStringLiteral("EditDialog: artwork download error: ")));
}

namespace {

// A caption in capitals keeps its accents: the label is tall enough for the marks above the
// capitals (the top of "É" lies above the font's ascent), whether or not a badge beside it
// makes its row taller.
TEST(EditDialogCaptions, SpanishCapitalsKeepTheirAccentsInsideTheLabel) {
    // The language is given when the fixture is built, so this test creates its own instead of
    // using EditDialogTest, whose fixture takes the default.
    TrackDialogsFixture f("es");
    const TrackMeta track = f.addTrack(TrackDialogsFixture::analysis(f.audioFile()));
    QPointer<DesktopEditDialog> dialog = DesktopEditDialog::show(f.root(), f.window.get(), track);
    LibraryFixture::settle();
    ASSERT_TRUE(dialog);
    QStringList seen;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        const QString text = label->text();
        if (!(text == u"TÍTULO" || text == u"GÉNERO" || text == u"ENERGÍA")) {
            continue;
        }
        seen.append(text);
        const QFontMetrics metrics(label->font());
        // The rectangle is relative to the baseline: a negative top is the distance that the ink
        // rises above it.
        const QRect ink = metrics.boundingRect(text);
        // QLabel centres its line vertically in the contents rectangle.
        const QRect contents = label->contentsRect();
        // For example, with a line height of 16 and an ascent of 12, a label 20 high has its
        // baseline at (20 - 16) / 2 + 12 = 14, and ink with its top at -13 starts at 1, inside the
        // label. In a label 14 high the baseline is at 11 and the same ink starts at -2, which is
        // cut off.
        const int baseline = contents.top() + (contents.height() - metrics.height()) / 2 + metrics.ascent();
        EXPECT_GE(baseline + ink.top(), 0) << text.toStdString() << ": the accents are cut off";
        EXPECT_LE(baseline + ink.bottom(), label->height()) << text.toStdString();
    }
    // Proves that all three captions were found and measured, each once; without this the loop
    // would pass if no label matched. Sorting removes the dependence on the order of the child
    // widgets.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"ENERGÍA", "GÉNERO", "TÍTULO"}));
    dialog->cancel();
}

} // namespace

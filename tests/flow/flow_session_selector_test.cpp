#include "flow/flow_session_fixture.h"

#include "ui/desktop/flow/flow_bottom_bar.h"
#include "ui/desktop/flow/flow_session_selector.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace flow_session_selector_test {

class FlowSessionSelectorTest : public ::testing::Test {
public:
    FlowSessionSelectorTest() {
        f.setLibraryOf(24);
        f.root().get<ShellHooks>().showExportDialog =
            [this](const QString& name, const QList<TrackMeta>& tracks)
            -> QCoro::Task<std::optional<ShellExportResult>> {
            exported.append({name, tracks});
            co_return std::nullopt;
        };
        bar = f.place(new FlowBottomBar(f.root()), QSize(1000, FlowBottomBar::kHeight));
    }

    FlowSessionSelector* openSelector() {
        QTest::mouseClick(bar->loadButton(), Qt::LeftButton);
        FlowFixture::settle();
        return selector();
    }
    FlowSessionSelector* selector() {
        return qobject_cast<FlowSessionSelector*>(LibraryFixture::openDialog(&f.window, QStringLiteral("flowSessionSelector")));
    }
    static QStringList ids(int count, int from = 0) {
        QStringList out;
        for (int i = 0; i < count; ++i) {
            out.append(QStringLiteral("t%1").arg(from + i));
        }
        return out;
    }
    static void tap(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        FlowFixture::settle();
    }
    static void hover(QWidget* w) {
        FlowFixture::enter(w);
        FlowFixture::settle();
    }

    FlowSessionFixture f;
    FlowBottomBar* bar = nullptr;
    QList<std::pair<QString, QList<TrackMeta>>> exported;
};

TEST_F(FlowSessionSelectorTest, CountLineAndEmptyText) {
    FlowSessionSelector* s = openSelector();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->countLine(), QStringLiteral("0 saved sessions"));
    EXPECT_TRUE(s->showsEmptyText());
    DialogCard::finish(s);
    FlowFixture::settle();
    f.storeSessions({f.session("1", "One", ids(2))});
    s = openSelector();
    EXPECT_EQ(s->countLine(), QStringLiteral("1 saved session"));
    EXPECT_FALSE(s->showsEmptyText());
    DialogCard::finish(s);
    FlowFixture::settle();
    f.storeSessions({f.session("2", "Two", ids(1))});
    EXPECT_EQ(openSelector()->countLine(), QStringLiteral("2 saved sessions"));
}

TEST_F(FlowSessionSelectorTest, CardsSumUpTheirSessions) {
    QList<TrackMeta> tempos{f.libraryTrack("t0"), f.libraryTrack("t1"), f.libraryTrack("t2")};
    tempos[0].bpm = 124.4;
    tempos[1].bpm = 126.6;
    tempos[2].bpm = std::nullopt;
    tempos[0].displayStyle = QStringLiteral("house");
    tempos[1].displayStyle = QStringLiteral("techno");
    tempos[2].displayStyle = QString();
    SavedSession mixed(QStringLiteral("1"), QStringLiteral("Friday night set"),
                       Timestamp::fromDateTime(QDateTime(QDate(2026, 6, 13), QTime(20, 0))), tempos, std::nullopt,
                       QStringLiteral("club"));
    SavedSession single = f.session(QStringLiteral("2"), QStringLiteral("Solo"), ids(1));
    single.tracks[0].bpm = std::nullopt;
    SavedSession nine = f.session(QStringLiteral("3"), QStringLiteral("Nine"), ids(9));
    SavedSession ten = f.session(QStringLiteral("4"), QStringLiteral("Ten"), ids(10));
    SavedSession twenty = f.session(QStringLiteral("5"), QStringLiteral("Twenty"), ids(20));
    f.storeSessions({mixed, single, nine, ten, twenty});
    FlowSessionSelector* s = openSelector();
    const QList<FlowSessionCard*> cards = s->cards();
    ASSERT_EQ(cards.size(), 5);
    EXPECT_EQ(cards.at(0)->chipTexts(), (QStringList{"20min", "124–127 BPM", "House", "club"}));
    EXPECT_TRUE(cards.at(0)->showsCurve());
    EXPECT_EQ(cards.at(1)->chipTexts().mid(0, 2), (QStringList{"7min", "-- BPM"}));
    EXPECT_FALSE(cards.at(1)->showsCurve());
    EXPECT_EQ(cards.at(2)->chipTexts().first(), QStringLiteral("59min"));
    EXPECT_EQ(cards.at(3)->chipTexts().first(), QStringLiteral("1h 5m"));
    EXPECT_EQ(cards.at(4)->chipTexts().first(), QStringLiteral("2h 10m"));

    // Export closes the selector and hands the tracks under the cleaned name.
    hover(cards.at(0));
    ASSERT_NE(cards.at(0)->exportButton(), nullptr);
    EXPECT_TRUE(cards.at(0)->exportButton()->isVisible());
    tap(cards.at(0)->exportButton());
    EXPECT_EQ(selector(), nullptr);
    ASSERT_EQ(exported.size(), 1);
    EXPECT_EQ(exported.first().first, QStringLiteral("Friday_night_set"));
    EXPECT_EQ(exported.first().second.size(), 3);
    EXPECT_EQ(f.designer().state().trackCount(), 0);
}

TEST_F(FlowSessionSelectorTest, DeleteReopensTheSelectorWithoutTheSession) {
    f.storeSessions({f.session("1", "Keep", ids(2)), f.session("2", "Drop", ids(3))});
    f.designer().loadSession(f.root().get<SavedSessionsNotifier>().state().at(1));
    FlowSessionSelector* s = openSelector();
    FlowSessionCard* card = s->cards().at(1);
    hover(card);
    tap(card->deleteButton());
    FlowSessionSelector* again = selector();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, s);
    EXPECT_EQ(again->countLine(), QStringLiteral("1 saved session"));
    ASSERT_EQ(again->cards().size(), 1);
    EXPECT_EQ(again->cards().first()->session().name, QStringLiteral("Keep"));
    // The set on the canvas stays as it was.
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Drop"));
    EXPECT_EQ(f.designer().state().trackCount(), 3);
}

TEST_F(FlowSessionSelectorTest, UnsavedChangesAreNotReplacedSilently) {
    f.storeSessions({f.session("1", "Stored", ids(2))});
    // Saved and unchanged: loading acts at once.
    f.designer().loadSession(f.root().get<SavedSessionsNotifier>().state().first());
    ASSERT_FALSE(f.designer().state().isModified);
    FlowSessionSelector* s = openSelector();
    tap(s->cards().first());
    EXPECT_EQ(selector(), nullptr);
    EXPECT_EQ(LibraryFixture::openDialog(&f.window, QStringLiteral("flowDiscardConfirm")), nullptr);

    // Changed: asked first; Cancel keeps everything.
    f.designer().newSession(QStringLiteral("Mine"));
    f.addToSet({"t7"});
    s = openSelector();
    tap(s->cards().first());
    QWidget* question = LibraryFixture::openDialog(&f.window, QStringLiteral("flowDiscardConfirm"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
              QStringLiteral("Unsaved changes to \"Mine\" will be lost."));
    EXPECT_EQ(question->findChild<QPushButton*>(QStringLiteral("confirmButton"))->text(), QStringLiteral("Discard"));
    ASSERT_TRUE(LibraryFixture::press(&f.window, QStringLiteral("flowDiscardConfirm"), "cancelButton"));
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Mine"));
    ASSERT_NE(selector(), nullptr);
    // Discard loads it.
    tap(selector()->cards().first());
    ASSERT_TRUE(LibraryFixture::press(&f.window, QStringLiteral("flowDiscardConfirm"), "confirmButton"));
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("Stored"));
    EXPECT_EQ(selector(), nullptr);
}

TEST_F(FlowSessionSelectorTest, NewSessionTakesTheTypedNameOrTheDefault) {
    QTest::mouseClick(bar->newButton(), Qt::LeftButton);
    FlowFixture::settle();
    QWidget* dialog = LibraryFixture::openDialog(&f.window, QStringLiteral("flowNewSessionDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("sessionNameField"));
    EXPECT_EQ(field->text(), QStringLiteral("New session"));
    EXPECT_EQ(field->maxLength(), 200);
    field->setText(QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return);
    FlowFixture::settle();
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("   "));
    EXPECT_EQ(LibraryFixture::openDialog(&f.window, QStringLiteral("flowNewSessionDialog")), nullptr);

    // An emptied field gives the default; with unsaved tracks it asks first.
    f.addToSet({"t1"});
    QTest::mouseClick(bar->newButton(), Qt::LeftButton);
    FlowFixture::settle();
    dialog = LibraryFixture::openDialog(&f.window, QStringLiteral("flowNewSessionDialog"));
    dialog->findChild<QLineEdit*>(QStringLiteral("sessionNameField"))->clear();
    ASSERT_TRUE(LibraryFixture::press(&f.window, QStringLiteral("flowNewSessionDialog"), "createButton"));
    ASSERT_TRUE(LibraryFixture::press(&f.window, QStringLiteral("flowDiscardConfirm"), "confirmButton"));
    EXPECT_EQ(f.designer().state().sessionName, QStringLiteral("New session"));
    EXPECT_EQ(f.designer().state().trackCount(), 0);
}

} // namespace flow_session_selector_test

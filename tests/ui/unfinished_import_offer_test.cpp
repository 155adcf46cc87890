/*
 * Runs offerUnfinishedImports against a preference store already holding two paths under the
 * import journal's key, and answers its dialog in different ways. The fixture seeds the journal
 * before the window is shown and activated. Each test then sets a language, starts the offer as a
 * coroutine whose end raises a flag, finds the modal card among the overlay layers and clicks or
 * types on it. What the answer did is read from the stored journal, the import controller or the
 * import state.
 */
#include "ui/desktop/import/unfinished_import_offer.h"

#include "l10n/locale_notifier.h"
#include "platform/async.h"
#include "platform/preference_store.h"
#include "services/import_controller.h"
#include "services/import_journal.h"
#include "support/test_root.h"
#include "ui/desktop/shell/overlay_layer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

// Two entries: the number in both dialog titles and the failed count of 2 at the end rest on this
// length.
const QStringList kJournal{QStringLiteral("/nowhere/One.mp3"), QStringLiteral("/nowhere/Two.flac")};

class UnfinishedImportOfferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What an earlier run left behind when it ended in the middle of an import.
        QCoro::waitFor(m_test.prefs().setStringList(QString::fromLatin1(ImportJournal::kKey), kJournal));
        m_test.root().get<ImportController>().setTiming(
            {.completedHold = std::chrono::minutes(1), .cancelledHold = std::chrono::minutes(1)});
        m_window.resize(800, 600);
        m_window.show();
        m_window.activateWindow();
        // QApplication::focusWidget() is null while none of the program's windows is active, so
        // the keyboard test needs the activation done, not just asked for.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    }

    // The offer opens its card some time after it is started, so this runs the event loop for up
    // to a minute until the card turns up. It gives null on a timeout, which callers assert
    // against before using the card.
    QWidget* dialog() {
        QWidget* card = nullptr;
        const bool open = QTest::qWaitFor(
            [&] {
                for (OverlayLayer* layer : OverlayLayer::openModals(&m_window)) {
                    if (layer->card()->objectName() == QLatin1String("unfinishedImportDialog")) {
                        card = layer->card();
                    }
                }
                return card != nullptr;
            },
            60000);
        return open ? card : nullptr;
    }
    // A missing key reads as an empty list, so a journal that was removed and one stored empty
    // look the same here.
    QStringList stored() {
        return m_test.prefs().getStringList(QString::fromLatin1(ImportJournal::kKey)).value_or(QStringList{});
    }

    TestRoot m_test;
    QWidget m_window;
};

} // namespace

TEST_F(UnfinishedImportOfferTest, AsksInTheDjsLanguageAndDropKeepsNothing) {
    ASSERT_TRUE(QCoro::waitFor(m_test.root().get<LocaleNotifier>().setLocale(QStringLiteral("es"))));
    bool answered = false;
    // Started without waiting: a blocking wait here would never return, as the click that ends the
    // offer comes further down.
    QCoro::connect(offerUnfinishedImports(m_test.root(), &m_window), &m_window, [&] { answered = true; });
    QWidget* card = dialog();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("¿Terminar de importar 2 archivos?"));
    auto* drop = card->findChild<QPushButton*>(QStringLiteral("cancelButton"));
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->text(), QStringLiteral("Descartar"));
    drop->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 60000));
    EXPECT_TRUE(QCoro::waitFor(m_test.root().get<ImportController>().unfinishedImports()).isEmpty());
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(UnfinishedImportOfferTest, FinishImportsTheFilesAndEscapeAsksAgainNextTime) {
    ASSERT_TRUE(QCoro::waitFor(m_test.root().get<LocaleNotifier>().setLocale(QStringLiteral("en"))));
    bool answered = false;
    QCoro::connect(offerUnfinishedImports(m_test.root(), &m_window), &m_window, [&] { answered = true; });
    QWidget* card = dialog();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(),
              QStringLiteral("Finish importing 2 files?"));
    QTest::keyClick(card, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 60000));
    EXPECT_EQ(stored(), kJournal) << "a dismissed question changes nothing";

    // Lowered before the second offer; still true from the Escape, it would let the last wait pass
    // before Enter had done its work.
    answered = false;
    QCoro::connect(offerUnfinishedImports(m_test.root(), &m_window), &m_window, [&] { answered = true; });
    card = dialog();
    ASSERT_NE(card, nullptr);
    auto* finish = card->findChild<QPushButton*>(QStringLiteral("confirmButton"));
    ASSERT_NE(finish, nullptr);
    EXPECT_EQ(finish->text(), QStringLiteral("Finish"));
    // Finish is the question's answer from the keyboard: Enter, where the DJ's keys go.
    EXPECT_EQ(QApplication::focusWidget(), finish);
    // Without a focused widget the key goes to the card, so a lost focus shows as a failed
    // expectation and not as a key sent to null.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : card, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 60000));
    // The files are gone from the disk: the run takes them up and names each failure.
    const ImportState& state = m_test.root().get<ImportStateHolder>().get();
    EXPECT_EQ(state.failed, 2);
    // Asserted rather than expected, because at(0) below needs an entry to be there.
    ASSERT_EQ(state.log.size(), 2);
    EXPECT_EQ(state.log.at(0).fileName, QStringLiteral("One.mp3"));
}

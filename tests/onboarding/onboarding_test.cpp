/*
 * Checks the first-run dialog through its real widgets: when it appears, how its steps are walked
 * by mouse and keyboard, and when its completion is stored. The fixture owns an application root
 * and one shown window. Tests start the dialog's coroutine, find the dialog among the window's
 * open modal layers, act on it, let events run, and then read both the widgets and the stored
 * preference. A later start is played by destroying the window, restarting the root and opening a
 * new window, in that order. The language test builds its own root per language instead of using
 * the fixture.
 */
#include "l10n/locale_notifier.h"
#include "platform/app_root.h"
#include "platform/preference_store.h"
#include "support/screenshot.h"
#include "support/test_root.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"
#include "ui/desktop/shell/overlay_layer.h"

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <ostream>

#include "support/qt_print.h"

namespace {

// Taken from the dialog's own constant, so the tests read and write the very preference that the
// dialog checks.
const QString kKey = QString::fromLatin1(DesktopOnboarding::kCompletedKey);

// A shown window standing in for the shell's frame, over a fresh store.
class OnboardingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        english();
        openFrame();
    }

    // The texts these tests read are the English ones.
    void english() { root().get<LocaleNotifier>().setSystemLanguages({QStringLiteral("en")}); }

    // Also called in the middle of tests, after the old window was destroyed. The assertion leaves
    // only this function, but when it fails inside SetUp, GoogleTest skips the test body.
    void openFrame() {
        frame = std::make_unique<QWidget>();
        frame->resize(1200, 800);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    }
    AppRoot& root() { return t.root(); }
    // Gives queued events a turn and then forces out objects released with deleteLater(), so that
    // a closed dialog is gone before the caller looks for it.
    void settle() {
        QTest::qWait(1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Searches afresh on each call and returns null once the dialog has closed. The pointer is not
    // owned and dangles after the close, so tests call this again instead of keeping an old
    // result.
    OnboardingDialog* dialog() {
        for (OverlayLayer* layer : OverlayLayer::openModals(frame.get())) {
            if (auto* d = qobject_cast<OnboardingDialog*>(layer->card())) {
                return d;
            }
        }
        return nullptr;
    }
    // Three answers matter here: no value means the key was never written, which the tests tell
    // apart from a stored false.
    std::optional<bool> storedKey() { return root().prefs().getBool(kKey); }
    void click(QPushButton* button) {
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // Declared before the window, so it is destroyed after it: widgets built on the root go while
    // the root still exists.
    TestRoot t;
    std::unique_ptr<QWidget> frame;
};

using Onboarding = OnboardingFixture;

TEST_F(Onboarding, FirstStartShowsStepZeroAfterTheFirstFrame) {
    auto fresh = std::make_unique<QWidget>();
    // Uses a window of its own because the fixture's one has already been exposed. The call has to
    // come before show(), while the first frame is still ahead.
    DesktopOnboarding::showAfterFirstFrame(root(), fresh.get());
    settle();
    EXPECT_TRUE(OverlayLayer::openModals(fresh.get()).isEmpty()) << "nothing before the frame is drawn";
    fresh->resize(1000, 700);
    fresh->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.get()));
    settle();
    const QList<OverlayLayer*> layers = OverlayLayer::openModals(fresh.get());
    ASSERT_EQ(layers.size(), 1);
    auto* d = qobject_cast<OnboardingDialog*>(layers[0]->card());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->currentStep(), 0);
    EXPECT_FALSE(d->backButton()->isVisible()) << "no Back on the first step";
    EXPECT_EQ(d->dots()->current(), 0) << "the first dot is the wide one";
    EXPECT_EQ(d->titleLabel()->text(), QStringLiteral("Import Your Music"));
    EXPECT_EQ(d->mainButton()->text(), QStringLiteral("Next"));
    EXPECT_EQ(d->width(), 480);
    EXPECT_FALSE(storedKey().has_value()) << "the key is written only when the dialog closes";

    // Asks for one more paint, which would add a second layer if the watch for the first frame
    // were still active.
    fresh->update();
    settle();
    EXPECT_EQ(OverlayLayer::openModals(fresh.get()).size(), 1) << "later frames show nothing more";
}

TEST_F(Onboarding, StepsGoForwardAndBackAndGetStartedClosesAndStoresTheKey) {
    // The task is kept because it ends only when the dialog does. The dialog is already open when
    // the call returns, so no settling is needed before looking for it.
    QCoro::Task<> shown = DesktopOnboarding::showIfNeeded(root(), frame.get());
    OnboardingDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    // Each row names a press and what must be seen after it. From step 0 the walk goes 1, 2, 1, 0,
    // 1, 2, so both middle and end steps are entered from either side and the main button's text
    // has to change back as well.
    const struct {
        const char* button; // the button pressed before looking
        int step;
        const char* title;
        const char* main;
        bool back;
    } walk[] = {
        {"main", 1, "Smart Analysis", "Next", true},
        {"main", 2, "Build Your Set", "Get Started", true},
        {"back", 1, "Smart Analysis", "Next", true},
        {"back", 0, "Import Your Music", "Next", false},
        {"main", 1, "Smart Analysis", "Next", true},
        {"main", 2, "Build Your Set", "Get Started", true},
    };
    for (const auto& w : walk) {
        SCOPED_TRACE(::testing::Message() << w.button << " to step " << w.step);
        click(QString::fromLatin1(w.button) == QLatin1String("main") ? d->mainButton() : d->backButton());
        EXPECT_EQ(d->currentStep(), w.step);
        EXPECT_EQ(d->dots()->current(), w.step);
        EXPECT_EQ(d->titleLabel()->text(), QString::fromUtf8(w.title));
        EXPECT_EQ(d->tipLabel()->text(), onboardingSteps(AppLocalizationsEn())[std::size_t(w.step)].tip);
        EXPECT_EQ(d->mainButton()->text(), QString::fromUtf8(w.main));
        EXPECT_EQ(d->backButton()->isVisible(), w.back);
        // The same object must survive each press, since the next round uses the pointer again.
        ASSERT_EQ(dialog(), d);
    }
    EXPECT_FALSE(storedKey().has_value());
    click(d->mainButton());
    EXPECT_EQ(dialog(), nullptr) << "Get Started closes it";
    // Lets the coroutine finish before the key is read, because storing a preference is
    // asynchronous.
    QCoro::waitFor(shown);
    EXPECT_EQ(storedKey(), std::optional<bool>(true));

    // The next start shows nothing.
    frame.reset();
    // The stored preference has to outlive the restart. The language is not set again, so checks
    // after a restart avoid reading texts.
    t.restart();
    openFrame();
    QCoro::waitFor(DesktopOnboarding::showIfNeeded(root(), frame.get()));
    EXPECT_EQ(dialog(), nullptr);
}

// What the window shows after each change of step, as the screen has it: the steps' pictures
// cross-fade without leaving a box of the step before (black, with its icon) around the buttons.
// On an X server that box is what a widget with an effect of its own leaves under the card's
// shadow effect, so nothing in the card has one while the steps cross-fade.
TEST_F(Onboarding, ChangingStepsLeavesNoPictureOfTheStepBefore) {
    QCoro::Task<> shown = DesktopOnboarding::showIfNeeded(root(), frame.get());
    OnboardingDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        click(d->mainButton());
        // Guards the loop below: with the fade already over, finding no effects would prove
        // nothing about the fade itself.
        ASSERT_TRUE(d->isCrossFading());
        // Searches the whole tree under the card but not the card itself, which may carry its
        // shadow effect.
        for (const QWidget* inside : d->findChildren<QWidget*>()) {
            EXPECT_EQ(inside->graphicsEffect(), nullptr) << inside->metaObject()->className();
        }
        // The 60000 ms are only an upper limit; the wait returns as soon as the fade ends. The
        // short wait after it gives the last frame time to reach the screen.
        ASSERT_TRUE(QTest::qWaitFor([d] { return !d->isCrossFading(); }, 60000));
        QTest::qWait(50);
        // Grabs from the screen because QWidget::grab() would paint the widgets anew and miss
        // leftovers that exist only in what was displayed.
        const QImage screen = frame->screen()->grabWindow(frame->winId()).toImage();
        // The card with its shadow's margin, where the barrier and the card are never pure black.
        const QRect around = QRect(d->mapTo(frame.get(), QPoint(0, 0)), d->size()).adjusted(-30, -30, 30, 30);
        int black = 0;
        // QRect's bottom and right are the last pixels inside, hence the inclusive bounds.
        // Clamping to the image keeps pixel() within range when the margin reaches past the
        // window.
        for (int y = std::max(0, around.top()); y <= std::min(screen.height() - 1, around.bottom()); ++y) {
            for (int x = std::max(0, around.left()); x <= std::min(screen.width() - 1, around.right()); ++x) {
                // The mask drops alpha: 0xFF000000 becomes 0 and counts, while 0xFF010101 becomes
                // 0x010101 and does not.
                black += (screen.pixel(x, y) & 0xFFFFFF) == 0 ? 1 : 0;
            }
        }
        EXPECT_EQ(black, 0);
    }
}

TEST_F(Onboarding, AClickOutsideKeepsItAndEscapePutsItOffUntilTheNextStart) {
    QCoro::Task<> shown = DesktopOnboarding::showIfNeeded(root(), frame.get());
    ASSERT_NE(dialog(), nullptr);
    // The point is near the layer's corner, away from the card, so the barrier gets the click.
    QTest::mouseClick(OverlayLayer::openModals(frame.get())[0], Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    settle();
    ASSERT_NE(dialog(), nullptr) << "a click outside does nothing";
    EXPECT_FALSE(shown.isReady());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frame.get(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(dialog(), nullptr) << "Escape closes it";
    ASSERT_TRUE(shown.isReady());
    EXPECT_FALSE(storedKey().has_value()) << "not completed: it shows again on the next start";
    // No restart is needed to see it again, as the missing key alone decides.
    QCoro::Task<> again = DesktopOnboarding::showIfNeeded(root(), frame.get());
    EXPECT_NE(dialog(), nullptr);
}

TEST_F(Onboarding, EnterWalksTheStepsAndFinishesWithTheKeyboardAlone) {
    // Without an active window QApplication::focusWidget() is null and the focus checks below
    // could not hold.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QCoro::Task<> shown = DesktopOnboarding::showIfNeeded(root(), frame.get());
    OnboardingDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), d->mainButton()) << "Next has the focus";
    // Looks up the focus widget at each press, since the presses themselves move the focus.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frame.get(), key, mods);
        settle();
    };
    press(Qt::Key_Return);
    EXPECT_EQ(d->dots()->current(), 1);
    // Back is reached with Tab, Enter on it goes back; Enter elsewhere goes on again.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), d->backButton());
    press(Qt::Key_Return);
    EXPECT_EQ(d->dots()->current(), 0);
    // With three steps the loop presses Enter for steps 1 and 2. Back is hidden on step 0, so the
    // focus may have moved already; Tab is sent only when Next lacks it, because a Tab on Next
    // would move away from it.
    for (std::size_t step = 1; step < onboardingSteps(AppLocalizationsEn()).size(); ++step) {
        if (QApplication::focusWidget() != d->mainButton()) {
            press(Qt::Key_Tab);
        }
        press(Qt::Key_Return);
        ASSERT_EQ(dialog(), d);
        EXPECT_EQ(d->dots()->current(), int(step));
    }
    press(Qt::Key_Return); // Get Started
    EXPECT_EQ(dialog(), nullptr);
    QCoro::waitFor(shown);
    EXPECT_EQ(storedKey(), std::optional<bool>(true));
}

TEST_F(Onboarding, TheStoredKeyDecidesWhetherItShows) {
    // The order matters: all cases share one store and nothing removes the key, so the absent case
    // must come first.
    const struct {
        std::optional<bool> stored;
        bool shows;
    } cases[] = {{std::nullopt, true}, {false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? (*c.stored ? "true" : "false") : "absent");
        if (c.stored) {
            ASSERT_TRUE(QCoro::waitFor(root().prefs().setBool(kKey, *c.stored)));
        }
        QCoro::Task<> shown = DesktopOnboarding::showIfNeeded(root(), frame.get());
        EXPECT_EQ(dialog() != nullptr, c.shows);
        // With nothing to show, the coroutine is finished by the time the call returns.
        EXPECT_EQ(shown.isReady(), !c.shows);
        // Close the window under an open dialog: the dialog ends unfinished.
        frame.reset();
        settle();
        openFrame();
        if (c.shows) {
            EXPECT_EQ(storedKey(), c.stored) << "a dialog that was not completed writes nothing";
        }
    }
}

TEST_F(Onboarding, ClosingTheWindowDuringTheDialogShowsItAgainAtTheNextStart) {
    QCoro::Task<> shown = DesktopOnboarding::showIfNeeded(root(), frame.get());
    ASSERT_NE(dialog(), nullptr);
    // Moves to step 1 first, so that finding step 0 after the restart shows that progress is not
    // kept.
    click(dialog()->mainButton());
    frame.reset();
    settle();
    EXPECT_TRUE(shown.isReady()) << "the wait ends with the window";
    EXPECT_FALSE(storedKey().has_value());

    t.restart();
    openFrame();
    QCoro::Task<> again = DesktopOnboarding::showIfNeeded(root(), frame.get());
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->currentStep(), 0);
}

TEST_F(Onboarding, AFrameGoneBeforeTheCheckShowsNothingAndStoresNothing) {
    auto* gone = new QWidget;
    DesktopOnboarding::showAfterFirstFrame(root(), gone);
    // The widget is never shown, so a paint event is sent by hand to play its first frame.
    // Deleting it before settle() leaves any queued check to run without its window.
    QPaintEvent paint(QRect(0, 0, 10, 10));
    QApplication::sendEvent(gone, &paint); // drawn once, then removed before the check runs
    delete gone;
    settle();
    EXPECT_FALSE(storedKey().has_value());

    QCoro::waitFor(DesktopOnboarding::showIfNeeded(root(), nullptr));
    EXPECT_FALSE(storedKey().has_value());
}

// Every text of every step in the window's language, and none of the other one's.
TEST(OnboardingLanguages, TheDialogSpeaksTheWindowsLanguage) {
    // Texts are matched as case-sensitive substrings, and each row's other language must be
    // absent. A new row therefore works only if neither text occurs anywhere in the dialog of the
    // other language.
    const struct {
        const char* english;
        const char* spanish;
    } texts[] = {
        {"Pro Audio Analysis", "Análisis de audio profesional"},
        {"Import Your Music", "Importa tu música"},
        {"Drag & drop audio files or use Ctrl+O to import.\nSupports MP3, WAV, FLAC, M4A.",
         "Arrastra y suelta archivos de audio o usa Ctrl+O para importar.\nAdmite MP3, WAV, FLAC, M4A."},
        {"Your tracks will be analyzed automatically — BPM, Key, Energy, Genre.",
         "Tus tracks se analizarán automáticamente — BPM, Key, Energía, Género."},
        {"Smart Analysis", "Análisis inteligente"},
        {"Every track gets professional analysis:\nBPM detection, Camelot key, energy level, structure.",
         "Cada track recibe un análisis profesional:\ndetección de BPM, key Camelot, nivel de energía, "
         "estructura."},
        {"Use Smart Suggest to find compatible tracks for your mix.",
         "Usa Smart Suggest para encontrar tracks compatibles para tu mezcla."},
        {"Build Your Set", "Construye tu set"},
        {"Create sessions, plan transitions with Flow Designer,\nand export to Rekordbox XML.",
         "Crea sesiones, planifica transiciones con Flow Designer\ny exporta a Rekordbox XML."},
        {"Press F1 anytime to see all keyboard shortcuts.",
         "Pulsa F1 en cualquier momento para ver todos los atajos de teclado."},
        {"Back", "Volver"},
        {"Next", "Siguiente"},
        {"Get Started", "Empezar"},
    };
    for (const char* language : {"en", "es"}) {
        SCOPED_TRACE(language);
        const bool spanish = QString::fromLatin1(language) == QLatin1String("es");
        TestRoot t;
        t.root().get<LocaleNotifier>().setSystemLanguages({QString::fromLatin1(language)});
        QWidget frame;
        frame.resize(1200, 800);
        QCoro::Task<> shown = DesktopOnboarding::showIfNeeded(t.root(), &frame);
        const QList<OverlayLayer*> layers = OverlayLayer::openModals(&frame);
        ASSERT_EQ(layers.size(), 1);
        auto* d = qobject_cast<OnboardingDialog*>(layers[0]->card());
        ASSERT_NE(d, nullptr);
        const QString path = saveScreenshot(
            frame, QSize(1200, 800), QStringLiteral("onboarding_%1").arg(QString::fromLatin1(language)));
        EXPECT_FALSE(path.isEmpty());
        // What each step shows, the buttons included, read as the DJ goes through them.
        const auto read = [d] {
            QStringList shown;
            for (const QLabel* label : d->findChildren<QLabel*>()) {
                // A rich text as the DJ reads it, its breaks as new lines.
                QTextDocument page;
                page.setHtml(label->text());
                shown << (label->textFormat() == Qt::RichText ? page.toPlainText() : label->text())
                             .replace(QChar::LineSeparator, QLatin1Char('\n'));
            }
            // Hidden buttons are read too, so Back is already in the text of the first step.
            for (const QPushButton* button : d->findChildren<QPushButton*>()) {
                shown << button->text();
            }
            return shown.join(QLatin1Char('\n'));
        };
        // Collects the texts of all three steps into one string, reading before each advance(). A
        // row passes whichever step shows its text.
        QString seen = read();
        d->advance();
        seen += read();
        d->advance();
        // Waits so that the last reading and the picture of the last step are taken with the
        // dialog at rest.
        ASSERT_TRUE(QTest::qWaitFor([d] { return !d->isCrossFading(); }, 60000));
        seen += read();
        for (const auto& text : texts) {
            const QString wanted = QString::fromUtf8(spanish ? text.spanish : text.english);
            const QString other = QString::fromUtf8(spanish ? text.english : text.spanish);
            EXPECT_TRUE(seen.contains(wanted)) << wanted.toStdString();
            EXPECT_FALSE(seen.contains(other)) << other.toStdString();
        }
        if (!spanish) {
            EXPECT_FALSE(
                saveScreenshot(frame, QSize(1200, 800), QStringLiteral("onboarding_last_step")).isEmpty());
        }
    }
}

} // namespace

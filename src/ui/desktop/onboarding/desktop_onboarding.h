#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <array>

class AppLocalizations;
class AppRoot;
class OnboardingCrossFade;
class OverlayLayer;
class QLabel;
class QPushButton;
class QVariantAnimation;

// One page of the welcome dialog, in the window's language.
struct OnboardingStep {
    QString icon;
    QColor color;
    QString title;
    QString description;
    QString tip;
};

std::array<OnboardingStep, 3> onboardingSteps(const AppLocalizations& l10n);

// The three current-step dots; the current one is wide.
class OnboardingStepDots : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingStepDots(QWidget* parent = nullptr);
    void setCurrent(int step);
    int current() const { return m_current; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_current = 0;
};

// The welcome dialog of the first start: three steps, "Back" and "Next", and "Get Started" on the
// last step, which is the only way out.
class OnboardingDialog : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingDialog(const AppLocalizations& l10n, QWidget* parent = nullptr);

    int currentStep() const { return m_currentStep; }
    void back();
    // "Next", or on the last step "Get Started", which completes the dialog.
    void advance();

    QLabel* titleLabel() const { return m_title; }
    QLabel* descriptionLabel() const { return m_description; }
    QLabel* tipLabel() const { return m_tip; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* mainButton() const { return m_main; }
    OnboardingStepDots* dots() const { return m_dots; }
    // True while a change of step is still fading in.
    bool isCrossFading() const;

Q_SIGNALS:
    void completed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildStepContent(int step, QWidget* parent);
    void showStep(bool animate);

    const AppLocalizations& m_l10n;
    const std::array<OnboardingStep, 3> m_steps;
    int m_currentStep = 0;
    QWidget* m_stepArea;
    QWidget* m_stepContent = nullptr;
    QPointer<OnboardingCrossFade> m_crossFade; // over the step area while the steps change
    QVariantAnimation* m_fade;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_tip = nullptr;
    OnboardingStepDots* m_dots;
    QPushButton* m_back;
    QWidget* m_backGap; // the space after "Back", gone with it
    QPushButton* m_main;
};

namespace DesktopOnboarding {

inline constexpr const char* kCompletedKey = "onboarding_completed_v2";

// Shows the welcome dialog over the window of `context` unless it has been completed before, and
// stores that it has been once the user closes it. A context gone before the check shows nothing.
// Completes when the dialog has closed (or was not needed).
QCoro::Task<> showIfNeeded(AppRoot& root, QWidget* context);

// The dialog's card, in the language of `l10n`, over `host` behind an 87 % barrier that a click does not
// dismiss.
OverlayLayer* show(const AppLocalizations& l10n, QWidget* host);

// Calls showIfNeeded once, right after `frame` has been drawn for the first time.
void showAfterFirstFrame(AppRoot& root, QWidget* frame);

} // namespace DesktopOnboarding

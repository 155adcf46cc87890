/*
 * Shows a three-step introduction as a card on an overlay and decides when it appears. A paint
 * filter on the frame starts a coroutine, which reads a stored flag and, if that is unset, puts
 * the card up and waits for its layer to finish. Inside the card the two buttons move one step
 * index, and a single method then swaps the step's widgets, runs the picture cross-fade and brings
 * dots and buttons in line with the index. Going on from the last step finishes the layer with 1,
 * the one result that sets the flag.
 */
#include "ui/desktop/onboarding/desktop_onboarding.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/preference_store.h"
#include "platform/signal_wait.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/shell/material_icons.h"
#include "ui/desktop/shell/overlay_layer.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
constexpr int kCardWidth = 480;
constexpr int kCardPadding = 32;
constexpr int kFadeMs = 250;
// Shared by the card's own background and the cover drawn during a cross-fade; if the two
// differed, the step area would show as a rectangle while it fades.
constexpr QRgb kCardColor = 0xFF12121A;

QLabel* centredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    return label;
}

// The step's icon in a tinted circle.
class StepBadge : public QWidget {
public:
    StepBadge(const OnboardingStep& step, QWidget* parent) : QWidget(parent), m_icon(step.icon), m_color(step.color) {
        setFixedSize(64, 64);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withOpacity(m_color, 0.3), 1));
        p.setBrush(withOpacity(m_color, 0.15));
        // The 1 px pen is centred on the outline, so the half-pixel inset keeps the ring inside
        // the widget: in 64 px it runs from 0.5 to 63.5 and is not clipped.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        MaterialIcons::paint(p, QRectF(rect()), m_icon, m_color, 30);
    }

private:
    QString m_icon;
    QColor m_color;
};

} // namespace

// The change of step as two still pictures over the card's own colour: the step before fading
// out while the new one fades in. The card carries a shadow effect, and a child with an effect
// of its own under it is painted on screen as a black box at the wrong place, so nothing here
// uses one; the real step lies underneath, covered until the pictures are gone.
class OnboardingCrossFade : public QWidget {
public:
    // Both positions are in the step area's coordinates. They hold here because the owner gives
    // this widget the area's whole rect, so the two origins coincide.
    OnboardingCrossFade(QPixmap before, QPoint beforeAt, QWidget* parent)
        : QWidget(parent), m_before(std::move(before)), m_beforeAt(beforeAt) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setAfter(QPixmap after, QPoint at) {
        m_after = std::move(after);
        m_afterAt = at;
        update();
    }
    void setLevel(double level) {
        m_level = level;
        update();
    }

protected:
    // The opaque fill comes first and hides the real step below; the pictures then go over it with
    // opposite weights. At level 0.25 the old one is drawn at 0.75 and the new one at 0.25.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(kCardColor));
        p.setOpacity(1 - m_level);
        p.drawPixmap(m_beforeAt, m_before);
        p.setOpacity(m_level);
        p.drawPixmap(m_afterAt, m_after);
    }

private:
    QPixmap m_before;
    QPoint m_beforeAt;
    QPixmap m_after;
    QPoint m_afterAt;
    double m_level = 0;
};

// The array order is the order of the steps. The count of three is also built into the dots' width
// and paint loop and into the dialog's `> 1` tests for the last step, so a fourth step means
// changing those too.
std::array<OnboardingStep, 3> onboardingSteps(const AppLocalizations& l10n) {
    return {{
        {QStringLiteral("library_music"), kViolet, l10n.onboardingImportTitle(), l10n.onboardingImportText(),
         l10n.onboardingImportTip()},
        {QStringLiteral("auto_awesome"), QColor(0xFF22D3EEu), l10n.onboardingAnalysisTitle(),
         l10n.onboardingAnalysisText(), l10n.onboardingAnalysisTip()},
        {QStringLiteral("queue_music"), kGreen, l10n.onboardingSetTitle(), l10n.onboardingSetText(),
         l10n.onboardingSetTip()},
    }};
}

OnboardingStepDots::OnboardingStepDots(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("onboardingDots"));
    setFixedSize(sizeHint());
}

// Expects 0 to 2. With any other value no dot is drawn wide, and the row no longer fills its fixed
// width.
void OnboardingStepDots::setCurrent(int step) {
    m_current = step;
    update();
}

QSize OnboardingStepDots::sizeHint() const {
    // One wide dot and two round ones, each with 3 px on either side.
    return QSize(24 + 8 + 8 + 6 * 3, 8);
}

void OnboardingStepDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // x is the left edge of each dot's slot, and a slot is the dot plus 6 px. With step 1 current
    // the dots cover 3 to 11, 17 to 41 and 47 to 55, and x ends at 58, the width from sizeHint().
    qreal x = 0;
    for (int i = 0; i < 3; ++i) {
        const bool current = i == m_current;
        const qreal width = current ? 24 : 8;
        p.setBrush(current ? kViolet : withOpacity(Qt::white, 0.15));
        p.drawRoundedRect(QRectF(x + 3, 0, width, 8), 4, 4);
        x += width + 6;
    }
}

// Builds the parts that stay for the card's whole life; what belongs to one step goes into
// m_stepArea later. The step texts are fetched once here, so they keep the language the dialog was
// created in.
OnboardingDialog::OnboardingDialog(const AppLocalizations& l10n, QWidget* parent)
    : QWidget(parent), m_l10n(l10n), m_steps(onboardingSteps(l10n)) {
    setObjectName(QStringLiteral("onboardingDialog"));
    setFixedWidth(kCardWidth);
    auto* glow = new QGraphicsDropShadowEffect(this);
    glow->setBlurRadius(40);
    glow->setOffset(0, 0);
    glow->setColor(withOpacity(kViolet, 0.15));
    setGraphicsEffect(glow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    column->setSpacing(0);
    column->addWidget(new IconWidget(QStringLiteral("equalizer"), kViolet, 40, this), 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(centredLabel(QStringLiteral("MIREVO PRO"), pixelFont(22, QFont::Bold, 2), Qt::white, this));
    column->addSpacing(4);
    column->addWidget(centredLabel(l10n.onboardingTagline(), pixelFont(12, QFont::Normal, 1),
                                   withOpacity(Qt::white, 0.4), this));
    column->addSpacing(28);
    m_dots = new OnboardingStepDots(this);
    column->addWidget(m_dots, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    m_stepArea = new QWidget(this);
    // showStep() casts this layout back to QGridLayout without a check, so the area must keep a
    // grid.
    auto* stack = new QGridLayout(m_stepArea);
    stack->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stepArea);
    column->addSpacing(28);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addStretch(1);
    m_back = new QPushButton(l10n.onboardingBack(), this);
    m_back->setObjectName(QStringLiteral("onboardingBack"));
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setFlat(true);
    m_back->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                         "font-size: 14px; padding: 12px 8px; }"
                                         "QPushButton:hover { color: %2; }")
                              .arg(cssColor(withOpacity(Qt::white, 0.4)), cssColor(withOpacity(Qt::white, 0.6))));
    buttons->addWidget(m_back);
    // The gap is a widget rather than layout spacing so that it can be hidden along with Back;
    // otherwise the main button would sit off centre on the first step.
    m_backGap = new QWidget(this);
    m_backGap->setFixedWidth(12);
    buttons->addWidget(m_backGap);
    m_main = new QPushButton(this);
    m_main->setObjectName(QStringLiteral("onboardingMain"));
    m_main->setCursor(Qt::PointingHandCursor);
    m_main->setDefault(true);
    buttons->addWidget(m_main);
    buttons->addStretch(1);
    column->addLayout(buttons);

    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // The cover is no part of the grid, so its geometry is set again on each tick to follow a step
    // area that changes size during the fade.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (m_crossFade) {
            m_crossFade->setGeometry(m_stepArea->rect());
            m_crossFade->setLevel(value.toDouble());
        }
    });
    // Runs when the fade reaches its end. Dropping the cover uncovers the real step, and clearing
    // the minimum height lets the area shrink if the new step is shorter than the old one.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        delete m_crossFade;
        m_stepArea->setMinimumHeight(0);
    });

    connect(m_back, &QPushButton::clicked, this, &OnboardingDialog::back);
    connect(m_main, &QPushButton::clicked, this, &OnboardingDialog::advance);
    // Comes last because showStep() uses the fade, the dots, the step area and both buttons. There
    // is no earlier step to fade from, hence no animation.
    showStep(false);
}

void OnboardingDialog::back() {
    if (m_currentStep > 0) {
        --m_currentStep;
        showStep(true);
    }
}

// From step 0 two calls lead to step 2; the third emits completed() and leaves the index at 2, so
// it never runs past the last step. Closing the card is left to whoever listens to the signal.
void OnboardingDialog::advance() {
    if (m_currentStep > 1) {
        Q_EMIT completed();
        return;
    }
    ++m_currentStep;
    showStep(true);
}

bool OnboardingDialog::isCrossFading() const {
    return m_fade->state() == QAbstractAnimation::Running;
}

// Besides returning the new box, this points m_title, m_description and m_tip at its labels. Those
// belong to the box and go when it is deleted, so the members are valid for the latest step alone.
// The index must be 0 to 2.
QWidget* OnboardingDialog::buildStepContent(int index, QWidget* parent) {
    const OnboardingStep& step = m_steps[std::size_t(index)];
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("onboardingStep"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new StepBadge(step, box), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    m_title = centredLabel(step.title, pixelFont(18, QFont::Bold), Qt::white, box);
    m_title->setObjectName(QStringLiteral("onboardingTitle"));
    column->addWidget(m_title);
    column->addSpacing(10);
    // Line height 1.5 needs rich text; the texts themselves are plain.
    const QString html = QStringLiteral("<div style=\"line-height: 150%;\">%1</div>")
                             .arg(step.description.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    // Escaping comes before the line breaks are put in; the other way round the <br> tags would be
    // escaped too and appear as text. "a<b" on one line and "c" on the next become "a&lt;b<br>c".
    m_description = centredLabel(html, pixelFont(13), withOpacity(Qt::white, 0.6), box);
    m_description->setObjectName(QStringLiteral("onboardingDescription"));
    m_description->setTextFormat(Qt::RichText);
    column->addWidget(m_description);
    column->addSpacing(12);

    auto* chip = new QWidget(box);
    chip->setObjectName(QStringLiteral("onboardingTip"));
    // A bare QWidget needs this attribute to paint the border and background of its style sheet.
    // The sheet selects by object name, so the icon and label inside do not get a border of their
    // own.
    chip->setAttribute(Qt::WA_StyledBackground, true);
    chip->setStyleSheet(QStringLiteral("#onboardingTip { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(cssColor(withOpacity(step.color, 0.08)), cssColor(withOpacity(step.color, 0.15))));
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(12, 6, 12, 6);
    chipRow->setSpacing(6);
    chipRow->addWidget(new IconWidget(QStringLiteral("lightbulb_outline"), withOpacity(step.color, 0.7), 14, chip),
                       0, Qt::AlignVCenter);
    QFont tipFont = pixelFont(11);
    tipFont.setItalic(true);
    m_tip = new QLabel(step.tip, chip);
    m_tip->setObjectName(QStringLiteral("onboardingTipText"));
    m_tip->setFont(tipFont);
    // One line when it fits; a longer tip wraps at the widest the chip may be.
    const int maxTipWidth = kCardWidth - 2 * kCardPadding - 2 * 12 - 14 - 6;
    // The limit is 372 px: 480 less 64 of card padding, 24 of chip margins, 14 for the icon and 6
    // for the gap. A tip of exactly 372 stays on one line.
    if (QFontMetrics(tipFont).horizontalAdvance(step.tip) > maxTipWidth) {
        m_tip->setWordWrap(true);
        m_tip->setAlignment(Qt::AlignCenter);
        m_tip->setFixedWidth(maxTipWidth);
    }
    m_tip->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                             .arg(cssColor(withOpacity(step.color, 0.8))));
    chipRow->addWidget(m_tip, 1);
    column->addWidget(chip, 0, Qt::AlignHCenter);
    return box;
}

// Replaces the step's widgets and sets everything that depends on m_currentStep, so callers change
// the index first. The order matters: the old step is pictured before it is deleted, and the new
// one is laid out before it is pictured.
void OnboardingDialog::showStep(bool animate) {
    auto* stack = static_cast<QGridLayout*>(m_stepArea->layout());
    // Stopping a fade midway does not emit finished(), so the cleanup done there is repeated here.
    // A quick second click therefore starts from a plain state, with the current step at full
    // strength instead of the half-faded mix.
    m_fade->stop();
    delete m_crossFade;
    m_stepArea->setMinimumHeight(0);
    if (m_stepContent) {
        if (animate) {
            // The area keeps the old step's height while it fades out.
            m_crossFade = new OnboardingCrossFade(m_stepContent->grab(), m_stepContent->pos(), m_stepArea);
            m_stepArea->setMinimumHeight(m_stepArea->height());
        }
        // Deleted at once, not later, so the old step has left the grid cell before the new one is
        // added and cannot affect its size.
        delete m_stepContent;
    }
    m_stepContent = buildStepContent(m_currentStep, m_stepArea);
    stack->addWidget(m_stepContent, 0, 0, Qt::AlignTop);
    if (m_crossFade) {
        // The new step laid out now, for its picture.
        stack->activate();
        // A child created under a visible parent stays hidden until it is shown. Its position,
        // read for the picture, is right only after the layout has run.
        m_stepContent->show();
        m_crossFade->setAfter(m_stepContent->grab(), m_stepContent->pos());
        m_crossFade->setGeometry(m_stepArea->rect());
        m_crossFade->show();
        // The cover was created before the new step and so lies below it in the stacking order;
        // without raising it the real step would show through the whole fade.
        m_crossFade->raise();
        m_fade->start();
    }

    m_dots->setCurrent(m_currentStep);
    m_back->setVisible(m_currentStep > 0);
    m_backGap->setVisible(m_currentStep > 0);
    // Index 2 is the last step: the main button then gets the closing text and turns green, the
    // colour of that step's badge.
    const bool last = m_currentStep > 1;
    m_main->setText(last ? m_l10n.onboardingGetStarted() : m_l10n.onboardingNext());
    const QColor color = last ? kGreen : kViolet;
    m_main->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 10px; "
                                         "font-size: 14px; font-weight: 700; padding: 12px 28px; }"
                                         "QPushButton:hover { background: %2; }")
                              .arg(cssColor(color), cssColor(color.lighter(110))));
}

void OnboardingDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withOpacity(kViolet, 0.3), 1));
    p.setBrush(QColor::fromRgba(kCardColor));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}

namespace DesktopOnboarding {

// The dialog reports completion and the layer turns it into the result 1, which showIfNeeded()
// compares against; the two must agree. A click on the barrier does not close the card, so a stray
// click cannot end the introduction.
OverlayLayer* show(const AppLocalizations& l10n, QWidget* host) {
    auto* dialog = new OnboardingDialog(l10n);
    OverlayLayer::Options options;
    options.barrierOpacity = 0.87;
    options.dismissOnOutside = false;
    auto* layer = new OverlayLayer(host, dialog, options);
    QObject::connect(dialog, &OnboardingDialog::completed, layer, [layer] { layer->finish(1); });
    return layer;
}

// Does nothing if the flag is already set; a missing key counts as not set. The preferences are
// used again after the wait, so root has to outlive the whole introduction, while context is
// needed only up to the point where the layer is shown.
QCoro::Task<> showIfNeeded(AppRoot& root, QWidget* context) {
    QPointer<QWidget> guard(context);
    PreferenceStore& prefs = root.prefs();
    if (prefs.getBool(QString::fromLatin1(kCompletedKey)).value_or(false)) {
        co_return;
    }
    if (!guard) {
        co_return;
    }
    // Only the completed steps set the key: Escape, or the window going away with the layer,
    // leaves it unset, so the introduction shows again next time.
    const auto completed = co_await signalOrDestroyed(show(AppLocalizations::of(root), guard->window()),
                                                      &OverlayLayer::finished);
    // Nothing is stored when the wait ends without a result or with a number other than 1.
    if (!completed || std::get<0>(*completed) != 1) {
        co_return;
    }
    co_await prefs.setBool(QString::fromLatin1(kCompletedKey), true);
}

void showAfterFirstFrame(AppRoot& root, QWidget* frame) {
    // Waits for the frame's first paint, then lets that paint finish before showing anything.
    class FirstFrame : public QObject {
    public:
        // As a child of the frame, the filter is destroyed with it if the frame is never painted.
        FirstFrame(AppRoot& root, QWidget* frame) : QObject(frame), m_root(root), m_frame(frame) {
            frame->installEventFilter(this);
        }
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched == m_frame && event->type() == QEvent::Paint) {
                // Removed right away because deleteLater() takes effect only back in the event
                // loop; another paint before that would start the introduction twice.
                m_frame->removeEventFilter(this);
                // Copied to locals so the lambda does not capture this, which may already be
                // deleted when it runs.
                AppRoot* root = &m_root;
                QWidget* frame = m_frame;
                nextTurn(frame, [root, frame] { fireAndForget(showIfNeeded(*root, frame), "onboarding"); });
                deleteLater();
            }
            // False passes each event on, the first paint included, so the frame still draws
            // itself.
            return false;
        }

    private:
        AppRoot& m_root;
        QWidget* m_frame;
    };
    new FirstFrame(root, frame);
}

} // namespace DesktopOnboarding


#include "ui/desktop/widgets/labelled_button.h"

#include <QFontMetricsF>

#include <cmath>

LabelledButton::LabelledButton(QString label, Metrics metrics, QWidget* parent)
    : TappableWidget(parent), m_label(std::move(label)), m_metrics(std::move(metrics)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    refreshTip();
}

void LabelledButton::setLabel(const QString& label) {
    m_label = label;
    updateGeometry();
    refreshTip();
    update();
}

void LabelledButton::setHint(const QString& hint) {
    if (hint == m_hint) {
        return;
    }
    m_hint = hint;
    refreshTip();
}

void LabelledButton::setIconOnly(bool iconOnly) {
    if (iconOnly == m_iconOnly) {
        return;
    }
    m_iconOnly = iconOnly;
    updateGeometry();
    refreshTip();
    update();
}

void LabelledButton::setMetrics(Metrics metrics) {
    m_metrics = std::move(metrics);
    updateGeometry();
    refreshTip();
    update();
}

int LabelledButton::labelWidth() const {
    // Rounded up: the label is measured to fractions of a pixel.
    return int(std::ceil(QFontMetricsF(m_metrics.font).horizontalAdvance(m_label)));
}

bool LabelledButton::showsLabel() const {
    if (m_iconOnly || m_label.isEmpty()) {
        return false;
    }
    const int room = width() - (2 * m_metrics.padding + m_metrics.iconSize + m_metrics.gap);
    return labelWidth() <= room;
}

double LabelledButton::contentLeft() const {
    // The icon and the label together in the middle of any room beyond what they need.
    const int content = showsLabel() ? m_metrics.iconSize + m_metrics.gap + labelWidth() : m_metrics.iconSize;
    return (width() - content) / 2.0;
}

QRectF LabelledButton::iconBox() const {
    return QRectF(contentLeft(), (height() - m_metrics.iconSize) / 2.0, m_metrics.iconSize, m_metrics.iconSize);
}

QRectF LabelledButton::labelBox() const {
    if (!showsLabel()) {
        return {};
    }
    const double left = contentLeft() + m_metrics.iconSize + m_metrics.gap;
    return QRectF(left, 0, std::max(0.0, width() - left - m_metrics.padding), height());
}

int LabelledButton::hintHeight() const {
    return minimumHeight() == maximumHeight() ? minimumHeight() : m_metrics.iconSize + 2 * m_metrics.padding;
}

QSize LabelledButton::sizeHint() const {
    const int content = m_iconOnly || m_label.isEmpty() ? m_metrics.iconSize
                                                         : m_metrics.iconSize + m_metrics.gap + labelWidth();
    return QSize(2 * m_metrics.padding + content, hintHeight());
}

QSize LabelledButton::minimumSizeHint() const {
    return QSize(2 * m_metrics.padding + m_metrics.iconSize, hintHeight());
}

void LabelledButton::resizeEvent(QResizeEvent* event) {
    TappableWidget::resizeEvent(event);
    refreshTip();
}

void LabelledButton::refreshTip() {
    // Every resize comes here, and Qt announces each tooltip and accessible name it is given,
    // changed or not (to the accessibility tools too): only a change is set.
    const QString name = m_label.isEmpty() ? m_hint : m_label;
    if (accessibleName() != name) {
        setAccessibleName(name);
    }
    QString tip = m_hint;
    if (!showsLabel() && !m_label.isEmpty() && !m_hint.contains(m_label)) {
        // The label alone, or above the description when that does not already say it.
        tip = m_hint.isEmpty() ? m_label : m_label + QLatin1Char('\n') + m_hint;
    }
    if (toolTip() != tip) {
        setToolTip(tip);
    }
}

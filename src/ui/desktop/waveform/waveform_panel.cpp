/*
 * Shows and sizes the waveform editor under a drag handle. The handle turns mouse moves into
 * dragged() steps, which change the stored height; applyHeight() then fits that height to the
 * space the parent leaves and fixes both the editor and the panel to the result. A resize of the
 * parent, watched through an event filter, runs the same fitting again. The expanded flag in the
 * waveform state decides whether an editor exists, and without one the panel folds to height 0.
 */
#include "ui/desktop/waveform/waveform_panel.h"

#include "platform/app_root.h"
#include "providers/waveform_notifier.h"
#include "ui/desktop/waveform/expanded_waveform.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

WaveformPanelHandle::WaveformPanelHandle(QWidget* parent) : QWidget(parent) {
    setFixedHeight(WaveformPanel::kHandleHeight);
    setCursor(Qt::SizeVerCursor);
    setAttribute(Qt::WA_Hover);
}

void WaveformPanelHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFF060610u));
    QColor border = white(0.06);
    QColor grip = white(0.1);
    int borderWidth = 1;
    if (m_dragging) {
        border = withOpacity(kViolet, 0.6);
        grip = withOpacity(kViolet, 0.7);
        borderWidth = 2;
    } else if (m_hovering) {
        border = withOpacity(kViolet, 0.3);
        grip = withOpacity(kViolet, 0.4);
    }
    p.fillRect(QRect(0, 0, width(), borderWidth), border);
    // Integer division puts the grip of a 6-pixel handle at y = 2 under the 1-pixel border, and at
    // y = 3 under the 2-pixel border of a drag.
    p.fillRect(QRect(width() / 2 - 20, height() / 2 - 1 + borderWidth / 2, 40, 2), grip);
}

void WaveformPanelHandle::enterEvent(QEnterEvent*) {
    m_hovering = true;
    update();
}

void WaveformPanelHandle::leaveEvent(QEvent*) {
    m_hovering = false;
    update();
}

void WaveformPanelHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // Global coordinates, because the handle itself moves as the panel resizes and a local y
        // would shift with it.
        m_lastY = event->globalPosition().y();
        update();
    }
}

void WaveformPanelHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) {
        return;
    }
    const double y = event->globalPosition().y();
    const double dy = y - m_lastY;
    // Each signal carries just the step since the last move, so the receiver can add the steps up.
    m_lastY = y;
    if (dy != 0) {
        Q_EMIT dragged(dy);
    }
}

void WaveformPanelHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        update();
    }
}

WaveformPanel::WaveformPanel(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_handle = new WaveformPanelHandle(this);
    column->addWidget(m_handle);
    connect(m_handle, &WaveformPanelHandle::dragged, this, [this](double dy) {
        m_panelHeight = draggedHeight(m_panelHeight, dy);
        applyHeight();
    });
    if (parent) {
        parent->installEventFilter(this);
    }
    root.get<WaveformNotifier>().select(
        this, [](const WaveformState& s) { return s.isExpanded; },
        [this](bool expanded) { onExpandedChanged(expanded); });
    // Applies the state as it is at construction. A repeated value is harmless: an editor is built
    // only when there is none and closed only when there is one.
    onExpandedChanged(root.get<WaveformNotifier>().state().isExpanded);
}

double WaveformPanel::shownHeight(double panelHeight, double available) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A stored 250 with 200 available shows 194; with 100 available it shows 120, more
    // than the space given.
    return std::clamp(panelHeight, kMinHeight, std::max(available - kHandleHeight, kMinHeight));
}

double WaveformPanel::draggedHeight(double panelHeight, double dy) {
    // Dragging up gives a negative dy, so 250 with dy -30 becomes 280. The available space is left
    // out here, so a small window does not reduce the stored height and a larger one brings it
    // back.
    return std::clamp(panelHeight - dy, kMinHeight, kMaxHeight);
}

void WaveformPanel::setAvailableHeight(int available) {
    m_available = available;
    applyHeight();
}

int WaveformPanel::availableFromParent() const {
    // A height set directly takes precedence over measuring; a negative one returns to measuring
    // the parent.
    if (m_available >= 0) {
        return m_available;
    }
    QWidget* parent = parentWidget();
    if (!parent) {
        return int(kMaxHeight + kHandleHeight);
    }
    // The shell's column: the page area shares its height with the panel; every other item of
    // the column (title bar, player bar) keeps its own.
    int taken = 0;
    if (QLayout* layout = parent->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* widget = layout->itemAt(i)->widget();
            // Equal minimum and maximum heights mark a fixed item. The panel must skip itself, as
            // applyHeight() fixes its height too and it would be taken off its own space.
            if (widget && widget != this && widget->isVisible() &&
                widget->minimumHeight() == widget->maximumHeight()) {
                taken += widget->height();
            }
        }
    }
    return parent->height() - taken;
}

void WaveformPanel::applyHeight() {
    if (!m_editor) {
        setFixedHeight(0);
        return;
    }
    const int shown = int(shownHeight(m_panelHeight, availableFromParent()));
    m_editor->setFixedHeight(shown);
    setFixedHeight(shown + kHandleHeight);
}

bool WaveformPanel::eventFilter(QObject* watched, QEvent* event) {
    // The parent already has its new height when this event arrives.
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_editor) {
        applyHeight();
    }
    return QWidget::eventFilter(watched, event);
}

void WaveformPanel::onExpandedChanged(bool expanded) {
    if (expanded && !m_editor) {
        m_editor = new ExpandedWaveform(m_root, this);
        layout()->addWidget(m_editor);
        m_handle->show();
        m_editor->show();
        m_editor->setFocus(Qt::OtherFocusReason);
    } else if (!expanded && m_editor) {
        // Its state goes with it (a pending correction is written). Later, not now: the close may
        // come from one of its own buttons, still inside its click.
        m_editor->hide();
        layout()->removeWidget(m_editor);
        m_editor->deleteLater();
        // Cleared now although the deletion waits: applyHeight() below then folds the panel, and
        // reopening before the deletion builds a new editor.
        m_editor = nullptr;
    }
    m_handle->setVisible(expanded);
    setVisible(expanded);
    applyHeight();
}

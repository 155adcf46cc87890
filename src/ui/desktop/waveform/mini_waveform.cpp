/*
 * Redraws the strip whenever the waveform or player notifier reports a change: refresh() takes a
 * new painter snapshot and asks for a repaint if the picture may differ. paintEvent() draws that
 * snapshot, or a slider when none is held. Input runs the other way, from a pointer x through
 * seekTarget() to the player, and the position shown always comes from the player's state, not
 * from the press.
 */
#include "ui/desktop/waveform/mini_waveform.h"

#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/desktop_player_notifier.h"
#include "providers/waveform_notifier.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
} // namespace

MiniWaveform::MiniWaveform(AppRoot& root, QWidget* parent) : QWidget(parent), m_root(root) {
    setFixedHeight(kHeight);
    setMinimumWidth(40);
    setCursor(Qt::PointingHandCursor);
    root.get<WaveformAutoSync>();
    root.get<WaveformNotifier>().watch(this, [this] { refresh(); });
    root.get<DesktopPlayerNotifier>().watch(this, [this] { refresh(); });
    refresh();
}

double MiniWaveform::progress() const {
    const PlayerState& player = m_root.get<DesktopPlayerNotifier>().state();
    if (player.duration.count() <= 0) {
        return 0;
    }
    // Both counts become doubles first, as integer division would give 0 right up to the end.
    return std::clamp(static_cast<double>(player.position.count()) / static_cast<double>(player.duration.count()),
                      0.0, 1.0);
}

std::chrono::milliseconds MiniWaveform::seekTarget(double x) const {
    // A press at x = 50 on a strip 200 wide gives 0.25, so a length of 180000 ms seeks to 45000
    // ms. A width of 0 gives the start instead of dividing by zero.
    const double fraction = width() > 0 ? std::clamp(x / width(), 0.0, 1.0) : 0.0;
    const auto duration = m_root.get<DesktopPlayerNotifier>().state().duration;
    return std::chrono::milliseconds(std::llround(fraction * static_cast<double>(duration.count())));
}

void MiniWaveform::refresh() {
    const WaveformState& waveform = m_root.get<WaveformNotifier>().state();
    std::optional<MiniWaveformPainter> next;
    if (waveform.hasData()) {
        next.emplace(waveform.spectral, waveform.samples, progress());
    }
    // The order matters: shouldRepaint() dereferences the old painter and is reached only when
    // both exist. Without a waveform every refresh repaints, since no earlier slider progress is
    // kept to compare.
    const bool changed = next.has_value() != m_painter.has_value() || !next ||
                         next->shouldRepaint(*m_painter);
    m_painter = std::move(next);
    if (changed) {
        update();
    }
}

void MiniWaveform::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_painter) {
        m_painter->paint(painter, size());
        return;
    }
    // No waveform yet: a slim progress slider.
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double y = height() / 2.0;
    // The inset equals the thumb's radius, so the thumb stays whole at both ends.
    const double left = 5, right = width() - 5.0;
    const double thumbX = left + (right - left) * progress();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 26));
    painter.drawRoundedRect(QRectF(left, y - 1.5, right - left, 3), 1.5, 1.5);
    painter.setBrush(kViolet);
    painter.drawRoundedRect(QRectF(left, y - 1.5, thumbX - left, 3), 1.5, 1.5);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(thumbX, y), 5, 5);
}

void MiniWaveform::seekAt(double x) {
    fireAndForget(m_root.get<DesktopPlayerNotifier>().seekTo(seekTarget(x)), "[Player] seek");
}

void MiniWaveform::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        seekAt(event->position().x());
    }
}

// A move event names no button of its own, so the held buttons are tested.
void MiniWaveform::mouseMoveEvent(QMouseEvent* event) {
    // Dragging only moves the plain slider; the waveform seeks on press.
    if (!m_painter && (event->buttons() & Qt::LeftButton)) {
        seekAt(event->position().x());
    }
}

/*
 * Paints a small waveform from a snapshot of two lists and a progress value. paint() walks the
 * pixel columns, maps each to a place in the track and draws vertical strokes from a shared
 * baseline, using the spectral frames if there are any and otherwise the plain samples in one
 * colour. The playhead is drawn last, over the columns.
 */
#include "ui/desktop/waveform/mini_waveform_painter.h"

#include "domain/waveform_colors.h"

#include <QColor>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

void line(QPainter& painter, double x, double y1, double y2, const QColor& color, double width = 1.0) {
    QPen pen(color);
    pen.setWidthF(width);
    // Flat caps end the stroke at y1 and y2; Qt's default square cap would add half the pen width
    // at each end.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(x, y1), QPointF(x, y2));
}

QColor faded(QRgb rgb, double opacity) {
    QColor color = QColor::fromRgba(rgb);
    // Replaces the alpha that rgb carries rather than scaling it.
    color.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return color;
}

} // namespace

// A null list becomes an empty one, so paint() can dereference both without a check.
MiniWaveformPainter::MiniWaveformPainter(SpectralList spectral, SampleList samples, double progress)
    : m_spectral(spectral ? std::move(spectral) : emptySpectralList()),
      m_samples(samples ? std::move(samples) : emptySampleList()), m_progress(progress) {}

bool MiniWaveformPainter::shouldRepaint(const MiniWaveformPainter& previous) const {
    return m_progress != previous.m_progress || m_spectral != previous.m_spectral || m_samples != previous.m_samples;
}

void MiniWaveformPainter::paint(QPainter& painter, const QSizeF& size) const {
    const bool hasFrames = !m_spectral->empty();
    if (!hasFrames && m_samples->empty()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double height = size.height();
    const double baseline = height * kBaseline;
    const int count = static_cast<int>(std::floor(size.width()));
    for (int k = 0; k < count; ++k) {
        // t stays below 1, and a size narrower than one pixel skips the loop, so count is never a
        // zero divisor here.
        const double t = static_cast<double>(k) / count;
        const double opacity = t <= m_progress ? 1.0 : 0.65;
        const double x = k + 0.5;
        if (hasFrames) {
            const SpectralBar frame = interpolateFrame(*m_spectral, t * static_cast<double>(m_spectral->size()));
            if (frame.low < 0.01) {
                continue;
            }
            // The power lifts quiet frames: at height 36, low 0.5 gives about 0.683 and a bar of
            // 22.92 * 0.683, about 15.7 pixels. From a low of about 0.79 the 0.88 limit holds, so
            // louder frames share one height.
            const double h = std::clamp(std::pow(frame.low, 0.55), 0.02, 0.88);
            const double r = (baseline - 3) * h;
            const QRgb rgb = waveform::rekordboxColor(frame.low, frame.mid, frame.high);
            line(painter, x, baseline, baseline - r, faded(rgb, opacity));
            if (frame.low > 0.4 && r > 3) {
                const QColor bar = QColor::fromRgb(rgb);
                const QColor cap = QColor::fromRgbF(bar.redF() + (1 - bar.redF()) * 0.3f,
                                                    bar.greenF() + (1 - bar.greenF()) * 0.3f,
                                                    bar.blueF() + (1 - bar.blueF()) * 0.3f);
                // The lighter cap covers the top 15 percent of the bar, so it is drawn after the
                // bar.
                line(painter, x, baseline - r, baseline - r + 0.15 * r, faded(cap.rgb(), opacity * 0.55));
            }
            if (frame.low > 0.15) {
                const double depth = std::pow(frame.low, 0.65) * (height - baseline - 1) * 0.35;
                // Full opacity gives 0.18 * 255, rounded to 46; a column after the playhead gets
                // 30.
                const int alpha = std::clamp(static_cast<int>(std::lround(opacity * 0.18 * 255)), 0, 255);
                line(painter, x, baseline + 1, baseline + 1 + depth, QColor(255, 30, 0, alpha));
            }
        } else {
            const auto n = static_cast<long long>(m_samples->size());
            // n is at least 1, because two empty lists returned early; std::clamp needs n - 1 to
            // be no lower than 0.
            const auto index = std::clamp(static_cast<long long>(std::floor(t * static_cast<double>(n))), 0LL, n - 1);
            const double m = std::pow(std::clamp((*m_samples)[static_cast<std::size_t>(index)], 0.0, 1.0), 0.45);
            line(painter, x, baseline - (baseline - 3) * m, baseline + m * (height - baseline - 1) * 0.3,
                 faded(0xFF8B5CF6, opacity));
        }
    }
    // No playhead at the very ends, so a track not yet started or already finished shows none.
    if (m_progress > 0.001 && m_progress < 0.999) {
        line(painter, m_progress * size.width(), 0, height, Qt::white, 1.5);
    }
    painter.restore();
}

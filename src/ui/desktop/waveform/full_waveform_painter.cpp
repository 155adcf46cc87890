#include "ui/desktop/waveform/full_waveform_painter.h"

#include "domain/beat_grid.h"
#include "domain/waveform_colors.h"
#include "domain/waveform_editor_math.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using waveform_editor::clampedLeft;
using waveform_editor::ViewWindow;

namespace {

constexpr double kColumnsGone = 0.015; // a column quieter than this stays empty

QColor argbAt(QRgb argb, double opacity) {
    return withOpacity(QColor::fromRgba(argb), opacity);
}

// Draws text with its top-left corner at (x, y).
void drawTextAt(QPainter& p, double x, double y, const QString& text, const QFont& font,
                const QColor& color) {
    p.setFont(font);
    p.setPen(color);
    const QFontMetricsF metrics(font);
    p.drawText(QPointF(x, y + metrics.ascent()), text);
}

double waveTextWidth(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

double waveTextHeight(const QFont& font) {
    return QFontMetricsF(font).height();
}

void verticalLine(QPainter& p, double x, double top, double bottom, const QColor& color, double width) {
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x, top), QPointF(x, bottom));
}

// Dashes `dash` long every `every` pixels from `top` down to `limit`, drawn as one dashed line
// (a zone or preview line would otherwise cost dozens of strokes per paint).
void dashedVerticalLine(QPainter& p, double x, double top, double limit, double dash, double every,
                        const QColor& color, double width) {
    QPen pen(color, width, Qt::CustomDashLine, Qt::FlatCap);
    pen.setDashPattern({dash / width, (every - dash) / width});
    p.setPen(pen);
    p.drawLine(QPointF(x, top), QPointF(x, limit));
}

QColor blendTowardsWhite(QRgb rgb, double amount) {
    const auto mix = [amount](int c) { return int(std::lround(c + (255 - c) * amount)); };
    return QColor(mix(qRed(rgb)), mix(qGreen(rgb)), mix(qBlue(rgb)));
}

} // namespace

bool FullWaveformPainter::shouldRepaint(const FullWaveformPainter& previous) const {
    const FullWaveformInputs& a = m_in;
    const FullWaveformInputs& b = previous.m_in;
    const auto sameList = [](const auto& x, const auto& y) {
        return x.constData() == y.constData() && x.size() == y.size();
    };
    return a.spectral != b.spectral || a.samples != b.samples || a.progress != b.progress ||
           a.zoomLevel != b.zoomLevel || a.scrollOffset != b.scrollOffset || a.duration != b.duration ||
           a.analysis != b.analysis || a.hoverFraction != b.hoverFraction ||
           a.showBeatGrid != b.showBeatGrid || a.showCues != b.showCues ||
           a.showCommunity != b.showCommunity || !sameList(a.cues, b.cues) ||
           a.selectedCueId != b.selectedCueId || a.hoveredCueId != b.hoveredCueId ||
           a.editActive != b.editActive || a.placingType != b.placingType ||
           !sameList(a.communityZones, b.communityZones) || a.beatOffset != b.beatOffset ||
           a.bpmAdjust != b.bpmAdjust;
}

QString FullWaveformPainter::markerLabel(const TrackCue& cue) {
    if (cue.type == CueType::custom) {
        return cue.label ? *cue.label : QStringLiteral("CUE");
    }
    return cueTypeDisplayName(cue.type).toUpper();
}

QString FullWaveformPainter::snapSuffix(CueSnapMode mode) {
    switch (mode) {
    case CueSnapMode::bar:
        return QStringLiteral("  ||");
    case CueSnapMode::beat:
        return QStringLiteral("  |");
    case CueSnapMode::free:
        break;
    }
    return {};
}

void FullWaveformPainter::paint(QPainter& p, const QSizeF& size) const {
    const double w = size.width();
    const double h = size.height();
    p.save();
    if (m_in.spectral->empty() && m_in.samples->empty()) {
        p.setFont(pixelFont(13));
        p.setPen(white(0.08));
        p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, QStringLiteral("No waveform"));
        p.restore();
        return;
    }
    const bool timed = m_in.duration > 0;
    if (m_in.showCommunity && !m_in.communityZones.isEmpty() && timed) {
        paintZones(p, w, h);
    }
    if (m_in.showCues && timed) {
        paintLoopRegions(p, w, h);
    }
    if (m_in.showBeatGrid && m_in.analysis && timed) {
        paintBeatGrid(p, w, h);
    }
    paintColumns(p, w, h);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double baseline = 0.75 * h;
    p.setPen(QPen(white(0.05), 0.5));
    p.drawLine(QPointF(0, baseline), QPointF(w, baseline));
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    if (m_in.progress >= view.start && m_in.progress <= view.end) {
        paintPlayhead(p, w, h);
    }
    if (m_in.showCues && timed) {
        paintCueMarkers(p, w, h);
    }
    if (m_in.hoverFraction && timed) {
        if (m_in.editActive && m_in.placingType) {
            paintPlacingPreview(p, w, h);
        } else {
            paintHoverLine(p, w, h);
        }
    }
    if (timed) {
        paintTimeAxis(p, w, h);
    }
    p.restore();
}

void FullWaveformPainter::paintColumns(QPainter& p, double w, double h) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    const int columns = int(std::floor(w));
    if (columns <= 0) {
        return;
    }
    const double baseline = 0.75 * h;
    const double up = 0.75 * h - 8;
    const double down = 0.25 * h * 0.75;
    const double stroke = m_in.zoomLevel >= 8 ? 0.6 : (m_in.zoomLevel >= 4 ? 0.75 : 1.0);
    p.setRenderHint(QPainter::Antialiasing, m_in.zoomLevel >= 4);
    p.setPen(Qt::NoPen);
    const auto column = [&](double x, double top, double bottom, const QColor& color) {
        p.fillRect(QRectF(x - stroke / 2, top, stroke, bottom - top), color);
    };
    const std::vector<SpectralBar>& frames = *m_in.spectral;
    if (!frames.empty()) {
        QPainterPath envelope;
        bool inPiece = false;
        const double frameCount = double(frames.size());
        for (int k = 0; k < columns; ++k) {
            const double fraction = view.start + double(k) / columns * view.span();
            const double x = k + 0.5;
            const SpectralBar bar = interpolateFrame(frames, fraction * frameCount);
            if (bar.low < kColumnsGone) {
                inPiece = false;
                continue;
            }
            const double o = fraction <= m_in.progress ? 0.97 : 0.5;
            const double level = std::clamp(std::pow(bar.low, 0.6), 0.01, 1.0);
            const double top = level * up;
            const QRgb rgb = waveform::rekordboxColor(bar.low, bar.mid, bar.high);
            column(x, baseline - top, baseline, argbAt(rgb | 0xFF000000u, o));
            if (bar.low > 0.35 && top > 4) {
                column(x, baseline - top, baseline - top + 0.12 * top,
                       withOpacity(blendTowardsWhite(rgb, 0.35), o * 0.5));
            }
            if (bar.low > 0.25) {
                column(x, baseline + 1, baseline + 1 + std::pow(bar.low, 0.7) * down * 0.3,
                       QColor(255, 0, 0, int(std::lround(o * 0.12 * 255))));
            }
            const QPointF peak(x, baseline - top);
            if (inPiece) {
                envelope.lineTo(peak);
            } else {
                envelope.moveTo(peak);
                inPiece = true;
            }
        }
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(white(0.22), 0.7));
        p.drawPath(envelope);
        return;
    }
    const std::vector<double>& samples = *m_in.samples;
    const qsizetype n = qsizetype(samples.size());
    for (int k = 0; k < columns; ++k) {
        const double fraction = view.start + double(k) / columns * view.span();
        const qsizetype index = std::clamp<qsizetype>(qsizetype(std::floor(fraction * double(n))), 0, n - 1);
        const double m = std::pow(std::clamp(samples[std::size_t(index)], 0.0, 1.0), 0.45);
        const bool played = fraction <= m_in.progress;
        column(k + 0.5, baseline - up * m, baseline + m * down * 0.3,
               withOpacity(kIndigo, played ? 0.92 : 0.38));
    }
}

void FullWaveformPainter::paintBeatGrid(QPainter& p, double w, double h) const {
    const std::optional<BeatGrid> grid =
        BeatGrid::fromAnalysis(*m_in.analysis, m_in.beatOffset, m_in.bpmAdjust);
    if (!grid) {
        return;
    }
    const std::vector<double> xs = waveform_editor::beatGridLineXs(
        *grid, ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset), m_in.duration, w);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(white(0.12), 0.5));
    for (const double x : xs) {
        p.drawLine(QPointF(x, 0), QPointF(x, h));
    }
}

void FullWaveformPainter::paintPlayhead(QPainter& p, double w, double h) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    const double x = view.xOf(m_in.progress, w);
    verticalLine(p, x, 0, h, white(0.08), 3);
    verticalLine(p, x, 0, h, white(0.9), 1.2);
    if (!(m_in.duration > 0)) {
        return;
    }
    const QString label = waveform_editor::formatHundredths(m_in.progress * m_in.duration);
    const QFont font = monoFont(10, QFont::Bold);
    const double tw = waveTextWidth(font, label);
    const double th = waveTextHeight(font);
    const double left = clampedLeft(x + 5, 0, w - tw - 5);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(Qt::black, 0.87));
    p.drawRoundedRect(QRectF(left - 3, 70, tw + 6, th + 4), 3, 3);
    drawTextAt(p, left, 72, label, font, white(0.7));
}

void FullWaveformPainter::paintCueMarkers(QPainter& p, double w, double h) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    for (const TrackCue& cue : m_in.cues) {
        if (cue.endPositionMs) {
            continue;
        }
        const double fraction = double(cue.positionMs) / 1000.0 / m_in.duration;
        if (fraction < view.start || fraction > view.end) {
            continue;
        }
        const QRgb c = cue.color();
        const bool selected = m_in.selectedCueId == cue.id;
        const bool lit = selected || m_in.hoveredCueId == cue.id;
        const double x = view.xOf(fraction, w);
        verticalLine(p, x, 20, h - 14, argbAt(c, lit ? 0.15 : 0.08), 4);
        verticalLine(p, x, 20, h - 14, argbAt(c, lit ? 0.6 : 0.35), lit ? 1.5 : 1);

        const QString label = markerLabel(cue);
        const QString suffix = snapSuffix(cue.snapMode);
        const QFont labelFont = pixelFont(lit ? 10 : 9, QFont::ExtraBold, 0.8);
        const QFont suffixFont = pixelFont(8, QFont::Normal);
        const double labelWidth = waveTextWidth(labelFont, label);
        const double tw = labelWidth + (suffix.isEmpty() ? 0 : waveTextWidth(suffixFont, suffix));
        const double th = waveTextHeight(labelFont);
        const double left = clampedLeft(x - tw / 2, 2, w - tw - 2);
        p.setBrush(lit ? argbAt(c, 0.2) : QColor::fromRgba(0xCC060610u));
        p.setPen(QPen(argbAt(c, lit ? 0.5 : 0.2), 0.5));
        p.drawRoundedRect(QRectF(left - 3, 3, tw + 6, th + 3), 3, 3);
        drawTextAt(p, left, 4, label, labelFont, argbAt(c, lit ? 0.95 : 0.7));
        if (!suffix.isEmpty()) {
            // The suffix sits on the label's baseline.
            const double baselineY = 4 + QFontMetricsF(labelFont).ascent();
            p.setFont(suffixFont);
            p.setPen(argbAt(c, 0.4));
            p.drawText(QPointF(left + labelWidth, baselineY), suffix);
        }

        const double d = lit ? 6 : 5;
        QPolygonF triangle;
        triangle << QPointF(x, h - 12) << QPointF(x - d, h - 12 + 1.4 * d)
                 << QPointF(x + d, h - 12 + 1.4 * d);
        p.setBrush(argbAt(c, lit ? 0.9 : 0.7));
        p.setPen(selected ? QPen(white(0.6), 1) : QPen(Qt::NoPen));
        p.drawPolygon(triangle);

        const QString time = cue.formattedTimeShort();
        const QFont timeFont = monoFont(8, QFont::DemiBold);
        const double timeWidth = waveTextWidth(timeFont, time);
        drawTextAt(p, clampedLeft(x - timeWidth / 2, 2, w - timeWidth - 2), h - 12 + 1.4 * d + 1, time,
                   timeFont, argbAt(c, lit ? 0.7 : 0.4));

        if (cue.note && !cue.note->isEmpty()) {
            const QPointF centre(left + tw + 5, 6);
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(kAmber, 0.85));
            p.drawEllipse(centre, 3, 3);
            p.setBrush(withOpacity(Qt::black, 0.4));
            p.drawEllipse(centre, 1.5, 1.5);
        }
    }
}

void FullWaveformPainter::paintLoopRegions(QPainter& p, double w, double h) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const TrackCue& cue : m_in.cues) {
        if (!cue.endPositionMs) {
            continue;
        }
        const double startFraction = double(cue.positionMs) / 1000.0 / m_in.duration;
        const double endFraction = double(*cue.endPositionMs) / 1000.0 / m_in.duration;
        if (endFraction < view.start || startFraction > view.end) {
            continue;
        }
        const QRgb c = cue.color();
        const double x1 = std::clamp(view.xOf(startFraction, w), 0.0, w);
        const double x2 = std::clamp(view.xOf(endFraction, w), 0.0, w);
        p.fillRect(QRectF(QPointF(x1, 4), QPointF(x2, h - 14)),
                   argbAt(c, m_in.selectedCueId == cue.id ? 0.08 : 0.04));
        verticalLine(p, x1, 4, h - 14, argbAt(c, 0.3), 1);
        verticalLine(p, x2, 4, h - 14, argbAt(c, 0.3), 1);
        if (x2 - x1 > 30) {
            const QFont font = pixelFont(8, QFont::Bold, 0.5);
            const QString name = cue.displayName();
            drawTextAt(p, (x1 + x2) / 2 - waveTextWidth(font, name) / 2, 6, name, font, argbAt(c, 0.35));
        }
    }
}

void FullWaveformPainter::paintZones(QPainter& p, double w, double h) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const CommunityZone& zone : m_in.communityZones) {
        const double startFraction = zone.start / m_in.duration;
        const double endFraction = zone.end / m_in.duration;
        if (endFraction < view.start || startFraction > view.end) {
            continue;
        }
        const QRgb z = zone.color();
        const double s = std::clamp(zone.confidence * 0.5, 0.1, 0.5);
        const double x1 = std::clamp(view.xOf(startFraction, w), 0.0, w);
        const double x2 = std::clamp(view.xOf(endFraction, w), 0.0, w);
        p.fillRect(QRectF(QPointF(x1, 0), QPointF(x2, 3)), argbAt(z, s));
        p.fillRect(QRectF(QPointF(x1, 3), QPointF(x2, h)), argbAt(z, zone.confidence * 0.008 + 0.005));
        dashedVerticalLine(p, x1, 0, h, 3, 6, argbAt(z, s * 0.5), 0.5);
        if (x2 - x1 > 50) {
            const QFont globeFont = pixelFont(7);
            const QFont nameFont = pixelFont(8, QFont::ExtraBold, 1.0);
            const QString globe = QStringLiteral("\U0001F310 ");
            const QString name = zone.displayName().toUpper();
            const QString count =
                zone.djCount < 2 ? QStringLiteral("  1 DJ") : QStringLiteral("  %1 DJs").arg(zone.djCount);
            double x = x1 + 4;
            drawTextAt(p, x, 5, globe, globeFont, argbAt(z, s * 0.8));
            x += waveTextWidth(globeFont, globe);
            drawTextAt(p, x, 5, name, nameFont, argbAt(z, s * 0.8));
            x += waveTextWidth(nameFont, name);
            drawTextAt(p, x, 5, count, globeFont, argbAt(z, s * 0.5));
        }
    }
}

void FullWaveformPainter::paintHoverLine(QPainter& p, double w, double h) const {
    const double f = *m_in.hoverFraction;
    const double x = f * w;
    verticalLine(p, x, 0, h, white(0.1), 0.5);
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    drawTextAt(p, x + 4, 18, waveform_editor::formatTenths((view.start + f * view.span()) * m_in.duration),
               monoFont(9), white(0.25));
}

void FullWaveformPainter::paintPlacingPreview(QPainter& p, double w, double h) const {
    const double f = *m_in.hoverFraction;
    const double x = f * w;
    const QRgb k = cueTypeColor(*m_in.placingType);
    dashedVerticalLine(p, x, 20, h - 14, 4, 8, argbAt(k, 0.4), 1);

    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    const QString name = cueTypeDisplayName(*m_in.placingType).toUpper();
    const QString time =
        QStringLiteral("  ") + waveform_editor::formatTenths((view.start + f * view.span()) * m_in.duration);
    const QFont nameFont = pixelFont(9, QFont::ExtraBold, 0.8);
    const QFont timeFont = monoFont(8);
    const double nameWidth = waveTextWidth(nameFont, name);
    const double lw = nameWidth + waveTextWidth(timeFont, time);
    const double lh = waveTextHeight(nameFont);
    const double left = clampedLeft(x - lw / 2, 2, w - lw - 2);
    p.setBrush(argbAt(k, 0.15));
    p.setPen(QPen(argbAt(k, 0.4), 0.5));
    p.drawRoundedRect(QRectF(left - 3, 3, lw + 6, lh + 3), 3, 3);
    drawTextAt(p, left, 4, name, nameFont, argbAt(k, 0.8));
    p.setFont(timeFont);
    p.setPen(argbAt(k, 0.5));
    p.drawText(QPointF(left + nameWidth, 4 + QFontMetricsF(nameFont).ascent()), time);

    QPolygonF triangle;
    triangle << QPointF(x, h - 12) << QPointF(x - 5, h - 5) << QPointF(x + 5, h - 5);
    p.setBrush(argbAt(k, 0.4));
    p.setPen(QPen(argbAt(k, 0.6), 1));
    p.drawPolygon(triangle);
}

void FullWaveformPainter::paintTimeAxis(QPainter& p, double w, double h) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    const QFont font = monoFont(8);
    for (const double t : waveform_editor::axisTicks(view.start * m_in.duration, view.end * m_in.duration)) {
        const double x = view.xOf(t / m_in.duration, w);
        verticalLine(p, x, h - 12, h - 8, white(0.1), 0.5);
        const QString label = waveform_editor::formatWholeSeconds(t);
        drawTextAt(p, x - waveTextWidth(font, label) / 2, h - 8, label, font, white(0.13));
    }
}

// ---- minimap ----

MinimapPainter::MinimapPainter(SpectralList spectral, SampleList samples, double playhead, double viewStart,
                               double viewWidth)
    : m_spectral(std::move(spectral)), m_samples(std::move(samples)), m_playhead(playhead),
      m_viewStart(viewStart), m_viewWidth(viewWidth) {}

bool MinimapPainter::shouldRepaint(const MinimapPainter& previous) const {
    return m_playhead != previous.m_playhead || m_viewStart != previous.m_viewStart ||
           m_viewWidth != previous.m_viewWidth || m_spectral != previous.m_spectral ||
           m_samples != previous.m_samples;
}

void MinimapPainter::paint(QPainter& p, const QSizeF& size) const {
    const double w = size.width();
    const double h = size.height();
    const bool spectral = !m_spectral->empty();
    const qsizetype n = spectral ? qsizetype(m_spectral->size()) : qsizetype(m_samples->size());
    if (n == 0) {
        return;
    }
    const int columns = int(std::floor(w));
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < columns; ++i) {
        const qsizetype j = std::clamp<qsizetype>(qsizetype(std::floor(i * (double(n) / columns))), 0, n - 1);
        const double t = double(i) / columns;
        const bool inside = m_viewStart <= t && t <= m_viewStart + m_viewWidth;
        double level = 0;
        QColor color;
        if (spectral) {
            const SpectralBar& bar = (*m_spectral)[std::size_t(j)];
            level = std::max({bar.low, bar.mid, bar.high});
            color = argbAt(waveform_editor::minimapColor(bar.low, bar.mid, bar.high), inside ? 0.45 : 0.1);
        } else {
            level = (*m_samples)[std::size_t(j)];
            color = withOpacity(kViolet, inside ? 0.35 : 0.08);
        }
        const double half = level * h * 0.8 / 2;
        p.fillRect(QRectF(i, h / 2 - half, 1, 2 * half), color);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(white(0.18), 1));
    p.drawRoundedRect(QRectF(QPointF(m_viewStart * w, 1), QPointF((m_viewStart + m_viewWidth) * w, h - 1)), 2,
                      2);
    p.setPen(QPen(white(0.5), 1));
    p.drawLine(QPointF(m_playhead * w, 0), QPointF(m_playhead * w, h));
    p.restore();
}

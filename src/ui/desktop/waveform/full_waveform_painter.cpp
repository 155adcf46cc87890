#include "ui/desktop/waveform/full_waveform_painter.h"

#include "domain/beat_grid.h"
#include "domain/waveform_colors.h"
#include "domain/waveform_editor_math.h"
#include "platform/large_image.h"
#include "ui/desktop/waveform/layer_pixels.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QFontMetricsF>
#include <QFuture>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

using waveform_editor::clampedLeft;
using waveform_editor::ViewWindow;
using waveform_layer::BlendColor;
using waveform_layer::LayerPixels;

namespace {

constexpr double kColumnsGone = 0.015; // a column quieter than this stays empty

QColor argbAt(QRgb argb, double opacity) {
    return withOpacity(QColor::fromRgba(argb), opacity);
}

// Draws text with its top-left corner at (x, y).
void drawTextAt(QPainter& p, WaveformTextCache& texts, double x, double y, const QString& text,
                const QFont& font, const QColor& color) {
    p.setFont(font);
    p.setPen(color);
    p.drawStaticText(QPointF(x, y), texts.get(text, font).text);
}

void verticalLine(QPainter& p, double x, double top, double bottom, const QColor& color, double width) {
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    waveform_layer::drawAxisLine(p, QPointF(x, top), QPointF(x, bottom));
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

// dashedVerticalLine, as rectangles of a layer.
void dashedVerticalLineInto(waveform_layer::LayerRects& rects, double x, double top, double limit, double dash,
                            double every, const QColor& color, double width) {
    rects.addDashes(x, width, top, limit, dash, every, BlendColor::of(color));
}

// A vertical stroke with flat ends centred on x, as a rectangle of a layer.
void verticalLineRect(waveform_layer::LayerRects& rects, double x, double top, double bottom, const QColor& color,
                      double width) {
    rects.add(QRectF(x - width / 2, top, width, bottom - top), BlendColor::of(color), true);
}

QColor blendTowardsWhite(QRgb rgb, double amount) {
    const auto mix = [amount](int c) { return int(std::lround(c + (255 - c) * amount)); };
    return QColor(mix(qRed(rgb)), mix(qGreen(rgb)), mix(qBlue(rgb)));
}

// Blits columns [fromX, toX) of a layer image whose top-left sits at (0, top) on the canvas.
void blitLayerColumns(QPainter& p, const QImage& image, int top, int fromX, int toX) {
    if (toX <= fromX) {
        return;
    }
    const qreal dpr = image.devicePixelRatio();
    const double height = image.height() / dpr;
    p.drawImage(QRectF(fromX, top, toX - fromX, height), image,
                QRectF(fromX * dpr, 0, (toX - fromX) * dpr, image.height()));
}

// Paints into a layer image whose top edge lies at `top` on the canvas, in canvas coordinates.
void paintIntoLayer(QImage& image, int top, const std::function<void(QPainter&)>& draw) {
    QPainter layer(&image);
    layer.translate(0, -top);
    draw(layer);
}

// After a change of the view the two looks of the columns are drawn here, each on its own
// thread, while the painting thread draws the layers with texts (text layout stays on the thread
// that owns the text caches). Threads of their own: the global pool may be busy with long work,
// and a frame must not wait for it; shared by every editor, so that a new editor starts none.
QThreadPool& waveformColumnWorkers() {
    struct ColumnWorkers : QThreadPool {
        ColumnWorkers() { setMaxThreadCount(2); }
    };
    static ColumnWorkers workers;
    return workers;
}

// Where a point cue's marker stands on the canvas; none for a region or a cue out of view.
std::optional<double> waveformMarkerX(const FullWaveformInputs& in, const TrackCue& cue, const ViewWindow& view,
                                      double w) {
    if (cue.endPositionMs) {
        return std::nullopt;
    }
    const double fraction = double(cue.positionMs) / 1000.0 / in.duration;
    if (fraction < view.start || fraction > view.end) {
        return std::nullopt;
    }
    return view.xOf(fraction, w);
}

bool waveformMarkerLit(const FullWaveformInputs& in, const TrackCue& cue) {
    return in.selectedCueId == cue.id || in.hoveredCueId == cue.id;
}

// A marker's two lines, the wide glow first, from below its label to above its triangle.
void waveformMarkerLines(const FullWaveformInputs& in, const TrackCue& cue, double x, double h, QImage& layer,
                         int layerTop, int layerLeft = 0) {
    const QRgb c = cue.color();
    const bool lit = waveformMarkerLit(in, cue);
    LayerPixels pixels(layer, layerTop, layerLeft);
    const auto line = [&](const QColor& color, double width) {
        pixels.blendRect(QRectF(x - width / 2, 20, width, h - 14 - 20), BlendColor::of(color), true);
    };
    line(argbAt(c, lit ? 0.15 : 0.08), 4);
    line(argbAt(c, lit ? 0.6 : 0.35), lit ? 1.5 : 1);
}

QFont waveformMarkerLabelFont(bool lit) {
    return lit ? pixelFont(10, QFont::ExtraBold, 0.8) : pixelFont(9, QFont::ExtraBold, 0.8);
}

bool sameListIdentity(const auto& a, const auto& b) {
    return a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

// The looks of the columns a frame shows: where they lie and the drawing of those still being drawn.
struct FullWaveformPainter::ColumnLooks {
    int firstUnplayed = 0; // the first column right of the playhead
    int top = 0;
    int width = 0; // 0: no columns to show
    QList<QFuture<void>> drawing;
    // The rows of the under layer below its texts, written on a column thread too.
    QFuture<void> underRows;

    ColumnLooks() = default;
    ColumnLooks(ColumnLooks&&) = default;
    ColumnLooks& operator=(ColumnLooks&&) = default;
    ~ColumnLooks() {
        // The drawing reads the painter and writes the layers: it never outlives the frame.
        underRows.waitForFinished();
        for (QFuture<void>& future : drawing) {
            future.waitForFinished();
        }
    }
};

struct FullWaveformPainter::UnderShapes {
    waveform_layer::LayerRects rects;
    struct Label {
        qsizetype afterRects = 0; // drawn once this many rectangles are
        QPointF at;
        QString text;
        QFont font;
        QColor color;
    };
    QList<Label> labels;
    // The lowest canvas row a label may reach: its line height twice over, for glyphs of
    // fallback fonts that stand taller than the label's own font.
    double labelsReach = 0;

    void label(WaveformTextCache& texts, double x, double y, const QString& text, const QFont& font,
               const QColor& color) {
        labels.append({rects.size(), QPointF(x, y), text, font, color});
        labelsReach = std::max(labelsReach, y + 2 * texts.get(text, font).height + 2);
    }
};

bool WaveformLayerCache::Key::operator==(const Key& other) const {
    // Cues compared by their looks when the lists differ: a list read afresh from the store, or
    // the loop cues picked out of it, keeps a layer its cues look the same on.
    return spectral == other.spectral && samples == other.samples &&
           (sameListIdentity(cues, other.cues) || sameCueLooks(cues, other.cues)) &&
           sameListIdentity(zones, other.zones) && analysis == other.analysis &&
           selectedCueId == other.selectedCueId && hoveredCueId == other.hoveredCueId &&
           gridMarkers == other.gridMarkers && values == other.values && size == other.size && top == other.top &&
           devicePixelRatio == other.devicePixelRatio;
}

const WaveformTextCache::Entry& WaveformTextCache::get(const QString& text, const QFont& font) {
    // By font first: a font hashes from its fields, where its key would be a text built anew on
    // every look-up.
    QHash<QString, Entry>& ofFont = m_entries[font];
    auto it = ofFont.find(text);
    if (it == ofFont.end()) {
        if (m_count >= m_capacity) {
            for (auto texts = m_entries.begin(); texts != m_entries.end(); ++texts) {
                texts->clear();
            }
            m_count = 0;
        }
        Entry entry;
        entry.text.setText(text);
        entry.text.setTextFormat(Qt::PlainText); // labels and notes are the DJ's own text
        entry.text.setPerformanceHint(QStaticText::AggressiveCaching);
        entry.text.prepare(QTransform(), font);
        const QFontMetricsF metrics(font);
        entry.width = metrics.horizontalAdvance(text);
        entry.ascent = metrics.ascent();
        entry.height = metrics.height();
        it = ofFont.insert(text, std::move(entry));
        ++m_count;
    }
    return *it;
}

namespace {

// The images of layer caches gone (an editor closes with its panel and a new one comes when the
// panel opens again), kept for the next caches of the same sizes: a new image of a few megabytes
// costs a page fault per 4 KiB on its first write, and the heap hands the memory back to the
// system and takes it again. Bounded, so that a closed panel keeps little.
struct KeptLayerImages {
    static constexpr qsizetype kMaxBytes = 48 << 20;
    QMutex mutex;
    QList<QImage> images;
    qsizetype bytes = 0;
};

KeptLayerImages& keptLayerImages() {
    static KeptLayerImages kept;
    return kept;
}

} // namespace

WaveformLayerCache::~WaveformLayerCache() {
    if (m_image.isNull() || !m_image.isDetached()) {
        return;
    }
    KeptLayerImages& kept = keptLayerImages();
    const QMutexLocker lock(&kept.mutex);
    if (kept.bytes + m_image.sizeInBytes() <= KeptLayerImages::kMaxBytes) {
        kept.bytes += m_image.sizeInBytes();
        kept.images.append(std::move(m_image));
    }
}

void WaveformLayerCache::releaseKeptImages() {
    KeptLayerImages& kept = keptLayerImages();
    QList<QImage> images;
    {
        const QMutexLocker lock(&kept.mutex);
        images.swap(kept.images);
        kept.bytes = 0;
    }
}

QImage* WaveformLayerCache::stale(const Key& key) {
    if (m_key && *m_key == key) {
        return nullptr;
    }
    m_key = key;
    ++m_redraws;
    const qreal dpr = key.devicePixelRatio;
    const QSize pixels = (QSizeF(key.size) * dpr).toSize();
    // The same size is drawn over in the same memory: a new image of a few megabytes costs a
    // page fault per 4 KiB on the first write, every time the view changes.
    if (m_image.size() != pixels) {
        m_image = QImage();
        KeptLayerImages& kept = keptLayerImages();
        {
            const QMutexLocker lock(&kept.mutex);
            for (qsizetype i = 0; i < kept.images.size(); ++i) {
                if (kept.images[i].size() == pixels) {
                    m_image = kept.images.takeAt(i);
                    kept.bytes -= m_image.sizeInBytes();
                    break;
                }
            }
        }
        if (m_image.isNull()) {
            m_image = makeLargeImage(pixels, QImage::Format_ARGB32_Premultiplied);
        }
    }
    m_image.setDevicePixelRatio(dpr);
    return &m_image;
}

const QImage& WaveformLayerCache::image(const Key& key, const std::function<void(QImage&)>& draw) {
    if (QImage* image = stale(key)) {
        image->fill(Qt::transparent);
        if (!image->isNull()) {
            draw(*image);
        }
    }
    return m_image;
}

namespace {

// Every input but the cues alike: lists by identity, every other input by value.
bool sameButCues(const FullWaveformInputs& a, const FullWaveformInputs& b) {
    return a.spectral == b.spectral && a.samples == b.samples && a.progress == b.progress &&
           a.zoomLevel == b.zoomLevel && a.scrollOffset == b.scrollOffset && a.duration == b.duration &&
           a.analysis == b.analysis && a.hoverFraction == b.hoverFraction &&
           a.showBeatGrid == b.showBeatGrid && a.showCues == b.showCues &&
           a.showCommunity == b.showCommunity && a.selectedCueId == b.selectedCueId &&
           a.hoveredCueId == b.hoveredCueId && a.editActive == b.editActive &&
           a.placingType == b.placingType && sameListIdentity(a.communityZones, b.communityZones) &&
           a.beatOffset == b.beatOffset && a.bpmAdjust == b.bpmAdjust && a.gridMarkers == b.gridMarkers;
}

} // namespace

bool FullWaveformPainter::shouldRepaint(const FullWaveformPainter& previous) const {
    return !sameListIdentity(m_in.cues, previous.m_in.cues) || !sameButCues(m_in, previous.m_in);
}

std::optional<QRegion> FullWaveformPainter::movedMarkersRegion(const FullWaveformPainter& previous,
                                                               const QSizeF& size) const {
    const QList<TrackCue>& now = m_in.cues;
    const QList<TrackCue>& before = previous.m_in.cues;
    if (!sameButCues(m_in, previous.m_in) || now.size() != before.size() || !(m_in.duration > 0)) {
        return std::nullopt;
    }
    QHash<QString, const TrackCue*> earlier;
    earlier.reserve(before.size());
    for (const TrackCue& cue : before) {
        earlier.insert(cue.id, &cue);
    }
    QRegion region;
    for (const TrackCue& cue : now) {
        const TrackCue* was = earlier.value(cue.id);
        if (!was || !cue.looksLikeButTimes(*was)) {
            return std::nullopt;
        }
        if (cue.positionMs == was->positionMs && cue.endPositionMs == was->endPositionMs) {
            continue;
        }
        // A region moved lies under the columns, over its whole span: not a marker's columns.
        if (cue.endPositionMs || was->endPositionMs) {
            return std::nullopt;
        }
        region += markerColumns(cue, size);
        region += previous.markerColumns(*was, size);
    }
    return region;
}

QRect FullWaveformPainter::markerColumns(const TrackCue& cue, const QSizeF& size) const {
    const double w = size.width();
    const std::optional<double> at =
        waveformMarkerX(m_in, cue, ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset), w);
    if (!at || !m_in.showCues) {
        return {};
    }
    // As paintCueMarkers places them: the label's box with its note dot, the triangle, the time
    // below it and the lines with their glow.
    const double x = *at;
    const bool lit = waveformMarkerLit(m_in, cue);
    const QString suffix = snapSuffix(cue.snapMode);
    const double tw =
        QFontMetricsF(waveformMarkerLabelFont(lit)).horizontalAdvance(markerLabel(cue)) +
        (suffix.isEmpty() ? 0 : QFontMetricsF(pixelFont(8, QFont::Normal)).horizontalAdvance(suffix));
    const double left = clampedLeft(x - tw / 2, 2, w - tw - 2);
    const double timeWidth =
        QFontMetricsF(monoFont(8, QFont::DemiBold)).horizontalAdvance(cue.formattedTimeShort());
    const double timeLeft = clampedLeft(x - timeWidth / 2, 2, w - timeWidth - 2);
    const double from = std::min({left - 3, timeLeft, x - 7});
    const double to =
        std::max({left + tw + 3 + (cue.note && !cue.note->isEmpty() ? 6 : 0), timeLeft + timeWidth, x + 7});
    // Glyphs and antialiased edges may reach a little past their boxes.
    const int fromColumn = int(std::floor(from)) - 3;
    return QRect(fromColumn, 0, int(std::ceil(to)) + 3 - fromColumn, int(std::ceil(size.height())));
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
    // Without layers kept by the widget, they are drawn for this frame only.
    std::optional<FullWaveformLayers> frameOnly;
    FullWaveformLayers& layers = m_in.layers ? *m_in.layers : frameOnly.emplace();
    const bool timed = m_in.duration > 0;
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    const WaveformLayerCache::Key base = layerKey(p, w, h);

    // The columns first: with layers kept by the widget they are drawn on the column threads
    // while this one draws the layers that hold texts. Each layer is its own image, so what the
    // frame shows does not depend on which thread drew what.
    // What the under layer's rows below its texts are written from, read on a column thread
    // while this one draws the rest: it outlives `columns`, which waits for that thread.
    std::optional<UnderShapes> underShapes;
    ColumnLooks columns = startColumns(p, w, h, layers, m_in.layers != nullptr);

    WaveformLayerCache::Key under = base;
    under.zones = m_in.communityZones;
    // Of the cues, this layer draws the loops' regions alone: a point cue dragged along leaves
    // it as it is.
    for (const TrackCue& cue : m_in.cues) {
        if (cue.endPositionMs) {
            under.cues.append(cue);
        }
    }
    under.selectedCueId = m_in.selectedCueId;
    under.analysis = m_in.analysis;
    under.gridMarkers = m_in.gridMarkers;
    under.values[4] = m_in.beatOffset;
    under.values[5] = m_in.bpmAdjust;
    under.values[6] = (m_in.showCommunity ? 1 : 0) + (m_in.showCues ? 2 : 0) + (m_in.showBeatGrid ? 4 : 0);
    // Without layers kept by the widget the frame is drawn the plain way, a shape at a time.
    const bool plain = !m_in.layers;
    if (QImage* image = layers.under.stale(under)) {
        UnderShapes& shapes = underShapes.emplace();
        if (m_in.showCommunity && !m_in.communityZones.isEmpty() && timed) {
            paintZones(shapes, w, h, layers.texts);
        }
        if (m_in.showCues && timed) {
            paintLoopRegions(shapes, w, h, layers.texts);
        }
        if (m_in.showBeatGrid && m_in.analysis && timed) {
            paintBeatGrid(shapes, w, h);
        }
        drawUnder(*image, shapes, plain, layers.texts, plain ? nullptr : &columns.underRows);
    }
    const QImage& underImage = layers.under.current();
    const QImage* overImage = nullptr;
    // The marker labels, the triangles and the time axis lie in strips along the top and bottom
    // edges, and between them only the markers' lines: kept as those strips alone, the layer is
    // cleared and blitted for a few rows and columns instead of the whole area. Pixel-aligned
    // strips need a whole device pixel ratio.
    const bool overInStrips = !plain && base.devicePixelRatio == std::floor(base.devicePixelRatio);
    if (timed) {
        WaveformLayerCache::Key over = base;
        over.cues = m_in.cues;
        over.selectedCueId = m_in.selectedCueId;
        over.hoveredCueId = m_in.hoveredCueId;
        over.values[6] = m_in.showCues ? 1 : 0;
        if (overInStrips) {
            drawOverStrips(over, w, h, layers);
        } else {
            overImage = &layers.over.image(over, [&](QImage& image) {
                paintIntoLayer(image, 0, [&](QPainter& lp) { paintOver(lp, image, 0, w, h, layers.texts); });
            });
        }
    }

    columns.underRows.waitForFinished();
    blitLayerColumns(p, underImage, 0, 0, under.size.width());
    blitColumns(p, columns, layers);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double baseline = 0.75 * h;
    p.setPen(QPen(white(0.05), 0.5));
    p.drawLine(QPointF(0, baseline), QPointF(w, baseline));
    if (m_in.progress >= view.start && m_in.progress <= view.end) {
        paintPlayhead(p, w, h, layers.passing);
    }
    if (overImage) {
        blitLayerColumns(p, *overImage, 0, 0, base.size.width());
    } else if (timed && overInStrips) {
        blitOverStrips(p, layers);
    }
    if (m_in.hoverFraction && timed) {
        if (m_in.editActive && m_in.placingType) {
            paintPlacingPreview(p, w, h, layers.passing);
        } else {
            paintHoverLine(p, w, h, layers.passing);
        }
    }
    p.restore();
}

void FullWaveformPainter::drawUnder(QImage& image, const UnderShapes& shapes, bool plain, WaveformTextCache& texts,
                                    QFuture<void>* rowsBelow) {
    if (image.isNull()) {
        return;
    }
    // The texts' rows are drawn as the shapes come, texts between them; the rows below hold only
    // rectangles and are written in one pass, on a column thread when `rowsBelow` takes it.
    const double dpr = image.devicePixelRatio();
    const int textRows = plain ? image.height()
                               : std::clamp(int(std::ceil(shapes.labelsReach * dpr)), 0, image.height());
    if (textRows < image.height()) {
        LayerPixels below(image, 0); // the image's pixels looked up before any painter opens it
        below.setRows(textRows, image.height());
        if (rowsBelow) {
            *rowsBelow = QtConcurrent::run(&waveformColumnWorkers(),
                                           [below, &shapes]() mutable { below.writeRows(shapes.rects); });
        } else {
            below.writeRows(shapes.rects);
        }
    }
    LayerPixels pixels(image, 0);
    pixels.setRows(0, textRows);
    pixels.clearRows();
    std::optional<QPainter> lp;
    if (!shapes.labels.isEmpty()) {
        lp.emplace(&image);
        lp->setRenderHint(QPainter::Antialiasing, true);
        // The rows below are another thread's: a glyph reaching past the texts' rows would be
        // written over there anyway.
        lp->setClipRect(QRectF(0, 0, image.width() / dpr, textRows / dpr));
    }
    qsizetype done = 0;
    for (const UnderShapes::Label& label : shapes.labels) {
        pixels.blend(shapes.rects, done, label.afterRects);
        done = label.afterRects;
        drawTextAt(*lp, texts, label.at.x(), label.at.y(), label.text, label.font, label.color);
    }
    pixels.blend(shapes.rects, done, shapes.rects.size());
}

void FullWaveformPainter::paintOver(QPainter& p, QImage& layer, int layerTop, double w, double h,
                                    WaveformTextCache& texts) const {
    p.setRenderHint(QPainter::Antialiasing, true);
    if (m_in.showCues) {
        paintCueMarkers(p, layer, layerTop, w, h, texts);
    }
    paintTimeAxis(p, w, h, texts);
}

void FullWaveformPainter::drawOverStrips(const WaveformLayerCache::Key& key, double w, double h,
                                         FullWaveformLayers& layers) const {
    const int width = key.size.width();
    const int height = key.size.height();
    FullWaveformLayers::OverStrips strips;
    // The labels' boxes from row 3 (their texts' glyphs may stand taller than their font), the
    // triangles, cue times and the axis from 12 rows above the bottom edge.
    const double labelHeight = std::max(QFontMetricsF(waveformMarkerLabelFont(true)).height(),
                                        QFontMetricsF(waveformMarkerLabelFont(false)).height());
    strips.topEnd = m_in.showCues ? std::clamp(int(std::ceil(4 + 2 * labelHeight + 2)), 0, height) : 0;
    strips.bottomFrom = std::clamp(int(std::floor(h - 16)), strips.topEnd, height);
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    // A marker's columns: its 4-pixel glow and a pixel to spare either side.
    const auto columnsOf = [width](double x) {
        const int from = std::clamp(int(std::floor(x - 2)) - 1, 0, width);
        return std::pair<int, int>(from, std::clamp(int(std::ceil(x + 2)) + 1, from, width));
    };
    if (m_in.showCues && strips.bottomFrom > strips.topEnd) {
        QList<std::pair<int, int>> spans;
        for (const TrackCue& cue : m_in.cues) {
            if (const std::optional<double> x = waveformMarkerX(m_in, cue, view, w)) {
                if (const std::pair<int, int> span = columnsOf(*x); span.first < span.second) {
                    spans.append(span);
                }
            }
        }
        std::sort(spans.begin(), spans.end());
        int packed = 0;
        for (const auto& [from, to] : spans) {
            if (!strips.middle.isEmpty() && from <= strips.middle.last().to) {
                const int grown = std::max(to, strips.middle.last().to);
                packed += grown - strips.middle.last().to;
                strips.middle.last().to = grown;
            } else {
                strips.middle.append({from, to, packed});
                packed += to - from;
            }
        }
    }
    layers.overStrips = strips;

    WaveformLayerCache::Key top = key;
    top.size = QSize(width, strips.topEnd);
    if (QImage* image = layers.over.stale(top); image && !image->isNull()) {
        image->fill(Qt::transparent);
        paintIntoLayer(*image, 0, [&](QPainter& lp) { paintOver(lp, *image, 0, w, h, layers.texts); });
    }
    WaveformLayerCache::Key bottom = key;
    bottom.size = QSize(width, height - strips.bottomFrom);
    bottom.top = strips.bottomFrom;
    if (QImage* image = layers.overBottom.stale(bottom); image && !image->isNull()) {
        image->fill(Qt::transparent);
        paintIntoLayer(*image, strips.bottomFrom,
                       [&](QPainter& lp) { paintOver(lp, *image, strips.bottomFrom, w, h, layers.texts); });
    }
    WaveformLayerCache::Key middle = key;
    middle.size = QSize(strips.middle.isEmpty() ? 0 : strips.middle.last().packedAt + strips.middle.last().to -
                                                          strips.middle.last().from,
                        strips.bottomFrom - strips.topEnd);
    middle.top = strips.topEnd;
    if (QImage* image = layers.overMiddle.stale(middle); image && !image->isNull()) {
        image->fill(Qt::transparent);
        // Between the strips a marker has only its lines, each written into its columns' place.
        for (const TrackCue& cue : m_in.cues) {
            if (const std::optional<double> x = waveformMarkerX(m_in, cue, view, w)) {
                const int from = columnsOf(*x).first;
                for (const FullWaveformLayers::OverStrips::Columns& columns : strips.middle) {
                    if (from >= columns.from && from < columns.to) {
                        waveformMarkerLines(m_in, cue, *x, h, *image, strips.topEnd, columns.from - columns.packedAt);
                        break;
                    }
                }
            }
        }
    }
}

void FullWaveformPainter::blitOverStrips(QPainter& p, const FullWaveformLayers& layers) {
    const FullWaveformLayers::OverStrips& strips = layers.overStrips;
    const QImage& top = layers.over.current();
    if (!top.isNull() && strips.topEnd > 0) {
        blitLayerColumns(p, top, 0, 0, int(top.width() / top.devicePixelRatio()));
    }
    const QImage& bottom = layers.overBottom.current();
    if (!bottom.isNull() && bottom.height() > 0) {
        blitLayerColumns(p, bottom, strips.bottomFrom, 0, int(bottom.width() / bottom.devicePixelRatio()));
    }
    const QImage& middle = layers.overMiddle.current();
    const qreal dpr = middle.devicePixelRatio();
    for (const FullWaveformLayers::OverStrips::Columns& columns : strips.middle) {
        const int span = columns.to - columns.from;
        p.drawImage(QRectF(columns.from, strips.topEnd, span, strips.bottomFrom - strips.topEnd), middle,
                    QRectF(columns.packedAt * dpr, 0, span * dpr, middle.height()));
    }
}

WaveformLayerCache::Key FullWaveformPainter::layerKey(const QPainter& p, double w, double h) const {
    WaveformLayerCache::Key key;
    key.values[0] = m_in.zoomLevel;
    key.values[1] = m_in.scrollOffset;
    key.values[2] = m_in.duration;
    key.values[3] = h;
    key.size = QSize(int(std::ceil(w)), int(std::ceil(h)));
    key.devicePixelRatio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    return key;
}

FullWaveformPainter::ColumnLooks FullWaveformPainter::startColumns(const QPainter& p, double w, double h,
                                                                   FullWaveformLayers& layers,
                                                                   bool parallel) const {
    ColumnLooks looks;
    const int columns = int(std::floor(w));
    if (columns <= 0) {
        return looks;
    }
    // Both looks are kept for the view; a frame shows the played look up to the playhead's column
    // and the other after it.
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    while (looks.firstUnplayed < columns &&
           view.start + double(looks.firstUnplayed) / columns * view.span() <= m_in.progress) {
        ++looks.firstUnplayed;
    }
    // Everything a column or the envelope may cover, from the tallest peak to the reflection.
    const double baseline = 0.75 * h;
    const int top = std::max(0, int(std::floor(baseline - (0.75 * h - 8))) - 2);
    const int bottom = int(std::ceil(std::min(h, baseline + 1 + 0.25 * h * 0.75 * 0.3 + 2)));
    if (bottom <= top) {
        return looks;
    }
    WaveformLayerCache::Key key = layerKey(p, w, h);
    key.spectral = m_in.spectral;
    key.samples = m_in.samples;
    key.size = QSize(int(std::ceil(w)), bottom - top);
    key.top = top;
    looks.top = top;
    looks.width = key.size.width();
    const auto redraw = [&](WaveformLayerCache& cache, bool played) {
        key.values[4] = played ? 1.0 : 0.0;
        QImage* image = cache.stale(key);
        if (!image) {
            return;
        }
        const auto draw = [this, image, top, w, h, played] {
            image->fill(Qt::transparent);
            if (!image->isNull()) {
                drawColumns(*image, top, w, h, played);
            }
        };
        if (parallel) {
            looks.drawing.append(QtConcurrent::run(&waveformColumnWorkers(), draw));
        } else {
            draw();
        }
    };
    // A look no column shows is not drawn until one does.
    if (looks.firstUnplayed > 0) {
        redraw(layers.played, true);
    }
    if (looks.firstUnplayed < looks.width) {
        redraw(layers.unplayed, false);
    }
    return looks;
}

void FullWaveformPainter::blitColumns(QPainter& p, ColumnLooks& looks, FullWaveformLayers& layers) const {
    // A look not yet taken up by a worker is drawn by this thread meanwhile.
    for (QFuture<void>& drawing : looks.drawing) {
        drawing.waitForFinished();
    }
    looks.drawing.clear();
    if (looks.firstUnplayed > 0) {
        blitLayerColumns(p, layers.played.current(), looks.top, 0,
                         std::min(looks.firstUnplayed, looks.width));
    }
    if (looks.firstUnplayed < looks.width) {
        blitLayerColumns(p, layers.unplayed.current(), looks.top, looks.firstUnplayed, looks.width);
    }
}

void FullWaveformPainter::drawColumns(QImage& image, int imageTop, double w, double h, bool played) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    const int columns = int(std::floor(w));
    const double baseline = 0.75 * h;
    const double up = 0.75 * h - 8;
    const double down = 0.25 * h * 0.75;
    const double stroke = m_in.zoomLevel >= 8 ? 0.6 : (m_in.zoomLevel >= 4 ? 0.75 : 1.0);
    const bool antialiased = m_in.zoomLevel >= 4;
    std::optional<LayerPixels> pixels(std::in_place, image, imageTop);
    const auto column = [&](double x, double top, double bottom, const BlendColor& color) {
        pixels->blendRect(QRectF(x - stroke / 2, top, stroke, bottom - top), color, antialiased);
    };
    const std::vector<SpectralBar>& frames = *m_in.spectral;
    if (!frames.empty()) {
        QPainterPath envelope;
        bool inPiece = false;
        const double frameCount = double(frames.size());
        const double o = played ? 0.97 : 0.5;
        // A column's colours take a handful of values: worked out again only when they change.
        std::optional<QRgb> colorsOf;
        BlendColor body;
        BlendColor highlight;
        const BlendColor reflection = BlendColor::of(QColor(255, 0, 0, int(std::lround(o * 0.12 * 255))));
        for (int k = 0; k < columns; ++k) {
            const double fraction = view.start + double(k) / columns * view.span();
            const double x = k + 0.5;
            const SpectralBar bar = interpolateFrame(frames, fraction * frameCount);
            if (bar.low < kColumnsGone) {
                inPiece = false;
                continue;
            }
            const double level = std::clamp(std::pow(bar.low, 0.6), 0.01, 1.0);
            const double top = level * up;
            const QRgb rgb = waveform::rekordboxColor(bar.low, bar.mid, bar.high);
            if (colorsOf != rgb) {
                colorsOf = rgb;
                body = BlendColor::of(argbAt(rgb | 0xFF000000u, o));
                highlight = BlendColor::of(withOpacity(blendTowardsWhite(rgb, 0.35), o * 0.5));
            }
            column(x, baseline - top, baseline, body);
            if (bar.low > 0.35 && top > 4) {
                column(x, baseline - top, baseline - top + 0.12 * top, highlight);
            }
            if (bar.low > 0.25) {
                column(x, baseline + 1, baseline + 1 + std::pow(bar.low, 0.7) * down * 0.3, reflection);
            }
            const QPointF peak(x, baseline - top);
            if (inPiece) {
                envelope.lineTo(peak);
            } else {
                envelope.moveTo(peak);
                inPiece = true;
            }
        }
        pixels.reset(); // the painter takes the image over
        paintIntoLayer(image, imageTop, [&](QPainter& lp) {
            lp.setRenderHint(QPainter::Antialiasing, true);
            lp.setBrush(Qt::NoBrush);
            lp.setPen(QPen(white(0.22), 0.7));
            lp.drawPath(envelope);
        });
        return;
    }
    const std::vector<double>& samples = *m_in.samples;
    const qsizetype n = qsizetype(samples.size());
    const BlendColor color = BlendColor::of(withOpacity(kIndigo, played ? 0.92 : 0.38));
    for (int k = 0; k < columns; ++k) {
        const double fraction = view.start + double(k) / columns * view.span();
        const qsizetype index = std::clamp<qsizetype>(qsizetype(std::floor(fraction * double(n))), 0, n - 1);
        const double m = std::pow(std::clamp(samples[std::size_t(index)], 0.0, 1.0), 0.45);
        column(k + 0.5, baseline - up * m, baseline + m * down * 0.3, color);
    }
}

std::vector<double> FullWaveformPainter::beatLineXs(double width) const {
    if (!m_in.analysis) {
        return {};
    }
    const std::optional<BeatGrid> grid =
        BeatGrid::fromAnalysis(*m_in.analysis, m_in.beatOffset, m_in.bpmAdjust);
    if (!grid) {
        return {};
    }
    return waveform_editor::beatGridLineXs(beatGridStretches(*grid, m_in.gridMarkers),
                                           ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset), m_in.duration,
                                           width);
}

void FullWaveformPainter::paintBeatGrid(UnderShapes& shapes, double w, double h) const {
    const std::vector<double> xs = beatLineXs(w);
    // Hairlines of one pixel, as an aliased thin pen draws them.
    std::vector<double> lefts;
    lefts.reserve(xs.size());
    for (const double x : xs) {
        lefts.push_back(x - 0.5);
    }
    shapes.rects.addColumns(lefts, 1, 0, h, BlendColor::of(white(0.12)));
}

void FullWaveformPainter::paintPlayhead(QPainter& p, double w, double h, WaveformTextCache& texts) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    const double x = view.xOf(m_in.progress, w);
    verticalLine(p, x, 0, h, white(0.08), 3);
    verticalLine(p, x, 0, h, white(0.9), 1.2);
    if (!(m_in.duration > 0)) {
        return;
    }
    const QString label = waveform_editor::formatHundredths(m_in.progress * m_in.duration);
    const QFont font = monoFont(10, QFont::Bold);
    const double tw = texts.get(label, font).width;
    const double th = texts.get(label, font).height;
    const double left = clampedLeft(x + 5, 0, w - tw - 5);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(Qt::black, 0.87));
    p.drawRoundedRect(QRectF(left - 3, 70, tw + 6, th + 4), 3, 3);
    drawTextAt(p, texts, left, 72, label, font, white(0.7));
}

void FullWaveformPainter::paintCueMarkers(QPainter& p, QImage& layer, int layerTop, double w, double h,
                                          WaveformTextCache& texts) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    const QFont litLabelFont = waveformMarkerLabelFont(true);
    const QFont plainLabelFont = waveformMarkerLabelFont(false);
    const QFont suffixFont = pixelFont(8, QFont::Normal);
    const QFont timeFont = monoFont(8, QFont::DemiBold);
    for (const TrackCue& cue : m_in.cues) {
        const std::optional<double> at = waveformMarkerX(m_in, cue, view, w);
        if (!at) {
            continue;
        }
        const double x = *at;
        const QRgb c = cue.color();
        const bool selected = m_in.selectedCueId == cue.id;
        const bool lit = waveformMarkerLit(m_in, cue);
        waveformMarkerLines(m_in, cue, x, h, layer, layerTop);

        const QString label = markerLabel(cue);
        const QString suffix = snapSuffix(cue.snapMode);
        const QFont& labelFont = lit ? litLabelFont : plainLabelFont;
        const double labelWidth = texts.get(label, labelFont).width;
        const double tw = labelWidth + (suffix.isEmpty() ? 0 : texts.get(suffix, suffixFont).width);
        const double th = texts.get(label, labelFont).height;
        const double left = clampedLeft(x - tw / 2, 2, w - tw - 2);
        p.setBrush(lit ? argbAt(c, 0.2) : QColor::fromRgba(0xCC060610u));
        p.setPen(QPen(argbAt(c, lit ? 0.5 : 0.2), 0.5));
        p.drawRoundedRect(QRectF(left - 3, 3, tw + 6, th + 3), 3, 3);
        drawTextAt(p, texts, left, 4, label, labelFont, argbAt(c, lit ? 0.95 : 0.7));
        if (!suffix.isEmpty()) {
            // The suffix sits on the label's baseline.
            const double baselineY = 4 + texts.get(label, labelFont).ascent;
            drawTextAt(p, texts, left + labelWidth, baselineY - texts.get(suffix, suffixFont).ascent, suffix,
                       suffixFont, argbAt(c, 0.4));
        }

        const double d = lit ? 6 : 5;
        QPolygonF triangle;
        triangle << QPointF(x, h - 12) << QPointF(x - d, h - 12 + 1.4 * d)
                 << QPointF(x + d, h - 12 + 1.4 * d);
        p.setBrush(argbAt(c, lit ? 0.9 : 0.7));
        p.setPen(selected ? QPen(white(0.6), 1) : QPen(Qt::NoPen));
        p.drawPolygon(triangle);

        const QString time = cue.formattedTimeShort();
        const double timeWidth = texts.get(time, timeFont).width;
        drawTextAt(p, texts, clampedLeft(x - timeWidth / 2, 2, w - timeWidth - 2), h - 12 + 1.4 * d + 1, time,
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

void FullWaveformPainter::paintLoopRegions(UnderShapes& shapes, double w, double h,
                                           WaveformTextCache& texts) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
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
        shapes.rects.add(QRectF(QPointF(x1, 4), QPointF(x2, h - 14)),
                         BlendColor::of(argbAt(c, m_in.selectedCueId == cue.id ? 0.08 : 0.04)), true);
        verticalLineRect(shapes.rects, x1, 4, h - 14, argbAt(c, 0.3), 1);
        verticalLineRect(shapes.rects, x2, 4, h - 14, argbAt(c, 0.3), 1);
        if (x2 - x1 > 30) {
            const QFont font = pixelFont(8, QFont::Bold, 0.5);
            const QString name = cue.displayName();
            shapes.label(texts, (x1 + x2) / 2 - texts.get(name, font).width / 2, 6, name, font,
                         argbAt(c, 0.35));
        }
    }
}

void FullWaveformPainter::paintZones(UnderShapes& shapes, double w, double h,
                                     WaveformTextCache& texts) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    const QFont globeFont = pixelFont(7);
    const QFont nameFont = pixelFont(8, QFont::ExtraBold, 1.0);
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
        shapes.rects.add(QRectF(QPointF(x1, 0), QPointF(x2, 3)), BlendColor::of(argbAt(z, s)), true);
        shapes.rects.add(QRectF(QPointF(x1, 3), QPointF(x2, h)),
                         BlendColor::of(argbAt(z, zone.confidence * 0.008 + 0.005)), true);
        dashedVerticalLineInto(shapes.rects, x1, 0, h, 3, 6, argbAt(z, s * 0.5), 0.5);
        if (x2 - x1 > 50) {
            const QString globe = QStringLiteral("\U0001F310 ");
            const QString name = zone.displayName().toUpper();
            const QString count =
                zone.djCount < 2 ? QStringLiteral("  1 DJ") : QStringLiteral("  %1 DJs").arg(zone.djCount);
            double x = x1 + 4;
            shapes.label(texts, x, 5, globe, globeFont, argbAt(z, s * 0.8));
            x += texts.get(globe, globeFont).width;
            shapes.label(texts, x, 5, name, nameFont, argbAt(z, s * 0.8));
            x += texts.get(name, nameFont).width;
            shapes.label(texts, x, 5, count, globeFont, argbAt(z, s * 0.5));
        }
    }
}

void FullWaveformPainter::paintHoverLine(QPainter& p, double w, double h, WaveformTextCache& texts) const {
    const double f = *m_in.hoverFraction;
    const double x = f * w;
    verticalLine(p, x, 0, h, white(0.1), 0.5);
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    drawTextAt(p, texts, x + 4, 18,
               waveform_editor::formatTenths((view.start + f * view.span()) * m_in.duration), monoFont(9),
               white(0.25));
}

void FullWaveformPainter::paintPlacingPreview(QPainter& p, double w, double h,
                                              WaveformTextCache& texts) const {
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
    const double nameWidth = texts.get(name, nameFont).width;
    const double lw = nameWidth + texts.get(time, timeFont).width;
    const double lh = texts.get(name, nameFont).height;
    const double left = clampedLeft(x - lw / 2, 2, w - lw - 2);
    // The label lies in the row of the cues' labels: over one of them it must cover it, not mix
    // with it into an unreadable text. On the editor's ground it looks as the tint alone would.
    const QRectF box(left - 3, 3, lw + 6, lh + 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFF060610u));
    p.drawRoundedRect(box, 3, 3);
    p.setBrush(argbAt(k, 0.15));
    p.setPen(QPen(argbAt(k, 0.4), 0.5));
    p.drawRoundedRect(box, 3, 3);
    drawTextAt(p, texts, left, 4, name, nameFont, argbAt(k, 0.8));
    const double baselineY = 4 + texts.get(name, nameFont).ascent;
    drawTextAt(p, texts, left + nameWidth, baselineY - texts.get(time, timeFont).ascent, time, timeFont,
               argbAt(k, 0.5));

    QPolygonF triangle;
    triangle << QPointF(x, h - 12) << QPointF(x - 5, h - 5) << QPointF(x + 5, h - 5);
    p.setBrush(argbAt(k, 0.4));
    p.setPen(QPen(argbAt(k, 0.6), 1));
    p.drawPolygon(triangle);
}

void FullWaveformPainter::paintTimeAxis(QPainter& p, double w, double h, WaveformTextCache& texts) const {
    const ViewWindow view = ViewWindow::of(m_in.zoomLevel, m_in.scrollOffset);
    const QFont font = monoFont(8);
    for (const double t : waveform_editor::axisTicks(view.start * m_in.duration, view.end * m_in.duration)) {
        const double x = view.xOf(t / m_in.duration, w);
        verticalLine(p, x, h - 12, h - 8, white(0.1), 0.5);
        const QString label = waveform_editor::formatWholeSeconds(t);
        drawTextAt(p, texts, x - texts.get(label, font).width / 2, h - 8, label, font, white(0.13));
    }
}

// ---- minimap ----

MinimapPainter::MinimapPainter(SpectralList spectral, SampleList samples, double playhead, double viewStart,
                               double viewWidth, std::shared_ptr<WaveformLayerCache> bars)
    : m_spectral(std::move(spectral)), m_samples(std::move(samples)), m_playhead(playhead),
      m_viewStart(viewStart), m_viewWidth(viewWidth), m_bars(std::move(bars)) {}

bool MinimapPainter::shouldRepaint(const MinimapPainter& previous) const {
    return m_playhead != previous.m_playhead || m_viewStart != previous.m_viewStart ||
           m_viewWidth != previous.m_viewWidth || m_spectral != previous.m_spectral ||
           m_samples != previous.m_samples;
}

void MinimapPainter::paint(QPainter& p, const QSizeF& size) const {
    const double w = size.width();
    const double h = size.height();
    const qsizetype n = !m_spectral->empty() ? qsizetype(m_spectral->size()) : qsizetype(m_samples->size());
    if (n == 0) {
        return;
    }
    p.save();
    if (m_bars) {
        WaveformLayerCache::Key key;
        key.spectral = m_spectral;
        key.samples = m_samples;
        key.values = {m_viewStart, m_viewWidth, h};
        key.size = QSize(int(std::ceil(w)), int(std::ceil(h)));
        key.devicePixelRatio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        const QImage& bars = m_bars->image(
            key, [&](QImage& image) { paintIntoLayer(image, 0, [&](QPainter& lp) { drawBars(lp, w, h); }); });
        blitLayerColumns(p, bars, 0, 0, key.size.width());
    } else {
        drawBars(p, w, h);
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

void MinimapPainter::drawBars(QPainter& p, double w, double h) const {
    const bool spectral = !m_spectral->empty();
    const qsizetype n = spectral ? qsizetype(m_spectral->size()) : qsizetype(m_samples->size());
    const int columns = int(std::floor(w));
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
}

#include "ui/desktop/waveform/layer_pixels.h"

#include <QByteArray>
#include <QHash>
#include <QPainter>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace waveform_layer {

namespace {

// What a pixel of one coverage adds (premultiplied, 0..255) and keeps of what lies under it.
struct LayerPixelWeights {
    float red;
    float green;
    float blue;
    float alpha;
    float keep;
};

inline LayerPixelWeights layerPixelWeights(const BlendColor& color, float cover) {
    return {color.red * cover * 255.0f, color.green * cover * 255.0f, color.blue * cover * 255.0f,
            color.alpha * cover * 255.0f, 1.0f - color.alpha * cover};
}

inline int layerPixelChannel(float added, int dest, float keep) {
    return std::clamp(int(added + float(dest) * keep + 0.5f), 0, 255);
}

inline QRgb layerPixelOver(const LayerPixelWeights& k, QRgb d) {
    return qRgba(layerPixelChannel(k.red, qRed(d), k.keep), layerPixelChannel(k.green, qGreen(d), k.keep),
                 layerPixelChannel(k.blue, qBlue(d), k.keep), layerPixelChannel(k.alpha, qAlpha(d), k.keep));
}

// The share of pixel row or column `pixel` that the span a0..a1 covers.
inline float layerPixelOverlap(double a0, double a1, int pixel) {
    return float(std::clamp(std::min(a1, double(pixel + 1)) - std::max(a0, double(pixel)), 0.0, 1.0));
}

} // namespace

BlendColor BlendColor::of(const QColor& color) {
    // Premultiplied, as the blends add them.
    const float alpha = float(color.alphaF());
    return {float(color.redF()) * alpha, float(color.greenF()) * alpha, float(color.blueF()) * alpha, alpha};
}

LayerPixels::LayerPixels(QImage& image, int top, int left)
    : m_bits(image.bits()), // detaches once, not once per row as scanLine would
      m_stride(image.bytesPerLine()), m_width(image.width()), m_height(image.height()),
      m_dpr(image.devicePixelRatio()), m_top(top), m_left(int(std::lround(left * m_dpr))),
      m_rowTo(image.height()) {}

void LayerPixels::setRows(int from, int to) {
    m_rowFrom = std::clamp(from, 0, m_height);
    m_rowTo = std::clamp(to, m_rowFrom, m_height);
}

LayerPixels::Footprint LayerPixels::footprint(const QRectF& rect, bool antialiased) const {
    Footprint f;
    f.antialiased = antialiased;
    f.left = rect.left() * m_dpr;
    f.right = rect.right() * m_dpr;
    f.upper = (rect.top() - m_top) * m_dpr;
    f.lower = (rect.bottom() - m_top) * m_dpr;
    if (antialiased) {
        f.x0 = int(std::floor(f.left));
        f.x1 = int(std::ceil(f.right));
        f.y0 = int(std::floor(f.upper));
        f.y1 = int(std::ceil(f.lower));
    } else {
        f.x0 = qRound(f.left);
        f.x1 = qRound(f.right);
        f.y0 = qRound(f.upper);
        f.y1 = qRound(f.lower);
    }
    f.x0 = std::max(f.x0, m_left);
    f.y0 = std::max(f.y0, m_rowFrom);
    f.x1 = std::min(f.x1, m_left + m_width);
    f.y1 = std::min(f.y1, m_rowTo);
    f.fullFrom = f.y0;
    f.fullTo = f.y1;
    if (antialiased && !f.empty()) {
        f.fullFrom = std::clamp(int(std::ceil(f.upper)), f.y0, f.y1);
        f.fullTo = std::clamp(int(std::floor(f.lower)), f.fullFrom, f.y1);
    }
    return f;
}

void LayerPixels::blendRect(const QRectF& rect, const BlendColor& color, bool antialiased) {
    const Footprint f = footprint(rect, antialiased);
    if (f.empty() || !m_bits) {
        return;
    }
    const int x0 = f.x0;
    const int x1 = f.x1;
    const int y0 = f.y0;
    const int y1 = f.y1;
    const double left = f.left;
    const double right = f.right;
    const double upper = f.upper;
    const double lower = f.lower;
    const int width = x1 - x0;
    QVarLengthArray<float, 8> across(width);
    for (int x = x0; x < x1; ++x) {
        across[x - x0] = antialiased ? layerPixelOverlap(left, right, x) : 1.0f;
    }
    const auto line = [&](int y) { return reinterpret_cast<QRgb*>(m_bits + y * m_stride) + (x0 - m_left); };
    // Rows the rectangle covers whole share one coverage per column; only the edge rows of an
    // antialiased rectangle differ, and they are blended pixel by pixel.
    const int fullFrom = f.fullFrom;
    const int fullTo = f.fullTo;
    const auto edgeRow = [&](int y) {
        const float cy = layerPixelOverlap(upper, lower, y);
        QRgb* pixels = line(y);
        for (int i = 0; i < width; ++i) {
            const float cover = cy * across[i];
            if (cover > 0) {
                pixels[i] = layerPixelOver(layerPixelWeights(color, cover), pixels[i]);
            }
        }
    };
    for (int y = y0; y < fullFrom; ++y) {
        edgeRow(y);
    }
    if (fullFrom < fullTo) {
        // Down a column a layer is mostly clear or evenly filled, so each column remembers its
        // last blend and an equal pixel takes the result at once: a compare and a store. Row by
        // row, in the order the pixels lie in memory (a column at a time, the rows of a wide
        // image fall on a handful of cache sets and miss).
        QVarLengthArray<LayerPixelWeights, 8> weights(width);
        QVarLengthArray<QRgb, 8> before(width);
        QVarLengthArray<QRgb, 8> after(width);
        LayerPixelWeights* const k = weights.data();
        QRgb* const was = before.data();
        QRgb* const gives = after.data();
        for (int i = 0; i < width; ++i) {
            k[i] = layerPixelWeights(color, 1.0f * across[i]);
            was[i] = 0;
            gives[i] = layerPixelOver(k[i], 0);
        }
        // A row's few pixels lie a whole image row from the last ones, a stride the processor
        // does not fetch ahead on its own: the rows a little further down are asked for early.
        constexpr int kLayerPixelRowsAhead = 6;
        const qsizetype rowBytes = qsizetype(width) * qsizetype(sizeof(QRgb));
        for (int y = fullFrom; y < fullTo; ++y) {
            QRgb* const pixels = line(y);
            if (y + kLayerPixelRowsAhead < fullTo) {
                const uchar* ahead = reinterpret_cast<const uchar*>(pixels) + kLayerPixelRowsAhead * m_stride;
                for (qsizetype byte = 0; byte < rowBytes; byte += 64) {
                    __builtin_prefetch(ahead + byte, 1);
                }
                __builtin_prefetch(ahead + rowBytes - 1, 1);
            }
            for (int i = 0; i < width; ++i) {
                const QRgb d = pixels[i];
                if (d != was[i]) {
                    was[i] = d;
                    gives[i] = layerPixelOver(k[i], d);
                }
                pixels[i] = gives[i];
            }
        }
    }
    for (int y = fullTo; y < y1; ++y) {
        edgeRow(y);
    }
}

void LayerPixels::blendAliasedColumns(std::span<const double> lefts, double width, double top, double bottom,
                                      const BlendColor& color) {
    const QRectF rows(0, top, width, bottom - top); // the rows as blendRect takes them from a rectangle
    const int y0 = std::max(qRound((rows.top() - m_top) * m_dpr), m_rowFrom);
    const int y1 = std::min(qRound((rows.bottom() - m_top) * m_dpr), m_rowTo);
    if (y0 >= y1 || !m_bits) {
        return;
    }
    QVarLengthArray<std::pair<int, int>, 256> spans;
    for (const double left : lefts) {
        const QRectF rect = rows.translated(left, 0);
        const int x0 = std::max(qRound(rect.left() * m_dpr), m_left);
        const int x1 = std::min(qRound(rect.right() * m_dpr), m_left + m_width);
        if (x0 < x1) {
            spans.append({x0 - m_left, x1 - m_left});
        }
    }
    const LayerPixelWeights weights = layerPixelWeights(color, 1.0f);
    QRgb before = 0;
    QRgb after = layerPixelOver(weights, 0);
    for (int y = y0; y < y1; ++y) {
        QRgb* const pixels = reinterpret_cast<QRgb*>(m_bits + y * m_stride);
        for (const auto& [x0, x1] : spans) {
            for (int x = x0; x < x1; ++x) {
                const QRgb d = pixels[x];
                if (d != before) {
                    before = d;
                    after = layerPixelOver(weights, d);
                }
                pixels[x] = after;
            }
        }
    }
}

void LayerRects::addColumns(std::span<const double> lefts, double width, double top, double bottom,
                            const BlendColor& color) {
    const QRectF rows(0, top, width, bottom - top); // each line as blendAliasedColumns takes it
    for (const double left : lefts) {
        add(rows.translated(left, 0), color, false);
    }
}

void LayerPixels::blend(const LayerRects& rects, qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to; ++i) {
        const LayerRects::Item& item = rects.items()[std::size_t(i)];
        if (item.every > 0) {
            // The dashes go down: once one starts below the window, so do the rest.
            for (double y = item.rect.top(); y < item.limit && (y - m_top) * m_dpr < m_rowTo; y += item.every) {
                blendRect(QRectF(item.rect.left(), y, item.rect.width(), std::min(y + item.dash, item.limit) - y),
                          item.color, item.antialiased);
            }
        } else {
            blendRect(item.rect, item.color, item.antialiased);
        }
    }
}

void LayerPixels::clearRows() {
    if (m_bits) {
        for (int y = m_rowFrom; y < m_rowTo; ++y) {
            std::fill_n(reinterpret_cast<QRgb*>(m_bits + y * m_stride), m_width, QRgb(0));
        }
    }
}

void LayerPixels::writeRows(const LayerRects& rects) {
    if (!m_bits || m_rowFrom >= m_rowTo) {
        return;
    }
    // Each rectangle's columns with the share of each it covers, and its rows as a profile: the
    // share of each row of the window it covers (several runs of rows for a dashed line). The
    // rectangles of a layer share a handful of profiles (all zones, all dashed edges, all grid
    // lines), and a row's coverage is one share per profile.
    struct Placed {
        int x0;
        int x1;
        qsizetype across; // where its column shares start in `shares`
        int profile;
        BlendColor color;
    };
    const int rows = m_rowTo - m_rowFrom;
    std::vector<std::vector<float>> profiles; // per profile, the share of each row of the window
    QHash<QByteArray, int> profileOf;         // a profile's runs of rows, and the profile
    std::vector<int> breaks{m_rowFrom, m_rowTo};
    std::vector<Placed> placed;
    std::vector<float> shares;
    placed.reserve(rects.items().size());
    std::vector<Footprint> runs;
    // The last dashed line written as one profile: lines with the same rows share it.
    struct {
        double top = 0;
        double limit = 0;
        double dash = 0;
        double every = 0;
        int profile = -1;
    } lastDashed;
    for (const LayerRects::Item& item : rects.items()) {
        if (item.every > 0 && lastDashed.profile >= 0 && item.rect.top() == lastDashed.top &&
            item.limit == lastDashed.limit && item.dash == lastDashed.dash && item.every == lastDashed.every) {
            // The columns alone differ; they are the same for every dash.
            const Footprint f = footprint(QRectF(item.rect.left(), item.rect.top(), item.rect.width(), 1), true);
            if (f.x0 < f.x1) {
                placed.push_back({f.x0, f.x1, qsizetype(shares.size()), lastDashed.profile, item.color});
                for (int x = f.x0; x < f.x1; ++x) {
                    shares.push_back(layerPixelOverlap(f.left, f.right, x));
                }
            }
            continue;
        }
        runs.clear();
        rects.forEachRect(item, [&](const QRectF& rect) {
            const Footprint f = footprint(rect, item.antialiased);
            if (!f.empty()) {
                runs.push_back(f);
            }
        });
        // Runs of a dashed line that share a pixel row are blended there twice: such a line is
        // written as its dashes, each a profile of its own.
        bool apart = true;
        for (std::size_t i = 1; i < runs.size(); ++i) {
            apart = apart && runs[i - 1].y1 <= runs[i].y0;
        }
        const std::size_t profileCount = apart ? std::min<std::size_t>(runs.size(), 1) : runs.size();
        for (std::size_t r = 0; r < profileCount; ++r) {
            const std::size_t from = apart ? 0 : r;
            const std::size_t to = apart ? runs.size() : r + 1;
            // The runs as bytes: an aliased run covers its rows whole, whatever its edges.
            QByteArray key;
            for (std::size_t i = from; i < to; ++i) {
                const Footprint& run = runs[i];
                const int bounds[] = {run.y0, run.y1, run.fullFrom, run.fullTo};
                const double edges[] = {run.antialiased ? run.upper : 0.0, run.antialiased ? run.lower : 0.0};
                key.append(reinterpret_cast<const char*>(bounds), sizeof(bounds));
                key.append(reinterpret_cast<const char*>(edges), sizeof(edges));
            }
            int index = profileOf.value(key, -1);
            if (index < 0) {
                index = int(profiles.size());
                profileOf.insert(key, index);
                std::vector<float>& cover = profiles.emplace_back(std::size_t(rows), 0.0f);
                for (std::size_t i = from; i < to; ++i) {
                    const Footprint& run = runs[i];
                    for (int y = run.y0; y < run.y1; ++y) {
                        cover[std::size_t(y - m_rowFrom)] = y >= run.fullFrom && y < run.fullTo
                                                                ? 1.0f
                                                                : layerPixelOverlap(run.upper, run.lower, y);
                    }
                    breaks.insert(breaks.end(), {run.y0, run.fullFrom, run.fullTo, run.y1});
                }
            }
            const Footprint& f = runs[from];
            if (apart && item.every > 0 && item.antialiased) {
                lastDashed = {item.rect.top(), item.limit, item.dash, item.every, index};
            }
            placed.push_back({f.x0, f.x1, qsizetype(shares.size()), index, item.color});
            for (int x = f.x0; x < f.x1; ++x) {
                shares.push_back(f.antialiased ? layerPixelOverlap(f.left, f.right, x) : 1.0f);
            }
        }
    }
    // A row's coverage changes only where a run starts, ends or stops covering rows whole;
    // between two such rows every row is covered alike.
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());

    const int rowPixels = m_width;
    const auto row = [this](int y) { return reinterpret_cast<QRgb*>(m_bits + y * m_stride); };
    QHash<QByteArray, int> rowsWritten; // a coverage, and the row written with it
    QByteArray coverage(qsizetype(profiles.size() * sizeof(float)), Qt::Uninitialized);
    for (std::size_t b = 0; b + 1 < breaks.size(); ++b) {
        const int from = breaks[b];
        const int to = breaks[b + 1];
        float* const share = reinterpret_cast<float*>(coverage.data()); // detached from the keys kept
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            share[i] = profiles[i][std::size_t(from - m_rowFrom)];
        }
        int source = rowsWritten.value(coverage, -1);
        if (source < 0) {
            source = from;
            rowsWritten.insert(coverage, from);
            QRgb* const pixels = row(from);
            std::fill_n(pixels, rowPixels, QRgb(0));
            for (const Placed& p : placed) {
                const float cy = share[p.profile];
                if (cy <= 0.0f) {
                    continue;
                }
                // The shares as blendRect takes them: a whole row's column share as it is, an
                // edge row's times the row's share.
                const float* across = shares.data() + p.across;
                QRgb* const written = pixels + (p.x0 - m_left);
                for (int i = 0; i < p.x1 - p.x0; ++i) {
                    written[i] = layerPixelOver(layerPixelWeights(p.color, cy * across[i]), written[i]);
                }
            }
        }
        for (int y = from; y < to; ++y) {
            if (y != source) {
                std::copy_n(row(source), rowPixels, row(y));
            }
        }
    }
}

void drawAxisLine(QPainter& p, QPointF from, QPointF to) {
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const bool vertical = from.x() == to.x() && from.y() < to.y();
    const bool horizontal = from.y() == to.y() && from.x() < to.x();
    // A piece's length in the painter's pixels: at most 16 device pixels, whole ones when the
    // ratio is a whole number.
    const double piece = std::floor(16 / dpr);
    if (!(vertical || horizontal) || p.pen().capStyle() != Qt::FlatCap || dpr != std::floor(dpr) ||
        !(piece >= 1) || !p.transform().isIdentity()) {
        p.drawLine(from, to);
        return;
    }
    const double end = vertical ? to.y() : to.x();
    double at = vertical ? from.y() : from.x();
    while (at < end) {
        const double next = std::min(end, (std::floor(at / piece) + 1) * piece);
        if (vertical) {
            p.drawLine(QPointF(from.x(), at), QPointF(from.x(), next));
        } else {
            p.drawLine(QPointF(at, from.y()), QPointF(next, from.y()));
        }
        at = next;
    }
}

void blendRectInto(QImage& image, int top, const QRectF& rect, const QColor& color, bool antialiased) {
    LayerPixels(image, top).blendRect(rect, BlendColor::of(color), antialiased);
}

} // namespace waveform_layer

/*
 * Lays out and paints a report's content as a tree of blocks, measured in points. A parent asks
 * its children for their height at a width, then hands each a rectangle to paint in. Blocks keep
 * no layout between the two: lines and column widths are worked out again from the width given, so
 * a block must be painted at the width it was measured at. `pdfPaginate` spreads blocks over pages
 * by the same heights and cuts those whose `split` allows it. The factory functions at the end are
 * the way to build blocks from outside.
 */
#include "services/reports/pdf_blocks.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

namespace {

// Helvetica's ascender and descender, in units of the font size.
constexpr double kPdfHelveticaAscent = 0.718;
constexpr double kPdfHelveticaDescent = 0.207;

// Font sizes become pixel sizes through the measuring device's resolution; at 72 dots per inch
// a pixel is a point, as on the report's painter. Holds no state, so any thread may measure.
class PdfPointsDevice final : public QPaintDevice {
public:
    // Without a paint engine nothing can be drawn here; the device only answers questions about
    // its resolution.
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    // Logical and physical resolution agree, so a 10-point font measures as 10 pixels whichever of
    // them is asked for.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 72;
        case PdmDevicePixelRatio:
            return 1;
        // This metric wants the ratio in Qt's fixed-point scale, so the plain 1 of the case above
        // would be read as almost nothing.
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        default:
            return 1000;
        }
    }
};

QFontMetricsF pdfMetrics(const QFont& font) {
    // One device serves all calls; a local static is initialised once even when several threads
    // arrive together.
    static PdfPointsDevice device;
    return QFontMetricsF(font, &device);
}

// Each break or tab becomes one space, so the length stays the same and "\r\n" leaves two spaces.
// Text drawn at a point has no line layout, so these characters must not reach the painter.
QString pdfOneLine(QString text) {
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

// The left edge for something `width` wide. In a rectangle from 10 to 110, a width of 40 starts at
// 40 when centred and at 70 at the end; `start` and `stretch` both give 10. A width beyond the
// rectangle's is not limited here: centred or end-aligned, it begins left of the rectangle.
double pdfAlignedX(PdfAlign align, const QRectF& rect, double width) {
    switch (align) {
    case PdfAlign::center:
        return rect.left() + (rect.width() - width) / 2;
    case PdfAlign::end:
        return rect.right() - width;
    default:
        return rect.left();
    }
}

// The reader's characters of a text (a letter with its accents, an emoji with its modifiers).
QStringList pdfGraphemes(const QString& text) {
    QStringList parts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder stands at 0 and reports only later boundaries, then -1 after the last, which ends
    // the loop. An empty text therefore gives an empty list.
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        parts.append(text.mid(start, end - start));
        start = end;
    }
    return parts;
}

// Letter spacing is laid out here rather than by QFont: Qt 6.4 scales a font's absolute spacing
// by the device's resolution over 96 in whole numbers, which is 0 on a 72-dpi page.
double pdfSpacedWidth(const QFont& font, const QString& text, double spacing) {
    // Without this an empty text would count -1 gaps below and get a negative width.
    if (text.isEmpty()) {
        return 0;
    }
    const QFontMetricsF metrics = pdfMetrics(font);
    if (spacing == 0) {
        return metrics.horizontalAdvance(text);
    }
    const QStringList parts = pdfGraphemes(text);
    // Spacing goes between characters, not after the last: five of them at a spacing of 2 add 8 to
    // their advances.
    double width = spacing * double(parts.size() - 1);
    for (const QString& part : parts) {
        width += metrics.horizontalAdvance(part);
    }
    return width;
}

// `at` is the left end of the baseline, and the pen is the caller's. The steps must stay the same
// as in `pdfSpacedWidth`, since callers align the text by that width.
void pdfDrawSpaced(QPainter& painter, const QFont& font, QPointF at, const QString& text, double spacing) {
    painter.setFont(font);
    if (spacing == 0) {
        painter.drawText(at, text);
        return;
    }
    const QFontMetricsF metrics = pdfMetrics(font);
    for (const QString& part : pdfGraphemes(text)) {
        painter.drawText(at, part);
        at.rx() += metrics.horizontalAdvance(part) + spacing;
    }
}

// Text in one style, either broken at spaces into as many lines as the width needs or, with
// `elide`, kept on one line and cut with an ellipsis.
class PdfTextBlock final : public PdfBlock {
public:
    PdfTextBlock(const QString& text, const PdfTextStyle& style, PdfAlign align, bool elide)
        : m_text(pdfOneLine(text)), m_style(style), m_font(style.font()), m_align(align), m_elide(elide),
          m_width(visualWidth(m_text)) {}

    // Lines are broken anew for the width asked about. Even an empty text counts as one line, so
    // it keeps its place in a column.
    double height(double width) const override { return double(lines(width).size()) * m_style.lineHeight(); }
    double naturalWidth() const override { return m_width; }

    void paint(QPainter& painter, const QRectF& rect) const override {
        painter.setPen(m_style.color);
        double top = rect.top();
        for (const QString& line : lines(rect.width())) {
            QFont font = m_font;
            double spacing = m_style.letterSpacing;
            QString shown = line;
            double width = pdfSpacedWidth(font, shown, spacing);
            // The small tolerance absorbs rounding: a block given just its natural width must not
            // be shrunk or cut for a stray fraction.
            if (width > rect.width() + 0.01) {
                if (m_elide) {
                    // The metrics know nothing of the letter spacing, so the cut text is drawn
                    // without it. With advances of 95 and 10 of spacing in a width of 100, the
                    // whole text comes back uncut and fits once the spacing is gone.
                    shown = pdfMetrics(font).elidedText(line, Qt::ElideRight, rect.width());
                    spacing = 0;
                } else {
                    // One word wider than the whole line: drawn narrower rather than cut, so a
                    // figure is never shown in part.
                    const double factor = rect.width() / width;
                    // A word 120 wide in a line of 90 gives a factor of 0.75, so size 12 becomes
                    // 9. The spacing shrinks by the same factor, or the word would still be too
                    // wide. Baseline and line height stay the style's, so the measured height
                    // holds.
                    font.setPointSizeF(m_style.size * factor);
                    spacing *= factor;
                }
                width = pdfSpacedWidth(font, shown, spacing);
            }
            pdfDrawSpaced(painter, font, QPointF(pdfAlignedX(m_align, rect, width), top + m_style.baseline()),
                          shown, spacing);
            top += m_style.lineHeight();
        }
    }

private:
    double visualWidth(const QString& text) const {
        return pdfSpacedWidth(m_font, text, m_style.letterSpacing);
    }

    // Greedy breaking: each line takes words while they fit. With words of 40, 50 and 30, spaces
    // of 5 and a width of 100, the first two make a line of 95 and the third starts the next.
    QStringList lines(double width) const {
        // A text that fits is returned as it is, with its runs of spaces; once it has to be
        // broken, skipping the empty parts reduces each run to one space.
        if (m_elide || m_width <= width + 0.01) {
            return {m_text};
        }
        QStringList result;
        QString line;
        for (const QString& word : m_text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // A word is accepted on an empty line whatever its width, so no empty line comes
            // before it; `paint` narrows it if it is too wide.
            if (!line.isEmpty() && visualWidth(candidate) > width + 0.01) {
                result.append(line);
                line = word;
            } else {
                line = candidate;
            }
        }
        // A text of spaces alone has no words, yet must still yield one line for the height to
        // count.
        if (!line.isEmpty() || result.isEmpty()) {
            result.append(line);
        }
        return result;
    }

    QString m_text;
    PdfTextStyle m_style;
    QFont m_font;
    PdfAlign m_align;
    bool m_elide;
    // Must be declared after the text, style and font: members are initialised in this order, and
    // the width is measured from those three.
    double m_width;
};

// A filled rectangle of fixed height, also used as empty space. Without a width of its own it
// fills the width it is painted in.
class PdfRectBlock final : public PdfBlock {
public:
    PdfRectBlock(std::optional<double> width, double height, QColor fill, double radius)
        : m_width(width), m_height(height), m_fill(fill), m_radius(radius) {}

    double height(double) const override { return m_height; }
    // A bar without a width reports 0, so a column that does not stretch its children, or a flow,
    // would give it no width at all. It needs a parent that hands it a width.
    double naturalWidth() const override { return m_width.value_or(0); }
    void paint(QPainter& painter, const QRectF& rect) const override {
        // Spacers are made with a transparent fill and end here; they only take up room.
        if (m_fill.alpha() == 0) {
            return;
        }
        // The width is held to the rectangle's, but the height is the block's own, even where a
        // stretching row offers a taller rectangle.
        const QRectF shape(rect.topLeft(),
                           QSizeF(std::min(m_width.value_or(rect.width()), rect.width()), m_height));
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        if (m_radius > 0) {
            painter.drawRoundedRect(shape, m_radius, m_radius);
        } else {
            painter.drawRect(shape);
        }
    }

private:
    std::optional<double> m_width;
    double m_height;
    QColor m_fill;
    double m_radius;
};

// Padding, fill and border around one child. A fixed height, when set, replaces the height worked
// out from the child and makes the box impossible to split.
class PdfBoxBlock final : public PdfBlock {
public:
    PdfBoxBlock(PdfBlockPtr child, PdfBoxStyle style)
        : m_child(std::move(child)), m_style(std::move(style)) {}

    double height(double width) const override {
        if (m_style.fixedHeight) {
            return *m_style.fixedHeight;
        }
        return verticalPadding() + m_child->height(innerWidth(width));
    }
    double naturalWidth() const override {
        return m_child->naturalWidth() + m_style.padding.left() + m_style.padding.right();
    }
    // The full padding counts even for the first part, because `split` puts the same style around
    // both pieces. A fixed-height box cannot be cut, so its first part is all of it.
    double firstPartHeight(double width) const override {
        if (m_style.fixedHeight) {
            return *m_style.fixedHeight;
        }
        return verticalPadding() + m_child->firstPartHeight(innerWidth(width));
    }

    void paint(QPainter& painter, const QRectF& rect) const override {
        const bool bordered = m_style.borderWidth > 0 && m_style.border.alpha() > 0;
        if (m_style.fill.alpha() > 0 || bordered) {
            // The border is drawn inside the box, so nothing reaches past its rectangle.
            const double inset = bordered ? m_style.borderWidth / 2 : 0;
            // A stroke is centred on its path, so the path moves in by half the border: a border
            // of 2 on an inset of 1 has its outer edge exactly on the box's edge.
            const QRectF shape = rect.adjusted(inset, inset, -inset, -inset);
            painter.setPen(bordered ? QPen(m_style.border, m_style.borderWidth) : QPen(Qt::NoPen));
            painter.setBrush(m_style.fill.alpha() > 0 ? QBrush(m_style.fill) : QBrush(Qt::NoBrush));
            if (m_style.radius > 0) {
                painter.drawRoundedRect(shape, m_style.radius, m_style.radius);
            } else {
                painter.drawRect(shape);
            }
        }
        QRectF inner = rect.marginsRemoved(m_style.padding);
        // In a box of fixed height the child rests on the bottom padding. With 50 inside and a
        // child of 20, its top moves down by 30; a taller child is given only the 50.
        if (m_style.fixedHeight) {
            const double childHeight = std::min(m_child->height(inner.width()), inner.height());
            inner.setTop(inner.bottom() - childHeight);
        }
        m_child->paint(painter, inner);
    }

    // The child may use only what the padding leaves: with 100 available and 10 of padding above
    // and below, it is split at 80. Both halves become boxes of the same style, so each shows a
    // closed border and its own padding.
    std::optional<std::pair<PdfBlockPtr, PdfBlockPtr>> split(double width, double maxHeight) const override {
        if (m_style.fixedHeight) {
            return std::nullopt;
        }
        auto parts = m_child->split(innerWidth(width), maxHeight - verticalPadding());
        if (!parts) {
            return std::nullopt;
        }
        return std::make_pair(pdfBox(parts->first, m_style), pdfBox(parts->second, m_style));
    }

private:
    double verticalPadding() const { return m_style.padding.top() + m_style.padding.bottom(); }
    // Padding wider than the box leaves a width of 0, never a negative one for the child to
    // measure with.
    double innerWidth(double width) const {
        return std::max(0.0, width - m_style.padding.left() - m_style.padding.right());
    }

    PdfBlockPtr m_child;
    PdfBoxStyle m_style;
};

// Children stacked from top to bottom without gaps. It does not override `split`, so a column
// moves to the next page whole.
class PdfColumnBlock final : public PdfBlock {
public:
    PdfColumnBlock(QList<PdfBlockPtr> children, PdfAlign align)
        : m_children(std::move(children)), m_align(align) {}

    double height(double width) const override {
        double total = 0;
        for (const PdfBlockPtr& child : m_children) {
            total += child->height(childWidth(*child, width));
        }
        return total;
    }
    double naturalWidth() const override {
        double widest = 0;
        for (const PdfBlockPtr& child : m_children) {
            widest = std::max(widest, child->naturalWidth());
        }
        return widest;
    }
    void paint(QPainter& painter, const QRectF& rect) const override {
        double top = rect.top();
        for (const PdfBlockPtr& child : m_children) {
            const double w = childWidth(*child, rect.width());
            // Uses the same child width as `height`, so the children's rectangles add up to the
            // measured height.
            const double h = child->height(w);
            child->paint(painter, QRectF(pdfAlignedX(m_align, rect, w), top, w, h));
            top += h;
        }
    }

private:
    // Unless stretched, a child gets its natural width and is then placed by the alignment; the
    // limit makes longer text wrap at the column's width.
    double childWidth(const PdfBlock& child, double width) const {
        return m_align == PdfAlign::stretch ? width : std::min(child.naturalWidth(), width);
    }

    QList<PdfBlockPtr> m_children;
    PdfAlign m_align;
};

// Items side by side, with widths from `pdfRowWidths`; the alignment governs their vertical place.
// The row is as tall as its tallest item, or 0 without items, and is not split.
class PdfRowBlock final : public PdfBlock {
public:
    PdfRowBlock(QList<PdfRowItem> items, PdfAlign align) : m_items(std::move(items)), m_align(align) {}

    double height(double width) const override {
        const QList<double> widths = pdfRowWidths(m_items, width);
        double tallest = 0;
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            tallest = std::max(tallest, m_items.at(i).block->height(widths.at(i)));
        }
        return tallest;
    }
    double naturalWidth() const override {
        double total = 0;
        for (const PdfRowItem& item : m_items) {
            // An item with a share has no width until the row's is known, so its block's natural
            // width stands in for it.
            total += item.share > 0 ? item.block->naturalWidth() : item.fixedWidth;
        }
        return total;
    }
    void paint(QPainter& painter, const QRectF& rect) const override {
        const QList<double> widths = pdfRowWidths(m_items, rect.width());
        double left = rect.left();
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            const PdfBlock& block = *m_items.at(i).block;
            const double w = widths.at(i);
            // Stretching hands the child the full row height, so a box fills it with its
            // background; otherwise the child keeps its own height, at most the row's.
            const double h =
                m_align == PdfAlign::stretch ? rect.height() : std::min(block.height(w), rect.height());
            double top = rect.top();
            if (m_align == PdfAlign::center) {
                // An item 10 tall in a row of 40 starts 15 below the top when centred and 30 below
                // when aligned to the end.
                top += (rect.height() - h) / 2;
            } else if (m_align == PdfAlign::end) {
                top = rect.bottom() - h;
            }
            block.paint(painter, QRectF(left, top, w, h));
            left += w;
        }
    }

private:
    QList<PdfRowItem> m_items;
    PdfAlign m_align;
};

// Children set one after another like words, with a new line when the next one no longer fits. It
// can be split, but only between lines.
class PdfFlowBlock final : public PdfBlock {
public:
    explicit PdfFlowBlock(QList<PdfBlockPtr> children) : m_children(std::move(children)) {}

    double height(double width) const override {
        double total = 0;
        for (const Line& line : lines(width)) {
            total += line.height;
        }
        return total;
    }
    double naturalWidth() const override {
        double total = 0;
        for (const PdfBlockPtr& child : m_children) {
            total += child->naturalWidth();
        }
        return total;
    }
    // The first line is the least that can stand on a page, so a heading kept with this flow needs
    // room for that line only.
    double firstPartHeight(double width) const override {
        const QList<Line> all = lines(width);
        return all.isEmpty() ? 0 : all.first().height;
    }
    void paint(QPainter& painter, const QRectF& rect) const override {
        double top = rect.top();
        for (const Line& line : lines(rect.width())) {
            double left = rect.left();
            for (qsizetype i = line.first; i < line.end; ++i) {
                const PdfBlock& child = *m_children.at(i);
                const double w = std::min(child.naturalWidth(), rect.width());
                const double h = child.height(w);
                // Children lower than their line are centred in it.
                child.paint(painter, QRectF(left, top + (line.height - h) / 2, w, h));
                left += w;
            }
            top += line.height;
        }
    }
    // Takes the whole lines that fit. With three lines of 20 and 50 available, two stay and the
    // third moves on.
    std::optional<std::pair<PdfBlockPtr, PdfBlockPtr>> split(double width, double maxHeight) const override {
        const QList<Line> all = lines(width);
        double used = 0;
        qsizetype fitting = 0;
        while (fitting < all.size() && used + all.at(fitting).height <= maxHeight + 0.01) {
            used += all.at(fitting).height;
            ++fitting;
        }
        // A cut here would leave one side empty, and `pdfPaginate` relies on progress with each
        // split, so the caller is told to place or move the flow whole.
        if (fitting == 0 || fitting == all.size()) {
            return std::nullopt;
        }
        // The cut falls on the first child of a line, so at the same width the second flow breaks
        // into the same lines as before.
        const qsizetype cut = all.at(fitting).first;
        return std::make_pair(pdfFlow(m_children.mid(0, cut)), pdfFlow(m_children.mid(cut)));
    }

private:
    // A half-open range of children, `first` up to but not including `end`, with the height of the
    // tallest.
    struct Line {
        qsizetype first = 0;
        qsizetype end = 0;
        double height = 0;
    };

    QList<Line> lines(double width) const {
        QList<Line> result;
        Line line;
        double used = 0;
        for (qsizetype i = 0; i < m_children.size(); ++i) {
            const PdfBlock& child = *m_children.at(i);
            const double w = std::min(child.naturalWidth(), width);
            // The first child of a line is taken without this check, so no line stays empty. With
            // a width of 100, children of 60, 30 and 20 give a line of 90 and then one of 20.
            if (line.end > line.first && used + w > width + 0.01) {
                result.append(line);
                line = Line{i, i, 0};
                used = 0;
            }
            line.end = i + 1;
            line.height = std::max(line.height, child.height(w));
            used += w;
        }
        if (line.end > line.first) {
            result.append(line);
        }
        return result;
    }

    QList<PdfBlockPtr> m_children;
};

// A header and rows of single-line cells on a common set of column widths. Cells do not wrap, so
// the height follows from the number of rows alone. The table offers no split; long data has to
// come as several tables.
class PdfTableBlock final : public PdfBlock {
public:
    PdfTableBlock(QList<PdfTableColumn> columns, QStringList header, QList<QStringList> rows,
                  PdfTableStyle style)
        : m_columns(std::move(columns)), m_header(std::move(header)), m_rows(std::move(rows)),
          m_style(std::move(style)), m_headerFont(m_style.header.font()), m_cellFont(m_style.cell.font()) {
        // These items carry widths only, with no block behind them. `pdfRowWidths` does not touch
        // the block, but they must not be handed to anything that measures or paints one.
        for (const PdfTableColumn& column : m_columns) {
            m_items.append(PdfRowItem{nullptr, column.fixedWidth, column.share});
        }
    }

    double height(double) const override { return headerHeight() + double(m_rows.size()) * rowHeight(); }

    void paint(QPainter& painter, const QRectF& rect) const override {
        const QList<double> widths = pdfRowWidths(m_items, rect.width());
        // Holds one entry more than there are columns; the last is the right edge, needed for the
        // closing grid line.
        QList<double> lefts{rect.left()};
        for (double w : widths) {
            lefts.append(lefts.last() + w);
        }
        // Painted in layers: fills first, then texts, then the grid, so that no fill covers a text
        // or a line.
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_style.headerFill);
        painter.drawRect(QRectF(rect.left(), rect.top(), rect.width(), headerHeight()));
        for (qsizetype r = 0; r < m_rows.size(); ++r) {
            // Checked before the remainder below, which would divide by zero. With two fills, rows
            // 0, 2 and 4 take the first and the others the second.
            if (m_style.rowFills.isEmpty()) {
                break;
            }
            painter.setBrush(m_style.rowFills.at(r % m_style.rowFills.size()));
            painter.drawRect(QRectF(rect.left(), rowTop(rect, r), rect.width(), rowHeight()));
        }

        painter.setFont(m_headerFont);
        painter.setPen(m_style.header.color);
        const QFontMetricsF headerMetrics = pdfMetrics(m_headerFont);
        // Runs to the shorter of the two lists: a missing header leaves its cell blank and a
        // surplus one is ignored. The rows below are treated alike.
        for (qsizetype c = 0; c < m_columns.size() && c < m_header.size(); ++c) {
            drawCell(painter, headerMetrics, m_style.header, m_header.at(c), lefts.at(c), widths.at(c),
                     rect.top(), m_columns.at(c).headerAlign);
        }
        painter.setFont(m_cellFont);
        painter.setPen(m_style.cell.color);
        const QFontMetricsF cellMetrics = pdfMetrics(m_cellFont);
        for (qsizetype r = 0; r < m_rows.size(); ++r) {
            const QStringList& row = m_rows.at(r);
            for (qsizetype c = 0; c < m_columns.size() && c < row.size(); ++c) {
                drawCell(painter, cellMetrics, m_style.cell, row.at(c), lefts.at(c), widths.at(c),
                         rowTop(rect, r), PdfAlign::start);
            }
        }

        if (m_style.gridWidth > 0) {
            // Lines lie inside the table's rectangle, the outer ones included.
            const double half = m_style.gridWidth / 2;
            const double bottom = rect.top() + height(rect.width());
            painter.setPen(QPen(m_style.grid, m_style.gridWidth));
            painter.setBrush(Qt::NoBrush);
            for (qsizetype c = 0; c < lefts.size(); ++c) {
                // Only the outer lines are moved: with a grid width of 1 and the table's left edge
                // at 0, the first line is drawn at 0.5. The inner ones normally lie within the
                // limits already.
                const double x = std::clamp(lefts.at(c), rect.left() + half, rect.right() - half);
                painter.drawLine(QPointF(x, rect.top()), QPointF(x, bottom));
            }
            // The top edge and the header's lower edge, then the lower edge of each row; the last
            // of these is the table's bottom.
            QList<double> ys{rect.top(), rect.top() + headerHeight()};
            for (qsizetype r = 0; r < m_rows.size(); ++r) {
                ys.append(rowTop(rect, r) + rowHeight());
            }
            for (double y : ys) {
                const double clamped = std::clamp(y, rect.top() + half, bottom - half);
                painter.drawLine(QPointF(rect.left(), clamped), QPointF(rect.right(), clamped));
            }
        }
    }

private:
    double headerHeight() const {
        return m_style.cellPadding.top() + m_style.cellPadding.bottom() + m_style.header.lineHeight();
    }
    double rowHeight() const {
        return m_style.cellPadding.top() + m_style.cellPadding.bottom() + m_style.cell.lineHeight();
    }
    // Rows share one height, so a row's top needs no running sum. Fills, texts and grid all take
    // it from here and stay aligned.
    double rowTop(const QRectF& rect, qsizetype row) const {
        return rect.top() + headerHeight() + double(row) * rowHeight();
    }

    // A text wider than its padded cell first takes the padding (a four-digit row number in a
    // narrow column stays readable) and is cut with an ellipsis only at the column's lines.
    void drawCell(QPainter& painter, const QFontMetricsF& metrics, const PdfTextStyle& style,
                  const QString& raw, double left, double width, double top, PdfAlign align) const {
        constexpr double edge = 1; // kept free beside the grid lines
        const double padded = width - m_style.cellPadding.left() - m_style.cellPadding.right();
        const double widest = width - 2 * edge;
        // A column no wider than the two free edges has no room for a text, and the ellipsis would
        // be measured against nothing.
        if (raw.isEmpty() || widest <= 0) {
            return;
        }
        QString text = pdfOneLine(raw);
        double textWidth = metrics.horizontalAdvance(text);
        // Compared with the whole cell rather than the padded part: in a cell of 20 with padding
        // of 4 on each side, a text of 16 exceeds the padded 12 but not the 18 between the edges,
        // so it is not cut.
        if (textWidth > widest + 0.01) {
            text = metrics.elidedText(text, Qt::ElideRight, widest);
            textWidth = metrics.horizontalAdvance(text);
        }
        double x = pdfAlignedX(
            align, QRectF(left + m_style.cellPadding.left(), top, std::max(0.0, padded), 0), textWidth);
        // That text of 16 would start at 4 and end at 20, on the line; it is pulled back to 3 and
        // ends at 19. The left edge is applied last and wins if both cannot be kept.
        x = std::max(left + edge, std::min(x, left + width - edge - textWidth));
        painter.drawText(QPointF(x, top + m_style.cellPadding.top() + style.baseline()), text);
    }

    QList<PdfTableColumn> m_columns;
    QList<PdfRowItem> m_items;
    QStringList m_header;
    QList<QStringList> m_rows;
    PdfTableStyle m_style;
    QFont m_headerFont;
    QFont m_cellFont;
};

// Joins blocks with known offsets, such as a page from `pdfPaginate`, into one block. Offsets
// count from the top of its rectangle, and each child gets the full width.
class PdfPlacedBlocks final : public PdfBlock {
public:
    explicit PdfPlacedBlocks(QList<PdfPlacedBlock> blocks) : m_blocks(std::move(blocks)) {}

    double height(double width) const override {
        double bottom = 0;
        for (const PdfPlacedBlock& placed : m_blocks) {
            // The lowest bottom edge counts, not a sum, since the offsets already contain the gaps
            // and blocks may come in any order.
            bottom = std::max(bottom, placed.top + placed.block->height(width));
        }
        return bottom;
    }
    void paint(QPainter& painter, const QRectF& rect) const override {
        for (const PdfPlacedBlock& placed : m_blocks) {
            const double h = placed.block->height(rect.width());
            placed.block->paint(painter, QRectF(rect.left(), rect.top() + placed.top, rect.width(), h));
        }
    }

private:
    QList<PdfPlacedBlock> m_blocks;
};

} // namespace

// Measuring and drawing both get their family from here; a different one in either place would put
// the measured widths out of step with the text.
QString pdfFontFamily() {
    return QStringLiteral("Liberation Sans");
}

QFont PdfTextStyle::font() const {
    QFont font(pdfFontFamily());
    font.setPointSizeF(size);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    // Unhinted outlines keep the design's fractional advances at small sizes.
    font.setHintingPreference(QFont::PreferNoHinting);
    // Spaced text is measured and drawn character by character; pair kerning would make the whole
    // text's width differ from the sum of its characters.
    font.setKerning(false);
    return font;
}

// Taken from the constants and not from the font's own metrics, so heights do not depend on the
// font found: size 10 gives a line of 9.25 with its baseline 7.18 below the top.
double PdfTextStyle::lineHeight() const {
    return size * (kPdfHelveticaAscent + kPdfHelveticaDescent);
}
double PdfTextStyle::baseline() const {
    return size * kPdfHelveticaAscent;
}

// Blocks are indivisible unless they override this; pagination then moves them to a new page in
// one piece.
std::optional<std::pair<PdfBlockPtr, PdfBlockPtr>> PdfBlock::split(double, double) const {
    return std::nullopt;
}

PdfBlockPtr pdfText(const QString& text, const PdfTextStyle& style, PdfAlign align, bool elide) {
    return std::make_shared<PdfTextBlock>(text, style, align, elide);
}

// Height comes first here, unlike in `pdfRect`, where the width does.
PdfBlockPtr pdfSpace(double height, double width) {
    return std::make_shared<PdfRectBlock>(width, height, Qt::transparent, 0);
}

PdfBlockPtr pdfRect(double width, double height, const QColor& fill, double radius) {
    return std::make_shared<PdfRectBlock>(width, height, fill, radius);
}

// No width is passed on, so the bar takes that of its parent's rectangle.
PdfBlockPtr pdfBar(double height, const QColor& fill, double radius) {
    return std::make_shared<PdfRectBlock>(std::nullopt, height, fill, radius);
}

PdfBlockPtr pdfBox(PdfBlockPtr child, const PdfBoxStyle& style) {
    return std::make_shared<PdfBoxBlock>(std::move(child), style);
}

PdfBlockPtr pdfColumn(QList<PdfBlockPtr> children, PdfAlign crossAlign) {
    return std::make_shared<PdfColumnBlock>(std::move(children), crossAlign);
}

PdfBlockPtr pdfRow(QList<PdfRowItem> items, PdfAlign crossAlign) {
    return std::make_shared<PdfRowBlock>(std::move(items), crossAlign);
}

PdfBlockPtr pdfFlow(QList<PdfBlockPtr> children) {
    return std::make_shared<PdfFlowBlock>(std::move(children));
}

PdfBlockPtr pdfTable(QList<PdfTableColumn> columns, QStringList header, QList<QStringList> rows,
                     const PdfTableStyle& style) {
    return std::make_shared<PdfTableBlock>(std::move(columns), std::move(header), std::move(rows), style);
}

PdfBlockPtr pdfPlaced(QList<PdfPlacedBlock> blocks) {
    return std::make_shared<PdfPlacedBlocks>(std::move(blocks));
}

// Fixed items keep their width and the rest is divided by share. In a width of 300 with one fixed
// item of 60 and shares of 1 and 2, a share is worth 80 and the widths are 60, 80 and 160.
QList<double> pdfRowWidths(const QList<PdfRowItem>& items, double width) {
    double fixed = 0;
    double shares = 0;
    for (const PdfRowItem& item : items) {
        // A positive share takes precedence; the item's fixed width is then ignored.
        if (item.share > 0) {
            shares += item.share;
        } else {
            fixed += item.fixedWidth;
        }
    }
    // When the fixed items alone fill the width, the shared ones get 0. Fixed widths are not
    // reduced, so such a row reaches past its width.
    const double perShare = shares > 0 ? std::max(0.0, width - fixed) / shares : 0;
    QList<double> widths;
    widths.reserve(items.size());
    for (const PdfRowItem& item : items) {
        widths.append(item.share > 0 ? item.share * perShare : item.fixedWidth);
    }
    return widths;
}

// Fills pages from the top, with `y` as the height used on the current one. Offsets in the result
// count from the page's top, and there is at least one page, even without items.
QList<QList<PdfPlacedBlock>> pdfPaginate(const QList<PdfFlowItem>& items, double width, double pageHeight) {
    QList<QList<PdfPlacedBlock>> pages{{}};
    double y = 0;
    const auto newPage = [&] {
        pages.append(QList<PdfPlacedBlock>());
        y = 0;
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        const PdfFlowItem& item = items.at(i);
        // The space before an item separates it from what stands above, so it is dropped at the
        // top of a page.
        double space = pages.last().isEmpty() ? 0 : item.spaceBefore;
        // Keeps a heading off the foot of a page. At 760 of 800, a space of 10, a heading of 20, a
        // gap of 5 and a first line of 12 would reach 807, so both go to the next page. An empty
        // page is left as it is, since a new one offers no more room. Only the directly following
        // item is considered.
        if (item.keepWithNext && i + 1 < items.size() && !pages.last().isEmpty()) {
            const double needed = space + item.block->height(width) + items.at(i + 1).spaceBefore +
                                  items.at(i + 1).block->firstPartHeight(width);
            if (y + needed > pageHeight + 0.01) {
                newPage();
                space = 0;
            }
        }
        PdfBlockPtr block = item.block;
        // Each round places the block, places a first part of it, or opens a new page; it ends
        // once the last remainder is placed.
        while (true) {
            const double h = block->height(width);
            if (y + space + h <= pageHeight + 0.01) {
                pages.last().append(PdfPlacedBlock{y + space, block});
                y += space + h;
                break;
            }
            auto parts = block->split(width, pageHeight - y - space);
            if (!parts) {
                // The same block is tried again on the empty page, where it may fit or be split
                // after all. Opening a page only when this one has content keeps the loop from
                // going on forever.
                if (!pages.last().isEmpty()) {
                    newPage();
                    space = 0;
                    continue;
                }
                // Taller than a whole page and not to be cut: it keeps a page of its own.
                pages.last().append(PdfPlacedBlock{0, block});
                // This leaves `y` beyond the page height, so the next item finds no room and opens
                // a new page.
                y = h;
                break;
            }
            // The first part is placed without measuring it again, so `split` must keep to the
            // height it was given.
            pages.last().append(PdfPlacedBlock{y + space, parts->first});
            newPage();
            space = 0;
            // The remainder goes through the same steps and may be cut again, so one long block
            // can run over several pages.
            block = parts->second;
        }
    }
    return pages;
}

#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class QPainter;

// The few layout blocks the printed reports are made of: text, boxes with padding and rounded
// corners, rows of fixed widths and shares, columns, wrapping flows and tables. Everything is
// measured in points (1/72 inch) and drawn on a painter whose unit is one point, so the sizes a
// report's design gives are used as written. Blocks are immutable values, built once and then
// measured and painted from any thread; a block never paints outside the rectangle it is given.

// The one typeface of the reports: a TrueType face with Helvetica's widths, so the PDF embeds it
// and its text stays text. Letters it lacks come from the system's font fallback.
QString pdfFontFamily();

struct PdfTextStyle {
    double size = 10;
    bool bold = false;
    QColor color = Qt::white;
    double letterSpacing = 0; // points between characters

    QFont font() const;
    // One line's height and the baseline's distance from its top: Helvetica's ascender and
    // descender, so a 7 pt table row is as tall as the design counts on.
    double lineHeight() const;
    double baseline() const;
};

class PdfBlock;
using PdfBlockPtr = std::shared_ptr<const PdfBlock>;

class PdfBlock {
public:
    virtual ~PdfBlock() = default;

    // The height the block takes when given this width.
    virtual double height(double width) const = 0;
    // The width the block would like (its text on one line, its fixed size); a wrapping flow or
    // a centred column uses it.
    virtual double naturalWidth() const { return 0; }
    // The least height of a first part when the block is cut across pages (the whole height when
    // it cannot be cut): what a heading kept with it needs below itself.
    virtual double firstPartHeight(double width) const { return height(width); }
    virtual void paint(QPainter& painter, const QRectF& rect) const = 0;
    // A block taller than a page may be cut between its lines: the part that fits into
    // `maxHeight` and the rest, or none when it cannot be cut there.
    virtual std::optional<std::pair<PdfBlockPtr, PdfBlockPtr>> split(double width, double maxHeight) const;
};

enum class PdfAlign { start, center, end, stretch };

// Text drawn as plain text. Line breaks and tabs become spaces. A text wider than its width
// wraps at spaces (a word still too wide is drawn narrower on its own line); with `elide` it
// stays on one line and is cut with an ellipsis at the edge instead.
PdfBlockPtr pdfText(const QString& text, const PdfTextStyle& style, PdfAlign align = PdfAlign::start,
                    bool elide = false);
// Empty space, or a filled rectangle with rounded corners when a colour is given.
PdfBlockPtr pdfSpace(double height, double width = 0);
PdfBlockPtr pdfRect(double width, double height, const QColor& fill, double radius = 0);
// A rectangle as wide as it is given, `height` tall.
PdfBlockPtr pdfBar(double height, const QColor& fill, double radius = 0);

struct PdfBoxStyle {
    QMarginsF padding;
    QColor fill = Qt::transparent;
    QColor border = Qt::transparent;
    double borderWidth = 0;
    double radius = 0;
    std::optional<double> fixedHeight = std::nullopt; // the child stands on the box's bottom
};
PdfBlockPtr pdfBox(PdfBlockPtr child, const PdfBoxStyle& style);

// Children one under the other, each as wide as the column (stretch) or as its natural width
// placed at the start, centre or end.
PdfBlockPtr pdfColumn(QList<PdfBlockPtr> children, PdfAlign crossAlign = PdfAlign::stretch);

// A row: fixed widths first, the rest shared out by the shares. Children of different heights
// sit at the top, centre or bottom of the row, or are all made as tall as the tallest.
struct PdfRowItem {
    PdfBlockPtr block;
    double fixedWidth = 0;
    double share = 0; // used when > 0
};
PdfBlockPtr pdfRow(QList<PdfRowItem> items, PdfAlign crossAlign = PdfAlign::center);

// Children side by side at their natural widths, wrapping onto as many lines as they need, each
// line's children centred on the line. Cut between lines across pages.
PdfBlockPtr pdfFlow(QList<PdfBlockPtr> children);

struct PdfTableColumn {
    double fixedWidth = 0;
    double share = 0;
    PdfAlign headerAlign = PdfAlign::start;
};
struct PdfTableStyle {
    PdfTextStyle header;
    PdfTextStyle cell;
    QColor headerFill;
    QList<QColor> rowFills; // in turn, starting again with every table
    QColor grid;
    double gridWidth = 0;
    QMarginsF cellPadding;
};
// A table of one-line cells: a header row, then the rows shaded in turn. A cell wider than its
// column is cut with an ellipsis, so every row has the same height.
PdfBlockPtr pdfTable(QList<PdfTableColumn> columns, QStringList header, QList<QStringList> rows,
                     const PdfTableStyle& style);

// The widths of a row's items: fixed widths, and what is left shared by the shares (never below
// zero).
QList<double> pdfRowWidths(const QList<PdfRowItem>& items, double width);

// Lays blocks out down pages of the given content height. An item that no longer fits starts a
// new page (its space before is dropped there); one kept with the next moves with it; a block
// taller than a whole page is cut where it allows it.
struct PdfFlowItem {
    double spaceBefore = 0;
    PdfBlockPtr block;
    bool keepWithNext = false;
};
struct PdfPlacedBlock {
    double top = 0;
    PdfBlockPtr block;
};
QList<QList<PdfPlacedBlock>> pdfPaginate(const QList<PdfFlowItem>& items, double width, double pageHeight);
// One page of placed blocks as a single block.
PdfBlockPtr pdfPlaced(QList<PdfPlacedBlock> blocks);

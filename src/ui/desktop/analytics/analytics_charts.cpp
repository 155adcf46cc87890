/*
 * Draws the five analytics charts and frames each in a card. Figures come in through the card's
 * setStats, which hands them to its view, asks whether there is anything to show, turns to the
 * chart or the text and fits the height. The view stores figures but no rectangles: painting and
 * hit testing both call the geometry functions with the current size, so they agree on where a
 * line stands. The BPM chart also keeps a painter with its bins, which lets unchanged bins skip a
 * repaint.
 */
#include "ui/desktop/analytics/analytics_charts.h"

#include "ui/desktop/analytics/analytics_chart_geometry.h"
#include "ui/desktop/shell/icon_widget.h"
#include "ui/desktop/widgets/ui_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int kChartCardPadding = 16;
constexpr int kChartCardHeaderHeight = 24;
constexpr int kChartCardTop = 12;
constexpr int kChartCardGap = 12;
const QColor kHistogramFoot{0xFF3B82F6u};

// The 8-point monospace figures of the histogram's labels.
QFont histogramLabelFont() {
    QFont font = monoFont(11);
    // A QFont holds either a pixel size or a point size, so the one set here replaces whatever
    // size monoFont gave.
    font.setPointSizeF(8);
    return font;
}

// Leaves the painter without a pen. The genre, key and type charts rely on that: they set only a
// brush before drawing the bar over the track, and would otherwise outline it with the pen of the
// text before.
void paintFaintTrack(QPainter& p, const QRectF& track, qreal radius) {
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.04));
    p.drawRoundedRect(track, radius, radius);
}

} // namespace

void BpmHistogramPainter::paint(QPainter& p, QSizeF size) const {
    const QList<AnalyticsCharts::HistogramBar> bars = AnalyticsCharts::histogramBars(m_bins, size);
    if (bars.isEmpty()) {
        return;
    }
    // Pen, brush, font and hint are changed below but belong to the caller, so restore puts them
    // back.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = histogramLabelFont();
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const QPen outline(withOpacity(kViolet, 0.25), 0.5);
    for (const AnalyticsCharts::HistogramBar& bar : bars) {
        // The gradient runs between the bar's own corners, so a low bar goes through the full
        // range of colour just as a high one does.
        QLinearGradient fill(bar.rect.bottomLeft(), bar.rect.topLeft());
        fill.setColorAt(0, withOpacity(kHistogramFoot, 0.2));
        fill.setColorAt(1, withOpacity(kViolet, 0.6));
        QPainterPath path;
        path.addRoundedRect(bar.rect, 2, 2);
        p.fillPath(path, fill);
        // Set again for each bar because the label texts change the pen.
        p.setPen(outline);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        if (bar.bpmLabelShown) {
            const QString text = QString::number(bar.bpm);
            const double w = metrics.horizontalAdvance(text);
            p.setPen(white(0.15));
            // drawText wants the left end of the baseline, while the geometry gives the label's
            // top centre; half the text width and the ascent convert one into the other.
            p.drawText(QPointF(bar.bpmLabelTop.x() - w / 2, bar.bpmLabelTop.y() + metrics.ascent()), text);
        }
        if (bar.countShown) {
            const QString text = QString::number(bar.count);
            const double w = metrics.horizontalAdvance(text);
            p.setPen(white(0.3));
            p.drawText(QPointF(bar.countLabelTop.x() - w / 2, bar.countLabelTop.y() + metrics.ascent()),
                       text);
        }
    }
    p.restore();
}

AnalyticsChartView::AnalyticsChartView(Kind kind, QWidget* parent) : QWidget(parent), m_kind(kind) {
    if (kind == Kind::genres) {
        // Without tracking, Qt sends move events only while a button is held, and the cursor would
        // not change over a genre.
        setMouseTracking(true);
    }
}

void AnalyticsChartView::setStats(const LibraryStats& stats) {
    m_stats = stats;
    if (m_kind == Kind::bpm) {
        BpmHistogramPainter next(stats.bpmBins);
        // Must be asked before m_histogram is replaced, because it compares the new bins' storage
        // with that of the current ones. Equal bins in separate storage still repaint.
        const bool repaint = next.shouldRepaint(m_histogram);
        m_histogram = std::move(next);
        if (repaint) {
            update();
        }
        return;
    }
    update();
}

bool AnalyticsChartView::hasData() const {
    // Only whether there are columns matters here, and that does not depend on the size, so any
    // width will do.
    const QSizeF probe(400, areaHeight());
    switch (m_kind) {
    case Kind::genres:
        return !m_stats.genreCounts.isEmpty();
    case Kind::bpm:
        return !m_stats.bpmBins.isEmpty();
    case Kind::energy:
        // Energy words outside the four levels may be counted too, so filled counts alone do not
        // mean that a column is drawn.
        return !AnalyticsCharts::energyColumns(m_stats, probe).isEmpty();
    case Kind::keys:
        return !m_stats.keyCounts.isEmpty();
    case Kind::types:
        // The sum decides, as in typeLines, where entries that are all 0 draw nothing.
        return m_stats.typeCounts.total() > 0;
    }
    return false;
}

int AnalyticsChartView::areaHeight() const {
    switch (m_kind) {
    case Kind::genres:
        return AnalyticsCharts::kGenreAreaHeight;
    case Kind::bpm:
        return AnalyticsCharts::kBpmAreaHeight;
    case Kind::energy:
        return AnalyticsCharts::kEnergyAreaHeight;
    case Kind::keys:
        return AnalyticsCharts::kKeyAreaHeight;
    case Kind::types:
        // Follows from m_stats, so the height has to be asked for again after each setStats.
        return AnalyticsCharts::typeAreaHeight(m_stats);
    }
    return 0;
}

std::optional<QString> AnalyticsChartView::genreAt(QPointF point) const {
    if (m_kind != Kind::genres) {
        return std::nullopt;
    }
    for (const AnalyticsCharts::BarLine& line : AnalyticsCharts::genreLines(m_stats, size())) {
        // A row has the full width but only the bar's height of 20: in an area 240 high, y 30
        // finds the first genre, while y 60 falls between two lines and finds none.
        if (line.row.contains(point)) {
            return line.label;
        }
    }
    return std::nullopt;
}

void AnalyticsChartView::mouseMoveEvent(QMouseEvent* event) {
    setCursor(genreAt(event->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void AnalyticsChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The genre under the release counts, not the one under the press. The optional holds its
        // own copy of the name, which stays valid even if a receiver replaces the statistics.
        if (const std::optional<QString> genre = genreAt(event->position())) {
            Q_EMIT genreClicked(*genre);
            return;
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void AnalyticsChartView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    switch (m_kind) {
    case Kind::genres:
        paintGenres(p);
        break;
    case Kind::bpm:
        m_histogram.paint(p, size());
        break;
    case Kind::energy:
        paintEnergy(p);
        break;
    case Kind::keys:
        paintKeys(p);
        break;
    case Kind::types:
        paintTypes(p);
        break;
    }
}

void AnalyticsChartView::paintGenres(QPainter& p) const {
    const QFont nameFont = pixelFont(12, QFont::Medium);
    const QFont countFont = monoFont(12);
    for (const AnalyticsCharts::BarLine& line : AnalyticsCharts::genreLines(m_stats, size())) {
        p.setFont(nameFont);
        p.setPen(white(0.8));
        // Painted as plain text: genre names come from files and edits.
        p.drawText(
            line.labelRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(nameFont).elidedText(line.label, Qt::ElideRight, int(line.labelRect.width())));
        paintFaintTrack(p, line.track, 4);
        QLinearGradient fill(line.bar.topLeft(), line.bar.topRight());
        fill.setColorAt(0, withOpacity(line.color, 0.7));
        fill.setColorAt(1, withOpacity(line.color, 0.25));
        p.setBrush(fill);
        p.drawRoundedRect(line.bar, 4, 4);
        p.setFont(countFont);
        p.setPen(white(0.6));
        p.drawText(line.countRect, Qt::AlignRight | Qt::AlignVCenter, QString::number(line.count));
    }
}

void AnalyticsChartView::paintEnergy(QPainter& p) const {
    const QFont countFont = pixelFont(12, QFont::Bold);
    const QFont labelFont = pixelFont(10, QFont::Bold, 0.8);
    for (const AnalyticsCharts::EnergyColumn& column : AnalyticsCharts::energyColumns(m_stats, size())) {
        const QColor color = column.level.color;
        p.setFont(countFont);
        p.setPen(withOpacity(color, 0.7));
        p.drawText(column.countRect, Qt::AlignHCenter | Qt::AlignBottom, QString::number(column.count));
        QLinearGradient fill(column.bar.bottomLeft(), column.bar.topLeft());
        fill.setColorAt(0, withOpacity(color, 0.15));
        fill.setColorAt(1, withOpacity(color, 0.6));
        p.setBrush(fill);
        p.setPen(QPen(withOpacity(color, 0.3), 1));
        // Half a pixel inwards on every side keeps the one-pixel outline within the bar's
        // rectangle.
        p.drawRoundedRect(column.bar.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setFont(labelFont);
        p.setPen(white(0.5));
        p.drawText(column.labelRect, Qt::AlignHCenter | Qt::AlignTop, column.level.label);
    }
}

void AnalyticsChartView::paintKeys(QPainter& p) const {
    const QFont badgeFont = monoFont(12, QFont::Bold);
    const QFont countFont = monoFont(12);
    for (const AnalyticsCharts::BarLine& line : AnalyticsCharts::keyLines(m_stats, size())) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(line.color, 0.15));
        p.drawRoundedRect(line.labelRect, 6, 6);
        p.setFont(badgeFont);
        p.setPen(line.color);
        p.drawText(line.labelRect, Qt::AlignCenter, line.label);
        paintFaintTrack(p, line.track, 3);
        p.setBrush(withOpacity(line.color, 0.35));
        p.drawRoundedRect(line.bar, 3, 3);
        p.setFont(countFont);
        p.setPen(white(0.6));
        p.drawText(line.countRect, Qt::AlignRight | Qt::AlignVCenter, QString::number(line.count));
    }
}

void AnalyticsChartView::paintTypes(QPainter& p) const {
    const QFont labelFont = pixelFont(9, QFont::Bold);
    const QFont shareFont = monoFont(10, QFont::Bold);
    const QFont countFont = monoFont(11);
    for (const AnalyticsCharts::BarLine& line : AnalyticsCharts::typeLines(m_stats, size())) {
        p.setPen(Qt::NoPen);
        p.setBrush(line.color);
        p.drawRoundedRect(line.swatch, 2, 2);
        // A long type ("COOLDOWN") is drawn a little smaller rather than cut.
        p.setFont(fittedFont(labelFont, line.label, line.labelRect.width()));
        p.setPen(white(0.7));
        p.drawText(line.labelRect, Qt::AlignLeft | Qt::AlignVCenter, line.label);
        paintFaintTrack(p, line.track, 4);
        p.setBrush(withOpacity(line.color, 0.4));
        p.drawRoundedRect(line.bar, 4, 4);
        p.setFont(shareFont);
        p.setPen(line.color);
        // Drawn after the bar because it lies on top of it; on a short bar it runs out over the
        // track.
        p.drawText(line.shareRect, Qt::AlignRight | Qt::AlignVCenter, line.shareText);
        p.setFont(countFont);
        p.setPen(white(0.6));
        p.drawText(line.countRect, Qt::AlignRight | Qt::AlignVCenter, QString::number(line.count));
    }
}

AnalyticsChartCard::AnalyticsChartCard(AnalyticsChartView::Kind kind, const QString& icon, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kChartCardPadding, kChartCardTop, kChartCardPadding, kChartCardPadding);
    column->setSpacing(kChartCardGap);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new IconWidget(icon, withOpacity(kViolet, 0.8), 16, this));
    m_title = plainLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("chartTitle"));
    m_title->setFont(pixelFont(11, QFont::Bold, 1.2));
    m_title->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.7);"));
    m_title->setFixedHeight(kChartCardHeaderHeight);
    header->addWidget(m_title, 1);
    column->addLayout(header);
    // Both pages share one stack of fixed height, so the card's size does not depend on whether it
    // shows the chart or the text.
    m_area = new QStackedWidget(this);
    m_chart = new AnalyticsChartView(kind, m_area);
    m_chart->setObjectName(QStringLiteral("chartView"));
    m_area->addWidget(m_chart);
    m_noData = plainLabel(QString(), m_area);
    m_noData->setObjectName(QStringLiteral("noDataLabel"));
    m_noData->setAlignment(Qt::AlignCenter);
    m_noData->setFont(pixelFont(12));
    m_noData->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.3);"));
    m_area->addWidget(m_noData);
    column->addWidget(m_area);
    // No figures have come yet. fitHeight reads both m_chart and m_area, so it can run only after
    // they are created.
    m_area->setCurrentWidget(m_noData);
    fitHeight();
}

void AnalyticsChartCard::setTexts(const QString& title, const QString& noData) {
    m_title->setText(title.toUpper());
    m_noData->setText(noData);
}

QString AnalyticsChartCard::title() const {
    return m_title->text();
}

bool AnalyticsChartCard::showsNoData() const {
    return m_area->currentWidget() == m_noData;
}

void AnalyticsChartCard::setStats(const LibraryStats& stats) {
    // Comes first, since hasData and areaHeight both read the statistics stored by it.
    m_chart->setStats(stats);
    // The cast gives the two branches a common type, which the compiler would not find by itself.
    m_area->setCurrentWidget(m_chart->hasData() ? static_cast<QWidget*>(m_chart) : m_noData);
    fitHeight();
}

void AnalyticsChartCard::fitHeight() {
    const int area = m_chart->areaHeight();
    m_area->setFixedHeight(area);
    // The sum repeats the margins, header height and spacing given to the layout in the
    // constructor and must change with them. A genre card gets 240 + 12 + 24 + 12 + 16 = 304.
    setFixedHeight(area + kChartCardTop + kChartCardHeaderHeight + kChartCardGap + kChartCardPadding);
}

void AnalyticsChartCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(white(0.06), 1));
    p.setBrush(white(0.03));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

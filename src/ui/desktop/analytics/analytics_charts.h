#pragma once

#include <QSizeF>
#include <QString>
#include <QWidget>

#include "domain/library_stats.h"

#include <optional>

class IconWidget;
class QLabel;
class QPainter;
class QStackedWidget;

// Paints the BPM histogram of the analytics page from its bins alone.
class BpmHistogramPainter {
public:
    explicit BpmHistogramPainter(FirstMetCounts<int> bins = {}) : m_bins(std::move(bins)) {}

    const FirstMetCounts<int>& bins() const { return m_bins; }
    void paint(QPainter& painter, QSizeF size) const;
    // Only bins that are not the very ones drawn before ask for a repaint.
    bool shouldRepaint(const BpmHistogramPainter& old) const { return !m_bins.sharesStorageWith(old.m_bins); }

private:
    FirstMetCounts<int> m_bins;
};

// The drawing area of one analytics chart: it paints what the chart's geometry function returns
// for its size, nothing more.
class AnalyticsChartView : public QWidget {
    Q_OBJECT
public:
    enum class Kind { genres, bpm, energy, keys, types };

    explicit AnalyticsChartView(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setStats(const LibraryStats& stats);
    const LibraryStats& stats() const { return m_stats; }
    // Whether the chart has anything to show for its figures ("No data" otherwise).
    bool hasData() const;
    // The chart's fixed height (the type chart's grows with its types).
    int areaHeight() const;
    const BpmHistogramPainter& histogram() const { return m_histogram; }
    // The genre of the line under a point of the genre chart, if any.
    std::optional<QString> genreAt(QPointF point) const;

Q_SIGNALS:
    void genreClicked(const QString& genre);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintGenres(QPainter& p) const;
    void paintEnergy(QPainter& p) const;
    void paintKeys(QPainter& p) const;
    void paintTypes(QPainter& p) const;

    Kind m_kind;
    LibraryStats m_stats;
    BpmHistogramPainter m_histogram;
};

// The common frame of a chart: its icon and upper-case title over the chart, or over the
// centred "No data" text when the chart has nothing to show.
class AnalyticsChartCard : public QWidget {
    Q_OBJECT
public:
    AnalyticsChartCard(AnalyticsChartView::Kind kind, const QString& icon, QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& noData);
    void setStats(const LibraryStats& stats);
    AnalyticsChartView* chart() const { return m_chart; }
    QLabel* noDataLabel() const { return m_noData; }
    QString title() const;
    bool showsNoData() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitHeight();

    QLabel* m_title;
    QStackedWidget* m_area;
    AnalyticsChartView* m_chart;
    QLabel* m_noData;
};

#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "domain/library_stats.h"
#include "models/saved_session.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/reports/pdf_export_service.h"
#include "ui/desktop/analytics/analytics_charts.h"
#include "ui/desktop/widgets/labelled_button.h"

class AnalyticsStatsWorker;
class AppLocalizations;
class AppRoot;
class ElidedTextLabel;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// A small button of the analytics page: an icon and a label, or the icon alone when the label
// has too little room.
class AnalyticsButton : public LabelledButton {
    Q_OBJECT
public:
    AnalyticsButton(QString icon, QString text, QColor color, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return label(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_color;
};

// The header line: the title, and while it is at least 350 wide the track count badge and (with
// tracks) the report and export buttons.
class AnalyticsHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kExtrasMinWidth = 350;

    explicit AnalyticsHeader(QWidget* parent = nullptr);
    // The badge's text is the count as the language writes it ("1 track analyzed").
    void setTrackCount(qsizetype count, const QString& text);
    void setButtonTexts(const QString& exportText);
    void setExportAvailable(bool available);

    QLabel* badge() const { return m_badge; }
    AnalyticsButton* pdfButton() const { return m_pdf; }
    AnalyticsButton* exportButton() const { return m_export; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateExtras();

    QLabel* m_badge;
    AnalyticsButton* m_pdf;
    AnalyticsButton* m_export;
    qsizetype m_trackCount = 0;
    bool m_exportAvailable = false;
};

// One figure of the library: its icon, value and label, tinted with its colour; laid out as a
// tall card in the wide row, or with the icon beside the value in the narrow flow.
class AnalyticsStatCard : public QWidget {
    Q_OBJECT
public:
    AnalyticsStatCard(QString icon, QColor color, QWidget* parent = nullptr);
    void setValue(const QString& value);
    void setLabel(const QString& label);
    void setWide(bool wide);
    const QString& value() const { return m_value; }
    const QString& label() const { return m_label; }
    bool isWide() const { return m_wide; }
    // Where the figure and the label are drawn, and in which type: the figure whole in its box.
    QRect valueBox() const;
    QRect labelBox() const;
    QFont valueFont() const;
    QFont labelFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_color;
    QString m_value;
    QString m_label;
    bool m_wide = true;
};

// The five figures, in one row of equal widths from 400 wide on, else in wrapping rows of
// cards (width − 24) ÷ 2 wide, held between 60 and 200.
class AnalyticsStatCards : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideMinWidth = 400;

    explicit AnalyticsStatCards(QWidget* parent = nullptr);
    void setStats(const LibraryStats& stats);
    void retranslate(const AppLocalizations& l);
    const QList<AnalyticsStatCard*>& cards() const { return m_cards; }
    bool isWide() const { return m_wide; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    void applyLabels();

    QList<AnalyticsStatCard*> m_cards;
    QStringList m_wideLabels;
    QStringList m_narrowLabels;
    bool m_wide = true;
};

// The five charts: from 450 wide on genres and tempi side by side, then energy, keys and types
// side by side at their tops; narrower, all in one column.
class AnalyticsChartsGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSideBySideMinWidth = 450;

    explicit AnalyticsChartsGrid(QWidget* parent = nullptr);
    void setStats(const LibraryStats& stats);
    void retranslate(const AppLocalizations& l);
    AnalyticsChartCard* genreCard() const { return m_genre; }
    AnalyticsChartCard* bpmCard() const { return m_bpm; }
    AnalyticsChartCard* energyCard() const { return m_energy; }
    AnalyticsChartCard* keyCard() const { return m_key; }
    AnalyticsChartCard* typeCard() const { return m_type; }
    bool isSideBySide() const { return m_sideBySide; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    AnalyticsChartCard* m_genre;
    AnalyticsChartCard* m_bpm;
    AnalyticsChartCard* m_energy;
    AnalyticsChartCard* m_key;
    AnalyticsChartCard* m_type;
    bool m_sideBySide = true;
};

// The analytics page (page 5): the library's figures and charts and the saved sessions, with
// the PDF reports and the exports. The figures are computed on a worker whenever the library
// changes (never on a resize); until new ones arrive the page shows the figures it has.
class AnalyticsScreen : public QWidget {
    Q_OBJECT
public:
    explicit AnalyticsScreen(AppRoot& root, QWidget* parent = nullptr);

    // The page's figures of a track list, the analyses and the overrides (for the types). Pure.
    static LibraryStats computeStats(const QList<TrackMeta>& tracks, const AnalysisMap& analyses,
                                     const OverridesMap& overrides);
    // dd/MM/yyyy.
    static QString formatDate(const Timestamp& time);
    // "<n> tracks  |  Avg BPM: <avg>  |  <date>  |  <up to three genres>".
    static QString sessionSummary(const SavedSession& session, const AppLocalizations& l);
    // Where a session card's square draws its number of tracks, and in which font: a set of
    // the whole library has tens of thousands.
    static QRectF sessionCountBox();
    static QFont sessionCountFont(qsizetype count);

    AnalyticsHeader* header() const { return m_header; }
    AnalyticsStatCards* statCards() const { return m_statCards; }
    AnalyticsChartsGrid* charts() const { return m_charts; }
    AnalyticsStatsWorker* statsWorker() const { return m_worker; }
    QWidget* emptyState() const { return m_empty; }
    QWidget* sessionsSection() const { return m_sessions; }
    bool showsEmptyState() const;
    // Whether figures are on screen (false while the first ones are being computed).
    bool showsFigures() const;

    QCoro::Task<> exportLibraryReport();
    QCoro::Task<> exportLibrary();
    QCoro::Task<> exportSessionReport(SavedSession session);
    // A report's outcome: its file, or why it could not be written (a cancelled choice shows nothing).
    void showReportOutcome(const PdfExportResult& result);
    QCoro::Task<> exportSession(SavedSession session);

Q_SIGNALS:
    // The figures on screen were replaced by those of the current library.
    void statsShown();

private:
    QWidget* buildEmptyState();
    QWidget* buildSessionCard(const SavedSession& session, const AppLocalizations& l, bool canExport);
    void buildSessionsSection();
    void scheduleRefresh();
    void refreshLibrary();
    void showStats();
    void retranslate();
    void openGenre(const QString& genre);

    AppRoot& m_root;
    AnalyticsStatsWorker* m_worker;
    AnalyticsHeader* m_header;
    QStackedWidget* m_body;
    QWidget* m_empty;
    QLabel* m_emptyText = nullptr;
    QWidget* m_loading;
    QScrollArea* m_scroll;
    AnalyticsStatCards* m_statCards;
    AnalyticsChartsGrid* m_charts;
    QWidget* m_sessions;
    QVBoxLayout* m_sessionsColumn;
    bool m_refreshQueued = false;
};

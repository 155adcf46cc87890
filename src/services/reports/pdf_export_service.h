#pragma once

#include <QByteArray>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPageLayout>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "models/first_met_counts.h"
#include "models/saved_session.h"
#include "models/track_meta.h"
#include "providers/track_overrides_provider.h"
#include "platform/whole_file_writer.h"
#include "services/reports/pdf_blocks.h"

#include <functional>
#include <optional>
#include <utility>

class AppLocalizations;
class QPainter;
class FileDialogs;

// What one report did: the path written, or why nothing was.
struct PdfExportResult {
    bool success = false;
    std::optional<QString> filePath = std::nullopt;
    std::optional<QString> error = std::nullopt;
    // Why the file could not be written, when that was the failure.
    std::optional<WriteFailure> failure = std::nullopt;

    static PdfExportResult written(QString path) {
        return PdfExportResult{true, std::move(path), std::nullopt};
    }
    static PdfExportResult failed(QString error) {
        return PdfExportResult{false, std::nullopt, std::move(error)};
    }
    bool operator==(const PdfExportResult&) const = default;
};

// The language a report is written in. The localisation object only chooses it; the pages are
// built in a worker, which gets this flag instead.
enum class ReportLanguage { english, spanish };

// Writes the printable reports: the library report over a list of library tracks and the session
// report over one saved set. No state: the folder is asked for on the UI thread, and everything
// after it (figures, pages, the PDF's bytes, the file) is done in a worker over copies of its
// inputs. A report is written whole or not at all; an older file of the same name stays as it was
// when writing fails.
class PdfExportService {
public:
    // The figures of one report's tracks; not stored.
    struct Stats {
        int trackCount = 0;
        QString totalDuration = QStringLiteral("0h 0m");
        double avgBpm = 0;
        double minBpm = 0;
        double maxBpm = 0;
        FirstMetCounts<QString> genreCounts;
        FirstMetCounts<QString> camelotCounts;
        FirstMetCounts<QString> energyCounts;
        FirstMetCounts<QString> trackTypeCounts;
        FirstMetCounts<int> bpmBins; // 2-BPM bins

        bool operator==(const Stats&) const = default;
    };

    // A page to print: upright or on its side, its content drawn on the page's panel.
    struct Page {
        QPageLayout::Orientation orientation = QPageLayout::Portrait;
        PdfBlockPtr body;
    };

    static constexpr double kPageMargin = 56.69; // 2 cm
    static constexpr int kTracksPerPage = 25;
    static constexpr int kMaxTrackPages = 100;

    // Asks for a folder, then writes "Mirevo_Library_<date>.pdf" there. A cancelled picker gives
    // "Cancelled" ("Cancelado" in Spanish) and writes nothing.
    static QCoro::Task<PdfExportResult> exportLibraryReport(FileDialogs* dialogs,
                                                            const AppLocalizations& l10n,
                                                            OverridesMap overrides, QList<TrackMeta> tracks);
    // The same for one saved set: "Mirevo_Session_<cleaned name>_<date>.pdf".
    static QCoro::Task<PdfExportResult> exportSessionReport(FileDialogs* dialogs,
                                                            const AppLocalizations& l10n,
                                                            OverridesMap overrides, SavedSession session);

    // The steps after the folder, on any thread: the report's bytes, then the file. `now` dates
    // the cover and the file name.
    static PdfExportResult writeLibraryReport(const QString& folder, ReportLanguage language,
                                              const OverridesMap& overrides, const QList<TrackMeta>& tracks,
                                              const QDateTime& now);
    static PdfExportResult writeSessionReport(const QString& folder, ReportLanguage language,
                                              const OverridesMap& overrides, const SavedSession& session,
                                              const QDateTime& now);
    static QByteArray renderLibraryReport(ReportLanguage language, const OverridesMap& overrides,
                                          const QList<TrackMeta>& tracks, const QDateTime& now);
    static QByteArray renderSessionReport(ReportLanguage language, const OverridesMap& overrides,
                                          const SavedSession& session);
    // Replaces folder/fileName with the bytes, whole or not at all; the failure's text otherwise.
    static PdfExportResult writeFile(const QString& folder, const QString& fileName, const QByteArray& bytes);
    // Draws the pages into a PDF with the title, creator and author.
    static QByteArray renderDocument(const QString& title, const QList<Page>& pages);
    // The document's XMP packet: title, author "Mirevo Pro", creator tool, creation time.
    static QByteArray xmpMetadata(const QString& title, const QDateTime& created);

    // --- figures and texts ---
    static ReportLanguage languageOf(const AppLocalizations& l10n);
    static Stats calculateStats(const QList<TrackMeta>& tracks, const OverridesMap& overrides);
    // The override's value of "genre"/"style", "energy", "artist" or "title"; none otherwise.
    static std::optional<QString> getEffectiveValue(const TrackMeta& track, const OverridesMap& overrides,
                                                    const QString& field);
    static QString dateStamp(const QDate& date = QDate::currentDate());
    static QString formatFullDate(const QDate& date, ReportLanguage language);
    // More than `limit` characters (as a reader counts them): the first limit − 2 and "..".
    static QString truncate(const QString& text, int limit);
    // A chart label of more than 14 characters: its first 14 and "...".
    static QString chartLabel(const QString& label);
    static QString libraryFileName(const QDate& date);
    static QString sessionFileName(const QString& sessionName, const QDate& date);
    // ASCII letters, digits, "_", "-" and the space, at most 100 of them.
    static QString cleanSessionName(const QString& name);
    static QColor camelotColor(const QString& code);
    // A bar's length in hundredths of its background: count × 100 ÷ reference, held in 1…100.
    static int barShare(int count, int reference);
    // A histogram bar's height in points: count ÷ reference × 70, held in 2…70.
    static double histogramBarHeight(int count, int reference);
    // The chart's entries: highest counts first (ties in first-met order), at most `limit`.
    static QList<std::pair<QString, int>> chartEntries(const FirstMetCounts<QString>& counts, int limit);
    static int trackPageCount(qsizetype trackCount);
    // The ten cells of one table row; `position` counts from 1.
    static QStringList trackRow(const TrackMeta& track, const OverridesMap& overrides, int position);
    // "First 2,500 of 3,000 tracks" when the list has more tracks than the pages hold.
    static std::optional<QString> trackCapNote(qsizetype trackCount, ReportLanguage language);

    // --- pages ---
    static QList<Page> buildLibraryPages(ReportLanguage language, const OverridesMap& overrides,
                                         const QList<TrackMeta>& tracks, const QDateTime& now);
    static QList<Page> buildSessionPages(ReportLanguage language, const OverridesMap& overrides,
                                         const SavedSession& session);
    static Page buildCoverPage(ReportLanguage language, const QDateTime& date, const QString& subtitle,
                               const QString& title, const std::optional<QString>& extraLine);
    // Each of these is one page, continued on another when its charts run past the first.
    static QList<Page> buildStatsPage(const Stats& stats, ReportLanguage language);
    static QList<Page> buildDistributionPage(const Stats& stats, ReportLanguage language);
    static QList<Page> buildSessionOverviewPage(ReportLanguage language, const OverridesMap& overrides,
                                                const SavedSession& session, const Stats& stats);
    static QList<Page> buildTrackListPages(ReportLanguage language, const QList<TrackMeta>& tracks,
                                           const OverridesMap& overrides, bool isSession = false);
    static PdfBlockPtr buildTrackTable(ReportLanguage language, const QList<TrackMeta>& pageTracks,
                                       const OverridesMap& overrides, int tracksBefore);
    static PdfBlockPtr buildBpmHistogram(const FirstMetCounts<int>& bins, ReportLanguage language);
    static PdfBlockPtr buildBarChart(ReportLanguage language, const FirstMetCounts<QString>& counts,
                                     const QColor& color, int limit);
    static PdfBlockPtr sectionTitle(const QString& text);
    static PdfBlockPtr sectionSubtitle(const QString& text);
    static PdfBlockPtr statCard(const QString& label, const QString& value, const QColor& color);
    static PdfBlockPtr bpmStat(const QString& label, const QString& value);
    static PdfBlockPtr infoRow(const QString& label, const QString& value);
    static PdfBlockPtr logoBar(const QColor& color, double height);
    static PdfBlockPtr camelotBadge(const QString& code);

    // The panel every page's content stands on: the page inside its margins.
    static QPageLayout pageLayout(QPageLayout::Orientation orientation);
    static QRectF panelRect(QPageLayout::Orientation orientation);
    // Fills the page's panel and draws its content on it, in whole-page coordinates in points.
    static void paintPage(QPainter& painter, const Page& page);

private:
    // Writes one report into a folder, on a worker.
    using ReportWriter =
        std::function<PdfExportResult(const QString& folder, ReportLanguage, const QDateTime& now)>;
    // The folder on the UI thread, then `write` on a worker.
    static QCoro::Task<PdfExportResult> exportReport(FileDialogs* dialogs, ReportLanguage language,
                                                     ReportWriter write);
};

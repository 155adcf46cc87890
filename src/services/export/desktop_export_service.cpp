/*
 * Exports a set of tracks to one file in a chosen format. exportTracks settles the folder, asking
 * the user if none was given, then runs writeExport in a worker. That builds the whole content in
 * memory through generate, writes it and hands back an Outcome. Back in the coroutine, report logs
 * the Outcome and turns it into the caller's ExportResult. Errors travel as values in the Outcome,
 * so a failed folder, generator or write reaches the caller in the same way.
 */
#include "services/export/desktop_export_service.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "platform/debug_console.h"
#include "platform/file_dialogs.h"
#include "platform/whole_file_writer.h"
#include "services/export/analytics_csv_writer.h"
#include "services/export/export_text.h"
#include "services/export/m3u_writer.h"
#include "services/export/rekordbox_xml_writer.h"
#include "services/export/serato_csv_writer.h"
#include "services/export/traktor_nml_writer.h"
#include "services/export/virtual_dj_writer.h"

#include <exception>

QByteArray DesktopExportService::generateM3U(const ExportData& data) { return writeM3u(data); }
QByteArray DesktopExportService::generateSeratoCSV(const ExportData& data) { return writeSeratoCsv(data); }
QByteArray DesktopExportService::generateCSV(const ExportData& data) { return writeAnalyticsCsv(data); }
QByteArray DesktopExportService::generateTraktorNML(const ExportData& data) { return writeTraktorNml(data); }
QByteArray DesktopExportService::generateRekordboxXML(const ExportData& data) {
    return writeRekordboxXml(data);
}
QByteArray DesktopExportService::generateVirtualDJ(const ExportData& data) { return writeVirtualDjXml(data); }

// The switch has no default, so compilers that check enum switches can warn when a new format has
// no case here.
QByteArray DesktopExportService::generate(const ExportData& data, ExportFormat format) {
    switch (format) {
    case ExportFormat::m3u: return generateM3U(data);
    case ExportFormat::traktor: return generateTraktorNML(data);
    case ExportFormat::rekordbox: return generateRekordboxXML(data);
    case ExportFormat::serato: return generateSeratoCSV(data);
    case ExportFormat::virtualDj: return generateVirtualDJ(data);
    case ExportFormat::csv: return generateCSV(data);
    }
    // Reached only by a value outside the cases above, which yields empty content.
    return {};
}

// Only the name is sanitised; the directory is used as given, since its separators have to stay.
QString DesktopExportService::targetPath(const QString& directory, const QString& name, ExportFormat format) {
    return directory + QDir::separator() + ExportText::sanitizeFilename(name) + QLatin1Char('.') +
           exportFormatExtension(format);
}

DesktopExportService::Outcome DesktopExportService::writeExport(const ExportData& data, ExportFormat format,
                                                               const QString& directory) {
    Outcome outcome;
    // The count serves the log line in report. A track listed twice adds its cues twice.
    if (data.cues) {
        for (const TrackMeta& track : data.tracks) {
            outcome.cueCount += int(data.cues->value(track.id).size());
        }
    }
    // mkpath also creates missing parent folders, so a nested path that does not exist yet is
    // accepted.
    if (!QDir(directory).exists() && !QDir().mkpath(directory)) {
        outcome.error = QStringLiteral("cannot create the folder ") + directory;
        return outcome;
    }
    const QString path = targetPath(directory, data.name, format);
    QByteArray bytes;
    // The content is complete before the target is touched, so an exception from a generator
    // leaves a file already at that path as it was.
    try {
        bytes = generate(data, format);
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
        return outcome;
    }
    // An empty optional means the file was written. On an error the message goes to the log and
    // the reason to the caller.
    if (const std::optional<WholeFileError> error = writeWholeFile(path, bytes)) {
        outcome.error = error->message;
        outcome.failure = error->reason;
        return outcome;
    }
    outcome.success = true;
    outcome.filePath = path;
    return outcome;
}

// The caller gets the failure reason and the track count but not the error text, which appears
// only in the log. A folder or generator failure sets the text alone, without a reason of its own.
ExportResult DesktopExportService::report(const Outcome& outcome, ExportFormat format, int trackCount) {
    if (!outcome.success) {
        debugLog(QStringLiteral("❌ Export error: ") + outcome.error);
        return ExportResult{false, std::nullopt, format, outcome.failure, trackCount};
    }
    debugLog(QStringLiteral("✅ Export %1: %2 (%3 tracks, %4 cues)")
                 .arg(exportFormatLabel(format), outcome.filePath)
                 .arg(trackCount)
                 .arg(outcome.cueCount));
    return ExportResult{true, outcome.filePath, format, std::nullopt, trackCount};
}

// The parameters are taken by value because the coroutine outlives the call that starts it. The
// dialogs are needed only when directory is empty, and the pointer must stay valid until the
// picker is opened.
QCoro::Task<ExportResult> DesktopExportService::exportTracks(ExportData data, ExportFormat format,
                                                             QString directory, FileDialogs* dialogs) {
    if (directory.isEmpty()) {
        if (!dialogs) {
            co_return report(Outcome{false, {}, QStringLiteral("no folder picker"), 0}, format,
                             int(data.tracks.size()));
        }
        QCoro::Task<std::optional<QString>> picking =
            dialogs->chooseFolder(QStringLiteral("Select export folder"), QString());
        const std::optional<QString> chosen = co_await std::move(picking);
        // A cancelled picker is the user's choice: the result is unsuccessful but bypasses report,
        // so no error is logged.
        if (!chosen || chosen->isEmpty()) {
            co_return ExportResult{false, std::nullopt, format};
        }
        directory = *chosen;
    }
    // Read before data is moved into the worker's lambda; afterwards the list may be empty and the
    // count wrong.
    const int trackCount = int(data.tracks.size());
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<Outcome> writing =
        QtConcurrent::run([data = std::move(data), format, directory] { return writeExport(data, format, directory); });
    // The worker owns the tracks and the folder through its captures and uses nothing of this
    // frame while the coroutine is suspended.
    const Outcome outcome = co_await writing;
    co_return report(outcome, format, trackCount);
}

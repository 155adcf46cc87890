#pragma once

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include "services/export/export_format.h"

class FileDialogs;

// Turns a list of library tracks into one file that DJ software or a spreadsheet reads. No
// state: the writers are pure functions returning the file's UTF-8 bytes, so the whole export
// can run in a worker; the file is written whole or not at all.
class DesktopExportService {
public:
    // What one export did, before it is reported: the path written, or the error's text.
    struct Outcome {
        bool success = false;
        QString filePath;
        QString error;
        int cueCount = 0;
        WriteFailure failure = WriteFailure::other;
    };

    // Asks for a folder when `directory` is empty (cancel: a failed result, nothing logged),
    // then writes the file in a worker and logs the outcome. Never fails outward.
    static QCoro::Task<ExportResult> exportTracks(ExportData data, ExportFormat format, QString directory,
                                                  FileDialogs* dialogs);

    // Creates the folder with its parents and replaces folder/name.ext atomically; any error
    // leaves an older file as it was. Runs on any thread; logs nothing.
    static Outcome writeExport(const ExportData& data, ExportFormat format, const QString& directory);
    // Logs the outcome's line and maps it to the result.
    static ExportResult report(const Outcome& outcome, ExportFormat format, int trackCount);

    // The target path: the folder as given, the platform's separator, the cleaned name, the
    // extension.
    static QString targetPath(const QString& directory, const QString& name, ExportFormat format);
    static QByteArray generate(const ExportData& data, ExportFormat format);

    static QByteArray generateM3U(const ExportData& data);
    static QByteArray generateSeratoCSV(const ExportData& data);
    static QByteArray generateCSV(const ExportData& data);
    static QByteArray generateTraktorNML(const ExportData& data);
    static QByteArray generateRekordboxXML(const ExportData& data);
    static QByteArray generateVirtualDJ(const ExportData& data);
};

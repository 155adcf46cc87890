/*
 * Exports to a small filesystem that is really full and checks that the failures are told as
 * diskFull and leave the older files alone. The older files are written while there is room, the
 * disk is filled, each format goes through writeExport and report, and a folder listing shows
 * whether anything was left over. A second test checks how error texts map to WriteFailure and
 * what writeWholeFile returns.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>

#include "export_test_support.h"
#include "platform/debug_console.h"
#include "platform/whole_file_writer.h"
#include "services/export/desktop_export_service.h"
#include "services/reports/pdf_export_service.h"
#include "support/small_filesystem.h"

using namespace ExportFixture;

namespace {

// A file that cannot be opened gives a marker text, so a lost file and an emptied one look
// different in a failed comparison.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The ASSERT leaves only this helper, not the calling test. Destroying the file on return flushes
// the bytes, so they are written before the disk is filled.
void writeOld(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("older");
}

// Every file of the folder but the filler.
QStringList leftovers(const SmallFilesystem& disk) {
    // Hidden files are listed too, or a temporary file with a leading dot would go unnoticed.
    QStringList names = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QStringLiteral("filler"));
    names.sort();
    return names;
}

ExportData someTracks() {
    ExportData data;
    for (int i = 0; i < 20; ++i) {
        data.tracks.append(track(QStringLiteral("t%1").arg(i), QStringLiteral("Track %1").arg(i)));
    }
    data.name = QStringLiteral("Set");
    return data;
}

// A full disk lets a small file be opened and its bytes be buffered; only their write-out fails.
// Nothing of it may replace the older file, and the failure says the disk is full.
TEST(FullDiskExport, EveryFormatFailsAsDiskFullAndKeepsTheOlderFile) {
    SmallFilesystem disk;
    if (!disk.available()) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const ExportData data = someTracks();
    const ExportFormat formats[] = {ExportFormat::m3u,    ExportFormat::traktor,   ExportFormat::rekordbox,
                                    ExportFormat::serato, ExportFormat::virtualDj, ExportFormat::csv};
    // Formats that share a target path are listed once, so the names expected in the folder hold
    // no duplicates.
    QStringList olds;
    for (ExportFormat format : formats) {
        const QString path = DesktopExportService::targetPath(disk.path(), data.name, format);
        if (!olds.contains(path)) {
            writeOld(path);
            olds.append(path);
        }
    }
    // Filling must come after the older files, which need room of their own.
    disk.fill();
    DebugLogCapture log;
    for (ExportFormat format : formats) {
        SCOPED_TRACE(exportFormatLabel(format).toStdString());
        const QString path = DesktopExportService::targetPath(disk.path(), data.name, format);
        const DesktopExportService::Outcome outcome =
            DesktopExportService::writeExport(data, format, disk.path());
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.failure, WriteFailure::diskFull) << outcome.error.toStdString();
        EXPECT_EQ(contents(path), "older");
        const ExportResult result = DesktopExportService::report(outcome, format, int(data.tracks.size()));
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.failure, WriteFailure::diskFull);
    }
    EXPECT_EQ(log.count(QStringLiteral("✅")), 0) << "never reported as exported";

    // There is no older report.pdf, so the listing below would show a partly written one.
    const PdfExportResult report =
        PdfExportService::writeFile(disk.path(), QStringLiteral("report.pdf"), QByteArray(3000, 'p'));
    EXPECT_FALSE(report.success);
    EXPECT_EQ(report.failure, WriteFailure::diskFull);

    QStringList expected;
    for (const QString& old : olds) {
        expected.append(QFileInfo(old).fileName());
    }
    expected.sort();
    EXPECT_EQ(leftovers(disk), expected) << "no temporary file and no report left behind";

    // With room again the same data is written, so the failures above came from the disk. Track 19
    // is the last of the twenty.
    disk.empty();
    const DesktopExportService::Outcome written =
        DesktopExportService::writeExport(data, ExportFormat::rekordbox, disk.path());
    EXPECT_TRUE(written.success) << written.error.toStdString();
    EXPECT_TRUE(contents(written.filePath).contains("Track 19"));
}

TEST(WholeFileWriter, ReasonsInPlainTermsAndAFolderInTheWay) {
    // writeFailureOf judges by the text of an error, so the inputs are the system's own wording
    // for each errno.
    EXPECT_EQ(writeFailureOf(qt_error_string(ENOSPC)), WriteFailure::diskFull);
    EXPECT_EQ(writeFailureOf(qt_error_string(EROFS)), WriteFailure::readOnly);
    EXPECT_EQ(writeFailureOf(qt_error_string(EACCES)), WriteFailure::noPermission);
    EXPECT_EQ(writeFailureOf(qt_error_string(EIO)), WriteFailure::ioError);
    EXPECT_EQ(writeFailureOf(QStringLiteral("something else")), WriteFailure::other);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xml"));
    // A folder under the target's name makes the write fail without a full disk or changed
    // permissions.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("a.xml")));
    const std::optional<WholeFileError> error = writeWholeFile(path, "x");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.startsWith(path)) << error->message.toStdString();
    EXPECT_EQ(writeWholeFile(dir.filePath(QStringLiteral("b.xml")), "bytes"), std::nullopt);
    EXPECT_EQ(contents(dir.filePath(QStringLiteral("b.xml"))), "bytes");
}

} // namespace

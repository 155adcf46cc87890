/*
 * Turns a list of tracks or one saved set into a PDF in a folder the user picks. An export first
 * awaits the folder, then runs a writer closure on a worker thread, which builds the pages, draws
 * them into memory and hands the finished bytes to the file step. Failures travel back as results:
 * rendering throws, and the two report writers turn the exception into a failed result. The
 * functions share no mutable state; the closure owns copies of its inputs, so nothing in it refers
 * to the caller's data.
 */
#include "services/reports/pdf_export_service.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QXmlStreamWriter>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "l10n/app_localizations.h"
#include "platform/file_dialogs.h"
#include "services/export/export_text.h"

#include <exception>
#include <stdexcept>
#include <variant>

namespace {

const QString kReportCreator = QStringLiteral("Mirevo Pro Desktop");
// Reaches the document through the XMP packet alone; the PDF writer itself is given just a title
// and a creator.
const QString kReportAuthor = QStringLiteral("Mirevo Pro");

// The folder, or the failed result the picker's answer gives.
QCoro::Task<std::variant<QString, PdfExportResult>> reportFolder(FileDialogs* dialogs,
                                                                 ReportLanguage language) {
    const PdfExportResult cancelled = PdfExportResult::failed(
        language == ReportLanguage::spanish ? QStringLiteral("Cancelado") : QStringLiteral("Cancelled"));
    if (!dialogs) {
        co_return PdfExportResult::failed(QStringLiteral("No folder picker is available"));
    }
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QCoro::Task<std::optional<QString>> picking =
        dialogs->chooseFolder(QStringLiteral("Select folder for PDF"));
    const std::optional<QString> folder = co_await std::move(picking);
    // An empty path counts as a cancelled choice, the same as no answer.
    if (!folder || folder->isEmpty()) {
        co_return cancelled;
    }
    co_return *folder;
}

// Runs the whole render-and-write step, so a throw from either becomes a failed result carrying
// the exception's text, read as UTF-8. Exceptions not derived from std::exception pass through.
template <class Render> PdfExportResult reportCaught(Render render) {
    try {
        return render();
    } catch (const std::exception& e) {
        return PdfExportResult::failed(QString::fromUtf8(e.what()));
    }
}

} // namespace

// Not a coroutine itself: the language is read from l10n before this returns, so that reference
// need not outlive the call. The overrides and tracks move into the closure, which the worker
// later runs.
QCoro::Task<PdfExportResult> PdfExportService::exportLibraryReport(FileDialogs* dialogs,
                                                                   const AppLocalizations& l10n,
                                                                   OverridesMap overrides,
                                                                   QList<TrackMeta> tracks) {
    return exportReport(dialogs, languageOf(l10n),
                        [overrides = std::move(overrides), tracks = std::move(tracks)](
                            const QString& folder, ReportLanguage language, const QDateTime& now) {
                            return writeLibraryReport(folder, language, overrides, tracks, now);
                        });
}

QCoro::Task<PdfExportResult> PdfExportService::exportSessionReport(FileDialogs* dialogs,
                                                                   const AppLocalizations& l10n,
                                                                   OverridesMap overrides,
                                                                   SavedSession session) {
    return exportReport(dialogs, languageOf(l10n),
                        [overrides = std::move(overrides), session = std::move(session)](
                            const QString& folder, ReportLanguage language, const QDateTime& now) {
                            return writeSessionReport(folder, language, overrides, session, now);
                        });
}

QCoro::Task<PdfExportResult> PdfExportService::exportReport(FileDialogs* dialogs, ReportLanguage language,
                                                            ReportWriter write) {
    QCoro::Task<std::variant<QString, PdfExportResult>> choosing = reportFolder(dialogs, language);
    const std::variant<QString, PdfExportResult> folder = co_await std::move(choosing);
    // A cancelled or failed choice ends the export here, before a worker is started.
    if (const auto* failed = std::get_if<PdfExportResult>(&folder)) {
        co_return *failed;
    }
    // Everything is captured by value, so the worker holds its own folder and writer and touches
    // nothing in this coroutine's frame.
    QFuture<PdfExportResult> writing =
        QtConcurrent::run([folder = std::get<QString>(folder), language, write = std::move(write)] {
            // The clock is read once, after the folder is chosen, so time spent in the picker does
            // not count and one moment serves the whole report.
            return write(folder, language, QDateTime::currentDateTime());
        });
    co_return co_await writing;
}

PdfExportResult PdfExportService::writeLibraryReport(const QString& folder, ReportLanguage language,
                                                     const OverridesMap& overrides,
                                                     const QList<TrackMeta>& tracks, const QDateTime& now) {
    // The bytes are rendered as an argument, before writeFile is entered, so a rendering failure
    // leaves the folder untouched. The same `now` dates the file name and the pages.
    return reportCaught([&] {
        return writeFile(folder, libraryFileName(now.date()),
                         renderLibraryReport(language, overrides, tracks, now));
    });
}

PdfExportResult PdfExportService::writeSessionReport(const QString& folder, ReportLanguage language,
                                                     const OverridesMap& overrides,
                                                     const SavedSession& session, const QDateTime& now) {
    // Here `now` goes into the file name alone; the session's pages are built without it.
    return reportCaught([&] {
        return writeFile(folder, sessionFileName(session.name, now.date()),
                         renderSessionReport(language, overrides, session));
    });
}

QByteArray PdfExportService::renderLibraryReport(ReportLanguage language, const OverridesMap& overrides,
                                                 const QList<TrackMeta>& tracks, const QDateTime& now) {
    return renderDocument(QStringLiteral("Mirevo Pro - Library Report"),
                          buildLibraryPages(language, overrides, tracks, now));
}

QByteArray PdfExportService::renderSessionReport(ReportLanguage language, const OverridesMap& overrides,
                                                 const SavedSession& session) {
    // The title carries the session's name as it is stored, while the file name is made separately
    // by sessionFileName.
    return renderDocument(QStringLiteral("Mirevo Pro - Session: ") + session.name,
                          buildSessionPages(language, overrides, session));
}

PdfExportResult PdfExportService::writeFile(const QString& folder, const QString& fileName,
                                            const QByteArray& bytes) {
    const QString path = folder + QLatin1Char('/') + fileName;
    // Checked before writing so that the message names the folder. This failure leaves `failure`
    // unset; a write error below fills it, letting a caller tell the reasons apart without reading
    // the text.
    if (!QFileInfo(folder).isDir()) {
        return PdfExportResult::failed(folder + QStringLiteral(": not a folder"));
    }
    if (const std::optional<WholeFileError> error = writeWholeFile(path, bytes)) {
        PdfExportResult failed = PdfExportResult::failed(error->message);
        failed.failure = error->reason;
        return failed;
    }
    return PdfExportResult::written(path);
}

QByteArray PdfExportService::xmpMetadata(const QString& title, const QDateTime& created) {
    const QString safeTitle = ExportText::xmlSafe(title);
    // Qt's ISO format leaves the offset out for a local time, so the same instant is first given
    // an explicit one: 14:30 two hours ahead of UTC ends in "T14:30:00+02:00".
    const QString date = created.toOffsetFromUtc(created.offsetFromUtc()).toString(Qt::ISODate);
    QByteArray xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(true);
    // The packet opens with this instruction and no XML declaration. The byte order mark in
    // `begin` tells a reader the encoding, and the XMP standard fixes the id, so neither may be
    // altered.
    w.writeProcessingInstruction(QStringLiteral("xpacket"),
                                 QStringLiteral("begin=\"\xFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\""));
    w.writeStartElement(QStringLiteral("x:xmpmeta"));
    // A namespace written right after a start element is declared on that element, so it must come
    // before its children. The prefixes are spelled out in the element names and have to match
    // these declarations.
    w.writeNamespace(QStringLiteral("adobe:ns:meta/"), QStringLiteral("x"));
    w.writeStartElement(QStringLiteral("rdf:RDF"));
    w.writeNamespace(QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#"), QStringLiteral("rdf"));
    w.writeStartElement(QStringLiteral("rdf:Description"));
    w.writeNamespace(QStringLiteral("http://purl.org/dc/elements/1.1/"), QStringLiteral("dc"));
    w.writeNamespace(QStringLiteral("http://ns.adobe.com/xap/1.0/"), QStringLiteral("xmp"));
    w.writeAttribute(QStringLiteral("rdf:about"), QString());

    w.writeStartElement(QStringLiteral("dc:title"));
    // XMP holds a title as a set of language alternatives, with "x-default" marking the one to
    // show when no language matches.
    w.writeStartElement(QStringLiteral("rdf:Alt"));
    w.writeStartElement(QStringLiteral("rdf:li"));
    w.writeAttribute(QStringLiteral("xml:lang"), QStringLiteral("x-default"));
    w.writeCharacters(safeTitle);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("dc:creator"));
    // XMP keeps creators as an ordered list, even when there is one.
    w.writeStartElement(QStringLiteral("rdf:Seq"));
    w.writeTextElement(QStringLiteral("rdf:li"), kReportAuthor);
    w.writeEndElement();
    w.writeEndElement();

    w.writeTextElement(QStringLiteral("xmp:CreatorTool"), kReportCreator);
    w.writeTextElement(QStringLiteral("xmp:CreateDate"), date);
    w.writeEndElement(); // rdf:Description
    w.writeEndElement(); // rdf:RDF
    w.writeEndElement(); // x:xmpmeta
    w.writeProcessingInstruction(QStringLiteral("xpacket"), QStringLiteral("end=\"w\""));
    return xml;
}

// Throws std::runtime_error when drawing cannot begin, continue or finish; a caller that does not
// go through the report writers has to catch it.
QByteArray PdfExportService::renderDocument(const QString& title, const QList<Page>& pages) {
    // The first page's orientation is needed below, before drawing starts.
    if (pages.isEmpty()) {
        throw std::runtime_error("a report without pages");
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer lives in an inner scope, so it is gone before the buffer it writes to is
        // read.
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // one unit of the painter is one point
        writer.setTitle(title);
        writer.setCreator(kReportCreator);
        // The creation time is taken here, at rendering, and is separate from the `now` that dates
        // the report.
        writer.setDocumentXmpMetadata(xmpMetadata(title, QDateTime::currentDateTime()));
        // Beginning to paint opens the first page, so its layout must be set before that.
        writer.setPageLayout(pageLayout(pages.first().orientation));
        QPainter painter;
        if (!painter.begin(&writer)) {
            throw std::runtime_error("the PDF could not be started");
        }
        painter.setRenderHint(QPainter::Antialiasing);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const Page& page = pages.at(i);
            // The first page is already open. Each later one sets its layout before newPage, since
            // a layout applies to the page opened next; three pages make two newPage calls.
            if (i > 0) {
                writer.setPageLayout(pageLayout(page.orientation));
                if (!writer.newPage()) {
                    painter.end();
                    throw std::runtime_error("the PDF could not take a new page");
                }
            }
            paintPage(painter, page);
        }
        // Ending the painter completes the PDF, so a failure here must throw instead of returning
        // partial bytes.
        if (!painter.end()) {
            throw std::runtime_error("the PDF could not be finished");
        }
    }
    return buffer.data();
}

/*
 * Builds an indented XML document in memory: the stream writer appends to m_bytes as elements are
 * added, and finish ends the document and returns those bytes.
 */
#include "services/export/export_xml.h"

#include "services/export/export_text.h"

#include <stdexcept>

// The writer keeps a pointer to m_bytes, so m_bytes must stay declared before m_xml to be built
// first and destroyed last.
ExportXmlWriter::ExportXmlWriter() : m_xml(&m_bytes) {
    m_xml.setAutoFormatting(true);
    m_xml.setAutoFormattingIndent(2);
}

QString ExportXmlWriter::cleaned(const QString& value) {
    return ExportText::xmlSafe(value);
}

void ExportXmlWriter::text(const QString& name, const QString& value) {
    QString lines = cleaned(value);
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_xml.writeTextElement(name, lines);
}

QByteArray ExportXmlWriter::finish() {
    m_xml.writeEndDocument();
    if (m_xml.hasError()) {
        throw std::runtime_error("the XML writer failed");
    }
    if (!m_bytes.endsWith('\n')) {
        m_bytes.append('\n');
    }
    return m_bytes;
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>

// The XML writers' common frame: a real XML writer (user text never becomes markup), two-space
// indents, and every text cleared of the characters XML cannot hold, so one bad tag never
// spoils a file.
class ExportXmlWriter {
public:
    ExportXmlWriter();

    QXmlStreamWriter& xml() { return m_xml; }
    void attr(const QString& name, const QString& value) { m_xml.writeAttribute(name, cleaned(value)); }
    void start(const QString& name) { m_xml.writeStartElement(name); }
    void empty(const QString& name) { m_xml.writeEmptyElement(name); }
    void end() { m_xml.writeEndElement(); }
    // Element text keeps its line breaks as line feeds: a reader turns a raw carriage return
    // into one anyway, so the file says what every reader gets back.
    void text(const QString& name, const QString& value);

    // The document with a line feed after its last line; throws std::runtime_error when the
    // writer failed.
    QByteArray finish();

private:
    static QString cleaned(const QString& value);

    QByteArray m_bytes;
    QXmlStreamWriter m_xml;
};

#pragma once

#include <QString>
#include <QStringList>

// The program's diagnostics: one line each to stderr (the specified log texts, many of them in
// Spanish). Tests install a capture to assert that a line was written.
// Any "user:password@" in an address of the line is left out.
void debugLog(const QString& line);

// The line with the user part of every address ("scheme://user:password@host") left out.
QString withoutAddressCredentials(const QString& line);

// While alive, every debugLog line is also recorded here (captures nest; the innermost records).
class DebugLogCapture {
public:
    DebugLogCapture();
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;

    const QStringList& lines() const { return m_lines; }
    bool contains(const QString& text) const;           // any line containing text
    int count(const QString& text) const;               // lines containing text
    void clear() { m_lines.clear(); }

private:
    friend void debugLog(const QString& line);
    QStringList m_lines;
    DebugLogCapture* m_outer = nullptr;
};

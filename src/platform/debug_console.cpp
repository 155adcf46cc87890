#include "platform/debug_console.h"

#include <QRegularExpression>

#include <cstdio>

namespace {
// Diagnostics are written on the UI thread only; background workers return their results and
// the caller logs them.
DebugLogCapture* g_capture = nullptr;
bool quietConsole() {
    static const bool quiet = qEnvironmentVariableIsSet("MIREVO_QUIET_LOG");
    return quiet;
}
} // namespace

QString withoutAddressCredentials(const QString& line) {
    if (!line.contains(QLatin1String("://")) || !line.contains(QLatin1Char('@'))) {
        return line;
    }
    // The user part of an address's authority: whatever stands between "scheme://" and an '@'
    // before the first '/'.
    static const QRegularExpression kUserInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^\\s/@]*@"));
    QString cleaned = line;
    cleaned.replace(kUserInfo, QStringLiteral("\\1"));
    return cleaned;
}

void debugLog(const QString& rawLine) {
    // A cloud address may carry a user name and password; they never reach the log.
    const QString line = withoutAddressCredentials(rawLine);
    if (g_capture) {
        g_capture->m_lines.append(line);
    }
    if (!quietConsole()) {
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    }
}

DebugLogCapture::DebugLogCapture() : m_outer(g_capture) { g_capture = this; }

DebugLogCapture::~DebugLogCapture() { g_capture = m_outer; }

bool DebugLogCapture::contains(const QString& text) const { return count(text) > 0; }

int DebugLogCapture::count(const QString& text) const {
    int n = 0;
    for (const QString& l : m_lines) {
        if (l.contains(text)) {
            ++n;
        }
    }
    return n;
}

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>

// An X server of the benchmark's own (Xvfb, which picks a free display number and tells it), so
// that a started program opens a real window as on a DJ's desktop: the X11 platform plugin, its
// fonts and the window's first show, which the offscreen platform skips. Nothing runs on it but
// the program (no window manager: the window keeps the size it opens at).
class VirtualDisplay {
public:
    explicit VirtualDisplay(QSize screen = QSize(1920, 1080)) {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"),
                        QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10'000)) {
            return;
        }
        // The number arrives on the server's stdout once it accepts clients.
        QByteArray number;
        while (!number.contains('\n') && m_server.waitForReadyRead(10'000)) {
            number += m_server.readAllStandardOutput();
        }
        if (!number.trimmed().isEmpty()) {
            m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
        }
    }
    ~VirtualDisplay() {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool isRunning() const { return !m_name.isEmpty(); }
    // The server's name for DISPLAY (":12").
    QString name() const { return m_name; }
    // The environment of a program shown here.
    void addTo(QProcessEnvironment& env) const {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), m_name);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
    }

private:
    QProcess m_server;
    QString m_name;
};

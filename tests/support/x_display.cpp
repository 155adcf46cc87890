/*
 * Starts an Xvfb server, learns its display number through a pipe and keeps it as the name that
 * later calls pass on. Input, window searches and screen pictures each run a separate tool through
 * runTool with DISPLAY set to that name, so the test program itself never connects to the server.
 * The constructor reports no error: a caller checks isRunning() before using the display.
 */
#include "support/x_display.h"
#include "support/child_processes.h"

#include "support/build_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <cmath>

namespace {

// Runs one tool to its end; true only for a normal exit with code 0. A tool that cannot start or
// outlasts limitMs gives false and leaves `out` untouched, while one that ends with another code
// still fills it.
bool runTool(const QString& program, const QStringList& arguments, const QString& display, int limitMs,
             QByteArray* out = nullptr) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(program, arguments);
    if (!tool.waitForFinished(limitMs)) {
        tool.kill();
        tool.waitForFinished(2000);
        return false;
    }
    if (out) {
        *out = tool.readAllStandardOutput();
    }
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Drag steps fall between pixels, so they are rounded: 12.5 becomes "13".
QString num(double v) { return QString::number(qRound(v)); }

} // namespace

QString XDisplay::missingTools() {
    QStringList missing;
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            missing << QString::fromLatin1(tool);
        }
    }
    return missing.join(QStringLiteral(", "));
}

XDisplay::XDisplay(QSize screen) : m_screen(screen) {
    // -displayfd: the server takes the first free display number and writes it to descriptor 3,
    // here the pipe of its standard output (its own output goes nowhere).
    mirevo::test::endWithTheTests(m_server);
    // `exec` makes the server take the shell's place, so terminate() reaches Xvfb itself. `3>&1`
    // must come before `>/dev/null`, or descriptor 3 would lead nowhere too.
    m_server.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("exec Xvfb -displayfd 3 -screen 0 %1x%2x24 -nolisten tcp 3>&1 >/dev/null 2>&1")
                        .arg(screen.width())
                        .arg(screen.height())});
    QByteArray number;
    QDeadlineTimer deadline(20000);
    // The number may arrive in pieces, so reading goes on to the newline: "1" and then "2\n" must
    // give 12. A server that exits early ends the wait before the 20 seconds are over.
    while (!number.contains('\n') && !deadline.hasExpired() && m_server.state() != QProcess::NotRunning) {
        m_server.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        number += m_server.readAllStandardOutput();
    }
    bool ok = false;
    const int display = number.trimmed().toInt(&ok);
    if (ok) {
        m_name = QStringLiteral(":") + QString::number(display);
    }
}

// Asks the server to end and kills it only after 5 seconds, which leaves it time to remove its own
// lock file.
XDisplay::~XDisplay() {
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(2000);
        }
    }
}

void XDisplay::addTo(QProcessEnvironment& env) const {
    env.insert(QStringLiteral("DISPLAY"), m_name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // One device pixel per pixel, whatever the machine's own settings.
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    env.remove(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"));
}

bool XDisplay::xdotool(const QStringList& arguments, int limitMs) const {
    return runTool(QStringLiteral("xdotool"), arguments, m_name, limitMs);
}

// The move, a pause and the press are one xdotool run, so the window can react to the pointer's
// arrival before the button goes down.
bool XDisplay::click(QPoint at, int button) const {
    return xdotool({QStringLiteral("mousemove"), num(at.x()), num(at.y()), QStringLiteral("sleep"),
                    QStringLiteral("0.15"), QStringLiteral("click"), QString::number(button)});
}

bool XDisplay::moveTo(QPoint at) const {
    return xdotool({QStringLiteral("mousemove"), num(at.x()), num(at.y())});
}

bool XDisplay::doubleClick(QPoint at) const {
    return xdotool({QStringLiteral("mousemove"), num(at.x()), num(at.y()), QStringLiteral("sleep"),
                    QStringLiteral("0.15"), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                    QStringLiteral("1")});
}

// The whole drag is one chained command, with the button held from mousedown to mouseup. Its
// pauses add up to 1.7 s (0.3 before the moves, 16 × 0.05 during them, 0.6 at the end), well
// inside xdotool()'s default limit.
bool XDisplay::drag(QPoint from, QPoint to) const {
    QStringList a{QStringLiteral("mousemove"), num(from.x()), num(from.y()), QStringLiteral("sleep"),
                  QStringLiteral("0.2"), QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
                  QStringLiteral("0.1")};
    constexpr int kSteps = 16;
    for (int i = 1; i <= kSteps; ++i) {
        // t runs from 1/16 to exactly 1: from x 100 to 260 the pointer goes 110, 120 and so on up
        // to 260.
        const double t = double(i) / kSteps;
        a << QStringLiteral("mousemove") << num(from.x() + (to.x() - from.x()) * t)
          << num(from.y() + (to.y() - from.y()) * t) << QStringLiteral("sleep") << QStringLiteral("0.05");
    }
    // A last small move over the target, so the drop marker is shown where the drop lands.
    a << QStringLiteral("mousemove") << num(to.x() + 1) << num(to.y()) << QStringLiteral("sleep")
      << QStringLiteral("0.3") << QStringLiteral("mousemove") << num(to.x()) << num(to.y()) << QStringLiteral("sleep")
      << QStringLiteral("0.3") << QStringLiteral("mouseup") << QStringLiteral("1");
    return xdotool(a);
}

bool XDisplay::key(const QString& keys) const {
    return xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60"), keys});
}

bool XDisplay::type(const QString& text) const {
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

// Searches about every 200 ms; a failed or empty search means the window is not there yet. The
// limit is checked between searches, so a slow one can run past it, and a limit of 0 searches not
// at all.
std::optional<QString> XDisplay::waitForWindow(const QString& titlePattern, int limitMs) const {
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        QByteArray out;
        if (runTool(QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern},
                    m_name, 5000, &out)) {
            // Several matches come one id to a line; the first is taken.
            const QByteArray first = out.trimmed().split('\n').value(0).trimmed();
            if (!first.isEmpty()) {
                return QString::fromLatin1(first);
            }
        }
        QThread::msleep(200);
    }
    return std::nullopt;
}

QImage XDisplay::grab() const {
    QByteArray png;
    // "png:-" sends the picture to standard output, so it is decoded from memory without a
    // temporary file.
    if (!runTool(QStringLiteral("import"),
                 {QStringLiteral("-display"), m_name, QStringLiteral("-window"), QStringLiteral("root"),
                  QStringLiteral("png:-")},
                 m_name, 20000, &png)) {
        return {};
    }
    return QImage::fromData(png, "PNG");
}

QString XDisplay::saveScreenshot(const QString& name) const {
    const QImage shot = grab();
    if (shot.isNull()) {
        return {};
    }
    QDir().mkpath(testScreenshotDir());
    const QString path = QDir(testScreenshotDir()).filePath(name + QStringLiteral(".png"));
    return shot.save(path) ? path : QString();
}

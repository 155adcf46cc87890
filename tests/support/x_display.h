#pragma once

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

// A virtual X server of the test's own (Xvfb, which picks a free display number itself, so tests
// running side by side never meet) and the real input a person gives it: pointer moves, presses
// and drags and keys through xdotool, and pictures of the screen through ImageMagick's `import`.
// What offscreen widget tests cannot see — drag and drop through the window system, layout after
// a real resize, fonts — shows here.
class XDisplay {
public:
    // What is missing on this machine for a display ("" when nothing is): a test skips with it.
    static QString missingTools();

    explicit XDisplay(QSize screen);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool isRunning() const { return !m_name.isEmpty(); }
    // ":N"
    const QString& name() const { return m_name; }
    QSize screen() const { return m_screen; }
    // The environment of a program shown on this display (Qt's X11 platform).
    void addTo(QProcessEnvironment& env) const;

    // Runs xdotool with these arguments; false when it fails or takes more than a few seconds.
    bool xdotool(const QStringList& arguments, int limitMs = 15000) const;
    // Moves the pointer there (a hover).
    bool moveTo(QPoint at) const;
    // Moves the pointer there and clicks the left (1) or right (3) button.
    bool click(QPoint at, int button = 1) const;
    // Two left clicks there, quick enough to be one double click.
    bool doubleClick(QPoint at) const;
    // Presses at `from`, moves to `to` in small steps as a hand would (a drag starts only after
    // the pointer has moved a little, and the drop target follows the moves), releases there.
    bool drag(QPoint from, QPoint to) const;
    // Key names as xdotool takes them ("ctrl+s", "Return").
    bool key(const QString& keys) const;
    bool type(const QString& text) const;
    // The id of the first visible window whose title matches, once it is mapped.
    std::optional<QString> waitForWindow(const QString& titlePattern, int limitMs) const;
    // The whole screen as it is now (a null image when it could not be taken).
    QImage grab() const;
    // The screen saved as <screenshots>/<name>.png; the path.
    QString saveScreenshot(const QString& name) const;

private:
    QSize m_screen;
    QProcess m_server;
    QString m_name;
};

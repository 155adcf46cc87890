#pragma once

#include <QObject>

// The moments of the start the DJ sees, logged as they are painted: the window's first frame and
// the first painted row of the library's table, each at its time on the system's monotonic clock,
// which a program that launched this one shares, so that the start is timed from the launch.
// Installed on the application when MIREVO_START_LOG is set; it lets events pass unchanged.
class StartTimeline : public QObject {
public:
    explicit StartTimeline(QObject* parent = nullptr);

    static bool wanted();
    // The lines' beginnings, followed by the time in milliseconds.
    static constexpr const char* kFirstFrameLine = "[Start] first frame at ";
    static constexpr const char* kFirstRowsLine = "[Start] first library rows at ";

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_framed = false;
    bool m_rows = false;
};

#pragma once

#include <QObject>

class QWidget;

// Keeps a frameless window resizable: a few pixels along its edges and corners show the resize
// cursor, and pressing there hands the resize to the window system (as a system frame would).
// It lives as long as the window.
class WindowEdgeResizer : public QObject {
    Q_OBJECT
public:
    explicit WindowEdgeResizer(QWidget* window);

    static constexpr int kBorder = 5;

    // The edges a point (in window coordinates) lies on, for a window of that size.
    static Qt::Edges edgesAt(QPoint pos, QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setEdgeCursor(Qt::Edges edges);

    QWidget* m_window;
    bool m_overriding = false;
};

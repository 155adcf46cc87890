/*
 * Watches the mouse events of the native window and turns its border into resize handles. Moves
 * with no button held update the cursor, and a left press on the border starts a resize by the
 * window system. Both use the same edge test, so the cursor shown matches what a press would do.
 */
#include "ui/desktop/shell/window_edge_resizer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

WindowEdgeResizer::WindowEdgeResizer(QWidget* window) : QObject(window), m_window(window) {
    // The native window sees every pointer move, whichever widget is under it.
    window->winId();
    if (QWindow* handle = window->windowHandle()) {
        handle->installEventFilter(this);
    }
}

// With a width of 800, x from 0 to 4 is left and from 795 on is right. Each axis adds at most one
// edge, so a corner yields two.
Qt::Edges WindowEdgeResizer::edgesAt(QPoint pos, QSize size) {
    Qt::Edges edges;
    if (pos.x() < kBorder) {
        edges |= Qt::LeftEdge;
    } else if (pos.x() >= size.width() - kBorder) {
        edges |= Qt::RightEdge;
    }
    if (pos.y() < kBorder) {
        edges |= Qt::TopEdge;
    } else if (pos.y() >= size.height() - kBorder) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

void WindowEdgeResizer::setEdgeCursor(Qt::Edges edges) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) {
        shape = Qt::SizeFDiagCursor;
    } else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) {
        shape = Qt::SizeBDiagCursor;
    } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
        shape = Qt::SizeHorCursor;
    } else if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
        shape = Qt::SizeVerCursor;
    }
    // Qt keeps override cursors on a stack. One is pushed on entering the border, replaced while
    // moving along it and popped on leaving, so the flag keeps pushes and pops in balance.
    if (edges && !m_overriding) {
        QApplication::setOverrideCursor(shape);
        m_overriding = true;
    } else if (edges) {
        QApplication::changeOverrideCursor(shape);
    } else if (m_overriding) {
        QApplication::restoreOverrideCursor();
        m_overriding = false;
    }
}

bool WindowEdgeResizer::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress) {
        return false;
    }
    // A maximized or full-screen window has no resize border, so a cursor left over from before is
    // taken back here.
    if (watched != m_window->windowHandle() || m_window->isMaximized() || m_window->isFullScreen()) {
        if (m_overriding) {
            setEdgeCursor({});
        }
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = m_window->mapFromGlobal(mouse->globalPosition().toPoint());
    const Qt::Edges edges = edgesAt(pos, m_window->size());
    // Moves with a button held leave the cursor alone, so a drag inside the window does not change
    // it at the border.
    if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) {
        setEdgeCursor(edges);
        return false;
    }
    if (type == QEvent::MouseButtonPress && edges && mouse->button() == Qt::LeftButton) {
        // The press is consumed only if the system takes over the resize; otherwise it goes on to
        // the widgets as usual.
        if (QWindow* handle = m_window->windowHandle(); handle && handle->startSystemResize(edges)) {
            return true;
        }
    }
    return false;
}

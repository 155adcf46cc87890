#pragma once

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

// Where the pointer really is, for the checks that compare a hover with it; the place it had is
// put back when the test's scope ends.
class PointerAt {
public:
    PointerAt() : m_before(QCursor::pos()) {}
    ~PointerAt() { QCursor::setPos(m_before); }
    PointerAt(const PointerAt&) = delete;
    PointerAt& operator=(const PointerAt&) = delete;

    // The test platform turns the move into a pointer event of the window system; it is handled
    // here, as a real pointer's would be, not at some later turn.
    static void over(const QWidget* widget, QPoint local) {
        QCursor::setPos(widget->mapToGlobal(local));
        QCoreApplication::processEvents();
    }
    // A hover the window system's own tracking never saw, as a hover is left under a pop-up
    // menu's grab: the widget hears the pointer come in (or move) without the pointer going there.
    static void unseenEnter(QWidget* widget, QPoint local) {
        QEnterEvent event(local, local, widget->mapToGlobal(local));
        QCoreApplication::sendEvent(widget, &event);
    }
    static void unseenMove(QWidget* widget, QPoint local) {
        QMouseEvent event(QEvent::MouseMove, QPointF(local), QPointF(widget->mapToGlobal(local)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
    // Lets what an opened or closed menu or dialog queued run.
    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

private:
    QPoint m_before;
};

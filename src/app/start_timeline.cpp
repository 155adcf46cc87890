/*
 * Logs the first paint of a window and the first paint of the library table with rows, once each.
 * The event filter sees the paints and lets them through; a flag per moment stops repeats.
 */
#include "app/start_timeline.h"

#include "platform/debug_console.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <ctime>

namespace {

QString monotonicMs() {
    // Counts from the system's monotonic clock, not the program's start: 12 s and 345678900 ns
    // give "12345.679 ms".
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return QString::number(double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6, 'f', 3) + QStringLiteral(" ms");
}

bool inLibraryTable(const QObject* object) {
    for (; object; object = object->parent()) {
        if (object->objectName() == QLatin1String("desktopTrackTable")) {
            return true;
        }
    }
    return false;
}

} // namespace

StartTimeline::StartTimeline(QObject* parent) : QObject(parent) {}

bool StartTimeline::wanted() {
    // Being set is enough: an empty value or 0 also turns the log on.
    return qEnvironmentVariableIsSet("MIREVO_START_LOG");
}

bool StartTimeline::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint || !watched->isWidgetType()) {
        return false;
    }
    // Logged once the paint is done and flushed to the screen (the turn after it), not when it
    // begins: a library page's first rows take tens of milliseconds to paint.
    auto* widget = static_cast<QWidget*>(watched);
    if (!m_framed && widget->isWindow()) {
        m_framed = true;
        QMetaObject::invokeMethod(
            this, [] { debugLog(QLatin1String(kFirstFrameLine) + monotonicMs()); }, Qt::QueuedConnection);
    }
    auto* view = qobject_cast<QAbstractItemView*>(widget->parent());
    // An item view paints on its viewport, so the painted widget is the viewport and its parent
    // the view. A table still empty leaves the flag unset for a later paint.
    if (!m_rows && view && view->viewport() == widget && view->model() && view->model()->rowCount() > 0 &&
        inLibraryTable(view)) {
        m_rows = true;
        QMetaObject::invokeMethod(
            this, [] { debugLog(QLatin1String(kFirstRowsLine) + monotonicMs()); }, Qt::QueuedConnection);
    }
    return false;
}

/*
 * Ties change callbacks to a context object's lifetime and asserts that providers are used from
 * the thread they live in.
 */
#include "platform/state.h"

#include <QThread>

Observable::Observable(QObject* parent) : QObject(parent) {}

Observable::~Observable() = default;

QMetaObject::Connection Observable::watch(const QObject* context, std::function<void()> onChange) const {
    Q_ASSERT_X(context, "Observable", "a subscription needs a context object");
    return connect(this, &Observable::changed, context, std::move(onChange));
}

void Observable::assertOwnerThread() const {
    // Compares with this object's own thread affinity, and compiles to nothing when QT_NO_DEBUG
    // disables Qt asserts.
    Q_ASSERT_X(QThread::currentThread() == thread(), "Observable",
               "providers belong to the UI thread; hand results back to it instead");
}

#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

#include "platform/debug_console.h"

// Helpers for asynchronous steps on the UI thread.
//
// "Started and not awaited" work is a QCoro task handed to `fireAndForget` or `startOwned`: it
// runs on, its failure is logged instead of lost, and with an owner its completion is delivered
// only while the owner lives. A coroutine that touches its owner after an await must hold a
// QPointer to it and stop when it is gone; `delayed` timers die with their context object.

namespace mirevo::detail {
inline QCoro::Task<> observe(QCoro::Task<> task, const char* what) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[Async] %1: %2").arg(QString::fromUtf8(what), QString::fromUtf8(e.what())));
    } catch (...) {
        debugLog(QStringLiteral("[Async] %1: unknown error").arg(QString::fromUtf8(what)));
    }
}

template <class T> QCoro::Task<> discardResult(QCoro::Task<T> task) { co_await task; }
} // namespace mirevo::detail

// Starts a task nobody waits for; an exception it ends with is logged under `what`.
inline void fireAndForget(QCoro::Task<> task, const char* what) {
    mirevo::detail::observe(std::move(task), what);
}
template <class T> void fireAndForget(QCoro::Task<T> task, const char* what) {
    mirevo::detail::observe(mirevo::detail::discardResult(std::move(task)), what);
}

// Starts a task and calls `onDone` with its result only if `owner` still exists then.
template <class T, class Owner, class Callback>
void startOwned(QCoro::Task<T> task, Owner* owner, Callback onDone) {
    QCoro::connect(std::move(task), owner, std::move(onDone));
}

// Runs `fn` after `ms` milliseconds on the UI thread unless `context` was destroyed meanwhile.
inline void delayed(QObject* context, int ms, std::function<void()> fn) {
    QTimer::singleShot(ms, context, std::move(fn));
}

// Runs `fn` on the next turn of the event loop ("microtask").
inline void nextTurn(QObject* context, std::function<void()> fn) {
    QTimer::singleShot(0, context, std::move(fn));
}

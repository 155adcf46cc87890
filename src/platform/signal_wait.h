#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QCoro/QCoroTask>

#include <coroutine>
#include <optional>
#include <tuple>
#include <type_traits>

// Waiting for a signal of an object that may be destroyed while the coroutine waits.
//
// QCoro's own signal awaiter resumes through a queued call whose context is the sender: when the
// sender is deleted first (a dialog or menu that deletes itself on close, a widget whose window
// goes away), the call is dropped and the coroutine stays suspended for ever, holding whatever
// it owns. Here the first emission or the destruction settles the wait, and the coroutine is
// resumed on a later turn of the event loop, outside the sender's own call stack, in both cases.

namespace mirevo::detail {

template <class... Args> class SignalOrDestroyed {
public:
    using Value = std::optional<std::tuple<std::decay_t<Args>...>>;

    template <class Object, class Sender>
    SignalOrDestroyed(Object* sender, void (Sender::*signal)(Args...)) {
        if (!sender) {
            m_settled = true;
            return;
        }
        m_signal = QObject::connect(sender, signal, [this](Args... args) {
            settle(Value(std::in_place, std::forward<Args>(args)...));
        });
        m_destroyed = QObject::connect(sender, &QObject::destroyed, [this] { settle(std::nullopt); });
    }
    ~SignalOrDestroyed() { disconnect(); }
    SignalOrDestroyed(const SignalOrDestroyed&) = delete;
    SignalOrDestroyed& operator=(const SignalOrDestroyed&) = delete;

    // Awaited through a pointer: the connections point at this object, which must not move.
    struct Awaiter {
        SignalOrDestroyed* wait;
        bool await_ready() const noexcept { return wait->m_settled; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { wait->m_waiting = waiting; }
        Value await_resume() { return std::move(wait->m_value); }
    };
    Awaiter awaiter() { return Awaiter{this}; }

private:
    void disconnect() {
        QObject::disconnect(m_signal);
        QObject::disconnect(m_destroyed);
    }
    void settle(Value value) {
        if (m_settled) {
            return;
        }
        m_settled = true;
        disconnect();
        m_value = std::move(value);
        if (m_waiting) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiting = m_waiting] { waiting.resume(); }, Qt::QueuedConnection);
        }
    }

    QMetaObject::Connection m_signal;
    QMetaObject::Connection m_destroyed;
    std::coroutine_handle<> m_waiting;
    Value m_value;
    bool m_settled = false;
};

} // namespace mirevo::detail

// The arguments of the first emission of `signal` by `sender` after this call, or none when the
// sender was destroyed first (or was null). The wait starts at once, so an emission that follows
// the call before the task is awaited still counts.
template <class Object, class Sender, class... Args>
QCoro::Task<std::optional<std::tuple<std::decay_t<Args>...>>> signalOrDestroyed(Object* sender,
                                                                                void (Sender::*signal)(Args...)) {
    static_assert(std::is_base_of_v<Sender, Object>, "the signal must be one of the sender's");
    mirevo::detail::SignalOrDestroyed<Args...> wait(sender, signal);
    co_return co_await wait.awaiter();
}

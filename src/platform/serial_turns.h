#pragma once

#include <QCoro/QCoroTask>

#include "platform/parked_coroutines.h"

#include <memory>

// Lets asynchronous operations of one store run one after another: each awaits its turn, holds
// it across its own waits and hands it on when it ends, so no operation reads a state that
// another one is about to write over. Waiters go in the order they asked.
//
// The queue lives in a shared block that every holder keeps alive, so an operation that ends
// after its store went away still hands its turn on safely; whoever resumes then finds its store
// gone through its own guard.
class SerialTurns {
    struct Shared {
        bool busy = false;
        ParkedCoroutines waiting;
    };

public:
    // Held for the length of one operation; gives the turn to the next waiter when destroyed.
    class Turn {
    public:
        explicit Turn(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
        Turn(Turn&& other) noexcept = default;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        ~Turn() {
            if (!m_shared) {
                return;
            }
            if (m_shared->waiting.empty()) {
                m_shared->busy = false;
                return;
            }
            const std::coroutine_handle<> next = m_shared->waiting.front();
            m_shared->waiting.pop_front();
            // The turn passes on directly (busy stays set).
            resumeLater(next);
        }

    private:
        std::shared_ptr<Shared> m_shared;
    };

    QCoro::Task<Turn> next() {
        std::shared_ptr<Shared> shared = m_shared;
        if (shared->busy) {
            co_await ParkIn{&shared->waiting};
        }
        shared->busy = true;
        co_return Turn(shared);
    }

    bool isBusy() const { return m_shared->busy; }

private:
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

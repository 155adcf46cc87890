#pragma once

#include <QCoro/QCoroTask>

#include "platform/parked_coroutines.h"

#include <memory>
#include <utility>

// The changes of a store that have begun and are not made yet because part of their work runs
// in a worker (a drop of 50,000 tracks onto a folder, a whole library added to a set). The
// window's close waits for them before it hands the store's last save over: a change the DJ made
// just before closing is stored with the rest, not lost with the worker's result.
//
// The count lives in a shared block that every hold keeps alive, so a change that ends after its
// store went away still lets go safely.
class WorkInFlight {
    struct Shared {
        int running = 0;
        ParkedCoroutines waiting;
    };

public:
    // Held for the length of one change; the last one to go lets whoever waits in finished() on.
    class Hold {
    public:
        explicit Hold(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) { ++m_shared->running; }
        Hold(Hold&& other) noexcept = default;
        Hold& operator=(Hold&&) = delete;
        Hold(const Hold&) = delete;
        ~Hold() {
            if (!m_shared || --m_shared->running > 0) {
                return;
            }
            for (const std::coroutine_handle<> waiting : std::exchange(m_shared->waiting, {})) {
                resumeLater(waiting);
            }
        }

    private:
        std::shared_ptr<Shared> m_shared;
    };

    Hold hold() { return Hold(m_shared); }
    bool isRunning() const { return m_shared->running > 0; }

    // Ends once no change holds on (at once when none does); changes begun meanwhile are waited
    // for as well.
    QCoro::Task<> finished() {
        const std::shared_ptr<Shared> shared = m_shared;
        while (shared->running > 0) {
            co_await ParkIn{&shared->waiting};
        }
    }

private:
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

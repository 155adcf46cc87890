#pragma once

#include <QFuture>
#include <QPromise>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <memory>

// A gate a test closes to keep the callers of a fake waiting (a write, a read) until it opens it
// again, so that it can act while they wait.
class TestGate {
public:
    void close() {
        m_promise = std::make_unique<QPromise<void>>();
        m_promise->start();
    }
    void open() {
        if (m_promise) {
            m_promise->finish();
            m_promise.reset();
        }
    }
    // Completes at once while the gate is open, else once it opens.
    QCoro::Task<> passed() const {
        if (m_promise) {
            QFuture<void> opened = m_promise->future();
            co_await opened;
        }
    }

private:
    std::unique_ptr<QPromise<void>> m_promise;
};

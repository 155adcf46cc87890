#pragma once

#include <QSemaphore>
#include <QThreadPool>

// Keeps a worker pool (the global one unless named) busy so that work handed to it waits until
// the test lets it run.
class BlockedWorkers {
public:
    explicit BlockedWorkers(QThreadPool& pool = *QThreadPool::globalInstance())
        : m_pool(pool), m_max(m_pool.maxThreadCount()) {
        m_pool.setMaxThreadCount(1);
        m_pool.start([this] { m_released.acquire(); });
    }
    ~BlockedWorkers() {
        release();
        m_pool.waitForDone();
        m_pool.setMaxThreadCount(m_max);
    }
    BlockedWorkers(const BlockedWorkers&) = delete;
    BlockedWorkers& operator=(const BlockedWorkers&) = delete;
    void release() {
        if (!m_done) {
            m_done = true;
            m_released.release();
        }
    }

private:
    QThreadPool& m_pool;
    int m_max;
    QSemaphore m_released;
    bool m_done = false;
};

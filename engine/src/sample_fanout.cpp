/*
 * Runs each consumer on its own thread behind its own queue, so a slow one does not hold up the
 * others. Pushing puts a copy of the block's handle, not of its samples, into every queue;
 * finishing closes the queues, lets the threads drain them and joins. m_finished has no lock, so
 * push and finish must be called from one thread.
 */
#include "sample_fanout.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace mirevo::engine {

SampleBlock SampleBlock::take(std::vector<float> samples) {
    auto owner = std::make_shared<const std::vector<float>>(std::move(samples));
    // The vector lives on the heap, so the span stays valid when the pointer to it is moved.
    const std::span<const float> view(*owner);
    return {std::move(owner), view};
}

SampleBlock SampleBlock::view(std::span<const float> samples) {
    return {nullptr, samples};
}

// The mutex guards queue and closed; error belongs to the lane's own thread until finish has
// joined it.
struct SampleFanout::Lane {
    Consumer consumer;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SampleBlock> queue;
    bool closed = false;
    std::exception_ptr error;
    std::thread thread;

    void run() {
        for (;;) {
            SampleBlock block;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return closed || !queue.empty(); });
                // Closing alone does not end the thread: blocks still queued are taken first.
                if (queue.empty()) {
                    return;
                }
                block = std::move(queue.front());
                queue.pop_front();
            }
            if (error) {
                continue;  // drained, so the producer's memory is released all the same
            }
            try {
                consumer(block.samples);
            } catch (...) {
                error = std::current_exception();
            }
        }
    }
};

SampleFanout::SampleFanout(std::vector<Consumer> consumers) {
    for (Consumer& consumer : consumers) {
        if (!consumer) {
            continue;
        }
        auto lane = std::make_unique<Lane>();
        lane->consumer = std::move(consumer);
        m_lanes.push_back(std::move(lane));
    }
    // Each thread keeps a raw pointer to its lane, which stays valid because m_lanes holds the
    // lanes by pointer.
    for (auto& lane : m_lanes) {
        lane->thread = std::thread([raw = lane.get()] { raw->run(); });
    }
}

SampleFanout::~SampleFanout() {
    try {
        finish();
    } catch (...) {
        // Already reported to whoever called finish(); a destructor has no one to tell.
    }
}

void SampleFanout::push(const SampleBlock& block) {
    if (block.samples.empty() || m_finished) {
        return;
    }
    for (auto& lane : m_lanes) {
        {
            std::lock_guard lock(lane->mutex);
            lane->queue.push_back(block);
        }
        lane->changed.notify_one();
    }
}

void SampleFanout::finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    for (auto& lane : m_lanes) {
        {
            std::lock_guard lock(lane->mutex);
            lane->closed = true;
        }
        lane->changed.notify_one();
    }
    std::exception_ptr first;
    for (auto& lane : m_lanes) {
        lane->thread.join();
        // First means lane order, not time: if lanes 0 and 2 both threw, the exception of lane 0
        // is kept.
        if (lane->error && !first) {
            first = lane->error;
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

}  // namespace mirevo::engine

#pragma once

#include <chrono>

// CPU time of the calling thread: unlike wall time it leaves out the waits of a busy machine,
// and unlike the process's CPU time the work of other threads.
std::chrono::nanoseconds threadCpuTime();

// Adds the calling thread's CPU time from its construction to its destruction to a running
// total. Two clock reads: cheap enough to keep around code whose UI-thread share is measured.
class ThreadCpuScope {
public:
    explicit ThreadCpuScope(std::chrono::nanoseconds& total) : m_total(total), m_start(threadCpuTime()) {}
    ~ThreadCpuScope() { m_total += threadCpuTime() - m_start; }
    ThreadCpuScope(const ThreadCpuScope&) = delete;
    ThreadCpuScope& operator=(const ThreadCpuScope&) = delete;

private:
    std::chrono::nanoseconds& m_total;
    std::chrono::nanoseconds m_start;
};

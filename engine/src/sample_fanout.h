#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace mirevo::engine {

// A run of consecutive samples, shared by every part that reads it. `owner` keeps the storage
// alive while any part still needs it; it is empty for a view of samples whose owner outlives
// the analysis.
struct SampleBlock {
    std::shared_ptr<const std::vector<float>> owner;
    std::span<const float> samples;

    static SampleBlock take(std::vector<float> samples);
    static SampleBlock view(std::span<const float> samples);
};

// Hands every block to several consumers, each on a thread of its own and each in the order the
// blocks were pushed, so independent parts of an analysis run beside one another and beside the
// decoder that produces the blocks. Pushing never waits for a consumer.
class SampleFanout {
public:
    using Consumer = std::function<void(std::span<const float>)>;

    explicit SampleFanout(std::vector<Consumer> consumers);
    ~SampleFanout();
    SampleFanout(const SampleFanout&) = delete;
    SampleFanout& operator=(const SampleFanout&) = delete;

    void push(const SampleBlock& block);
    // Waits until every consumer has taken every block pushed. A consumer that threw takes no
    // further blocks, and the first such exception is rethrown here.
    void finish();

private:
    struct Lane;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    bool m_finished = false;
};

}  // namespace mirevo::engine

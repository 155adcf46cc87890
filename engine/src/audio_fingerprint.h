#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace mirevo::engine {

// Chromaprint sub-fingerprints of the opening of a track (about eight per second). Two files of
// the same recording give nearly the same values even in different formats, which is what lets
// the engine recognise a re-encoded file as a track it already knows.
using RawFingerprint = std::vector<std::uint32_t>;

// The first two minutes are enough to tell recordings apart and keep the cost fixed.
inline constexpr double kFingerprintSeconds = 120.0;

// The fingerprint of mono samples fed in blocks of any size while they are decoded; what comes
// after the first kFingerprintSeconds is ignored. Gives the same values as computeFingerprint.
class FingerprintBuilder {
public:
    explicit FingerprintBuilder(int sampleRate);
    ~FingerprintBuilder();
    FingerprintBuilder(const FingerprintBuilder&) = delete;
    FingerprintBuilder& operator=(const FingerprintBuilder&) = delete;

    void feed(std::span<const float> samples);
    RawFingerprint finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

RawFingerprint computeFingerprint(const std::vector<float>& samples, int sampleRate);

// Share of differing bits (0 = identical, about 0.5 = unrelated) at the best alignment of the
// two openings, within a few seconds of shift; 1 when they overlap too little to compare.
double fingerprintDistance(const RawFingerprint& a, const RawFingerprint& b);

// Below this distance two fingerprints are the same recording.
inline constexpr double kSameRecordingDistance = 0.15;

// A fingerprint whose values barely change (silence, a test tone) says nothing about which
// recording it came from and must never be matched against others.
bool isDistinctive(const RawFingerprint& fingerprint);

std::vector<std::uint8_t> toBytes(const RawFingerprint& fingerprint);
RawFingerprint fromBytes(const void* data, std::size_t size);

}  // namespace mirevo::engine

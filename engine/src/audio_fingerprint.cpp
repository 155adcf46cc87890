/*
 * Feeds mono float samples to Chromaprint as 16-bit PCM, reads back its raw 32-bit values,
 * measures how many bits two such lists differ in, and converts the lists to and from bytes. A
 * builder is constructed, fed any number of times and finished once; its State carries the context
 * and the sample buffer between those calls. A failure at any step clears `ok`, and the result is
 * then empty. computeFingerprint takes the same path for samples already in memory.
 */
#include "audio_fingerprint.h"

#include <chromaprint.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace mirevo::engine {

struct FingerprintBuilder::State {
    std::unique_ptr<ChromaprintContext, decltype(&chromaprint_free)> context{nullptr, &chromaprint_free};
    bool ok = false;
    std::size_t remaining = 0;  // samples still wanted
    // Chromaprint takes 16-bit samples; they go in in chunks of this size whatever the blocks
    // fed, so the values never depend on how the decoder happened to cut its output.
    std::vector<std::int16_t> pcm = std::vector<std::int16_t>(4096);
    std::size_t filled = 0;

    // `filled` goes back to 0 even when nothing was fed or the feed failed, so the next write
    // index stays inside the buffer.
    void flush() {
        if (ok && filled > 0) {
            ok = chromaprint_feed(context.get(), pcm.data(), int(filled)) != 0;
        }
        filled = 0;
    }
};

FingerprintBuilder::FingerprintBuilder(int sampleRate) : m_state(std::make_unique<State>()) {
    // With no usable rate `ok` stays false and `remaining` 0, so feed takes nothing and finish
    // returns an empty fingerprint.
    if (sampleRate <= 0) {
        return;
    }
    m_state->context.reset(chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
    m_state->ok = m_state->context && chromaprint_start(m_state->context.get(), sampleRate, 1);
    // At 44100 Hz this is 120 * 44100 = 5292000 samples.
    m_state->remaining = std::size_t(kFingerprintSeconds * sampleRate);
}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
FingerprintBuilder::~FingerprintBuilder() = default;

void FingerprintBuilder::feed(std::span<const float> samples) {
    State& s = *m_state;
    samples = samples.first(std::min(samples.size(), s.remaining));
    s.remaining -= samples.size();
    for (const float sample : samples) {
        if (!s.ok) {
            return;
        }
        // Decoded audio can pass full scale: 1.2 would become 39320, beyond the 16-bit limit of
        // 32767, so it is clamped before scaling.
        s.pcm[s.filled++] = std::int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        if (s.filled == s.pcm.size()) {
            s.flush();
        }
    }
}

RawFingerprint FingerprintBuilder::finish() {
    State& s = *m_state;
    RawFingerprint result;
    // The last samples, fewer than 4096, are still buffered and must go in before Chromaprint is
    // told the stream has ended.
    s.flush();
    if (!s.ok || !chromaprint_finish(s.context.get())) {
        s.ok = false;
        return result;
    }
    // From here a later feed is ignored and a second finish returns an empty result.
    s.ok = false;
    std::uint32_t* raw = nullptr;
    int size = 0;
    if (chromaprint_get_raw_fingerprint(s.context.get(), &raw, &size) && raw && size > 0) {
        result.assign(raw, raw + size);
    }
    // The values were copied into `result`; the library's own array has to be released through the
    // library.
    chromaprint_dealloc(raw);
    return result;
}

RawFingerprint computeFingerprint(const std::vector<float>& samples, int sampleRate) {
    if (samples.empty() || sampleRate <= 0) {
        return {};
    }
    FingerprintBuilder builder(sampleRate);
    builder.feed(samples);
    return builder.finish();
}

double fingerprintDistance(const RawFingerprint& a, const RawFingerprint& b) {
    // About eight values per second: a shift of up to 40 values covers five seconds of offset
    // between two encodings (encoder delay, a trimmed lead-in).
    constexpr int kMaxShift = 40;
    // A short overlap could match by chance, so it is not scored. If no shift reaches 40 shared
    // values, the distance stays 1.
    constexpr std::size_t kMinOverlap = 40;
    double best = 1.0;
    for (int shift = -kMaxShift; shift <= kMaxShift; ++shift) {
        // A positive shift skips the opening of `a`, a negative one that of `b`: shift 3 compares
        // a[3] with b[0], shift -3 compares a[0] with b[3].
        const std::size_t aStart = shift > 0 ? std::size_t(shift) : 0;
        const std::size_t bStart = shift < 0 ? std::size_t(-shift) : 0;
        if (aStart >= a.size() || bStart >= b.size()) {
            continue;
        }
        const std::size_t overlap = std::min(a.size() - aStart, b.size() - bStart);
        if (overlap < kMinOverlap) {
            continue;
        }
        std::size_t bits = 0;
        for (std::size_t i = 0; i < overlap; ++i) {
            bits += std::size_t(std::popcount(a[aStart + i] ^ b[bStart + i]));
        }
        // Each value has 32 bits, so 128 differing bits over 100 values give 128 / 3200 = 0.04.
        best = std::min(best, double(bits) / (32.0 * double(overlap)));
    }
    return best;
}

bool isDistinctive(const RawFingerprint& fingerprint) {
    if (fingerprint.size() < 40) {
        return false;
    }
    const std::set<std::uint32_t> values(fingerprint.begin(), fingerprint.end());
    // At least a quarter of the values must be different ones: of 100 values, 25 distinct pass and
    // 24 do not.
    return values.size() * 4 >= fingerprint.size();
}

// Writes the lowest byte first whatever the machine's byte order, as fromBytes expects: 0x11223344
// becomes 44 33 22 11.
std::vector<std::uint8_t> toBytes(const RawFingerprint& fingerprint) {
    std::vector<std::uint8_t> bytes(fingerprint.size() * 4);
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        for (int b = 0; b < 4; ++b) {
            bytes[i * 4 + std::size_t(b)] = std::uint8_t(fingerprint[i] >> (8 * b));
        }
    }
    return bytes;
}

RawFingerprint fromBytes(const void* data, std::size_t size) {
    // The division rounds down, so one to three trailing bytes are ignored: 10 bytes give two
    // values.
    RawFingerprint fingerprint(size / 4);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        fingerprint[i] = std::uint32_t(bytes[i * 4]) | std::uint32_t(bytes[i * 4 + 1]) << 8 |
                         std::uint32_t(bytes[i * 4 + 2]) << 16 | std::uint32_t(bytes[i * 4 + 3]) << 24;
    }
    return fingerprint;
}

}  // namespace mirevo::engine

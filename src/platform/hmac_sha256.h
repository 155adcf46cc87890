#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define MIREVO_SHA_EXTENSIONS 1

// Asked of the processor itself: not every compiler's __builtin_cpu_supports knows "sha".
inline bool mirevoCpuHasShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_SSE4_1) == 0) {
        return false;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA) != 0;
}
#endif

// HMAC-SHA256 of a text given in pieces, as QMessageAuthenticationCode makes it. The sync signs
// push bodies of hundreds of megabytes on one core, where Qt's own SHA-256 (about 200 MB/s) takes
// seconds; on processors with the SHA extensions the blocks are hashed by them (about ten times
// faster), elsewhere Qt hashes them.
class HmacSha256 {
public:
    explicit HmacSha256(QByteArrayView key) {
#ifdef MIREVO_SHA_EXTENSIONS
        static const bool fast = mirevoCpuHasShaExtensions();
        if (fast) {
            m_fast.emplace(key);
            return;
        }
#endif
        m_qt.emplace(QCryptographicHash::Sha256, QByteArray(key.data(), key.size()));
    }

    void addData(QByteArrayView data) {
#ifdef MIREVO_SHA_EXTENSIONS
        if (m_fast) {
            m_fast->inner.addData(data);
            return;
        }
#endif
        m_qt->addData(data.data(), data.size());
    }

    // The code of everything added, as 32 bytes.
    QByteArray result() {
#ifdef MIREVO_SHA_EXTENSIONS
        if (m_fast) {
            std::array<std::uint8_t, 32> inner = m_fast->inner.finish();
            m_fast->outer.addData(QByteArrayView(inner.data(), qsizetype(inner.size())));
            std::array<std::uint8_t, 32> code = m_fast->outer.finish();
            return QByteArray(reinterpret_cast<const char*>(code.data()), qsizetype(code.size()));
        }
#endif
        return m_qt->result();
    }

private:
#ifdef MIREVO_SHA_EXTENSIONS
    class Sha256 {
    public:
        void addData(QByteArrayView data) {
            if (data.isEmpty()) {
                return;
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
            std::size_t size = std::size_t(data.size());
            m_length += size;
            if (m_buffered > 0) {
                const std::size_t take = std::min(size, sizeof m_buffer - m_buffered);
                std::memcpy(m_buffer + m_buffered, bytes, take);
                m_buffered += take;
                bytes += take;
                size -= take;
                if (m_buffered < sizeof m_buffer) {
                    return;
                }
                compress(m_state, m_buffer, 1);
                m_buffered = 0;
            }
            if (size >= 64) {
                compress(m_state, bytes, size / 64);
                bytes += size / 64 * 64;
                size %= 64;
            }
            if (size > 0) {
                std::memcpy(m_buffer, bytes, size);
            }
            m_buffered = size;
        }

        std::array<std::uint8_t, 32> finish() {
            const std::uint64_t bits = std::uint64_t(m_length) * 8;
            std::uint8_t tail[72] = {0x80};
            const std::size_t pad = (m_buffered < 56 ? 56 : 120) - m_buffered;
            for (int i = 0; i < 8; ++i) {
                tail[pad + std::size_t(i)] = std::uint8_t(bits >> (56 - 8 * i));
            }
            addData(QByteArrayView(reinterpret_cast<const char*>(tail), qsizetype(pad + 8)));
            std::array<std::uint8_t, 32> out{};
            for (int i = 0; i < 8; ++i) {
                for (int b = 0; b < 4; ++b) {
                    out[std::size_t(4 * i + b)] = std::uint8_t(m_state[i] >> (24 - 8 * b));
                }
            }
            return out;
        }

    private:
        // The SHA extensions' round instructions take the state as ABEF and CDGH halves and four
        // rounds' message words plus constants at a time.
        __attribute__((target("sha,sse4.1"))) static void compress(std::uint32_t state[8], const std::uint8_t* data,
                                                                  std::size_t blocks) {
            alignas(16) static constexpr std::uint32_t kRound[64] = {
                0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
                0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
                0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
                0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
                0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
                0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
                0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
                0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
            const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
            __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
            __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
            __m128i abef = _mm_alignr_epi8(cdab, cdgh, 8);
            cdgh = _mm_blend_epi16(cdgh, cdab, 0xF0);
            for (; blocks > 0; --blocks, data += 64) {
                const __m128i abefBefore = abef;
                const __m128i cdghBefore = cdgh;
                __m128i words[4];
                for (int i = 0; i < 4; ++i) {
                    words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                                                byteOrder);
                }
                for (int group = 0; group < 16; ++group) {
                    __m128i& w = words[group & 3];
                    if (group >= 4) {
                        // w held the words of four groups back; it becomes those of this one.
                        const __m128i last = words[(group + 3) & 3];
                        w = _mm_sha256msg2_epu32(
                            _mm_add_epi32(_mm_sha256msg1_epu32(w, words[(group + 1) & 3]),
                                          _mm_alignr_epi8(last, words[(group + 2) & 3], 4)),
                            last);
                    }
                    __m128i message = _mm_add_epi32(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group)));
                    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
                    message = _mm_shuffle_epi32(message, 0x0E);
                    abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
                }
                abef = _mm_add_epi32(abef, abefBefore);
                cdgh = _mm_add_epi32(cdgh, cdghBefore);
            }
            const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
            const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
        }

        std::uint32_t m_state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        std::uint8_t m_buffer[64] = {};
        std::size_t m_buffered = 0;
        std::uint64_t m_length = 0;
    };

    struct Keyed {
        Sha256 inner;
        Sha256 outer;
        explicit Keyed(QByteArrayView key) {
            std::uint8_t block[64] = {};
            if (key.size() > 64) {
                Sha256 digest;
                digest.addData(key);
                const std::array<std::uint8_t, 32> hashed = digest.finish();
                std::memcpy(block, hashed.data(), hashed.size());
            } else if (!key.isEmpty()) {
                std::memcpy(block, key.data(), std::size_t(key.size()));
            }
            std::uint8_t pad[64];
            for (int i = 0; i < 64; ++i) {
                pad[i] = block[i] ^ 0x36;
            }
            inner.addData(QByteArrayView(reinterpret_cast<const char*>(pad), 64));
            for (int i = 0; i < 64; ++i) {
                pad[i] = block[i] ^ 0x5c;
            }
            outer.addData(QByteArrayView(reinterpret_cast<const char*>(pad), 64));
        }
    };
    std::optional<Keyed> m_fast;
#endif
    std::optional<QMessageAuthenticationCode> m_qt;
};

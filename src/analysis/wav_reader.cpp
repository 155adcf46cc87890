/*
 * Walks the chunks of a RIFF/WAVE buffer, remembers the format when it meets one, and returns mono
 * samples from the first data chunk. That chunk is decoded with whatever format is known by then,
 * and nothing after it is read. Channels are averaged frame by frame, and file reading is only a
 * thin layer over the in-memory parser.
 */
#include "analysis/wav_reader.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The 12-byte RIFF header, a format chunk of 8 + 16 bytes and an 8-byte data header add up to 44.
constexpr qint64 kMinimumFileSize = 44;
constexpr qint64 kChunkHeaderSize = 8;
constexpr qint64 kFormatBodySize = 16;

std::uint16_t u16(const uchar* p) {
    return qFromLittleEndian<std::uint16_t>(p);
}
std::uint32_t u32(const uchar* p) {
    return qFromLittleEndian<std::uint32_t>(p);
}

bool idIs(const uchar* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

float decodeSample(const uchar* p, int bytesPerSample) {
    switch (bytesPerSample) {
    case 2:
        return float(qFromLittleEndian<std::int16_t>(p)) / 32768.0f;
    case 3: {
        // The three bytes fill only the low 24 bits, so the sign has to be restored by hand: FF FF
        // FF reads as 16777215, and subtracting 16777216 gives -1.
        std::int32_t value = std::int32_t(p[0]) | (std::int32_t(p[1]) << 8) | (std::int32_t(p[2]) << 16);
        if (value & 0x800000) {
            value -= 0x1000000;
        }
        return float(value) / 8388608.0f;
    }
    case 4:
        // Float samples are taken as they are, neither scaled nor clamped to -1..1.
        return qFromLittleEndian<float>(p);
    default:
        return 0.0f;
    }
}

} // namespace

std::optional<WavAudio> parseWav(const QByteArray& bytes) {
    const qint64 length = bytes.size();
    const auto* const data = reinterpret_cast<const uchar*>(bytes.constData());
    // The length test must come first, because the two id checks read up to byte 12.
    if (length < kMinimumFileSize || !idIs(data, "RIFF") || !idIs(data + 8, "WAVE")) {
        return std::nullopt;
    }
    // These values apply when a data chunk comes before any format chunk.
    int channels = 1;
    int sampleRate = 44100;
    int bitsPerSample = 16;

    qint64 offset = 12;
    while (offset < length - kChunkHeaderSize) {
        const uchar* const chunk = data + offset;
        // Widened to 64 bits so that adding a size near 4 GiB to an offset cannot overflow.
        const qint64 size = u32(chunk + 4);
        const qint64 body = offset + kChunkHeaderSize;
        if (idIs(chunk, "fmt ")) {
            if (size < kFormatBodySize || body + size > length) {
                return std::nullopt;
            }
            channels = u16(data + body + 2);
            // Read as unsigned, kept as declared; a rate beyond int is as unusable as 0.
            const std::uint32_t rate = u32(data + body + 4);
            sampleRate = rate > std::uint32_t(INT32_MAX) ? 0 : int(rate);
            bitsPerSample = u16(data + body + 14);
            offset = body + size;
        } else if (idIs(chunk, "data")) {
            if (channels == 0 || bitsPerSample < 8) {
                return std::nullopt;
            }
            // A data chunk that claims more than the file holds is cut at the end of the file
            // instead of being rejected.
            const qint64 end = std::min(body + size, length);
            const int bytesPerSample = bitsPerSample / 8;
            // Incomplete trailing frames are dropped: 1003 bytes of 16-bit stereo give 501 samples
            // and 250 frames.
            const qint64 frames = ((end - body) / bytesPerSample) / channels;
            WavAudio audio;
            audio.sampleRate = sampleRate;
            audio.samples.assign(static_cast<std::size_t>(frames), 0.0f);
            if (bytesPerSample >= 2 && bytesPerSample <= 4) {
                const qint64 frameBytes = qint64(bytesPerSample) * channels;
                for (qint64 f = 0; f < frames; ++f) {
                    const uchar* p = data + body + f * frameBytes;
                    double sum = 0;
                    for (int c = 0; c < channels; ++c, p += bytesPerSample) {
                        sum += decodeSample(p, bytesPerSample);
                    }
                    audio.samples[static_cast<std::size_t>(f)] = float(sum / channels);
                }
            }
            return audio;
        } else {
            // RIFF pads chunks to an even length, so a chunk of size 5 is skipped as 6 bytes.
            offset = body + size + (size & 1);
        }
    }
    return std::nullopt;
}

std::optional<WavAudio> readWavFile(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return parseWav(file.readAll());
}

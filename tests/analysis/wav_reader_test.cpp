/*
 * Builds small WAV files in memory, byte by byte, and checks what parseWav makes of them. The
 * helpers nest: the put functions write numbers, fmtBody and pcm16 make chunk bodies, chunk adds
 * the header and riff wraps the result. Accepted files must yield one mono list of float samples
 * and a rate, while files that cannot be read must yield an empty optional. Header fields can be
 * made to disagree with the real content, which is how the damaged files are produced.
 */
#include "analysis/wav_reader.h"

#include <QByteArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// WAV numbers are little-endian, so the bytes are converted explicitly and do not depend on the
// machine running the test.
void put16(QByteArray& b, std::uint16_t v) {
    char raw[2];
    qToLittleEndian(v, raw);
    b.append(raw, 2);
}
void put32(QByteArray& b, std::uint32_t v) {
    char raw[4];
    qToLittleEndian(v, raw);
    b.append(raw, 4);
}
// A declaredSize replaces the true body length in the header, for chunks that claim more than they
// hold. No pad byte is added after an odd body; the caller has to append it.
QByteArray chunk(const char* id, const QByteArray& body, std::optional<std::uint32_t> declaredSize = {}) {
    QByteArray b(id, 4);
    put32(b, declaredSize.value_or(std::uint32_t(body.size())));
    b.append(body);
    return b;
}
QByteArray fmtBody(int channels, std::uint32_t rate, int bits, int size = 16) {
    QByteArray b;
    // Format tag 1 is written for all widths, including the 32-bit float case, so that case passes
    // only if the width alone selects float decoding.
    put16(b, 1);
    put16(b, std::uint16_t(channels));
    put32(b, rate);
    put32(b, rate * channels * (bits / 8));
    put16(b, std::uint16_t(channels * (bits / 8)));
    put16(b, std::uint16_t(bits));
    // A size below 16 cuts off the last fields, and chunk then declares the shortened length.
    return b.left(size);
}
QByteArray riff(const QByteArray& chunks) {
    QByteArray b("RIFF");
    // The size counts the four letters of WAVE and all the chunks, but not the eight bytes before
    // them.
    put32(b, std::uint32_t(4 + chunks.size()));
    b.append("WAVE");
    b.append(chunks);
    return b;
}
QByteArray pcm16(std::initializer_list<std::int16_t> values) {
    QByteArray b;
    for (std::int16_t v : values) {
        // The cast keeps the bit pattern, so -32768 is stored as 0x8000.
        put16(b, std::uint16_t(v));
    }
    return b;
}

TEST(WavReader, DecodesSampleWidthsAndMixesChannels) {
    QByteArray pcm24;
    for (std::uint32_t v : {0x800000U, 0x7FFFFFU, 0x400000U}) {
        char raw[4];
        qToLittleEndian(v, raw);
        // In little-endian order the first three bytes hold the whole 24-bit value; the fourth is
        // dropped. 0x800000 has only the sign bit set and must decode to -1.
        pcm24.append(raw, 3);
    }
    QByteArray float32;
    for (float v : {0.5f, -0.25f}) {
        char raw[4];
        qToLittleEndian(v, raw);
        float32.append(raw, 4);
    }
    struct Case {
        const char* name;
        QByteArray file;
        int rate;
        std::vector<float> samples;
    };
    // Samples are scaled by their full range and then averaged over the channels: 16384 and 0 give
    // (0.5 + 0) / 2 = 0.25. In the last row, 14 bytes at 4 bytes per stereo frame make three
    // frames, and the 2 left over are ignored.
    const Case cases[] = {
        {"stereo 16-bit is the mean of both channels",
         riff(chunk("fmt ", fmtBody(2, 48000, 16)) +
              chunk("data", pcm16({16384, 0, -32768, -32768, 8192, 8192}))),
         48000,
         {0.25f, -1.0f, 0.25f}},
        {"24-bit signed",
         riff(chunk("fmt ", fmtBody(1, 44100, 24)) + chunk("data", pcm24)),
         44100,
         {-1.0f, 8388607.0f / 8388608.0f, 0.5f}},
        {"32-bit float unchanged",
         riff(chunk("fmt ", fmtBody(1, 22050, 32)) + chunk("data", float32)),
         22050,
         {0.5f, -0.25f}},
        {"8-bit is silence of the right length at the file's rate",
         riff(chunk("fmt ", fmtBody(1, 8000, 8)) + chunk("data", QByteArray(5, char(200)))),
         8000,
         {0, 0, 0, 0, 0}},
        {"data before fmt uses 1 channel, 16 bits, 44100 Hz",
         riff(chunk("data", pcm16({16384, -16384})) + chunk("fmt ", fmtBody(2, 8000, 24))),
         44100,
         {0.5f, -0.5f}},
        {"odd-sized unknown chunk is skipped with its pad byte",
         riff(chunk("LIST", QByteArray(3, 'x')) + QByteArray(1, '\0') + chunk("fmt ", fmtBody(1, 16000, 16)) +
              chunk("data", pcm16({3276, 0, 0, 0, 0, 0, 0, 0, 0, 0}))),
         16000,
         {3276.0f / 32768.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"data running past the end of the file stops at the end",
         riff(chunk("fmt ", fmtBody(1, 44100, 16)) + chunk("data", pcm16({100, 200, 300}), 1000000)),
         44100,
         {100.0f / 32768.0f, 200.0f / 32768.0f, 300.0f / 32768.0f}},
        {"a trailing half sample is dropped",
         riff(chunk("fmt ", fmtBody(2, 44100, 16)) + chunk("data", pcm16({0, 0, 0, 0, 0}) + pcm16({0, 0}))),
         44100,
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<WavAudio> audio = parseWav(c.file);
        ASSERT_TRUE(audio.has_value());
        EXPECT_EQ(audio->sampleRate, c.rate);
        EXPECT_EQ(audio->samples, c.samples);
    }
}

TEST(WavReader, RejectsWhatIsNotAReadableWavFile) {
    // Twenty bytes of samples keep the rows that use them above 44 bytes, so they are refused for
    // the reason in their name and not for their length.
    const QByteArray data = chunk("data", pcm16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    struct Case {
        const char* name;
        QByteArray file;
    };
    QByteArray notRiff = riff(chunk("fmt ", fmtBody(1, 44100, 16)) + data);
    // Replaces four bytes with four, so the rest of the file stays at its offsets.
    notRiff.replace(0, 4, "RIFX");
    QByteArray notWave = riff(chunk("fmt ", fmtBody(1, 44100, 16)) + data);
    notWave.replace(8, 4, "AVI ");
    // The oversized chunks declare lengths close to the 32-bit limit, where adding the length to a
    // position in 32 bits would wrap around: 0xFFFFFFF0 + 20 becomes 4.
    const Case cases[] = {
        {"shorter than 44 bytes", riff(chunk("data", pcm16({1, 2, 3})))},
        {"not RIFF", notRiff},
        {"not WAVE", notWave},
        {"no data chunk", riff(chunk("fmt ", fmtBody(1, 44100, 16)) + chunk("LIST", QByteArray(40, 'x')))},
        {"zero channels", riff(chunk("fmt ", fmtBody(0, 44100, 16)) + data)},
        {"fewer than 8 bits", riff(chunk("fmt ", fmtBody(1, 44100, 4)) + data)},
        {"format chunk shorter than its fields", riff(chunk("fmt ", fmtBody(1, 44100, 16, 12)) + data)},
        {"format chunk larger than the file", riff(chunk("fmt ", fmtBody(1, 44100, 16), 0xFFFFFFF0U) + data)},
        {"unknown chunk claiming 4 GiB hides the data",
         riff(chunk("JUNK", QByteArray(30, 'x'), 0xFFFFFFFFU) + data)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseWav(c.file).has_value());
    }
}

// The rate is passed on as declared; the analysis is what refuses it.
TEST(WavReader, PassesOnADeclaredRateOfZero) {
    const auto audio =
        parseWav(riff(chunk("fmt ", fmtBody(1, 0, 16)) + chunk("data", pcm16({1, 2, 3, 4, 5, 6, 7, 8}))));
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->sampleRate, 0);
    EXPECT_EQ(audio->samples.size(), 8U);
}

} // namespace

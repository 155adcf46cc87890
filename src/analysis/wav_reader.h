#pragma once

#include <QString>

#include <optional>
#include <vector>

// Samples read from a WAV file by our own reader, mixed down to one channel, at the file's own
// sample rate. The rate is passed on as declared, even when it is unusable (0): the analysis
// that receives it decides what that means.
struct WavAudio {
    std::vector<float> samples;
    int sampleRate = 0;
};

// Reads a RIFF/WAVE file: 16- and 24-bit integer and 32-bit float samples (other widths give
// silence of the right length). Gives nothing for anything that is not a readable WAV file:
// too short, wrong magic, no data chunk, a format chunk that does not fit the file or declares
// no channels or fewer than 8 bits. Every chunk size is checked against the file, so a hostile
// header can neither read outside it nor make the reader allocate more than the file holds.
std::optional<WavAudio> readWavFile(const QString& filePath);

// The same on bytes already in memory.
std::optional<WavAudio> parseWav(const QByteArray& bytes);

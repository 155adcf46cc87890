#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirevo::engine {

// Every file is analysed as mono samples at this rate (the rate of the shared ffmpeg decoder).
inline constexpr int kAnalysisSampleRate = 22050;

// What ffprobe tells about a file before it is decoded.
struct MediaInfo {
    bool hasAudio = false;
    bool hasPicture = false;         // an embedded cover (an attached picture stream)
    double declaredDuration = 0.0;   // from the container; 0 when it does not say
    std::string title, artist, album, genre, label, year, isrc;
};

// Runs ffprobe on a local file; nothing when it is not a media file ffmpeg can read.
std::optional<MediaInfo> probeMedia(const std::string& absolutePath);

// True when a RIFF (WAV) or FORM (AIFF) file is shorter than its own header says. ffmpeg reads
// such a file without complaint, sizing it by what is there, so the cut goes unnoticed otherwise.
bool isCutShort(const std::string& absolutePath);

// The embedded cover as stored in the file (JPEG or PNG bytes); empty when there is none.
std::string extractPicture(const std::string& absolutePath);

// File extension for picture bytes: "png" or "jpg".
std::string pictureExtension(const std::string& bytes);

// Writes an MP3 excerpt of `seconds` from `start` of the input into `outputPath`.
bool writeExcerpt(const std::string& absoluteInput, double start, double seconds, const std::string& outputPath);

// Decodes to mono float samples at the analysis rate.
std::optional<std::vector<float>> decodeSamples(const std::string& absolutePath);

// What one streamed decoding run told about a file.
struct StreamedDecode {
    std::optional<MediaInfo> info;  // ffmpeg's own account of its input; nothing when it found no media
    std::size_t sampleCount = 0;    // samples handed on
    bool completed = false;         // ffmpeg ended normally with status 0
};

// Decodes as decodeSamples does (the same ffmpeg conversion), but hands the samples on in blocks
// while ffmpeg still runs, so the analysis works beside the decoder instead of after it, and
// reads the tags, cover, streams and declared duration from the description of the input that
// ffmpeg prints anyway: no ffprobe run of its own.
StreamedDecode decodeStreaming(const std::string& absolutePath,
                               const std::function<void(std::vector<float>&& block)>& onBlock);

// The facts of the description of the input ("Input #0, …") that ffmpeg writes to standard error
// at the "info" level; nothing when the text holds no such description. ffmpeg prints at most 255
// characters of each line of a tag value, so a longer tag arrives cut (ffprobe would give it whole).
std::optional<MediaInfo> parseInputReport(const std::string& report);

}  // namespace mirevo::engine

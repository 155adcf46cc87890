#pragma once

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

}  // namespace mirevo::engine

#pragma once

#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <vector>

// The rate every file is decoded to by ffmpeg: low enough to keep a whole track in memory,
// high enough for the bands the spectral analysis folds the spectrum into.
inline constexpr int kFfmpegSampleRate = 22050;

// Decodes an audio file to mono 32-bit float samples at kFfmpegSampleRate with the external
// ffmpeg program found on the search path. Blocks until ffmpeg ends, so it belongs in a
// background worker. Gives nothing when the path is not an existing regular file, ffmpeg cannot
// be run or fails, or it produces no samples; it never throws.
//
// The path is handed over as "file:" + its absolute form, so ffmpeg cannot read it as another
// protocol or address, whatever the library's stored path holds. The samples pass through a
// private temporary file (unique even for decodes started in the same millisecond) that is
// always removed before this returns.
//
// A decode still running after `limit` is stopped and gives nothing: ffmpeg caught in a crafted
// file must not hold a worker for good.
inline constexpr std::chrono::milliseconds kFfmpegDecodeLimit = std::chrono::minutes(10);
std::optional<std::vector<float>> decodeWithFfmpeg(const QString& filePath,
                                                   std::chrono::milliseconds limit = kFfmpegDecodeLimit);

// True when the ffmpeg program can be run ("ffmpeg -version" ends with 0), checked without
// blocking the calling thread; never throws. The answer is not kept: callers ask again when they need it.
QCoro::Task<bool> checkFfmpegAvailable();

#include "media_file.h"

#include "process_runner.h"

#include "analysis/ffmpeg_decoder.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace mirevo::engine {

static_assert(kAnalysisSampleRate == kFfmpegSampleRate);

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Tag names differ between containers (ID3 frames, Vorbis comments, MP4 atoms); ffprobe maps most
// of them to these keys, in any case.
void readTags(const rapidjson::Value& tags, MediaInfo& info) {
    if (!tags.IsObject()) {
        return;
    }
    for (auto it = tags.MemberBegin(); it != tags.MemberEnd(); ++it) {
        if (!it->value.IsString() || it->value.GetStringLength() == 0) {
            continue;
        }
        const std::string key = lower(it->name.GetString());
        const std::string value = it->value.GetString();
        auto set = [&](std::string& field) {
            if (field.empty()) {
                field = value;
            }
        };
        if (key == "title") {
            set(info.title);
        } else if (key == "artist" || key == "album_artist") {
            set(info.artist);
        } else if (key == "album") {
            set(info.album);
        } else if (key == "genre") {
            set(info.genre);
        } else if (key == "label" || key == "publisher" || key == "organization" || key == "tpub") {
            set(info.label);
        } else if (key == "isrc" || key == "tsrc") {
            set(info.isrc);
        } else if ((key == "date" || key == "year" || key == "tdrc" || key == "tyer" || key == "original_date") &&
                   info.year.empty()) {
            // Dates come as "2021", "2021-05-03" or "2021-05-03T00:00:00Z": the year is what is kept.
            if (value.size() >= 4 && std::all_of(value.begin(), value.begin() + 4, ::isdigit)) {
                info.year = value.substr(0, 4);
            }
        }
    }
}

}  // namespace

std::optional<MediaInfo> probeMedia(const std::string& absolutePath) {
    const auto result = runProgram({"ffprobe", "-v", "error", "-print_format", "json", "-show_format",
                                    "-show_streams", ffmpegInput(absolutePath)},
                                   8u << 20);
    if (!result || result->exitCode != 0) {
        return std::nullopt;
    }
    rapidjson::Document document;
    document.Parse(result->output.c_str(), result->output.size());
    if (document.HasParseError() || !document.IsObject()) {
        return std::nullopt;
    }
    MediaInfo info;
    if (document.HasMember("format") && document["format"].IsObject()) {
        const auto& format = document["format"];
        if (format.HasMember("duration") && format["duration"].IsString()) {
            info.declaredDuration = std::atof(format["duration"].GetString());
        }
        if (format.HasMember("tags")) {
            readTags(format["tags"], info);
        }
    }
    if (document.HasMember("streams") && document["streams"].IsArray()) {
        for (const auto& stream : document["streams"].GetArray()) {
            if (!stream.IsObject() || !stream.HasMember("codec_type") || !stream["codec_type"].IsString()) {
                continue;
            }
            const std::string type = stream["codec_type"].GetString();
            const bool attached = stream.HasMember("disposition") && stream["disposition"].IsObject() &&
                                  stream["disposition"].HasMember("attached_pic") &&
                                  stream["disposition"]["attached_pic"].IsInt() &&
                                  stream["disposition"]["attached_pic"].GetInt() == 1;
            if (type == "audio") {
                info.hasAudio = true;
            } else if (type == "video" && attached) {
                info.hasPicture = true;
            }
            if (stream.HasMember("tags")) {
                readTags(stream["tags"], info);  // Ogg and Opus keep their comments per stream
            }
        }
    }
    return info;
}

bool isCutShort(const std::string& absolutePath) {
    std::ifstream in(absolutePath, std::ios::binary | std::ios::ate);
    if (!in) {
        return false;
    }
    const auto size = std::uint64_t(in.tellg());
    unsigned char header[12] = {};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
        return false;
    }
    const std::string id(reinterpret_cast<const char*>(header), 4);
    std::uint64_t declared = 0;
    if (id == "RIFF") {
        declared = std::uint64_t(header[4]) | std::uint64_t(header[5]) << 8 | std::uint64_t(header[6]) << 16 |
                   std::uint64_t(header[7]) << 24;
    } else if (id == "FORM") {
        declared = std::uint64_t(header[4]) << 24 | std::uint64_t(header[5]) << 16 | std::uint64_t(header[6]) << 8 |
                   std::uint64_t(header[7]);
    } else {
        return false;
    }
    // Streaming writers leave 0 or the largest value when they do not know the size yet.
    if (declared == 0 || declared >= 0xFFFFFFF0u) {
        return false;
    }
    return declared + 8 > size;
}

std::string extractPicture(const std::string& absolutePath) {
    const auto result = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", ffmpegInput(absolutePath), "-map",
                                    "0:v:0", "-c", "copy", "-frames:v", "1", "-f", "image2pipe", "pipe:1"},
                                   20u << 20);
    if (!result || result->exitCode != 0 || result->truncated) {
        return {};
    }
    return result->output;
}

std::string pictureExtension(const std::string& bytes) {
    return bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 ? "png" : "jpg";
}

bool writeExcerpt(const std::string& absoluteInput, double start, double seconds, const std::string& outputPath) {
    char startText[32];
    char lengthText[32];
    std::snprintf(startText, sizeof startText, "%.3f", std::max(0.0, start));
    std::snprintf(lengthText, sizeof lengthText, "%.3f", seconds);
    const auto result = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", startText, "-t", lengthText,
                                    "-i", ffmpegInput(absoluteInput), "-map", "0:a:0", "-ac", "2", "-ar", "44100",
                                    "-codec:a", "libmp3lame", "-b:a", "192k", "-f", "mp3",
                                    ffmpegInput(outputPath)},
                                   1u << 20);
    return result && result->exitCode == 0;
}

std::optional<std::vector<float>> decodeSamples(const std::string& absolutePath) {
    return decodeWithFfmpeg(QString::fromStdString(absolutePath));
}

}  // namespace mirevo::engine

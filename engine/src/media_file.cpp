/*
 * Runs ffprobe and ffmpeg as child processes to get tags, durations, cover pictures, excerpts and
 * samples out of media files. Tags come in two ways, as JSON from ffprobe or as the text ffmpeg
 * prints while it decodes, and both end in applyTag(), so one key mapping serves both.
 * decodeStreaming() gets samples and description from a single ffmpeg run, where probeMedia() and
 * decodeSamples() do the two jobs apart. Program failures are reported through empty results or
 * flags, which callers have to check.
 */
#include "media_file.h"

#include "process_runner.h"

#include "analysis/ffmpeg_decoder.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace mirevo::engine {

// decodeStreaming() asks ffmpeg for kAnalysisSampleRate; the build stops if that and the constant
// of the shared decoder part ways.
static_assert(kAnalysisSampleRate == kFfmpegSampleRate);

namespace {

// The parameter is unsigned char because std::tolower is undefined for the negative values a plain
// char can hold in non-ASCII text.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Tag names differ between containers (ID3 frames, Vorbis comments, MP4 atoms); ffmpeg maps most
// of them to these keys, in any case. The first value found for a field is kept.
void applyTag(const std::string& name, const std::string& value, MediaInfo& info) {
    if (value.empty()) {
        return;
    }
    const std::string key = lower(name);
    // Because a filled field is left alone, the order of calls decides: of "artist" and
    // "album_artist" the one that comes first in the file wins.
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
            // A date such as "03/05/2021" fails the digit test at its third character and leaves
            // the year empty, so a later date tag can still fill it.
            info.year = value.substr(0, 4);
        }
    }
}

// Checks the type before each access, as rapidjson asserts when a value is read as something it is
// not. Tags that are not strings are skipped.
void readTags(const rapidjson::Value& tags, MediaInfo& info) {
    if (!tags.IsObject()) {
        return;
    }
    for (auto it = tags.MemberBegin(); it != tags.MemberEnd(); ++it) {
        if (it->value.IsString()) {
            applyTag(it->name.GetString(), it->value.GetString(), info);
        }
    }
}

// Only the right end is trimmed, because parseInputReport() reads meaning from the indent. It also
// takes the padding off keys and the carriage return off lines.
std::string trimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Gives nothing when ffprobe cannot run, fails or prints no valid JSON. A readable file without
// sound still gives a result, with hasAudio false. JSON that was cut off does not parse, so
// truncation needs no check of its own.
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
        // ffprobe writes the duration as a JSON string, not as a number. It is what the container
        // declares, not a count of decoded samples.
        if (format.HasMember("duration") && format["duration"].IsString()) {
            info.declaredDuration = std::atof(format["duration"].GetString());
        }
        if (format.HasMember("tags")) {
            readTags(format["tags"], info);
        }
    }
    // The streams come after the container's own tags, so with the first value kept, a stream tag
    // only fills what the container left empty.
    if (document.HasMember("streams") && document["streams"].IsArray()) {
        for (const auto& stream : document["streams"].GetArray()) {
            if (!stream.IsObject() || !stream.HasMember("codec_type") || !stream["codec_type"].IsString()) {
                continue;
            }
            const std::string type = stream["codec_type"].GetString();
            // Cover art is listed as a video stream with this flag set; a real video track does
            // not count as a picture.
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

// Compares the length a RIFF or FORM header declares with the size on disk. False also stands for
// "cannot tell": a file that does not open, one under 12 bytes, or another format.
bool isCutShort(const std::string& absolutePath) {
    std::ifstream in(absolutePath, std::ios::binary | std::ios::ate);
    if (!in) {
        return false;
    }
    // The file was opened at its end, so the position is its size.
    const auto size = std::uint64_t(in.tellg());
    unsigned char header[12] = {};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
        return false;
    }
    const std::string id(reinterpret_cast<const char*>(header), 4);
    std::uint64_t declared = 0;
    // RIFF stores its length with the lowest byte first, FORM with the highest first. The bytes 24
    // 08 00 00 in a RIFF file and 00 00 08 24 in a FORM file both mean 2084.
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
    // The declared length leaves out the id and the length field, 8 bytes together. A declared
    // 2084 needs 2092 bytes on disk: 2091 is cut short, while extra bytes at the end are accepted.
    return declared + 8 > size;
}

std::string extractPicture(const std::string& absolutePath) {
    // The picture stream is copied without re-encoding, so the bytes keep the format they were
    // embedded in and pictureExtension() has to look at them.
    const auto result = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", ffmpegInput(absolutePath), "-map",
                                    "0:v:0", "-c", "copy", "-frames:v", "1", "-f", "image2pipe", "pipe:1"},
                                   20u << 20);
    // A truncated picture is dropped like a failed run, since part of an image is of no use. The
    // caller sees an empty string in each case.
    if (!result || result->exitCode != 0 || result->truncated) {
        return {};
    }
    return result->output;
}

// Tests for the eight-byte PNG signature. Everything else is named "jpg", including input that is
// too short or empty.
std::string pictureExtension(const std::string& bytes) {
    return bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 ? "png" : "jpg";
}

bool writeExcerpt(const std::string& absoluteInput, double start, double seconds, const std::string& outputPath) {
    char startText[32];
    char lengthText[32];
    // Times go out in seconds with three decimals: 61.23456 becomes "61.235", and a start of -1.5
    // is raised to "0.000".
    std::snprintf(startText, sizeof startText, "%.3f", std::max(0.0, start));
    std::snprintf(lengthText, sizeof lengthText, "%.3f", seconds);
    // The start and length stand before "-i", so they apply to the input and ffmpeg seeks there
    // instead of decoding everything before it. The format is named outright, so outputPath needs
    // no particular extension; an existing file is overwritten.
    const auto result = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", startText, "-t", lengthText,
                                    "-i", ffmpegInput(absoluteInput), "-map", "0:a:0", "-ac", "2", "-ar", "44100",
                                    "-codec:a", "libmp3lame", "-b:a", "192k", "-f", "mp3",
                                    ffmpegInput(outputPath)},
                                   1u << 20);
    // ffmpeg may have begun the output before it failed, so false does not mean that there is no
    // file at outputPath.
    return result && result->exitCode == 0;
}

std::optional<std::vector<float>> decodeSamples(const std::string& absolutePath) {
    return decodeWithFfmpeg(QString::fromStdString(absolutePath));
}

std::optional<MediaInfo> parseInputReport(const std::string& report) {
    // The layout ffmpeg prints (libavformat's dump): the description starts at "Input #0," and
    // every line of it is indented; tags are "key<padding to 16>: value", two spaces deeper than
    // their "Metadata:" heading, and the further lines of a value have a blank key. Other
    // messages ("[mp3 @ 0x…] …") may come in between.
    enum class Section { None, Tags, Stream, StreamTags, Other };
    std::istringstream lines(report);
    std::string line;
    bool inInput = false;
    Section section = Section::None;
    MediaInfo info;
    std::string tagKey;
    std::string tagValue;
    // A tag is held back until the next tag, the next heading or the end, because further lines
    // may still belong to its value and applyTag() keeps the first value it gets.
    bool pending = false;
    auto flush = [&] {
        if (pending) {
            applyTag(tagKey, tagValue, info);
            pending = false;
        }
    };
    while (std::getline(lines, line)) {
        line = trimRight(line);
        if (!inInput) {
            inInput = line.starts_with("Input #0,");
            continue;
        }
        if (line.empty() || line.front() == '[') {
            continue;
        }
        // The line is not empty after trimRight(), so it holds a character other than a space and
        // a position is always found.
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == 0) {
            break;  // "Stream mapping:", "Output #0, …": the description of the input is over
        }
        const std::string content = line.substr(indent);
        if (indent == 2) {
            flush();
            if (content == "Metadata:") {
                section = Section::Tags;
            } else if (content.starts_with("Duration:")) {
                section = Section::None;
                int hours = 0, minutes = 0;
                double seconds = 0.0;
                // "Duration: 00:03:25.40" gives 0 + 180 + 25.4 = 205.4 seconds. "Duration: N/A"
                // matches no number and leaves the duration unset.
                if (std::sscanf(content.c_str(), "Duration: %d:%d:%lf", &hours, &minutes, &seconds) == 3) {
                    info.declaredDuration = hours * 3600.0 + minutes * 60.0 + seconds;
                }
            } else if (content.starts_with("Stream #")) {
                section = Section::Stream;
                // The space in the pattern skips the colon inside the stream number: in "Stream
                // #0:1: Video: png" the match is the colon after "0:1", so the kind starts at
                // "Video:".
                const std::size_t colon = content.find(": ");
                const std::string kind = colon == std::string::npos ? std::string() : content.substr(colon + 2);
                if (kind.starts_with("Audio:")) {
                    info.hasAudio = true;
                } else if (kind.starts_with("Video:") && content.find("(attached pic)") != std::string::npos) {
                    info.hasPicture = true;
                }
            } else {
                section = Section::Other;  // chapters, programs: their titles are not the track's
            }
            continue;
        }
        if (section == Section::Stream && indent == 4 && content == "Metadata:") {
            section = Section::StreamTags;
            continue;
        }
        // Tags sit 4 spaces deep below the file's heading and 6 below a stream's. Zero marks a
        // section whose lines are not tags.
        const std::size_t tagIndent = section == Section::Tags ? 4 : section == Section::StreamTags ? 6 : 0;
        if (tagIndent == 0 || indent < tagIndent) {
            continue;
        }
        if (indent > tagIndent) {
            // A further line of the value before: a blank key, then ": ".
            if (pending && content.front() == ':') {
                // A value "one" followed by the line ": two" becomes two lines, "one" and "two". A
                // bare ":" adds an empty line.
                tagValue += '\n' + (content.size() > 2 ? content.substr(2) : std::string());
            }
            continue;
        }
        flush();
        // The key is padded to 16 characters, so its separator is never before that.
        const std::string rest = line.substr(tagIndent);
        const std::size_t separator = rest.find(':', std::min<std::size_t>(16, rest.size()));
        if (separator == std::string::npos) {
            continue;
        }
        tagKey = trimRight(rest.substr(0, separator));
        // In "title", padded to 16, followed by ": Song", the separator is at 16 and the value
        // starts at 18. An empty value has lost its last space to trimRight(), so the text ends at
        // 17 and the value is set to empty.
        tagValue = separator + 2 <= rest.size() ? rest.substr(separator + 2) : std::string();
        pending = !tagKey.empty();
    }
    // The last tag has no line after it to push it out when the report ends or the loop breaks
    // off.
    flush();
    if (!inInput) {
        return std::nullopt;
    }
    return info;
}

// Hands the samples to onBlock in order, each block full except perhaps the last, and gives each
// one away by move. Blocks may have been delivered before ffmpeg fails, so their arrival proves
// nothing until completed is checked.
StreamedDecode decodeStreaming(const std::string& absolutePath,
                               const std::function<void(std::vector<float>&& block)>& onBlock) {
    // About 1.5 s of audio: the analysis starts on the first while ffmpeg decodes the next.
    constexpr std::size_t kBlock = std::size_t(1) << 15;
    constexpr std::size_t kBlockBytes = kBlock * sizeof(float);
    // The bytes are copied straight into floats, so ffmpeg has to write them in this machine's
    // byte order.
    constexpr bool kLittle = std::endian::native == std::endian::little;
    StreamedDecode decode;
    std::vector<float> block(kBlock);
    // Counted in bytes because a chunk from the pipe can end in the middle of a sample.
    std::size_t filled = 0;  // bytes of `block`
    // The conversion of decodeWithFfmpeg, with the native sample order, into a pipe. Into a pipe
    // ffmpeg would flush every packet (a few kilobytes) by default: a system call and a wake-up
    // on both sides each time, which cost more than the decoding of a WAV file.
    const auto process = streamProgram(
        {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v", "info", "-i", ffmpegInput(absolutePath), "-f",
         kLittle ? "f32le" : "f32be", "-acodec", kLittle ? "pcm_f32le" : "pcm_f32be", "-ac", "1", "-ar",
         std::to_string(kAnalysisSampleRate), "-flush_packets", "0", "pipe:1"},
        [&](const char* data, std::size_t size) {
            // A chunk may fill several blocks or only part of one. With an empty block, 200000
            // bytes fill its 131072, it is handed on, and the other 68928 start the next.
            while (size > 0) {
                const std::size_t n = std::min(size, kBlockBytes - filled);
                std::memcpy(reinterpret_cast<char*>(block.data()) + filled, data, n);
                filled += n;
                data += n;
                size -= n;
                if (filled == kBlockBytes) {
                    decode.sampleCount += kBlock;
                    onBlock(std::move(block));
                    // The old vector was moved away, so a new one of full size is needed before
                    // the next copy writes into it.
                    block = std::vector<float>(kBlock);
                    filled = 0;
                }
            }
            return true;
        },
        1u << 20);
    // Cuts the last block to its whole samples; up to three bytes of an unfinished one are
    // dropped. When nothing is left, onBlock is not called with an empty block.
    block.resize(filled / sizeof(float));
    if (!block.empty()) {
        decode.sampleCount += block.size();
        onBlock(std::move(block));
    }
    if (process) {
        // Depends on the "-v info" above: at the "error" level of the other calls ffmpeg does not
        // print the description of its input. It is parsed whatever the exit code, so info can be
        // there although completed is false.
        decode.info = parseInputReport(process->errorOutput);
        decode.completed = process->exitCode == 0;
    }
    return decode;
}

}  // namespace mirevo::engine

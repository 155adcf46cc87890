#include "engine_test_support.h"
#include "media_file.h"
#include "process_runner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

using namespace mirevo::engine;
using namespace mirevo::engine::testing;

namespace {

// ffmpeg's description of its input, as it prints it, with the traps around it: messages of the
// libraries in between, a value of two lines, chapter titles, the description of the output
// (with the same tags again) after it.
TEST(InputReportTest, ReadsTagsStreamsAndDurationOfTheInputOnly) {
    const std::string report =
        "[mp3 @ 0x55d0] Estimating duration from bitrate, this may be inaccurate\n"
        "Input #0, mp3, from 'file:/tmp/up/1.mp3':\n"
        "  Metadata:\n"
        "    title           : Night Drive\n"
        "    comment         : first line\n"
        "                    : second line\n"
        "    TPUB            : Deep Records\n"
        "    album_artist    : Various\n"
        "    artist          : The Artist\n"
        "    date            : 2019-04-01\n"
        "    a very long tag name here: kept apart\n"
        "    genre           : \n"
        "  Duration: 00:03:25.51, start: 0.025057, bitrate: 256 kb/s\n"
        "  Chapters:\n"
        "    Chapter #0:0: start 0.000000, end 60.000000\n"
        "      Metadata:\n"
        "        title           : Chapter One\n"
        "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 256 kb/s\n"
        "    Metadata:\n"
        "      genre           : Techno\n"
        "      title           : Stream Title\n"
        "[mp3float @ 0x55d1] overread, skip -5 enddists: -3 -3\n"
        "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p(pc), 300x300, 90k tbr, 90k tbn (attached pic)\n"
        "    Metadata:\n"
        "      comment         : Cover (front)\n"
        "Stream mapping:\n"
        "  Stream #0:0 -> #0:0 (mp3 (mp3float) -> pcm_f32le (native))\n"
        "Output #0, f32le, to 'pipe:1':\n"
        "  Metadata:\n"
        "    isrc            : NOT-THE-INPUT\n";
    const auto info = parseInputReport(report);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasAudio);
    EXPECT_TRUE(info->hasPicture);
    EXPECT_NEAR(info->declaredDuration, 205.51, 1e-9);
    EXPECT_EQ(info->title, "Night Drive");  // the file's own tag comes before the stream's
    EXPECT_EQ(info->artist, "Various");
    EXPECT_EQ(info->label, "Deep Records");
    EXPECT_EQ(info->year, "2019");
    EXPECT_EQ(info->genre, "Techno");  // an empty tag does not hide a later one
    EXPECT_EQ(info->isrc, "");         // the output's tags are not the input's
}

TEST(InputReportTest, TellsWhatIsNotMediaOrHasNoAudio) {
    struct Case {
        const char* name;
        const char* report;
        bool media;
        bool audio;
        double duration;
    };
    for (const Case& c : {
             Case{"not media", "file:/tmp/up/1.bin: Invalid data found when processing input\n", false, false, 0.0},
             Case{"empty", "", false, false, 0.0},
             Case{"picture only",
                  "Input #0, png_pipe, from 'file:/tmp/up/2.png':\n"
                  "  Duration: N/A, bitrate: N/A\n"
                  "  Stream #0:0: Video: png, rgb24(pc), 32x32, 25 tbr, 25 tbn\n"
                  "Output file #0 does not contain any stream\n",
                  true, false, 0.0},
             Case{"language tagged audio",
                  "Input #0, matroska,webm, from 'file:/tmp/up/3.mka':\n"
                  "  Duration: 01:02:03.50, start: 0.000000, bitrate: 128 kb/s\n"
                  "  Stream #0:0(eng): Audio: vorbis, 44100 Hz, stereo, fltp (default)\n",
                  true, true, 3723.5},
         }) {
        const auto info = parseInputReport(c.report);
        EXPECT_EQ(info.has_value(), c.media) << c.name;
        if (info) {
            EXPECT_EQ(info->hasAudio, c.audio) << c.name;
            EXPECT_FALSE(info->hasPicture) << c.name;
            EXPECT_DOUBLE_EQ(info->declaredDuration, c.duration) << c.name;
        }
    }
}

class StreamedDecodeTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return (m_dir.path() + "/" + name).toStdString(); }
    QTemporaryDir m_dir;
};

// The one streamed run gives the very samples of the application's decoder and what ffprobe
// tells about the file: tags, the cover, the duration.
TEST_F(StreamedDecodeTest, MatchesTheDecoderAndTheProbe) {
    const std::string cover = path("cover.png");
    const auto picture = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=red:s=16x16:d=1", "-frames:v", "1", cover});
    ASSERT_TRUE(picture && picture->exitCode == 0);
    struct Case {
        const char* file;
        std::vector<std::string> extra;
    };
    for (const Case& c : {Case{"tagged.mp3",
                               {"-i", cover, "-map", "0:a", "-map", "1:v", "-c:v", "png", "-disposition:v",
                                "attached_pic", "-metadata", "title=Two\nLines", "-metadata", "artist=Someone",
                                "-metadata", "date=2020-02-02", "-metadata", "publisher=A Label", "-b:a", "192k"}},
                          Case{"plain.ogg", {"-metadata", "genre=House", "-c:a", "libvorbis"}},
                          Case{"plain.wav", {}}}) {
        SCOPED_TRACE(c.file);
        const std::string file = path(c.file);
        makeAudio(file, chord({220.0, 330.0}), 7.3, c.extra);
        const auto probed = probeMedia(file);
        const auto samples = decodeSamples(file);
        ASSERT_TRUE(probed && samples);

        std::vector<float> streamed;
        std::size_t blocks = 0;
        const StreamedDecode decode = decodeStreaming(file, [&](std::vector<float>&& block) {
            ++blocks;
            streamed.insert(streamed.end(), block.begin(), block.end());
        });
        EXPECT_TRUE(decode.completed);
        EXPECT_EQ(decode.sampleCount, streamed.size());
        EXPECT_GT(blocks, 1u);
        EXPECT_EQ(streamed, *samples);
        ASSERT_TRUE(decode.info);
        EXPECT_EQ(decode.info->hasAudio, probed->hasAudio);
        EXPECT_EQ(decode.info->hasPicture, probed->hasPicture);
        EXPECT_NEAR(decode.info->declaredDuration, probed->declaredDuration, 0.011);
        EXPECT_EQ(decode.info->title, probed->title);
        EXPECT_EQ(decode.info->artist, probed->artist);
        EXPECT_EQ(decode.info->year, probed->year);
        EXPECT_EQ(decode.info->label, probed->label);
        EXPECT_EQ(decode.info->genre, probed->genre);
    }
}

TEST_F(StreamedDecodeTest, ReportsFilesThatAreNotAudio) {
    std::ofstream(path("notes.txt")) << "no audio in here\n";
    std::ofstream(path("empty.mp3"));
    const auto picture = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=blue:s=16x16:d=1", "-frames:v", "1", path("image.png")});
    ASSERT_TRUE(picture && picture->exitCode == 0);
    struct Case {
        const char* file;
        bool media;
    };
    for (const Case& c : {Case{"notes.txt", false}, Case{"empty.mp3", false}, Case{"image.png", true},
                          Case{"missing.wav", false}}) {
        std::size_t samples = 0;
        const StreamedDecode decode =
            decodeStreaming(path(c.file), [&](std::vector<float>&& block) { samples += block.size(); });
        EXPECT_FALSE(decode.completed) << c.file;
        EXPECT_EQ(decode.info.has_value(), c.media) << c.file;
        if (decode.info) {
            EXPECT_FALSE(decode.info->hasAudio) << c.file;
        }
        EXPECT_EQ(samples, 0u) << c.file;
    }
}

// The streamed output arrives whole and in order; a consumer can stop the program early; its
// standard error is kept up to the cap; a program that does not exist is reported.
TEST(StreamProgramTest, StreamsStopsAndCapsErrors) {
    std::string output;
    const auto whole = streamProgram({"sh", "-c", "seq 1 20000; echo oops >&2; exit 3"},
                                     [&](const char* data, std::size_t size) {
                                         output.append(data, size);
                                         return true;
                                     },
                                     3);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->exitCode, 3);
    EXPECT_EQ(whole->errorOutput, "oop");
    EXPECT_FALSE(whole->stopped);
    std::string expected;
    for (int i = 1; i <= 20000; ++i) {
        expected += std::to_string(i) + "\n";
    }
    EXPECT_EQ(output, expected);

    // Endless output: stopping is the only way out.
    std::size_t received = 0;
    const auto stopped = streamProgram({"sh", "-c", "while :; do echo data; done"},
                                       [&](const char*, std::size_t size) {
                                           received += size;
                                           return received < 100000;
                                       },
                                       1024);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_GE(received, 100000u);

    EXPECT_FALSE(streamProgram({"mirevo-no-such-program"}, [](const char*, std::size_t) { return true; }, 0));
}

// A child that never ends (a decoder caught in a crafted file) is killed at its time limit, and
// no child sees the cloud's signing key or address, whatever the engine was started with.
TEST(ProcessLimitsTest, ChildrenEndAtTheirTimeLimitAndNeverSeeTheSyncSecrets) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runProgram({"sleep", "30"}, 1024, {}, std::chrono::milliseconds(200)));
    EXPECT_FALSE(streamProgram({"sleep", "30"}, [](const char*, std::size_t) { return true; }, 0,
                               std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    ASSERT_EQ(setenv("MIREVO_SYNC_KEY", "secret-signing-key", 1), 0);
    ASSERT_EQ(setenv("MIREVO_CLOUD_URL", "https://user:password@cloud.example", 1), 0);
    ASSERT_EQ(setenv("MIREVO_CHILD_ENV_PROBE", "kept", 1), 0);
    const auto run = runProgram({"env"});
    std::string streamed;
    const auto stream = streamProgram({"env"}, [&](const char* data, std::size_t size) {
        streamed.append(data, size);
        return true;
    }, 0);
    unsetenv("MIREVO_SYNC_KEY");
    unsetenv("MIREVO_CLOUD_URL");
    unsetenv("MIREVO_CHILD_ENV_PROBE");
    ASSERT_TRUE(run && stream);
    for (const std::string& environment : {run->output, streamed}) {
        EXPECT_NE(environment.find("MIREVO_CHILD_ENV_PROBE=kept"), std::string::npos);
        EXPECT_EQ(environment.find("secret-signing-key"), std::string::npos);
        EXPECT_EQ(environment.find("password"), std::string::npos);
    }
}

}  // namespace

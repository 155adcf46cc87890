#include "analysis/ffmpeg_decoder.h"
#include "analysis/spectral_analyzer.h"
#include "analysis/wav_reader.h"
#include "audio_fixtures.h"
#include "platform/debug_console.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

class FfmpegDecoder : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_tmp.isValid());
        ASSERT_TRUE(m_noPrograms.isValid());
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Leftovers of decodes in the private temp folder.
    QStringList tempLeftovers() const { return QDir(m_tmp.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
    QTemporaryDir m_tmp;
    QTemporaryDir m_noPrograms;
    // Every decode of these tests writes its samples into a temp folder of its own.
    ScopedEnv m_tmpEnv{"TMPDIR", QFile::encodeName(m_tmp.path())};
};

TEST_F(FfmpegDecoder, DecodesMp3AndWavToMono22050AndCleansUp) {
    const struct {
        const char* name;
        QStringList options;
    } cases[] = {
        {"tone.mp3",
         {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-b:a"), QStringLiteral("128k")}},
        {"tone.wav",
         {QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-ac"), QStringLiteral("2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(generateAudio(file, sine(1000, 2), c.options));
        const std::optional<std::vector<float>> samples = decodeWithFfmpeg(file);
        ASSERT_TRUE(samples.has_value());
        // Two seconds at 22050 Hz (an MP3 carries a little encoder padding).
        EXPECT_NEAR(double(samples->size()), 2.0 * kFfmpegSampleRate, 2500.0);
        float peak = 0;
        for (float s : *samples) {
            peak = std::max(peak, std::abs(s));
        }
        EXPECT_GT(peak, 0.05f);
        EXPECT_LE(peak, 1.01f);
        EXPECT_TRUE(tempLeftovers().isEmpty()) << tempLeftovers().join(u',').toStdString();
    }
}

// The stored path is data: it must reach ffmpeg as one local file, never as an option, a
// protocol ("concat:", "subfile,") or shell text.
TEST_F(FfmpegDecoder, PathsAreOnlyEverLocalFiles) {
    const QString tricky = path(QStringLiteral("-y $(touch pwned) 'a' ;b|c.wav"));
    ASSERT_TRUE(generateAudio(tricky, sine(440, 1)));
    EXPECT_TRUE(decodeWithFfmpeg(tricky).has_value());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));

    // A relative name that ffmpeg would read as its concat protocol over "part.wav".
    ASSERT_TRUE(generateAudio(path(QStringLiteral("concat:part.wav")), sine(440, 1)));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const std::optional<std::vector<float>> relative = decodeWithFfmpeg(QStringLiteral("concat:part.wav"));
    QDir::setCurrent(previous);
    EXPECT_TRUE(relative.has_value());

    // Nothing that is not an existing regular file is handed to ffmpeg at all.
    for (const QString& notAFile : {QString(), path(QStringLiteral("missing.mp3")), m_dir.path(),
                                    QStringLiteral("concat:") + tricky + QStringLiteral("|") + tricky,
                                    QStringLiteral("http://127.0.0.1:9/x.mp3")}) {
        SCOPED_TRACE(notAFile.toStdString());
        EXPECT_FALSE(decodeWithFfmpeg(notAFile).has_value());
    }
    EXPECT_TRUE(tempLeftovers().isEmpty());
}

TEST_F(FfmpegDecoder, FailuresGiveNothingAndLeaveNoTemporaryFile) {
    const QString junk = path(QStringLiteral("junk.mp3"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_FALSE(decodeWithFfmpeg(junk).has_value());
    EXPECT_TRUE(tempLeftovers().isEmpty());

    const QString wav = path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(generateAudio(wav, sine(440, 1)));
    ScopedEnv path("PATH", QFile::encodeName(m_noPrograms.path()));
    EXPECT_FALSE(decodeWithFfmpeg(wav).has_value());
    EXPECT_FALSE(QCoro::waitFor(checkFfmpegAvailable()));
    EXPECT_TRUE(tempLeftovers().isEmpty());
}

// A decode that outlasts its limit is stopped and gives nothing, though the program would have
// ended well later; its temporary file is gone.
TEST_F(FfmpegDecoder, ADecodePastItsLimitIsStoppedAndGivesNothing) {
    const QString wav = path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(generateAudio(wav, sine(440, 1)));
    // Stands in for ffmpeg caught in a crafted file: it writes its samples only after a while.
    QFile slow(m_noPrograms.filePath(QStringLiteral("ffmpeg")));
    ASSERT_TRUE(slow.open(QIODevice::WriteOnly));
    slow.write("#!/bin/sh\n"
               "for a; do last=$a; done\n"
               "sleep 5\n"
               "printf 'abcdabcd' > \"${last#file:}\"\n");
    slow.close();
    ASSERT_TRUE(slow.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ScopedEnv searchPath("PATH", QFile::encodeName(m_noPrograms.path()) + ":/usr/bin:/bin");
    EXPECT_FALSE(decodeWithFfmpeg(wav, std::chrono::milliseconds(300)).has_value());
    EXPECT_TRUE(tempLeftovers().isEmpty());
}

TEST_F(FfmpegDecoder, OverlappingDecodesKeepTheirSamplesApart) {
    const QString one = path(QStringLiteral("one.wav"));
    const QString three = path(QStringLiteral("three.wav"));
    ASSERT_TRUE(generateAudio(one, sine(440, 1)));
    ASSERT_TRUE(generateAudio(three, sine(440, 3)));
    for (int round = 0; round < 3; ++round) {
        QFuture<std::optional<std::vector<float>>> a =
            QtConcurrent::run([&] { return decodeWithFfmpeg(one); });
        QFuture<std::optional<std::vector<float>>> b =
            QtConcurrent::run([&] { return decodeWithFfmpeg(three); });
        const auto ra = a.result();
        const auto rb = b.result();
        ASSERT_TRUE(ra && rb);
        EXPECT_EQ(ra->size(), std::size_t(kFfmpegSampleRate));
        EXPECT_EQ(rb->size(), std::size_t(3 * kFfmpegSampleRate));
    }
    EXPECT_TRUE(tempLeftovers().isEmpty());
}

TEST_F(FfmpegDecoder, AvailabilityCheck) {
    EXPECT_TRUE(QCoro::waitFor(checkFfmpegAvailable()));
}

// With ffmpeg out of reach, a .wav file (in any letter case) is read by our own reader at its
// own rate; the same bytes under another extension give nothing.
TEST_F(FfmpegDecoder, WavFilesFallBackToTheOwnReader) {
    const QString upper = path(QStringLiteral("TONE.WAV"));
    const QString mp3Name = path(QStringLiteral("tone.mp3"));
    const QString eightBit = path(QStringLiteral("eight.wav"));
    ASSERT_TRUE(generateAudio(upper, sine(440, 1), {QStringLiteral("-ar"), QStringLiteral("44100")}));
    ASSERT_TRUE(QFile::copy(upper, mp3Name));
    ASSERT_TRUE(generateAudio(
        eightBit, sine(440, 1),
        {QStringLiteral("-ar"), QStringLiteral("8000"), QStringLiteral("-c:a"), QStringLiteral("pcm_u8")}));
    ScopedEnv path("PATH", QFile::encodeName(m_noPrograms.path()));

    const std::optional<SpectralResult> wav = analyzeSpectralFile(upper);
    ASSERT_TRUE(wav.has_value());
    // One second at the file's 44100 Hz: (44100 - 2048) / 512 + 1 frames.
    EXPECT_EQ(wav->frameCount, (44100 - 2048) / 512 + 1);
    EXPECT_GT(wav->metrics.avgMid, wav->metrics.avgBass);

    EXPECT_FALSE(analyzeSpectralFile(mp3Name).has_value());

    const std::optional<SpectralResult> silent = analyzeSpectralFile(eightBit);
    ASSERT_TRUE(silent.has_value());
    EXPECT_EQ(silent->frameCount, (8000 - 2048) / 512 + 1);
    EXPECT_EQ(silent->metrics.coreEnergy, 0.0);
}

TEST_F(FfmpegDecoder, LocalSpectralAnalysisEndToEnd) {
    const QString file = path(QStringLiteral("tone.mp3"));
    ASSERT_TRUE(generateAudio(file, sine(100, 3)));
    const std::optional<SpectralResult> result = QCoro::waitFor(computeLocalSpectral(file));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->frameCount, int(result->frames.size()));
    EXPECT_GT(result->frameCount, 120);
    EXPECT_GT(result->metrics.avgBass, 4 * result->metrics.avgMid);

    DebugLogCapture log;
    EXPECT_FALSE(QCoro::waitFor(computeLocalSpectral(path(QStringLiteral("missing.mp3")))).has_value());
    EXPECT_TRUE(log.lines().isEmpty());
}

// A WAV header declaring a rate of 0 cannot be analysed: one console line, no result.
TEST_F(FfmpegDecoder, UnusableWavRateIsLoggedAndGivesNothing) {
    QByteArray bytes("RIFF\x00\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x00\x00\x00\x00"
                     "\x00\x00\x00\x00\x02\x00\x10\x00"
                     "data\x00\x10\x00\x00",
                     44);
    bytes.append(QByteArray(4096, '\x01'));
    const QString file = path(QStringLiteral("zero.wav"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    ASSERT_TRUE(parseWav(bytes).has_value());

    ScopedEnv path("PATH", QFile::encodeName(m_noPrograms.path()));
    DebugLogCapture log;
    EXPECT_FALSE(QCoro::waitFor(computeLocalSpectral(file)).has_value());
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().front().startsWith(QStringLiteral("❌ WaveformFFT: Error: ")));
}

} // namespace

#include "analysis/ffmpeg_decoder.h"

#include "platform/child_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QtEndian>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

namespace {

const QString kFfmpegProgram = QStringLiteral("ffmpeg");
constexpr int kVersionLimitMs = 30 * 1000;

// Waits for the program to end within the limit; one still running then is killed.
bool finishedWithin(QProcess& process, int limitMs) {
    if (!process.waitForStarted(-1)) {
        return false;
    }
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(-1);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void silence(QProcess& process) {
    process.setProcessEnvironment(childProcessEnvironment());
    // ffmpeg reads commands from standard input when it has one; it must not wait for them.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

// Reads the whole file straight into the sample buffer: the raw bytes are never held twice.
std::optional<std::vector<float>> readRawSamples(QFile& file) {
    const qint64 count = file.size() / qint64(sizeof(float));
    if (count <= 0) {
        return std::nullopt;
    }
    std::vector<float> samples(static_cast<std::size_t>(count));
    char* const data = reinterpret_cast<char*>(samples.data());
    const qint64 wanted = count * qint64(sizeof(float));
    qint64 done = 0;
    while (done < wanted) {
        const qint64 got = file.read(data + done, wanted - done);
        if (got <= 0) {
            return std::nullopt;
        }
        done += got;
    }
    if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) {
        for (float& sample : samples) {
            sample = qFromLittleEndian(sample);
        }
    }
    return samples;
}

bool runsFfmpegVersion() {
    QProcess ffmpeg;
    silence(ffmpeg);
    ffmpeg.start(kFfmpegProgram, {QStringLiteral("-version")}, QIODevice::NotOpen);
    return finishedWithin(ffmpeg, kVersionLimitMs);
}

} // namespace

std::optional<std::vector<float>> decodeWithFfmpeg(const QString& filePath, std::chrono::milliseconds limit) {
    if (filePath.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo input(filePath);
    if (!input.isFile()) {
        return std::nullopt;
    }
    // Created exclusively and private to this user; the random part keeps two decodes of the
    // same millisecond apart. The file is removed when `output` goes out of scope, on every path.
    QTemporaryFile output(QDir::tempPath() + QStringLiteral("/dj_waveform_") +
                          QString::number(QDateTime::currentMSecsSinceEpoch()) +
                          QStringLiteral("_XXXXXX.raw"));
    if (!output.open()) {
        return std::nullopt;
    }
    const QString outputPath = output.fileName();
    output.close();

    QProcess ffmpeg;
    silence(ffmpeg);
    ffmpeg.setProgram(kFfmpegProgram);
    ffmpeg.setArguments({QStringLiteral("-i"), QStringLiteral("file:") + input.absoluteFilePath(),
                         QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-acodec"),
                         QStringLiteral("pcm_f32le"), QStringLiteral("-ac"), QStringLiteral("1"),
                         QStringLiteral("-ar"), QString::number(kFfmpegSampleRate), QStringLiteral("-v"),
                         QStringLiteral("quiet"), QStringLiteral("-y"),
                         QStringLiteral("file:") + outputPath});
    ffmpeg.start(QIODevice::NotOpen);
    if (!finishedWithin(ffmpeg, int(limit.count()))) {
        return std::nullopt;
    }
    if (!output.open()) {
        return std::nullopt;
    }
    std::optional<std::vector<float>> samples = readRawSamples(output);
    output.remove();
    return samples;
}

QCoro::Task<bool> checkFfmpegAvailable() {
    // Blocking waits in a worker: they report a program that cannot be started at once, where
    // waiting for the started signal would only end at a time-out.
    QFuture<bool> check = QtConcurrent::run(runsFfmpegVersion);
    co_return co_await check;
}

/*
 * Drives whole imports against a running engine, from audio files on disk to the stored library or
 * the refusal text shown to the user. Both tests start the engine first, create their files in a
 * temporary folder, point a fresh application root at the engine's address and wait for the import
 * controller to finish. The first then restarts the root and reads the library back from disk,
 * comparing one track with the engine's direct reply. The second imports four bad files and checks
 * the list of reasons in English and Spanish. Without the engine or ffmpeg the tests are skipped
 * instead of failing.
 */
#include "http_client_test_server.h"
#include "running_engine.h"

#include "l10n/app_localizations.h"
#include "platform/json.h"
#include "providers/analysis_cache_provider.h"
#include "services/import_controller.h"
#include "support/test_root.h"
#include "utils/api_config.h"
#include "utils/track_id.h"
#include "support/build_paths.h"
#include "ui/desktop/import/import_progress_overlay.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Short tones, one file each, in the formats the names' extensions pick; made side by side.
bool makeAudio(const QStringList& paths) {
    // Held by pointer because a QProcess can be neither copied nor moved into a vector. The
    // encoders must stay alive until they are waited for, since destroying a running QProcess
    // kills it.
    std::vector<std::unique_ptr<QProcess>> encoders;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        auto encoder = std::make_unique<QProcess>();
        // start() returns at once, so the encoders overlap. The pitch rises by 40 Hz per file:
        // index 0 gives 220 Hz, index 11 gives 660 Hz, so no two files hold the same tone.
        encoder->start(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=%1:duration=1.5").arg(220 + 40 * i), paths.at(i)});
        encoders.push_back(std::move(encoder));
    }
    bool ok = true;
    for (const auto& encoder : encoders) {
        // The wait comes first and the old result last on purpose: with ok in front, one failure
        // would short-circuit the rest and leave later encoders unwaited. The limit of 30 seconds
        // applies to each wait, not to the whole batch.
        ok = encoder->waitForFinished(30000) && encoder->exitStatus() == QProcess::NormalExit &&
             encoder->exitCode() == 0 && ok;
    }
    return ok;
}

TEST(ImportPipelineEndToEnd, ADozenFilesAreAnalysedByTheEngineStoredAndKeptAcrossARestart) {
    if (const std::optional<std::string> unavailable = engineWithAudioUnavailable()) {
        GTEST_SKIP() << *unavailable;
    }
    RunningEngine engine;
    ASSERT_TRUE(engine.started());

    // The folder is deleted with its contents at the end of the test, so it has to outlive the
    // import and the direct analysis of one file at the end.
    QTemporaryDir music;
    const QStringList extensions{QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("flac")};
    QStringList files;
    for (int i = 0; i < 12; ++i) {
        // The extensions rotate, four files of each: index 0 is "Track 1.wav", 1 is "Track 2.mp3",
        // 2 is "Track 3.flac" and 3 is "Track 4.wav".
        files.append(music.filePath(QStringLiteral("Track %1.%2").arg(i + 1).arg(extensions.at(i % 3))));
    }
    ASSERT_TRUE(makeAudio(files));

    TestRoot test;
    // Set before the import starts, so that its requests reach the engine started above.
    test.root().get<ApiConfig>().setBackend(engine.url());
    ImportController& controller = test.root().get<ImportController>();
    controller.setTiming(
        {.completedHold = std::chrono::milliseconds(10), .cancelledHold = std::chrono::milliseconds(10)});
    // The engine's road alone: the local refinement has tests of its own and would double the time.
    controller.setFfmpegCheck([]() -> QCoro::Task<bool> { co_return false; });
    // Runs an event loop until the coroutine ends, so the state read next is the finished one.
    QCoro::waitFor(controller.importFiles(files));

    const ImportState& done = test.root().get<ImportStateHolder>().get();
    EXPECT_EQ(done.status, ImportStatus::completed);
    EXPECT_EQ(done.succeeded, 12);
    // An empty log would pass this loop unnoticed; the count of 12 above covers that. The loop's
    // use is to name the file and its error when one fails.
    for (const ImportLogEntry& entry : done.log) {
        EXPECT_TRUE(entry.success) << entry.fileName.toStdString() << ": "
                                   << entry.error.value_or("").toStdString();
    }
    // Has to come before the restart, because the new root is checked against what the first one
    // wrote.
    settleWrites(test.prefs());

    AppRoot& restarted = test.restart();
    restarted.get<ApiConfig>().setBackend(engine.url());
    AnalysisCacheNotifier& library = restarted.get<AnalysisCacheNotifier>();
    QCoro::waitFor(library.loadFromDisk());
    // The exact size, together with the twelve lookups below, rules out both lost tracks and extra
    // entries.
    ASSERT_EQ(library.state().size(), 12);
    for (int i = 0; i < 12; ++i) {
        // An id that is absent yields a null pointer, so the assertion must stand before the first
        // dereference.
        const AnalysisPtr stored = library.state().value(generateTrackId(files.at(i)));
        ASSERT_TRUE(stored) << files.at(i).toStdString();
        EXPECT_EQ(stored->track.filePath, files.at(i));
        EXPECT_EQ(stored->analysisSource, QStringLiteral("mirevo_engine"));
    }
    // The stored tempo and key are the engine's own answer for the file.
    const JsonDocument reply = engine.analyze(files.at(7));
    const AnalysisPtr stored = library.state().value(generateTrackId(files.at(7)));
    EXPECT_DOUBLE_EQ(stored->tempo.bpm, reply.root().number("bpm", -1));
    EXPECT_EQ(stored->key.key, reply.root().optString("key"));
    // Two absent keys would also compare equal above, so this demands that a key was really found.
    EXPECT_TRUE(stored->key.key.has_value());
}

} // namespace

// Files the engine will not analyse are refused for the reason it gives, not a vaguer one: an
// empty file is empty, a truncated one says how much of it could be decoded.
TEST(ImportPipelineEndToEnd, ARefusedFileCarriesTheEnginesOwnReason) {
    if (!QFileInfo(testEngineBinary()).isExecutable()) {
        GTEST_SKIP() << "mirevo_engine is not built";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    RunningEngine engine;
    ASSERT_TRUE(engine.started());
    QTemporaryDir music;
    const auto path = [&](const char* name) { return music.filePath(QString::fromLatin1(name)); };
    // Opening for writing creates the file, and the temporary QFile closes it again at once,
    // leaving zero bytes.
    QFile(path("empty.mp3")).open(QIODevice::WriteOnly);
    {
        // The inner scope closes the file, which flushes the buffered text to disk before the
        // engine reads it.
        QFile notes(path("notes.mp3"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("these are set notes, not audio\n");
    }
    // A picture under an audio name, and an MP3 whose header declares 20 s cut to a quarter.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("color=c=red:s=16x16"), QStringLiteral("-frames:v"),
                                 QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2"),
                                 path("picture.mp3")}),
              0);
    // At 128 kbit/s, 20 seconds take roughly 320 kB, so the quarter kept below is about 80 kB, or
    // near 5 seconds of sound.
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=440:duration=20"), QStringLiteral("-b:a"),
                                 QStringLiteral("128k"), path("whole.mp3")}),
              0);
    {
        QFile whole(path("whole.mp3"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile cut(path("cut.mp3"));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        // Keeping the front of the file preserves the header with its declared length, while the
        // audio behind it runs out early.
        cut.write(whole.readAll().left(whole.size() / 4));
    }
    // The engine is asked directly first, so the expected message uses its own figures instead of
    // fixed ones that could shift with the encoder or decoder.
    const JsonDocument reply = engine.analyze(path("cut.mp3"));
    const JsonValue told = reply.root();
    ASSERT_TRUE(told.member("decoded_seconds").isNumber()) << "the engine tells how much decoded";
    // Rounded to one decimal as in the message: 5.04 becomes "5.0".
    const QString decoded = QString::number(told.member("decoded_seconds").toDouble(), 'f', 1);
    const QString declared = QString::number(told.member("declared_seconds").toDouble(), 'f', 1);

    TestRoot test;
    test.root().get<ApiConfig>().setBackend(engine.url());
    ImportController& controller = test.root().get<ImportController>();
    controller.setTiming({.completedHold = std::chrono::milliseconds(10), .cancelledHold = std::chrono::milliseconds(10)});
    controller.setFfmpegCheck([]() -> QCoro::Task<bool> { co_return false; });
    // The order matters, as the expected text below lists the files in this same sequence.
    QCoro::waitFor(controller.importFiles({path("empty.mp3"), path("notes.mp3"), path("picture.mp3"), path("cut.mp3")}));

    const ImportState& done = test.root().get<ImportStateHolder>().get();
    EXPECT_EQ(done.failed, 4);
    // The whole text is compared, so a changed reason, order or line break fails here.
    EXPECT_EQ(ImportProgressOverlay::refusedList(done, AppLocalizationsEn()),
              QStringLiteral("Refused:\n"
                             "empty.mp3: the file is empty\n"
                             "notes.mp3: not an audio file\n"
                             "picture.mp3: it holds no audio stream\n"
                             "cut.mp3: truncated: %1 s of %2 s could be decoded")
                  .arg(decoded, declared));
    // Only the last line is checked in Spanish, where the decimal mark is a comma: "5.0" becomes
    // "5,0". The strings are copied first because replace() edits in place and both are const.
    EXPECT_TRUE(ImportProgressOverlay::refusedList(done, AppLocalizationsEs())
                    .endsWith(QStringLiteral("cut.mp3: truncado: solo se pudieron decodificar %1 s de %2 s")
                                  .arg(QString(decoded).replace(QLatin1Char('.'), QLatin1Char(',')),
                                       QString(declared).replace(QLatin1Char('.'), QLatin1Char(',')))));
}

#include "http_client_test_server.h"
#include "running_engine.h"

#include "platform/json.h"
#include "providers/analysis_cache_provider.h"
#include "services/import_controller.h"
#include "support/test_root.h"
#include "utils/api_config.h"
#include "utils/track_id.h"
#include "support/build_paths.h"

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
    std::vector<std::unique_ptr<QProcess>> encoders;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        auto encoder = std::make_unique<QProcess>();
        encoder->start(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=%1:duration=1.5").arg(220 + 40 * i), paths.at(i)});
        encoders.push_back(std::move(encoder));
    }
    bool ok = true;
    for (const auto& encoder : encoders) {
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

    QTemporaryDir music;
    const QStringList extensions{QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("flac")};
    QStringList files;
    for (int i = 0; i < 12; ++i) {
        files.append(music.filePath(QStringLiteral("Track %1.%2").arg(i + 1).arg(extensions.at(i % 3))));
    }
    ASSERT_TRUE(makeAudio(files));

    TestRoot test;
    test.root().get<ApiConfig>().setBackend(engine.url());
    ImportController& controller = test.root().get<ImportController>();
    controller.setTiming(
        {.completedHold = std::chrono::milliseconds(10), .cancelledHold = std::chrono::milliseconds(10)});
    // The engine's road alone: the local refinement has tests of its own and would double the time.
    controller.setFfmpegCheck([]() -> QCoro::Task<bool> { co_return false; });
    QCoro::waitFor(controller.importFiles(files));

    const ImportState& done = test.root().get<ImportStateHolder>().get();
    EXPECT_EQ(done.status, ImportStatus::completed);
    EXPECT_EQ(done.succeeded, 12);
    for (const ImportLogEntry& entry : done.log) {
        EXPECT_TRUE(entry.success) << entry.fileName.toStdString() << ": "
                                   << entry.error.value_or("").toStdString();
    }
    settleWrites(test.prefs());

    AppRoot& restarted = test.restart();
    restarted.get<ApiConfig>().setBackend(engine.url());
    AnalysisCacheNotifier& library = restarted.get<AnalysisCacheNotifier>();
    QCoro::waitFor(library.loadFromDisk());
    ASSERT_EQ(library.state().size(), 12);
    for (int i = 0; i < 12; ++i) {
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
    EXPECT_TRUE(stored->key.key.has_value());
}

} // namespace

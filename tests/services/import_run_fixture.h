#pragma once

#include "http_client_test_server.h"
#include "import_test_engine.h"

#include "providers/analysis_cache_provider.h"
#include "services/api_service.h"
#include "services/import_controller.h"
#include "services/track_id_resolver.h"
#include "support/test_root.h"
#include "utils/api_config.h"
#include "utils/track_id.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <chrono>

// Runs of the real import controller against the stand-in engine, over files the test writes.
class ImportRunFixture : public ::testing::Test {
protected:
    void SetUp() override { configure(); }
    void TearDown() override {
        // Writes started and not awaited (community corrections, saves) end before the store goes.
        QTest::qWait(20);
        settleWrites(test.prefs());
    }
    // After a restart the new root's controller is set up the same way.
    void configure() {
        using namespace std::chrono_literals;
        root().get<ApiConfig>().setBackend(engine.url());
        root().get<ApiService>().setLimits({.analyze = 60s, .community = 60s});
        controller().setFfmpegCheck([]() -> QCoro::Task<bool> { co_return false; });
        // The ended run's card stays while the test reads it, however slow the machine.
        controller().setTiming({.completedHold = 1h, .cancelledHold = 1h});
    }

    AppRoot& root() { return test.root(); }
    ImportController& controller() { return root().get<ImportController>(); }
    const ImportState& state() { return root().get<ImportStateHolder>().get(); }
    AnalysisCacheNotifier& library() { return root().get<AnalysisCacheNotifier>(); }

    // A file under the test's folder with the given bytes; its folders are made as needed.
    QString write(const QString& relative, const QByteArray& bytes) {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
        return path;
    }
    void import(const QStringList& paths, bool force = false) {
        QCoro::waitFor(controller().importFiles(paths, force));
    }
    // The library's record of a file, by its path; none when no record points at it.
    std::optional<QString> idOf(const QString& path) {
        for (const auto& entry : library().state()) {
            if (entry.value->track.filePath == path) {
                return entry.key;
            }
        }
        return std::nullopt;
    }

    // From now on the resolver's reads of files' contents are counted, by file.
    void countDigestReads() {
        root().get<TrackIdResolver>().setContentDigest([this](const QString& path) {
            const QMutexLocker locked(&m_readsLock); // read in workers
            ++m_reads[path];
            return fileContentDigest(path);
        });
    }
    QHash<QString, int> digestReads() {
        const QMutexLocker locked(&m_readsLock);
        return m_reads;
    }

    ImportTestEngine engine;
    TestRoot test;
    QTemporaryDir dir;

private:
    QMutex m_readsLock;
    QHash<QString, int> m_reads;
};

#pragma once

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include "raw_database.h"
#include "support/child_processes.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <functional>

// Runs the writer process over the store at `path` until it reports that it queued its first
// write, kills it as soon as `killNow` (given the milliseconds since then) says so and returns the
// last generations it reported queued and committed.
struct KilledWriter {
    int writing = -1;
    int committed = -1;
};
// `mode` is the writer's further argument ("collection"), if any.
inline KilledWriter killWriterWhileWriting(const QString& path, qsizetype chars,
                                           const std::function<bool(qint64)>& killNow,
                                           const QString& mode = {}) {
    KilledWriter result;
    QProcess writer;
    QStringList arguments{path, QString::number(chars)};
    if (!mode.isEmpty()) {
        arguments.append(mode);
    }
    mirevo::test::endWithTheTests(writer);
    writer.start(testPreferenceStoreWriter(), arguments);
    EXPECT_TRUE(writer.waitForStarted());
    const auto readLines = [&] {
        while (writer.canReadLine()) {
            const QList<QByteArray> words = writer.readLine().trimmed().split(' ');
            if (words.size() == 2 && words[0] == "writing") {
                result.writing = words[1].toInt();
            } else if (words.size() == 2 && words[0] == "committed") {
                result.committed = words[1].toInt();
            }
        }
    };
    QElapsedTimer waiting;
    waiting.start();
    while (result.writing < 0 && waiting.elapsed() < 60000 && writer.state() == QProcess::Running) {
        writer.waitForReadyRead(1000);
        readLines();
    }
    EXPECT_GE(result.writing, 0) << writer.readAllStandardError().toStdString();
    waiting.restart();
    while (!killNow(waiting.elapsed()) && waiting.elapsed() < 60000) {
        QThread::msleep(2);
    }
    EXPECT_TRUE(killNow(waiting.elapsed()));
    writer.kill();
    writer.waitForFinished();
    readLines();
    return result;
}

// The crash test of a layout: first a kill in the middle of a transaction for certain (the
// trigger `slowTriggerSql`, named "slow", holds the writer's transaction open while the kill
// waits for the WAL file to pass `walBytes`: the changes are larger than SQLite's page cache and
// reach it before the commit), then kills at whatever point of encoding, writing, committing or
// checkpointing they fall. `storedGeneration` reads what the file holds after each kill.
inline void killWriterAtEveryPoint(const QString& path, qsizetype chars, const char* slowTriggerSql,
                                   qint64 walBytes, const QString& mode,
                                   const std::function<int()>& storedGeneration) {
    {
        RawDatabase raw(path);
        raw.exec("CREATE TABLE burn (x INTEGER)");
        raw.exec(
            "INSERT INTO burn WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000)"
            " SELECT x FROM n");
        raw.exec(slowTriggerSql);
    }
    const QString wal = path + QStringLiteral("-wal");
    const KilledWriter inTransaction = killWriterWhileWriting(
        path, chars, [&](qint64) { return QFileInfo(wal).size() > walBytes; }, mode);
    EXPECT_EQ(inTransaction.writing, 1);
    EXPECT_EQ(storedGeneration(), 0);
    RawDatabase(path).exec("DROP TRIGGER slow");

    for (const int delayMs : {20, 120, 220}) {
        SCOPED_TRACE(delayMs);
        const KilledWriter killed = killWriterWhileWriting(
            path, chars, [&](qint64 sinceQueued) { return sinceQueued >= delayMs; }, mode);
        const int generation = storedGeneration();
        // The last committed generation, or the one being written when the kill came.
        EXPECT_GE(generation, killed.committed);
        EXPECT_GE(generation, killed.writing - 1);
        EXPECT_LE(generation, killed.writing);
    }
}

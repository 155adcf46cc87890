// The program as built, on a data folder of its own: it starts its engine from beside itself,
// imports audio through the real dialogs, closes through its own closing sequence and shows the
// same library on the next start; a second copy on the same library explains itself and ends,
// and the lock of a copy that was killed is taken over.

#include "app/program_entry.h"
#include "support/child_processes.h"
#include "l10n/locale_notifier.h"
#include "models/audio_analysis.h"
#include "platform/program_lock.h"
#include "platform/sqlite_preference_store.h"
#include "support/build_paths.h"
#include "support/progress_wait.h"
#include "support/small_filesystem.h"
#include "support/store_keys.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>
#include <sqlite3.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <optional>
#include <ostream>

#include <signal.h>

namespace {


struct Finished {
    int exitCode = -1;
    QString out;  // what the harness says: MESSAGE, REPORT, FAIL, EXIT lines
    QString log;  // the program's debug console

    std::optional<QString> line(const QString& prefix) const {
        for (const QString& l : out.split(QLatin1Char('\n'))) {
            if (l.startsWith(prefix)) {
                return l.mid(prefix.size());
            }
        }
        return std::nullopt;
    }
    QString describe() const { return QStringLiteral("exit %1\n%2\n%3").arg(exitCode).arg(out, log); }
};

// A port of 127.0.0.1 that nothing listens on now.
int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Short tones in the formats of the names' extensions.
bool makeTones(const QStringList& paths) {
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                QStringLiteral("sine=frequency=%1:duration=2").arg(220 + 110 * i),
                                                paths.at(i)});
        if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0) {
            return false;
        }
    }
    return true;
}

// Everything one library needs, in one temporary folder: the program's data, the engine's data,
// the desktop's settings folders; and the engine port for this run.
class ProgramSandbox {
public:
    ProgramSandbox() : m_port(freePort()) {}
    ~ProgramSandbox() { stopEngine(); }

    QString path(const QString& relative) const { return QDir(m_dir.path()).filePath(relative); }
    QString dataFolder() const { return path(QStringLiteral("data")); }

    QProcessEnvironment environment(const QString& language) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
        env.insert(QStringLiteral("MIREVO_DATA_DIR"), dataFolder());
        env.insert(QStringLiteral("MIREVO_LOCAL_ENGINE_URL"), QStringLiteral("http://127.0.0.1:%1").arg(m_port));
        env.insert(QStringLiteral("MIREVO_ENGINE_PORT"), QString::number(m_port));
        env.insert(QStringLiteral("MIREVO_ENGINE_DATA_DIR"), path(QStringLiteral("engine")));
        for (const char* name : {"MIREVO_LAN_SERVER_URL", "MIREVO_CLOUD_URL", "MIREVO_DEV_ENGINE_LOCATIONS",
                                 "MIREVO_QUIET_LOG", "LC_ALL", "LC_MESSAGES"}) {
            env.remove(QString::fromLatin1(name));
        }
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            env.insert(QString::fromLatin1(name), path(QStringLiteral("home/") + QString::fromLatin1(name)));
        }
        env.insert(QStringLiteral("LANGUAGE"), language);
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        return env;
    }

    // Runs the program to its end. It counts as hung only once it has printed and written nothing
    // for `idleMs`: longer than any wait of the harness inside, which then reports what it missed.
    Finished run(const QString& program, const QStringList& arguments, const QString& language = QStringLiteral("en"),
                 int idleMs = 180000) {
        QProcess process;
        process.setProcessEnvironment(environment(language));
        mirevo::test::endWithTheTests(process);
        process.start(program, arguments);
        Finished result;
        QByteArray out;
        QByteArray log;
        if (waitForFinishedWhileProgressing(process, {dataFolder(), path(QStringLiteral("engine"))}, idleMs, &out,
                                            &log) &&
            process.exitStatus() == QProcess::NormalExit) {
            result.exitCode = process.exitCode();
        }
        result.out = QString::fromUtf8(out);
        result.log = QString::fromUtf8(log);
        noteEngine(result.log);
        return result;
    }

    // The engine the program started outlives it by design; the test ends it.
    void noteEngine(const QString& log) {
        const QRegularExpressionMatch launched =
            QRegularExpression(QStringLiteral("\\[Engine\\] Proceso lanzado \\(PID: (\\d+)\\)")).match(log);
        if (launched.hasMatch()) {
            m_enginePid = launched.captured(1).toLongLong();
        }
    }
    void stopEngine() {
        if (m_enginePid > 0) {
            ::kill(pid_t(m_enginePid), SIGTERM);
        }
    }

private:
    QTemporaryDir m_dir;
    int m_port;
    qint64 m_enginePid = 0;
};

QJsonObject parsed(const std::optional<QString>& report) {
    return report ? QJsonDocument::fromJson(report->toUtf8()).object() : QJsonObject();
}

using test_store_keys::kLibraryKey;
using test_store_keys::kPointsKey;

// A track's record as the engine's analysis leaves it: two waveform points a second of a track of
// three to eight minutes, most of the record's bytes.
QByteArray engineRecord(int i) {
    AudioAnalysis a;
    a.track.fileName = QStringLiteral("Track %1.mp3").arg(i);
    a.track.title = QStringLiteral("Track %1").arg(i);
    a.track.artist = QStringLiteral("Artist %1").arg(i % 97);
    a.track.duration = 180.5 + (i * 7919) % 300;
    a.duration = *a.track.duration;
    a.tempo.bpm = 120.0 + (i % 200) / 10.0;
    a.fingerprint = QStringLiteral("fp%1").arg(i);
    QByteArray points = "[";
    for (int p = 0; p < int(std::ceil(*a.track.duration * 2)); ++p) {
        points += QStringLiteral("%1{\"b\":%2,\"m\":%3,\"t\":%4}")
                      .arg(p ? QStringLiteral(",") : QString())
                      .arg(((i + p) % 997) / 997.0, 0, 'f', 3)
                      .arg(((i * 7 + p) % 991) / 991.0, 0, 'f', 3)
                      .arg(((i * 13 + p) % 983) / 983.0, 0, 'f', 3)
                      .toUtf8();
    }
    points += ']';
    a.waveformData = WaveformData::fromJsonText(points);
    return a.toJson();
}

// A store as the version before the points were kept apart left it, of a DJ who has used the
// program before: the library one entry per track, each record holding its points. The
// library's text.
// `wholeText`: as the version before that stored it, the library as one text.
QByteArray writeInlineStore(const QString& path, int tracks, bool wholeText = false) {
    SqlitePreferenceStore::Options options;
    options.keyedCollections = !wholeText;
    auto store = SqlitePreferenceStore::open(path, options);
    QList<PreferenceCollection::Entry> entries;
    for (int i = 0; i < tracks; ++i) {
        entries.append({QStringLiteral("t%1").arg(i, 5, 10, QLatin1Char('0')), engineRecord(i)});
    }
    store->declareCollection(kLibraryKey, {PreferenceCollection::Shape::object, {}});
    if (wholeText) {
        QCoro::waitFor(store->setStringUtf8(
            kLibraryKey, PreferenceCollection::assemble(PreferenceCollection::Shape::object, entries)));
    } else {
        QCoro::waitFor(
            store->setCollection(kLibraryKey, PreferenceCollection(PreferenceCollection::Shape::object, entries)));
    }
    QCoro::waitFor(store->setBool(QString::fromLatin1(DesktopOnboarding::kCompletedKey), true));
    store->flush();
    return store->getStringUtf8(kLibraryKey).value_or(QByteArray());
}

const QStringList kStoreFiles = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

void copyStore(const QString& from, const QString& to) {
    for (const QString& suffix : kStoreFiles) {
        QFile::remove(to + suffix);
        if (QFileInfo::exists(from + suffix)) {
            QFile::copy(from + suffix, to + suffix);
        }
    }
}

// What the file holds of the library: its records, those whose points it keeps apart, and the
// rows of points.
struct LibraryRows {
    int records = 0;
    int marked = 0;
    int points = 0;
    bool operator==(const LibraryRows&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const LibraryRows& rows) {
        return out << rows.records << " records, " << rows.marked << " marked, " << rows.points << " points";
    }
};

LibraryRows libraryRows(const QString& path) {
    LibraryRows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        const QByteArray marker = "\"waveformData\":\"" + kPointsKey.toUtf8() + ':';
        if (sqlite3_prepare_v2(db,
                               "SELECT (SELECT count(*) FROM collection_entries WHERE key = ?1),"
                               " (SELECT count(*) FROM collection_entries WHERE key = ?1"
                               "   AND instr(CAST(value AS TEXT), ?3) > 0),"
                               " (SELECT count(*) FROM collection_entries WHERE key = ?2)",
                               -1, &count, nullptr) == SQLITE_OK) {
            const QByteArray library = kLibraryKey.toUtf8();
            const QByteArray points = kPointsKey.toUtf8();
            sqlite3_bind_text(count, 1, library.constData(), int(library.size()), SQLITE_STATIC);
            sqlite3_bind_text(count, 2, points.constData(), int(points.size()), SQLITE_STATIC);
            sqlite3_bind_text(count, 3, marker.constData(), int(marker.size()), SQLITE_STATIC);
            if (sqlite3_step(count) == SQLITE_ROW) {
                rows = {sqlite3_column_int(count, 0), sqlite3_column_int(count, 1), sqlite3_column_int(count, 2)};
            }
        }
        sqlite3_finalize(count);
    }
    sqlite3_close_v2(db);
    return rows;
}

// The library as a logical read gives it (the points put back), opened as the program opens its
// store, from a copy of the files: the check leaves the program's store as it found it.
QByteArray logicalLibrary(const QString& path) {
    QTemporaryDir copy;
    const QString copied = copy.filePath(QStringLiteral("preferences.sqlite"));
    copyStore(path, copied);
    auto store = SqlitePreferenceStore::open(copied, programStoreOptions());
    return QCoro::waitFor(store->readStringUtf8(kLibraryKey)).value_or(QByteArray());
}

TEST(ProgramEndToEnd, ImportsThroughItsDialogsKeepsTheLibraryAcrossARestartAndRunsOncePerLibrary) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "needs the built engine and ffmpeg";
    }
    ProgramSandbox box;
    const QString loose = box.path(QStringLiteral("music"));
    const QString set = box.path(QStringLiteral("music/Set"));
    QDir().mkpath(set + QStringLiteral("/Warmup"));
    ASSERT_TRUE(makeTones({loose + QStringLiteral("/Opening Tone.wav"), loose + QStringLiteral("/Second Tone.mp3"),
                           set + QStringLiteral("/Set Start.flac"), set + QStringLiteral("/Warmup/Warm Tone.ogg")}));

    // First start: the engine comes up beside the program; files, then a folder, are imported.
    const Finished first = box.run(testHarnessBinary(),
                                   {QStringLiteral("import"), loose, QStringLiteral("Opening Tone.wav"),
                                    QStringLiteral("Second Tone.mp3"), QStringLiteral("--"), set, QStringLiteral("4")});
    ASSERT_EQ(first.exitCode, 0) << first.describe().toStdString();
    EXPECT_TRUE(first.log.contains(QStringLiteral("[Engine] Proceso lanzado"))) << "the program started its engine";
    const QJsonObject imported = parsed(first.line(QStringLiteral("REPORT ")));
    const QJsonArray tracks = imported.value(QStringLiteral("tracks")).toArray();
    ASSERT_EQ(tracks.size(), 4) << first.describe().toStdString();
    for (const QJsonValue& t : tracks) {
        EXPECT_EQ(t[QStringLiteral("source")].toString(), QStringLiteral("mirevo_engine"))
            << t[QStringLiteral("file")].toString().toStdString();
    }
    EXPECT_EQ(imported.value(QStringLiteral("overrides")).toObject().size(), 1);
    const QJsonArray folders = imported.value(QStringLiteral("folders")).toArray();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[0].toObject(),
              (QJsonObject{{"name", "Set"}, {"parent", ""}, {"tracks", QJsonArray{"Set Start.flac"}}}));
    EXPECT_EQ(folders[1].toObject(),
              (QJsonObject{{"name", "Warmup"}, {"parent", "Set"}, {"tracks", QJsonArray{"Warm Tone.ogg"}}}));

    // The program itself, left running on the library: it finds the engine already serving.
    QProcess running;
    running.setProcessEnvironment(box.environment(QStringLiteral("en")));
    running.setProcessChannelMode(QProcess::MergedChannels);
    mirevo::test::endWithTheTests(running);
    running.start(testProgramBinary(), QStringList{});
    QByteArray runningLog;
    while (!runningLog.contains("[Main] Motor local activo") && running.waitForReadyRead(60000)) {
        runningLog += running.readAll();
    }
    ASSERT_TRUE(runningLog.contains("[Main] Motor local activo")) << runningLog.toStdString();
    EXPECT_FALSE(runningLog.contains("[Engine] Proceso lanzado")) << "one engine for the machine";

    // A second copy on the same library says so in the user's language, opens nothing, starts
    // nothing.
    for (const auto& [language, text] : {std::pair{"en", "Mirevo Pro is already running."},
                                         std::pair{"es", "Mirevo Pro ya se está ejecutando."}}) {
        SCOPED_TRACE(language);
        const Finished second =
            box.run(testHarnessBinary(), {QStringLiteral("second")}, QString::fromLatin1(language));
        EXPECT_EQ(second.exitCode, 1) << second.describe().toStdString();
        EXPECT_EQ(second.line(QStringLiteral("MESSAGE ")), QString::fromUtf8(text));
        EXPECT_FALSE(second.log.contains(QStringLiteral("[Engine]"))) << second.describe().toStdString();
        EXPECT_FALSE(second.out.contains(QStringLiteral("REPORT")));
    }

    // Killed, the running copy leaves its lock behind; the next start takes it over and shows
    // the library, its edits and its folders as the first start left them.
    running.kill();
    ASSERT_TRUE(running.waitForFinished(10000));
    EXPECT_TRUE(QFile::exists(QDir(box.dataFolder()).filePath(QString::fromLatin1(ProgramLock::kFileName))));
    const Finished again = box.run(testHarnessBinary(), {QStringLiteral("report")});
    ASSERT_EQ(again.exitCode, 0) << again.describe().toStdString();
    EXPECT_TRUE(again.log.contains(QStringLiteral("[Engine] Motor ya corriendo")));
    EXPECT_EQ(parsed(again.line(QStringLiteral("REPORT "))), imported) << again.describe().toStdString();
}

// A library whose store cannot be opened (the drive of its folder became read-only, or is full)
// is refused at once, with the cause, in the language the user chose in it, or else the system's.
TEST(ProgramEndToEnd, AStoreThatCannotBeOpenedIsRefusedInTheInterfaceLanguage) {
    const struct {
        const char* system;
        const char* chosen; // in the store; none: the system's language
        bool full;          // else read-only
        const char* text;
    } cases[] = {
        {"en", nullptr, false, "The library store could not be opened: the drive is read-only"},
        {"en", "es", false, "No se pudo abrir el almacén de la biblioteca: la unidad es de solo lectura"},
        {"es", nullptr, false, "No se pudo abrir el almacén de la biblioteca: la unidad es de solo lectura"},
        {"en", nullptr, true, "The library store could not be opened: the disk is full"},
        {"en", "es", true, "No se pudo abrir el almacén de la biblioteca: el disco está lleno"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + "/" + (c.chosen ? c.chosen : "-") +
                     (c.full ? " full" : " read-only"));
        ProgramSandbox box;
        ASSERT_TRUE(QDir().mkpath(box.dataFolder()));
        SmallFilesystem folder(1024, box.dataFolder());
        if (!folder.available()) {
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        }
        {
            auto store = SqlitePreferenceStore::open(folder.filePath(QStringLiteral("preferences.sqlite")));
            if (c.chosen) {
                QCoro::waitFor(store->setString(QString::fromLatin1(LocaleNotifier::kPrefKey),
                                                QString::fromLatin1(c.chosen)));
            }
            store->flush();
        }
        if (c.full) {
            folder.fill();
        } else {
            folder.makeReadOnly();
        }
        const Finished refused =
            box.run(testHarnessBinary(), {QStringLiteral("second")}, QString::fromLatin1(c.system));
        EXPECT_EQ(refused.exitCode, 1) << refused.describe().toStdString();
        EXPECT_EQ(refused.line(QStringLiteral("MESSAGE ")), QString::fromUtf8(c.text))
            << refused.describe().toStdString();
    }
}

// A library written by a newer version is refused with what the store said, after the window that
// showed while it was read has gone, and is left as it was.
TEST(ProgramEndToEnd, AStoreOfANewerVersionIsRefusedAndLeftAsItWas) {
    ProgramSandbox box;
    ASSERT_TRUE(QDir().mkpath(box.dataFolder()));
    const QString path = QDir(box.dataFolder()).filePath(QStringLiteral("preferences.sqlite"));
    {
        auto store = SqlitePreferenceStore::open(path);
        QCoro::waitFor(store->setString(QStringLiteral("a.key"), QStringLiteral("kept")));
        store->flush();
    }
    const auto userVersion = [&path](const char* set) {
        sqlite3* db = nullptr;
        int version = -1;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            if (set) {
                sqlite3_exec(db, set, nullptr, nullptr, nullptr);
            }
            sqlite3_stmt* read = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &read, nullptr) == SQLITE_OK &&
                sqlite3_step(read) == SQLITE_ROW) {
                version = sqlite3_column_int(read, 0);
            }
            sqlite3_finalize(read);
        }
        sqlite3_close_v2(db);
        return version;
    };
    const int layout = userVersion(nullptr);
    ASSERT_EQ(userVersion("PRAGMA user_version = 99"), 99);

    const Finished refused = box.run(testHarnessBinary(), {QStringLiteral("second")});
    EXPECT_EQ(refused.exitCode, 1) << refused.describe().toStdString();
    EXPECT_EQ(refused.line(QStringLiteral("MESSAGE ")),
              QStringLiteral("The library store could not be opened: Preference store: %1 was written by a newer "
                             "version (layout 99)")
                  .arg(path))
        << refused.describe().toStdString();
    EXPECT_EQ(userVersion(nullptr), 99);
    ASSERT_EQ(userVersion(QByteArray("PRAGMA user_version = " + QByteArray::number(layout)).constData()), layout);
    EXPECT_EQ(SqlitePreferenceStore::open(path)->getString(QStringLiteral("a.key")), QStringLiteral("kept"));
}

// A second copy refuses in the language the DJ chose in the library the first copy holds, even
// against the computer's own: what the running copy wrote last counts (it may still be in the
// store's write-ahead log), not only what the store file held when it was opened.
TEST(ProgramEndToEnd, ASecondCopyRefusesInTheLanguageChosenInTheLibrary) {
    const struct {
        const char* system;
        const char* chosen;
        const char* text;
    } cases[] = {
        {"es", "en", "Mirevo Pro is already running."},
        {"en", "es", "Mirevo Pro ya se está ejecutando."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + "/" + c.chosen);
        ProgramSandbox box;
        ASSERT_TRUE(QDir().mkpath(box.dataFolder()));
        // The running copy: it holds the library's lock and its store, in which the language
        // was just chosen.
        ProgramLock running(box.dataFolder());
        ASSERT_EQ(running.acquire(), ProgramLock::State::held);
        auto store = SqlitePreferenceStore::open(QDir(box.dataFolder()).filePath(QStringLiteral("preferences.sqlite")),
                                                 programStoreOptions());
        QCoro::waitFor(store->setString(QString::fromLatin1(LocaleNotifier::kPrefKey), QString::fromLatin1(c.chosen)));
        const Finished second =
            box.run(testHarnessBinary(), {QStringLiteral("second")}, QString::fromLatin1(c.system), 30000);
        EXPECT_EQ(second.exitCode, 1) << second.describe().toStdString();
        EXPECT_EQ(second.line(QStringLiteral("MESSAGE ")), QString::fromUtf8(c.text)) << second.describe().toStdString();
    }
}

// Starts the program on the sandbox's store and kills it (SIGKILL) once `reached` says so, or
// once it has shown no progress in its data folder for two minutes.
void startAndKillWhen(ProgramSandbox& box, const std::function<bool()>& reached) {
    QProcess running;
    running.setProcessEnvironment(box.environment(QStringLiteral("en")));
    running.setProcessChannelMode(QProcess::MergedChannels);
    mirevo::test::endWithTheTests(running);
    running.start(testProgramBinary(), QStringList{});
    // Looked at every millisecond: the moment to kill is a short stretch of the program's work.
    (void)waitWhileProgressing([&] { return running.state() == QProcess::NotRunning || reached(); },
                               [&] { return folderProgress(box.dataFolder()); }, 120000, 1);
    ::kill(pid_t(running.processId()), SIGKILL);
    running.waitForFinished(10000);
    box.noteEngine(QString::fromUtf8(running.readAll()));
}

// What a conversion of a library stored as one text copies beside the store while it runs.
QStringList conversionCopies(const ProgramSandbox& box) {
    return QDir(box.dataFolder()).entryList({QStringLiteral("preferences.sqlite-converting-*")}, QDir::Files);
}

// A library that the version before left with its waveform points inside its records, or the one
// before that as one text: the first start shows it and moves the points apart from the records,
// and every waveform reads the same afterwards and at the next start. A first start killed during
// the move loses nothing, and the next start finishes the move; one killed while it converts the
// text leaves the text as it was, which the next start converts.
TEST(ProgramEndToEnd, TheWaveformPointsOfALibraryStoredBeforeMoveApartWithoutChangingAWaveform) {
    const struct {
        const char* name;
        int tracks;
        bool killedDuringTheMove;
        bool wholeText;
    } cases[] = {
        {"a first start", 300, false, false},
        {"a first start killed during the move", 3000, true, false},
        {"a first start on one text", 300, false, true},
        {"a first start on one text killed during the conversion", 3000, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSandbox box;
        ASSERT_TRUE(QDir().mkpath(box.dataFolder()));
        const QString store = QDir(box.dataFolder()).filePath(QStringLiteral("preferences.sqlite"));
        const QString before = box.path(QStringLiteral("before.sqlite"));
        const QByteArray library = writeInlineStore(before, c.tracks, c.wholeText);
        ASSERT_EQ(libraryRows(before), (LibraryRows{c.wholeText ? 0 : c.tracks, 0, 0}));
        copyStore(before, store);

        if (c.killedDuringTheMove && c.wholeText) {
            // Killed while the conversion writes (its journal grows, the file still holds no
            // entry); a start that converted it all before it could be killed is tried again.
            const auto journalBytes = [&] { return QFileInfo(store + QStringLiteral("-wal")).size(); };
            constexpr qint64 kWriting = 8 * 1024 * 1024;
            bool killedConverting = false;
            for (int attempt = 0; attempt < 5 && !killedConverting; ++attempt) {
                copyStore(before, store);
                startAndKillWhen(box, [&] { return journalBytes() >= kWriting; });
                killedConverting = journalBytes() >= kWriting && libraryRows(store).records == 0;
            }
            ASSERT_TRUE(killedConverting) << "every start converted the text before it was killed";
            EXPECT_EQ(libraryRows(store), (LibraryRows{0, 0, 0}));
            EXPECT_TRUE(logicalLibrary(store) == library) << "the kill lost waveforms";
        } else if (c.killedDuringTheMove) {
            // Killed once the first of the points are stored apart, before the last are; a start
            // that moved them all before it could be killed is tried again on the store as before.
            LibraryRows left;
            for (int attempt = 0; attempt < 5 && (left.points == 0 || left.points == c.tracks); ++attempt) {
                copyStore(before, store);
                startAndKillWhen(box, [&] { return libraryRows(store).points > 0; });
                left = libraryRows(store);
                EXPECT_EQ(left.marked, left.points) << "a record names points its file does not hold";
            }
            ASSERT_GT(left.points, 0) << "the killed start moved nothing apart";
            ASSERT_LT(left.points, c.tracks) << "every start moved all the points before it was killed";
            EXPECT_TRUE(logicalLibrary(store) == library) << "the kill lost waveforms";
        }

        for (const char* start : {"the start that moves the points", "the next start"}) {
            SCOPED_TRACE(start);
            const Finished shown = box.run(testHarnessBinary(), {QStringLiteral("library")});
            ASSERT_EQ(shown.exitCode, 0) << shown.describe().toStdString();
            const QJsonObject report = parsed(shown.line(QStringLiteral("REPORT ")));
            EXPECT_EQ(report.value(QStringLiteral("tracks")).toArray().size(), c.tracks);
            EXPECT_EQ(report.value(QStringLiteral("rows")).toInt(), c.tracks);
            EXPECT_EQ(libraryRows(store), (LibraryRows{c.tracks, c.tracks, c.tracks}));
            const QByteArray read = logicalLibrary(store);
            EXPECT_EQ(read.size(), library.size());
            EXPECT_TRUE(read == library) << "a waveform changed";
            EXPECT_TRUE(conversionCopies(box).isEmpty());
        }
    }
}

// The window comes with its loading screen, and goes on drawing it, while the store is still
// being read (the read is held until the window has drawn its spinner three times), and the
// library's rows follow once the read is let go. A window closed while the store is read ends
// the program there: the store never ran, so a library of the earlier layout is left as it was
// (its points still inside the records) and the next start shows all of it.
TEST(ProgramEndToEnd, TheWindowShowsBeforeTheStoreIsReadAndOneClosedMeanwhileLeavesTheStoreAsItWas) {
    constexpr int kTracks = 300;
    ProgramSandbox box;
    ASSERT_TRUE(QDir().mkpath(box.dataFolder()));
    const QString store = QDir(box.dataFolder()).filePath(QStringLiteral("preferences.sqlite"));
    const QString before = box.path(QStringLiteral("before.sqlite"));
    const QByteArray library = writeInlineStore(before, kTracks);
    copyStore(before, store);

    const Finished closed = box.run(testHarnessBinary(), {QStringLiteral("closed-while-reading")});
    EXPECT_EQ(closed.exitCode, 0) << closed.describe().toStdString();
    EXPECT_TRUE(closed.line(QStringLiteral("HELD shown")).has_value()) << closed.describe().toStdString();
    EXPECT_TRUE(closed.line(QStringLiteral("CLOSED")).has_value()) << closed.describe().toStdString();
    EXPECT_FALSE(closed.line(QStringLiteral("FAIL")).has_value()) << closed.describe().toStdString();
    EXPECT_EQ(libraryRows(store), (LibraryRows{kTracks, 0, 0}));
    EXPECT_TRUE(logicalLibrary(store) == library) << "the closed start changed the library";
    EXPECT_TRUE(conversionCopies(box).isEmpty());

    const Finished held = box.run(testHarnessBinary(), {QStringLiteral("held")});
    ASSERT_EQ(held.exitCode, 0) << held.describe().toStdString();
    EXPECT_TRUE(held.line(QStringLiteral("HELD shown")).has_value()) << held.describe().toStdString();
    const QJsonObject report = parsed(held.line(QStringLiteral("REPORT ")));
    EXPECT_EQ(report.value(QStringLiteral("tracks")).toArray().size(), kTracks);
    EXPECT_EQ(report.value(QStringLiteral("rows")).toInt(), kTracks);
    EXPECT_EQ(libraryRows(store), (LibraryRows{kTracks, kTracks, kTracks}));
    EXPECT_TRUE(logicalLibrary(store) == library) << "a waveform changed";
}

} // namespace

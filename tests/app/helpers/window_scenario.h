#pragma once

// The program as built, in a window on an X server of its own, driven with the pointer and the
// keyboard as a DJ would. Each scenario prepares a library in a data folder of its own through the
// program's own stores, closes the window with its close button (the program's own closing
// sequence) and checks what the store kept and what the screen showed.

#include "analysis/audio_fixtures.h"
#include "support/child_processes.h"
#include "library/library_fixture.h"
#include "models/saved_session.h"
#include "platform/app_root.h"
#include "platform/sqlite_preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "services/folders_service.h"
#include "support/build_paths.h"
#include "support/progress_wait.h"
#include "support/x_display.h"
#include "ui/desktop/onboarding/desktop_onboarding.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <signal.h>

namespace window_scenario {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The program's window fills this screen exactly: it opens at 1400 x 900 and, with no window
// manager on the server to maximise it, stays so.
inline const QSize kScreen(1400, 900);

inline int unusedLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The program on its own data folder, shown on a display of its own.
class WindowScenario : public ::testing::Test {
protected:
    void SetUp() override {
        const QString missing = XDisplay::missingTools();
        if (!missing.isEmpty()) {
            GTEST_SKIP() << "needs an X server and input tools to drive the window; missing: " << missing.toStdString()
                         << " (packages xvfb, xdotool, imagemagick)";
        }
        if (kSanitized) {
            GTEST_SKIP() << "the window scenarios run in the normal build: under the sanitizers the program starts "
                            "and paints several times slower, and the timed input of a person turns flaky";
        }
        m_display = std::make_unique<XDisplay>(kScreen);
        ASSERT_TRUE(m_display->isRunning()) << "Xvfb did not start";
        m_port = unusedLoopbackPort();
    }

    void TearDown() override {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(5000);
        }
        if (m_enginePid > 0) {
            ::kill(pid_t(m_enginePid), SIGTERM);
        }
        m_display.reset();
    }

    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data")); }
    QString storePath() const { return QDir(dataFolder()).filePath(QStringLiteral("preferences.sqlite")); }
    const XDisplay& display() const { return *m_display; }

    // Writes a library into the store before the program starts, through the program's own stores.
    void prepare(const std::function<QCoro::Task<>(AppRoot&)>& fill) {
        AppRoot root(SqlitePreferenceStore::open(storePath()));
        QCoro::waitFor(root.prefs().setBool(QString::fromLatin1(DesktopOnboarding::kCompletedKey), true));
        QCoro::waitFor(fill(root));
    }

    // Reads what the program left in the store after it closed.
    void inspect(const std::function<QCoro::Task<>(AppRoot&)>& read) {
        AppRoot root(SqlitePreferenceStore::open(storePath()));
        QCoro::waitFor(read(root));
    }

    void start(const QString& language = QStringLiteral("en")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        m_display->addTo(env);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.*=false"));
        env.insert(QStringLiteral("MIREVO_DATA_DIR"), dataFolder());
        env.insert(QStringLiteral("MIREVO_LOCAL_ENGINE_URL"), QStringLiteral("http://127.0.0.1:%1").arg(m_port));
        env.insert(QStringLiteral("MIREVO_ENGINE_PORT"), QString::number(m_port));
        env.insert(QStringLiteral("MIREVO_ENGINE_DATA_DIR"), m_dir.filePath(QStringLiteral("engine")));
        for (const char* name : {"MIREVO_LAN_SERVER_URL", "MIREVO_CLOUD_URL", "MIREVO_DEV_ENGINE_LOCATIONS",
                                 "MIREVO_QUIET_LOG", "LC_ALL", "LC_MESSAGES"}) {
            env.remove(QString::fromLatin1(name));
        }
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
            env.insert(QString::fromLatin1(name), m_dir.filePath(QStringLiteral("home/") + QString::fromLatin1(name)));
        }
        env.insert(QStringLiteral("LANGUAGE"), language);
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        // A test machine has no sound device: tracks play to nothing.
        env.insert(QStringLiteral("MIREVO_AUDIO_OUTPUT"), QStringLiteral("null"));
        for (const QString& name : m_environment.keys()) {
            env.insert(name, m_environment.value(name));
        }
        m_program = std::make_unique<QProcess>();
        m_program->setProcessEnvironment(env);
        m_program->setProcessChannelMode(QProcess::MergedChannels);
        mirevo::test::endWithTheTests(*m_program);
        m_program->start(testProgramBinary(), QStringList{});
        ASSERT_TRUE(m_program->waitForStarted(60000));
        std::optional<QString> window;
        ASSERT_TRUE(waitFor([&] {
            window = m_display->waitForWindow(QStringLiteral("^Mirevo Pro$"), 1000);
            return window.has_value() || m_program->state() == QProcess::NotRunning;
        })) << log().toStdString();
        ASSERT_TRUE(window) << log().toStdString();
        m_window = *window;
        // The stores load behind a spinner; the library shows a moment later.
        settle(2500);
    }

    // What the program shows of its progress: its log, what it writes to its data folder and to
    // its engine's.
    QByteArray progress() {
        return QByteArray::number(log().size()) + folderProgress(dataFolder()) +
               folderProgress(m_dir.filePath(QStringLiteral("engine")));
    }

    // Waits for `condition`, running the event loop; false only once the program has shown no
    // progress for `idleMs` (a hang), however long a slow machine takes while it works.
    bool waitFor(const std::function<bool()>& condition, int idleMs = 60000, int pollMs = 250) {
        return waitWhileProgressing(condition, [this] { return progress(); }, idleMs, pollMs);
    }

    // The screen once `shown` holds of it and `area` stayed the same between two looks a second
    // apart (the engine's analysis fills cells a moment after rows come); a null image once the
    // program has shown no progress for a minute.
    QImage settledScreen(QRect area, const std::function<bool(const QImage&)>& shown, QSize screen = kScreen) {
        QImage previous;
        QImage settled;
        (void)waitFor([&] {
            QImage shot = m_display->grab();
            if (shot.size() != screen) {
                return false;
            }
            if (shown(shot) && !previous.isNull() && shot.copy(area) == previous.copy(area)) {
                settled = std::move(shot);
                return true;
            }
            previous = std::move(shot);
            return false;
        }, 60000, 1000);
        return settled;
    }

    // Lets the program work (paint, load, animate) for at least `ms`, then on until it has gone
    // quiet: on a slow or busy machine it answers the last input later, and the next input must
    // not overtake it. Quiet is a fifth of a core or less over a fifth of a second (a playing
    // track's position and meters go on); after half a minute of work the scenario goes on anyway.
    void settle(int ms) {
        QTest::qWait(ms);
        if (!m_program || m_program->state() != QProcess::Running) {
            return;
        }
        constexpr qint64 kQuietTicks = 4; // of the system's 100 a second
        const qint64 pid = m_program->processId();
        qint64 before = processorTicks(pid);
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 30000) {
            QTest::qWait(200);
            const qint64 now = processorTicks(pid);
            if (now < 0 || now - before <= kQuietTicks) {
                return;
            }
            before = now;
        }
    }

    QString log() {
        if (m_program) {
            m_log += QString::fromUtf8(m_program->readAll());
        }
        const QRegularExpressionMatch launched =
            QRegularExpression(QStringLiteral("\\[Engine\\] Proceso lanzado \\(PID: (\\d+)\\)")).match(m_log);
        if (launched.hasMatch()) {
            m_enginePid = launched.captured(1).toLongLong();
        }
        return m_log;
    }

    // As a window manager would resize it; the window stays at the screen's top left.
    bool resizeWindow(QSize size) {
        return m_display->xdotool({QStringLiteral("windowsize"), m_window, QString::number(size.width()),
                                   QString::number(size.height())});
    }

    // The title bar's own close button, top right: the program's closing sequence, then the end.
    // A click that met the fading end of a dialog over the window does nothing; as a person would,
    // it is given again while the window stays (a close under way ignores another).
    void closeNormally(QSize window = kScreen) {
        bool finished = false;
        for (int click = 0; click < 3 && !finished; ++click) {
            ASSERT_TRUE(m_display->click(QPoint(window.width() - 23, 20)));
            if (click < 2) {
                finished = m_program->waitForFinished(8000);
            } else {
                // The close writes the saves and may wait on a sync within its own budget.
                finished = waitFor([this] { return m_program->state() == QProcess::NotRunning; }, 45000);
            }
        }
        ASSERT_TRUE(finished) << log().toStdString();
        log();
        EXPECT_EQ(m_program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_program->exitCode(), 0) << m_log.toStdString();
    }

    QTemporaryDir m_dir;
    // Set for the program over everything above (a cloud backend, a home of its own).
    QProcessEnvironment m_environment;
    std::unique_ptr<XDisplay> m_display;
    std::unique_ptr<QProcess> m_program;
    QString m_log;
    QString m_window;
    int m_port = 0;
    qint64 m_enginePid = 0;
};

// A scenario that imports audio made by ffmpeg, which the engine the program starts analyses.
class AudioWindowScenario : public WindowScenario {
protected:
    void SetUp() override {
        WindowScenario::SetUp();
        if (!IsSkipped() && QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
            GTEST_SKIP() << "needs ffmpeg to make the audio to import";
        }
    }
};

// A scenario whose pictures are kept for each language: the program in English and in Spanish.
class WindowScenarioInLanguage : public WindowScenario, public ::testing::WithParamInterface<const char*> {
protected:
    QString language() const { return QString::fromLatin1(GetParam()); }
    void startInLanguage() { start(language()); }
    QString shot(const char* what) const { return QStringLiteral("scenario_%1_%2").arg(QString::fromLatin1(what), language()); }
};

// Track i of the prepared library: "Track i" by "Artist i", the newest first.
inline TrackSpec scenarioTrack(int i) {
    TrackSpec spec;
    spec.id = QStringLiteral("t%1").arg(i);
    spec.title = QStringLiteral("Track %1").arg(i);
    spec.artist = QStringLiteral("Artist %1").arg(i);
    spec.bpm = 120 + i;
    spec.minutesAgo = i;
    return spec;
}

inline QCoro::Task<> addTracks(AppRoot& root, int count) {
    AnalysisMap map;
    for (int i = 0; i < count; ++i) {
        const TrackSpec spec = scenarioTrack(i);
        map.insert(spec.id, makeTrackAnalysis(spec));
    }
    co_await root.prefs().setStringUtf8(QStringLiteral("analysis_cache_v1"), AnalysisCacheNotifier::encode(map, {}));
}

inline QCoro::Task<QString> addFolder(AppRoot& root, const QString& name) {
    const LibraryFolder folder = co_await root.get<FoldersService>().createFolder(name);
    co_return folder.id;
}

// A saved session of `count` tracks of addTracks from the `first`, in their order, opened last.
inline SavedSession warmupSession(int count, int first = 0) {
    QList<TrackMeta> tracks;
    for (int i = first; i < first + count; ++i) {
        const TrackSpec spec = scenarioTrack(i);
        tracks.append(TrackMeta::fromAnalysis(spec.id, *makeTrackAnalysis(spec)));
    }
    return SavedSession(QStringLiteral("1700000000000"), QStringLiteral("Warmup"), Timestamp::now(), tracks);
}

inline QCoro::Task<> addSession(AppRoot& root, SavedSession session) {
    QStringList stored;
    stored.append(QString::fromUtf8(session.toJson()));
    co_await root.prefs().setStringList(QStringLiteral("saved_sessions"), stored);
    co_await root.prefs().setString(QStringLiteral("flow_last_session_id"), session.id);
}

// The first `count` tracks of addTracks and the saved session, opened last.
inline std::function<QCoro::Task<>(AppRoot&)> tracksAndSession(int count, SavedSession session) {
    return [count, session = std::move(session)](AppRoot& root) -> QCoro::Task<> {
        co_await addTracks(root, count);
        co_await addSession(root, session);
    };
}

inline QCoro::Task<QStringList> foldersOf(AppRoot& root, QString trackId) {
    FoldersService& folders = root.get<FoldersService>();
    co_await folders.load();
    co_return folders.getFoldersForTrack(trackId);
}

// Places on the 1400 x 900 window (the library page as it opens).
inline const QPoint kFirstRowTitle(531, 136);
inline const QPoint kFirstFolderRow(142, 200);
inline const QPoint kFlowPageButton(35, 332);

} // namespace window_scenario

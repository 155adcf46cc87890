// The program as built, stopped without warning the moment it tells the DJ that a selection was
// added to a new session: what it told must already be stored.

#include "app/helpers/window_scenario.h"
#include "app/start_timeline.h"
#include "models/saved_session.h"
#include "providers/analysis_cache_provider.h"
#include "providers/saved_sessions_provider.h"
#include "support/scoped_env.h"
#include "ui/desktop/shell/notice_host.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <signal.h>

using namespace window_scenario;

namespace {

// Big enough that the copies are made in a worker and they and the set's write take a while after
// the tap (a notice told at the tap was seen before them in every run from this size on), small
// enough to load in a few seconds.
constexpr int kTracks = 4000;
// The dialog's "Create new session" button, with no session yet (the dialog in the window's middle).
const QPoint kCreateNewSession(700, 506);

const QStringList kWords{
    QStringLiteral("Velvet"),  QStringLiteral("Circuit"), QStringLiteral("Midnight"), QStringLiteral("Echo"),
    QStringLiteral("Solar"),   QStringLiteral("Drift"),   QStringLiteral("Neon"),     QStringLiteral("Harbour"),
    QStringLiteral("Static"),  QStringLiteral("Bloom"),   QStringLiteral("Tide"),     QStringLiteral("Cascade"),
    QStringLiteral("Ember"),   QStringLiteral("Prism"),   QStringLiteral("Hollow"),   QStringLiteral("Signal"),
    QStringLiteral("Orbit"),   QStringLiteral("Mirage"),  QStringLiteral("Copper"),   QStringLiteral("Lantern"),
    QStringLiteral("Quartz"),  QStringLiteral("Nomad"),   QStringLiteral("Vapour"),   QStringLiteral("Ridge"),
    QStringLiteral("Cinder"),  QStringLiteral("Pulse"),   QStringLiteral("Meridian"), QStringLiteral("Saffron"),
    QStringLiteral("Granite"), QStringLiteral("Aurora"),  QStringLiteral("Fathom"),   QStringLiteral("Kestrel")};
const QStringList kGenres{
    QStringLiteral("Techno"),      QStringLiteral("House"),      QStringLiteral("Deep House"),
    QStringLiteral("Tech House"),  QStringLiteral("Progressive"), QStringLiteral("Trance"),
    QStringLiteral("Drum & Bass"), QStringLiteral("Dubstep"),     QStringLiteral("Breaks"),
    QStringLiteral("Minimal"),     QStringLiteral("Electro"),     QStringLiteral("Disco"),
    QStringLiteral("Afro House"),  QStringLiteral("Garage"),      QStringLiteral("Ambient"),
    QStringLiteral("Hard Techno")};
const QStringList kKeys{QStringLiteral("1A"), QStringLiteral("2B"), QStringLiteral("3A"), QStringLiteral("4B"),
                        QStringLiteral("5A"), QStringLiteral("6B"), QStringLiteral("7A"), QStringLiteral("8B"),
                        QStringLiteral("9A"), QStringLiteral("10B"), QStringLiteral("11A"), QStringLiteral("12B")};

QString word(int i) {
    return kWords.at(i % kWords.size());
}

// Track i of a library whose titles and artists differ from track to track, as a DJ's do, its
// file in `music`.
TrackSpec distinctTrack(int i, const QString& music) {
    TrackSpec spec;
    spec.id = QStringLiteral("lib%1").arg(i);
    spec.path = QDir(music).filePath(spec.id + QStringLiteral(".mp3"));
    const int n = int(kWords.size());
    spec.title = word(i) + QLatin1Char(' ') + word(i / n + 7) +
                 (i % 3 == 0 ? QStringLiteral(" (Extended Mix)") : i % 3 == 1 ? QStringLiteral(" (Dub)") : QString()) +
                 QStringLiteral(" %1").arg(i / (n * n));
    spec.artist = QStringLiteral("%1 %2").arg(word(i * 7 + 3), word(i / 5));
    spec.genre = kGenres.at(i % kGenres.size());
    spec.bpm = 90 + (i * 37) % 85;
    spec.camelot = kKeys.at((i * 5) % kKeys.size());
    spec.energy = 1 + i % 10;
    spec.minutesAgo = i;
    return spec;
}

// The files are there (a missing file's menu offers no "Add to session"); nothing plays them.
QCoro::Task<> addDistinctTracks(AppRoot& root, int count, QString music) {
    QDir().mkpath(music);
    AnalysisMap map;
    for (int i = 0; i < count; ++i) {
        const TrackSpec spec = distinctTrack(i, music);
        QFile file(spec.path);
        if (!file.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write " << spec.path.toStdString();
            co_return;
        }
        map.insert(spec.id, makeTrackAnalysis(spec));
    }
    co_await root.prefs().setStringUtf8(QString::fromLatin1(AnalysisCacheNotifier::kStorageKey),
                                        AnalysisCacheNotifier::encode(map, {}));
}

// The whole library selected with Ctrl+A, its menu's "Add to session" (the sixth entry for
// several tracks), a new session named and created with Enter; the program is killed the moment
// it tells "… tracks added to …". A fresh reader of its store finds the session with every track.
TEST_F(WindowScenario, AKillRightAfterTheAddedNoticeKeepsEveryTrackOfTheNewSession) {
    const QString music = m_dir.filePath(QStringLiteral("music"));
    prepare([&music](AppRoot& root) -> QCoro::Task<> { co_await addDistinctTracks(root, kTracks, music); });
    const QString name = QStringLiteral("Big Room Friday");
    const QString added = QLatin1String(NoticeHost::kLogLine) + QString::number(kTracks) +
                          QStringLiteral(" tracks added to \"") + name + QLatin1Char('"');
    {
        const ScopedEnv notices("MIREVO_NOTICE_LOG", "1");
        const ScopedEnv startLog("MIREVO_START_LOG", "1");
        start();
    }
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(waitFor([this] { return log().contains(QLatin1String(StartTimeline::kFirstRowsLine)); }))
        << log().toStdString();
    settle(500);

    // Killed from the handler that reads the line, before anything else of the test runs.
    bool killed = false;
    QObject::connect(m_program.get(), &QProcess::readyRead, m_program.get(), [&] {
        if (!killed && log().contains(added)) {
            killed = true;
            ::kill(pid_t(m_program->processId()), SIGKILL);
        }
    });

    ASSERT_TRUE(display().click(kFirstRowTitle));
    settle(300);
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    settle(500);
    ASSERT_TRUE(display().key(QStringLiteral("shift+F10")));
    settle(600);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(display().key(QStringLiteral("Down")));
        settle(150);
    }
    display().saveScreenshot(QStringLiteral("scenario_add_to_session_menu"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    settle(1000);
    // "Create new session", then its name and Enter ("Create and add").
    ASSERT_TRUE(display().click(kCreateNewSession));
    settle(600);
    ASSERT_TRUE(display().type(name));
    settle(300);
    display().saveScreenshot(QStringLiteral("scenario_add_to_session_named"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));

    ASSERT_TRUE(waitFor([&] { return killed || m_program->state() == QProcess::NotRunning; }))
        << "no notice " << added.toStdString() << "; " << log().toStdString();
    ASSERT_TRUE(killed) << "the program ended before its notice; " << log().toStdString();
    ASSERT_TRUE(waitFor([this] { return m_program->state() == QProcess::NotRunning; }));
    EXPECT_EQ(m_program->exitStatus(), QProcess::CrashExit);

    QStringList libraryIds;
    QList<SavedSession> sessions;
    inspect([&](AppRoot& root) -> QCoro::Task<> {
        co_await root.get<AnalysisCacheNotifier>().loadFromDisk();
        for (const auto& entry : root.get<AnalysisCacheNotifier>().state()) {
            libraryIds.append(entry.key);
        }
        co_await root.get<SavedSessionsNotifier>().loadFromDisk();
        sessions = root.get<SavedSessionsNotifier>().state();
    });
    ASSERT_EQ(libraryIds.size(), kTracks);
    ASSERT_EQ(sessions.size(), 1) << "the session told of is not stored";
    EXPECT_EQ(sessions.at(0).name, name);
    QSet<QString> inSession;
    for (const TrackMeta& track : sessions.at(0).tracks) {
        inSession.insert(track.id);
    }
    EXPECT_EQ(sessions.at(0).tracks.size(), kTracks);
    EXPECT_EQ(inSession, QSet<QString>(libraryIds.begin(), libraryIds.end()));
}

} // namespace

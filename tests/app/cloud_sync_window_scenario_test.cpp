// Two computers of one DJ, each the program as built in a window on a display, a data folder and a
// home of its own, syncing through the stand-in backend run as its own program. The DJ syncs with
// the sidebar's cloud and closes each window with its close button (a change still pending is
// sent as the window closes). What each sync did is read from the program's own log, what each
// computer kept from its store once its program ended.

#include "analysis/audio_fixtures.h"
#include "app/helpers/window_scenario.h"
#include "providers/analysis_cache_provider.h"
#include "providers/listen_history_provider.h"
#include "providers/track_overrides_provider.h"
#include "support/backend_program.h"
#include "support/build_paths.h"
#include "support/companion_app.h"
#include "support/folder_copy.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace cloud_sync_window_scenario_test {

using namespace window_scenario;

const QString kSyncKey = QStringLiteral("window-scenario-sync-key-not-a-secret");
// The cloud in the sidebar, above Suggest: a click syncs now.
const QPoint kSyncButton(16, 589);
// The Detections tab in the History page's header.
const QPoint kDetectionsTab(531, 61);
// On the Detections tab: the first card, "Delete" in the menu a right click on it opens (from the
// click), "Clear history" and the "Delete all" of the question it asks.
const QPoint kFirstDetectionCard(714, 166);
const QPoint kCardMenuDelete(54, 243);
const QPoint kClearHistoryButton(1321, 105);
const QPoint kDeleteAllButton(822, 493);

// What one sync did, as the program logs it at its end.
struct SyncOutcome {
    int pulled = -1;
    int pushed = -1;
    // The news dialog was asked ("News from another computer" and the like).
    bool announced = false;
    bool operator==(const SyncOutcome&) const = default;
};

void PrintTo(const SyncOutcome& o, std::ostream* out) {
    *out << "{pulled " << o.pulled << ", pushed " << o.pushed << (o.announced ? ", news asked}" : "}");
}

// The news dialog's Sync button: the lowest block of solid amber in the middle of the screen, where
// the dialog's card stands (its tiles' counts may be amber too, above it).
std::optional<QPoint> newsSyncButton(const QImage& screen) {
    if (screen.isNull()) {
        return std::nullopt;
    }
    QList<QPoint> amber;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = screen.width() / 3; x < screen.width() * 2 / 3; ++x) {
            const QColor c = screen.pixelColor(x, y);
            if (std::abs(c.red() - 245) < 14 && std::abs(c.green() - 158) < 16 && c.blue() < 45) {
                amber.append(QPoint(x, y));
            }
        }
    }
    if (amber.isEmpty()) {
        return std::nullopt;
    }
    const int bottom = std::max_element(amber.begin(), amber.end(), [](QPoint p, QPoint q) { return p.y() < q.y(); })->y();
    QPoint sum;
    int count = 0;
    for (const QPoint p : amber) {
        if (p.y() > bottom - 30) {
            sum += p;
            ++count;
        }
    }
    if (count < 300) {
        return std::nullopt;
    }
    return sum / count;
}

// One computer: the program on a display, a data folder and a home of its own, its sync pointed
// at the backend.
class Computer : public WindowScenario {
public:
    explicit Computer(const QString& backendUrl) {
        SetUp();
        m_environment.insert(QStringLiteral("MIREVO_CLOUD_URL"), backendUrl);
        m_environment.insert(QStringLiteral("MIREVO_SYNC_KEY"), kSyncKey);
        m_environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
    }
    ~Computer() override { TearDown(); }
    void TestBody() override {}

    using WindowScenario::closeNormally;
    using WindowScenario::display;
    using WindowScenario::inspect;
    using WindowScenario::log;
    using WindowScenario::prepare;
    using WindowScenario::settle;
    using WindowScenario::start;
    using WindowScenario::waitFor;
    QString folder(const QString& name) const { return m_dir.filePath(name); }

    // A click on the cloud, then the sync's end in the log. A news dialog is answered with its
    // Sync button, as a DJ reading it would.
    SyncOutcome syncNow() {
        static const QRegularExpression ended(
            QStringLiteral("\\[CloudSync\\] (?:OK\\. Pulled: (\\d+), Pushed: (\\d+)|Error: )"));
        const qsizetype from = log().size();
        // A click the window met while still busy painting is given again once it is quiet.
        for (int click = 0; click < 3 && !log().mid(from).contains(QLatin1String("Iniciando sync completo")); ++click) {
            EXPECT_TRUE(display().click(kSyncButton));
            settle(500);
        }
        SyncOutcome outcome;
        QRegularExpressionMatch found;
        const bool done = waitFor([&] {
            found = ended.match(log().mid(from));
            outcome.announced = log().mid(from).contains(QLatin1String("[CloudSync] Cambios remotos detectados"));
            if (!found.hasMatch() && outcome.announced) {
                if (const std::optional<QPoint> button = newsSyncButton(display().grab())) {
                    (void)display().click(*button);
                    settle(500);
                }
            }
            return found.hasMatch();
        });
        EXPECT_TRUE(done) << "the sync never ended: " << log().mid(from).toStdString();
        EXPECT_TRUE(found.captured(1).size() > 0) << log().mid(from).toStdString();
        if (found.hasMatch() && !found.captured(1).isEmpty()) {
            outcome.pulled = found.captured(1).toInt();
            outcome.pushed = found.captured(2).toInt();
        }
        return outcome;
    }

    // The library page, its row `row` (from 0) selected by keys.
    void selectRow(int row) {
        for (const QString& keys : {QStringLiteral("ctrl+1"), QStringLiteral("Home")}) {
            ASSERT_TRUE(display().key(keys));
            settle(400);
        }
        for (int i = 0; i <= row; ++i) {
            ASSERT_TRUE(display().key(QStringLiteral("Down")));
            settle(200);
        }
    }

    // The track in the library's first row (Down from the top takes `row` + 1 rows), its genre
    // looked for in the edit dialog E opens and the second result chosen, saved with Ctrl+Enter;
    // waits for the edit's save.
    void editGenreOfRow(int row, const QString& search) {
        const qsizetype from = log().size();
        selectRow(row);
        ASSERT_TRUE(display().key(QStringLiteral("e")));
        settle(800);
        for (const QString& keys : {QStringLiteral("Tab"), QStringLiteral("Tab")}) {
            ASSERT_TRUE(display().key(keys));
            settle(250);
        }
        ASSERT_TRUE(display().type(search));
        settle(350);
        for (const QString& keys : {QStringLiteral("Return"), QStringLiteral("Right"), QStringLiteral("space"),
                                    QStringLiteral("ctrl+Return")}) {
            ASSERT_TRUE(display().key(keys));
            settle(250);
        }
        ASSERT_TRUE(waitFor([&] { return log().mid(from).contains(QLatin1String("markLocalChange")); }))
            << "the edit was not stored: " << log().mid(from).toStdString();
        settle(500);
    }

    // The program's next start without a backend to sync with, or with this one.
    void syncWith(const QString& backendUrl) { m_environment.insert(QStringLiteral("MIREVO_CLOUD_URL"), backendUrl); }

    // The track in row `row` renamed in the edit dialog E opens (its first field is the title);
    // waits for the edit's save.
    void retitleRow(int row, const QString& title) {
        const qsizetype from = log().size();
        selectRow(row);
        ASSERT_TRUE(display().key(QStringLiteral("e")));
        settle(800);
        ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
        ASSERT_TRUE(display().type(title));
        settle(350);
        ASSERT_TRUE(display().key(QStringLiteral("ctrl+Return")));
        ASSERT_TRUE(waitFor([&] { return log().mid(from).contains(QLatin1String("markLocalChange")); }))
            << "the edit was not stored: " << log().mid(from).toStdString();
        settle(500);
    }

    // The data folder backed up beside it, every file as it is; put back in its place.
    void backUp() { ASSERT_TRUE(copyFolderFiles(dataFolder(), folder(QStringLiteral("backup")))); }
    void restoreBackup() {
        ASSERT_TRUE(QDir(dataFolder()).removeRecursively());
        ASSERT_TRUE(copyFolderFiles(folder(QStringLiteral("backup")), dataFolder()));
    }

    // The detections page (History, then its Detections tab) shown with the sidebar's key; waits
    // for the pull its showing makes, and for the detections it added when it adds some.
    void showDetections(int added) {
        const qsizetype from = log().size();
        for (const QString& keys : {QStringLiteral("ctrl+1"), QStringLiteral("ctrl+5")}) {
            ASSERT_TRUE(display().key(keys));
            settle(400);
        }
        ASSERT_TRUE(display().click(kDetectionsTab));
        const QString pulled = added > 0
                                   ? QStringLiteral("[ListenHistory] Pulled %1 new tracks from cloud").arg(added)
                                   : QStringLiteral("[CloudSync] Pulled 0 detected tracks from backend");
        ASSERT_TRUE(waitFor([&] { return log().mid(from).contains(pulled); }))
            << "waiting for \"" << pulled.toStdString() << "\": " << log().mid(from).toStdString();
        settle(500);
    }

    // The newest detection on the shown detections page deleted from its card's menu (a right
    // click), once the backend noted the deletion.
    void deleteNewestDetection() {
        ASSERT_TRUE(display().click(kFirstDetectionCard, 3));
        settle(600);
        ASSERT_TRUE(display().click(kFirstDetectionCard + kCardMenuDelete));
        ASSERT_TRUE(waitFor([this] { return deletionMarkedOnBackendClock(); })) << log().toStdString();
        settle(300);
    }
    // "Clear history" on the shown detections page, then "Delete all" in the question it asks;
    // once the backend noted the deletion.
    void deleteAllDetections() {
        ASSERT_TRUE(display().click(kClearHistoryButton));
        settle(600);
        ASSERT_TRUE(display().click(kDeleteAllButton));
        ASSERT_TRUE(waitFor([this] { return deletionMarkedOnBackendClock(); })) << log().toStdString();
        settle(300);
    }

    // The detections page's mark of a deletion on the backend's clock, once the program wrote it;
    // the backend took the deletion before it.
    bool deletionMarkedOnBackendClock() {
        QByteArray marks;
        sqlite3* db = nullptr;
        sqlite3_stmt* select = nullptr;
        if (sqlite3_open_v2(storePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT value FROM preferences WHERE key = ?1", -1, &select, nullptr) ==
                SQLITE_OK) {
            sqlite3_bind_text(select, 1, ListenHistoryNotifier::kTombstonesKey, -1, SQLITE_STATIC);
            if (sqlite3_step(select) == SQLITE_ROW) {
                marks = QByteArray(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                                   sqlite3_column_bytes(select, 0));
            }
        }
        sqlite3_finalize(select);
        sqlite3_close_v2(db);
        return marks.contains("\"@");
    }

    // The artists of the detections the program left in its store, sorted.
    QStringList detectedArtists() {
        QStringList artists;
        inspect([&artists](AppRoot& root) -> QCoro::Task<> {
            ListenHistoryNotifier& history = root.get<ListenHistoryNotifier>();
            EXPECT_TRUE(QTest::qWaitFor([&history] { return !history.state().isLoading; }, 60000));
            for (const DetectedTrack& track : history.state().tracks) {
                artists.append(track.artist);
            }
            co_return;
        });
        artists.sort();
        return artists;
    }

    // The library and the track edits the program left in its store.
    struct Stored {
        QHash<QString, QString> titles; // by track id
        QHash<QString, QString> filePaths;
        OverridesMap edits;
    };
    Stored stored() {
        Stored kept;
        inspect([&kept](AppRoot& root) -> QCoro::Task<> {
            AnalysisCacheNotifier& library = root.get<AnalysisCacheNotifier>();
            co_await library.loadFromDisk();
            for (const auto& entry : library.state()) {
                kept.titles.insert(entry.key, entry.value->track.title.value_or(QString()));
                kept.filePaths.insert(entry.key, entry.value->track.filePath);
            }
            TrackOverridesNotifier& edits = root.get<TrackOverridesNotifier>();
            co_await edits.loadFromDisk();
            kept.edits = edits.state();
        });
        return kept;
    }
};

class CloudSyncWindowScenario : public ::testing::Test {
protected:
    void SetUp() override {
        const QString missing = XDisplay::missingTools();
        if (!missing.isEmpty()) {
            GTEST_SKIP() << "needs an X server and input tools to drive the windows; missing: "
                         << missing.toStdString() << " (packages xvfb, xdotool, imagemagick)";
        }
        if (kSanitized) {
            GTEST_SKIP() << "the window scenarios run in the normal build: under the sanitizers the program starts "
                            "and paints several times slower, and the timed input of a person turns flaky";
        }
        if (!QFileInfo(testBackendBinary()).isExecutable()) {
            GTEST_SKIP() << "needs the stand-in backend program " << testBackendBinary().toStdString();
        }
        m_backend = std::make_unique<BackendProgram>(kSyncKey);
        ASSERT_TRUE(m_backend->running());
        a = std::make_unique<Computer>(m_backend->url());
        b = std::make_unique<Computer>(m_backend->url());
    }
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& [name, computer] :
                 {std::pair{"A", a.get()}, std::pair{"B", b.get()}, std::pair{"C", c.get()}}) {
                if (computer) {
                    std::printf("---- what %s logged\n%s\n", name, computer->log().toUtf8().constData());
                }
            }
        }
        a.reset();
        b.reset();
        c.reset();
        m_backend.reset();
    }

    std::unique_ptr<BackendProgram> m_backend;
    std::unique_ptr<Computer> a;
    std::unique_ptr<Computer> b;
    std::unique_ptr<Computer> c; // only where a third computer takes part
};

const SyncOutcome kNothing{0, 0, false};

// A imports a track into a library the backend already holds and closes with it pending, which
// sends it. Started again, two syncs bring nothing back, send nothing and announce nothing: A's
// own import is no news to A. B then takes the whole library, the import with it.
TEST_F(CloudSyncWindowScenario, AnImportSentAtCloseIsNeverPulledBackAndReachesTheOtherComputer) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "needs ffmpeg to make the audio to import";
    }
    const QString song = QDir(a->folder(QStringLiteral("music"))).filePath(QStringLiteral("Night Drive.wav"));
    QDir().mkpath(QFileInfo(song).path());
    ASSERT_TRUE(generateAudio(song, sine(247, 2)));
    a->prepare([](AppRoot& root) { return addTracks(root, 3); });
    b->prepare([](AppRoot&) -> QCoro::Task<> { co_return; });

    a->start();
    const SyncOutcome first = a->syncNow();
    EXPECT_EQ(first.pulled, 0);
    EXPECT_GE(first.pushed, 1) << "A's library went to the backend";
    const qsizetype imported = a->log().size();
    ASSERT_TRUE(a->display().key(QStringLiteral("ctrl+o")));
    a->settle(1500);
    ASSERT_TRUE(a->display().type(song));
    ASSERT_TRUE(a->display().key(QStringLiteral("Return")));
    ASSERT_TRUE(a->waitFor([&] {
        return a->log().mid(imported).contains(QLatin1String("AnalysisCache: 4 analisis guardados en disco"));
    })) << a->log().mid(imported).toStdString();
    a->settle(500);
    const qsizetype closing = a->log().size();
    a->closeNormally();
    EXPECT_TRUE(a->log().mid(closing).contains(QLatin1String("[CloudSync] Background sync OK")))
        << "the import pending at close was sent: " << a->log().mid(closing).toStdString();

    a->start();
    EXPECT_EQ(a->syncNow(), kNothing) << "the first sync after the import's push";
    EXPECT_EQ(a->syncNow(), kNothing) << "the second";
    a->closeNormally();

    b->start();
    const SyncOutcome taken = b->syncNow();
    EXPECT_GE(taken.pulled, 1);
    EXPECT_EQ(taken.pushed, 0);
    EXPECT_TRUE(taken.announced) << "A's library is news to B";
    EXPECT_EQ(b->syncNow(), kNothing);
    b->closeNormally();

    const Computer::Stored onA = a->stored();
    const Computer::Stored onB = b->stored();
    EXPECT_EQ(onA.titles.size(), 4);
    EXPECT_EQ(onB.titles, onA.titles);
    const QString import = onA.filePaths.key(song);
    EXPECT_FALSE(import.isEmpty()) << "the import is in A's library";
    EXPECT_TRUE(onB.titles.contains(import)) << "and in B's";
}

// A, B and C hold one library; each edits a different track and syncs in turn, then each syncs
// twice more in turn: once every computer has the others' edits, every sync brings nothing and
// sends nothing, and every computer keeps every edit.
TEST_F(CloudSyncWindowScenario, EditsOnThreeComputersSettle) {
    c = std::make_unique<Computer>(m_backend->url());
    // A track more than the rows edited: the last row is never a row the keys stopped at.
    a->prepare([](AppRoot& root) { return addTracks(root, 4); });
    b->prepare([](AppRoot&) -> QCoro::Task<> { co_return; });
    c->prepare([](AppRoot&) -> QCoro::Task<> { co_return; });
    a->start();
    b->start();
    c->start();
    EXPECT_EQ(a->syncNow().pulled, 0);
    EXPECT_GE(b->syncNow().pulled, 1) << "B takes A's library";
    EXPECT_GE(c->syncNow().pulled, 1) << "C takes A's library";

    a->editGenreOfRow(0, QStringLiteral("deep"));
    const SyncOutcome sendsA = a->syncNow();
    EXPECT_EQ(sendsA.pulled, 0);
    EXPECT_GE(sendsA.pushed, 1) << "A sends its edit";
    b->editGenreOfRow(1, QStringLiteral("tech"));
    const SyncOutcome bothEdits = b->syncNow();
    EXPECT_GE(bothEdits.pulled, 1) << "B takes A's edit";
    EXPECT_TRUE(bothEdits.announced);
    EXPECT_GE(bothEdits.pushed, 1) << "and sends both";
    c->editGenreOfRow(2, QStringLiteral("trance"));
    const SyncOutcome allEdits = c->syncNow();
    EXPECT_GE(allEdits.pulled, 1) << "C takes A's and B's edits";
    EXPECT_TRUE(allEdits.announced);
    EXPECT_GE(allEdits.pushed, 1) << "and sends all three";
    const SyncOutcome takesBAndC = a->syncNow();
    EXPECT_GE(takesBAndC.pulled, 1) << "A takes B's and C's edits";
    EXPECT_EQ(takesBAndC.pushed, 0);
    const SyncOutcome takesC = b->syncNow();
    EXPECT_GE(takesC.pulled, 1) << "B takes C's edit";
    EXPECT_EQ(takesC.pushed, 0);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(c->syncNow(), kNothing) << "C in round " << round;
        EXPECT_EQ(a->syncNow(), kNothing) << "A in round " << round;
        EXPECT_EQ(b->syncNow(), kNothing) << "B in round " << round;
    }
    c->closeNormally();
    b->closeNormally();
    a->closeNormally();

    const Computer::Stored onA = a->stored();
    QStringList edited = onA.edits.keys();
    edited.sort();
    EXPECT_EQ(edited.size(), 3) << "each computer edited a track of its own; edits on A: " << [&] {
        std::string text;
        for (const QString& track : edited) {
            text += track.toStdString() + '=' + onA.edits.value(track).toJson().toStdString() + ' ';
        }
        return text;
    }();
    for (const auto& [name, computer] : {std::pair{"B", b.get()}, std::pair{"C", c.get()}}) {
        const Computer::Stored onOther = computer->stored();
        QStringList editedThere = onOther.edits.keys();
        editedThere.sort();
        EXPECT_EQ(editedThere, edited) << name;
        for (const QString& track : edited) {
            EXPECT_EQ(onOther.edits.value(track).toJson(), onA.edits.value(track).toJson())
                << name << ' ' << track.toStdString();
        }
    }
}

// A renames a track with no backend set and closes; its data folder is backed up. A then syncs
// (sending the rename); B takes it, renames the track again and syncs. A's folder is put back
// from the backup and syncs: B's later name stays on both computers, and A's log tells that its
// older change gave way.
TEST_F(CloudSyncWindowScenario, ARestoredBackupNeverUndoesTheOtherComputersLaterEdit) {
    a->prepare([](AppRoot& root) { return addTracks(root, 3); });
    b->prepare([](AppRoot&) -> QCoro::Task<> { co_return; });
    a->syncWith(QString());
    a->start();
    a->retitleRow(0, QStringLiteral("Pending Title"));
    a->closeNormally();
    a->backUp();

    a->syncWith(m_backend->url());
    a->start();
    EXPECT_GE(a->syncNow().pushed, 1) << "A sends its rename";
    a->closeNormally();
    b->start();
    EXPECT_GE(b->syncNow().pulled, 1);
    b->retitleRow(0, QStringLiteral("Newer Title From B"));
    EXPECT_GE(b->syncNow().pushed, 1) << "B sends its later rename";

    a->restoreBackup();
    const qsizetype restored = a->log().size();
    a->start();
    const SyncOutcome merged = a->syncNow();
    EXPECT_GE(merged.pulled, 1);
    EXPECT_TRUE(a->log().mid(restored).contains(QLatin1String("[DeviceId] The data folder is a copy")))
        << a->log().mid(restored).toStdString();
    EXPECT_TRUE(a->log().mid(restored).contains(QLatin1String("cede ante uno posterior")))
        << "A's log names the change it gave up: " << a->log().mid(restored).toStdString();
    b->syncNow();
    a->closeNormally();
    b->closeNormally();

    for (Computer* computer : {a.get(), b.get()}) {
        const Computer::Stored kept = computer->stored();
        QStringList titles;
        for (const QString& track : kept.edits.keys()) {
            titles.append(kept.edits.value(track).title.value_or(QString()));
        }
        EXPECT_EQ(titles, QStringList{QStringLiteral("Newer Title From B")});
    }
}

// Detections as the companion app sends them, each of "Song" by its artist, dated by the phone
// its seconds from now.
std::string phoneDetections(std::initializer_list<std::pair<const char*, int>> detections) {
    std::string body = R"({"tracks":[)";
    for (const auto& [artist, aheadSeconds] : detections) {
        const Timestamp at{Timestamp::now().usecSinceEpoch + qint64(aheadSeconds) * 1000000};
        body += std::string(body.back() == '[' ? "" : ",") + R"({"artist":")" + artist +
                R"(","title":"Song","detected_at":")" + utcIsoText(at).toStdString() + "\"}";
    }
    return body + "]}";
}

// The DJ deletes a detection on the detections page (dated ten minutes ahead by the phone), or
// all of them with "Delete all", the backend's clock behind or ahead of the computer's. Then the
// phone sends the same song again dated now, or (after "Delete all") dated ten minutes back by
// its slow clock, with another one dated ten minutes back; the page shown again pulls them, and
// they are in the store once the program closed. Of what the backend took before the deletion,
// only what was deleted stays away.
TEST_F(CloudSyncWindowScenario, DetectionsSentAfterADeletionArriveWhateverThePhoneDatedThem) {
    b.reset();
    for (const auto& [backendAhead, cleared] :
         {std::pair{-300, false}, std::pair{-300, true}, std::pair{300, false}, std::pair{300, true}}) {
        SCOPED_TRACE(testing::Message() << "backend clock " << backendAhead << " s; "
                                        << (cleared ? "Delete all" : "the detection deleted"));
        m_backend = std::make_unique<BackendProgram>(kSyncKey, backendAhead);
        a = std::make_unique<Computer>(m_backend->url());
        a->prepare([](AppRoot&) -> QCoro::Task<> { co_return; });
        ASSERT_TRUE(sendPhoneDetections(*m_backend, phoneDetections({{"Seen", cleared ? -60 : 600}})));
        a->start();
        a->showDetections(1);
        // Taken by the backend before the deletion, not pulled here yet.
        ASSERT_TRUE(sendPhoneDetections(*m_backend, phoneDetections({{"Unseen", 0}})));
        if (cleared) {
            a->deleteAllDetections();
        } else {
            a->deleteNewestDetection();
        }

        // After the deletion: the same song dated now (after "Delete all", ten minutes back by a
        // phone with a slow clock), and another one dated ten minutes back.
        ASSERT_TRUE(sendPhoneDetections(*m_backend, phoneDetections({{"Seen", cleared ? -600 : 0}, {"Late", -600}})));
        a->showDetections(cleared ? 2 : 3);
        a->closeNormally();
        EXPECT_EQ(a->detectedArtists(), cleared ? QStringList({QStringLiteral("Late"), QStringLiteral("Seen")})
                                                : QStringList({QStringLiteral("Late"), QStringLiteral("Seen"),
                                                               QStringLiteral("Unseen")}));
        if (HasFailure()) {
            return;
        }
    }
}

} // namespace cloud_sync_window_scenario_test

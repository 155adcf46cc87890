#include "providers/session_card_figures_cache.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include "providers/saved_sessions_provider.h"
#include "support/blocked_workers.h"
#include "support/test_data.h"
#include "support/test_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace session_card_figures_cache_test {

using FlowSessionRules::SessionCardFigures;

// Tracks whose every card figure differs with the index: length, tempo, style and energy.
TrackMeta figuresTrack(int i) {
    static const char* energies[] = {"low", "medium", "high", "very_high"};
    TrackMeta t = mixingTrack(QStringLiteral("t%1").arg(i), std::nullopt, 118.0 + i % 17);
    t.displayStyle = i % 3 == 0 ? QStringLiteral("techno") : QStringLiteral("house %1").arg(i % 5);
    t.displayEnergy = QString::fromLatin1(energies[i % 4]);
    t.duration = std::chrono::milliseconds(150'000 + 7'000 * (i % 11));
    return t;
}

QList<TrackMeta> figuresTracks(int from, int count) {
    QList<TrackMeta> tracks;
    for (int i = from; i < from + count; ++i) {
        tracks.append(figuresTrack(i));
    }
    return tracks;
}

class SessionCardFiguresCacheTest : public ::testing::Test {
protected:
    SavedSessionsNotifier& sessions() { return m_root.root().get<SavedSessionsNotifier>(); }
    SessionCardFiguresCache& cache() { return m_root.root().get<SessionCardFiguresCache>(); }
    const SavedSession& stored(int index) { return sessions().state().at(index); }
    void add(const QString& id, QList<TrackMeta> tracks) {
        QCoro::waitFor(sessions().addSession(SavedSession(id, id, Timestamp::now(), std::move(tracks))));
    }
    // The figures of the stored session at `index`, waiting for the worker when it has them.
    SessionCardFiguresPtr figuresOf(int index) {
        SessionCardFiguresPtr figures = cache().figures(stored(index).tracks);
        while (!figures) {
            QCoro::waitFor(qCoro(&cache(), &Observable::changed, std::chrono::seconds(10)));
            figures = cache().figures(stored(index).tracks);
        }
        return figures;
    }
    // Every stored session's figures equal those worked out from its tracks now.
    void expectCurrent(const char* after) {
        for (int i = 0; i < sessions().state().size(); ++i) {
            EXPECT_EQ(*figuresOf(i), SessionCardFigures::of(stored(i).tracks)) << after << ", session " << i;
        }
    }

    TestRoot m_root;
};

TEST_F(SessionCardFiguresCacheTest, FiguresFollowEveryChangeOfASetAndNoOtherOnesAreWorkedOutAgain) {
    add(QStringLiteral("a"), figuresTracks(0, 12));
    add(QStringLiteral("b"), figuresTracks(100, 7));
    expectCurrent("stored");
    const int afterFirstLook = cache().computations();
    // Asked again, as a card hovered or the selector opened again asks: nothing is worked out.
    expectCurrent("asked again");
    EXPECT_EQ(cache().computations(), afterFirstLook);

    // Each way a set changes gives it figures of its new tracks; the other set keeps its own.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"tracks added",
         [&] { QCoro::waitFor(sessions().addTracksToSession(QStringLiteral("a"), figuresTracks(40, 3))); }},
        {"the set saved anew",
         [&] {
             SavedSession again = stored(0);
             again.tracks = figuresTracks(60, 5);
             QCoro::waitFor(sessions().updateSession(again));
         }},
        {"a track deleted from the library",
         [&] { QCoro::waitFor(sessions().removeTracksFromSessions({QStringLiteral("t61")})); }},
        {"tracks gone from the library (removed in place)",
         [&] {
             QCoro::waitFor(sessions().cleanOrphanTracks({QStringLiteral("t60"), QStringLiteral("t100")}));
         }},
    };
    for (const auto& [what, change] : changes) {
        const int before = cache().computations();
        change();
        expectCurrent(what);
        EXPECT_EQ(cache().computations(), before + (QByteArray(what).startsWith("tracks gone") ? 2 : 1))
            << what;
    }
}

TEST_F(SessionCardFiguresCacheTest, LargeSetsAreWorkedOutOnAWorkerAndAnOutdatedResultIsNotTaken) {
    cache().setWorkerThreshold(10);
    add(QStringLiteral("small"), figuresTracks(0, 4));
    add(QStringLiteral("large"), figuresTracks(0, 30));
    expectCurrent("stored");
    std::vector<QCoro::Task<>> saves;
    {
        BlockedWorkers held;
        // The large set changes twice while the worker is held: each version waits its turn.
        saves.push_back(sessions().addTracksToSession(QStringLiteral("large"), figuresTracks(500, 2)));
        const QList<TrackMeta> between = stored(1).tracks;
        EXPECT_EQ(cache().figures(between), nullptr) << "a card asking now finds it under way";
        saves.push_back(sessions().addTracksToSession(QStringLiteral("large"), figuresTracks(600, 3)));
        EXPECT_NE(cache().figures(stored(0).tracks), nullptr) << "a small set is worked out at once";
        EXPECT_EQ(cache().figures(stored(1).tracks), nullptr);
    }
    for (QCoro::Task<>& save : saves) {
        QCoro::waitFor(std::move(save));
    }
    // The figures of the version between never stand for the set as it is now.
    EXPECT_EQ(figuresOf(1)->trackCount, 35);
    expectCurrent("the large set changed while worked out");
}

// A set changed while its earlier version was worked out leaves the worker's task the last holder of
// that version's tracks (at a start, the sets are given the library's records so): they are given
// up to be freed off the UI thread, once, and the version the set holds now is kept.
TEST_F(SessionCardFiguresCacheTest, AVersionReplacedWhileWorkedOutIsGivenUpByItsLastHolder) {
    cache().setWorkerThreshold(10);
    QList<QList<TrackMeta>> givenUp;
    cache().releaseLast = [&givenUp](QList<TrackMeta> tracks) { givenUp.append(std::move(tracks)); };
    std::vector<QCoro::Task<>> saves;
    {
        BlockedWorkers held;
        saves.push_back(sessions().addSession(
            SavedSession(QStringLiteral("large"), QStringLiteral("large"), Timestamp::now(), figuresTracks(0, 30))));
        SavedSession again = stored(0);
        again.tracks = figuresTracks(100, 30);
        saves.push_back(sessions().updateSession(std::move(again)));
    }
    for (QCoro::Task<>& save : saves) {
        QCoro::waitFor(std::move(save));
    }
    EXPECT_EQ(figuresOf(0)->trackCount, 30);
    const QDeadlineTimer deadline(std::chrono::seconds(20));
    while (givenUp.isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(givenUp.size(), 1);
    EXPECT_EQ(givenUp.at(0), figuresTracks(0, 30));
    EXPECT_TRUE(givenUp.at(0).isDetached());
    expectCurrent("the set changed while its first version was worked out");
    EXPECT_EQ(givenUp.size(), 1);
}

} // namespace session_card_figures_cache_test

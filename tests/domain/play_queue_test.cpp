/*
 * Checks that a PlayQueue behaves the same whether it is built from rows selected out of a
 * TrackIndex or from a plain list of the same records. Both queues go through the same loop of
 * checks.
 */
#include "domain/play_queue.h"

#include <gtest/gtest.h>

namespace {

TrackMeta track(const char* name) {
    const QString id = QString::fromLatin1(name);
    return TrackMeta(id, id + ".mp3", id, QStringLiteral("house"), QStringLiteral("high"), QStringLiteral("90%"),
                     std::chrono::seconds(300));
}

QStringList ids(const PlayQueue& queue) {
    QStringList out;
    for (qsizetype i = 0; i < queue.size(); ++i) {
        out.append(queue.at(i).id);
    }
    return out;
}

} // namespace

// A queue of index rows walks and finds exactly as a queue of the same records in a list.
TEST(PlayQueue, IndexRowsAndListsAgree) {
    const QList<TrackMeta> all{track("a"), track("b"), track("c"), track("b"), track("d")};
    const TrackIndex index(all);
    // Positions 1 and 3 of the full list are both "b", so the selection also holds a repeated id.
    const TrackIndex rows = index.select({4, 1, 2, 3}); // d b c b
    const QList<TrackMeta> same{all[4], all[1], all[2], all[3]};
    for (const PlayQueue& queue : {PlayQueue(rows), PlayQueue(same)}) {
        EXPECT_EQ(ids(queue), QString::fromLatin1("d b c b").split(u' '));
        EXPECT_EQ(queue.tracks(), same);
        EXPECT_EQ(queue.indexOf(QStringLiteral("b")), 1) << "a track queued twice is found at its first place";
        EXPECT_EQ(queue.indexOf(QStringLiteral("d")), 0);
        EXPECT_EQ(queue.indexOf(QStringLiteral("a")), -1) << "not among the rows";
    }
    // The queue is a temporary, yet the address can be compared because the record belongs to the
    // index.
    EXPECT_EQ(&PlayQueue(rows).at(0), &index.at(4)) << "rows of an index are shared, not copied";
    EXPECT_TRUE(PlayQueue().isEmpty());
    EXPECT_TRUE(PlayQueue(TrackIndex()).isEmpty());
    // Searching a queue without any source must answer -1 like any other miss.
    EXPECT_EQ(PlayQueue().indexOf(QStringLiteral("a")), -1);
}

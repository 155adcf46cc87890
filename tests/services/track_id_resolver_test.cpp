// The resolver's index of the library's paths: the additions an import makes are put into it as
// they are, with the same result as a build from scratch, and only a change from elsewhere has it
// built anew.

#include "import_run_fixture.h"

#include "services/track_id_resolver.h"
#include "utils/track_id.h"

#include <initializer_list>
#include <utility>

namespace {

AnalysisPtr recordAt(const char* path) {
    AudioAnalysis a;
    a.track.filePath = QString::fromLatin1(path);
    return makeAnalysisPtr(std::move(a));
}

AnalysisMap library(std::initializer_list<std::pair<const char*, AnalysisPtr>> entries) {
    AnalysisMap map;
    for (const auto& [id, record] : entries) {
        map.insert(QString::fromLatin1(id), record);
    }
    return map;
}

TEST(TrackIdIndex, AdditionsPutIntoTheIndexGiveWhatABuildFromScratchGives) {
    const struct {
        const char* what;
        AnalysisMap before;
        AnalysisMap added;
        bool addsOnlyPaths;
    } cases[] = {
        {"a new track at a new path", library({{"a", recordAt("/m/a.wav")}}),
         library({{"b", recordAt("/m/b.wav")}}), true},
        {"a new track at a path the library holds: the first record keeps it",
         library({{"a", recordAt("/m/a.wav")}}), library({{"b", recordAt("/m/./a.wav")}}), true},
        {"two new tracks at one path: the first of them", library({}),
         library({{"b", recordAt("/m/x.wav")}, {"c", recordAt("/m//x.wav")}}), true},
        {"a track analysed again at its path",
         library({{"a", recordAt("/m/a.wav")}, {"b", recordAt("/m/b.wav")}}),
         library({{"a", recordAt("/m/a.wav")}}), true},
        {"tracks without a path", library({{"a", recordAt("/m/a.wav")}}),
         library({{"b", recordAt("")}, {"c", nullptr}}), true},
        {"a track analysed again at another path: its old path goes to the next record",
         library({{"a", recordAt("/m/a.wav")}, {"b", recordAt("/m/a.wav")}}),
         library({{"a", recordAt("/m/c.wav")}}), false},
        {"a track given a path that a later record holds",
         library({{"a", recordAt("")}, {"b", recordAt("/m/b.wav")}}), library({{"a", recordAt("/m/b.wav")}}),
         false},
        {"a track whose record goes", library({{"a", recordAt("/m/a.wav")}}), library({{"a", nullptr}}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AnalysisMap after = c.before;
        for (const auto& entry : c.added) {
            after.insert(entry.key, entry.value);
        }
        QHash<QString, QString> index = TrackIdResolver::indexPaths(c.before);
        TrackIdResolver::addToIndex(index, c.added);
        EXPECT_EQ(TrackIdResolver::addsOnlyPaths(c.before, c.added), c.addsOnlyPaths);
        if (c.addsOnlyPaths) {
            EXPECT_EQ(index, TrackIdResolver::indexPaths(after));
        } else {
            EXPECT_NE(index, TrackIdResolver::indexPaths(after)) << "the index must be built anew";
        }
    }
}

class TrackIdIndexTest : public ImportRunFixture {};

TEST_F(TrackIdIndexTest, ARunsOwnAdditionsKeepTheIndexAndOnlyAChangeFromElsewhereRebuildsIt) {
    // Eleven songs, the last of the same name and size as the first (three batches reach the
    // library during the run).
    QStringList files;
    for (int i = 0; i < 10; ++i) {
        files.append(write(QStringLiteral("crate/song%1.wav").arg(i), QByteArray(1000 + i, 'a')));
    }
    const QString twin = write(QStringLiteral("other/song0.wav"), QByteArray(1000, 'b'));
    files.append(twin);
    TrackIdResolver& resolver = root().get<TrackIdResolver>();
    import(files);
    ASSERT_EQ(library().state().size(), 11);
    const std::optional<QString> twinId = idOf(twin);
    ASSERT_NE(twinId, generateTrackId(twin)) << "the twin has an id of its own";
    EXPECT_EQ(resolver.indexBuilds(), 1u) << "built for the run's first file, not again after each batch";

    // The index knows the run's files: the twin is its record without a read of either song.
    countDigestReads();
    EXPECT_EQ(QCoro::waitFor(resolver.resolve(twin)).id, twinId);
    EXPECT_TRUE(digestReads().isEmpty());
    EXPECT_EQ(resolver.indexBuilds(), 1u);

    // A deletion, and a record another hand relocated: each is a change from elsewhere.
    AnalysisMap kept = library().state();
    kept.remove(generateTrackId(files[0]));
    library().setState(kept);
    EXPECT_EQ(QCoro::waitFor(resolver.resolve(twin)).id, twinId);
    EXPECT_EQ(resolver.indexBuilds(), 2u);
    const QString moved = write(QStringLiteral("moved/renamed.wav"), QByteArray(1000, 'a'));
    AudioAnalysis relocated = *library().state().value(generateTrackId(files[1]));
    relocated.track.filePath = moved;
    library().addAnalysis(QStringLiteral("relocated"), relocated);
    EXPECT_EQ(QCoro::waitFor(resolver.resolve(moved)).id, QStringLiteral("relocated"));
    EXPECT_EQ(resolver.indexBuilds(), 3u);
    EXPECT_TRUE(digestReads().isEmpty());
}

} // namespace

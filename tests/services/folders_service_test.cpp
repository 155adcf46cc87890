#include <QDateTime>
#include <QCoro/QCoroTask>

#include "folders_service_test_support.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "providers/analysis_cache_provider.h"
#include "support/reload_meanwhile.h"
#include "services/folders_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

const QString kFolders = QStringLiteral("library_folders");
const QString kTrackFolders = QStringLiteral("track_folders");

QStringList idsOf(const QList<LibraryFolder>& folders) {
    QStringList ids;
    for (const LibraryFolder& folder : folders) {
        ids.append(folder.id);
    }
    return ids;
}

// The tracks the tests below assign: a folder shows only the tracks the library holds, so each
// run's library holds them all unless a test says otherwise.
const QStringList kLibraryTracks{"t",     "t1",  "t2", "t3",     "late", "gone", "both", "cleared",
                                 "all",   "x",   "y",  "z",      "s1",   "i1",   "shared", "f1",
                                 "a",     "b",   "c",  "d",      "e",    "f",    "g",    "h",
                                 "i",     "j",   "k"};

class FoldersServiceTest : public ::testing::Test {
protected:
    FoldersServiceTest() { setLibrary(kLibraryTracks); }

    FoldersService& service() { return t.root().get<FoldersService>(); }
    // The library, put in place as another store would (no save, no sync report).
    void setLibrary(const QStringList& ids) {
        AnalysisMap library;
        for (const QString& id : ids) {
            library.insert(id, std::make_shared<const AudioAnalysis>());
        }
        t.root().get<AnalysisCacheNotifier>().setState(library);
    }
    void restart() {
        t.restart();
        setLibrary(kLibraryTracks);
    }
    QString stored(const QString& key) {
        return t.store().getString(key).value_or(QStringLiteral("<absent>"));
    }

    LibraryFolder create(const QString& name, std::optional<QString> parentId = std::nullopt) {
        return QCoro::waitFor(service().createFolder(name, LibraryFolder::kDefaultColor,
                                                     LibraryFolder::kDefaultIcon, parentId));
    }
    int notificationsDuring(const std::function<void()>& action) {
        int count = 0;
        QObject context;
        service().addListener(&context, [&] { ++count; });
        action();
        return count;
    }

    RecordingRoot t;
};

TEST_F(FoldersServiceTest, DeletingAFolderDeletesItsSubtreeAndKeepsEmptyAssignments) {
    const LibraryFolder a = create(QStringLiteral("A"));
    const LibraryFolder b = create(QStringLiteral("B"), a.id);
    const LibraryFolder c = create(QStringLiteral("C"), b.id);
    const LibraryFolder other = create(QStringLiteral("Other"));
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("t1"), a.id));
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("t2"), {c.id, other.id}));
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("t3"), c.id));
    const int changesBefore = t.localChanges();

    // Each folder's deletion saves and notifies on its own: C, then B, then A.
    const int notifications = notificationsDuring([&] { QCoro::waitFor(service().deleteFolder(a.id)); });

    EXPECT_EQ(notifications, 3);
    EXPECT_EQ(t.localChanges() - changesBefore, 3);
    EXPECT_EQ(idsOf(service().folders()), QStringList{other.id});
    EXPECT_EQ(stored(kTrackFolders), QStringLiteral(R"({"t1":[],"t2":["%1"],"t3":[]})").arg(other.id));
    EXPECT_TRUE(service().getFoldersForTrack(QStringLiteral("t1")).isEmpty());
    EXPECT_FALSE(service().getFolderById(b.id).has_value());
}

TEST_F(FoldersServiceTest, AssignmentEntriesFollowTheirSets) {
    const LibraryFolder a = create(QStringLiteral("A"));
    const LibraryFolder b = create(QStringLiteral("B"));
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("gone"), a.id));
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("both"), {b.id, a.id, b.id}));
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("cleared"), {a.id}));
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("all"), a.id));
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("all"), b.id));

    QCoro::waitFor(service().removeTrackFromFolder(QStringLiteral("gone"), a.id)); // its last folder
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("cleared"), {}));
    QCoro::waitFor(service().removeTrackFromAllFolders(QStringLiteral("all")));

    EXPECT_EQ(stored(kTrackFolders), QStringLiteral(R"({"both":["%1","%2"]})").arg(b.id, a.id));
    EXPECT_EQ(service().getFoldersForTrack(QStringLiteral("both")), (QStringList{b.id, a.id}));
    EXPECT_TRUE(service().isTrackInFolder(QStringLiteral("both"), a.id));
    EXPECT_FALSE(service().isTrackInFolder(QStringLiteral("gone"), a.id));

    // Unknown ids still save and notify.
    const int writes = t.store().writes(kTrackFolders);
    EXPECT_EQ(notificationsDuring([&] {
                  QCoro::waitFor(
                      service().removeTrackFromFolder(QStringLiteral("nobody"), QStringLiteral("1")));
                  QCoro::waitFor(service().deleteFolder(QStringLiteral("no-such-folder")));
              }),
              2);
    EXPECT_EQ(t.store().writes(kTrackFolders), writes + 2);
}

TEST_F(FoldersServiceTest, AddingSeveralTracksSavesAndNotifiesOnce) {
    const LibraryFolder a = create(QStringLiteral("A"));
    const int folderWrites = t.store().writes(kFolders);
    const int trackWrites = t.store().writes(kTrackFolders);
    const int changes = t.localChanges();

    EXPECT_EQ(notificationsDuring([&] {
                  QCoro::waitFor(service().addTracksToFolder({"x", "y", "x", "z"}, a.id));
              }),
              1);
    EXPECT_EQ(t.store().writes(kFolders), folderWrites + 1);
    EXPECT_EQ(t.store().writes(kTrackFolders), trackWrites + 1);
    EXPECT_EQ(t.localChanges(), changes + 1);
    EXPECT_EQ(service().getTracksInFolder(a.id), (QStringList{"x", "y", "z"}));
}

TEST_F(FoldersServiceTest, DeepQueriesListEachTrackOnceAtItsFirstAppearance) {
    const LibraryFolder top = create(QStringLiteral("Top"));
    const LibraryFolder first = create(QStringLiteral("First"), top.id);
    const LibraryFolder second = create(QStringLiteral("Second"), top.id);
    const LibraryFolder inner = create(QStringLiteral("Inner"), first.id);
    // Assignment order differs from folder order on purpose.
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("s1"), second.id));
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("i1"), inner.id));
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("shared"), {inner.id, top.id}));
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("t1"), top.id));
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("f1"), {second.id, first.id}));

    // Top's own, then First deep (First, Inner), then Second.
    EXPECT_EQ(service().getTracksInFolderDeep(top.id), (QStringList{"shared", "t1", "f1", "i1", "s1"}));
    EXPECT_EQ(service().getTrackCountInFolderDeep(top.id), 5);
    EXPECT_EQ(service().getTracksInFolderDeep(first.id), (QStringList{"f1", "i1", "shared"}));
    EXPECT_EQ(service().getTracksInFolder(top.id), (QStringList{"shared", "t1"}));
    EXPECT_EQ(service().getTrackCountInFolder(second.id), 2);
    EXPECT_EQ(idsOf(service().getSubfolders(top.id)), (QStringList{first.id, second.id}));
    EXPECT_EQ(idsOf(service().rootFolders()), QStringList{top.id});
}

// The counts the tree shows are kept up to date by each change once they have been read; after
// every kind of change they must still be the sizes of the lists, which are built from scratch.
TEST_F(FoldersServiceTest, CountsFollowEveryChangeOnceRead) {
    const LibraryFolder top = create(QStringLiteral("Top"));
    const LibraryFolder first = create(QStringLiteral("First"), top.id);
    const LibraryFolder inner = create(QStringLiteral("Inner"), first.id);
    const LibraryFolder other = create(QStringLiteral("Other"));
    const auto expectCountsMatchLists = [&](const char* step) {
        for (const QString& id : {top.id, first.id, inner.id, other.id, QStringLiteral("gone")}) {
            EXPECT_EQ(service().getTrackCountInFolder(id), service().getTracksInFolder(id).size()) << step << " " << id.toStdString();
            EXPECT_EQ(service().getTrackCountInFolderDeep(id), service().getTracksInFolderDeep(id).size())
                << step << " " << id.toStdString();
        }
    };
    expectCountsMatchLists("empty");
    QCoro::waitFor(service().addTracksToFolder({"a", "b", "c"}, inner.id));
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("a"), top.id)); // deeply in Top twice
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("d"), {first.id, inner.id, "gone"}));
    expectCountsMatchLists("assigned");
    EXPECT_EQ(service().getTrackCountInFolderDeep(top.id), 4);
    QCoro::waitFor(service().removeTrackFromFolder(QStringLiteral("a"), inner.id));
    QCoro::waitFor(service().removeTrackFromAllFolders(QStringLiteral("b")));
    QCoro::waitFor(service().setFoldersForTracks({{"c", {other.id}}, {"d", {}}, {"e", {inner.id, other.id}}}));
    expectCountsMatchLists("reassigned");
    QCoro::waitFor(service().removeTracksFromAllFolders({"c", "x"}));
    LibraryFolder moved = inner;
    moved.parentId = other.id;
    QCoro::waitFor(service().updateFolder(moved));
    expectCountsMatchLists("moved");
    EXPECT_EQ(service().getTrackCountInFolderDeep(other.id), 1);
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("f"), inner.id));
    QCoro::waitFor(service().deleteFolder(other.id));
    expectCountsMatchLists("deleted");
    EXPECT_EQ(service().getTrackCountInFolderDeep(top.id), 1);
    // A few of many removed (entry by entry), then most of them (the kept ones indexed anew).
    QCoro::waitFor(service().addTracksToFolder({"g", "h", "i", "j", "k"}, first.id));
    QCoro::waitFor(service().removeTracksFromAllFolders({"g"}));
    expectCountsMatchLists("one of many removed");
    EXPECT_EQ(service().getTrackCountInFolderDeep(top.id), 5);
    QCoro::waitFor(service().removeTracksFromAllFolders({"h", "i", "j", "f"}));
    expectCountsMatchLists("most removed");
    EXPECT_EQ(service().getTracksInFolder(first.id), QStringList{"k"});
    EXPECT_EQ(service().getTrackCountInFolderDeep(top.id), 2);
}

TEST_F(FoldersServiceTest, StoredFormRoundTripsThroughARestart) {
    const LibraryFolder root =
        QCoro::waitFor(service().createFolder(QStringLiteral("Set «Ibiza»"), 0xFF8B5CF6, 0xE2C7));
    const LibraryFolder child = create(QStringLiteral("Child"), root.id);
    QCoro::waitFor(service().addTracksToFolder({"t2", "t1"}, child.id));
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("t1"), root.id));
    QCoro::waitFor(
        service().updateFolder(child.copyWith(0xFF00FF00, std::nullopt, QStringLiteral("Renamed"))));

    // Key order, the colour as an unsigned integer, and "parentId" only on the child.
    const QString expectedFolders =
        QStringLiteral(
            R"([{"id":"%1","name":"Set «Ibiza»","color":4287323382,"icon":58055,"createdAt":"%2"},)"
            R"({"id":"%3","name":"Renamed","color":4278255360,"icon":63358,"createdAt":"%4","parentId":"%1"}])")
            .arg(root.id, root.createdAt.toIso(), child.id, child.createdAt.toIso());
    EXPECT_EQ(stored(kFolders), expectedFolders);

    // Changes whose saves are still under way when the program closes are not lost.
    fireAndForget(service().addTrackToFolder(QStringLiteral("late"), root.id), "test");
    fireAndForget(service().createFolder(QStringLiteral("Last")), "test");
    restart();
    EXPECT_TRUE(service().folders().isEmpty()) << "a new run starts empty until load";
    DebugLogCapture log;
    QCoro::waitFor(service().load());
    EXPECT_TRUE(log.contains(QStringLiteral("Carpetas cargadas: 3")));
    const QList<LibraryFolder> folders = service().folders();
    ASSERT_EQ(folders.size(), 3);
    EXPECT_EQ(folders[2].name, QStringLiteral("Last"));
    EXPECT_EQ(service().getTracksInFolder(root.id), (QStringList{"t1", "late"}));
    EXPECT_EQ(folders[1].name, QStringLiteral("Renamed"));
    EXPECT_EQ(folders[1].color, 0xFF00FF00u);
    EXPECT_EQ(folders[1].parentId, root.id);
    EXPECT_EQ(folders[1].createdAt, child.createdAt);
    EXPECT_EQ(folders[0].name, QStringLiteral("Set «Ibiza»"));
    EXPECT_EQ(folders[0].icon, 0xE2C7);
    EXPECT_EQ(service().getTracksInFolder(child.id), (QStringList{"t2", "t1"}));
    EXPECT_EQ(service().getFoldersForTrack(QStringLiteral("t1")), (QStringList{child.id, root.id}));
    EXPECT_EQ(t.store().totalWrites(), 0) << "loading writes nothing";
    EXPECT_EQ(t.localChanges(), 0) << "loading reports no change";
}

TEST_F(FoldersServiceTest, LoadReadsDefaultsAndLeavesPartsWithoutKeyAlone) {
    t.put(kFolders,
          QStringLiteral(
              R"([{"id":"1","name":"Plain"},)"
              R"({"id":"2","name":"Zoned","createdAt":"2024-03-01T10:20:30.123456Z","parentId":"1"}])"));
    QCoro::waitFor(service().load());
    const QList<LibraryFolder> folders = service().folders();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[0].color, 0xFF673AB7u);
    EXPECT_EQ(folders[0].icon, 63358);
    EXPECT_FALSE(folders[0].parentId.has_value());
    EXPECT_LE(qAbs(folders[0].createdAt.msecSinceEpoch() - QDateTime::currentMSecsSinceEpoch()), 60'000);
    EXPECT_EQ(folders[1].createdAt.usecSinceEpoch,
              QDateTime::fromString(QStringLiteral("2024-03-01T10:20:30.123Z"), Qt::ISODateWithMs)
                          .toMSecsSinceEpoch() *
                      1000 +
                  456);
    EXPECT_EQ(idsOf(service().rootFolders()), QStringList{"1"});

    // A later load with only "track_folders" present keeps the folders in memory.
    QCoro::waitFor(t.store().remove(kFolders));
    t.put(kTrackFolders, QStringLiteral(R"({"t":["2","2","1"]})"));
    int notifications = 0;
    QObject context;
    service().addListener(&context, [&] { ++notifications; });
    QCoro::waitFor(service().load());
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(service().folders().size(), 2);
    EXPECT_EQ(service().getFoldersForTrack(QStringLiteral("t")), (QStringList{"2", "1"}));
}

TEST_F(FoldersServiceTest, UnreadableEntriesAreLoggedKeptAndWrittenBack) {
    const QString badFolder = QStringLiteral(R"({"id":"3","name":"Real colour","color":1.5})");
    const QString badTracks = QStringLiteral(R"("2")");
    t.put(kFolders,
          QStringLiteral(R"([{"id":"1","name":"Good"},%1,{"id":"2","name":"Child","parentId":"3"}])")
              .arg(badFolder));
    t.put(kTrackFolders, QStringLiteral(R"({"t1":["1"],"t2":%1,"t3":["2"]})").arg(badTracks));

    DebugLogCapture log;
    QCoro::waitFor(service().load());
    EXPECT_EQ(log.count(QStringLiteral("Error cargando carpetas: ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Error cargando track-folders: ")), 1);
    EXPECT_EQ(idsOf(service().folders()), (QStringList{"1", "2"}));
    EXPECT_EQ(idsOf(service().rootFolders()), (QStringList{"1", "2"}))
        << "a folder whose parent is unreadable shows as a root";
    EXPECT_FALSE(service().getFoldersForTrack(QStringLiteral("t2")).size());

    create(QStringLiteral("New"));
    EXPECT_TRUE(stored(kFolders).contains(badFolder));
    EXPECT_TRUE(stored(kTrackFolders).contains(QStringLiteral(R"("t2":"2")")));

    restart();
    QCoro::waitFor(service().load());
    EXPECT_EQ(service().folders().size(), 3);
    EXPECT_EQ(service().getTracksInFolder(QStringLiteral("2")), QStringList{"t3"});
    EXPECT_TRUE(stored(kFolders).contains(badFolder)) << "still in the store after load and save";

    // Once the user gives the track folders of its own, those replace the unreadable entry.
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("t2"), QStringLiteral("1")));
    EXPECT_EQ(stored(kTrackFolders), QStringLiteral(R"({"t1":["1"],"t3":["2"],"t2":["1"]})"));
}

TEST_F(FoldersServiceTest, UndecodableTextIsCopiedAsideBeforeItIsOverwritten) {
    const QString broken = QStringLiteral(R"([{"id":"1","name":"Cut short)");
    t.put(kFolders, broken);
    t.put(kTrackFolders, QStringLiteral(R"(["not","an","object"])"));

    DebugLogCapture log;
    QCoro::waitFor(service().load());
    EXPECT_TRUE(log.contains(QStringLiteral("Error cargando carpetas: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error cargando track-folders: ")));
    EXPECT_TRUE(service().folders().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Carpetas cargadas: 0")));

    create(QStringLiteral("After"));
    EXPECT_EQ(t.store().getString(QStringLiteral("library_folders.unreadable")), broken);
    EXPECT_EQ(t.store().getString(QStringLiteral("track_folders.unreadable")),
              QStringLiteral(R"(["not","an","object"])"));
    EXPECT_TRUE(stored(kFolders).contains(QStringLiteral("After")));
}

// Stored data made elsewhere may link folders in a cycle or to a parent that does not exist.
TEST_F(FoldersServiceTest, ParentCyclesAndMissingParentsShowAsRoots) {
    t.put(kFolders,
          QStringLiteral(R"([{"id":"a","name":"A","parentId":"b"},{"id":"b","name":"B","parentId":"a"},)"
                         R"({"id":"c","name":"C","parentId":"b"},{"id":"d","name":"D","parentId":"gone"},)"
                         R"({"id":"e","name":"Self","parentId":"e"}])"));
    t.put(kTrackFolders, QStringLiteral(R"({"t1":["a"],"t2":["b"],"t3":["c"]})"));
    DebugLogCapture log;
    QCoro::waitFor(service().load());
    EXPECT_EQ(log.count(QStringLiteral("propio ancestro")), 2);

    EXPECT_EQ(idsOf(service().rootFolders()), (QStringList{"a", "d", "e"}));
    EXPECT_EQ(idsOf(service().getSubfolders(QStringLiteral("a"))), QStringList{"b"});
    EXPECT_EQ(idsOf(service().getSubfolders(QStringLiteral("b"))), QStringList{"c"});
    EXPECT_TRUE(service().getSubfolders(QStringLiteral("e")).isEmpty());
    EXPECT_EQ(service().getTracksInFolderDeep(QStringLiteral("b")), (QStringList{"t2", "t3"}));
    EXPECT_EQ(service().getTracksInFolderDeep(QStringLiteral("a")), (QStringList{"t1", "t2", "t3"}));

    QCoro::waitFor(service().deleteFolder(QStringLiteral("a")));
    EXPECT_EQ(idsOf(service().folders()), (QStringList{"d", "e"}));
    // The stored links themselves are not rewritten.
    EXPECT_TRUE(stored(kFolders).contains(QStringLiteral(R"("parentId":"gone")")));

    // An edit that makes a folder its own descendant is just as safe.
    const LibraryFolder top = create(QStringLiteral("Top"));
    const LibraryFolder below = create(QStringLiteral("Below"), top.id);
    LibraryFolder moved = top;
    moved.parentId = below.id;
    QCoro::waitFor(service().updateFolder(moved));
    EXPECT_TRUE(idsOf(service().rootFolders()).contains(top.id));
    QCoro::waitFor(service().deleteFolder(below.id));
    EXPECT_FALSE(service().getFolderById(below.id).has_value());
    EXPECT_TRUE(service().getFolderById(top.id).has_value());
}

TEST_F(FoldersServiceTest, NewFolderIdsAreUniqueAgainstEachOtherAndLoadedFolders) {
    // Loaded folders already hold the ids of the next second.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    JsonWriter out;
    out.beginArray();
    QSet<QString> taken;
    for (qint64 ms = now; ms < now + 1000; ++ms) {
        LibraryFolder f;
        f.id = QString::number(ms);
        f.name = QStringLiteral("x");
        f.writeJson(out);
        taken.insert(f.id);
    }
    out.endArray();
    t.put(kFolders, out.toString());
    QCoro::waitFor(service().load());

    QSet<QString> made;
    for (int i = 0; i < 5; ++i) {
        const LibraryFolder folder = create(QStringLiteral("n%1").arg(i));
        EXPECT_FALSE(taken.contains(folder.id)) << folder.id.toStdString();
        made.insert(folder.id);
    }
    EXPECT_EQ(made.size(), 5);
}

TEST_F(FoldersServiceTest, UpdateOfAnUnknownFolderDoesNothing) {
    const LibraryFolder a = create(QStringLiteral("A"));
    const int writes = t.store().totalWrites();
    LibraryFolder stranger = a;
    stranger.id = QStringLiteral("stranger");
    EXPECT_EQ(notificationsDuring([&] { QCoro::waitFor(service().updateFolder(stranger)); }), 0);
    EXPECT_EQ(t.store().totalWrites(), writes);
    EXPECT_EQ(service().getFolderById(a.id)->name, QStringLiteral("A"));
}

// A change the disk refused is kept and retried, so the views show it (the dialog says it is not
// saved yet); only a stored write counts as a local change.
TEST_F(FoldersServiceTest, AFailedWriteKeepsTheChangeReportsTheFailureAndNotifiesTheViews) {
    const LibraryFolder a = create(QStringLiteral("A"));
    const int changes = t.localChanges();
    t.store().failWrites = true;
    int notifications = 0;
    QObject context;
    service().addListener(&context, [&] { ++notifications; });

    EXPECT_TRUE(failureOf(service().addTrackToFolder(QStringLiteral("t"), a.id)).has_value());
    EXPECT_TRUE(failureOf(service().createFolder(QStringLiteral("B"))).has_value());

    EXPECT_TRUE(service().isTrackInFolder(QStringLiteral("t"), a.id));
    EXPECT_EQ(service().folders().size(), 2);
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(t.localChanges(), changes);
}

} // namespace

namespace {

// The batch changes end where one change per track would, with one save and one notification.
TEST_F(FoldersServiceTest, BatchChangesEndAsOneChangePerTrackWouldWithOneSave) {
    const LibraryFolder x = create(QStringLiteral("X"));
    const LibraryFolder y = create(QStringLiteral("Y"));
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("a"), {x.id}));
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("b"), {x.id, y.id}));
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("c"), {y.id}));
    QCoro::waitFor(service().setFoldersForTrack(QStringLiteral("d"), {y.id}));
    const int writes = t.store().writes(kTrackFolders);
    const int changes = t.localChanges();

    EXPECT_EQ(notificationsDuring([&] {
                  QCoro::waitFor(service().removeTracksFromAllFolders({"a", "c", "never assigned"}));
              }),
              1);
    EXPECT_EQ(t.store().writes(kTrackFolders), writes + 1);
    EXPECT_EQ(t.localChanges(), changes + 1);
    EXPECT_TRUE(service().getFoldersForTrack(QStringLiteral("a")).isEmpty());
    EXPECT_EQ(service().getTracksInFolder(y.id), (QStringList{"b", "d"}));

    EXPECT_EQ(notificationsDuring([&] {
                  QCoro::waitFor(service().setFoldersForTracks(
                      {{"b", {y.id}}, {"e", {x.id, x.id}}, {"d", {}}, {"f", {y.id, x.id}}}));
              }),
              1);
    EXPECT_EQ(t.store().writes(kTrackFolders), writes + 2);
    EXPECT_EQ(service().getFoldersForTrack(QStringLiteral("b")), QStringList{y.id});
    EXPECT_EQ(service().getFoldersForTrack(QStringLiteral("e")), QStringList{x.id});
    EXPECT_TRUE(service().getFoldersForTrack(QStringLiteral("d")).isEmpty());
    EXPECT_EQ(service().getTracksInFolder(x.id), (QStringList{"e", "f"}));
    // The stored form says the same after a restart.
    restart();
    QCoro::waitFor(service().load());
    EXPECT_EQ(service().getTracksInFolder(y.id), (QStringList{"b", "f"}));
    EXPECT_TRUE(service().getFoldersForTrack(QStringLiteral("d")).isEmpty());
}

// An import with "Create folder" writes the folder's assignments before its files are analysed;
// one killed part-way leaves assignments of files that never got in. A folder shows and counts
// the tracks the library holds, follows the library as files arrive or go (also once its counts
// were read), and keeps every assignment stored for the import's finish.
TEST_F(FoldersServiceTest, AFolderShowsAndCountsOnlyTheLibrarysTracks) {
    QStringList files;
    QStringList entries;
    for (int i = 0; i < 20; ++i) {
        files.append(QStringLiteral("imp%1").arg(i, 2, 10, QLatin1Char('0')));
        entries.append(QStringLiteral(R"("%1":["%2"])").arg(files.last(), i < 15 ? "crate" : "sub"));
    }
    t.put(kFolders, QStringLiteral(R"([{"id":"crate","name":"Crate"},{"id":"sub","name":"Sub","parentId":"crate"}])"));
    t.put(kTrackFolders, QLatin1Char('{') + entries.join(QLatin1Char(',')) + QLatin1Char('}'));
    setLibrary({files[0], files[3], files[7], files[15], files[18]});
    QCoro::waitFor(service().load());

    const auto without = [](QStringList list, const QStringList& gone) {
        list.removeIf([&](const QString& id) { return gone.contains(id); });
        return list;
    };
    const QStringList allCrate = files.mid(0, 15) + QStringList{"imp20"};
    const QStringList allSub = files.mid(15);
    const struct {
        const char* what;
        std::function<void()> act;
        QStringList crate;
        QStringList sub;
    } steps[] = {
        {"killed after five arrived", [] {}, {files[0], files[3], files[7]}, {files[15], files[18]}},
        {"a file still out is assigned",
         [&] { QCoro::waitFor(service().addTrackToFolder(QStringLiteral("imp20"), QStringLiteral("crate"))); },
         {files[0], files[3], files[7]},
         {files[15], files[18]}},
        {"the rest arrive", [&] { setLibrary(files + QStringList{"imp20"}); }, allCrate, allSub},
        {"two are deleted from the library", [&] { setLibrary(without(files + QStringList{"imp20"}, {"imp00", "imp16"})); },
         without(allCrate, {"imp00"}), without(allSub, {"imp16"})},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(service().getTracksInFolder(QStringLiteral("crate")), step.crate);
        EXPECT_EQ(service().getTracksInFolder(QStringLiteral("sub")), step.sub);
        EXPECT_EQ(service().getTracksInFolderDeep(QStringLiteral("crate")), step.crate + step.sub);
        EXPECT_EQ(service().getTrackCountInFolder(QStringLiteral("crate")), step.crate.size());
        EXPECT_EQ(service().getTrackCountInFolder(QStringLiteral("sub")), step.sub.size());
        EXPECT_EQ(service().getTrackCountInFolderDeep(QStringLiteral("crate")), step.crate.size() + step.sub.size());
    }
    // Nothing of the stored assignments was dropped on the way.
    for (const QString& file : files + QStringList{"imp20"}) {
        EXPECT_TRUE(stored(kTrackFolders).contains(QLatin1Char('"') + file + QLatin1Char('"'))) << file.toStdString();
    }
}

// Counts and folder lists hold while the library holds the same tracks: an edit of a record, a
// reorder or a reload of the same tracks keeps them (not counted again), and a track joining or
// leaving (also both at once, the size unchanged) changes them at once.
TEST_F(FoldersServiceTest, CountsAreKeptForTheSameTracksAndFollowTracksJoiningOrLeaving) {
    const LibraryFolder top = create(QStringLiteral("Top"));
    const LibraryFolder inner = create(QStringLiteral("Inner"), top.id);
    QCoro::waitFor(service().addTracksToFolder({"a", "b", "c"}, inner.id));
    QCoro::waitFor(service().addTrackToFolder(QStringLiteral("d"), top.id));
    AnalysisCacheNotifier& cache = t.root().get<AnalysisCacheNotifier>();
    const auto withRecord = [&](const QString& id, const QString& title) {
        AudioAnalysis edited;
        edited.track.title = title;
        AnalysisMap next = cache.state();
        next.insert(id, std::make_shared<const AudioAnalysis>(edited));
        cache.setState(next);
    };
    const auto reordered = [&](QStringList ids) {
        std::reverse(ids.begin(), ids.end());
        setLibrary(ids);
    };
    QStringList joined = kLibraryTracks;
    joined.removeAll(QStringLiteral("b"));
    joined.append(QStringLiteral("new"));
    const struct {
        const char* what;
        std::function<void()> act;
        int inner;
        int top;
        bool counted;
    } steps[] = {
        {"a record's fields change", [&] { withRecord(QStringLiteral("a"), QStringLiteral("Edited")); }, 3, 4, false},
        {"the same tracks in another order", [&] { reordered(kLibraryTracks); }, 3, 4, false},
        {"the same tracks read again", [&] { setLibrary(kLibraryTracks); }, 3, 4, false},
        {"assigned tracks leave", [&] { setLibrary(QStringList(kLibraryTracks).mid(0, 18)); }, 2, 2, true},
        {"it comes back", [&] { setLibrary(kLibraryTracks); }, 3, 4, true},
        {"one leaves as another joins", [&] { setLibrary(joined); }, 2, 3, true},
        {"the one that joined is assigned",
         [&] { QCoro::waitFor(service().addTrackToFolder(QStringLiteral("new"), inner.id)); }, 3, 4, false},
    };
    ASSERT_EQ(service().getTrackCountInFolderDeep(top.id), 4);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = service().fullCounts();
        step.act();
        EXPECT_EQ(service().getTrackCountInFolder(inner.id), step.inner);
        EXPECT_EQ(service().getTrackCountInFolderDeep(top.id), step.top);
        EXPECT_EQ(service().getTracksInFolderDeep(top.id).size(), step.top);
        EXPECT_EQ(service().fullCounts() > before, step.counted);
    }
}

// A reload that brings other tracks (a sync pull ending) has the counts made in a worker before
// it is shown; they are the counts of the tracks it brings, also when the assignments change
// while they are made.
TEST_F(FoldersServiceTest, AReloadWithOtherTracksCountsThemAlsoWhenAssignmentsChangeMeanwhile) {
    const LibraryFolder crate = create(QStringLiteral("Crate"));
    QCoro::waitFor(service().addTracksToFolder({"a", "b", "c", "d"}, crate.id));
    AnalysisCacheNotifier& cache = t.root().get<AnalysisCacheNotifier>();
    QCoro::waitFor(cache.saveToDisk());
    ReloadMeanwhile meanwhile(cache);
    const struct {
        const char* what;
        std::function<void()> meanwhile;
        int count;
        bool countedAhead;
    } cases[] = {
        {"nothing changes meanwhile", [] {}, 4, true},
        {"a track is assigned meanwhile",
         [this, &crate] { fireAndForget(service().addTrackToFolder(QStringLiteral("e"), crate.id), "assign"); }, 5, false},
        {"a track leaves the crate meanwhile",
         [this, &crate] { fireAndForget(service().removeTrackFromFolder(QStringLiteral("a"), crate.id), "unassign"); }, 4,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Before the pull: two of the crate's tracks.
        cache.holdSaves();
        setLibrary({QStringLiteral("a"), QStringLiteral("b")});
        ASSERT_EQ(service().getTrackCountInFolder(crate.id), 2);
        meanwhile.next(c.meanwhile);
        const int before = service().fullCounts();
        QCoro::waitFor(cache.loadFromDisk());
        ASSERT_EQ(cache.state().size(), kLibraryTracks.size());
        const int afterReload = service().fullCounts();
        EXPECT_EQ(service().getTrackCountInFolder(crate.id), c.count);
        EXPECT_EQ(service().getTrackCountInFolder(crate.id), service().getTracksInFolder(crate.id).size());
        // Counted ahead, the count read after the reload is the one made in the worker.
        EXPECT_EQ(afterReload - before, 1);
        EXPECT_EQ(service().fullCounts() == afterReload, c.countedAhead);
    }
}

} // namespace

namespace {

// A library of `count` tracks "m0000"… with a tree P > C and O, some tracks already in each, one
// stored entry that cannot be read, in the given root's service (loaded from what was put).
void fillManyTracksLibrary(RecordingRoot& r, int count) {
    AnalysisMap library;
    QStringList entries;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
        library.insert(id, std::make_shared<const AudioAnalysis>());
        const char* folder = i < 100 ? "C" : i < 200 ? "O" : i < 300 ? "P" : nullptr;
        if (folder) {
            entries.append(QStringLiteral(R"("%1":["%2"])").arg(id, QString::fromLatin1(folder)));
        } else if (i == 301) {
            entries.append(QStringLiteral(R"("%1":"unreadable")").arg(id));
        }
    }
    r.root().get<AnalysisCacheNotifier>().setState(library);
    r.put(kFolders, QStringLiteral(R"([{"id":"P","name":"P"},{"id":"C","name":"C","parentId":"P"},)"
                                   R"({"id":"O","name":"O"}])"));
    r.put(kTrackFolders, QLatin1Char('{') + entries.join(QLatin1Char(',')) + QLatin1Char('}'));
    QCoro::waitFor(r.root().get<FoldersService>().load());
}

} // namespace

// A drop of a whole library onto a folder is worked out in a worker: it ends exactly as the same
// tracks added a thousand at a time on the UI thread (entries, their order, the counts kept
// without counting everything again, the unreadable entry replaced, one save and notification),
// also when another change of the folders comes while the worker runs.
TEST_F(FoldersServiceTest, ManyTracksAddedInAWorkerEndAsAddedOnThisThread) {
    constexpr int kTracks = 3000;
    QStringList dropped;
    for (int i = 0; i < kTracks; i += 1) {
        if (i % 7 != 6) { // not every track, and some outside the library
            dropped.append(QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')));
        }
    }
    dropped.append({QStringLiteral("not in library 1"), QStringLiteral("not in library 2")});
    ASSERT_GE(dropped.size(), FoldersService::kAssignInWorkerFrom);

    RecordingRoot expected;
    fillManyTracksLibrary(expected, kTracks);
    FoldersService& reference = expected.root().get<FoldersService>();
    for (qsizetype at = 0; at < dropped.size(); at += 1000) {
        QCoro::waitFor(reference.addTracksToFolder(dropped.mid(at, 1000), QStringLiteral("C")));
    }

    const struct {
        const char* name;
        bool countsRead;
        bool changeMeanwhile;
    } cases[] = {{"counts not read yet", false, false}, {"counts read", true, false},
                 {"a folder made meanwhile", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRoot r;
        fillManyTracksLibrary(r, kTracks);
        FoldersService& folders = r.root().get<FoldersService>();
        if (c.countsRead) {
            EXPECT_EQ(folders.getTrackCountInFolderDeep(QStringLiteral("P")), 200);
        }
        const int fullCounts = folders.fullCounts();
        const int writes = r.store().writes(kTrackFolders);
        int notified = 0;
        QObject context;
        folders.addListener(&context, [&] { ++notified; });
        DebugLogCapture log;
        QCoro::Task<> adding = folders.addTracksToFolder(dropped, QStringLiteral("C"));
        std::optional<QCoro::Task<LibraryFolder>> making;
        if (c.changeMeanwhile) {
            making.emplace(folders.createFolder(QStringLiteral("Meanwhile")));
        }
        EXPECT_TRUE(folders.hasPendingSave()) << "the change is under way until it is handed over";
        QCoro::waitFor(std::move(adding));
        if (making) {
            QCoro::waitFor(std::move(*making));
        }

        EXPECT_EQ(folders.getTracksInFolder(QStringLiteral("C")), reference.getTracksInFolder(QStringLiteral("C")));
        for (const char* folder : {"P", "C", "O"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(folders.getTrackCountInFolder(QString::fromLatin1(folder)),
                      reference.getTrackCountInFolder(QString::fromLatin1(folder)));
            EXPECT_EQ(folders.getTrackCountInFolderDeep(QString::fromLatin1(folder)),
                      reference.getTrackCountInFolderDeep(QString::fromLatin1(folder)));
        }
        EXPECT_EQ(folders.getFoldersForTrack(QStringLiteral("not in library 2")), QStringList{QStringLiteral("C")});
        if (c.countsRead && !c.changeMeanwhile) {
            EXPECT_EQ(folders.fullCounts(), fullCounts) << "the counts follow the change, not counted again";
        }
        EXPECT_EQ(log.count(QStringLiteral("m0301: la entrada ilegible queda sustituida")), 1);
        if (!c.changeMeanwhile) {
            EXPECT_EQ(r.store().writes(kTrackFolders), writes + 1);
            EXPECT_EQ(notified, 1);
            EXPECT_EQ(r.store().getString(kTrackFolders), expected.store().getString(kTrackFolders));
        }
        // What is stored reads back as it was left.
        r.restart();
        QCoro::waitFor(r.root().get<FoldersService>().load());
        EXPECT_EQ(r.root().get<FoldersService>().getFoldersForTrack(QStringLiteral("m0150")),
                  (QStringList{QStringLiteral("O"), QStringLiteral("C")}));
    }
}

// Tracks dropped together onto a folder that were in the same folders before end with one list
// of folders they share, not a list each: a whole library dropped is tens of thousands of equal
// lists. Both the drop worked out in a worker and a small one made here.
TEST_F(FoldersServiceTest, TracksDroppedTogetherShareTheirNewFolderList) {
    constexpr int kTracks = 3000;
    const auto id = [](int i) { return QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')); };
    QStringList library;
    for (int i = 0; i < kTracks; ++i) {
        library.append(id(i));
    }
    const struct {
        const char* name;
        QStringList dropped;
    } cases[] = {{"a whole library, in a worker", library},
                 {"a few tracks, here", {id(50), id(60), id(150), id(160), id(500), id(600)}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRoot r;
        fillManyTracksLibrary(r, kTracks); // m0000-m0099 in C, m0100-m0199 in O, m0200-m0299 in P
        FoldersService& folders = r.root().get<FoldersService>();
        QCoro::waitFor(folders.addTracksToFolder(c.dropped, QStringLiteral("P")));
        const struct {
            int first;
            int second;
            QStringList expected;
        } pairs[] = {{50, 60, {"C", "P"}}, {150, 160, {"O", "P"}}, {500, 600, {"P"}}};
        for (const auto& pair : pairs) {
            SCOPED_TRACE(pair.first);
            const QStringList first = folders.getFoldersForTrack(id(pair.first));
            const QStringList second = folders.getFoldersForTrack(id(pair.second));
            EXPECT_EQ(first, pair.expected);
            EXPECT_EQ(second, pair.expected);
            EXPECT_EQ(first.constData(), second.constData()) << "one list, shared";
        }
    }
}

// A whole library's assignments are a large text: the store is handed its UTF-8 bytes and holds
// them as they are (every read hands out the same bytes), not a text of twice their size, and
// the next run reads them back the same.
TEST_F(FoldersServiceTest, ALargeAssignmentTextIsHeldAsItsUtf8Bytes) {
    constexpr int kTracks = 6000;
    RecordingRoot r;
    fillManyTracksLibrary(r, kTracks);
    QStringList library;
    for (int i = 0; i < kTracks; ++i) {
        library.append(QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')));
    }
    QCoro::waitFor(r.root().get<FoldersService>().addTracksToFolder(library, QStringLiteral("O")));
    const std::optional<QByteArray> first = r.store().getStringUtf8(kTrackFolders);
    const std::optional<QByteArray> second = r.store().getStringUtf8(kTrackFolders);
    ASSERT_TRUE(first && second);
    ASSERT_GE(first->size(), 64 * 1024) << "large enough to be held as bytes";
    EXPECT_EQ(first->constData(), second->constData()) << "held as the bytes handed over";
    EXPECT_TRUE(first->contains(R"("m0050":["C","O"],)"));
    EXPECT_TRUE(first->endsWith(R"("m5999":["O"]})"));

    r.store().flush();
    r.restart();
    FoldersService& next = r.root().get<FoldersService>();
    QCoro::waitFor(next.load());
    EXPECT_EQ(next.getFoldersForTrack(QStringLiteral("m0050")), (QStringList{"C", "O"}));
    EXPECT_EQ(next.getFoldersForTrack(QStringLiteral("m5999")), QStringList{"O"});
    EXPECT_EQ(next.getFoldersForTrack(QStringLiteral("m0301")), QStringList{"O"});
}

// Tracks stored in the same folders are read back with one list they share, as a drop left them.
TEST_F(FoldersServiceTest, TracksReadInTheSameFoldersShareTheirList) {
    t.put(kTrackFolders, QStringLiteral(R"({"a":["1","2"],"b":["1"],"c":["1","2"],"d":["1"],"e":["2","1"]})"));
    QCoro::waitFor(service().load());
    const auto listOf = [this](const char* track) { return service().getFoldersForTrack(QString::fromLatin1(track)); };
    EXPECT_EQ(listOf("a"), (QStringList{"1", "2"}));
    EXPECT_EQ(listOf("a").constData(), listOf("c").constData());
    EXPECT_EQ(listOf("b"), QStringList{"1"});
    EXPECT_EQ(listOf("b").constData(), listOf("d").constData());
    EXPECT_EQ(listOf("e"), (QStringList{"2", "1"})) << "the order of a track's folders is its own";
}

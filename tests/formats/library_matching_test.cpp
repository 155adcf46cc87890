/*
 * Checks how imported tracks are tied to library tracks, where two lookups must give one answer:
 * the plain matching function and an index built once over the library. A table of edge cases and
 * a seeded random library put the same entries to both. Other tests go through buildResult, where
 * entries compete for a library track and end up matched, ambiguous or unmatched. The last two run
 * whole imports from fixture files in a temporary directory. The helpers at the top build plain
 * values, and the tests share no state.
 */
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "formats/fixtures/library_fixtures.h"
#include "platform/debug_console.h"
#include "services/library_import_service.h"

#include <chrono>

namespace {

// Path and artist are assigned after construction so that a case can leave either one absent,
// which is not the same as empty text. The duration is 200 seconds throughout, so it cannot tell
// two tracks apart.
TrackMeta libraryTrack(const char* id, const char* fileName, std::optional<QString> path,
                       std::optional<QString> artist, const char* title) {
    TrackMeta t(QString::fromLatin1(id), QString::fromUtf8(fileName), QString::fromUtf8(title), QString(),
                QString(), QString(), std::chrono::seconds(200));
    t.path = std::move(path);
    t.artist = std::move(artist);
    return t;
}

// An empty path is how a case skips the passes by path and by file name and leaves artist and
// title to decide.
ImportedTrack imported(const char* path, std::optional<QString> artist = std::nullopt,
                       std::optional<QString> title = std::nullopt) {
    ImportedTrack t;
    t.filePath = QString::fromUtf8(path);
    t.artist = std::move(artist);
    t.title = std::move(title);
    return t;
}

// What the plain passes say, in the index's terms.
LibraryMatch plainMatch(const ImportedTrack& track, const QList<TrackMeta>& library) {
    // matchToLibrary hands back the track with its match fields filled in. Packing those two into
    // a LibraryMatch lets one EXPECT_EQ compare them with what the index returns.
    const ImportedTrack matched = LibraryImportService::matchToLibrary(track, library);
    return {matched.matchedTrackId, matched.candidateIds};
}

} // namespace

TEST(LibraryMatching, EdgeCasesAsOneTable) {
    // The rows are chosen to collide: dupA and dupB share a file name and differ in their folder,
    // nopath can be found by file name or by artist and title, and noartist and blank each lack
    // one half of the artist and title pair.
    const QList<TrackMeta> library = {
        libraryTrack("song", "Artist - Song.mp3", QStringLiteral("c:/music/artist - song.mp3"),
                     QStringLiteral("A"), "Song"),
        libraryTrack("nopath", "Loose.mp3", std::nullopt, QStringLiteral("Lumen"), "Deep Water"),
        libraryTrack("dupA", "same.mp3", QStringLiteral("/x/one/same.mp3"), std::nullopt, "One"),
        libraryTrack("dupB", "same.mp3", QStringLiteral("/x/two/same.mp3"), std::nullopt, "Two"),
        libraryTrack("noartist", "n.mp3", QStringLiteral("/n.mp3"), std::nullopt, "Nameless"),
        libraryTrack("blank", "b.mp3", QStringLiteral("/b.mp3"), QStringLiteral("B"), ""),
    };
    // A clear hit sets match and a tie fills candidates while match stays empty. With neither set,
    // the case expects no match at all.
    struct Case {
        const char* why;
        ImportedTrack track;
        std::optional<QString> match;
        QStringList candidates = {};
    };
    // Some rows traced: "/X/TWO/same.mp3" equals dupB's path once case is ignored, so it wins
    // although dupA comes earlier with the same name. "Music/Two/same.mp3" equals no full path,
    // but its parent folder fits dupB alone. "/y/same.mp3" has a folder that fits neither, so both
    // ids come back as candidates. "/q/n.mp3" carries the artist and title of "song", yet its file
    // name is found first and gives "noartist".
    const Case cases[] = {
        {"backslashes and case meet on the path", imported("C:\\Music\\Artist - Song.mp3"), "song"},
        {"a trailing blank defeats path and file name", imported("C:\\Music\\Artist - Song.mp3 "),
         std::nullopt},
        {"no path: by file name", imported("D:/elsewhere/LOOSE.mp3"), "nopath"},
        {"no path: by artist and title, trimmed and lower-cased",
         imported("", QStringLiteral(" lumen "), QStringLiteral("DEEP WATER")), "nopath"},
        {"same name in two folders: neither is guessed",
         imported("/y/same.mp3"),
         std::nullopt,
         {QStringLiteral("dupA"), QStringLiteral("dupB")}},
        {"the full path wins over the earlier file name", imported("/X/TWO/same.mp3"), "dupB"},
        {"a shared parent folder decides", imported("Music/Two/same.mp3"), "dupB"},
        {"a path ending in / names no file", imported("/x/one/"), std::nullopt},
        {"a blank artist equals no artist", imported("", QStringLiteral("   "), QStringLiteral("nameless")),
         "noartist"},
        {"an empty title never matches by artist and title", imported("", QStringLiteral("B"), QString()),
         std::nullopt},
        {"an absent artist never tries the third pass",
         imported("", std::nullopt, QStringLiteral("Nameless")), std::nullopt},
        {"the passes run in order", imported("/q/n.mp3", QStringLiteral("A"), QStringLiteral("Song")),
         "noartist"},
        {"an ambiguous file is not settled by artist and title",
         imported("/q/same.mp3", QStringLiteral("A"), QStringLiteral("Song")),
         std::nullopt,
         {QStringLiteral("dupA"), QStringLiteral("dupB")}},
    };
    // One index answers every case, so an earlier lookup must not influence a later one.
    const LibraryMatchIndex index(library);
    for (const Case& c : cases) {
        const LibraryMatch expected{c.match, c.candidates};
        EXPECT_EQ(plainMatch(c.track, library), expected) << c.why;
        EXPECT_EQ(index.match(c.track), expected) << c.why;
    }
    // Null and empty QStrings compare equal, so this accepts either one as the answer to a null
    // path.
    EXPECT_EQ(LibraryImportService::extractFilename(QString()), QString());
    EXPECT_EQ(LibraryImportService::extractFilename(QStringLiteral("C:\\a\\b.mp3")), QStringLiteral("b.mp3"));
    EXPECT_EQ(LibraryImportService::extractFilename(QStringLiteral("plain.mp3")),
              QStringLiteral("plain.mp3"));
    // With nothing after the last separator there is no name to cut out. The whole path comes
    // back, its backslashes turned into slashes, rather than an empty name.
    EXPECT_EQ(LibraryImportService::extractFilename(QStringLiteral("C:\\a\\")), QStringLiteral("C:/a/"));
}

// Both "/other/one.mp3" and "/m/one.mp3" would find the track when looked up alone, the first by
// name and the second by full path. buildResult has to settle that contest and move the loser to
// unmatched.
TEST(LibraryMatching, ResultsKeepFileOrderAndGiveALibraryTrackOneEntry) {
    const QList<TrackMeta> library = {
        libraryTrack("one", "one.mp3", QStringLiteral("/m/one.mp3"), std::nullopt, "One")};
    // The weaker entry stands first on purpose: if the first entry to ask got the track, this test
    // would fail.
    const QList<ImportedTrack> parsed = {imported("/other/one.mp3"), imported("/m/one.mp3"),
                                         imported("/m/two.mp3")};
    // The last argument holds the reader's error lines, which must reach the result unchanged.
    const ImportResult result =
        LibraryImportService::buildResult(parsed, library, {QStringLiteral("a line")});
    // The total counts parsed entries, not library tracks: here 1 matched, 0 ambiguous and 2
    // unmatched.
    EXPECT_EQ(result.total, 3);
    ASSERT_EQ(result.matched.size(), 1) << "the entry of its full path, not the one of its name alone";
    EXPECT_TRUE(result.ambiguous.isEmpty());
    EXPECT_EQ(result.matched[0].matchedTrackId, QStringLiteral("one"));
    EXPECT_EQ(result.matched[0].filePath, QStringLiteral("/m/one.mp3"));
    ASSERT_EQ(result.unmatched.size(), 2);
    EXPECT_EQ(result.unmatched[0].filePath, QStringLiteral("/other/one.mp3")) << "in file order";
    EXPECT_EQ(result.unmatched[1].filePath, QStringLiteral("/m/two.mp3"));
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("a line")});

    const ImportResult empty = LibraryImportService::buildResult(parsed, {}, {});
    EXPECT_EQ(empty.total, 3);
    EXPECT_EQ(empty.unmatched.size(), 3) << "an empty library matches nothing";
}

// Each library track takes only the entries that fit it best: an entry that fits it less well
// than another entry does is no match for it, and entries that fit it equally well are left for
// the DJ, whatever their order in the file.
TEST(LibraryMatching, ALibraryTrackTakesOnlyTheEntriesThatFitItBest) {
    // One entry of the imported file with its expected outcome. Leaving out both match and
    // candidates means it must end up unmatched.
    struct Entry {
        ImportedTrack track;
        std::optional<QString> match = std::nullopt;
        QStringList candidates = {}; // ambiguous when not empty
    };
    // The entries stand in file order, which matters because some cases differ in nothing else.
    struct Case {
        const char* why;
        QList<TrackMeta> library;
        QList<Entry> entries;
    };
    const TrackMeta campfire = libraryTrack(
        "campfire", " - Track05.mp3", QStringLiteral("/home/dj/Music/Campfire Headphase/ - Track05.mp3"),
        std::nullopt, "Track05");
    // These two share the file name t.mp3, so a path has to reach the folder A or B to choose
    // between them.
    const TrackMeta albumA =
        libraryTrack("a", "t.mp3", QStringLiteral("/m/A/t.mp3"), QStringLiteral("X"), "Same Title");
    const TrackMeta albumB = libraryTrack("b", "t.mp3", QStringLiteral("/m/B/t.mp3"), std::nullopt, "B");
    // In the first case the winner shares the folders dj, Music and Campfire Headphase with the
    // library path, and the loser shares none next to the file name. In the fourth, "/z/R/t.mp3"
    // alone would be a tie between a and b, but "/z/A/t.mp3" fits a better by its folder, so b is
    // what remains. In the last, "/other/m/A/t.mp3" shares two folders and still loses to
    // "/M/A/T.MP3", which is the full path apart from case.
    const Case cases[] = {
        {"another song of the same file name is no match for a song its own entry fits",
         {campfire},
         {{imported("C:/Users/dj/Music/Campfire Headphase/ - Track05.mp3"), QStringLiteral("campfire")},
          {imported("C:/Users/dj/Music/Phutureprimitive/ - Track05.mp3")}}},
        {"the same, the other song first in the file",
         {campfire},
         {{imported("C:/Users/dj/Music/Phutureprimitive/ - Track05.mp3")},
          {imported("C:/Users/dj/Music/Campfire Headphase/ - Track05.mp3"), QStringLiteral("campfire")}}},
        {"two entries fitting one song equally well are both left for the DJ",
         {albumA},
         {{imported("/q/Q/t.mp3"), std::nullopt, {QStringLiteral("a")}},
          {imported("/r/R/t.mp3"), std::nullopt, {QStringLiteral("a")}}}},
        {"a song another entry fits better leaves an ambiguous entry the other song",
         {albumA, albumB},
         {{imported("/z/A/t.mp3"), QStringLiteral("a")}, {imported("/z/R/t.mp3"), QStringLiteral("b")}}},
        {"a song fitted by path is no match for an entry of its artist and title",
         {albumA},
         {{imported("", QStringLiteral("x"), QStringLiteral("same title"))},
          {imported("/y/t.mp3"), QStringLiteral("a")}}},
        {"a full path fits better than any run of folders",
         {albumA},
         {{imported("/other/m/A/t.mp3")}, {imported("/M/A/T.MP3"), QStringLiteral("a")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QList<ImportedTrack> parsed;
        for (qsizetype i = 0; i < c.entries.size(); ++i) {
            ImportedTrack track = c.entries[i].track;
            track.rating = i; // tells the entries apart in the result
            parsed.append(track);
        }
        const ImportResult result = LibraryImportService::buildResult(parsed, c.library, {});
        EXPECT_EQ(result.total, int(parsed.size()));
        // buildResult spreads the entries over three lists, so a position in a list no longer says
        // which entry it was. The number stored in rating brings the outcomes back to one answer
        // for each entry.
        QHash<qint64, LibraryMatch> got;
        for (const ImportedTrack& t : result.matched) {
            got.insert(*t.rating, {t.matchedTrackId, {}});
        }
        for (const ImportedTrack& t : result.ambiguous) {
            got.insert(*t.rating, {std::nullopt, t.candidateIds});
        }
        for (const ImportedTrack& t : result.unmatched) {
            got.insert(*t.rating, {});
        }
        for (qsizetype i = 0; i < c.entries.size(); ++i) {
            const LibraryMatch expected{c.entries[i].match, c.entries[i].candidates};
            EXPECT_EQ(got.value(i), expected) << "entry " << i;
        }
    }
}

// The index must answer exactly as the three passes over the whole library do.
TEST(LibraryMatching, IndexEqualsTheThreePassesOnAGeneratedLibrary) {
    // The fixed seed makes a failure repeatable. The data also depends on the order of the draws,
    // so one more pick anywhere changes everything generated after it.
    QRandomGenerator random(20261215);
    // Gives 0 to n - 1, so pick(4) != 0 holds about three times in four.
    const auto pick = [&](int n) { return int(random.bounded(n)); };
    QList<TrackMeta> library;
    for (int i = 0; i < 600; ++i) {
        const QString name = QStringLiteral("Track %1.mp3").arg(pick(150)); // many duplicate names
        TrackMeta t = libraryTrack("", "", std::nullopt, std::nullopt, "");
        t.id = QStringLiteral("id%1").arg(i);
        t.fileName = name;
        if (pick(4) != 0) {
            // The two spellings differ only in case and slashes and must count as the same folder.
            // About 450 tracks draw from 750 paths (150 names in 5 folders), so even full paths
            // can repeat.
            t.path =
                (pick(2) ? QStringLiteral("C:\\Music\\%1\\") : QStringLiteral("c:/music/%1/")).arg(pick(5)) +
                name;
        }
        if (pick(3) != 0) {
            t.artist = QStringLiteral("Artist %1").arg(pick(20));
        }
        t.title = QStringLiteral("Title %1").arg(pick(40));
        library.append(t);
    }
    const LibraryMatchIndex index(library);
    int matched = 0;
    int ambiguous = 0;
    for (int i = 0; i < 1000; ++i) {
        ImportedTrack t;
        if (pick(5) != 0) {
            // Folder 5 and the track numbers from 150 up do not exist in the library, so some
            // paths miss entirely. The "/elsewhere" paths can meet a track by name and parent
            // folder but not by full path.
            t.filePath =
                (pick(2) ? QStringLiteral("C:/MUSIC/%1/") : QStringLiteral("/elsewhere/%1/")).arg(pick(6)) +
                QStringLiteral("Track %1.mp3").arg(pick(200));
        }
        if (pick(2)) {
            // The blank artist must meet library tracks that have no artist, and the leading space
            // and lower case must not prevent a match. Numbers from 20 up belong to no library
            // artist.
            t.artist = pick(5) ? QStringLiteral(" artist %1").arg(pick(25)) : QStringLiteral("  ");
        }
        if (pick(2)) {
            t.title = pick(6) ? QStringLiteral("TITLE %1 ").arg(pick(50)) : QString();
        }
        const LibraryMatch expected = plainMatch(t, library);
        ASSERT_EQ(index.match(t), expected) << t.filePath.toStdString();
        // Counted from the plain answer, so that the checks below can show the loop compared real
        // matches and ties and not a thousand empty results.
        matched += expected.id ? 1 : 0;
        ambiguous += expected.candidates.isEmpty() ? 0 : 1;
    }
    EXPECT_GT(matched, 250) << "the generated cases reach every pass";
    EXPECT_GT(ambiguous, 50) << "and the ties between folders";
}

TEST(LibraryMatching, ImportReadsMatchesAndLogsInAWorker) {
    QTemporaryDir dir;
    const QString path =
        LibraryFixtures::writeFixture(dir.path(), QStringLiteral("lib.xml"), LibraryFixtures::kRekordbox);
    // Each track can be reached in one way: "deep" by its path, since its title and artist are of
    // no use, and "strobe" by artist and title, since it has no path and its file name is not in
    // the fixture.
    const QList<TrackMeta> library = {
        libraryTrack("deep", "Deep Water.mp3", QStringLiteral("/Users/dj/Music/Deep Water.mp3"), std::nullopt,
                     "x"),
        libraryTrack("strobe", "strobe.mp3", std::nullopt, QStringLiteral("nova & kite"), "strobe light"),
    };
    // The capture has to exist before the import starts, or the lines logged on the way would be
    // missed.
    DebugLogCapture log;
    // waitFor runs an event loop until the import task finishes, so the checks below see a
    // complete result.
    const ImportResult result = QCoro::waitFor(LibraryImportService::importRekordboxXML(path, library));
    EXPECT_EQ(result.total, 4);
    ASSERT_EQ(result.matched.size(), 2);
    // The order is that of the imported file: "strobe" comes first although the library lists
    // "deep" before it.
    EXPECT_EQ(result.matched[0].matchedTrackId, QStringLiteral("strobe"));
    EXPECT_EQ(result.matched[1].matchedTrackId, QStringLiteral("deep"));
    EXPECT_TRUE(log.contains(QStringLiteral("Rekordbox import: 4 tracks parsed, 0 errors")));
    EXPECT_TRUE(log.contains(QStringLiteral("Import result: 4 total, 2 matched, 2 unmatched, 0 errors")));
}

// A Mac collection over a library on another disk: every entry falls past the full-path pass,
// and the shared file name must never carry one album's cues and tempo to the other's song.
TEST(LibraryMatching, MacCollectionWithSharedFileNamesLandsOnTheRightSongOrNone) {
    QTemporaryDir dir;
    const QString path =
        LibraryFixtures::writeFixture(dir.path(), QStringLiteral("mac.nml"), LibraryFixtures::kTraktorMac);
    // The first two agree in file name and title and have no artist, which leaves the album folder
    // as the one thing that separates them.
    const QList<TrackMeta> library = {
        libraryTrack("first", " - Track09.mp3",
                     QStringLiteral("/Volumes/Data/Music/First Album/ - Track09.mp3"), std::nullopt,
                     "Track09"),
        libraryTrack("second", " - Track09.mp3",
                     QStringLiteral("/Volumes/Data/Music/Second Album/ - Track09.mp3"), std::nullopt,
                     "Track09"),
        libraryTrack("single", "Only.mp3", QStringLiteral("/Volumes/Data/Music/Singles/Only.mp3"),
                     std::nullopt, "Only"),
    };
    const ImportResult result = QCoro::waitFor(LibraryImportService::importTraktorNML(path, library));
    EXPECT_EQ(result.total, 4);
    ASSERT_EQ(result.matched.size(), 3);
    EXPECT_EQ(result.matched[0].matchedTrackId, QStringLiteral("first"));
    // The cue position and the tempo below show that each library track received the data of its
    // own entry, which the ids alone would not prove.
    EXPECT_EQ(result.matched[0].cues.first().positionMs, 1000);
    EXPECT_EQ(result.matched[1].matchedTrackId, QStringLiteral("second"));
    EXPECT_EQ(result.matched[1].bpm, 72.0);
    EXPECT_EQ(result.matched[2].matchedTrackId, QStringLiteral("single"));
    // Its file name fits both songs, but each is its own album entry's: a third song.
    EXPECT_TRUE(result.ambiguous.isEmpty());
    ASSERT_EQ(result.unmatched.size(), 1);
    EXPECT_EQ(result.unmatched[0].artist, QStringLiteral("Old Rip"));
    // An entry that lost its songs to better fits must not keep an id or a candidate from the
    // earlier lookup.
    EXPECT_FALSE(result.unmatched[0].matchedTrackId);
    EXPECT_TRUE(result.unmatched[0].candidateIds.isEmpty());
}

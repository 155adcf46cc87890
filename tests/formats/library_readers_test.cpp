/*
 * Feeds library files, mostly from memory, to the Rekordbox and Traktor readers and checks the
 * tracks, cues and error lines in the ParsedLibrary they return. The helpers for numbers,
 * locations, keys and paths are tested on their own, and hand-made fixtures then run through a
 * whole reader. After that come inputs that are too large, cut short or hostile. Small damage
 * costs a value, a cue or a track, while a file that breaks off keeps its completed tracks and is
 * flagged as damaged. The last test goes through the file layer, which checks the file before a
 * reader sees it.
 */
#include <QBuffer>
#include <QFile>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "formats/fixtures/library_fixtures.h"
#include "services/export/library_reader_support.h"
#include "services/export/rekordbox_xml_reader.h"
#include "services/export/traktor_nml_reader.h"
#include "services/library_import_service.h"

#include <cmath>
#include <limits>

namespace {

using LibraryFixtures::writeFixture;

// The readers take an open device, so the buffer is opened here first. It dies on return, and the
// result must therefore hold its own data. A format other than rekordbox goes to the Traktor
// reader.
ParsedLibrary readText(ImportFormat format, const QByteArray& text) {
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    return format == ImportFormat::rekordbox ? readRekordboxXml(buffer) : readTraktorNml(buffer);
}

// The name is optional so that a test can tell an empty name from none: QString() and std::nullopt
// do not compare equal here. An omitted hotCue means that the file said nothing about a pad.
ImportedCue importedCue(std::optional<QString> name, qint64 position, std::optional<qint64> end,
                        const char* type, std::optional<int> hotCue = std::nullopt) {
    ImportedCue cue;
    cue.name = std::move(name);
    cue.positionMs = position;
    cue.endMs = end;
    cue.type = QString::fromLatin1(type);
    cue.hotCue = hotCue;
    return cue;
}

// Joins the error lines with the text fields of the tracks and cues, so that one search can show
// whether foreign text got in anywhere, and one size check can show how far entities were
// expanded.
QString everything(const ParsedLibrary& parsed) {
    QString text = parsed.errors.join(QLatin1Char('\n'));
    for (const ImportedTrack& t : parsed.tracks) {
        text += t.filePath + t.artist.value_or(QString()) + t.title.value_or(QString()) +
                t.genre.value_or(QString());
        for (const ImportedCue& c : t.cues) {
            text += c.name.value_or(QString());
        }
    }
    return text;
}

} // namespace

// Both parsers return nullopt for text that is not a number as a whole, so "12abc" gives nothing
// rather than 12. Blanks around the number are allowed.
TEST(LibraryReaderNumbers, DecimalsAndIntegersReadTheirOwnWay) {
    using LibraryReaderSupport::parseDecimal;
    using LibraryReaderSupport::parseInteger;
    const double inf = std::numeric_limits<double>::infinity();
    // Size is not an error for decimals: "1e400" becomes infinity and "1e-400" becomes 0, and a
    // zero stays zero whatever its exponent. A caller that needs a finite value must check for it.
    // The word "Infinity" is accepted, but "inf" is not, and a decimal comma or a hex prefix is
    // refused.
    const std::pair<const char*, std::optional<double>> decimals[] = {{"128.00", 128.0},
                                                                      {" 12.5 ", 12.5},
                                                                      {"-3", -3.0},
                                                                      {"+.5", 0.5},
                                                                      {"5.", 5.0},
                                                                      {"1e3", 1000.0},
                                                                      {"2.5E-1", 0.25},
                                                                      {"Infinity", inf},
                                                                      {"-Infinity", -inf},
                                                                      {"1e400", inf},
                                                                      {"-1e400", -inf},
                                                                      {"1e-400", 0.0},
                                                                      {"0.0000e999999999999", 0.0},
                                                                      {"12abc", std::nullopt},
                                                                      {"", std::nullopt},
                                                                      {"e5", std::nullopt},
                                                                      {"1e", std::nullopt},
                                                                      {".", std::nullopt},
                                                                      {"inf", std::nullopt},
                                                                      {"1,5", std::nullopt},
                                                                      {"0x10", std::nullopt}};
    // Comparing doubles exactly works because each finite value in the table, such as 0.25 or
    // 12.5, has an exact binary form.
    for (const auto& [text, expected] : decimals) {
        EXPECT_EQ(parseDecimal(QString::fromLatin1(text)), expected) << text;
    }
    // NaN is not equal even to itself, so it cannot be a row in the table above.
    EXPECT_TRUE(std::isnan(*parseDecimal(u"NaN")));
    // The prefix alone chooses the base: "0x1F" is 16 + 15 = 31, while "010" is ten and not octal
    // eight. Unlike a decimal, an integer too large for qint64 is refused. The last row is a digit
    // in Unicode but not in ASCII, and it is refused too.
    const std::pair<const char*, std::optional<qint64>> integers[] = {{"255", 255},
                                                                      {" -7 ", -7},
                                                                      {"010", 10},
                                                                      {"0x1F", 31},
                                                                      {"0X1f", 31},
                                                                      {"-0x10", -16},
                                                                      {"+4", 4},
                                                                      {"12abc", std::nullopt},
                                                                      {"0x", std::nullopt},
                                                                      {"1.0", std::nullopt},
                                                                      {"", std::nullopt},
                                                                      {"99999999999999999999", std::nullopt},
                                                                      {"٣", std::nullopt}};
    // The text is read as UTF-8 here because the last row is not ASCII.
    for (const auto& [text, expected] : integers) {
        EXPECT_EQ(parseInteger(QString::fromUtf8(text)), expected) << text;
    }
    // A hot-cue number: pads A to H, -1 a memory cue, anything else no pad said.
    const std::pair<const char*, std::optional<int>> pads[] = {
        {"0", 0},           {" 7 ", 7},         {"-1", -1}, {"8", std::nullopt}, {"-2", std::nullopt},
        {"", std::nullopt}, {"A", std::nullopt}};
    for (const auto& [text, expected] : pads) {
        EXPECT_EQ(LibraryReaderSupport::hotCuePad(QString::fromUtf8(text)), expected) << text;
    }
}

// The slash before a drive letter belongs to the URL and is dropped, while the one before "Users"
// or "home" is the root of the path and stays. Text without a file scheme is taken as a path
// already and passes through with its backslashes.
TEST(RekordboxReader, LocationsDecodeToPaths) {
    struct Case {
        const char* location;
        std::optional<QString> path;
    };
    // Escapes are decoded as bytes and then read as UTF-8, so E2 82 AC together become one euro
    // sign. A plus sign stays a plus, as it means a space in form data and not in a path. A bad
    // hex digit, an escape cut short or bytes that are not UTF-8 refuse the whole location rather
    // than give a path that names another file.
    const Case cases[] = {
        {"file://localhost/C:/Music/My%20Track.mp3", QStringLiteral("C:/Music/My Track.mp3")},
        {"file:///C:/Music/a.mp3", QStringLiteral("C:/Music/a.mp3")},
        {"C:\\Music\\a.mp3", QStringLiteral("C:\\Music\\a.mp3")},
        {"file://localhost/C:/Music/a+b.mp3", QStringLiteral("C:/Music/a+b.mp3")},
        {"file://localhost/C:/%E2%82%AC.mp3", QStringLiteral("C:/€.mp3")},
        {"file://localhost/Users/a.mp3", QStringLiteral("/Users/a.mp3")},
        {"file:///home/dj/a%23b.mp3", QStringLiteral("/home/dj/a#b.mp3")},
        {"file://localhost/C:/Music/%G1.mp3", std::nullopt},
        {"file://localhost/C:/Music/end%2", std::nullopt},
        {"file://localhost/C:/%FF%FE.mp3", std::nullopt}, // not UTF-8
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a message from one case cannot linger into the next.
        QString error;
        EXPECT_EQ(decodeRekordboxLocation(QString::fromUtf8(c.location), &error), c.path) << c.location;
        // A message is set exactly when no path is returned, so a caller may test either one.
        EXPECT_EQ(error.isEmpty(), c.path.has_value()) << c.location;
    }
}

// Runs the whole fixture through the reader. The same fixture serves the import test and the
// truncation test, so a change to it has to be matched there as well.
TEST(RekordboxReader, HandMadeLibraryGivesItsRecords) {
    const ParsedLibrary parsed = readText(ImportFormat::rekordbox, LibraryFixtures::kRekordbox);
    EXPECT_TRUE(parsed.errors.isEmpty()) << parsed.errors.join(u'\n').toStdString();
    // An assertion rather than an expectation, because the lines below index into the list.
    ASSERT_EQ(parsed.tracks.size(), 4) << "the playlist's key-only TRACKs add nothing";

    const ImportedTrack& first = parsed.tracks[0];
    EXPECT_EQ(first.filePath, QStringLiteral("C:/Music/My Track €.mp3"));
    EXPECT_EQ(first.title, QStringLiteral("Strobe Light"));
    EXPECT_EQ(first.artist, QStringLiteral("Nova & Kite"));
    EXPECT_EQ(first.genre, QStringLiteral("Techno"));
    EXPECT_EQ(first.bpm, 128.0);
    EXPECT_EQ(first.key, QStringLiteral("Am"));
    EXPECT_EQ(first.rating, 255);
    // Reading leaves this unset: finding the library track is a later step.
    EXPECT_EQ(first.matchedTrackId, std::nullopt);
    // Cues keep the order of the file and are not sorted by time: 12346 ms stands before 1 ms. The
    // first has an empty name and the loop at 30000 has none, and the comparison tells these
    // apart. A loop without an end remains a loop, and the cue without a start lands at 0.
    const QList<ImportedCue> expectedCues = {
        importedCue(QString(), 12346, std::nullopt, "cue", -1), // the memory cue beside the hot cues
        importedCue(QStringLiteral("Intro"), 1, std::nullopt, "fade_in", 0),
        importedCue(QStringLiteral("Loop A"), 10000, 20500, "loop", 1),
        importedCue(std::nullopt, 30000, std::nullopt, "loop", 2),
        importedCue(QStringLiteral("Load"), 1000, std::nullopt, "load"), // no Num: no pad said
        importedCue(QStringLiteral("Outro"), 300250, std::nullopt, "fade_out", 3),
        importedCue(QStringLiteral("No start"), 0, std::nullopt, "cue"),
    };
    EXPECT_EQ(first.cues, expectedCues);
    EXPECT_EQ(first.gridAnchorMs, 25) << "the tempo anchor places the grid";
    // This is the count the file states about itself, held apart from tracks.size() so that the
    // two can be compared when a file is cut short.
    EXPECT_EQ(parsed.declaredEntries, 4);
    EXPECT_FALSE(parsed.damaged);

    EXPECT_EQ(parsed.tracks[1].filePath, QStringLiteral("/Users/dj/Music/Deep Water.mp3"));
    EXPECT_EQ(parsed.tracks[1].bpm, 0.0) << "0.00 is a value like any other here";
    EXPECT_EQ(parsed.tracks[1].key, QStringLiteral("F#m"));
    EXPECT_EQ(parsed.tracks[1].rating, std::nullopt);

    EXPECT_EQ(parsed.tracks[2].filePath, QStringLiteral("C:/Music/a+b.mp3"));
    EXPECT_EQ(parsed.tracks[2].title, std::nullopt) << "an empty Name is no title";
    EXPECT_EQ(parsed.tracks[2].artist, std::nullopt);
    // The reader keeps the path as it was written. Slashes and case are evened out later, in
    // matching.
    EXPECT_EQ(parsed.tracks[3].filePath, QStringLiteral("C:\\Music\\raw.mp3"));
    EXPECT_EQ(parsed.tracks[3].bpm, std::nullopt);
    EXPECT_TRUE(parsed.tracks[3].cues.isEmpty());
}

// Shows how far each kind of damage reaches: a tempo or rating that cannot be used leaves just
// that field empty, a bad cue is dropped from a track that stays, and a bad location escape drops
// the track.
TEST(RekordboxReader, CarelessNumbersAndEscapesCostOnlyWhatTheyTouch) {
    const ParsedLibrary parsed = readText(ImportFormat::rekordbox, LibraryFixtures::kRekordboxNumbers);
    ASSERT_EQ(parsed.tracks.size(), 4) << "the bad escape drops its track only";
    const ImportedTrack& nan = parsed.tracks[0];
    EXPECT_EQ(nan.bpm, std::nullopt);
    EXPECT_EQ(nan.rating, 31);
    EXPECT_EQ(nan.cues, QList<ImportedCue>{importedCue(QStringLiteral("kept"), 2500, 10000, "loop")});
    const ImportedTrack& huge = parsed.tracks[1];
    EXPECT_EQ(huge.bpm, std::nullopt) << "1e400 is no finite tempo";
    EXPECT_EQ(huge.rating, 10) << "a leading zero is decimal";
    EXPECT_EQ(huge.cues, QList<ImportedCue>{importedCue(QStringLiteral("early"), 0, std::nullopt, "cue")});
    const ImportedTrack& junk = parsed.tracks[2];
    EXPECT_EQ(junk.bpm, std::nullopt);
    EXPECT_EQ(junk.rating, std::nullopt);
    // Neither of these cues is dropped: the first falls back to position 0, and the second stays a
    // loop but has no end.
    const QList<ImportedCue> junkCues = {
        importedCue(QStringLiteral("junk start"), 0, std::nullopt, "fade_in"),
        importedCue(QStringLiteral("backwards loop"), 20000, std::nullopt, "loop")};
    EXPECT_EQ(junk.cues, junkCues);
    EXPECT_EQ(parsed.tracks[3].title, QStringLiteral("after"));

    // The lines follow the file: one cue of "nan", two of "huge", then the dropped track. The
    // track "junk" adds none, since its values fell back quietly. The checks compare just the
    // start of each line, so the detail after it may change.
    ASSERT_EQ(parsed.errors.size(), 4) << parsed.errors.join(u'\n').toStdString();
    EXPECT_TRUE(parsed.errors[0].startsWith(QStringLiteral("Rekordbox: Error parsing cue for \"nan\": ")));
    EXPECT_TRUE(parsed.errors[1].startsWith(QStringLiteral("Rekordbox: Error parsing cue for \"huge\": ")));
    EXPECT_TRUE(parsed.errors[2].startsWith(QStringLiteral("Rekordbox: Error parsing cue for \"huge\": ")));
    EXPECT_TRUE(parsed.errors[3].startsWith(QStringLiteral("Rekordbox: Error parsing track element: ")));
}

// The Traktor counterpart of the Rekordbox fixture test. Both readers fill the same structures but
// differ on empty text, as the untitled track below shows.
TEST(TraktorReader, HandMadeCollectionGivesItsRecords) {
    const ParsedLibrary parsed = readText(ImportFormat::traktor, LibraryFixtures::kTraktor);
    EXPECT_TRUE(parsed.errors.isEmpty()) << parsed.errors.join(u'\n').toStdString();
    ASSERT_EQ(parsed.tracks.size(), 3) << "the second COLLECTION is never read";

    const ImportedTrack& song = parsed.tracks[0];
    EXPECT_EQ(song.filePath, QStringLiteral("C:/Users/dj/Music/Song.mp3"));
    EXPECT_EQ(song.title, QStringLiteral("Song"));
    EXPECT_EQ(song.artist, QStringLiteral("Nova"));
    EXPECT_EQ(song.genre, QStringLiteral("Tech House"));
    EXPECT_EQ(song.rating, 255);
    EXPECT_EQ(song.bpm, 126.0);
    EXPECT_EQ(song.key, QStringLiteral("Am")) << "Traktor numbers Am 21";
    EXPECT_EQ(song.gridAnchorMs, 32) << "the grid marker places the grid and is no cue";
    // The cues that leave out the last argument expect no pad. The grid marker is missing from
    // this list because it went into gridAnchorMs, checked above.
    const QList<ImportedCue> expectedCues = {
        importedCue(std::nullopt, 1001, 3001, "loop", 1), // "Loop" is only the type's own name
        importedCue(QStringLiteral("Open loop"), 5000, std::nullopt, "loop"),
        importedCue(QStringLiteral("In"), 0, std::nullopt, "fade_in"),
        importedCue(QStringLiteral("Out"), 0, std::nullopt, "fade_out"),
        importedCue(QStringLiteral("Load"), 250, std::nullopt, "load"),
    };
    EXPECT_EQ(song.cues, expectedCues);

    // In this format an empty title is present and empty, whereas the Rekordbox reader turns an
    // empty Name into no title. The optional makes the check strict: an absent title would not
    // equal QString().
    const ImportedTrack& untitled = parsed.tracks[1];
    EXPECT_EQ(untitled.title, QString()) << "an empty TITLE stays empty text";
    EXPECT_EQ(untitled.filePath, QString());
    // A key number outside the table gives an empty text, while the track below, which has no key,
    // gives nullopt.
    EXPECT_EQ(untitled.key, QString()) << "24 is outside the table";
    EXPECT_EQ(untitled.genre, std::nullopt);

    EXPECT_EQ(parsed.tracks[2].filePath, QStringLiteral("C:/Users/dj/Music/Plain.mp3"));
    EXPECT_EQ(parsed.tracks[2].key, std::nullopt);
    EXPECT_EQ(parsed.tracks[2].bpm, std::nullopt);
}

TEST(TraktorReader, KeysPathsAndCollections) {
    // The numbers 0 to 11 are the major keys upwards from C, and 12 to 23 are the minor keys in
    // the same order. So 21 is 12 + 9, nine semitones above C minor, which is Am. Values on either
    // side of that range give an empty name.
    const std::pair<qint64, const char*> keys[] = {{0, "C"},    {1, "Db"},  {6, "F#"},  {11, "B"}, {12, "Cm"},
                                                   {18, "F#m"}, {21, "Am"}, {23, "Bm"}, {24, ""},  {-1, ""}};
    for (const auto& [value, name] : keys) {
        EXPECT_EQ(traktorKeyName(value), QString::fromLatin1(name)) << value;
    }
    // Traktor writes "/:" between folders. Each one becomes "/", the volume goes in front and the
    // file name at the end, so "C:" and "/:Users/:dj/:Music/:" make "C:/Users/dj/Music/Song.mp3".
    // A directory with ordinary slashes is used as it is, and an empty volume leaves a path that
    // starts at the root.
    EXPECT_EQ(reconstructTraktorPath("C:", "/:Users/:dj/:Music/:", "Song.mp3"), "C:/Users/dj/Music/Song.mp3");
    EXPECT_EQ(reconstructTraktorPath("", "C:/Users/dj/Music/", "Song.mp3"), "C:/Users/dj/Music/Song.mp3");
    EXPECT_EQ(reconstructTraktorPath("", "/:home/:dj/:", "a.mp3"), "/home/dj/a.mp3");

    // An empty first collection: the entries come from the first one that has any.
    const ParsedLibrary later =
        readText(ImportFormat::traktor, "<NML><COLLECTION></COLLECTION><X><COLLECTION><ENTRY "
                                        "TITLE=\"a\"/><ENTRY TITLE=\"b\"/></COLLECTION></X>"
                                        "<COLLECTION><ENTRY TITLE=\"c\"/></COLLECTION></NML>");
    // The entries a and b come from the collection inside X, at a deeper level. Reading ends with
    // that collection, so c is not added.
    ASSERT_EQ(later.tracks.size(), 2);
    EXPECT_EQ(later.tracks[1].title, QStringLiteral("b"));
    // A collection holding another: the outer one starts first.
    const ParsedLibrary nested = readText(
        ImportFormat::traktor, "<NML><COLLECTION><COLLECTION><ENTRY TITLE=\"inner\"/></COLLECTION><ENTRY "
                               "TITLE=\"outer\"/></COLLECTION></NML>");
    // The entry of the inner collection does not count as one of the outer collection's own, so
    // "inner" is left out.
    ASSERT_EQ(nested.tracks.size(), 1);
    EXPECT_EQ(nested.tracks[0].title, QStringLiteral("outer"));
    // A collection without entries is a valid file that happens to be empty, so it gives no error
    // line.
    const ParsedLibrary none = readText(ImportFormat::traktor, "<NML><COLLECTION/></NML>");
    EXPECT_TRUE(none.tracks.isEmpty());
    EXPECT_TRUE(none.errors.isEmpty());
}

// Builds one track with 300 cues in each format and expects the same limit to apply to both.
TEST(LibraryReaders, TooManyCuesAreCutWithOneLine) {
    QByteArray rekordbox = "<DJ_PLAYLISTS><COLLECTION><TRACK Name=\"many\" Location=\"file:///C:/m.mp3\">";
    QByteArray traktor = "<NML><COLLECTION><ENTRY TITLE=\"many\">";
    // The count must stay above kMaxCuesPerTrack, or nothing would be cut and no error line would
    // appear. The cues themselves are plain, which leaves the limit as the one thing to report.
    for (int i = 0; i < 300; ++i) {
        rekordbox += "<POSITION_MARK Type=\"0\" Start=\"" + QByteArray::number(i) + "\"/>";
        traktor += "<CUE_V2 TYPE=\"0\" START=\"" + QByteArray::number(i) + "\"/>";
    }
    rekordbox += "</TRACK></COLLECTION></DJ_PLAYLISTS>";
    traktor += "</ENTRY></COLLECTION></NML>";
    for (const auto& [format, text] :
         {std::pair{ImportFormat::rekordbox, rekordbox}, std::pair{ImportFormat::traktor, traktor}}) {
        const ParsedLibrary parsed = readText(format, text);
        ASSERT_EQ(parsed.tracks.size(), 1);
        EXPECT_EQ(parsed.tracks[0].cues.size(), LibraryReaderSupport::kMaxCuesPerTrack);
        // One line for the track, not one for each cue that was left out, or a single file could
        // flood the error list.
        ASSERT_EQ(parsed.errors.size(), 1);
        EXPECT_TRUE(parsed.errors[0].contains(QStringLiteral("cue for \"many\"")));
    }
}

// Covers files that try to pull in other files or to grow while they are parsed, then files cut in
// the middle, and last input that is not a library at all.
TEST(LibraryReaders, HostileFilesGiveAClearLineAndNothingFromOutside) {
    QTemporaryDir dir;
    // The file really exists and can be read, so its text would show up if the reader followed the
    // entity.
    const QString secretPath = writeFixture(dir.path(), QStringLiteral("secret.txt"), "TOPSECRET");
    // The fixture has a placeholder for the path, because the temporary directory has a new name
    // on each run.
    const QByteArray external =
        QString::fromLatin1(LibraryFixtures::kExternalEntity).arg(secretPath).toUtf8();
    const ParsedLibrary outside = readText(ImportFormat::rekordbox, external);
    // The search covers the error lines as well as the track fields, since a message could quote
    // the text too.
    EXPECT_FALSE(everything(outside).contains(QStringLiteral("TOPSECRET")));
    ASSERT_FALSE(outside.tracks.isEmpty());
    // The track that was complete before the entity is kept.
    EXPECT_EQ(outside.tracks[0].title, QStringLiteral("Before"));

    // Here entities are built out of other entities, so a tiny file stands for an enormous text.
    // Parsing has to end with an error, and the text collected up to that point has to stay small.
    const ParsedLibrary laughs = readText(ImportFormat::traktor, LibraryFixtures::kBillionLaughs);
    ASSERT_FALSE(laughs.errors.isEmpty());
    EXPECT_TRUE(laughs.errors.last().startsWith(QStringLiteral("Traktor: Failed to parse NML: ")));
    EXPECT_LT(everything(laughs).size(), 100000) << "the expansion stops at the limit";

    // One entity of a few kilobytes (within the parser's limit per entity) used over and over:
    // 150 KB of file would read as 200 million characters, in minutes and gigabytes.
    for (const ImportFormat format : {ImportFormat::rekordbox, ImportFormat::traktor}) {
        // A single entity of 4000 characters used 50000 times makes the 200 million, without any
        // nesting.
        QByteArray repeated = "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY t \"" + QByteArray(4000, 'A') +
                              "\">]><DJ_PLAYLISTS><COLLECTION><TRACK Name=\"";
        for (int i = 0; i < 50000; ++i) {
            repeated += "&t;";
        }
        repeated += "\" Location=\"file://localhost/C:/a.mp3\"/></COLLECTION></DJ_PLAYLISTS>";
        const ParsedLibrary expanded = readText(format, repeated);
        EXPECT_TRUE(expanded.tracks.isEmpty());
        // One line explains the refusal, and no track is returned. The Traktor reader gets the
        // same text, with a Rekordbox root element, and must give the same reason.
        ASSERT_EQ(expanded.errors.size(), 1);
        EXPECT_TRUE(expanded.errors[0].contains(QStringLiteral("declares its own entities")));
    }

    // Cut inside the third TRACK: the two completed before it stay.
    const QByteArray whole = LibraryFixtures::kRekordbox;
    // The cut is placed by searching for the third TrackID, so that text has to remain in the
    // fixture as it is.
    const ParsedLibrary truncated =
        readText(ImportFormat::rekordbox, whole.left(whole.indexOf("TrackID=\"3\"")));
    EXPECT_EQ(truncated.tracks.size(), 2);
    EXPECT_TRUE(truncated.damaged);
    // The start of the collection had already been read, so the stated count survives the cut. Set
    // against the 2 tracks kept, it shows that 2 of 4 are lost.
    EXPECT_EQ(truncated.declaredEntries, 4);
    ASSERT_EQ(truncated.errors.size(), 1);
    EXPECT_TRUE(truncated.errors[0].startsWith(QStringLiteral("Rekordbox: Failed to parse XML: ")));
    // The same cut for Traktor, just before the third entry. A reader that handed over its entries
    // only when the collection closes would return none here.
    const QByteArray nml = LibraryFixtures::kTraktor;
    const ParsedLibrary cutNml =
        readText(ImportFormat::traktor, nml.left(nml.indexOf("<ENTRY TITLE=\"Plain\"")));
    EXPECT_EQ(cutNml.tracks.size(), 2) << "the open collection keeps its completed entries";
    EXPECT_TRUE(cutNml.damaged);
    EXPECT_EQ(cutNml.declaredEntries, 3);
    ASSERT_EQ(cutNml.errors.size(), 1);

    const ParsedLibrary notXml = readText(ImportFormat::rekordbox, "ID3\x03\x00 an mp3, not a library");
    EXPECT_TRUE(notXml.tracks.isEmpty());
    ASSERT_EQ(notXml.errors.size(), 1);
    EXPECT_TRUE(notXml.errors[0].startsWith(QStringLiteral("Rekordbox: Failed to parse XML: ")));
    // Contrast with the files above: this one is well formed and has nothing in it, so it is
    // neither an error nor damaged.
    const ParsedLibrary rootOnly = readText(ImportFormat::rekordbox, "<DJ_PLAYLISTS/>");
    EXPECT_TRUE(rootOnly.tracks.isEmpty());
    EXPECT_TRUE(rootOnly.errors.isEmpty());
    EXPECT_FALSE(rootOnly.damaged);
}

// Goes through readLibraryFile, which looks at the existence and size of a file before it is
// parsed.
TEST(LibraryReaders, TheFrameChecksTheFileFirst) {
    QTemporaryDir dir;
    // The path lies in a fresh temporary directory and nothing creates the file, so it is sure to
    // be absent.
    const QString missing = dir.filePath(QStringLiteral("gone.xml"));
    const ParsedLibrary absent = LibraryImportService::readLibraryFile(ImportFormat::rekordbox, missing);
    EXPECT_EQ(absent.errors, QStringList{QStringLiteral("File not found: ") + missing});
    // The full import must pass on the same line, with a total of 0, instead of failing in some
    // way of its own.
    const ImportResult result = QCoro::waitFor(LibraryImportService::importTraktorNML(missing, {}));
    EXPECT_EQ(result.total, 0);
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("File not found: ") + missing});

    const QString big = dir.filePath(QStringLiteral("big.nml"));
    {
        // The inner scope closes the file before it is read again below.
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The size is derived from the constant, so the test keeps up when the limit is changed.
        ASSERT_TRUE(file.resize(LibraryImportService::kMaxFileBytes + 1)); // sparse: costs no disk
    }
    const ParsedLibrary tooBig = LibraryImportService::readLibraryFile(ImportFormat::traktor, big);
    ASSERT_EQ(tooBig.errors.size(), 1);
    // A file over the limit is reported under the same prefix as one that cannot be parsed, so the
    // start of the line alone does not tell the two apart.
    EXPECT_TRUE(tooBig.errors[0].startsWith(QStringLiteral("Traktor: Failed to parse NML: ")));
}

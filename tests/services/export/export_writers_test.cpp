/*
 * Checks the text helpers, the format table, the path and key conversions and the writers, reading
 * much of the output back with the fixture's parsers. The writer tests build an ExportData, add
 * cues, analyses or overrides under a track's id, generate the bytes, then look up elements, lines
 * or columns by position. Since positions are fixed, a new column, header line or earlier element
 * shifts the indexes used here. Raw bytes are compared where a parser would hide the difference,
 * such as the XML declaration or an escaped ampersand.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include "domain/library_stats.h"
#include "export_test_support.h"
#include "services/export/desktop_export_service.h"
#include "services/export/export_text.h"
#include "services/export/rekordbox_xml_writer.h"
#include "services/export/traktor_nml_writer.h"
#include "services/export/virtual_dj_writer.h"

using namespace ExportFixture;

namespace {

ExportData dataOf(QList<TrackMeta> tracks, QString name = QStringLiteral("Set")) {
    ExportData data;
    data.tracks = std::move(tracks);
    data.name = std::move(name);
    return data;
}

QList<XmlElement> parsedOrFail(const QByteArray& bytes) {
    QString error;
    QList<XmlElement> all = parseXml(bytes, &error);
    // Not fatal: a function that returns a value can't use ASSERT, so on bad XML the caller goes
    // on with the elements read before the error.
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return all;
}

} // namespace

TEST(ExportTextTest, HelpersFollowTheirRules) {
    struct Case {
        QString in;
        QString out;
    };
    // A field is quoted for a comma, a quote, a line feed or a lone carriage return, and quotes
    // inside it are doubled; plain and empty text stays bare.
    const Case csv[] = {{"plain", "plain"},      {"a,b", "\"a,b\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
                        {"l1\nl2", "\"l1\nl2\""}, {"cr\ronly", "\"cr\ronly\""}, {"", ""}};
    for (const Case& c : csv) {
        EXPECT_EQ(ExportText::escCsv(c.in), c.out) << c.in.toStdString();
    }
    // Outer spaces are trimmed and each forbidden or control character becomes one underscore, so
    // the nine in the second case give nine. Inner spaces stay.
    const Case files[] = {{" a:b/c ", "a_b_c"}, {"<>:\"/\\|?*", "_________"}, {QStringLiteral("tab\there"), "tab_here"},
                          {QStringLiteral("del\x7f"), "del_"}, {"Mirevo Export", "Mirevo Export"}};
    for (const Case& c : files) {
        EXPECT_EQ(ExportText::sanitizeFilename(c.in), c.out) << c.in.toStdString();
    }
    EXPECT_EQ(ExportText::fmtDuration(245), "4:05");
    EXPECT_EQ(ExportText::fmtDuration(3547), "59:07");
    // Minutes don't roll over into hours: 3725 s is 62 * 60 + 5.
    EXPECT_EQ(ExportText::fmtDuration(3725), "62:05");
    // Halves go away from zero on both sides, not to the nearest even number.
    EXPECT_EQ(ExportText::rounded(2.5), 3);
    EXPECT_EQ(ExportText::rounded(-2.5), -3);
    EXPECT_EQ(ExportText::fixed(95.43, 3), "95.430");
    EXPECT_EQ(ExportText::dateStr().size(), 10);
    // A control character, the noncharacter U+FFFE and half of a surrogate pair are dropped
    // because XML 1.0 allows none of them; tab and line feed stay. The emoji below is a full pair
    // and must survive.
    const QString withBad = QStringLiteral("a\x01") + QChar(0xFFFE) + QChar(0xD800) + QStringLiteral("b\tc\n");
    EXPECT_EQ(ExportText::xmlSafe(withBad), QStringLiteral("ab\tc\n"));
    EXPECT_EQ(ExportText::xmlSafe(QStringLiteral("🎵")), QStringLiteral("🎵"));
    // A spreadsheet can take a cell starting with one of these characters as a formula, so an
    // apostrophe goes in front. An equals sign further in, as in ok=1, changes nothing.
    const Case formulas[] = {{"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"}, {"-x", "'-x"}, {"@a", "'@a"},
                             {"\tx", "'\tx"},          {"ok=1", "ok=1"}, {"", ""}};
    for (const Case& c : formulas) {
        EXPECT_EQ(ExportText::defuseFormula(c.in), c.out) << c.in.toStdString();
    }
}

TEST(ExportFormatTest, TableAndNames) {
    EXPECT_EQ(exportFormatLabel(ExportFormat::rekordbox), "Rekordbox XML");
    EXPECT_EQ(exportFormatExtension(ExportFormat::m3u), "m3u8");
    EXPECT_EQ(exportFormatExtension(ExportFormat::virtualDj), "xml");
    EXPECT_FALSE(exportFormatCarriesCues(ExportFormat::serato));
    EXPECT_TRUE(exportFormatCarriesCues(ExportFormat::csv));
    // The name and its lookup must stay inverse for each format; the prefix is part of the name,
    // which is why plain "rekordbox" is refused below.
    for (ExportFormat f : kAllExportFormats) {
        EXPECT_EQ(exportFormatFromName(exportFormatName(f)), f);
    }
    EXPECT_EQ(exportFormatName(ExportFormat::virtualDj), "ExportFormat.virtualDj");
    EXPECT_FALSE(exportFormatFromName("rekordbox").has_value());
}

TEST(ExportLocationTest, RekordboxLocationsDecodeBackToThePaths) {
    const QString paths[] = {QStringLiteral("C:\\My Music\\a b.mp3"), QStringLiteral("/music/100%Techno.mp3"),
                             QStringLiteral("/music/#1 hit?.mp3"),   QStringLiteral("/música/été.flac"),
                             QStringLiteral("/rock & roll/a.mp3"),   QStringLiteral("D:\\x\\y.wav")};
    EXPECT_EQ(rekordboxFileUri(paths[0]), "file://localhost/C:/My%20Music/a%20b.mp3");
    EXPECT_EQ(rekordboxFileUri(paths[1]), "file://localhost/music/100%25Techno.mp3");
    for (const QString& path : paths) {
        const QString uri = rekordboxFileUri(path);
        ASSERT_TRUE(uri.startsWith(QStringLiteral("file://localhost/")));
        // A Unix path brings its own leading slash, which must not double the one after the host.
        EXPECT_FALSE(uri.startsWith(QStringLiteral("file://localhost//")));
        // Cutting after the host keeps the slash, so /music/... comes back absolute, while a drive
        // path arrives as /C:/... with the colon at index 2.
        QString decoded = QUrl::fromPercentEncoding(uri.mid(QStringLiteral("file://localhost").size()).toUtf8());
        if (decoded.size() > 2 && decoded.at(2) == QLatin1Char(':')) {
            decoded.remove(0, 1); // a drive path sits after the host's slash
        }
        QString expected = path;
        expected.replace(QLatin1Char('\\'), QLatin1Char('/'));
        EXPECT_EQ(decoded, expected) << uri.toStdString();
    }
}

TEST(ExportLocationTest, TraktorKeysAndLocationsInTraktorsForm) {
    // Majors take 0 to 11 upwards from C and minors the same steps plus 12: A is 9, so Am is 21.
    // Db and C# are one pitch and share 1; spelling is case-sensitive, so am has no value.
    const std::pair<const char*, std::optional<int>> keys[] = {
        {"C", 0}, {"Db", 1}, {"C#", 1}, {"A", 9}, {"B", 11}, {"Cm", 12}, {"Am", 21}, {"Bbm", 22}, {"Bm", 23},
        {"", std::nullopt}, {"am", std::nullopt}, {"H", std::nullopt}};
    for (const auto& [key, value] : keys) {
        EXPECT_EQ(traktorKeyValue(QString::fromLatin1(key)), value) << key;
    }
    struct Case {
        std::optional<QString> path;
        QString volume, dir, file;
    };
    // The drive becomes the volume and each folder is led by /: with one more at the end, so Music
    // and House give /:Music/:House/:. Without a path just the file name is filled in.
    const Case cases[] = {
        {QStringLiteral("C:\\Music\\House\\a.mp3"), "C:", "/:Music/:House/:", "a.mp3"},
        {QStringLiteral("/home/dj/R&B/b.mp3"), "", "/:home/:dj/:R&B/:", "b.mp3"},
        {std::nullopt, "", "", "t.mp3"},
    };
    for (const Case& c : cases) {
        TrackMeta t = track(QStringLiteral("t"), QStringLiteral("T"), c.path);
        const TraktorLocation location = traktorLocation(t);
        EXPECT_EQ(location.volume, c.volume);
        EXPECT_EQ(location.dir, c.dir);
        EXPECT_EQ(location.file, c.file);
    }
    // The key is volume, directory and file name joined as they are, so the last /: already
    // separates the file.
    EXPECT_EQ(traktorLocation(track("t", "T", QStringLiteral("C:\\Music\\House\\a.mp3"))).primaryKey(),
              "C:/:Music/:House/:a.mp3");
}

// Texts from tags and the user's own typing must come back whole from every format.
TEST(ExportWritersTest, HostileTextsSurviveEveryFormat) {
    // Each text aims at a different way to break a format: markup and quotes, a line feed, a
    // control character, a formula, characters beyond ASCII, and a comma with a carriage return.
    const QString hostile[] = {QStringLiteral("Rock & <Roll> \"quoted\" 'single'"),
                               QStringLiteral("line one\nline two"), QStringLiteral("bell\x07here"),
                               QStringLiteral("=HYPERLINK(\"http://x\",\"y\")"), QStringLiteral("Ñandú — é 🎵"),
                               QStringLiteral("comma, and \r return")};
    for (const QString& text : hostile) {
        SCOPED_TRACE(text.toStdString());
        // The XML formats are held to this form, since they can't carry every character: the text
        // with U+0007 in it comes back as bellhere. The Serato CSV is held to the raw text.
        const QString clean = ExportText::xmlSafe(text);
        TrackMeta t = track(QStringLiteral("t1"), text, QStringLiteral("/music/a.mp3"));
        t.artist = text;
        ExportData data = dataOf({t, track(QStringLiteral("t2"), QStringLiteral("Second"))}, text);
        TrackOverride o;
        o.style = text;
        o.notes = text;
        data.overrides.insert(QStringLiteral("t1"), o);
        OrderedMap<QList<TrackCue>> cues;
        cues.insert(QStringLiteral("t1"), {cue(CueType::drop, 1000, std::nullopt, text, text)});
        data.cues = cues;

        for (ExportFormat f : {ExportFormat::traktor, ExportFormat::rekordbox, ExportFormat::virtualDj}) {
            const QList<XmlElement> all = parsedOrFail(DesktopExportService::generate(data, f));
            QStringList values;
            for (const XmlElement& e : all) {
                for (const auto& [k, v] : e.attrs) {
                    values.append(v);
                }
            }
            // Counts values equal to the whole text, so a cut or altered copy doesn't count. A raw
            // line break in an attribute would read back as a space, so it has to be written as a
            // character reference.
            EXPECT_GE(values.count(clean), 3) << exportFormatLabel(f).toStdString();
        }
        const QList<XmlElement> rb = parseXml(DesktopExportService::generateRekordboxXML(data));
        // value(0) gives an empty element when none was found, so a missing mark fails the
        // comparison instead of reading past the list.
        EXPECT_EQ(named(rb, "POSITION_MARK").value(0).attrs["Name"], clean + QStringLiteral(" | ") + clean)
            << "the note rides in the name, as in NML";
        EXPECT_EQ(named(rb, "NODE").value(1).attrs["Name"], clean);
        const QList<XmlElement> vdj = parseXml(DesktopExportService::generateVirtualDJ(data));
        QString lines = clean; // element text reads back with line feeds only
        lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        EXPECT_EQ(named(vdj, "Comment").value(0).attrs["#text"], lines + QStringLiteral("@00:01: ") + lines);

        const QList<QStringList> serato = parseCsv(QString::fromUtf8(DesktopExportService::generateSeratoCSV(data)));
        ASSERT_EQ(serato.size(), 3);
        for (const QStringList& row : serato) {
            EXPECT_EQ(row.size(), 8);
        }
        // Serato gets the text unchanged: unlike the analytics CSV below, it puts no apostrophe
        // before a formula.
        EXPECT_EQ(serato[1][0], text);

        const QList<QStringList> csv =
            parseCsv(QString::fromUtf8(DesktopExportService::generateCSV(data)).mid(1)); // past the BOM
        ASSERT_EQ(csv.size(), 3);
        for (const QStringList& row : csv) {
            EXPECT_EQ(row.size(), 23);
        }
        // Of the texts above just the =HYPERLINK one starts with such a character; column 2 is the
        // title and column 21 the notes.
        const bool formula = QStringLiteral("=+-@\t\r").contains(text.front());
        EXPECT_EQ(csv[1][2], formula ? QLatin1Char('\'') + text : text);
        EXPECT_EQ(csv[1][21], formula ? QLatin1Char('\'') + text : text);

        const QStringList m3u = QString::fromUtf8(DesktopExportService::generateM3U(data)).split(QLatin1Char('\n'));
        // Five header lines, two lines for each of two tracks and the empty piece after the last
        // line feed make 10. A line break let through from a title would raise it.
        EXPECT_EQ(m3u.size(), 5 + 2 * 2 + 1);
        EXPECT_EQ(m3u[5], QStringLiteral("#EXTINF:245,") + ExportText::oneLine(text) + QStringLiteral(" - ") +
                              ExportText::oneLine(text));
    }
}

TEST(ExportWritersTest, EmptyListsGiveHeadersOnly) {
    const ExportData data = dataOf({});
    const QStringList m3u = QString::fromUtf8(DesktopExportService::generateM3U(data)).split(QLatin1Char('\n'));
    ASSERT_EQ(m3u.size(), 6);
    EXPECT_EQ(m3u[0], "#EXTM3U");
    EXPECT_EQ(m3u[1], "#PLAYLIST:Set");
    EXPECT_EQ(m3u[2], "# Generated by MIREVO PRO Desktop");
    EXPECT_TRUE(m3u[3].startsWith("# Date: "));
    EXPECT_EQ(m3u[4], "");
    // The exact comparison also shows that this format starts without the byte order mark the
    // analytics CSV has.
    EXPECT_EQ(DesktopExportService::generateSeratoCSV(data), "name,artist,album,genre,bpm,key,length,location\n");
    const QByteArray csv = DesktopExportService::generateCSV(data);
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBFOrder,Artist,Title,BPM,Key,Camelot,Genre,Energy,Tipo,Duracion,"
                               "Vocales,Bass Pesado,Pads,Densidad Percusion,Mix In,Drop,Mix Out,Todos los Cues,"
                               "Notas Cues,Sello,Anio,Notas,Path\n"));
    EXPECT_EQ(csv.count('\n'), 1);
    const QList<XmlElement> nml = parsedOrFail(DesktopExportService::generateTraktorNML(data));
    EXPECT_EQ(named(nml, "COLLECTION")[0].attrs["ENTRIES"], "0");
    EXPECT_EQ(named(nml, "PLAYLIST")[0].attrs["ENTRIES"], "0");
    EXPECT_TRUE(named(nml, "ENTRY").isEmpty());
    const QList<XmlElement> rb = parsedOrFail(DesktopExportService::generateRekordboxXML(data));
    EXPECT_EQ(named(rb, "COLLECTION")[0].attrs["Entries"], "0");
    EXPECT_TRUE(named(rb, "TRACK").isEmpty());
    // Holds even for an empty list: the output ends in a line feed and has no carriage return,
    // whatever the platform's own line ending.
    for (ExportFormat f : kAllExportFormats) {
        EXPECT_TRUE(DesktopExportService::generate(data, f).endsWith('\n'));
        EXPECT_FALSE(DesktopExportService::generate(data, f).contains('\r'));
    }
}

TEST(ExportWritersTest, M3uAndSeratoRows) {
    TrackMeta a = track(QStringLiteral("a"), QStringLiteral("Hello, \"World\""));
    a.artist.reset();
    a.bpm.reset();
    a.duration = std::chrono::seconds(59 * 60 + 7);
    TrackMeta b = track(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("/m/b.mp3"));
    b.duration = std::chrono::seconds(61 * 60 + 7);
    b.bpm = 127.5;
    ExportData data = dataOf({a, b});
    data.analyses.insert(QStringLiteral("b"), analysis(QStringLiteral("house")));
    const QStringList m3u = QString::fromUtf8(DesktopExportService::generateM3U(data)).split(QLatin1Char('\n'));
    // A missing artist is written as Unknown here but left empty in the Serato row.
    EXPECT_EQ(m3u[5], "#EXTINF:3547,Unknown - Hello, \"World\"");
    EXPECT_EQ(m3u[6], "a.mp3");
    EXPECT_EQ(m3u[8], "/m/b.mp3");
    // The BPM column holds whole numbers: a missing tempo gives 0 and 127.5 rounds up to 128. The
    // genre is filled from the analysis, so a has none.
    EXPECT_EQ(DesktopExportService::generateSeratoCSV(data),
              "name,artist,album,genre,bpm,key,length,location\n"
              "\"Hello, \"\"World\"\"\",,,,0,Am,59:07,a.mp3\n"
              "B,Artist b,,house,128,Am,61:07,/m/b.mp3\n");
    // A location that would forge an entry is left out.
    TrackMeta forged = track(QStringLiteral("f"), QStringLiteral("F"), QStringLiteral("/m/x\n#EXTINF:1,evil"));
    const QString text = QString::fromUtf8(DesktopExportService::generateM3U(dataOf({forged})));
    EXPECT_FALSE(text.contains("evil"));
}

TEST(ExportWritersTest, AnalyticsCsvCueColumns) {
    TrackMeta a = track(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("/m/a.mp3"));
    TrackMeta b = track(QStringLiteral("b"), QStringLiteral("B"));
    ExportData data = dataOf({a, b});
    auto an = std::make_shared<AudioAnalysis>();
    an->trackType = QStringLiteral("peak");
    an->hasVocals = true;
    an->percussionDensity = 0.456;
    an->label = QStringLiteral("Label");
    an->year = QStringLiteral("2020");
    data.analyses.insert(QStringLiteral("a"), an);
    OrderedMap<QList<TrackCue>> cues;
    // Of the two mix-in cues the first fills the Mix In column, and both appear in the list of all
    // cues.
    cues.insert(QStringLiteral("a"), {cue(CueType::mixIn, 1000), cue(CueType::drop, 95430, std::nullopt, std::nullopt,
                                                                      QStringLiteral("big, loud")),
                                      cue(CueType::mixIn, 120000), cue(CueType::mixOut, 200000)});
    data.cues = cues;
    const QList<QStringList> rows = parseCsv(QString::fromUtf8(DesktopExportService::generateCSV(data)).mid(1));
    ASSERT_EQ(rows.size(), 3);
    const QStringList& r = rows[1];
    EXPECT_EQ(r[0], "1");
    EXPECT_EQ(r[8], "peak");
    EXPECT_EQ(r[10], "Si");
    EXPECT_EQ(r[11], "No");
    EXPECT_EQ(r[13], "0.46");
    EXPECT_EQ(r[14], "00:01.00");
    // 95430 ms is 1 min 35.43 s. The single-cue columns keep hundredths, while the lists below cut
    // to whole seconds, giving 01:35.
    EXPECT_EQ(r[15], "01:35.43");
    EXPECT_EQ(r[16], "03:20.00");
    EXPECT_EQ(r[17], "mix_in@00:01; drop@01:35; mix_in@02:00; mix_out@03:20");
    EXPECT_EQ(r[18], "Drop@01:35: big, loud");
    EXPECT_EQ(r[19], "Label");
    EXPECT_EQ(r[20], "2020");
    EXPECT_EQ(r[22], "/m/a.mp3");
    const QStringList& noAnalysis = rows[2];
    EXPECT_EQ(noAnalysis[8], "");
    // Without an analysis the yes/no column says No, but the measured density stays empty.
    EXPECT_EQ(noAnalysis[10], "No");
    EXPECT_EQ(noAnalysis[13], "");
    EXPECT_EQ(noAnalysis[17], "");
    EXPECT_EQ(noAnalysis[22], ""); // no file-name fallback
    EXPECT_EQ(noAnalysis[6], "");  // genre: no style, no analysis
}

// The file's type column and the analytics page's type chart count a track under the same type:
// the DJ's own when set (an empty one hides the analysed type), else the analysis's.
TEST(ExportWritersTest, AnalyticsCsvTypeFollowsTheOverrideLikeTheChart) {
    struct Case {
        const char* id;
        const char* analysed; // nullptr: no analysis
        std::optional<QString> overridden;
        const char* shown;
    };
    // An override holding an empty string is a choice and wins over the analysis, as "cleared"
    // shows; std::nullopt falls through to it. An id also serves as its track's title.
    const Case cases[] = {
        {"plain", "peak", std::nullopt, "peak"},
        {"edited", "peak", QStringLiteral("warmup"), "warmup"},
        {"cleared", "peak", QString(), ""},
        {"unanalysed", nullptr, QStringLiteral("closing"), "closing"},
        {"nothing", nullptr, std::nullopt, ""},
    };
    ExportData data;
    for (const Case& c : cases) {
        data.tracks.append(track(QString::fromLatin1(c.id), QString::fromLatin1(c.id)));
        if (c.analysed) {
            auto a = std::make_shared<AudioAnalysis>();
            a->trackType = QString::fromLatin1(c.analysed);
            data.analyses.insert(QString::fromLatin1(c.id), a);
        }
        // Tests whether a value is present, not whether it has text, so "cleared" gets its
        // override too.
        if (c.overridden) {
            TrackOverride o;
            o.trackType = c.overridden;
            data.overrides.insert(QString::fromLatin1(c.id), o);
        }
    }
    const QList<QStringList> rows = parseCsv(QString::fromUtf8(DesktopExportService::generateCSV(data)).mid(1));
    ASSERT_EQ(rows.size(), std::size(cases) + 1);
    FirstMetCounts<QString> fromFile;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(rows[qsizetype(i) + 1][8], QString::fromUtf8(cases[i].shown)) << cases[i].id;
        // Blank types are left out, leaving peak, warmup and closing once each, which is what the
        // chart's counts must equal.
        if (!rows[qsizetype(i) + 1][8].isEmpty()) {
            fromFile.add(rows[qsizetype(i) + 1][8]);
        }
    }
    EXPECT_EQ(fromFile, computeLibraryStats(data.tracks, data.analyses, data.overrides).typeCounts);
}

TEST(ExportWritersTest, TraktorEntries) {
    QList<TrackCue> twelve;
    for (int i = 0; i < 12; ++i) {
        twelve.append(cue(CueType::custom, 1000 * i));
    }
    // Replaces the first cue with a loop from 0 to 8000 ms, so LEN is 8000; a plain cue has LEN 0.
    twelve[0] = cue(CueType::loop, 0, 8000, QStringLiteral("Build"), QStringLiteral("filter up"));
    TrackMeta a = track(QStringLiteral("a"), QStringLiteral("A & B"), QStringLiteral("C:\\Mu&sic\\a.mp3"));
    TrackMeta b = track(QStringLiteral("b"), QStringLiteral("B"));
    b.key = QStringLiteral("X");
    b.bpm.reset();
    ExportData data = dataOf({a, b});
    OrderedMap<QList<TrackCue>> cues;
    cues.insert(QStringLiteral("a"), twelve);
    data.cues = cues;
    const QList<XmlElement> all = parsedOrFail(DesktopExportService::generateTraktorNML(data));
    const QList<XmlElement> cueLines = named(all, "CUE_V2");
    // With no analysis there is no grid marker, which would be a CUE_V2 as well and make 13.
    ASSERT_EQ(cueLines.size(), 12) << "the four past the hot cues are kept as memory cues";
    EXPECT_EQ(cueLines[0].attrs.at("NAME"), "Build | filter up");
    EXPECT_EQ(cueLines[0].attrs.at("TYPE"), "5");
    EXPECT_EQ(cueLines[0].attrs.at("LEN"), "8000");
    EXPECT_EQ(cueLines[7].attrs.at("HOTCUE"), "7");
    EXPECT_EQ(cueLines[7].attrs.at("DISPL_ORDER"), "7");
    // From the ninth cue on HOTCUE is -1, while DISPL_ORDER keeps counting.
    EXPECT_EQ(cueLines[8].attrs.at("HOTCUE"), "-1");
    EXPECT_EQ(cueLines[11].attrs.at("HOTCUE"), "-1");
    EXPECT_EQ(cueLines[11].attrs.at("DISPL_ORDER"), "11");
    EXPECT_EQ(cueLines[7].attrs.at("NAME"), "Custom");
    EXPECT_EQ(cueLines[7].attrs.at("LEN"), "0");
    EXPECT_EQ(named(all, "ENTRY")[0].attrs.at("TITLE"), "A & B");
    EXPECT_EQ(named(all, "LOCATION")[0].attrs.at("DIR"), "/:Mu&sic/:");
    EXPECT_EQ(named(all, "LOCATION")[0].attrs.at("VOLUME"), "C:");
    EXPECT_EQ(named(all, "PRIMARYKEY")[0].attrs.at("KEY"), "C:/:Mu&sic/:a.mp3");
    EXPECT_EQ(named(all, "PRIMARYKEY")[1].attrs.at("KEY"), "b.mp3");
    const QList<XmlElement> keys = named(all, "MUSICAL_KEY");
    ASSERT_EQ(keys.size(), 1); // the unknown key has none
    EXPECT_EQ(keys[0].attrs.at("VALUE"), "21");
    EXPECT_EQ(named(all, "TEMPO")[1].attrs.at("BPM"), "0.000000");
    EXPECT_EQ(named(all, "INFO")[0].attrs.at("PLAYTIME_FLOAT"), "245.0");
    EXPECT_EQ(named(all, "COLLECTION")[0].attrs.at("ENTRIES"), "2");
    // The parsed list holds no declaration, indentation or line breaks, so the opening is checked
    // on the raw bytes.
    const QByteArray bytes = DesktopExportService::generateTraktorNML(data);
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<NML VERSION=\"19\">\n"
                                 "  <HEAD COMPANY=\"MIREVO PRO\" PROGRAM=\"Mirevo Pro v2.4.0\"/>\n"));
}

TEST(ExportWritersTest, RekordboxTracks) {
    QList<TrackCue> ten;
    for (int i = 0; i < 10; ++i) {
        ten.append(cue(CueType::drop, 10000 + 1000 * i));
    }
    // The first two are overwritten, so marks 0 and 1 are a mix-in and a loop and the other eight
    // are drops.
    ten[0] = cue(CueType::mixIn, 1500);
    ten[1] = cue(CueType::loop, 30000, 38000);
    TrackMeta a = track(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("/m/a b&c.mp3"));
    TrackMeta b = track(QStringLiteral("b"), QStringLiteral("B"));
    b.bpm.reset();
    ExportData data = dataOf({a, b});
    data.analyses.insert(QStringLiteral("a"), analysis(QStringLiteral("techno"), 0.05));
    // A beat length of 0 gives no grid, so a alone gets a TEMPO element below.
    data.analyses.insert(QStringLiteral("b"), analysis(QStringLiteral("house"), 0.05, 0, 0));
    OrderedMap<QList<TrackCue>> cues;
    cues.insert(QStringLiteral("a"), ten);
    data.cues = cues;
    const QByteArray bytes = DesktopExportService::generateRekordboxXML(data);
    // The space is percent-encoded for the URI, the ampersand escaped for XML; parsing would undo
    // the second, so this looks at the bytes.
    EXPECT_TRUE(bytes.contains("Location=\"file://localhost/m/a%20b&amp;c.mp3\""));
    const QList<XmlElement> all = parsedOrFail(bytes);
    const QList<XmlElement> marks = named(all, "POSITION_MARK");
    ASSERT_EQ(marks.size(), 10) << "past the eight hot cues, memory cues";
    EXPECT_EQ(marks[0].attrs.at("Type"), "1");
    EXPECT_EQ(marks[0].attrs.at("Start"), "1.500");
    EXPECT_EQ(marks[0].attrs.at("Red"), "40");
    EXPECT_EQ(marks[0].attrs.at("Green"), "226");
    EXPECT_EQ(marks[0].attrs.at("Blue"), "127");
    EXPECT_EQ(marks[0].attrs.count("End"), 0u);
    EXPECT_EQ(marks[1].attrs.at("Type"), "4");
    EXPECT_EQ(marks[1].attrs.at("End"), "38.000");
    EXPECT_EQ(marks[1].attrs.at("Blue"), "255");
    EXPECT_EQ(marks[7].attrs.at("Num"), "7");
    EXPECT_EQ(marks[8].attrs.at("Num"), "-1");
    EXPECT_EQ(marks[9].attrs.at("Num"), "-1");
    const QList<XmlElement> tempo = named(all, "TEMPO");
    ASSERT_EQ(tempo.size(), 1);
    EXPECT_EQ(tempo[0].attrs.at("Inizio"), "0.050");
    EXPECT_EQ(tempo[0].attrs.at("Bpm"), "128.00");
    // Document order puts the collection first, so index 1 is b there and index 3 is b in the
    // playlist, where Key is its number, 2, and not its id.
    const QList<XmlElement> tracks = named(all, "TRACK");
    ASSERT_EQ(tracks.size(), 4); // two in the collection, two in the playlist
    EXPECT_EQ(tracks[1].attrs.at("AverageBpm"), "0.00");
    EXPECT_EQ(tracks[1].attrs.at("Genre"), "house");
    EXPECT_EQ(tracks[1].attrs.at("Location"), "file://localhost/b.mp3");
    EXPECT_EQ(tracks[3].attrs.at("Key"), "2");
    EXPECT_EQ(named(all, "NODE")[1].attrs.at("Entries"), "2");
}

TEST(ExportWritersTest, VirtualDjSongs) {
    QList<TrackCue> twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.append(cue(CueType::drop, 1000 * i));
    }
    // Just these two of the twenty have notes, so the Comment is built from them alone, joined by
    // a bar.
    twenty[0] = cue(CueType::mixOut, 0, std::nullopt, std::nullopt, QStringLiteral("fade & go"));
    twenty[1] = cue(CueType::loop, 30000, 38000, std::nullopt, QStringLiteral("second"));
    TrackMeta a = track(QStringLiteral("a"), QStringLiteral("A"));
    TrackMeta b = track(QStringLiteral("b"), QStringLiteral("B"));
    b.bpm.reset();
    ExportData data = dataOf({a, b});
    OrderedMap<QList<TrackCue>> cues;
    cues.insert(QStringLiteral("a"), twenty);
    data.cues = cues;
    const QByteArray bytes = DesktopExportService::generateVirtualDJ(data);
    EXPECT_TRUE(bytes.contains("&amp; go"));
    const QList<XmlElement> all = parsedOrFail(bytes);
    const QList<XmlElement> points = named(all, "Point");
    // All twenty come through: this format has no limit of eight.
    ASSERT_EQ(points.size(), 20);
    EXPECT_EQ(points[0].attrs.at("Type"), "automix");
    EXPECT_EQ(points[1].attrs.at("Type"), "beatloop");
    EXPECT_EQ(points[1].attrs.at("Pos"), "30.000");
    EXPECT_EQ(points[1].attrs.at("End"), "38.000");
    EXPECT_EQ(points[2].attrs.count("End"), 0u);
    EXPECT_EQ(points[2].attrs.at("Type"), "cue");
    ASSERT_EQ(named(all, "Comment").size(), 1);
    // With no label the type's name leads, followed by the time and the note; mix-out at 0 ms
    // gives 00:00 and the loop at 30000 ms gives 00:30.
    EXPECT_EQ(named(all, "Comment")[0].attrs.at("#text"), "Mix Out@00:00: fade & go | Loop@00:30: second");
    EXPECT_EQ(named(all, "Poi").size(), 1);
    EXPECT_EQ(named(all, "Scan")[1].attrs.at("Bpm"), "0.000");
    EXPECT_EQ(virtualDjPoiType(CueType::mixIn), "automix");
}

// The grid that goes out is the DJ's: the analysed first beat moved by the override's offset, at
// the tempo in use, as the rekordbox anchor and as a Traktor grid marker that holds no hot cue.
TEST(ExportWritersTest, BothGridFormatsCarryTheDjsGridAndTempo) {
    struct Case {
        const char* name;
        double firstBeat;
        std::optional<double> beatOffset;
        std::optional<double> bpmAdjust;
        const char* inizio; // none: no grid
        const char* start;
        const char* averageBpm;
    };
    // Traced for the second row: 0.1234 - 0.104 = 0.0194 s, shown as 0.019 s for rekordbox and 19
    // ms for Traktor, at 128 + 0.37 = 128.37 BPM. In the last row 0.05 - 0.2 = -0.15, and four
    // beats of 0.46875 s later is 1.725.
    const Case cases[] = {
        {"analysed grid", 0.1234, std::nullopt, std::nullopt, "0.123", "123", "128.00"},
        {"nudged earlier, tempo adjusted", 0.1234, -0.104, 0.37, "0.019", "19", "128.37"},
        {"imported anchor", 0.008, 0.104, -0.5, "0.112", "112", "127.50"},
        // Before the start: one bar of 1.875 s later, the same grid.
        {"before the start", 0.05, -0.2, std::nullopt, "1.725", "1725", "128.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportData data =
            dataOf({track(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("/m/a.mp3"))});
        // Expected tempos build on the analysis's 128, so a writer that read this 120 would fail
        // every row.
        data.tracks[0].bpm = 120.0; // a session's copy from before the DJ's edits
        data.analyses.insert(QStringLiteral("a"), analysis(QStringLiteral("techno"), c.firstBeat));
        TrackOverride o;
        o.beatOffset = c.beatOffset;
        o.bpmAdjust = c.bpmAdjust;
        data.overrides.insert(QStringLiteral("a"), o);

        const QList<XmlElement> rekordbox = parsedOrFail(DesktopExportService::generateRekordboxXML(data));
        const QList<XmlElement> tempo = named(rekordbox, "TEMPO");
        ASSERT_EQ(tempo.size(), 1);
        EXPECT_EQ(tempo[0].attrs.at("Inizio"), c.inizio);
        EXPECT_EQ(tempo[0].attrs.at("Bpm"), c.averageBpm);
        EXPECT_EQ(named(rekordbox, "TRACK")[0].attrs.at("AverageBpm"), c.averageBpm);

        const QList<XmlElement> nml = parsedOrFail(DesktopExportService::generateTraktorNML(data));
        const QList<XmlElement> markers = named(nml, "CUE_V2");
        // The data has no cues, so the single CUE_V2 is the grid marker; it takes HOTCUE -1 and so
        // uses up no slot.
        ASSERT_EQ(markers.size(), 1);
        EXPECT_EQ(markers[0].attrs.at("TYPE"), "4");
        EXPECT_EQ(markers[0].attrs.at("START"), c.start);
        EXPECT_EQ(markers[0].attrs.at("HOTCUE"), "-1");
        // Traktor's BPM has six decimals and rekordbox's two, so it is reformatted to compare with
        // the same expected text.
        EXPECT_EQ(QString::number(named(nml, "TEMPO")[0].attrs.at("BPM").toDouble(), 'f', 2), c.averageBpm);
    }

    // No analysed beat length, or no analysis at all: no grid in either format.
    ExportData none = dataOf(
        {track(QStringLiteral("a"), QStringLiteral("A")), track(QStringLiteral("b"), QStringLiteral("B"))});
    none.analyses.insert(QStringLiteral("a"), analysis(QStringLiteral("techno"), 0.05, 0, 0));
    EXPECT_TRUE(named(parsedOrFail(DesktopExportService::generateRekordboxXML(none)), "TEMPO").isEmpty());
    EXPECT_TRUE(named(parsedOrFail(DesktopExportService::generateTraktorNML(none)), "CUE_V2").isEmpty());
}

/*
 * Pins down how detected tracks are matched against an analysed library, scored against the
 * playing track and turned into texts, session records, search links and preview sources, and how
 * play history and saved sessions are labelled and summed up. Two helpers build the inputs, an
 * analysed library track and a bare detection, and their default values reappear in the expected
 * results. The tests share no state and can run in any order. Several walk a table of cases and
 * stream the failing input into the message. The current time or day is passed in as a fixed
 * value, so expected labels do not depend on the day of the run.
 */
#include "domain/detection_rules.h"
#include "domain/history_rules.h"
#include "support/test_data.h"

#include <QCryptographicHash>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// The defaults are part of later expectations: 128 BPM, 8A, energy 7, genre "techno", 301 seconds
// and the path "/music/x.mp3" come back in copied texts, session records and history tracks.
// Changing one here means changing those as well. Passing std::nullopt leaves a text absent, which
// is a different input from an empty one.
AnalysisPtr libraryAnalysis(std::optional<QString> artist, std::optional<QString> title, double bpm = 128,
                            std::optional<QString> camelot = QStringLiteral("8A"), int energy = 7,
                            QString path = QStringLiteral("/music/x.mp3")) {
    AudioAnalysis a;
    a.track.artist = std::move(artist);
    a.track.title = std::move(title);
    a.track.filePath = std::move(path);
    a.tempo.bpm = bpm;
    a.key.camelot = std::move(camelot);
    a.energy.energyDJ = energy;
    a.genre = QStringLiteral("techno");
    a.duration = 301;
    return makeAnalysisPtr(std::move(a));
}

// Only artist, title and time are filled in, so a test that needs a tempo, key or energy sets it
// itself, and one that leaves them alone exercises the missing value. The fixed time is also the
// expected "05/03/2025 14:07" further down.
DetectedTrack detection(const QString& artist, const QString& title) {
    DetectedTrack d;
    d.artist = artist;
    d.title = title;
    d.timestamp = isoTime("2025-03-05T14:07:00");
    return d;
}

} // namespace

TEST(DetectionLibraryMatch, BothPassesAndTheEmptyTexts) {
    // The order of insertion matters: "feat" goes in before "exact", and both cut down to the
    // title "song", so a search that took the first loose match would stop at "feat".
    OrderedMap<AnalysisPtr> library;
    library.insert(QStringLiteral("noartist"), libraryAnalysis(std::nullopt, QStringLiteral("Track")));
    library.insert(QStringLiteral("empty"), libraryAnalysis(std::nullopt, std::nullopt));
    library.insert(QStringLiteral("x1"), libraryAnalysis(QStringLiteral("artist x"), QStringLiteral("Track")));
    library.insert(QStringLiteral("feat"), libraryAnalysis(QStringLiteral("Artist Y feat. Z"), QStringLiteral("Song - Club Mix")));
    // The blanks around the artist and the lower-case title are deliberate: the exact pass has to
    // trim and ignore case to find this entry.
    library.insert(QStringLiteral("exact"), libraryAnalysis(QStringLiteral(" Artist Y feat. Z "), QStringLiteral("song - radio edit")));
    const DetectionLibraryIndex index(library);
    struct Case {
        const char* artist;
        const char* title;
        const char* expected; // "" for no match
    };
    const Case cases[] = {
        {"Artist X", "Track (Extended Mix)", "x1"},   // second pass: the title contains the library's
        {"ARTIST X", "track", "x1"},                  // exact, regardless of case
        {"Artist Y feat. Z", "Song - Radio Edit", "exact"}, // the exact pass wins over an earlier cut title
        {"Artist Y", "Song - Radio Edit", "feat"},   // the artist agrees by containment, the cut titles agree
        {"Artist Y", "Song [VIP]", "feat"},           // cut titles agree
        {"Nobody", "Track", ""},                      // a library track without artist is never found
        {"", "", ""},                                 // nor does an empty detection match anything
        {"Artist X", "", ""},
        {"", "Track", ""},
    };
    for (const Case& c : cases) {
        const auto match = index.find(QString::fromUtf8(c.artist), QString::fromUtf8(c.title));
        // A miss becomes a null QString, which Qt compares equal to the empty text made from "",
        // so one comparison covers hits and misses.
        EXPECT_EQ(match ? match->trackId : QString(), QString::fromUtf8(c.expected)) << c.artist << " / " << c.title;
    }
    // The cut drops everything from the first dash or bracket on. A title that begins with a
    // bracket therefore leaves nothing, and code comparing cut titles has to reckon with an empty
    // one.
    EXPECT_EQ(detectionCutTitle(QStringLiteral("track - radio edit")), QStringLiteral("track"));
    EXPECT_EQ(detectionCutTitle(QStringLiteral("(intro) track")), QString());
}

TEST(DetectionCompatibilityScore, TableOfScores) {
    // The reference for the table below: 126 BPM, 8A, energy 7.
    const AnalysisPtr playing = libraryAnalysis(QStringLiteral("P"), QStringLiteral("P"), 126, QStringLiteral("8A"), 7);
    struct Case {
        std::optional<double> bpm;
        std::optional<QString> camelot;
        std::optional<int> energy;
        int score;
        bool bpmOk;
        bool keyOk;
    };
    // The scores add up from three parts: tempo gives 40 when close and 20 when up to 8 apart, a
    // compatible key gives 40, and energy within 2 gives 20. First row: 4 BPM apart, 9A next to
    // 8A, energy 2 apart, so 40 + 40 + 20 = 100. Fourth row: 20 + 40 + 20 = 80. In the fifth, "8a"
    // earns nothing and energy is 3 apart, which leaves the 40 for tempo.
    const Case cases[] = {
        {130, QStringLiteral("9A"), 5, 100, true, true},
        {135, std::nullopt, std::nullopt, 0, false, false},
        {133, std::nullopt, std::nullopt, 20, false, false}, // 7 apart is within 8: 20, as the rule says
        {132, QStringLiteral("8B"), 9, 80, false, true},   // 6 apart: 20
        {126, QStringLiteral("8a"), 4, 40, true, false},   // codes compared exactly
        {std::nullopt, QStringLiteral("3B"), 7, 20, false, false},
    };
    for (const Case& c : cases) {
        DetectedTrack d = detection("A", "T");
        d.bpm = c.bpm;
        d.camelot = c.camelot;
        d.energyDj = c.energy;
        // An empty optional never equals a value, so this also checks that a score exists. A tempo
        // too far away scores 0, which is not the same as having no score.
        EXPECT_EQ(detectionCompatibility(d, playing.get()), (DetectionCompatibility{c.score, c.bpmOk, c.keyOk}));
    }
    DetectedTrack none = detection("A", "T");
    none.energyDj = 7;
    // Energy alone is not enough for a score; without a tempo and a key there is no result at all.
    EXPECT_FALSE(detectionCompatibility(none, playing.get()).has_value());
    none.bpm = 126;
    EXPECT_FALSE(detectionCompatibility(none, nullptr).has_value());
    // Against the playing track's tempo in use: the DJ's, also where the analysis found none.
    const AnalysisPtr untimed =
        libraryAnalysis(QStringLiteral("P"), QStringLiteral("P"), 0, QStringLiteral("8A"), 7);
    // The adjustment is added to the analysed tempo: 0 + 126 = 126. A detection at 130 is then 4
    // apart for 40 points, equal energy adds 20, and the missing key adds none, hence 60.
    const TrackOverride given{.bpmAdjust = 126.0};
    none.bpm = 130;
    EXPECT_EQ(detectionCompatibility(none, untimed.get(), &given), (DetectionCompatibility{60, true, false}));
    // The order is the code itself, one number down, one up, then the other letter. Numbers wrap
    // round between 1 and 12, and a number outside that range gives an empty list.
    EXPECT_EQ(compatibleCamelotCodes(QStringLiteral("1A")), (QStringList{"1A", "12A", "2A", "1B"}));
    EXPECT_EQ(compatibleCamelotCodes(QStringLiteral("12B")), (QStringList{"12B", "11B", "1B", "12A"}));
    EXPECT_TRUE(compatibleCamelotCodes(QStringLiteral("13A")).isEmpty());
    EXPECT_EQ(detectionScoreColor(100), QColor(0xFF00E676u));
    EXPECT_EQ(detectionScoreColor(40), QColor(0xFFFFD740u));
    EXPECT_EQ(detectionScoreColor(0), QColor(0xFFFF5252u));
}

TEST(DetectionCardTexts, DatesDurationsTypesAndCopies) {
    const QDateTime now = isoTime("2025-03-12T14:07:00").toDateTime();
    struct DateCase {
        const char* detected;
        const char* english;
        const char* spanish;
    };
    // Units are cut down, not rounded: 70 minutes is "1h", and 6 days 23 hours is still "6d". At
    // exactly 7 days the text changes to day and month, which reads the same in both languages.
    const DateCase dates[] = {
        {"2025-03-12T13:57:00", "10m ago", "Hace 10m"},
        {"2025-03-12T12:57:00", "1h ago", "Hace 1h"},
        {"2025-03-05T15:07:00", "6d ago", "Hace 6d"},
        {"2025-03-05T14:07:00", "05/03", "05/03"},
        // Ahead of now (the phone's clock or this one set otherwise).
        {"2025-03-12T14:07:00.001", "just now", "ahora mismo"},
        {"2025-03-13T13:30:00", "just now", "ahora mismo"},
    };
    for (const DateCase& c : dates) {
        DetectedTrack d = detection("A", "T");
        d.timestamp = isoTime(c.detected);
        // The wording for a time ahead of now comes from the caller; the flag only switches the
        // built-in "ago" phrases.
        EXPECT_EQ(detectionRelativeDate(d, now, false, QStringLiteral("just now")),
                  QString::fromUtf8(c.english))
            << c.detected;
        EXPECT_EQ(detectionRelativeDate(d, now, true, QStringLiteral("ahora mismo")),
                  QString::fromUtf8(c.spanish))
            << c.detected;
    }
    DetectedTrack utc = detection("A", "T");
    // A time marked as UTC is shown as it stands. Converted to local time, 23:30 would move to the
    // next day in zones east of Greenwich.
    utc.timestamp = isoTime("2025-03-01T23:30:00Z");
    utc.timestampIsUtc = true;
    EXPECT_EQ(detectionDateTimeText(utc), QStringLiteral("01/03/2025 23:30"));
    EXPECT_EQ(detectionDateTimeText(detection("A", "T")), QStringLiteral("05/03/2025 14:07"));

    // Seconds are rounded before they are split into minutes: 239.6 becomes 240 and so "4:00",
    // where rounding after the split could give "3:60".
    EXPECT_EQ(detectionDurationText(239.6), QStringLiteral("4:00"));
    EXPECT_EQ(detectionDurationText(245.4), QStringLiteral("4:05"));
    // The first entry names the pair type and the bare braces after it convert to it, so it has to
    // stay spelled out.
    for (const auto& [type, label] : {std::pair{"peak_time", "Peak Time"}, {"PEAK", "Peak Time"}, {"warmup", "Warm-up"},
                                      {"deep", "Deep"}, {"", ""}}) {
        EXPECT_EQ(detectionTrackTypeLabel(QString::fromLatin1(type)), QString::fromLatin1(label));
    }
    EXPECT_EQ(detectionEnergyWord(8, false), QStringLiteral("VERY HIGH"));
    EXPECT_EQ(detectionEnergyWord(4, true), QStringLiteral("MEDIA"));
    EXPECT_EQ(detectionEnergyColor(std::nullopt), QColor(0xFF9E9E9Eu));
    EXPECT_EQ(detectionEnergyColor(6), QColor(0xFFFFAB40u));

    // The long copy shows the library's values; the short one only the detection's own.
    const AnalysisPtr match = libraryAnalysis(QStringLiteral("Artist X"), QStringLiteral("Track"), 127.6);
    DetectedTrack d = detection(QStringLiteral("Artist X"), QStringLiteral("Track"));
    d.bpm = 130;
    d.camelot = QStringLiteral("9A");
    // Where both sides have a value the library's wins: 127.6 is shown as 128 in place of the
    // detected 130, and 8A in place of 9A. The short copy has no energy or genre to show, so it
    // leaves those brackets out.
    const DetectionShownValues shown = detectionShownValues(d, match.get());
    EXPECT_EQ(detectionLongCopy(d, shown), QStringLiteral("Artist X - Track [128 BPM] [8A] [E7] [techno]"));
    EXPECT_EQ(detectionShortCopy(d), QStringLiteral("Artist X - Track [130 BPM] [9A]"));
    TrackOverride nudged;
    nudged.bpmAdjust = -1.6;
    EXPECT_DOUBLE_EQ(detectionShownValues(d, match.get(), &nudged).bpm.value_or(0), 126.0) << "the library's tempo in use";
    // A matched library tempo of 0 is still shown (the chip), the box leaves it out itself.
    EXPECT_EQ(detectionShownValues(d, libraryAnalysis(QStringLiteral("A"), QStringLiteral("T"), 0).get()).bpm, 0.0);
}

TEST(DetectionCardActions, SessionRecordSearchesAndLinks) {
    DetectedTrack d = detection(QStringLiteral("Artist"), QStringLiteral("Title"));
    d.energyDj = 8;
    // Copied by value so that its fields can be changed below and it outlives the temporary
    // pointer.
    AudioAnalysis matched = *libraryAnalysis(QStringLiteral("Artist"), QStringLiteral("Title"));
    matched.duration = 245.6;
    // Set far from the detection's 8 to show which one counts: the record says "very_high", so the
    // detection's own energy goes first.
    matched.energy.energyDJ = 2;
    const TrackMeta added = detectionSessionTrack(d, &matched, nullptr, isoTime("2025-03-10T10:00:00"));
    // The id is the MD5 hex of a fixed prefix, artist and title. The library match and the time
    // play no part in it, so the same artist and title give the same id again.
    EXPECT_EQ(added.id, QStringLiteral("%1").arg(QString::fromLatin1(
                            QCryptographicHash::hash("detected_Artist_Title", QCryptographicHash::Md5).toHex())));
    EXPECT_EQ(added.displayEnergy, QStringLiteral("very_high"));
    EXPECT_EQ(added.displayStyle, QStringLiteral("techno"));
    EXPECT_EQ(added.duration, std::chrono::milliseconds(246000));
    EXPECT_EQ(added.fileName, QStringLiteral("Artist - Title"));
    EXPECT_EQ(added.confidence, QStringLiteral("detected"));
    EXPECT_EQ(added.path, QStringLiteral("/music/x.mp3"));
    EXPECT_EQ(added.bpm, 128.0);
    const TrackOverride nudged{.bpmAdjust = -2.0};
    EXPECT_EQ(detectionSessionTrack(d, &matched, &nudged, isoTime("2025-03-10T10:00:00")).bpm, 126.0)
        << "the library's tempo in use";
    d.energyDj.reset();
    d.genre = QString();
    // With no match and no energy of its own, the record falls back to "medium", an empty style
    // and no path.
    const TrackMeta unmatched = detectionSessionTrack(d, nullptr, nullptr, isoTime("2025-03-10T10:00:00"));
    EXPECT_EQ(unmatched.displayEnergy, QStringLiteral("medium"));
    EXPECT_EQ(unmatched.displayStyle, QString());
    EXPECT_FALSE(unmatched.path.has_value());

    // The ampersand must become %26, as a bare one would end the search_query parameter and cut
    // the search off after "A".
    EXPECT_TRUE(detectionSearchUrl(DetectionSearchSite::youtube, QStringLiteral("https://www.youtube.com/"),
                                   QStringLiteral("A & B"), QStringLiteral("C"))
                    .endsWith(QStringLiteral("/results?search_query=A%20%26%20B%20C")));
    EXPECT_EQ(detectionSearchUrl(DetectionSearchSite::soundcloud, QStringLiteral("https://soundcloud.com"),
                                 QStringLiteral("Ä"), QStringLiteral("(x)")),
              QStringLiteral("https://soundcloud.com/search/sounds?q=%C3%84%20(x)"));
    for (const auto& [address, openable] :
         {std::pair{"https://open.spotify.com/track/1", true}, {"http://deezer.com/t/1", true},
          {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"spotify:track:1", false}, {"", false},
          {"https://", false}}) {
        EXPECT_EQ(isOpenableWebAddress(QString::fromLatin1(address)), openable) << address;
    }
}

TEST(DetectionPreview, SourceChoiceAndStart) {
    OrderedMap<AnalysisPtr> library;
    library.insert(QStringLiteral("nofile"), libraryAnalysis(QStringLiteral("Artist X"), QStringLiteral("Track"), 128,
                                                             QStringLiteral("8A"), 7, QString()));
    library.insert(QStringLiteral("file"), libraryAnalysis(QStringLiteral("Artist Y"), QStringLiteral("Song")));
    const DetectionLibraryIndex index(library);
    // Follows the two steps in order: look the detection up, then hand the result, which may be
    // empty, to the choice of source together with the library.
    const auto sourceOf = [&](const char* artist, const char* title) {
        const DetectedTrack d = detection(QString::fromUtf8(artist), QString::fromUtf8(title));
        return detectionPreviewSource(d, index.find(d.artist, d.title), library);
    };
    // A source carries either a file path or a track id, with the other left empty. The file is
    // preferred when the match has one.
    EXPECT_EQ(sourceOf("Artist Y", "Song"), (DetectionPreviewSource{QStringLiteral("/music/x.mp3"), {}}));
    // Matched, but without a file: the engine stream of the first analysed counterpart.
    EXPECT_EQ(sourceOf("Artist X", "Track (Original Mix)"), (DetectionPreviewSource{{}, QStringLiteral("nofile")}));
    EXPECT_FALSE(sourceOf("Nobody", "Nothing").has_value());
    EXPECT_FALSE(sourceOf("", "").has_value());
    // The start lies a third of the way in: 301 / 3 is 100.3 and gives 100. Cutting down both the
    // seconds and the quotient would give 100 for the second length too, so one of those steps has
    // to round.
    EXPECT_EQ(detectionPreviewStartSeconds(301'000), 100);
    EXPECT_EQ(detectionPreviewStartSeconds(302'900), 101); // whole seconds first
}

TEST(PlayHistoryRules, DayLabelsGroupsGaugesAndCopy) {
    const QDate today(2025, 3, 10);
    const auto at = [](const char* iso) { return isoTime(iso); };
    struct Case {
        const char* played;
        const char* english;
        const char* spanish;
    };
    // Labels compare calendar dates, not elapsed hours, so a play at 23:59 the evening before is
    // already "YESTERDAY". Six days back still counts in days, and seven shows the date.
    const Case cases[] = {
        {"2025-03-10T00:01:00", "TODAY", "HOY"},   {"2025-03-09T23:59:00", "YESTERDAY", "AYER"},
        {"2025-03-04T12:00:00", "6D AGO", "HACE 6D"}, {"2025-03-03T12:00:00", "03/03/2025", "03/03/2025"},
        {"2025-03-11T08:00:00", "-1D AGO", "HACE -1D"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(playHistoryDayLabel(at(c.played), today, false), QString::fromUtf8(c.english)) << c.played;
        EXPECT_EQ(playHistoryDayLabel(at(c.played), today, true), QString::fromUtf8(c.spanish)) << c.played;
    }
    QList<PlayHistoryEntry> entries(4);
    entries[0].playedAt = at("2025-03-10T09:00:00");
    entries[1].playedAt = at("2025-03-09T09:00:00");
    entries[2].playedAt = at("2025-03-10T08:00:00"); // out of order: joins TODAY
    entries[3].playedAt = at("2025-03-09T08:00:00");
    const QList<PlayHistoryGroup> groups = groupPlayHistory(entries, today, false);
    // Stops the test here on a wrong count, since the lines below index both groups.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].label, QStringLiteral("TODAY"));
    // Groups hold positions in the list passed in, not copies, so they are valid only while that
    // list keeps its order. Groups stand in order of first appearance, and entries keep their
    // input order within each.
    EXPECT_EQ(groups[0].entries, (QList<qsizetype>{0, 2}));
    EXPECT_EQ(groups[1].entries, (QList<qsizetype>{1, 3}));

    // Words are matched regardless of case in English and Spanish. One that is not recognised,
    // such as "very high" with a blank, or an empty one gets the middle: 0.5 and "MED".
    for (const auto& [word, share, label] : {std::tuple{"low", 0.25, "LOW"}, {"Media", 0.5, "MED"}, {"alta", 0.75, "HIGH"},
                                             {"very_high", 1.0, "MAX"}, {"muy alta", 1.0, "MAX"}, {"very high", 0.5, "MED"},
                                             {"", 0.5, "MED"}}) {
        EXPECT_EQ(playHistoryEnergyShare(QString::fromLatin1(word)), share) << word;
        EXPECT_EQ(playHistoryEnergyLabel(QString::fromLatin1(word)), QString::fromLatin1(label)) << word;
    }

    PlayHistoryEntry bare;
    bare.trackId = QStringLiteral("gone");
    bare.title = QStringLiteral("Title");
    bare.artist = QStringLiteral("Artist");
    bare.playedAt = at("2025-03-05T09:05:00");
    const PlayHistoryRowValues none = playHistoryRowValues(bare, nullptr);
    // Without an analysis the lines for tempo, key, genre and energy are left out entirely. Day
    // and month carry no leading zero here, while the time does.
    EXPECT_EQ(playHistoryCopyText(bare, none, false), QStringLiteral("Artist - Title\nPlayed: 5/3/2025 09:05\n"));
    const AnalysisPtr analysis = libraryAnalysis(QStringLiteral("A"), QStringLiteral("T"), 124.3);
    const PlayHistoryRowValues filled = playHistoryRowValues(bare, analysis.get());
    EXPECT_EQ(filled.energy, QStringLiteral("high"));
    // The tempo keeps its decimal, unlike in the detection copies. The language flag changes only
    // the label of the play time; the other labels stay in English.
    EXPECT_EQ(playHistoryCopyText(bare, filled, true),
              QStringLiteral("Artist - Title\nBPM: 124.3\nKey: 8A\nGenre: techno\nEnergy: high\nReproducido: 5/3/2025 09:05\n"));
    // A tempo the DJ set (imported or nudged) is the one shown, as everywhere else.
    TrackOverride adjusted;
    adjusted.bpmAdjust = 1.5;
    EXPECT_DOUBLE_EQ(playHistoryRowValues(bare, analysis.get(), &adjusted).bpm.value_or(0), 125.8);
    PlayHistoryEntry played = bare;
    played.bpm = 126;
    // Three tempos compete: the entry's own 126, the adjusted 124.3 + 1.5 = 125.8 and the analysed
    // 124.3. The entry's own goes first.
    EXPECT_EQ(playHistoryRowValues(played, analysis.get(), &adjusted).bpm, 126.0) << "the tempo it was played at";
    const TrackMeta play = playHistoryTrack(bare, filled, *analysis);
    EXPECT_EQ(play.id, QStringLiteral("gone"));
    EXPECT_EQ(play.path, QStringLiteral("/music/x.mp3"));
    EXPECT_EQ(play.confidence, QStringLiteral("50%"));
    EXPECT_EQ(play.duration, std::chrono::milliseconds(301000));
}

TEST(SessionCardRules, FiguresOfATable) {
    const auto session = [](QList<std::pair<std::optional<double>, QString>> tracks) {
        QList<TrackMeta> list;
        for (const auto& [bpm, genre] : tracks) {
            // The size is read before the append, so the ids run t0, t1, t2 and stay distinct
            // within a session.
            TrackMeta t = mixingTrack(QStringLiteral("t%1").arg(list.size()), std::nullopt, bpm);
            t.displayStyle = genre;
            list.append(t);
        }
        return SavedSession(QStringLiteral("id"), QStringLiteral("My Set"), isoTime("2025-03-07T20:00:00"), list);
    };
    // An empty session has no average at all rather than 0, while its length is still written as
    // "0m".
    const SessionFigures empty = sessionFigures(session({}));
    EXPECT_EQ(empty.trackCount, 0);
    EXPECT_FALSE(empty.averageBpm.has_value());
    EXPECT_EQ(empty.durationText, QStringLiteral("0m"));
    EXPECT_EQ(empty.dateText, QStringLiteral("07/03/2025"));
    EXPECT_TRUE(empty.genres.isEmpty());
    const SessionFigures mixed = sessionFigures(session({{120.0, "Techno"}, {125.0, "House"}, {0.0, "Techno"},
                                                         {std::nullopt, "Trance"}, {std::nullopt, ""}}));
    // Only known tempos above zero count: (120 + 125) / 2 = 122.5, rounded up to 123. Including
    // the zero would pull it down to about 82.
    EXPECT_EQ(mixed.averageBpm, 123);
    // Each genre appears once, in order of first appearance, and the empty one is dropped.
    EXPECT_EQ(mixed.genres, (QStringList{"Techno", "House", "Trance"}));
    // The tracks' own lengths, six minutes each.
    EXPECT_EQ(sessionFigures(session(QList<std::pair<std::optional<double>, QString>>(9, {0.0, ""}))).durationText,
              QStringLiteral("54m"));
    EXPECT_EQ(sessionFigures(session(QList<std::pair<std::optional<double>, QString>>(10, {0.0, ""}))).durationText,
              QStringLiteral("60m"));
    EXPECT_EQ(sessionDurationText(60), QStringLiteral("60m"));
    EXPECT_EQ(sessionTrackDuration(std::chrono::milliseconds(187000)), QStringLiteral("3:07"));
    // The number decides between "track" and "tracks", and the word itself stays English in the
    // Spanish question.
    EXPECT_EQ(sessionDeleteQuestion(session({{1.0, ""}}), true), QStringLiteral("¿Eliminar \"My Set\" (1 track)?"));
    EXPECT_EQ(sessionDeleteQuestion(session({{1.0, ""}, {2.0, ""}}), false), QStringLiteral("Delete \"My Set\" (2 tracks)?"));
}

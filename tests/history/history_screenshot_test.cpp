/*
 * Takes the history screen through its tabs, first with nothing stored and then with seeded data,
 * and saves a picture of each state. The order matters: the notifiers come from one root per test,
 * so the empty pictures have to be taken before the first track, session, play or detection is
 * added. A picture passes when saving returns a non-empty result; what it shows is not compared
 * with anything. The string parameter sets up the screen and also ends each picture's name.
 */
#include "history_page_fixture.h"

#include "support/screenshot.h"

#include <gtest/gtest.h>

class HistoryScreenshots : public ::testing::TestWithParam<const char*> {
protected:
    // "sessions" under "en" gives "history_sessions_en", so the runs for different parameters do
    // not overwrite each other's pictures.
    QString name(const char* what) const {
        return QStringLiteral("history_%1_%2").arg(QLatin1String(what), QLatin1String(GetParam()));
    }
};

TEST_P(HistoryScreenshots, EachTabEmptyAndWithDataAndACardBothWays) {
    HistoryPageFixture f(GetParam());
    const QSize size(1280, 820);
    f.openScreen(size);
    PlayHistoryNotifier& plays = f.root().get<PlayHistoryNotifier>();
    // The play history loads asynchronously; an empty picture means something only once that load
    // is over.
    ASSERT_TRUE(f.waitUntil([&] { return plays.isLoaded(); }));
    EXPECT_FALSE(saveScreenshot(*f.window, size, name("sessions_empty")).isEmpty());
    f.screen->setCurrentTab(HistoryScreen::playback);
    f.settle();
    EXPECT_FALSE(saveScreenshot(*f.window, size, name("playback_empty")).isEmpty());
    f.showDetections();
    EXPECT_FALSE(saveScreenshot(*f.window, size, name("detections_empty")).isEmpty());

    // Data: a library, a playing track, sessions, plays and detections.
    TrackSpec lib;
    lib.id = QStringLiteral("lib1");
    lib.artist = QStringLiteral("Charlotte Vale");
    lib.title = QStringLiteral("Night Drive");
    lib.bpm = 128;
    lib.camelot = QStringLiteral("8A");
    lib.energy = 8;
    // A copy, so 128 BPM and energy 8 carry over; of the two tracks only this one gets a genre and
    // a file.
    TrackSpec other = lib;
    other.id = QStringLiteral("lib2");
    other.artist = QStringLiteral("Mono Ritual");
    other.title = QStringLiteral("Pulse Theory");
    other.camelot = QStringLiteral("9A");
    other.genre = QStringLiteral("melodic techno");
    other.path = f.makeFile(QStringLiteral("pulse.mp3"));
    f.setLibrary({lib, other});
    // The lookup is dereferenced unchecked, so lib2 has to be in the analysis cache by this point.
    TrackMeta playing = TrackMeta::fromAnalysis(QStringLiteral("lib2"), *f.root().get<AnalysisCacheNotifier>().state().value(QStringLiteral("lib2")));

    QList<TrackMeta> tracks;
    for (int i = 0; i < 6; ++i) {
        // Keys alternate 8A and 9A while the tempo climbs from 124 to 129; track 3, for example,
        // is 9A, 127 BPM, House, high, 190 seconds.
        TrackMeta t = mixingTrack(QStringLiteral("s%1").arg(i), i % 2 ? QStringLiteral("9A") : QStringLiteral("8A"), 124.0 + i);
        t.artist = QStringLiteral("Artist %1").arg(i + 1);
        t.title = QStringLiteral("Session track %1").arg(i + 1);
        t.displayStyle = i % 3 ? QStringLiteral("Techno") : QStringLiteral("House");
        t.displayEnergy = i % 2 ? QStringLiteral("high") : QStringLiteral("medium");
        t.duration = std::chrono::milliseconds(187000 + i * 1000);
        tracks.append(t);
    }
    awaitResult(f.root().get<SavedSessionsNotifier>().addSession(
        SavedSession(QStringLiteral("s1"), QStringLiteral("Warehouse Saturday"), isoTime("2025-03-07T20:00:00"), tracks)));
    awaitResult(f.root().get<SavedSessionsNotifier>().addSession(
        SavedSession(QStringLiteral("s2"), QStringLiteral("Sunrise closing set"), isoTime("2025-03-01T06:30:00"), tracks.mid(0, 3))));
    const char* times[] = {"2025-03-06T21:00:00", "2025-03-09T23:59:00", "2025-03-10T17:10:00", "2025-03-10T17:40:00"};
    int n = 0;
    for (const char* time : times) {
        // The clock stamps the next record, so it is set before each one. The pointer is captured
        // by value and stays valid after the loop, as it points to a string literal.
        plays.setClock([time] { return isoTime(time); });
        // Odd turns record the library track, so the four plays are s0, lib2, s2, lib2.
        awaitResult(plays.record(n % 2 ? playing : tracks[n]));
        ++n;
    }
    // Playing now: the cards show their fit with it, and the play history gains its start.
    plays.setClock([] { return isoTime("2025-03-10T17:55:00"); });
    awaitResult(f.root().get<DesktopPlayerNotifier>().playTrack(playing));

    // From a full record to one with no extra fields, so the cards cover both rich and missing
    // data. The raw strings are joined into one, hence the comma ending each piece but the last.
    f.seed({cloudRecord("Charlotte Vale", "Night Drive (Extended Mix)", "2025-03-10T16:45:00Z",
                        R"("album":"Nocturnes","label":"Afterglow","release_date":"2024-11-08","bpm":128,"camelot":"8A","energy_dj":8,)"
                        R"("genre":"techno","duration":389.2,"has_drop":true,"has_intro":true,"spotify_popularity":72,"isrc":"GBX1234",)"
                        R"("spotify_url":"https://open.spotify.com/track/x","bpm_source":"beatport","key_source":"analysis","had_analysis":true)"),
            cloudRecord("Unknown Artist", "White Label Dub", "2025-03-08T01:15:00Z",
                        R"("bpm":132,"camelot":"3B","energy_dj":6,"genre":"house","had_analysis":true,"track_type":"peak_time")"),
            cloudRecord("Radio Voice", "Station Jingle", "2025-03-01T12:00:00Z")});
    f.screen->setCurrentTab(HistoryScreen::sessions);
    f.settle();
    HistoryPageFixture::tap(HistoryPageFixture::child(f.screen->sessionsTab()->cards()[0], QStringLiteral("sessionHeader")));
    EXPECT_FALSE(saveScreenshot(*f.window, size, name("sessions")).isEmpty());
    f.screen->setCurrentTab(HistoryScreen::playback);
    f.settle();
    EXPECT_FALSE(saveScreenshot(*f.window, size, name("playback")).isEmpty());
    f.showDetections();
    // Stops the test on a wrong count, because the first card is indexed below.
    ASSERT_EQ(f.detections().cards().size(), 3);
    EXPECT_FALSE(saveScreenshot(*f.window, size, name("detections")).isEmpty());
    f.detections().cards()[0]->setExpanded(true);
    // The card opens gradually; the picture waits for the final level.
    ASSERT_TRUE(f.waitUntil([&] { return f.detections().cards()[0]->expandLevel() == 1.0; }));
    f.settle();
    EXPECT_FALSE(saveScreenshot(*f.window, size, name("detection_expanded")).isEmpty());
}

// Seven pictures per language, fourteen in all.
INSTANTIATE_TEST_SUITE_P(Languages, HistoryScreenshots, ::testing::Values("en", "es"));

/*
 * Renders the library page to pictures, once full and once empty in English and Spanish, and once
 * in a narrow window. A helper fills the fixture with generated tracks, edits, favourites,
 * popularity and waveforms before the page is built, and leaves one audio file out on purpose. The
 * full-size test waits until the health service has found that gap, starts a track and only then
 * saves the picture. The checks cover little more than that a picture was written, so the look
 * itself is judged by eye.
 */
#include "ui/desktop/library/desktop_track_table.h"

#include "library_fixture.h"
#include "providers/desktop_player_notifier.h"
#include "providers/mini_waveform_cache_notifier.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/community_cues_service.h"
#include "services/library_health_service.h"
#include "support/screenshot.h"

#include <QFile>
#include <QTemporaryDir>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A few hundred tracks with every kind of row: genres, energies, origins, edits, notes,
// favourites, missing files, a playing track and mini waveforms.
void fillLibrary(LibraryFixture& f, const QString& dir) {
    const QStringList genres = {QStringLiteral("techno"),      QStringLiteral("tech house"), QStringLiteral("trance"),
                                QStringLiteral("drum & bass"), QStringLiteral("ambient"),    QStringLiteral("hip-hop"),
                                QStringLiteral("reggaeton"),   QString(),                    QStringLiteral("disco")};
    const QStringList camelots = {QStringLiteral("8A"), QStringLiteral("3B"), QStringLiteral("11A"),
                                  QStringLiteral("5B"), QStringLiteral("12A")};
    QList<TrackSpec> specs;
    // Each property repeats with its own period, so the rows mix them in many ways: track 5 has no
    // title, track 3 no artist, track 4 no key and track 7 an empty genre.
    for (int i = 0; i < 300; ++i) {
        TrackSpec s;
        s.id = QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0'));
        // The title carries markup characters, so the picture shows how the page draws them.
        s.title = i % 17 == 5 ? QString() : QStringLiteral("Track <b>%1</b> Night Drive").arg(i);
        s.artist = i % 11 == 3 ? std::nullopt : std::optional<QString>(QStringLiteral("Artist %1").arg(i % 13));
        s.genre = genres[i % genres.size()];
        // Gives tempos from 118 to 177.5, with a half on odd rows: track 9 gets 118 + 63 % 60 +
        // 0.5 = 121.5.
        s.bpm = 118 + (i * 7) % 60 + 0.5 * (i % 2);
        s.camelot = i % 9 == 4 ? std::nullopt : std::optional<QString>(camelots[i % camelots.size()]);
        s.energy = 1 + i % 10;
        s.origin = i % 10 == 1 ? QStringLiteral("mobile") : i % 10 == 2 ? QStringLiteral("community")
                                                                         : QStringLiteral("desktop");
        s.minutesAgo = i;
        s.path = dir + QLatin1Char('/') + s.id + QStringLiteral(".mp3");
        // Opening for writing creates an empty file; track 7 gets none and so becomes the one
        // missing file the full-size test waits for.
        if (i != 7) {
            QFile(s.path).open(QIODevice::WriteOnly);
        }
        specs.append(s);
    }
    f.setLibrary(specs);
    auto& overrides = f.root().get<TrackOverridesNotifier>();
    TrackOverride edited;
    edited.title = QStringLiteral("Edited Title");
    QCoro::waitFor(overrides.setOverride(QStringLiteral("t003"), edited));
    TrackOverride notes;
    notes.notes = QStringLiteral("Great opener");
    QCoro::waitFor(overrides.setOverride(QStringLiteral("t004"), notes));
    f.root().get<FavoritesSetHolder>().set({QStringLiteral("t000"), QStringLiteral("t002"), QStringLiteral("t006")});
    f.root().get<TrackTableSelectionHolder>().set({QStringLiteral("t001"), QStringLiteral("t002")});
    // The community's popularity: one, two and three stars.
    auto& community = f.root().get<CommunityCuesService>();
    // The same count goes into the zone and into the track's data, so the two agree.
    for (const auto& [id, djCount] : {std::pair{"t008", 3}, std::pair{"t009", 8}, std::pair{"t010", 20}}) {
        CommunityZone zone;
        zone.type = QStringLiteral("drop");
        zone.djCount = djCount;
        community.putCached(QString::fromLatin1(id), CommunityData{{zone}, djCount});
    }
    auto& waves = f.root().get<MiniWaveformCacheNotifier>();
    // Only the first twenty tracks get a waveform. The index shifts the phase of each sine, so
    // their shapes differ, and the offsets keep the three values within 0.3 to 0.8, 0.2 to 0.5 and
    // 0.1 to 0.3.
    for (int i = 0; i < 20; ++i) {
        std::vector<SpectralBar> frames;
        for (int k = 0; k < 240; ++k) {
            const double t = k / 240.0;
            frames.push_back({0.3 + 0.5 * std::abs(std::sin(t * 9 + i)), 0.2 + 0.3 * std::abs(std::cos(t * 5 + i)),
                              0.1 + 0.2 * std::abs(std::sin(t * 13 - i))});
        }
        // The id must be padded just as in the track list, t007 for 7, or the waveform belongs to
        // no row.
        waves.cacheFromSpectral(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')), frames);
    }
}

TEST(LibraryPageScreenshots, GeneratedLibraryInBothLanguages) {
    for (const char* language : {"en", "es"}) {
        QTemporaryDir dir;
        // The folder is declared before the fixture and the page, so it is removed after both are
        // gone.
        LibraryFixture f(language);
        fillLibrary(f, dir.path());
        DesktopTrackTable page(f.root());
        page.resize(1440, 820);
        page.show();
        // An idle service alone does not tell whether the scan has run yet; the single missing
        // file does.
        ASSERT_TRUE(LibraryFixture::waitUntil([&] {
            return !f.root().get<LibraryHealthService>().isScanning() &&
                   f.root().get<MissingFilesHolder>().get().size() == 1;
        }));
        QCoro::waitFor(f.root().get<DesktopPlayerNotifier>().playTrack(page.visibleTracks().at(5)));
        LibraryFixture::settle();
        // Set again after playback starts, so the picture shows these two rows selected whatever
        // playing did to the selection.
        f.root().get<TrackTableSelectionHolder>().set({QStringLiteral("t001"), QStringLiteral("t002")});
        LibraryFixture::settle();
        const QString path =
            saveScreenshot(page, QSize(1440, 820), QStringLiteral("library_page_") + QString::fromLatin1(language));
        EXPECT_FALSE(path.isEmpty());
        EXPECT_EQ(page.visibleTracks().size(), 300);
    }
}

TEST(LibraryPageScreenshots, EmptyLibraryAndNarrowWindow) {
    for (const char* language : {"en", "es"}) {
        LibraryFixture f(language);
        DesktopTrackTable page(f.root());
        page.resize(1100, 600);
        page.show();
        LibraryFixture::settle();
        EXPECT_FALSE(saveScreenshot(page, QSize(1100, 600),
                                    QStringLiteral("library_page_empty_") + QString::fromLatin1(language))
                         .isEmpty());
    }
    // The narrow picture uses the full library, as crowded columns only show with rows in them.
    QTemporaryDir dir;
    LibraryFixture f;
    fillLibrary(f, dir.path());
    DesktopTrackTable page(f.root());
    page.resize(700, 500);
    page.show();
    LibraryFixture::settle();
    EXPECT_FALSE(saveScreenshot(page, QSize(700, 500), QStringLiteral("library_page_narrow")).isEmpty());
}

} // namespace

/*
 * Renders the analytics screen in English and Spanish and saves pictures of it, first empty and
 * then filled at three window widths. One fixture serves a whole language run, so the empty state
 * has to be captured before tracks and sessions go in. The pictures are not compared with
 * anything: a run fails on an empty save result, a missing empty state or figures that do not
 * arrive.
 */
#include "analytics_fixture.h"

#include "providers/smart_collections_providers.h"
#include "support/screenshot.h"

#include <gtest/gtest.h>

namespace {

// A few hundred tracks spread as a DJ's are: several genres, keys, energies, types and tempi,
// a few of them outside the histogram's window.
void setVariedLibrary(AnalyticsFixture& f, int size) {
    const QStringList genres{"techno", "melodic techno", "house", "tech house", "progressive house",
                             "trance", "drum & bass",    "disco", QString()};
    const QStringList types{"warmup",    "builder", "peak_time", "anthem",
                            "breakdown", "closing", "opener",    "cooldown"};
    AnalysisMap map;
    for (int i = 0; i < size; ++i) {
        // Number and letter of the key both follow i, so a number keeps one letter: i = 1 gives
        // 6A, i = 3 gives 4B.
        TrackSpec s = AnalyticsFixture::track(
            QStringLiteral("t%1").arg(i), 0, genres[(i * 7 + i / 5) % genres.size()],
            QStringLiteral("%1%2").arg(1 + (i * 5) % 12).arg(i % 3 ? 'A' : 'B'), 1 + (i * 3 + i / 7) % 10);
        // Tracks 0, 41, 82 and so on get 45 BPM; the others stay between 98 and 147.
        s.bpm = i % 41 == 0 ? 45.0 : 98.0 + double((i * 37) % 460) / 10.0 + (i % 4 == 0 ? 2.5 : 0);
        s.minutesAgo = (i * 13) % 240;
        AudioAnalysis a = *makeTrackAnalysis(s);
        // The first half uses three types in runs of four (0-3 warmup, 4-7 builder), which makes
        // the totals uneven.
        a.trackType = types[(i * 3 + i / 4) % (i < size / 2 ? 3 : types.size())];
        map.insert(s.id, makeAnalysisPtr(std::move(a)));
    }
    f.root().get<AnalysisCacheNotifier>().setState(map);
}

class AnalyticsScreenshots : public ::testing::TestWithParam<const char*> {
protected:
    // The language ends the name, as in analytics_wide_en, so the two runs do not overwrite each
    // other.
    QString name(const char* what) const {
        return QStringLiteral("analytics_%1_%2").arg(QLatin1String(what), QLatin1String(GetParam()));
    }
};

TEST_P(AnalyticsScreenshots, WideAndNarrowPagesWithSessionsAndTheEmptyState) {
    AnalyticsFixture f(GetParam());
    f.root().get<ShellHooks>().showExportDialog =
        [](const QString&, const QList<TrackMeta>&) -> QCoro::Task<std::optional<ShellExportResult>> {
        co_return std::nullopt;
    };
    AnalyticsScreen& empty = f.openScreen(QSize(1100, 600));
    EXPECT_TRUE(empty.showsEmptyState());
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1100, 600), name("empty")).isEmpty());

    setVariedLibrary(f, 320);
    ASSERT_TRUE(f.waitForFigures());
    // The sessions below need 49 tracks; with fewer, mid would return a shorter list without
    // failing.
    const QList<TrackMeta> tracks = f.root().get<CollectionSourceTracksProvider>().get();
    f.addSession(QStringLiteral("Friday Night Set"), tracks.mid(0, 14), "2025-03-07T22:00:00");
    f.addSession(QStringLiteral("Sunday sunrise — a very long name that the card has to cut somewhere"),
                 tracks.mid(40, 9), "2025-11-30T06:30:00");
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(1400, 1350), name("wide")).isEmpty());
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(430, 2300), name("narrow")).isEmpty());
    EXPECT_FALSE(saveScreenshot(*f.window, QSize(340, 900), name("very_narrow")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, AnalyticsScreenshots, ::testing::Values("en", "es"));

} // namespace

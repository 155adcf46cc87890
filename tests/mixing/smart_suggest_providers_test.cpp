/*
 * Checks the suggestion logic without widgets: which track is the reference, how the list is
 * scored and ordered, and when it is computed. The tests change the player, configuration, history
 * or overrides, partly through SmartSuggestActions, and then read the list again. That reading
 * matters, because the computation runs when the list is read and not when an input changes. The
 * shown track is the pinned reference if there is one and otherwise the playing track.
 */
#include "mixing_fixture.h"
#include "providers/flow_designer_provider.h"
#include "providers/suggest_history_provider.h"
#include "providers/track_overrides_provider.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The reference "ref" (8A, 128 BPM, energy 6) and three candidates: "near" the same in all but
// name, "mid" of low energy, "far" of low energy, another tempo and an unrelated genre.
class SmartSuggestProvidersTest : public ::testing::Test {
protected:
    // Library order matters to the last test, which finds "mid" at index 2.
    void SetUp() override {
        f.setLibrary(
            {f.spec(QStringLiteral("ref"), QStringLiteral("8A"), 128, 6),
             f.spec(QStringLiteral("near"), QStringLiteral("8A"), 128, 6),
             f.spec(QStringLiteral("mid"), QStringLiteral("8A"), 128, 1),
             f.spec(QStringLiteral("far"), QStringLiteral("8A"), 170, 1, QStringLiteral("ambient"))});
    }

    AppRoot& root() { return f.root(); }
    // Gives the provider itself without reading its list, whereas f.results() reads the list and
    // may start a computation. Tests that count computations depend on the difference.
    SmartSuggestResultsProvider& results() { return root().get<SmartSuggestResultsProvider>(); }

    MixingFixture f;
};

TEST_F(SmartSuggestProvidersTest, NothingPlayingOrATrackAloneGivesNoSuggestions) {
    EXPECT_TRUE(f.results().isEmpty());
    EXPECT_EQ(root().get<SuggestShownTrackHolder>().get(), std::nullopt);

    f.play(QStringLiteral("ref"));
    // The order is by falling score, and the playing track is left out of its own list.
    EXPECT_EQ(f.resultIds(), (QStringList{"near", "mid", "far"}));
    EXPECT_DOUBLE_EQ(f.resultFor(QStringLiteral("near"))->score, 100);
    EXPECT_LT(f.resultFor(QStringLiteral("far"))->score, f.resultFor(QStringLiteral("mid"))->score);

    // A one-track library, the track playing.
    f.setLibrary({f.spec(QStringLiteral("ref"), QStringLiteral("8A"), 128, 6)});
    // The track keeps playing when the library is replaced, so there is a reference but no other
    // track to suggest.
    EXPECT_TRUE(root().get<SuggestShownTrackHolder>().get().has_value());
    EXPECT_TRUE(f.results().isEmpty());
}

TEST_F(SmartSuggestProvidersTest, PositionTicksPauseAndVolumeComputeNothing) {
    f.play(QStringLiteral("ref"));
    ASSERT_EQ(f.results().size(), 3);
    // Taken after the read above, so the first computation is already in the count.
    const int computed = results().computeCount();
    FakePlaybackBackend* player = f.players.players.front();
    // Ten position ticks, from 100 to 1000 ms, stand for a second of playback.
    for (int ms = 100; ms <= 1000; ms += 100) {
        player->emitPosition(std::chrono::milliseconds(ms));
    }
    player->emitDuration(300s);
    QCoro::waitFor(root().get<DesktopPlayerNotifier>().togglePlayPause());
    QCoro::waitFor(root().get<DesktopPlayerNotifier>().setVolume(0.3));
    // The list must be read before the count is compared. Without the read nothing would be
    // computed anyway, and the check would prove nothing.
    EXPECT_EQ(f.results().size(), 3);
    EXPECT_EQ(results().computeCount(), computed);

    // A real change does recompute.
    root().get<SuggestConfigHolder>().cycleEnergyTolerance();
    // The change just marks the list as out of date; this read runs the one computation that the
    // next line expects.
    f.results();
    EXPECT_EQ(results().computeCount(), computed + 1);
}

TEST_F(SmartSuggestProvidersTest, AClosedPanelComputesNothing) {
    results(); // the list exists and follows its inputs
    f.play(QStringLiteral("ref"));
    root().get<SuggestConfigHolder>().cycleBpmTolerance();
    LibraryFixture::settle();
    // Nobody read the list: the computation never ran.
    EXPECT_EQ(results().computeCount(), 0);
}

TEST_F(SmartSuggestProvidersTest, PinAndUnpin) {
    f.play(QStringLiteral("ref"));
    SmartSuggestActions actions(root());
    // A copy, because pinning "mid" takes it out of the list it came from.
    const SuggestResult mid = *f.resultFor(QStringLiteral("mid"));
    actions.pinAndPlay(mid);
    // The pin is set at once and can be checked without waiting; the playback that pinAndPlay
    // starts is polled further down.
    EXPECT_EQ(root().get<SuggestReferenceTrackHolder>().get()->id, QStringLiteral("mid"));
    EXPECT_EQ(root().get<SuggestShownTrackHolder>().get()->id, QStringLiteral("mid"));
    EXPECT_FALSE(f.resultIds().contains(QStringLiteral("mid")));
    // "ref" was left out while it was the reference and is now a candidate like the others.
    EXPECT_TRUE(f.resultIds().contains(QStringLiteral("ref")));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] {
        const auto& current = root().get<DesktopPlayerNotifier>().state().currentTrack;
        return current && current->id == u"mid";
    }));

    // Another track playing does not move a pinned reference.
    f.play(QStringLiteral("near"));
    EXPECT_EQ(root().get<SuggestShownTrackHolder>().get()->id, QStringLiteral("mid"));

    actions.unpin();
    EXPECT_EQ(root().get<SuggestReferenceTrackHolder>().get(), std::nullopt);
    // Without the pin the shown track falls back to the playing one, "near", which had been
    // playing behind the pin.
    EXPECT_EQ(root().get<SuggestShownTrackHolder>().get()->id, QStringLiteral("near"));
    EXPECT_EQ(actions.sourceTrackId(), QStringLiteral("near"));
}

TEST_F(SmartSuggestProvidersTest, ChipsCycleAndKeepTheOtherRules) {
    // The cycle is 2, 4, 6, 8 and back to 2. A value outside it, such as 5 or 0, goes to the first
    // step instead of the next larger one.
    const std::pair<int, int> bpm[] = {{2, 4}, {4, 6}, {6, 8}, {8, 2}, {5, 2}, {0, 2}};
    for (const auto& [from, to] : bpm) {
        EXPECT_EQ(SuggestConfigHolder::nextBpmTolerance(from), to) << from;
    }
    // Steps 1, 2, 3 and back to 1; an outside value such as 7 also starts over at 1.
    const std::pair<int, int> energy[] = {{1, 2}, {2, 3}, {3, 1}, {7, 1}};
    for (const auto& [from, to] : energy) {
        EXPECT_EQ(SuggestConfigHolder::nextEnergyTolerance(from), to) << from;
    }
    EXPECT_EQ(SuggestConfigHolder::nextKeyFilter(KeyFilterMode::camelot), KeyFilterMode::neighbor);
    EXPECT_EQ(SuggestConfigHolder::nextKeyFilter(KeyFilterMode::neighbor), KeyFilterMode::all);
    EXPECT_EQ(SuggestConfigHolder::nextKeyFilter(KeyFilterMode::all), KeyFilterMode::camelot);

    SuggestConfigHolder& config = root().get<SuggestConfigHolder>();
    EXPECT_EQ(config.get(), SuggestConfig{});
    SuggestConfig odd;
    odd.maxResults = 3;
    odd.minScore = 80;
    config.set(odd);
    // Three steps from the defaults: 4 becomes 6, camelot becomes neighbor and 2 becomes 3. Each
    // step keeps what the earlier ones set.
    config.cycleBpmTolerance();
    config.cycleKeyFilter();
    config.cycleEnergyTolerance();
    const SuggestConfig& c = config.get();
    EXPECT_EQ(c.bpmTolerance, 6);
    EXPECT_EQ(c.keyFilter, KeyFilterMode::neighbor);
    EXPECT_EQ(c.energyTolerance, 3);
    // The limit of 3 and the minimum of 80 set above do not survive the cycling: the result has 10
    // and 35 again.
    EXPECT_EQ(c.maxResults, 10);
    EXPECT_DOUBLE_EQ(c.minScore, 35.0);
}

TEST_F(SmartSuggestProvidersTest, AcceptOnAnEmptyDesignerOpensANewSession) {
    f.play(QStringLiteral("ref"));
    FlowDesignerNotifier& designer = root().get<FlowDesignerNotifier>();
    ASSERT_TRUE(designer.state().nodes().isEmpty());
    ASSERT_FALSE(designer.state().activeSessionId);
    const SuggestResult mid = *f.resultFor(QStringLiteral("mid"));
    // Makes sure that the 3 points added below fit under 100; a higher score would be capped and
    // the exact sum would not hold.
    ASSERT_LE(mid.score, 97);

    SmartSuggestActions actions(root());
    EXPECT_EQ(actions.accept(mid), QStringLiteral("Title mid added to the set"));
    EXPECT_EQ(designer.state().sessionName, QStringLiteral("New session"));
    ASSERT_EQ(designer.state().nodes().size(), 1);
    EXPECT_EQ(designer.state().nodes().front().track->id, QStringLiteral("mid"));
    EXPECT_EQ(root().get<SuggestHistoryNotifier>().lastAction(QStringLiteral("ref"), QStringLiteral("mid")),
              QStringLiteral("accepted"));
    EXPECT_DOUBLE_EQ(f.resultFor(QStringLiteral("mid"))->score, mid.score + 3);
    // 100 cannot rise.
    actions.accept(*f.resultFor(QStringLiteral("near")));
    EXPECT_DOUBLE_EQ(f.resultFor(QStringLiteral("near"))->score, 100);

    // A designer that holds nodes gets the track appended, without a new session.
    designer.renameSession(QStringLiteral("Warm-up"));
    EXPECT_EQ(actions.addToSession(*f.resultFor(QStringLiteral("far"))),
              QStringLiteral("Title far added to the set"));
    EXPECT_EQ(designer.state().sessionName, QStringLiteral("Warm-up"));
    // "mid" and "near" came in through accept and "far" through addToSession, which makes three.
    EXPECT_EQ(designer.state().nodes().size(), 3);
}

TEST_F(SmartSuggestProvidersTest, AcceptAndRejectNeedAShownTrack) {
    // Built by hand, because with nothing playing there is no list to take a suggestion from.
    const SuggestResult far{.track = f.libraryTrack(QStringLiteral("far")), .score = 45};
    SmartSuggestActions actions(root());
    // Without a source track there is no pair to record, so accept returns no message and leaves
    // both the history and the designer untouched.
    EXPECT_EQ(actions.accept(far), std::nullopt);
    actions.reject(far);
    EXPECT_TRUE(root().get<SuggestHistoryNotifier>().state().isEmpty());
    EXPECT_TRUE(root().get<FlowDesignerNotifier>().state().nodes().isEmpty());
}

TEST_F(SmartSuggestProvidersTest, RejectCostsTwentyPointsAndCanDropASuggestion) {
    f.play(QStringLiteral("ref"));
    SmartSuggestActions actions(root());
    const double mid = f.resultFor(QStringLiteral("mid"))->score;
    // These two limits decide the outcome below. The minimum score is 35 and a rejection costs 20,
    // so a score of 55 or more stays in the list, while one under 55 falls below 35 and is
    // dropped.
    ASSERT_GE(mid, 55);
    ASSERT_LT(f.resultFor(QStringLiteral("far"))->score, 55);
    actions.reject(*f.resultFor(QStringLiteral("mid")));
    EXPECT_DOUBLE_EQ(f.resultFor(QStringLiteral("mid"))->score, mid - 20);
    EXPECT_TRUE(f.resultFor(QStringLiteral("mid"))->reasons.contains(QStringLiteral("previously_rejected")));
    actions.reject(*f.resultFor(QStringLiteral("far")));
    EXPECT_EQ(f.resultIds(), (QStringList{"near", "mid"}));
    EXPECT_EQ(root().get<SuggestHistoryNotifier>().lastAction(QStringLiteral("ref"), QStringLiteral("far")),
              QStringLiteral("rejected"));
}

TEST_F(SmartSuggestProvidersTest, PreviewPinsThePlayingTrackAndASecondPreviewStops) {
    SmartSuggestActions actions(root());
    PreviewPlayer& preview = root().get<PreviewPlayer>();
    // Nothing playing: nothing to pin, the preview still plays.
    const TrackMeta near = f.libraryTrack(QStringLiteral("near"));
    // The preview and the pin need just the track, so the score and reasons keep their defaults.
    actions.previewSuggestion(SuggestResult{.track = near});
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return preview.isPlaying(QStringLiteral("near")); }));
    EXPECT_EQ(root().get<SuggestReferenceTrackHolder>().get(), std::nullopt);
    // The same call on the track being previewed acts as a toggle and stops it.
    actions.previewSuggestion(SuggestResult{.track = near});
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return !preview.isPlaying(QStringLiteral("near")); }));

    f.play(QStringLiteral("ref"));
    const SuggestResult mid = *f.resultFor(QStringLiteral("mid"));
    actions.previewSuggestion(mid);
    EXPECT_EQ(root().get<SuggestReferenceTrackHolder>().get()->id, QStringLiteral("ref"));
    ASSERT_TRUE(LibraryFixture::waitUntil([&] { return preview.isPlaying(QStringLiteral("mid")); }));
    // The main player was not touched.
    EXPECT_EQ(root().get<DesktopPlayerNotifier>().state().currentTrack->id, QStringLiteral("ref"));

    // A suggestion without a file cannot be previewed.
    SuggestResult noPath = mid;
    // A different id lets isPlaying() tell this attempt apart from the preview of "mid" that is
    // still running.
    noPath.track.id = QStringLiteral("elsewhere");
    noPath.track.path = QString();
    actions.previewSuggestion(noPath);
    // Gives a preview that was started by mistake the time to show up; without this the next check
    // could pass too early.
    LibraryFixture::settle();
    EXPECT_FALSE(preview.isPlaying(QStringLiteral("elsewhere")));
    EXPECT_TRUE(preview.isPlaying(QStringLiteral("mid")));
}

TEST_F(SmartSuggestProvidersTest, RecordsUseTheAnalysisTrackTypeAndTheOverrideTexts) {
    // A copy of the made analysis, so that its fields can be changed before it is wrapped and
    // added to the library.
    AudioAnalysis analysis =
        *makeTrackAnalysis(f.spec(QStringLiteral("typed"), QStringLiteral("8A"), 128, 6));
    analysis.trackType = QStringLiteral("peak");
    analysis.track.title.reset();
    analysis.track.fileName = QStringLiteral("mix.final.wav");
    analysis.year = QStringLiteral("2021");
    analysis.fingerprint = QStringLiteral("fp1");
    analysis.analysisSource = QStringLiteral("mobile");
    f.addAnalysis(QStringLiteral("typed"), makeAnalysisPtr(analysis));
    TrackOverride edit;
    // The override sets a type, an energy and an artist. The artist and energy must reach the
    // suggestion's record, but the type must not, since scoring uses the analysis's own.
    edit.trackType = QStringLiteral("intro");
    edit.energy = QStringLiteral("low");
    edit.artist = QStringLiteral("Edited Artist");
    QCoro::waitFor(root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("typed"), edit));

    f.play(QStringLiteral("ref"));
    const std::optional<SuggestResult> typed = f.resultFor(QStringLiteral("typed"));
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->track.trackType, QStringLiteral("peak"));
    // With no title the file name stands in, less its last extension alone: "mix.final.wav" gives
    // "mix.final", not "mix".
    EXPECT_EQ(typed->track.title, QStringLiteral("mix.final"));
    EXPECT_EQ(typed->track.artist, QStringLiteral("Edited Artist"));
    EXPECT_EQ(typed->track.displayEnergy, QStringLiteral("low"));
    // The origin is "desktop" although the analysis names "mobile" as its source, and the year and
    // fingerprint are left empty although the analysis has both.
    EXPECT_EQ(typed->track.origin, QStringLiteral("desktop"));
    EXPECT_EQ(typed->track.year, std::nullopt);
    EXPECT_EQ(typed->track.fingerprint, std::nullopt);
    // The library table keeps the override's type.
    EXPECT_EQ(TrackMeta::fromAnalysis(QStringLiteral("typed"), analysis, &edit).trackType,
              QStringLiteral("intro"));
}

TEST_F(SmartSuggestProvidersTest, TheMixingRecordsArePatchedNotRebuilt) {
    MixingTracksProvider& tracks = root().get<MixingTracksProvider>();
    // This first read builds all four records, so the count checked at the end belongs to the
    // override alone.
    ASSERT_EQ(tracks.get().size(), 4);
    TrackOverride edit;
    edit.title = QStringLiteral("Renamed");
    QCoro::waitFor(root().get<TrackOverridesNotifier>().setOverride(QStringLiteral("mid"), edit));
    EXPECT_EQ(tracks.get().at(2).title, QStringLiteral("Renamed"));
    // One changed override redoes one record, not four; the other three are kept as they were.
    EXPECT_EQ(tracks.lastRebuildCount(), 1);
}

} // namespace

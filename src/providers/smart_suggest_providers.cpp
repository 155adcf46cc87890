/*
 * Works out which track the suggestions are for, computes the list of next tracks and carries out
 * the panel's buttons. A pin or a track change in the player passes through
 * SuggestShownTrackHolder::refresh, and the results depend on that holder together with the
 * prepared library, the chips' rules and the feedback history. The buttons write back into the
 * same sources: accept and reject record a verdict in the history, while previewing and pinning
 * set the reference track. The list therefore follows from these writes, without a direct call to
 * the results provider.
 */
#include "providers/smart_suggest_providers.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "providers/analysis_cache_provider.h"
#include "providers/desktop_player_notifier.h"
#include "providers/flow_designer_provider.h"
#include "providers/library_tracks_provider.h"
#include "providers/suggest_history_provider.h"
#include "services/preview_player.h"

// Steps 2, 4, 6, 8 and back to 2. A value outside the steps restarts the cycle as well, so 5 gives
// 2.
int SuggestConfigHolder::nextBpmTolerance(int value) {
    switch (value) {
    case 2:
        return 4;
    case 4:
        return 6;
    case 6:
        return 8;
    default:
        return 2;
    }
}

KeyFilterMode SuggestConfigHolder::nextKeyFilter(KeyFilterMode mode) {
    switch (mode) {
    case KeyFilterMode::camelot:
        return KeyFilterMode::neighbor;
    case KeyFilterMode::neighbor:
        return KeyFilterMode::all;
    case KeyFilterMode::all:
        break;
    }
    // Reached from the last mode. As the switch has no default label, a mode added to the enum
    // without a case would also land here and go back to camelot.
    return KeyFilterMode::camelot;
}

// Goes 1, 2, 3 and back to 1; a value outside that range gives 1.
int SuggestConfigHolder::nextEnergyTolerance(int value) {
    return value == 1 ? 2 : value == 2 ? 3 : 1;
}

// Shared last step of the three cycle methods. Each changes one rule in a copy of the current
// settings, and the result count and the score limit are then written over whatever the copy held.
void SuggestConfigHolder::replaceWith(SuggestConfig next) {
    next.maxResults = 10;
    next.minScore = 35.0;
    set(next);
}

void SuggestConfigHolder::cycleBpmTolerance() {
    SuggestConfig next = get();
    next.bpmTolerance = nextBpmTolerance(next.bpmTolerance);
    replaceWith(next);
}

void SuggestConfigHolder::cycleKeyFilter() {
    SuggestConfig next = get();
    next.keyFilter = nextKeyFilter(next.keyFilter);
    replaceWith(next);
}

void SuggestConfigHolder::cycleEnergyTolerance() {
    SuggestConfig next = get();
    next.energyTolerance = nextEnergyTolerance(next.energyTolerance);
    replaceWith(next);
}

SuggestShownTrackHolder::SuggestShownTrackHolder(AppRoot& root) : StateHolder(std::nullopt), m_root(root) {
    root.get<SuggestReferenceTrackHolder>().watch(this, [this] { refresh(); });
    // A projection: a position tick carries the same track and is filtered out right here.
    root.get<DesktopPlayerNotifier>().select(
        this, [](const PlayerState& s) { return s.currentTrack; }, [this](const auto&) { refresh(); });
    // The holder starts as none, so a pin or a playing track that is already there is taken in
    // here.
    refresh();
}

void SuggestShownTrackHolder::refresh() {
    const std::optional<TrackMeta>& pinned = m_root.get<SuggestReferenceTrackHolder>().get();
    const std::optional<TrackMeta>& shown =
        pinned ? pinned : m_root.get<DesktopPlayerNotifier>().state().currentTrack;
    if (shown != get()) {
        set(shown);
    }
}

// The provider read inside the function is also named as its input; without that entry a change of
// the records would not mark the prepared library as outdated. The function keeps a reference to
// the root, which must outlive this provider.
SuggestLibraryProvider::SuggestLibraryProvider(AppRoot& root)
    : Computed<SuggestLibrary>([&root] { return SuggestLibrary(root.get<MixingTracksProvider>().get()); },
                               {&root.get<MixingTracksProvider>()}) {}

// The four sources the function reads are the four listed as inputs, and a further one has to be
// added in both places. The function captures this while the base is still being built, so it must
// not run before construction ends: m_computeCount is initialised only after the base.
SmartSuggestResultsProvider::SmartSuggestResultsProvider(AppRoot& root)
    : Computed<QList<SuggestResult>>(
          [this, &root]() -> QList<SuggestResult> {
              ++m_computeCount;
              const std::optional<TrackMeta>& current = root.get<SuggestShownTrackHolder>().get();
              // Leaving before the library is read means that no library is prepared from here
              // while there is no track to suggest for.
              if (!current) {
                  return {};
              }
              const SuggestLibrary& library = root.get<SuggestLibraryProvider>().get();
              if (library.size() < 2) {
                  return {};
              }
              return SmartSuggestEngine::suggest(root.get<SuggestConfigHolder>().get(),
                                                 root.get<SuggestHistoryNotifier>().state(), library,
                                                 *current);
          },
          {&root.get<SuggestShownTrackHolder>(), &root.get<SuggestLibraryProvider>(),
           &root.get<SuggestConfigHolder>(), &root.get<SuggestHistoryNotifier>()}) {}

std::optional<QString> SmartSuggestActions::sourceTrackId() const {
    const std::optional<TrackMeta>& shown = m_root.get<SuggestShownTrackHolder>().get();
    return shown ? std::optional<QString>(shown->id) : std::nullopt;
}

QString SmartSuggestActions::addToSession(const SuggestResult& result) {
    FlowDesignerNotifier& designer = m_root.get<FlowDesignerNotifier>();
    // Both conditions count: a session whose tracks were all removed still has its id, and the
    // track then goes into that session instead of a new one.
    if (designer.state().nodes().isEmpty() && !designer.state().activeSessionId) {
        designer.newSession(AppLocalizations::of(m_root).suggestNewSessionName());
    }
    designer.addTrack(result.track);
    return AppLocalizations::of(m_root).suggestAddedToSet().arg(result.track.title);
}

void SmartSuggestActions::previewSuggestion(const SuggestResult& result) {
    if (!result.track.path || result.track.path->isEmpty()) {
        return;
    }
    SuggestReferenceTrackHolder& pinned = m_root.get<SuggestReferenceTrackHolder>();
    // An existing pin is left alone, and with nothing playing there is nothing to pin. The pin is
    // set before the preview starts, so the shown track no longer depends on the player by then.
    if (!pinned.get()) {
        if (const std::optional<TrackMeta>& playing =
                m_root.get<DesktopPlayerNotifier>().state().currentTrack) {
            pinned.set(playing);
        }
    }
    // The lookup gives a null pointer when the cache has no analysis for the track; the preview is
    // then started with an empty AnalysisPtr.
    const AnalysisPtr* analysis = m_root.get<AnalysisCacheNotifier>().state().find(result.track.id);
    fireAndForget(m_root.get<PreviewPlayer>().playPreview(result.track, analysis ? *analysis : AnalysisPtr()),
                  "suggestion preview");
}

std::optional<QString> SmartSuggestActions::accept(const SuggestResult& result) {
    const std::optional<QString> source = sourceTrackId();
    if (!source) {
        return std::nullopt;
    }
    // A QCoro task runs at once up to its first suspension, so the verdict is in the history's
    // state before the track is added. Adding does not wait for the write to the store.
    fireAndForget(m_root.get<SuggestHistoryNotifier>().recordAction(QStringLiteral("accepted"), *source,
                                                                    result.track.id),
                  "suggest feedback");
    return addToSession(result);
}

void SmartSuggestActions::reject(const SuggestResult& result) {
    if (const std::optional<QString> source = sourceTrackId()) {
        fireAndForget(m_root.get<SuggestHistoryNotifier>().recordAction(QStringLiteral("rejected"), *source,
                                                                        result.track.id),
                      "suggest feedback");
    }
}

void SmartSuggestActions::pinAndPlay(const SuggestResult& result) {
    // Pinned before playing: the shown track moves to the suggestion here, and the player's own
    // change afterwards stays hidden behind the pin.
    m_root.get<SuggestReferenceTrackHolder>().set(result.track);
    fireAndForget(m_root.get<DesktopPlayerNotifier>().playTrack(result.track), "play pinned suggestion");
}

void SmartSuggestActions::unpin() {
    // Clearing the pin makes the shown track fall back to the player's current one, or to none.
    m_root.get<SuggestReferenceTrackHolder>().set(std::nullopt);
}

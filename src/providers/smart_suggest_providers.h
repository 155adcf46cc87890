#pragma once

#include <QList>
#include <QString>

#include "domain/smart_suggest_engine.h"
#include "models/suggest_config.h"
#include "models/suggest_result.h"
#include "models/track_meta.h"
#include "platform/state.h"
#include "providers/shell_providers.h"

#include <optional>

class AppRoot;

// The track the DJ pinned as the reference of the suggestions; none follows the player.
// Lives as long as the program and is never stored.
class SuggestReferenceTrackHolder : public StateHolder<std::optional<TrackMeta>> {
    Q_OBJECT
public:
    explicit SuggestReferenceTrackHolder(AppRoot&) : StateHolder(std::nullopt) {}
};

// The three rules the panel's chips tune; every start begins with the defaults.
class SuggestConfigHolder : public StateHolder<SuggestConfig> {
    Q_OBJECT
public:
    explicit SuggestConfigHolder(AppRoot&) : StateHolder(SuggestConfig{}) {}

    // A chip's tap: the next value of its rule, the other two kept, 10 results from 35 points.
    void cycleBpmTolerance();
    void cycleKeyFilter();
    void cycleEnergyTolerance();

    static int nextBpmTolerance(int value);
    static KeyFilterMode nextKeyFilter(KeyFilterMode mode);
    static int nextEnergyTolerance(int value);

private:
    void replaceWith(SuggestConfig next);
};

// The track the suggestions are for: the pinned reference, else the player's current track.
// It is replaced only when that record changes, so position ticks, pause and volume reach no
// one who watches it.
class SuggestShownTrackHolder : public StateHolder<std::optional<TrackMeta>> {
    Q_OBJECT
public:
    explicit SuggestShownTrackHolder(AppRoot& root);

private:
    void refresh();

    AppRoot& m_root;
};

// The library prepared for the engine, rebuilt from the mixing records when the analyses or the
// overrides change (the records themselves are patched, not rebuilt).
class SuggestLibraryProvider : public Computed<SuggestLibrary> {
    Q_OBJECT
public:
    explicit SuggestLibraryProvider(AppRoot& root);
};

// The ten best next tracks for the shown track. It follows the shown track, the library, the
// settings and the feedback history, and computes only when read: a closed panel reads nothing,
// so nothing is computed.
class SmartSuggestResultsProvider : public Computed<QList<SuggestResult>> {
    Q_OBJECT
public:
    explicit SmartSuggestResultsProvider(AppRoot& root);

    // How many times the list was computed; tests count these.
    int computeCount() const { return m_computeCount; }

private:
    int m_computeCount = 0;
};

// What the panel's buttons do, apart from any widget.
class SmartSuggestActions {
public:
    explicit SmartSuggestActions(AppRoot& root) : m_root(root) {}

    // Starts a "New session" when the flow designer is empty and has no session, appends the
    // track and returns the snackbar text.
    QString addToSession(const SuggestResult& result);
    // Plays (or stops) the six-second preview of a suggestion that has a file; pins the playing
    // track first so that the list keeps its reference.
    void previewSuggestion(const SuggestResult& result);
    // Records the verdict when there is a shown track; Accept then adds the track to the set and
    // returns the snackbar text.
    std::optional<QString> accept(const SuggestResult& result);
    void reject(const SuggestResult& result);
    // Pins the suggested track and starts it in the main player.
    void pinAndPlay(const SuggestResult& result);
    void unpin();

    std::optional<QString> sourceTrackId() const;

private:
    AppRoot& m_root;
};

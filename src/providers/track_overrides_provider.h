#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/ordered_map.h"
#include "models/track_override.h"
#include "platform/state.h"
#include "providers/unreadable_store_text.h"

#include <optional>
#include <utility>

class AppRoot;

using OverridesMap = OrderedMap<TrackOverride>;

// The named values of TrackOverridesNotifier::updateOverrideField; a value not given keeps the
// present one.
struct OverrideFieldUpdate {
    std::optional<QString> style = std::nullopt;
    std::optional<QString> notes = std::nullopt;
    std::optional<double> bpmAdjust = std::nullopt;
};

// The user's edits of tracks, one override per track id. Every change writes the whole map at
// once (no debounce) and then reports a local change to the cloud sync; a failed write reaches
// the caller of the change, and nothing is reported then. Overrides of ids outside the library
// are kept and stored; they show in no list.
class TrackOverridesNotifier : public Notifier<OverridesMap> {
public:
    static constexpr const char* kStorageKey = "track_overrides";

    explicit TrackOverridesNotifier(AppRoot& root);

    // Replaces the state with the stored overrides. An entry that cannot be read is logged and
    // kept aside (written back by every save); a text that is no JSON object gives an empty
    // store and is backed up first.
    QCoro::Task<> loadFromDisk();

    QCoro::Task<> setOverride(const QString& trackId, TrackOverride trackOverride);
    // Writes the store also when the id had no override.
    QCoro::Task<> removeOverride(const QString& trackId);
    // Many tracks at once, with the same end state as one call per track: the state is replaced
    // once, the store written once and one local change reported. setOverrides puts the entries
    // in their order; removeOverrides writes also when no id had an override.
    QCoro::Task<> setOverrides(OverridesMap entries);
    QCoro::Task<> removeOverrides(QSet<QString> trackIds);
    // Changes only the fields given (none can be cleared this way); a changed style is recorded
    // as an undo step.
    QCoro::Task<> updateOverrideField(const QString& trackId, OverrideFieldUpdate update);
    // Many such changes in order as one: one new state, one save, one local change, and each
    // changed style recorded as updateOverrideField records it (the history keeps its newest).
    // A library import writes tens of thousands of tracks this way, not one save per track.
    QCoro::Task<> updateOverrideFields(QList<std::pair<QString, OverrideFieldUpdate>> updates);

    QCoro::Task<> saveToDisk();

    const UnreadableEntries& unreadableEntries() const { return m_unreadable; }

private:
    AppRoot& m_root;
    UnreadableEntries m_unreadable;
};

TrackOverridesNotifier& trackOverridesProvider();

// One track's override, or none; follows every change of the overrides.
class TrackOverrideFamily {
public:
    explicit TrackOverrideFamily(AppRoot& root);
    Computed<std::optional<TrackOverride>>& operator()(const QString& trackId) { return m_members(trackId); }

private:
    Family<QString, Computed<std::optional<TrackOverride>>> m_members;
};

Computed<std::optional<TrackOverride>>& trackOverrideProvider(const QString& trackId);

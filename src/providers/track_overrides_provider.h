#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "models/ordered_map.h"
#include "models/track_override.h"
#include "models/undo_action.h"
#include "platform/coalesced_store_saver.h"
#include "platform/state.h"
#include "providers/unreadable_store_text.h"

#include <functional>
#include <memory>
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
    std::optional<double> beatOffset = std::nullopt;
    // Given: the kept grid markers become these (none removes them).
    std::optional<std::optional<QList<GridMarker>>> gridMarkers = std::nullopt;
};

// The user's edits of tracks, one override per track id. Every change writes the whole map at
// once (no debounce) and then reports a local change to the cloud sync; a failed write reaches
// the caller of the change, and nothing is reported then. Overrides of ids outside the library
// are kept and stored; they show in no list.
//
// A save encodes an immutable snapshot in a worker (CoalescedStoreSaver), so an import that
// changes 50,000 overrides does not hold the window up for the encoding; saves asked for while one
// is encoded are written together, the latest state winning, and each caller resumes once a write
// holding its change is stored. A change not yet handed to the store when the store goes away is
// written then.
class TrackOverridesNotifier : public Notifier<OverridesMap> {
    Q_OBJECT
public:
    static constexpr const char* kStorageKey = "track_overrides";

    explicit TrackOverridesNotifier(AppRoot& root);
    ~TrackOverridesNotifier() override;

    // The stored text of the overrides as UTF-8, as saveToDisk writes it (handed over as bytes,
    // so 50,000 overrides are not converted to UTF-16 and back); pure, callable from any thread.
    static QByteArray encode(const OverridesMap& map, const UnreadableEntries& unreadable);
    bool hasPendingSave() const { return m_saver.hasPendingSave(); }
    // Hands a change not yet handed to the store over now, encoding on this thread (the
    // window's close).
    QCoro::Task<> flushPendingSave() { return m_saver.flush(); }

    // Replaces the state with the stored overrides. An entry that cannot be read is logged and
    // kept aside (written back by every save); a text that is no JSON object gives an empty
    // store and is backed up first.
    QCoro::Task<> loadFromDisk();

    // The changes below that take an `undoStep` are the DJ's own when it is given: what they
    // changed (only the fields that differ, on the tracks they touched) is then recorded as one
    // undo step under that name. Without it they are no undo step (a sync, a re-analysis).
    QCoro::Task<> setOverride(const QString& trackId, TrackOverride trackOverride,
                              std::optional<QString> undoStep = std::nullopt);
    // Writes the store also when the id had no override.
    QCoro::Task<> removeOverride(const QString& trackId, std::optional<QString> undoStep = std::nullopt);
    // Many tracks at once, with the same end state as one call per track: the state is replaced
    // once, the store written once and one local change reported. setOverrides puts the entries
    // in their order; removeOverrides writes also when no id had an override.
    QCoro::Task<> setOverrides(OverridesMap entries);
    QCoro::Task<> removeOverrides(QSet<QString> trackIds);
    // Each track's override becomes edit(its present override, or an empty one), in the given
    // order: as setOverrides over the edited copies, without building them as a map first. An
    // edit that leaves an override empty removes it.
    QCoro::Task<> editOverrides(QStringList trackIds, std::function<TrackOverride(TrackOverride)> edit,
                                std::optional<QString> undoStep = std::nullopt);
    // Changes only the fields given (none can be cleared this way). Without an undo step's name
    // a changed style still makes one, named after the new style.
    QCoro::Task<> updateOverrideField(const QString& trackId, OverrideFieldUpdate update,
                                      std::optional<QString> undoStep = std::nullopt);
    // Many such changes in order as one: one new state, one save, one local change, and at most
    // one undo step for all of them. A library import writes tens of thousands of tracks this
    // way, not one save per track.
    QCoro::Task<> updateOverrideFields(QList<std::pair<QString, OverrideFieldUpdate>> updates,
                                       std::optional<QString> undoStep = std::nullopt);
    // Takes an undo step back, or makes it again, on the tracks it touched (UndoAction::
    // applyChange): one new state and one save; nothing is written when no field still holds
    // what the step would move. A track left without edits has no override, and a track the
    // library no longer holds gets none back. Yields whether anything changed.
    QCoro::Task<bool> applyUndoStep(UndoAction step, UndoAction::Direction direction);

    // The same in two steps, so that the new map of a large import is built in a worker while
    // the window stays live: prepare works it out over the state of the moment, applyPrepared
    // puts it in place (over a state changed since, the updates are applied to the present one).
    struct FieldsApplied {
        OverridesMap next;
        std::optional<UndoAction> undoStep;
    };
    struct PreparedFields {
        QList<std::pair<QString, OverrideFieldUpdate>> updates;
        std::optional<QString> undoStep;
        QString genreStep; // the name of an unnamed change of the genre, in the language shown
        quint64 version = 0;
        FieldsApplied applied;
    };
    QCoro::Task<PreparedFields> prepareOverrideFields(QList<std::pair<QString, OverrideFieldUpdate>> updates,
                                                      std::optional<QString> undoStep = std::nullopt);
    QCoro::Task<> applyPrepared(PreparedFields prepared);

    QCoro::Task<> saveToDisk();

    const UnreadableEntries& unreadableEntries() const { return m_unreadable; }

    // The text this last read from the store or encoded for it, into `held`; false when the
    // overrides have changed since (or were never read nor encoded). It is not read again: what
    // another writer stored since is not in it.
    bool heldCopy(std::optional<QByteArray>& held) const;

private:
    // Pure: the fields applied to a copy of base, and the undo step of what changed (unnamed, a
    // change of the genre is named genreStep with the new genre for %1).
    static FieldsApplied applyFields(const OverridesMap& base,
                                     const QList<std::pair<QString, OverrideFieldUpdate>>& updates,
                                     const std::optional<QString>& undoStep, const QString& genreStep);
    void commitFields(FieldsApplied applied, const QList<std::pair<QString, OverrideFieldUpdate>>& updates);
    // What editing a track gives: its new override, or none to leave it as it is.
    using TrackEdit =
        std::function<std::optional<TrackOverride>(const QString& trackId, const TrackOverride* present)>;
    struct Edited {
        OverridesMap next;
        QSet<QString> changed;
        std::optional<UndoAction> undoStep;
    };
    // Pure: each track edited from its override in `base`, in order.
    static Edited editTracks(const OverridesMap& base, const QStringList& trackIds, const TrackEdit& edit,
                             const std::optional<QString>& undoStep);
    // The edits made in a worker when there are many, then put in place as one change; false
    // when no track changed.
    QCoro::Task<bool> commitEdits(QStringList trackIds, TrackEdit edit, std::optional<QString> undoStep);
    void recordUndoStep(std::optional<UndoAction> step);
    // Every replacement of the state goes through here.
    void publish(OverridesMap next);

    AppRoot& m_root;
    quint64 m_version = 0; // counts the replacements of the state
    UnreadableEntries m_unreadable;
    // Set by the saver's encodings in workers (one at a time, in the order of the states) and by
    // the loads.
    struct HeldCopy;
    std::shared_ptr<HeldCopy> m_heldCopy;
    CoalescedStoreSaver m_saver; // last: its final save reads the members above
};

// One track's override, or none; follows every change of the overrides.
class TrackOverrideFamily {
public:
    explicit TrackOverrideFamily(AppRoot& root);
    Computed<std::optional<TrackOverride>>& operator()(const QString& trackId) { return m_members(trackId); }

private:
    Family<QString, Computed<std::optional<TrackOverride>>> m_members;
};

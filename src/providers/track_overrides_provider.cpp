/*
 * Keeps the user's track overrides in memory as one ordered map and mirrors them to the preference
 * store as one JSON object. A change copies the present map, alters the copy, drops the touched
 * ids from the unreadable entries, goes through publish() and then awaits the save. publish()
 * counts every replacement in m_version; the paths that work in a thread pool compare that count
 * after their wait, so they never put a map built over an old state in place of a newer one. The
 * saver asks for a snapshot of map, unreadable entries and version, and encode() turns it into
 * text away from the live members. TrackOverrideFamily derives single-track values from the same
 * state.
 */
#include "providers/track_overrides_provider.h"

#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "l10n/app_localizations.h"
#include "models/undo_action.h"
#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "platform/release_in_worker.h"
#include "platform/run_in_worker.h"
#include "services/undo_service.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <exception>
#include <functional>

namespace {
const QString kOverridesKey = QString::fromLatin1(TrackOverridesNotifier::kStorageKey);
}

// Text and version are one pair under one mutex: a reader must not see the bytes of one state with
// the number of another. It is held by shared_ptr, so an encoding that captured it can still write
// into it whatever happens to the notifier.
struct TrackOverridesNotifier::HeldCopy {
    void keep(std::optional<QByteArray> text, quint64 version) {
        const QMutexLocker lock(&mutex);
        held = std::move(text);
        heldVersion = version;
    }

    mutable QMutex mutex;
    std::optional<QByteArray> held;
    std::optional<quint64> heldVersion; // the version of the overrides it is the text of
};

TrackOverridesNotifier::TrackOverridesNotifier(AppRoot& root)
    : m_root(root), m_heldCopy(std::make_shared<HeldCopy>()),
      m_saver(
          root.prefs(),
          [this] {
              // All captures are copies taken together, so the returned function never touches the
              // notifier, and a change published while it runs affects neither its text nor the
              // version it reports.
              return [snapshot = state(), unreadable = m_unreadable, copy = m_heldCopy,
                      version = m_version]() -> StoreTexts {
                  QByteArray text = encode(snapshot, unreadable);
                  // Has to come before the return, which moves text away.
                  copy->keep(text, version);
                  return {{kOverridesKey, std::move(text)}};
              };
          },
                        [&root] { root.markLocalChange(); }) {
    // Undo steps are recorded into the history of the same root; asked for now so it outlives
    // this store.
    root.get<UndoService>();
}

// The held text is filed under m_version + 1 because each way out of this method publishes exactly
// once: on a first load the version is 0, the text is kept as version 1, and publish() makes 1 the
// present version. A path that published twice, or not at all, would leave heldCopy() answering
// false.
QCoro::Task<> TrackOverridesNotifier::loadFromDisk() {
    const std::optional<QString> text = m_root.prefs().getString(kOverridesKey);
    // What the overrides are read from: no suspension comes before they are in place.
    m_heldCopy->keep(m_root.prefs().getStringUtf8(kOverridesKey), m_version + 1);
    if (!text || text->isEmpty()) {
        m_unreadable = {};
        publish({});
        co_return;
    }
    OverridesMap loaded;
    UnreadableEntries unreadable;
    try {
        const JsonDocument document = JsonDocument::parse(*text);
        const JsonValue root = document.root();
        // Valid JSON of another kind, such as an array, joins the syntax errors in the outer
        // catch, and so gets the same backup.
        if (!root.isObject()) {
            throw JsonError("the stored overrides are not a JSON object");
        }
        for (const JsonMember member : root.members()) {
            // The inner try confines a bad entry to itself; without it one failing fromJson would
            // reach the outer catch and empty the whole map.
            try {
                loaded.insert(member.key, TrackOverride::fromJson(member.value));
            } catch (const std::exception& e) {
                debugLog(QStringLiteral("[Overrides] Error cargando: %1: %2")
                             .arg(member.key, QString::fromUtf8(e.what())));
                // Kept as raw JSON text, since encode() writes it back verbatim.
                unreadable.insert(member.key, member.value.raw());
            }
        }
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[Overrides] Error cargando: ") + QString::fromUtf8(e.what()));
        // Must precede any save: the map is empty from here on, and the next save overwrites this
        // key.
        backupUnreadableText(m_root.prefs(), kOverridesKey, *text);
        m_unreadable = {};
        publish({});
        co_return;
    }
    // Read now, as loaded is moved from before the log line.
    const qsizetype count = loaded.size();
    m_unreadable = std::move(unreadable);
    publish(std::move(loaded));
    debugLog(QStringLiteral("[Overrides] Cargados: %1").arg(count));
}

// trackId is a reference the caller owns, so it is used only before the co_await; code added after
// the suspension must not read it.
QCoro::Task<> TrackOverridesNotifier::setOverride(const QString& trackId, TrackOverride trackOverride,
                                                  std::optional<QString> undoStep) {
    OverridesMap next = state();
    if (undoStep) {
        // Looked up before the insert below, which replaces the value this points to and moves
        // trackOverride away. A track without an override counts as an empty one, so undoing leads
        // back to no edits.
        const TrackOverride* present = next.find(trackId);
        recordUndoStep(UndoAction::forOverrideEdits(
            {{trackId, present ? *present : TrackOverride{}, trackOverride}}, *undoStep));
    }
    next.insert(trackId, std::move(trackOverride));
    m_unreadable.remove(trackId);
    publish(std::move(next));
    co_await saveToDisk();
}

QCoro::Task<> TrackOverridesNotifier::removeOverride(const QString& trackId,
                                                     std::optional<QString> undoStep) {
    OverridesMap next = state();
    // With no override present there is nothing to take back, so no step is recorded, though the
    // save still happens.
    if (const TrackOverride* present = next.find(trackId); present && undoStep) {
        recordUndoStep(UndoAction::forOverrideEdits({{trackId, *present, TrackOverride{}}}, *undoStep));
    }
    next.remove(trackId);
    // Needed for the removal to last: encode() writes back unreadable entries whose id is not in
    // the map, so the old text would otherwise return with the next save.
    m_unreadable.remove(trackId);
    publish(std::move(next));
    co_await saveToDisk();
}

QCoro::Task<> TrackOverridesNotifier::setOverrides(OverridesMap entries) {
    OverridesMap next = state();
    // Collected so that the unreadable entries are filtered in one pass.
    QSet<QString> ids;
    ids.reserve(entries.size());
    for (const OverridesMap::Entry& entry : entries) {
        next.insert(entry.key, entry.value);
        ids.insert(entry.key);
    }
    m_unreadable.removeAll(ids);
    publish(std::move(next));
    co_await saveToDisk();
}

QCoro::Task<> TrackOverridesNotifier::editOverrides(QStringList trackIds,
                                                    std::function<TrackOverride(TrackOverride)> edit,
                                                    std::optional<QString> undoStep) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QCoro::Task<bool> committing = commitEdits(
        std::move(trackIds),
        [edit = std::move(edit)](const QString&, const TrackOverride* present)
            -> std::optional<TrackOverride> { return edit(present ? *present : TrackOverride{}); },
        std::move(undoStep));
    // The result is dropped. This edit always returns a value, so a track that has an override
    // counts as changed even when the edit returns it unaltered, and the store is then written.
    co_await std::move(committing);
}

// Runs through commitEdits like an ordinary edit, but with no step name, so taking a step back is
// not itself recorded as a new step.
QCoro::Task<bool> TrackOverridesNotifier::applyUndoStep(UndoAction step, UndoAction::Direction direction) {
    QStringList trackIds;
    QHash<QString, UndoAction::TrackChange> changes;
    for (UndoAction::TrackChange& change : step.changes()) {
        trackIds.append(change.targetId);
        changes.insert(change.targetId, std::move(change));
    }
    // The library state is copied into the edit because commitEdits may run it in a worker, where
    // m_root must not be used.
    QCoro::Task<bool> committing = commitEdits(
        std::move(trackIds),
        [changes = std::move(changes), direction, library = m_root.get<AnalysisCacheNotifier>().state()](
            const QString& trackId, const TrackOverride* present) -> std::optional<TrackOverride> {
            if (!present && !library.contains(trackId)) {
                return std::nullopt; // deleted since: an edit would outlive its track
            }
            const TrackOverride base = present ? *present : TrackOverride{};
            try {
                TrackOverride next = UndoAction::applyChange(base, changes.value(trackId), direction);
                // No value for an unchanged track keeps it out of the changed set; when that holds
                // for all of them, commitEdits yields false without saving.
                return next == base ? std::nullopt : std::optional<TrackOverride>(std::move(next));
            } catch (const std::exception&) {
                return std::nullopt; // a record this program did not make: the track stays as it is
            }
        },
        std::nullopt);
    co_return co_await std::move(committing);
}

// Starts from a copy of base and overwrites the edited tracks in it. Being static and working only
// on its arguments, it can run in a worker and be run again over another base.
TrackOverridesNotifier::Edited TrackOverridesNotifier::editTracks(const OverridesMap& base,
                                                                  const QStringList& trackIds,
                                                                  const TrackEdit& edit,
                                                                  const std::optional<QString>& undoStep) {
    Edited edited{base, {}, std::nullopt};
    QList<OverrideEdit> edits;
    QSet<QString> emptied; // taken out in one pass: one by one would cost the whole map each
    for (const QString& trackId : trackIds) {
        // Every edit starts from `base`, also for an id given twice.
        const TrackOverride* found = base.find(trackId);
        std::optional<TrackOverride> next = edit(trackId, found);
        // An edit that leaves nothing is no entry: the track is unedited again.
        if (!next || (next->isEmpty() && !found)) {
            continue;
        }
        if (undoStep) {
            edits.append({trackId, found ? *found : TrackOverride{}, *next});
        }
        edited.changed.insert(trackId);
        if (next->isEmpty()) {
            emptied.insert(trackId);
        } else {
            // For an id given twice the last result wins: if the first edit empties it and the
            // second does not, it must leave this set, or removeAll below would delete the value
            // just inserted.
            emptied.remove(trackId);
            edited.next.insert(trackId, *std::move(next));
        }
    }
    edited.next.removeAll(emptied);
    if (undoStep) {
        // Also built when no track changed; commitEdits returns before recording it in that case.
        edited.undoStep = UndoAction::forOverrideEdits(edits, *undoStep);
    }
    return edited;
}

QCoro::Task<bool> TrackOverridesNotifier::commitEdits(QStringList trackIds, TrackEdit edit,
                                                      std::optional<QString> undoStep) {
    // An edit of a whole library makes its 50,000 edited copies in a worker (so `edit` must not
    // touch anything but its arguments); a state replaced meanwhile has them made again over the
    // present one.
    const QPointer<TrackOverridesNotifier> self(this);
    // Taken in the same stretch as state() below, with no suspension between, so the number
    // belongs to the map the worker gets.
    const quint64 version = m_version;
    // The worker gets copies of the ids, the edit and the name, since all three are needed again
    // if the state has moved on.
    QCoro::Task<Edited> editing =
        runInWorkerFrom(trackIds.size(), kTrackWorkInWorkerFrom, [base = state(), trackIds, edit, undoStep] {
            return editTracks(base, trackIds, edit, undoStep);
        });
    Edited edited = co_await std::move(editing);
    // The notifier may have been destroyed during the wait; from here on members are used, so this
    // check comes first.
    if (!self) {
        co_return false;
    }
    // If the worker started at version 7 and another change published 8 meanwhile, its map lacks
    // that change and publishing it would undo it. The edits are repeated here, on this thread and
    // without suspension, so no further check is needed.
    if (version != m_version) {
        edited = editTracks(state(), trackIds, edit, undoStep);
    }
    if (edited.changed.isEmpty()) {
        co_return false;
    }
    if (!m_unreadable.isEmpty()) {
        m_unreadable.removeAll(edited.changed);
    }
    recordUndoStep(std::move(edited.undoStep));
    // The replaced map goes to a worker to be freed, as after an import.
    OverridesMap replaced = state();
    publish(std::move(edited.next));
    releaseInWorker(std::move(replaced));
    co_await saveToDisk();
    co_return true;
}

// Takes an optional so that callers can pass on whatever they have; none records nothing.
void TrackOverridesNotifier::recordUndoStep(std::optional<UndoAction> step) {
    if (step) {
        m_root.get<UndoService>().recordAction(*std::move(step));
    }
}

QCoro::Task<> TrackOverridesNotifier::removeOverrides(QSet<QString> trackIds) {
    OverridesMap next = state();
    next.removeAll(trackIds);
    // As in removeOverride: text left here would be written back by encode().
    m_unreadable.removeAll(trackIds);
    publish(std::move(next));
    co_await saveToDisk();
}

// Not a coroutine itself: trackId is copied into the list before the call, so the caller's string
// need not outlive the returned task.
QCoro::Task<> TrackOverridesNotifier::updateOverrideField(const QString& trackId, OverrideFieldUpdate update,
                                                          std::optional<QString> undoStep) {
    return updateOverrideFields({{trackId, std::move(update)}}, std::move(undoStep));
}

TrackOverridesNotifier::FieldsApplied
TrackOverridesNotifier::applyFields(const OverridesMap& base,
                                    const QList<std::pair<QString, OverrideFieldUpdate>>& updates,
                                    const std::optional<QString>& undoStep, const QString& genreStep) {
    FieldsApplied applied{base, std::nullopt};
    OverridesMap& next = applied.next;
    QStringList touched;
    QSet<QString> seen;
    std::optional<QString> changedStyle;
    for (const auto& [trackId, update] : updates) {
        // Read from next, not base, so updates of one track add up: a first one setting the style
        // and a second one setting bpmAdjust leave both in place. editTracks differs here,
        // starting every edit from base.
        const TrackOverride present = next.value(trackId);
        TrackOverride updated = present;
        if (update.style) {
            updated.style = update.style;
        }
        if (update.notes) {
            updated.notes = update.notes;
        }
        if (update.bpmAdjust) {
            updated.bpmAdjust = update.bpmAdjust;
        }
        if (update.beatOffset) {
            updated.beatOffset = update.beatOffset;
        }
        // Only the outer optional is unwrapped: an inner none is assigned as it is and clears the
        // markers, while an outer none leaves them alone.
        if (update.gridMarkers) {
            updated.gridMarkers = *update.gridMarkers;
        }
        // Compared with the value before this update, so giving the same style again names no
        // step. When several styles change, the last one provides the name.
        if (update.style && update.style != present.style) {
            changedStyle = update.style;
        }
        if (!seen.contains(trackId)) {
            seen.insert(trackId);
            touched.append(trackId);
        }
        next.insert(trackId, std::move(updated));
    }
    // A given name wins, then a changed style; an unnamed update of only notes or bpmAdjust makes
    // no step. A step named after a style still covers every touched track and all its changed
    // fields.
    const std::optional<QString> name = undoStep       ? undoStep
                                        : changedStyle ? std::optional<QString>(genreStep.arg(*changedStyle))
                                                       : std::nullopt;
    if (name) {
        // A track updated twice (matched by two entries of an import) is one change of it.
        QList<OverrideEdit> edits;
        edits.reserve(touched.size());
        for (const QString& trackId : std::as_const(touched)) {
            // Goes from the state before all updates to the state after them, whatever lay
            // between.
            edits.append({trackId, base.value(trackId), next.value(trackId)});
        }
        applied.undoStep = UndoAction::forOverrideEdits(edits, *name);
    }
    return applied;
}

QCoro::Task<>
TrackOverridesNotifier::updateOverrideFields(QList<std::pair<QString, OverrideFieldUpdate>> updates,
                                             std::optional<QString> undoStep) {
    // Computing and committing happen without a suspension between them, so no version check is
    // needed, unlike in applyPrepared.
    commitFields(applyFields(state(), updates, undoStep, AppLocalizations::of(m_root).undoStepGenre()),
                 updates);
    co_await saveToDisk();
}

void TrackOverridesNotifier::commitFields(FieldsApplied applied,
                                          const QList<std::pair<QString, OverrideFieldUpdate>>& updates) {
    if (!m_unreadable.isEmpty()) {
        for (const auto& update : updates) {
            m_unreadable.remove(update.first);
        }
    }
    recordUndoStep(std::move(applied.undoStep));
    // The replaced map goes to a worker to be freed: an import replaces tens of thousands.
    OverridesMap replaced = state();
    publish(std::move(applied.next));
    // The task does nothing; the captured map is freed when the pool destroys it.
    QThreadPool::globalInstance()->start([replaced = std::move(replaced)] {});
}

// Everything that depends on the notifier is read before the wait: version and state together, and
// the localized step name through m_root. After the wait only the local result is used. Nothing is
// published or saved until applyPrepared.
QCoro::Task<TrackOverridesNotifier::PreparedFields>
TrackOverridesNotifier::prepareOverrideFields(QList<std::pair<QString, OverrideFieldUpdate>> updates,
                                              std::optional<QString> undoStep) {
    PreparedFields prepared;
    prepared.version = m_version;
    // Copied, because the originals are moved into the worker below while applyPrepared may need
    // them for a second run.
    prepared.updates = updates;
    prepared.undoStep = undoStep;
    prepared.genreStep = AppLocalizations::of(m_root).undoStepGenre();
    QFuture<FieldsApplied> applying = QtConcurrent::run(
        [base = state(), updates = std::move(updates), undoStep = std::move(undoStep),
         genreStep = prepared.genreStep] { return applyFields(base, updates, undoStep, genreStep); });
    FieldsApplied applied = co_await applying;
    prepared.applied = std::move(applied);
    co_return prepared;
}

QCoro::Task<> TrackOverridesNotifier::applyPrepared(PreparedFields prepared) {
    // Prepared at version 4 and applied at version 5, the worker's map would discard the change in
    // between.
    if (prepared.version != m_version) {
        // Worked out over a state that is gone: the updates go over the present one.
        prepared.applied = applyFields(state(), prepared.updates, prepared.undoStep, prepared.genreStep);
    }
    commitFields(std::move(prepared.applied), prepared.updates);
    co_await saveToDisk();
}

bool TrackOverridesNotifier::heldCopy(std::optional<QByteArray>& held) const {
    const QMutexLocker lock(&m_heldCopy->mutex);
    // An unset heldVersion compares unequal to any number, so this is false before the first load
    // or encoding too. It is also false between a change and the end of its encoding; held is then
    // left untouched.
    if (m_heldCopy->heldVersion != m_version) {
        return false;
    }
    held = m_heldCopy->held;
    return true;
}

void TrackOverridesNotifier::publish(OverridesMap next) {
    // Raised before setState, so code that reacts to the new state already sees its number.
    // Replacing the state without this step would let a pending worker result overwrite the
    // change.
    ++m_version;
    setState(std::move(next));
}

namespace {

// Overrides per part of the stored text; from two parts on they are encoded on all cores.
constexpr qsizetype kOverridesEncodedPerPart = 4096;

// The text between the braces of the object `write` fills: its members, comma-separated.
QByteArray overrideMembers(const std::function<void(JsonWriter&)>& write) {
    JsonWriter w;
    w.beginObject();
    write(w);
    w.endObject();
    const QByteArray object = w.toUtf8();
    // Cuts off the two braces: a 7-byte {"a":1} gives the 5 bytes between them, and {} gives an
    // empty array, which encode() skips.
    return object.sliced(1, object.size() - 2);
}

} // namespace

QByteArray TrackOverridesNotifier::encode(const OverridesMap& map, const UnreadableEntries& unreadable) {
    // The members of consecutive parts joined by commas make the text one writer would make.
    const auto partOf = [&map](const std::pair<qsizetype, qsizetype>& range) {
        return overrideMembers([&](JsonWriter& w) {
            for (qsizetype i = range.first; i < range.second; ++i) {
                const OverridesMap::Entry& entry = map.at(i);
                w.key(entry.key);
                entry.value.writeJson(w);
            }
        });
    };
    QList<std::pair<qsizetype, qsizetype>> ranges;
    // 10,000 overrides give the ranges 0 to 4096, 4096 to 8192 and 8192 to 10,000, the end
    // excluded; an empty map gives none.
    for (qsizetype from = 0; from < map.size(); from += kOverridesEncodedPerPart) {
        ranges.append({from, std::min(map.size(), from + kOverridesEncodedPerPart)});
    }
    QList<QByteArray> parts;
    if (ranges.size() > 1) {
        // blockingMapped returns the results in the order of the ranges, which keeps the map's
        // order in the text, and returns only when all are done, so partOf may hold map by
        // reference.
        parts = QtConcurrent::blockingMapped(ranges, partOf);
    } else {
        for (const auto& range : ranges) {
            parts.append(partOf(range));
        }
    }
    // Unreadable entries come after all the readable ones, so one that stood in the middle of the
    // stored text moves to the end. An id that has an override by now is skipped, so that its key
    // is not written twice.
    parts.append(overrideMembers([&](JsonWriter& w) {
        for (const UnreadableEntries::Entry& entry : unreadable) {
            if (!map.contains(entry.key)) {
                w.key(entry.key);
                w.raw(entry.value);
            }
        }
    }));
    // Two braces and at most one comma per part; an upper bound that spares reallocations.
    qsizetype size = 2 + parts.size();
    for (const QByteArray& part : parts) {
        size += part.size();
    }
    QByteArray text;
    text.reserve(size);
    text.append('{');
    for (const QByteArray& part : parts) {
        // An empty part must add no comma. With no overrides and one unreadable entry, only that
        // entry stands between the braces; with neither, the text is {}.
        if (part.isEmpty()) {
            continue;
        }
        // Beyond the opening brace means a part has already been written.
        if (text.size() > 1) {
            text.append(',');
        }
        text.append(part);
    }
    text.append('}');
    return text;
}

TrackOverridesNotifier::~TrackOverridesNotifier() = default;

QCoro::Task<> TrackOverridesNotifier::saveToDisk() {
    co_await m_saver.save();
}

// The store is asked for first so that it outlives the family (the root destroys newest first).
TrackOverrideFamily::TrackOverrideFamily(AppRoot& root)
    : m_members([&store = root.get<TrackOverridesNotifier>()](const QString& trackId) {
          return std::make_unique<Computed<std::optional<TrackOverride>>>(
              [&store, trackId]() -> std::optional<TrackOverride> {
                  // The value is copied out because the pointer leads into a map that the next
                  // change replaces. trackId is captured by value, as this function runs again
                  // long after the family's call has returned.
                  const TrackOverride* found = store.state().find(trackId);
                  return found ? std::optional<TrackOverride>(*found) : std::nullopt;
              },
              std::initializer_list<const Observable*>{&store});
      }) {}

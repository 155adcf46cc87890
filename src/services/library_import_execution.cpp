#include "services/library_import_execution.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include "platform/debug_console.h"
#include "platform/preference_store.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

// "Only new": a cue nearer than this to one the track has is the same cue.
constexpr qint64 kImportDuplicateWindowMs = 100;
// "Overwrite": a cue the track has this near an imported one is that cue, and gives way to it;
// the track's other cues stay.
constexpr qint64 kImportReplaceWindowMs = 5;
// A grid anchor this close to the analysed first beat changes nothing worth writing.
constexpr double kImportMinBeatOffsetSeconds = 0.0005;
// The DJ's tempo differs from the analysed one when it differs at all; below this it is only the
// noise of the sum the library's tempo was taken from, far below the last digit either file holds.
constexpr double kImportMinBpmDifference = 1e-9;

// The file's grid markers, when they hold more than our grid of one anchor and one tempo: more
// than one marker, or one on a pad, named by the DJ, or with a tempo or a bar of its own.
std::optional<QList<GridMarker>> gridMarkersToKeep(const ImportedTrack& track) {
    if (track.gridMarkers.isEmpty()) {
        return std::nullopt;
    }
    const GridMarker& only = track.gridMarkers.first();
    const bool ownName = only.name && !only.name->isEmpty() && *only.name != QLatin1String("AutoGrid");
    const bool ownTempo = only.bpm && *only.bpm != track.namedBpm().value_or(*only.bpm);
    const bool ownBar = (only.meter && *only.meter != QLatin1String("4/4")) || (only.beat && *only.beat != 1);
    if (track.gridMarkers.size() == 1 && !only.hotCue && !ownName && !ownTempo && !ownBar) {
        return std::nullopt;
    }
    return track.gridMarkers;
}

} // namespace

LibraryImportPlan planLibraryImport(const LibraryImportPlanInput& input, std::atomic<int>* done) {
    const LibraryImportOptions& options = input.options;
    LibraryImportPlan plan;
    // Each touched track's cue positions as the steps planned so far leave them in the store.
    QHash<QString, QList<qint64>> positions;
    for (const ImportedTrack& track : input.matched) {
        const QString id = track.matchedTrackId.value_or(QString());
        const auto analysed = input.analysedBpm.constFind(id);
        if (analysed == input.analysedBpm.cend()) {
            if (done) {
                ++*done;
            }
            continue;
        }
        const TrackOverride* present = input.overrides.find(id);
        OverrideFieldUpdate update;
        bool gridAdjusted = false;
        bool genreUpdated = false;
        const std::optional<double> tempo = track.namedBpm();
        if (options.importBpm && tempo && (options.overwrite || !present || !present->bpmAdjust)) {
            // The override keeps a correction of the analysed tempo, as the beat-grid editor does.
            const double difference = *tempo - *analysed;
            if (std::abs(difference) >= kImportMinBpmDifference) {
                update.bpmAdjust = difference;
                gridAdjusted = true;
            }
        }
        if (options.importBpm && track.gridAnchorMs &&
            (options.overwrite || !present || !present->beatOffset)) {
            // The file's grid, as the correction of the analysed first beat the grid editor keeps.
            if (const AnalysisPtr* analysis = input.analyses.find(id); analysis && *analysis) {
                const double offset = double(*track.gridAnchorMs) / 1000.0 - (*analysis)->firstBeat;
                if (std::abs(offset) >= kImportMinBeatOffsetSeconds) {
                    update.beatOffset = offset;
                    gridAdjusted = true;
                }
                // What of the file's grid ours does not hold travels beside it; a grid that is
                // ours alone replaces markers an earlier import kept.
                std::optional<QList<GridMarker>> kept = gridMarkersToKeep(track);
                if (kept || (present && present->gridMarkers)) {
                    gridAdjusted = gridAdjusted || kept != (present ? present->gridMarkers : std::nullopt);
                    update.gridMarkers = std::move(kept);
                }
            }
        }
        if (options.importGenre && track.genre && !track.genre->isEmpty() &&
            (options.overwrite || !present || !present->style)) {
            update.style = track.genre;
            genreUpdated = true;
        }
        if (gridAdjusted || genreUpdated) {
            plan.overrideUpdates.emplaceBack(id, std::move(update));
            ++plan.tracksUpdated;
            plan.gridsAdjusted += gridAdjusted ? 1 : 0;
            plan.genresUpdated += genreUpdated ? 1 : 0;
        }
        if (options.importCues && !track.cues.isEmpty()) {
            auto current = positions.find(id);
            if (current == positions.end()) {
                QList<qint64> stored;
                if (const QList<TrackCue>* cues = input.cues.find(id)) {
                    stored.reserve(cues->size());
                    for (const TrackCue& cue : *cues) {
                        stored.append(cue.positionMs);
                    }
                }
                current = positions.insert(id, stored);
            }
            CueBatchStep step;
            step.trackId = id;
            // Taken once for this entry: cues it adds are not compared with each other.
            const QList<qint64> comparison = *current;
            for (const ImportedCue& imported : track.cues) {
                const bool duplicate =
                    !options.overwrite &&
                    std::any_of(comparison.cbegin(), comparison.cend(), [&](qint64 position) {
                        return std::llabs(position - imported.positionMs) < kImportDuplicateWindowMs;
                    });
                if (duplicate) {
                    continue;
                }
                TrackCue cue;
                cue.type = mapImportedCueType(imported.type);
                cue.positionMs = imported.positionMs;
                cue.endPositionMs = imported.endMs;
                cue.label = imported.name;
                cue.note = imported.note;
                cue.hotCue = imported.hotCue;
                cue.foreignKind = importedForeignKind(imported.type);
                step.add.append(std::move(cue));
                ++plan.cuesImported;
            }
            if (options.overwrite) {
                step.replaceWithinMs = kImportReplaceWindowMs;
                current->removeIf([&](qint64 position) { return step.replaces(position); });
            }
            for (const TrackCue& added : std::as_const(step.add)) {
                current->append(added.positionMs);
            }
            if (!step.add.isEmpty()) {
                plan.cueSteps.append(std::move(step));
            }
        }
        if (done) {
            ++*done;
        }
    }
    return plan;
}

QCoro::Task<std::optional<LibraryImportCounts>>
executeLibraryImport(TrackOverridesNotifier& overrides, CueService& cues, QList<TrackMeta> library,
                     QList<ImportedTrack> matched, LibraryImportOptions options,
                     std::shared_ptr<LibraryImportProgress> progress, AnalysisMap analyses,
                     QString undoStep) {
    LibraryImportPlanInput input;
    input.analyses = std::move(analyses);
    input.matched = std::move(matched);
    input.overrides = overrides.state();
    input.cues = cues.cuesByTrack();
    input.options = options;
    QPointer<QObject> overridesAlive(&overrides);
    QPointer<QObject> cuesAlive(&cues);
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<LibraryImportPlan> planning =
        QtConcurrent::run([input = std::move(input), library = std::move(library), progress]() mutable {
            input.analysedBpm.reserve(library.size());
            // The library's records carry the tempo in use; the adjustment is made against the
            // analysed one, so the present adjustment comes off first (also from a track whose
            // analysis found no tempo: its tempo in use is the adjustment alone).
            for (const TrackMeta& track : std::as_const(library)) {
                const TrackOverride* present = input.overrides.find(track.id);
                const double adjust = present && present->bpmAdjust ? *present->bpmAdjust : 0.0;
                input.analysedBpm.insert(track.id, track.bpm.value_or(0.0) - adjust);
            }
            return planLibraryImport(input, &progress->done);
        });
    LibraryImportPlan plan = co_await planning;
    // Always one turn of the event loop before writing, also when the plan was ready at once:
    // the caller's progress view shows first, and a dismissal in that turn still writes nothing.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (progress->dismissed || !overridesAlive || !cuesAlive) {
        debugLog(QStringLiteral("[Import] Dismissed before writing: nothing imported"));
        co_return std::nullopt;
    }
    // The new state of each store is built in a worker, both at once; then both stores change
    // in the same turn, before either save is awaited, so the views never see half an import.
    QCoro::Task<CueService::PreparedBatch> cuesBuilt = cues.prepareBatch(plan.cueSteps);
    std::optional<QCoro::Task<TrackOverridesNotifier::PreparedFields>> overridesBuilt;
    if (!plan.overrideUpdates.isEmpty()) {
        // "track" and "tracks" read the same in both languages.
        undoStep += plan.tracksUpdated == 1 ? QStringLiteral(" (1 track)")
                                            : QStringLiteral(" (%1 tracks)").arg(plan.tracksUpdated);
        overridesBuilt.emplace(overrides.prepareOverrideFields(std::move(plan.overrideUpdates), undoStep));
    }
    CueService::PreparedBatch preparedCues = co_await std::move(cuesBuilt);
    std::optional<TrackOverridesNotifier::PreparedFields> preparedOverrides;
    if (overridesBuilt) {
        TrackOverridesNotifier::PreparedFields ready = co_await std::move(*overridesBuilt);
        preparedOverrides = std::move(ready);
    }
    if (!overridesAlive || !cuesAlive) {
        debugLog(QStringLiteral("[Import] The library closed before writing: nothing imported"));
        co_return std::nullopt;
    }
    const int added = cues.applyPrepared(std::move(preparedCues));
    if (preparedOverrides) {
        QCoro::Task<> saving = overrides.applyPrepared(*std::move(preparedOverrides));
        try {
            co_await std::move(saving);
        } catch (const PreferenceStoreError& e) {
            // The edits are in place and the store keeps them until it can write them: the import
            // is done, and the caller tells the DJ it is not saved yet.
            debugLog(QStringLiteral("[Import] Not saved yet: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    debugLog(QStringLiteral("[Import] Done: %1 cues imported, %2 tracks updated")
                 .arg(added)
                 .arg(plan.tracksUpdated));
    co_return LibraryImportCounts{plan.cuesImported, plan.tracksUpdated, plan.gridsAdjusted, plan.genresUpdated,
                                  std::nullopt};
}

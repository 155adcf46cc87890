#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include "models/imported_library.h"
#include "models/ordered_map.h"
#include "models/track_cue.h"
#include "models/track_meta.h"
#include "models/track_override.h"
#include "platform/whole_file_writer.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"
#include "services/cue_service.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

// What the user chose to take from the file. The key has nowhere to go (an override holds no
// key and the import writes no analysis), so it stays off.
struct LibraryImportOptions {
    bool importCues = true;
    bool importBpm = true;
    bool importGenre = true;
    bool importKey = false;
    bool overwrite = false; // off: "Only new"
};

// Everything the planner reads, as copies taken once on the UI thread.
struct LibraryImportPlanInput {
    QList<ImportedTrack> matched;
    OverridesMap overrides; // answers "already has a tempo / a genre" for the whole import
    // The analysed tempo (0 when none) of every track in the library now; a matched id missing
    // here has left the library and is skipped.
    QHash<QString, double> analysedBpm;
    OrderedMap<QList<TrackCue>> cues; // the cue store's lists
    AnalysisMap analyses;             // the analysed first beat, which a file's grid corrects
    LibraryImportOptions options;
};

// The whole import worked out before anything is written, in the tracks' order: a library track
// matched several times receives each entry in turn.
struct LibraryImportPlan {
    QList<std::pair<QString, OverrideFieldUpdate>> overrideUpdates;
    QList<CueBatchStep> cueSteps;
    int cuesImported = 0;
    int tracksUpdated = 0;
    // Of those, the tracks whose tempo, grid anchor or kept grid markers the file changed (kept as
    // an adjustment of the analysed grid, the analysis itself unchanged), and those whose genre it
    // set.
    int gridsAdjusted = 0;
    int genresUpdated = 0;
};

// Pure; runs on any thread. `done`, when given, counts the matched tracks planned so far.
LibraryImportPlan planLibraryImport(const LibraryImportPlanInput& input, std::atomic<int>* done = nullptr);

// What the wizard watches while an import runs: the planner's progress, and whether the user
// dismissed the wizard before anything was written.
struct LibraryImportProgress {
    std::atomic<int> done{0};
    std::atomic<bool> dismissed{false};
};

struct LibraryImportCounts {
    int cuesImported = 0;
    int tracksUpdated = 0;
    int gridsAdjusted = 0;
    int genresUpdated = 0;
    // Why the store has not taken the import yet (it keeps it and writes it once the disk allows);
    // none once everything is stored.
    std::optional<WriteFailure> unsaved;
};

// Plans in a worker over snapshots of the stores, then, unless dismissed meanwhile (none is
// returned then and nothing is written), applies the plan in one step per store: one save of
// the overrides and one of the cues. Once applying has begun it completes. What it sets on the
// overrides is one undo step, named `undoStep` followed by the number of tracks ("Import Library
// (12 tracks)"); the cues it adds are not part of it.
QCoro::Task<std::optional<LibraryImportCounts>>
executeLibraryImport(TrackOverridesNotifier& overrides, CueService& cues, QList<TrackMeta> library,
                     QList<ImportedTrack> matched, LibraryImportOptions options,
                     std::shared_ptr<LibraryImportProgress> progress, AnalysisMap analyses = {},
                     QString undoStep = QStringLiteral("Import Library"));

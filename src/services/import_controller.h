#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "analysis/spectral_result.h"
#include "models/audio_analysis.h"
#include "platform/preference_store.h"
#include "platform/state.h"
#include "platform/write_failure.h"
#include "services/import_journal.h"
#include "services/track_id_resolver.h"

class AppRoot;

enum class ImportStatus { idle, analyzing, paused, cancelled, completed };

// "ImportStatus.analyzing" and so on.
QString toString(ImportStatus status);

// Why a file of a run was refused, in the terms the user is told. `uncomparable`: another file
// of the same name and size holds the id, and the two contents could not be compared.
enum class ImportRefusal {
    notAudio,
    undecodable,
    missing,
    engineUnreachable,
    engineDiskFull,
    other,
    uncomparable,
    // The local engine could not be started, or started again: the entry's error says why.
    engineFailed,
    // The engine's own reasons for a file it would not analyse.
    empty,
    noAudioStream,
    truncated
};

// Why a file of a run was skipped without being analysed.
enum class ImportSkip {
    alreadyInLibrary, // the library has this file (under another path when otherFile is set)
    sameAudio,        // byte for byte the audio of otherFile, which is the library's track
};

// One line of a run's log.
struct ImportLogEntry {
    QString fileName;
    bool success = false; // analysed and stored, or skipped as already present
    std::optional<QString> error;
    QDateTime timestamp;
    std::optional<ImportRefusal> refusal = std::nullopt; // set with the error
    std::optional<ImportSkip> skip = std::nullopt;       // set on a skipped file
    // The other file a skip or an `uncomparable` refusal is about (its full path).
    std::optional<QString> otherFile = std::nullopt;
    // Of a `truncated` file, when the engine told them: the seconds that decoded of those declared.
    std::optional<double> decodedSeconds = std::nullopt;
    std::optional<double> declaredSeconds = std::nullopt;

    bool operator==(const ImportLogEntry&) const = default;
};

// The values ImportState::copyWith may replace or clear; the counters and the log always stay.
struct ImportStateChange {
    std::optional<ImportStatus> status = std::nullopt;
    std::optional<int> totalFiles = std::nullopt;
    std::optional<QString> currentPhase = std::nullopt;
    bool clearCurrentFile = false;
    bool clearCurrentFilePath = false;
    bool clearEstimate = false;
};

// The published progress of the import.
struct ImportState {
    static constexpr const char* kPhaseCloud = "cloud";
    static constexpr const char* kPhaseSpectral = "spectral";

    ImportStatus status = ImportStatus::idle;
    int totalFiles = 0;
    int processed = 0; // files of the run finished before the current one
    int succeeded = 0;
    int failed = 0;
    int skipped = 0;
    std::optional<QString> currentFile;
    std::optional<QString> currentFilePath;
    std::optional<std::chrono::milliseconds> estimate;
    QString currentPhase = QString::fromLatin1(kPhaseCloud);
    QList<ImportLogEntry> log; // the run's log, oldest first (shared between its states)
    // What happened to the analysis engine during the run ("Analysis engine restarted").
    std::optional<QString> engineNotice;
    // Why the run stopped before its queue was done (the engine could not be started).
    std::optional<QString> stopReason;
    // Why the analyses of a finished run are not stored yet: the library's write waits (a full
    // disk); the store writes it as soon as the disk allows.
    std::optional<WriteFailure> unsaved;

    // A finished run that leaves the DJ nothing to look at: no file refused, and the library
    // stored. Only such a run is shown green and goes by itself. Files skipped as already in the
    // library (or as the same audio as a track there) are no problem: their songs are in it.
    bool wentWell() const { return failed == 0 && !unsaved; }

    ImportState copyWith(const ImportStateChange& change) const;

    bool operator==(const ImportState&) const = default;
};

// A one-shot signal the paused run waits on; opening it lets the run go on.
class PauseGate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return m_open; }
    void open() {
        if (!m_open) {
            m_open = true;
            Q_EMIT opened();
        }
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

// What the import overlay watches; only the ImportController replaces it.
class ImportStateHolder : public StateHolder<ImportState> {
public:
    explicit ImportStateHolder(AppRoot&) {}
};

// The one road by which audio files become stored analyses. A single queue is worked through one
// file at a time: the engine analyses the file, the local spectral analysis refines its track
// type and heavy-bass flag, the analyses reach the library in batches, and the community is
// asked for a beat-grid correction. Progress is published in ImportStateHolder; pause,
// resume and cancel come from the import overlay.
//
// Everything runs on the UI thread; the caller's operations interleave with a run only at its
// waiting points, so the fields need no locks. Each queued file carries its own force flag, so a
// re-analysis asked for while a run is busy is not lost.
class ImportController : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatchSize = 5;

    using Analyzer = std::function<QCoro::Task<std::optional<SpectralResult>>(QString filePath)>;
    using FfmpegCheck = std::function<QCoro::Task<bool>()>;
    struct Timing {
        std::chrono::milliseconds completedHold{5000}; // "completed" shown before idle
        std::chrono::milliseconds cancelledHold{3000}; // "cancelled" shown before idle
    };

    explicit ImportController(AppRoot& root);
    ~ImportController() override;

    // Queues the audio files among `files` (others are dropped) and, when no run is active,
    // runs until the queue is empty. Completes at the end of the run it started, or at once.
    QCoro::Task<> importFiles(QStringList files, bool force = false);
    // Queues one file to be analysed again for the library track `trackId` and keeps the new
    // analysis under that id, also when the file's name or size changed since it was imported
    // (the id would otherwise be computed from the file anew, and the track come back as a
    // second row). `onAnalysed` is awaited once the engine's analysis has arrived, before it is
    // stored and before the community's beat grid is asked for; it does not run when the
    // analysis fails. Yields whether the analysis arrived (false: failed, or the run was
    // cancelled first). Joins a run under way like importFiles. `replaces`, when given, is asked
    // first once the analysis has arrived: false leaves the track's analysis as it is (the file
    // counts as already in the library, onAnalysed does not run, and it yields false).
    using Replaces = std::function<bool(const AudioAnalysis& fresh)>;
    QCoro::Task<bool> reanalyzeFile(QString filePath, QString trackId,
                                    std::function<QCoro::Task<>()> onAnalysed = {}, Replaces replaces = {});

    void pause();
    void resume();
    void cancel();
    // Puts away the card of a run that has ended. A run in which files were refused, or that
    // stopped on its own, stays shown until this is called or the next run starts: the DJ may
    // have looked away while it ended.
    void dismiss();

    // The files of the import journal (ImportJournal) not in the library: handed to importFiles
    // and not analysed yet (nor failed for a reason of their own, nor cancelled), so an import
    // cut short by the program's end can be finished at the next start. While no run is under way
    // the others leave the stored journal: a file that reached the library is never offered
    // again, nor is it once its track is deleted.
    QCoro::Task<QStringList> unfinishedImports();
    // Imports the journal's files not in the library; completes at the end of that run.
    QCoro::Task<> finishUnfinishedImports();
    QCoro::Task<> dropUnfinishedImports();

    // The ids the given files get when the run reaches them: the ids the run gave them already,
    // else each resolved after the run's files so far and the given files before it. A file whose
    // id its audio decides (the same name and size as a track whose file is gone) is waited for
    // until the run has analysed it. A file that cannot be measured, is refused, or whose analysis
    // never came, is left out.
    QCoro::Task<QHash<QString, QString>> trackIdsFor(QStringList paths);

    bool isProcessing() const { return m_isProcessing; }

Q_SIGNALS:
    // A file of the queue was done with, or the queue was dropped.
    void fileSettled();

public:
    qsizetype queuedCount() const { return qsizetype(m_queue.size()); }

    // Tests replace the local analysis, the ffmpeg check and the hold times.
    void setAnalyzer(Analyzer analyzer) { m_analyzer = std::move(analyzer); }
    void setFfmpegCheck(FfmpegCheck check) { m_ffmpegCheck = std::move(check); }
    void setTiming(Timing timing) { m_timing = timing; }

    // A correction counts only while it moves the grid within the track and the tempo by at most
    // this many BPM; anything else from the community is ignored.
    static constexpr double kMaxCommunityBpmAdjust = 4.0;
    static bool isPlausibleBeatGrid(double beatOffset, double bpmAdjust, double trackDuration);

private:
    // How one queued file ended, for whoever waits for that file alone.
    class FileOutcome;
    struct QueuedFile {
        QString path;
        bool force = false;
        std::optional<QString> trackId = std::nullopt; // none: the id of the file itself
        std::function<QCoro::Task<>()> onAnalysed = {};
        std::shared_ptr<FileOutcome> outcome = nullptr;
        bool journaled = false;
        Replaces replaces = {};
        // The DJ's action it is part of (an import, a located file): what its analysis writes
        // counts as that action's change.
        PreferenceStore::Changes changes = {};
    };
    // An analysis waiting for the library, with what the library held for its id when it was made.
    struct PendingAnalysis {
        AnalysisPtr analysis;
        AnalysisPtr base;
        PreferenceStore::Changes changes;
    };
    class Run;

    // Starts a run for what is queued, or tells the run under way that `added` files joined.
    QCoro::Task<> runQueue(int added);
    // Empties the queue; each dropped file that someone waits for ends as not analysed.
    void dropQueue();
    QCoro::Task<> processQueue();
    // One file inside its own error guard; true when its time counts for the estimate.
    QCoro::Task<bool> processFile(Run& run, QueuedFile file, QString fileName);
    // The engine's analysis of the file; an engine lost on the way is restarted and the file
    // asked for once more.
    QCoro::Task<AudioAnalysis> analyzeSupervised(Run& run, const QueuedFile& file);
    QCoro::Task<> refineLocally(Run& run, AnalysisPtr& analysis, const QString& trackId,
                                const QString& fileName);
    QCoro::Task<> checkPause();
    QCoro::Task<> fetchCommunityBeatGrid(AnalysisPtr analysis, QString trackId, PreferenceStore::Changes changes);
    // The action a request made now is part of: the one open, else one of its own.
    PreferenceStore::Changes actionOfRequest();
    void flushBatch(Run& run);
    void publish(ImportState state);
    void holdThenIdle(ImportStatus status, std::chrono::milliseconds hold);
    // The card of an ended run says what is true now: once the store wrote the library, its
    // analyses are saved.
    void takeStoredLibrary();
    void dropPauseGate();
    // The id the run gave a file whose audio decided it, once the file is neither queued nor
    // being worked on; none when its analysis never came.
    QCoro::Task<std::optional<QString>> idDecidedByAudio(QString path);

    AppRoot& m_root;
    ImportStateHolder& m_state;
    std::deque<QueuedFile> m_queue;
    bool m_isProcessing = false;
    bool m_isCancelled = false;
    // Present only while a pause is pending; the run waits on it.
    std::shared_ptr<PauseGate> m_pauseGate;
    // Every publication counts, so a hold timer never ends a state published after it began.
    quint64 m_publishCount = 0;
    bool m_destroying = false;

    ImportJournal& m_journal;
    // The ids the run under way gave its files; none between runs.
    std::shared_ptr<TrackIdClaims> m_claims;
    // The file a run is working on (its path as cleaned), and the ids that files' audio decided,
    // by path as cleaned: the folder step of an import asks for them after the run got there.
    std::optional<QString> m_inProgress;
    QHash<QString, QString> m_decidedByAudio;

    Analyzer m_analyzer;
    FfmpegCheck m_ffmpegCheck;
    Timing m_timing;
};

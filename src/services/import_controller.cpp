#include "services/import_controller.h"

#include "analysis/ffmpeg_decoder.h"
#include "analysis/spectral_analyzer.h"
#include "analysis/time_estimator.h"
#include "analysis/track_type_classifier.h"
#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/preference_store.h"
#include "providers/analysis_cache_provider.h"
#include "providers/background_spectral_notifier.h"
#include "providers/track_overrides_provider.h"
#include "services/api_exception.h"
#include "services/api_service.h"
#include "services/library_health_service.h"
#include "services/local_engine_service.h"
#include "utils/track_id.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QCoro/QCoroSignal>

#include <algorithm>
#include <cmath>

QString toString(ImportStatus status) {
    switch (status) {
    case ImportStatus::idle:
        return QStringLiteral("ImportStatus.idle");
    case ImportStatus::analyzing:
        return QStringLiteral("ImportStatus.analyzing");
    case ImportStatus::paused:
        return QStringLiteral("ImportStatus.paused");
    case ImportStatus::cancelled:
        return QStringLiteral("ImportStatus.cancelled");
    case ImportStatus::completed:
        return QStringLiteral("ImportStatus.completed");
    }
    return {};
}

ImportState ImportState::copyWith(const ImportStateChange& change) const {
    ImportState next = *this;
    if (change.status) {
        next.status = *change.status;
    }
    if (change.totalFiles) {
        next.totalFiles = *change.totalFiles;
    }
    if (change.currentPhase) {
        next.currentPhase = *change.currentPhase;
    }
    if (change.clearCurrentFile) {
        next.currentFile.reset();
    }
    if (change.clearCurrentFilePath) {
        next.currentFilePath.reset();
    }
    if (change.clearEstimate) {
        next.estimate.reset();
    }
    return next;
}

class ImportController::FileOutcome : public QObject {
    Q_OBJECT
public:
    bool isDone() const { return m_done; }
    bool analysed() const { return m_analysed; }
    // The first report counts; later ones change nothing.
    void report(bool analysed) {
        if (m_done) {
            return;
        }
        m_done = true;
        m_analysed = analysed;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();

private:
    bool m_done = false;
    bool m_analysed = false;
};

namespace {

// The engine's own answers (the reason its 400 names, else its words) and the client's
// failures, in the user's terms.
ImportRefusal refusalOf(const ApiException& e) {
    if (e.statusCode() == 507) {
        return ImportRefusal::engineDiskFull;
    }
    if (e.kind() == ApiException::Kind::Network || e.kind() == ApiException::Kind::Timeout) {
        return ImportRefusal::engineUnreachable;
    }
    static const std::pair<const char*, ImportRefusal> kReasons[] = {
        {"empty", ImportRefusal::empty},
        {"not_audio", ImportRefusal::notAudio},
        {"no_audio_stream", ImportRefusal::noAudioStream},
        {"undecodable", ImportRefusal::undecodable},
        {"truncated", ImportRefusal::truncated},
    };
    if (e.refusal()) {
        for (const auto& [reason, refusal] : kReasons) {
            if (e.refusal()->reason == QLatin1String(reason)) {
                return refusal;
            }
        }
    }
    // An engine that names no reason: its words tell.
    const QString text = e.message();
    if (text.contains(QLatin1String("is empty"))) {
        return ImportRefusal::empty;
    }
    if (text.contains(QLatin1String("no audio stream"))) {
        return ImportRefusal::noAudioStream;
    }
    if (text.contains(QLatin1String("not a media file"))) {
        return ImportRefusal::notAudio;
    }
    if (text.contains(QLatin1String("truncated"))) {
        return ImportRefusal::truncated;
    }
    if (text.contains(QLatin1String("could not be decoded"))) {
        return ImportRefusal::undecodable;
    }
    return ImportRefusal::other;
}

// The local engine is gone and could not be brought back: the run cannot go on.
class EngineUnavailable : public std::runtime_error {
public:
    explicit EngineUnavailable(const QString& reason) : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};

// No engine could be reached for the file: the reason is the engine's, and the file is kept to
// be sent again.
class EngineNotReached : public std::runtime_error {
public:
    explicit EngineNotReached(const QString& reason) : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    QString reason() const { return m_reason; }

private:
    QString m_reason;
};
} // namespace

// The working data of one run.
class ImportController::Run {
public:
    bool ffmpegAvailable = false;
    TimeEstimator estimator;
    QList<ImportLogEntry> log;
    // Insertion order is the order the analyses reach the library.
    QList<QString> batchOrder;
    QHash<QString, PendingAnalysis> batch;
    int succeeded = 0;
    int failed = 0;
    int skipped = 0;
    // Located files that proved to hold their track's own audio: nothing imported, nothing skipped.
    int confirmed = 0;
    bool markedProcessed = false;
    std::optional<QString> engineNotice;
    std::optional<QString> stopReason;
    // Files that leave the journal once their analyses are saved.
    QStringList journalDone;
    // The file just processed never got an answer from the engine: it stays in the journal.
    bool fileUnanswered = false;
    // The engine that could not be started was looked for once in this run.
    bool engineSought = false;
    // A file of the run was gone from the disk when its turn came.
    bool foundGone = false;

    // The ids given to the run's files so far (shared with trackIdsFor while the run lasts).
    std::shared_ptr<TrackIdClaims> claims = std::make_shared<TrackIdClaims>();

    void logEntry(const QString& fileName, std::optional<QString> error,
                  std::optional<ImportRefusal> refusal = std::nullopt,
                  std::optional<QString> otherFile = std::nullopt) {
        const bool failed = error.has_value();
        foundGone = foundGone || refusal == ImportRefusal::missing;
        log.append(
            ImportLogEntry{fileName, !failed, std::move(error), QDateTime::currentDateTime(),
                           failed ? std::optional(refusal.value_or(ImportRefusal::other)) : std::nullopt,
                           std::nullopt, std::move(otherFile)});
    }
    void logSkip(const QString& fileName, ImportSkip why, std::optional<QString> otherFile) {
        log.append(ImportLogEntry{fileName, true, std::nullopt, QDateTime::currentDateTime(), std::nullopt,
                                  why, std::move(otherFile)});
        ++skipped;
    }
};

ImportController::ImportController(AppRoot& root)
    : m_root(root), m_state(root.get<ImportStateHolder>()), m_journal(root.get<ImportJournal>()),
      m_analyzer([](QString path) { return computeLocalSpectral(std::move(path)); }),
      m_ffmpegCheck([] { return checkFfmpegAvailable(); }) {
    // Created first, so they outlive the controller and a run stopping at its destruction.
    root.get<AnalysisCacheNotifier>();
    root.get<BackgroundSpectralNotifier>();
    root.get<TrackOverridesNotifier>();
    root.get<ApiService>();
    root.get<TrackIdResolver>();
    connect(&root.prefs(), &PreferenceStore::unsavedChanged, this, [this] { takeStoredLibrary(); });
}

void ImportController::takeStoredLibrary() {
    const ImportState& shown = m_state.get();
    if (!shown.unsaved ||
        (shown.status != ImportStatus::completed && shown.status != ImportStatus::cancelled)) {
        return;
    }
    const std::optional<WriteFailure> now =
        m_root.prefs().unsavedReason(QString::fromLatin1(AnalysisCacheNotifier::kStorageKey));
    if (now == shown.unsaved) {
        return;
    }
    ImportState next = shown;
    next.unsaved = now;
    publish(next);
    if (next.status == ImportStatus::completed && next.wentWell()) {
        holdThenIdle(ImportStatus::completed, m_timing.completedHold);
    }
}

ImportController::~ImportController() {
    // A run waiting on the pause gate or between files stops at its next step.
    m_destroying = true;
    m_isCancelled = true;
    dropQueue();
    dropPauseGate();
}

bool ImportController::isPlausibleBeatGrid(double beatOffset, double bpmAdjust, double trackDuration) {
    return std::isfinite(beatOffset) && std::isfinite(bpmAdjust) &&
           std::abs(bpmAdjust) <= kMaxCommunityBpmAdjust && trackDuration > 0 &&
           std::abs(beatOffset) <= trackDuration;
}

void ImportController::publish(ImportState state) {
    ++m_publishCount;
    m_state.set(std::move(state));
}

void ImportController::holdThenIdle(ImportStatus status, std::chrono::milliseconds hold) {
    const quint64 published = m_publishCount;
    delayed(this, int(hold.count()), [this, status, published] {
        if (m_publishCount == published && m_state.get().status == status) {
            publish(ImportState{});
        }
    });
}

void ImportController::dropPauseGate() {
    if (const std::shared_ptr<PauseGate> gate = std::exchange(m_pauseGate, nullptr)) {
        gate->open();
    }
}

QCoro::Task<> ImportController::importFiles(QStringList files, bool force) {
    QStringList audio;
    for (const QString& file : std::as_const(files)) {
        if (isAudioFile(file)) {
            audio.append(file);
        }
    }
    if (audio.isEmpty()) {
        co_return;
    }
    m_journal.add(audio);
    // However many files, one import of the DJ's.
    const PreferenceStore::Changes changes = actionOfRequest();
    for (const QString& file : std::as_const(audio)) {
        m_queue.push_back(QueuedFile{.path = file, .force = force, .journaled = true, .changes = changes});
    }
    co_await runQueue(int(audio.size()));
}

QCoro::Task<bool> ImportController::reanalyzeFile(QString filePath, QString trackId,
                                                  std::function<QCoro::Task<>()> onAnalysed, Replaces replaces) {
    if (!isAudioFile(filePath)) {
        co_return false;
    }
    auto outcome = std::make_shared<FileOutcome>();
    m_queue.push_back(QueuedFile{.path = filePath,
                                 .force = true,
                                 .trackId = trackId,
                                 .onAnalysed = std::move(onAnalysed),
                                 .outcome = outcome,
                                 .replaces = std::move(replaces),
                                 .changes = actionOfRequest()});
    // The run is not this file's: it goes on with whatever else is queued.
    fireAndForget(runQueue(1), "Import: re-analysis");
    if (!outcome->isDone()) {
        co_await qCoro(outcome.get(), &FileOutcome::finished);
    }
    co_return outcome->analysed();
}

PreferenceStore::Changes ImportController::actionOfRequest() {
    PreferenceStore& prefs = m_root.prefs();
    return prefs.changesInHand().value_or(PreferenceStore::Changes{prefs.newChange()});
}

void ImportController::dropQueue() {
    std::deque<QueuedFile> dropped;
    dropped.swap(m_queue);
    for (const QueuedFile& file : dropped) {
        if (file.outcome) {
            file.outcome->report(false);
        }
    }
    // Not while the controller goes: whoever waits would resume among services taken down.
    if (!dropped.empty() && !m_destroying) {
        Q_EMIT fileSettled();
    }
}

QCoro::Task<> ImportController::runQueue(int added) {
    const ImportState& current = m_state.get();
    if (current.status == ImportStatus::analyzing || current.status == ImportStatus::paused) {
        publish(current.copyWith({.totalFiles = current.totalFiles + added}));
        debugLog(QStringLiteral("📥 +%1 tracks añadidos a cola").arg(added));
        co_return;
    }
    if (m_isProcessing) {
        // A cancelled run is finishing its last file; it starts a new run for these when it ends.
        co_return;
    }

    m_isProcessing = true;
    const QPointer<ImportController> self(this);
    try {
        do {
            m_isCancelled = false;
            co_await processQueue();
            if (!self || m_destroying) {
                co_return;
            }
            // A pause asked for while the last file ran must not hold back the next run.
            dropPauseGate();
        } while (!m_queue.empty() && !m_destroying);
    } catch (...) {
        if (self) {
            m_isProcessing = false;
            dropPauseGate();
        }
        throw;
    }
    m_isProcessing = false;
}

QCoro::Task<> ImportController::checkPause() {
    const std::shared_ptr<PauseGate> gate = m_pauseGate;
    if (gate && !gate->isOpen()) {
        co_await qCoro(gate.get(), &PauseGate::opened);
    }
}

void ImportController::pause() {
    if (m_pauseGate || m_state.get().status != ImportStatus::analyzing) {
        return;
    }
    m_pauseGate = std::make_shared<PauseGate>();
    const ImportState& current = m_state.get();
    publish(current.copyWith({.status = ImportStatus::paused}));
    debugLog(QStringLiteral("⏸ Analisis pausado (%1/%2)")
                 .arg(m_state.get().processed)
                 .arg(m_state.get().totalFiles));
}

void ImportController::resume() {
    if (!m_pauseGate || m_pauseGate->isOpen()) {
        return;
    }
    publish(m_state.get().copyWith({.status = ImportStatus::analyzing}));
    debugLog(QStringLiteral("▶ Analisis reanudado"));
    // Last: the waiting run goes on from inside this call.
    dropPauseGate();
}

void ImportController::cancel() {
    if (!m_isProcessing || m_isCancelled) {
        return;
    }
    m_isCancelled = true;
    // The DJ gave these files up: they are not offered again.
    QStringList givenUp;
    for (const QueuedFile& file : m_queue) {
        if (file.journaled) {
            givenUp.append(file.path);
        }
    }
    m_journal.remove(givenUp);
    dropQueue();
    publish(m_state.get().copyWith({.status = ImportStatus::cancelled,
                                    .clearCurrentFile = true,
                                    .clearCurrentFilePath = true,
                                    .clearEstimate = true}));
    debugLog(QStringLiteral("✖ Analisis cancelado"));
    holdThenIdle(ImportStatus::cancelled, m_timing.cancelledHold);
    // Last: a paused run wakes from inside this call, sees the cancel and stops.
    dropPauseGate();
}

void ImportController::dismiss() {
    const ImportStatus status = m_state.get().status;
    if (status == ImportStatus::completed || status == ImportStatus::cancelled) {
        publish(ImportState{});
    }
}

QCoro::Task<> ImportController::processQueue() {
    const QPointer<ImportController> self(this);
    AnalysisCacheNotifier& cache = m_root.get<AnalysisCacheNotifier>();
    BackgroundSpectralNotifier& spectral = m_root.get<BackgroundSpectralNotifier>();
    Run run;
    m_claims = run.claims;
    const auto forgetClaims = qScopeGuard([this, self, claims = run.claims] {
        if (self && m_claims == claims) {
            m_claims.reset();
        }
    });

    ImportState started;
    started.status = ImportStatus::analyzing;
    started.totalFiles = int(m_queue.size());
    publish(started);

    run.ffmpegAvailable = co_await m_ffmpegCheck();
    if (!self) {
        co_return;
    }

    int index = 0;
    while (!m_queue.empty() && !m_isCancelled && !run.stopReason) {
        co_await checkPause();
        if (!self || m_destroying) {
            co_return;
        }
        if (m_isCancelled || m_queue.empty()) {
            break;
        }
        const QueuedFile file = m_queue.front();
        m_queue.pop_front();
        QElapsedTimer stopwatch;
        stopwatch.start();
        const QString fileName = trackFileName(file.path);

        ImportState state;
        state.status = ImportStatus::analyzing;
        state.totalFiles = int(m_queue.size()) + index + 1;
        state.processed = index;
        state.succeeded = run.succeeded;
        state.failed = run.failed;
        state.skipped = run.skipped;
        state.currentFile = fileName;
        state.currentFilePath = file.path;
        state.estimate = run.estimator.estimate(qsizetype(m_queue.size()) + 1);
        state.log = run.log;
        state.engineNotice = run.engineNotice;
        publish(std::move(state));
        ++index;

        run.fileUnanswered = false;
        m_inProgress = QDir::cleanPath(file.path);
        const bool timed = co_await processFile(run, file, fileName);
        if (!self) {
            co_return;
        }
        m_inProgress.reset();
        Q_EMIT fileSettled();
        if (file.journaled && !run.stopReason && !run.fileUnanswered) {
            run.journalDone.append(file.path);
        }
        if (timed) {
            run.estimator.add(std::chrono::nanoseconds(stopwatch.nsecsElapsed()));
        }
    }

    // Also after a cancel: what was analysed is kept.
    flushBatch(run);
    co_await cache.saveToDisk();
    if (!self) {
        co_return;
    }
    // The analyses are in the library either way; whether the disk took them is told too.
    const std::optional<WriteFailure> unsaved =
        run.succeeded > 0
            ? m_root.prefs().unsavedReason(QString::fromLatin1(AnalysisCacheNotifier::kStorageKey))
            : std::nullopt;
    m_journal.remove(run.journalDone);
    if (run.foundGone) {
        // A library track among them shows as missing at once.
        fireAndForget(m_root.get<LibraryHealthService>().rescan(), "missing-file scan");
    }
    if (run.markedProcessed) {
        co_await spectral.saveProcessedIds();
        if (!self) {
            co_return;
        }
    }
    if (m_isCancelled) {
        co_return;
    }
    // The run's outcome as the overlay shows it at the end.
    const auto finalState = [&run, index, unsaved](ImportStatus status, int total) {
        ImportState last;
        last.status = status;
        last.totalFiles = total;
        last.processed = index;
        last.succeeded = run.succeeded;
        last.failed = run.failed;
        last.skipped = run.skipped;
        last.log = run.log;
        last.engineNotice = run.engineNotice;
        last.stopReason = run.stopReason;
        last.unsaved = unsaved;
        return last;
    };
    if (run.stopReason) {
        // The files never reached are named in the log, so the DJ sees what is missing.
        const int total = index + int(m_queue.size());
        for (const QueuedFile& file : m_queue) {
            run.logEntry(trackFileName(file.path), *run.stopReason, ImportRefusal::engineFailed);
            ++run.failed;
        }
        dropQueue();
        publish(finalState(ImportStatus::cancelled, total));
        debugLog(QStringLiteral("✖ Analisis detenido: ") + *run.stopReason);
        co_return;
    }
    const ImportState last = finalState(ImportStatus::completed, index);
    if (run.confirmed > 0 && last.log.isEmpty()) {
        // Only checks that confirmed what the library holds: no import to tell of (a "completed –
        // 0 tracks" card would claim one), the card goes.
        publish(ImportState{});
        co_return;
    }
    publish(last);
    if (last.wentWell()) {
        holdThenIdle(ImportStatus::completed, m_timing.completedHold);
    }
}

QCoro::Task<bool> ImportController::processFile(Run& run, QueuedFile file, QString fileName) {
    const QPointer<ImportController> self(this);
    // Whoever waits for this file hears of it however the file ends (a failure, the end of the
    // controller); a success has reported before.
    const auto reportFailure = qScopeGuard([outcome = file.outcome] {
        if (outcome) {
            outcome->report(false);
        }
    });
    try {
        // Inside the guard: a file that vanished since it was queued fails like any other. A
        // re-analysis keeps the id of the track it was asked for.
        TrackIdResolution resolved;
        if (file.trackId) {
            resolved.id = *file.trackId;
        } else {
            // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
            QCoro::Task<TrackIdResolution> resolving =
                m_root.get<TrackIdResolver>().resolve(file.path, run.claims.get());
            resolved = co_await std::move(resolving);
            if (!self) {
                co_return false;
            }
        }
        if (resolved.refusal) {
            // Never guessed: this file's song and the other's stay apart, this one not imported.
            debugLog(QStringLiteral("Error analizando %1: %2").arg(fileName, *resolved.refusal));
            run.logEntry(fileName, *resolved.refusal, ImportRefusal::uncomparable, resolved.otherFile);
            ++run.failed;
            co_return true;
        }
        QString trackId = resolved.id;
        // Whether the file is a gone track moved is known only once the engine has heard it.
        const bool movedUnproven = resolved.idUnlessMoved.has_value();
        if (movedUnproven) {
            m_decidedByAudio.remove(QDir::cleanPath(file.path));
        } else {
            run.claims->claim(trackId, file.path);
        }
        const AnalysisMap library = m_root.get<AnalysisCacheNotifier>().state();
        // The same audio as another file is that file's track: even a forced analysis would
        // write this path over the other's record.
        if (!movedUnproven && (resolved.sameAudio || (!file.force && library.contains(trackId)))) {
            run.logSkip(fileName, resolved.sameAudio ? ImportSkip::sameAudio : ImportSkip::alreadyInLibrary,
                        resolved.otherFile);
            co_return false;
        }

        AnalysisPtr analysis = makeAnalysisPtr(co_await analyzeSupervised(run, file));
        if (!self) {
            co_return false;
        }
        if (movedUnproven) {
            const AnalysisPtr* gone = library.find(trackId);
            const bool moved = gone && *gone && TrackIdResolver::provesSameAudio(**gone, *analysis);
            if (!moved) {
                // Another song of the same name and size: a track of its own, the gone one kept.
                trackId = *resolved.idUnlessMoved;
            }
            run.claims->claim(trackId, file.path);
            m_decidedByAudio.insert(QDir::cleanPath(file.path), trackId);
            if (moved && !file.force) {
                run.logSkip(fileName, ImportSkip::alreadyInLibrary, resolved.otherFile);
                co_return true;
            }
        }
        if (file.replaces && !file.replaces(*analysis)) {
            // The track's analysis is of this very audio: it stays. The file is the track's own,
            // not one refused as already in the library; whoever asked tells the outcome.
            ++run.confirmed;
            co_return true;
        }
        const AnalysisPtr* present = library.find(trackId);
        const AnalysisPtr base = present ? *present : nullptr;
        if (run.ffmpegAvailable && !m_isCancelled) {
            co_await refineLocally(run, analysis, trackId, fileName);
            if (!self) {
                co_return false;
            }
        }
        if (file.onAnalysed) {
            // The caller's step must not cost the analysis: its failure is only logged.
            try {
                // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
                QCoro::Task<> step = [&] {
                    const PreferenceStore::OneChange change(m_root.prefs(), file.changes);
                    return file.onAnalysed();
                }();
                co_await std::move(step);
            } catch (const std::exception& e) {
                debugLog(QStringLiteral("[Import] %1: %2").arg(fileName, QString::fromUtf8(e.what())));
            }
            if (!self) {
                co_return false;
            }
        }

        if (!run.batch.contains(trackId)) {
            run.batchOrder.append(trackId);
        }
        run.batch.insert(trackId, PendingAnalysis{analysis, base, file.changes});
        if (run.batch.size() >= kBatchSize) {
            flushBatch(run);
        }
        fireAndForget(fetchCommunityBeatGrid(analysis, trackId, file.changes), "Import: community beat grid");
        run.logEntry(fileName, std::nullopt);
        ++run.succeeded;
        if (file.outcome) {
            file.outcome->report(true);
        }
    } catch (const EngineUnavailable& e) {
        // Kept in the journal: the file was never the problem.
        debugLog(QStringLiteral("Error analizando %1: %2").arg(fileName, e.reason()));
        run.logEntry(fileName, e.reason(), ImportRefusal::engineFailed);
        ++run.failed;
        run.stopReason = e.reason();
        // An earlier restart of this run is no longer what the DJ needs to know.
        run.engineNotice = e.reason();
        co_return true;
    } catch (const EngineNotReached& e) {
        debugLog(QStringLiteral("Error analizando %1: %2").arg(fileName, e.reason()));
        run.logEntry(fileName, e.reason(), ImportRefusal::engineFailed);
        run.engineNotice = e.reason();
        run.fileUnanswered = true;
        ++run.failed;
    } catch (const ApiException& e) {
        run.fileUnanswered = e.kind() == ApiException::Kind::Network || e.kind() == ApiException::Kind::Timeout;
        debugLog(QStringLiteral("Error analizando %1: %2").arg(fileName, e.message()));
        // No server answered, and the local engine that should have did not start: that is
        // why, not the file.
        const QString engineFailure = m_root.get<LocalEngineService>().lastFailure();
        if (!e.statusCode() && !engineFailure.isEmpty()) {
            run.logEntry(fileName, engineFailure, ImportRefusal::engineFailed);
            run.engineNotice = engineFailure;
        } else {
            run.logEntry(fileName, e.message(),
                         QFileInfo::exists(file.path) ? refusalOf(e) : ImportRefusal::missing);
            if (e.refusal()) {
                run.log.last().decodedSeconds = e.refusal()->decodedSeconds;
                run.log.last().declaredSeconds = e.refusal()->declaredSeconds;
            }
        }
        ++run.failed;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        debugLog(QStringLiteral("Error inesperado analizando %1: %2").arg(fileName, error));
        run.logEntry(fileName, error,
                     QFileInfo::exists(file.path) ? ImportRefusal::other : ImportRefusal::missing);
        ++run.failed;
    }
    co_return true;
}

QCoro::Task<AudioAnalysis> ImportController::analyzeSupervised(Run& run, const QueuedFile& file) {
    const QPointer<ImportController> self(this);
    LocalEngineService& engine = m_root.get<LocalEngineService>();
    const auto tellRestart = [this, &run] {
        run.engineNotice = AppLocalizations::of(m_root).engineRestartedNotice();
        ImportState noticed = m_state.get();
        noticed.engineNotice = run.engineNotice;
        publish(std::move(noticed));
    };
    // An engine that could not be started is looked for again once a run: its cause may be gone
    // (a port freed, disk space), and a refusal then tells the cause as it is now.
    if (!engine.lastFailure().isEmpty() && !run.engineSought) {
        run.engineSought = true;
        co_await engine.reach();
        if (!self) {
            throw EngineUnavailable(QString());
        }
    }
    if (!engine.lastFailure().isEmpty() && engine.supervises()) {
        throw EngineNotReached(engine.lastFailure());
    }
    for (int attempt = 0;; ++attempt) {
        const bool supervised = engine.supervises();
        const quint64 generation = engine.generation();
        bool lost = false;
        {
            // The watch ends with this attempt.
            const auto busy = std::make_shared<int>(0);
            if (supervised) {
                fireAndForget(engine.watchHealth(busy), "Engine: health watch");
            }
            try {
                AudioAnalysis analysis = co_await m_root.get<ApiService>().analyzeFile(file.path, file.force);
                // The watch restarted a frozen engine while the request waited, and the request
                // still got its answer: the network layer sends a request whose connection closed
                // unanswered once more, and the new engine answered it. The restart is told all
                // the same.
                if (self && supervised && engine.generation() != generation && engine.lastFailure().isEmpty()) {
                    tellRestart();
                }
                co_return analysis;
            } catch (const ApiException& e) {
                // A refused or cut connection, or any failure while the watch restarted a frozen
                // engine, is the engine's loss and not the file's.
                lost = supervised && attempt == 0 &&
                       (e.kind() == ApiException::Kind::Network || e.kind() == ApiException::Kind::Timeout ||
                        engine.generation() != generation);
                if (!lost) {
                    throw;
                }
            }
        }
        if (!self) {
            throw EngineUnavailable(QString());
        }
        if (!co_await engine.restart(generation)) {
            throw EngineUnavailable(engine.lastFailure());
        }
        if (!self) {
            throw EngineUnavailable(QString());
        }
        tellRestart();
    }
}

QCoro::Task<> ImportController::refineLocally(Run& run, AnalysisPtr& analysis, const QString& trackId,
                                              const QString& fileName) {
    const QPointer<ImportController> self(this);
    publish(m_state.get().copyWith({.currentPhase = QString::fromLatin1(ImportState::kPhaseSpectral)}));
    try {
        const std::optional<SpectralResult> result = co_await m_analyzer(analysis->track.filePath);
        if (!self || !result) {
            co_return;
        }
        const QString type = classifyTrackType(result->metrics, analysis->tempo.bpm, analysis->duration).type;
        const bool heavyBass = hasHeavyBass(result->metrics);
        if (type != analysis->trackType || heavyBass != analysis->hasHeavyBass) {
            analysis = makeAnalysisPtr(analysis->copyWith(std::nullopt, type, heavyBass));
        }
        m_root.get<BackgroundSpectralNotifier>().markProcessed(trackId);
        run.markedProcessed = true;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("  ⚠ FFT fallo para %1: %2").arg(fileName, QString::fromUtf8(e.what())));
    }
}

void ImportController::flushBatch(Run& run) {
    if (run.batch.isEmpty()) {
        return;
    }
    AnalysisCacheNotifier& cache = m_root.get<AnalysisCacheNotifier>();
    const AnalysisMap& library = cache.state();
    AnalysisMap accepted;
    PreferenceStore::Changes changes;
    for (const QString& id : std::as_const(run.batchOrder)) {
        const PendingAnalysis& pending = run.batch[id];
        const AnalysisPtr* present = library.find(id);
        if (pending.base && !present) {
            // The user deleted the track while it was analysed again.
            debugLog(QStringLiteral("[Import] Análisis descartado, track eliminado: %1").arg(id));
            continue;
        }
        if (present && *present != pending.base && (*present)->analyzedAt > pending.analysis->analyzedAt) {
            // Someone stored a newer analysis of the same track meanwhile.
            continue;
        }
        accepted.insert(id, pending.analysis);
        for (const quint64 change : pending.changes) {
            if (!changes.contains(change)) {
                changes.append(change);
            }
        }
    }
    run.batch.clear();
    run.batchOrder.clear();
    if (!accepted.isEmpty()) {
        const PreferenceStore::OneChange change(m_root.prefs(), std::move(changes));
        m_root.get<TrackIdResolver>().addToLibrary(accepted);
    }
}

QCoro::Task<> ImportController::fetchCommunityBeatGrid(AnalysisPtr analysis, QString trackId,
                                                       PreferenceStore::Changes changes) {
    const QPointer<ImportController> self(this);
    try {
        const QString key =
            analysis->fingerprint && !analysis->fingerprint->isEmpty() ? *analysis->fingerprint : trackId;
        const std::optional<JsonDocument> reply = co_await m_root.get<ApiService>().getCommunityBeatGrid(key);
        if (!self || !reply) {
            co_return;
        }
        const JsonValue root = reply->root();
        const qint64 contributors = root.integer("contributors", 0);
        const double bpmAdjust = root.number("bpm_adjust", 0);
        const double beatOffset = root.number("beat_offset", 0);
        if (contributors <= 0 || (bpmAdjust == 0 && beatOffset == 0)) {
            co_return;
        }
        if (!isPlausibleBeatGrid(beatOffset, bpmAdjust, analysis->duration)) {
            debugLog(QStringLiteral(
                         "[Import] Beat grid de la comunidad ignorado para %1: bpm_adjust %2, beat_offset %3")
                         .arg(trackId)
                         .arg(bpmAdjust)
                         .arg(beatOffset));
            co_return;
        }
        TrackOverridesNotifier& overrides = m_root.get<TrackOverridesNotifier>();
        const TrackOverride* present = overrides.state().find(trackId);
        // The user's own beat grid always wins over the community's.
        if (present && !(present->bpmAdjust && present->beatOffset && *present->bpmAdjust == 0 &&
                         *present->beatOffset == 0)) {
            co_return;
        }
        TrackOverride next = present ? *present : TrackOverride{};
        next.beatOffset = beatOffset;
        next.bpmAdjust = bpmAdjust;
        // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
        QCoro::Task<> storing = [&] {
            const PreferenceStore::OneChange change(m_root.prefs(), std::move(changes));
            return overrides.setOverride(trackId, std::move(next));
        }();
        co_await std::move(storing);
    } catch (...) {
    }
}

QCoro::Task<QStringList> ImportController::unfinishedImports() {
    const QPointer<ImportController> self(this);
    const QStringList listed = m_journal.paths();
    QStringList missing;
    QStringList imported;
    for (const QString& path : listed) {
        try {
            // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
            QCoro::Task<TrackIdResolution> resolving = m_root.get<TrackIdResolver>().resolve(path);
            const TrackIdResolution resolved = co_await std::move(resolving);
            if (!self) {
                co_return QStringList{};
            }
            // A file analysed just before the program ended may have reached the library
            // without leaving the journal; it is not missing. One that only shares a gone
            // track's name and size is not known to be that track.
            if (!resolved.refusal && !resolved.idUnlessMoved &&
                m_root.get<AnalysisCacheNotifier>().state().contains(resolved.id)) {
                imported.append(path);
                continue;
            }
        } catch (const std::exception&) {
            // Gone from the disk since: the run that finishes the import names it as failed.
        }
        missing.append(path);
    }
    // A run under way takes its own files off once the library holding them is written.
    if (!m_isProcessing) {
        m_journal.remove(imported);
    }
    co_return missing;
}

QCoro::Task<> ImportController::finishUnfinishedImports() {
    const QStringList files = co_await unfinishedImports();
    co_await importFiles(files);
}

QCoro::Task<> ImportController::dropUnfinishedImports() {
    co_await m_journal.clear();
}

QCoro::Task<QHash<QString, QString>> ImportController::trackIdsFor(QStringList paths) {
    const QPointer<ImportController> self(this);
    TrackIdClaims claims = m_claims ? *m_claims : TrackIdClaims{};
    QHash<QString, QString> ids;
    for (const QString& path : std::as_const(paths)) {
        try {
            // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
            QCoro::Task<TrackIdResolution> resolving = m_root.get<TrackIdResolver>().resolve(path, &claims);
            TrackIdResolution resolved = co_await std::move(resolving);
            if (!self) {
                co_return ids;
            }
            if (resolved.idUnlessMoved) {
                // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
                QCoro::Task<std::optional<QString>> deciding = idDecidedByAudio(path);
                const std::optional<QString> decided = co_await std::move(deciding);
                if (!self) {
                    co_return ids;
                }
                if (!decided) {
                    continue;
                }
                resolved.id = *decided;
            }
            if (!resolved.refusal) {
                claims.claim(resolved.id, path);
                ids.insert(path, resolved.id);
            }
        } catch (const std::exception& e) {
            debugLog(QStringLiteral("[Import] Archivo omitido: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    co_return ids;
}

QCoro::Task<std::optional<QString>> ImportController::idDecidedByAudio(QString path) {
    const QPointer<ImportController> self(this);
    const QString key = QDir::cleanPath(path);
    const auto queued = [&key](const QueuedFile& file) { return QDir::cleanPath(file.path) == key; };
    const auto pending = [this, &key, &queued] {
        return m_inProgress == key || std::any_of(m_queue.cbegin(), m_queue.cend(), queued);
    };
    while (pending()) {
        co_await qCoro(this, &ImportController::fileSettled);
        if (!self) {
            co_return std::nullopt;
        }
    }
    const auto decided = m_decidedByAudio.constFind(key);
    co_return decided == m_decidedByAudio.cend() ? std::nullopt : std::optional<QString>(*decided);
}

#include "import_controller.moc"

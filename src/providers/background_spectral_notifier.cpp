#include "providers/background_spectral_notifier.h"

#include <QThreadPool>

#include "analysis/ffmpeg_decoder.h"
#include "analysis/spectral_analyzer.h"
#include "analysis/time_estimator.h"
#include "analysis/track_type_classifier.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/json.h"
#include "platform/preference_store.h"
#include "platform/release_in_worker.h"
#include "providers/analysis_cache_provider.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

namespace {

const QString kProcessedIdsKey = QString::fromLatin1(BackgroundSpectralNotifier::kStorageKey);

// The list is stored one id per entry, named by its place: the list only grows at its end, so a
// save writes the ids added since the last and not the tens of thousands before them.
PreferenceCollection::Layout processedIdsLayout() {
    return {PreferenceCollection::Shape::list, {}};
}

QByteArray idEntryText(const QString& id) {
    JsonWriter w;
    w.beginArray();
    w.value(id);
    w.endArray();
    return w.toUtf8();
}

// The refined values belong to the record they were computed for: the same file, analysed at
// the same time. Anything else (deleted, relocated, re-analysed) makes them stale.
bool sameRecord(const AnalysisPtr& current, const AnalysisPtr& base) {
    return current && (current == base || (current->track.filePath == base->track.filePath &&
                                           current->analyzedAt == base->analyzedAt));
}

// Each refined record replaces a text of tens of kilobytes read at start-up by other threads;
// over a pass of hours the process would grow by what the pass rewrote, but for
// returnFreedMemory() after each batch.

constexpr qint64 kTrimIntervalMs = 2000;

QList<bool> existingFiles(const QStringList& paths) {
    QList<bool> result;
    result.reserve(paths.size());
    for (const QString& path : paths) {
        result.append(QFileInfo(path).isFile());
    }
    return result;
}

} // namespace

bool ProcessedIdSet::add(const QString& id) {
    if (m_index.contains(id)) {
        return false;
    }
    m_index.insert(id);
    m_order.append(id);
    return true;
}

void ProcessedIdSet::clear() {
    m_order.clear();
    m_index.clear();
}

BackgroundSpectralNotifier::BackgroundSpectralNotifier(AppRoot& root)
    : Notifier<BackgroundSpectralState>(BackgroundSpectralState{}), m_root(root),
      // Asked for here so that the library outlives this job and can take its last batch.
      m_cache(root.get<AnalysisCacheNotifier>()),
      m_analyzer([](QString path) { return computeLocalSpectral(std::move(path)); }),
      m_ffmpegCheck([] { return checkFfmpegAvailable(); }) {
    m_root.prefs().declareCollection(kProcessedIdsKey, processedIdsLayout());
    m_root.prefs().declareInternal(kProcessedIdsKey);
    fireAndForget(loadProcessedIds(), "BackgroundSpectral: load");
}

BackgroundSpectralNotifier::~BackgroundSpectralNotifier() {
    // The program is quitting, possibly hours into a pass: keep what it found so far, the batch
    // the library is still taking included (it takes nothing changed meanwhile). The library
    // writes them on its own way out, and the store flushes after both.
    AnalysisMap refined = refinedRecords(m_flushingOrder, m_flushing);
    const AnalysisMap waiting = refinedRecords(m_batchOrder, m_batch);
    for (const AnalysisMap::Entry& entry : waiting) {
        refined.insert(entry.key, entry.value);
    }
    if (!refined.isEmpty()) {
        m_cache.addAll(refined);
    }
    if (m_idsDirty) {
        m_idsDirty = false;
        fireAndForget(m_root.prefs().setCollection(kProcessedIdsKey, processedIdsValue()),
                      "BackgroundSpectral: final save");
    }
}

void BackgroundSpectralNotifier::markProcessed(const QString& trackId) {
    if (m_processedIds.add(trackId)) {
        m_idsDirty = true;
    }
}

PreferenceCollection BackgroundSpectralNotifier::processedIdsValue() {
    const QStringList& ids = m_processedIds.ids();
    if (m_idEntries.size() > ids.size()) {
        m_idEntries.clear();
    }
    // Entries already handed to the store keep their texts, so the store knows them unchanged
    // without reading them.
    m_idEntries.reserve(ids.size());
    for (qsizetype i = m_idEntries.size(); i < ids.size(); ++i) {
        m_idEntries.append({QString::number(i), idEntryText(ids.at(i))});
    }
    return PreferenceCollection(PreferenceCollection::Shape::list, m_idEntries);
}

QCoro::Task<> BackgroundSpectralNotifier::loadProcessedIds() {
    const std::optional<QString> text = m_root.prefs().getString(kProcessedIdsKey);
    if (!text) {
        co_return;
    }
    // A broken list is ignored; what was added before the fault stays.
    try {
        const JsonDocument document = JsonDocument::parse(*text);
        for (const JsonValue id : document.root().elements()) {
            m_processedIds.add(id.toString());
        }
    } catch (const std::exception&) {
    }
    co_return;
}

QCoro::Task<> BackgroundSpectralNotifier::saveProcessedIds() {
    m_idsDirty = false;
    try {
        co_await m_root.prefs().setCollection(kProcessedIdsKey, processedIdsValue());
    } catch (const std::exception&) {
        // The marks stay in memory; the next save or the quit writes them again.
    }
}

QCoro::Task<> BackgroundSpectralNotifier::clearCache() {
    m_processedIds.clear();
    m_idEntries.clear();
    m_idsDirty = false;
    try {
        co_await m_root.prefs().remove(kProcessedIdsKey);
    } catch (const std::exception&) {
    }
}

QCoro::Task<> BackgroundSpectralNotifier::processUnenhancedTracks() {
    if (m_passRunning) {
        co_return;
    }
    m_passRunning = true;
    const QPointer<BackgroundSpectralNotifier> self(this);
    try {
        co_await runPass();
    } catch (...) {
        if (self) {
            m_passRunning = false;
        }
        throw;
    }
    if (self) {
        m_passRunning = false;
    }
}

QCoro::Task<> BackgroundSpectralNotifier::runPass() {
    const QPointer<BackgroundSpectralNotifier> self(this);
    co_await QCoro::sleepFor(m_timing.startDelay);
    if (!self) {
        co_return;
    }
    const bool ffmpeg = co_await m_ffmpegCheck();
    if (!self || !ffmpeg) {
        co_return;
    }
    const QList<Candidate> candidates = co_await findCandidates();
    if (!self || candidates.isEmpty()) {
        co_return;
    }

    debugLog(QStringLiteral("🔬 Background FFT: %1 tracks pendientes").arg(candidates.size()));
    m_total = int(candidates.size());
    m_processed = 0;
    m_updated = 0;
    m_batchOrder.clear();
    m_batch.clear();
    publish(true, std::nullopt);

    TimeEstimator estimator;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        QElapsedTimer stopwatch;
        stopwatch.start();
        co_await processCandidate(candidates.at(i));
        if (!self) {
            co_return;
        }
        estimator.add(std::chrono::nanoseconds(stopwatch.nsecsElapsed()));
        ++m_processed;
        publish(true, estimator.estimate(m_total - m_processed));
        if (i + 1 < candidates.size()) {
            co_await QCoro::sleepFor(m_timing.gap);
            if (!self) {
                co_return;
            }
        }
    }

    while (!m_batchOrder.isEmpty()) {
        co_await flushBatch();
        if (!self) {
            co_return;
        }
    }
    co_await saveProcessedIds();
    if (!self) {
        co_return;
    }
    co_await m_cache.saveToDisk();
    if (!self) {
        co_return;
    }
    returnFreedMemory();
    publish(false, std::nullopt);
}

QCoro::Task<QList<BackgroundSpectralNotifier::Candidate>> BackgroundSpectralNotifier::findCandidates() {
    const QPointer<BackgroundSpectralNotifier> self(this);
    const AnalysisMap library = m_cache.state();
    QList<Candidate> unprocessed;
    QStringList paths;
    for (const AnalysisMap::Entry& entry : library) {
        const QString& path = entry.value->track.filePath;
        if (!path.isEmpty() && !m_processedIds.contains(entry.key)) {
            unprocessed.append(Candidate{entry.key, entry.value});
            paths.append(path);
        }
    }
    if (unprocessed.isEmpty()) {
        co_return QList<Candidate>();
    }
    // Thousands of file tests (on a network share, seconds) must not hold up the UI thread.
    QFuture<QList<bool>> scan = QtConcurrent::run(existingFiles, paths);
    const QList<bool> present = co_await scan;
    if (!self) {
        co_return QList<Candidate>();
    }
    QList<Candidate> candidates;
    for (qsizetype i = 0; i < unprocessed.size(); ++i) {
        if (present.at(i)) {
            candidates.append(unprocessed.at(i));
        }
    }
    co_return candidates;
}

QCoro::Task<> BackgroundSpectralNotifier::processCandidate(const Candidate& candidate) {
    const QPointer<BackgroundSpectralNotifier> self(this);
    // The library may have changed since the scan: work from the current record, and not at all
    // when the track is gone or now points at another file.
    const AnalysisPtr base = m_cache.state().value(candidate.id);
    if (!base || base->track.filePath != candidate.analysis->track.filePath) {
        co_return;
    }
    const QString id = candidate.id;
    try {
        const std::optional<SpectralResult> result = co_await m_analyzer(base->track.filePath);
        if (!self || !result) {
            // Not marked: a file that could not be decoded is tried again by a later pass.
            co_return;
        }
        const TrackTypeResult type = classifyTrackType(result->metrics, base->tempo.bpm, base->duration);
        const bool heavyBass = hasHeavyBass(result->metrics);
        const bool changed = type.type != base->trackType || heavyBass != base->hasHeavyBass;
        if (changed) {
            if (!m_batch.contains(id)) {
                m_batchOrder.append(id);
            }
            m_batch.insert(id, Refinement{base, type.type, heavyBass});
            ++m_updated;
        }
        markProcessed(id);
        if (changed && m_batch.size() >= kBatchSize) {
            co_await flushBatch();
            if (!self) {
                co_return;
            }
            fireAndForget(saveProcessedIds(), "BackgroundSpectral: save");
        }
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("  ⚠ FFT error: ") + base->track.fileName + QStringLiteral(": ") +
                 QString::fromUtf8(e.what()));
    }
}

AnalysisMap BackgroundSpectralNotifier::refinedRecords(const QList<QString>& ids,
                                                       const QHash<QString, Refinement>& refinements) const {
    const AnalysisMap& library = m_cache.state();
    AnalysisMap refined;
    for (const QString& id : ids) {
        const Refinement& r = refinements.value(id);
        const AnalysisPtr current = library.value(id);
        if (sameRecord(current, r.base)) {
            refined.insert(id, makeAnalysisPtr(current->copyWith(std::nullopt, r.trackType, r.hasHeavyBass)));
        }
    }
    return refined;
}

QCoro::Task<> BackgroundSpectralNotifier::flushBatch() {
    const QPointer<BackgroundSpectralNotifier> self(this);
    AnalysisMap refined = refinedRecords(m_batchOrder, m_batch);
    m_flushingOrder = std::exchange(m_batchOrder, {});
    m_flushing = std::exchange(m_batch, {});
    if (!refined.isEmpty()) {
        QCoro::Task<QStringList> adding = m_cache.addAsStored(std::move(refined));
        const QStringList superseded = co_await adding;
        if (!self) {
            co_return;
        }
        for (const QString& id : superseded) {
            if (!m_batch.contains(id)) {
                m_batchOrder.append(id);
                m_batch.insert(id, m_flushing.value(id));
            }
        }
    }
    m_flushingOrder.clear();
    m_flushing.clear();
    // What the earlier batches replaced is freed by now (the library's saves release it).
    if (!m_sinceTrim.isValid() || m_sinceTrim.hasExpired(kTrimIntervalMs)) {
        m_sinceTrim.start();
        returnFreedMemory();
    }
}

void BackgroundSpectralNotifier::publish(bool running, std::optional<std::chrono::milliseconds> estimate) {
    setState(BackgroundSpectralState{running, m_total, m_processed, m_updated, estimate});
}

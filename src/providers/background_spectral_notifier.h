#pragma once

#include "analysis/spectral_result.h"
#include "models/audio_analysis.h"
#include "models/ordered_map.h"
#include "platform/preference_collection.h"
#include "platform/state.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class AppRoot;
class AnalysisCacheNotifier;

// Progress of the background pass, for the import overlay.
struct BackgroundSpectralState {
    bool isRunning = false;
    int total = 0;     // candidates of the current or last pass
    int processed = 0; // candidates finished, whatever their outcome
    int updated = 0;   // candidates whose track type or heavy-bass flag changed
    std::optional<std::chrono::milliseconds> estimate;

    friend bool operator==(const BackgroundSpectralState&, const BackgroundSpectralState&) = default;
};

// Track ids in the order they were first added; adding a present id changes nothing.
class ProcessedIdSet {
public:
    bool contains(const QString& id) const { return m_index.contains(id); }
    // True when the id was new.
    bool add(const QString& id);
    void clear();
    qsizetype size() const { return m_order.size(); }
    const QStringList& ids() const { return m_order; }

private:
    QStringList m_order;
    QSet<QString> m_index;
};

// Refines, in the background and one track at a time, the track type and heavy-bass flag of
// every library analysis that has not been through the local spectral analysis yet (imported
// while ffmpeg was missing, or before this existed). Which tracks are done is remembered across
// runs, so a refined track is never analysed again.
//
// A first pass over a large library takes hours. The refined analyses and the list of done
// tracks are therefore written at every batch of changes and when the program quits, so the next
// start carries on where this one stopped. A refined value is applied onto the library's current
// record, and only while that track still exists with the same file and analysis: a track
// deleted, relocated or re-analysed meanwhile is neither brought back nor overwritten.
class BackgroundSpectralNotifier : public Notifier<BackgroundSpectralState> {
public:
    static constexpr const char* kStorageKey = "spectral_processed_ids_v1";
    static constexpr int kBatchSize = 5;

    using Analyzer = std::function<QCoro::Task<std::optional<SpectralResult>>(QString filePath)>;
    using FfmpegCheck = std::function<QCoro::Task<bool>()>;
    struct Timing {
        std::chrono::milliseconds startDelay{3000}; // before looking at the library
        std::chrono::milliseconds gap{50};          // between two tracks, to leave the UI free
    };

    explicit BackgroundSpectralNotifier(AppRoot& root);
    ~BackgroundSpectralNotifier() override;

    // One pass over the library. A call while another pass (including its initial wait) is
    // under way returns at once. Ends silently when ffmpeg is missing or nothing is left to do.
    QCoro::Task<> processUnenhancedTracks();

    // Forgets every refined track, in memory and in the store: the next pass takes them all.
    QCoro::Task<> clearCache();

    const ProcessedIdSet& processedIds() const { return m_processedIds; }
    // The import refines tracks too and marks them here; they are stored with the next save.
    void markProcessed(const QString& trackId);

    QCoro::Task<> loadProcessedIds();
    QCoro::Task<> saveProcessedIds();

    // Tests replace the analysis, the ffmpeg check and the waits.
    void setAnalyzer(Analyzer analyzer) { m_analyzer = std::move(analyzer); }
    void setFfmpegCheck(FfmpegCheck check) { m_ffmpegCheck = std::move(check); }
    void setTiming(Timing timing) { m_timing = timing; }

private:
    struct Candidate {
        QString id;
        AnalysisPtr analysis; // the record as the pass found it
    };
    // A refined pair of values waiting to be written, with the record it was computed for.
    struct Refinement {
        AnalysisPtr base;
        QString trackType;
        bool hasHeavyBass = false;
    };

    QCoro::Task<> runPass();
    QCoro::Task<QList<Candidate>> findCandidates();
    QCoro::Task<> processCandidate(const Candidate& candidate);
    // Writes the waiting refinements that are still valid into the library. Those whose record
    // the library changed while it took them wait for the next batch, applied onto the newer one.
    QCoro::Task<> flushBatch();
    // The refinements of `ids` applied onto the library's current records, where still valid.
    OrderedMap<AnalysisPtr> refinedRecords(const QList<QString>& ids, const QHash<QString, Refinement>& refinements) const;
    // The stored form of the processed ids, brought up to date with them.
    PreferenceCollection processedIdsValue();
    void publish(bool running, std::optional<std::chrono::milliseconds> estimate);

    AppRoot& m_root;
    AnalysisCacheNotifier& m_cache;
    ProcessedIdSet m_processedIds;
    // One stored entry per processed id, in the order of the ids.
    QList<PreferenceCollection::Entry> m_idEntries;
    bool m_idsDirty = false;
    bool m_passRunning = false;

    // The pass in progress.
    QList<QString> m_batchOrder;
    QHash<QString, Refinement> m_batch;
    // Handed to the library, which has not taken them yet.
    QList<QString> m_flushingOrder;
    QHash<QString, Refinement> m_flushing;
    int m_total = 0;
    int m_processed = 0;
    int m_updated = 0;
    QElapsedTimer m_sinceTrim; // since freed memory was last handed back

    Analyzer m_analyzer;
    FfmpegCheck m_ffmpegCheck;
    Timing m_timing;
};

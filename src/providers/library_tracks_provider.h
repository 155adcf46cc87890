#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>

#include "models/track_meta.h"
#include "models/track_override.h"
#include "platform/state.h"
#include "providers/analysis_cache_provider.h"
#include "providers/track_overrides_provider.h"

class AppRoot;

// The library list: one display record per analysis, in library order, each built with its
// track's override; recomputed whenever the analyses or the overrides change, so an edit shows
// at once in every view.
//
// A display record is rebuilt only when its track's analysis record or the shown fields of its
// override changed. The common changes of a large library (an edit of one track, a few
// analyses added or replaced) patch the previous list in place instead of copying 50,000
// records; removals and reorders move the kept records into a new list. Either way the result
// equals a computation from scratch.
class LibraryTracksProvider : public Computed<QList<TrackMeta>> {
public:
    using RecordBuilder = TrackMeta (*)(const QString& trackId, const AudioAnalysis& analysis,
                                        const TrackOverride* trackOverride);

    explicit LibraryTracksProvider(AppRoot& root)
        : LibraryTracksProvider(root, static_cast<RecordBuilder>(&TrackMeta::fromAnalysis)) {}
    ~LibraryTracksProvider() override;

    // How many records the last computation had to build; for tests and benchmarks.
    qsizetype lastRebuildCount() const { return m_lastRebuilt; }

    // Each computation makes a new version of the list, numbered from 1. A follower that keeps
    // copies of the records of one version can bring them up to date from the last change when
    // it was made from the version before: `from` is that version (0 when the last computation
    // built the list whole or reordered records). Without `removed`, `rebuilt` holds the places
    // (ascending, below the earlier size) whose records were built anew; the records from the
    // earlier size on were added, every other one is the same record at the same place. With
    // `removed` (ascending places of the earlier version whose tracks left the library), the
    // other records kept their order: `rebuilt` then holds places of the new list, and the
    // records after the kept ones were added.
    struct Patch {
        quint64 from = 0;
        qsizetype previousSize = 0;
        std::vector<qsizetype> rebuilt;
        std::vector<qsizetype> removed;
    };
    quint64 version() const { return m_version; }
    const Patch& lastPatch() const { return m_patch; }

    // The first list of a large library takes the UI thread tens of milliseconds even on all
    // cores. A view that can show without it for a moment has it built in a worker instead, and
    // the next get() takes it. Returns at once when a list was computed before; a list whose
    // inputs changed while it was built is dropped (get() then builds the current one).
    QCoro::Task<> prepareFirstListInWorker();
    // The same for a whole library about to replace the present one (a reload, as a sync pull
    // ends with): while the list is followed, the list of `coming` is built in a worker, and
    // the computation that finds exactly those inputs takes it.
    QCoro::Task<> prepareListInWorker(AnalysisMap coming);

    // A follower that derives something costly from the whole list (the library table's index
    // and order) has it derived from a list built ahead, in the same worker right after the
    // list. `start` runs on the UI thread as the build begins and takes the follower's inputs of
    // that moment; the work it returns runs in the worker on the built list (a failure only loses
    // the head start). Once a computation has taken that list, takeDerived gives the follower
    // what its work made, once; a follower checks that its inputs are still those it started
    // with. One per owner; the owner removes it before it goes.
    using ListDerivation = std::function<std::shared_ptr<const void>(const QList<TrackMeta>& list)>;
    using ListDerivationStart = std::function<ListDerivation()>;
    // What each follower's work made of a list built ahead, by owner.
    using Derived = std::vector<std::pair<const void*, std::shared_ptr<const void>>>;
    void addListDerivation(const void* owner, ListDerivationStart start);
    void removeListDerivation(const void* owner);
    // What the owner's work made of the list the last computation took from a worker; null when
    // that computation built or updated its list itself, or the work failed.
    std::shared_ptr<const void> takeDerived(const void* owner);

    // Whether two overrides show the same in a display record (notes, artwork, the beat offset
    // and tags do not enter it; the tempo adjustment does).
    static bool sameDisplay(const TrackOverride* a, const TrackOverride* b);

protected:
    // The same upkeep over records made by another builder.
    LibraryTracksProvider(AppRoot& root, RecordBuilder builder);

private:
    QList<TrackMeta> compute(std::optional<QList<TrackMeta>> previous);
    QList<TrackMeta> build(const AnalysisMap& analyses, const OverridesMap& overrides);
    QList<TrackMeta> update(QList<TrackMeta> list, const AnalysisMap& analyses,
                            const OverridesMap& overrides);
    QList<TrackMeta> removeAndUpdate(QList<TrackMeta> list, const AnalysisMap& analyses,
                                     const OverridesMap& overrides, const QSet<QString>& changed,
                                     std::vector<qsizetype> removed);
    // A track whose shown override changed since the list's overrides, and its place in
    // `analyses` (-1: none).
    struct ChangedOverride {
        QString key;
        qsizetype place = -1;
    };
    // Each such track once, in no particular order; a batch edit's 50,000 are found on all cores.
    std::vector<ChangedOverride> changedOverrides(const OverridesMap& overrides, const AnalysisMap& analyses) const;
    TrackMeta make(const AnalysisMap::Entry& entry, const OverridesMap& overrides);
    // Builds the records at `places` (ascending) of `records` anew, many of them on all cores.
    void makeAt(TrackMeta* records, const std::vector<qsizetype>& places, const AnalysisMap& analyses,
                const OverridesMap& overrides);
    static constexpr qsizetype kParallelBuildFrom = 4096;
    // Builds the list of `analyses` with the present overrides in a worker and keeps it for the
    // computation of those inputs. `replacing`: for a coming library, kept over an earlier
    // result; otherwise dropped when a list was computed meanwhile or another is kept.
    QCoro::Task<> prebuild(AnalysisMap analyses, bool replacing);

    // A first list built in a worker, with the inputs it was built from.
    struct Prebuilt {
        AnalysisMap analyses;
        OverridesMap overrides;
        QList<TrackMeta> list;
        Derived derived;
    };

    RecordBuilder m_builder;
    AnalysisCacheNotifier& m_cache;
    TrackOverridesNotifier& m_overrides;
    // The inputs of the list the base class holds now (shared copies, they cost no copying).
    AnalysisMap m_listAnalyses;
    OverridesMap m_listOverrides;
    qsizetype m_lastRebuilt = 0;
    quint64 m_version = 0;
    Patch m_patch;
    std::optional<Prebuilt> m_prebuilt;
    std::vector<std::pair<const void*, ListDerivationStart>> m_derivations;
    // Of the list the base class holds now, when it was taken from a worker.
    Derived m_derived;
};

// The library as the mixing views score and list it (TrackMeta::mixingRecord), kept up to date
// the same way, so a pin change or a wheel click never rebuilds 50,000 records.
class MixingTracksProvider : public LibraryTracksProvider {
public:
    explicit MixingTracksProvider(AppRoot& root) : LibraryTracksProvider(root, &TrackMeta::mixingRecord) {}
};

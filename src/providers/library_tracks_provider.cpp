#include "providers/library_tracks_provider.h"

#include <QMetaMethod>
#include <QPointer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include "platform/all_cores.h"
#include "platform/app_root.h"
#include "platform/release_in_worker.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <utility>
#include <vector>

LibraryTracksProvider::LibraryTracksProvider(AppRoot& root, RecordBuilder builder)
    : Computed<QList<TrackMeta>>(Recompute(
          [this](std::optional<QList<TrackMeta>> previous) { return compute(std::move(previous)); })),
      m_builder(builder), m_cache(root.get<AnalysisCacheNotifier>()),
      m_overrides(root.get<TrackOverridesNotifier>()) {
    dependsOn(m_cache);
    dependsOn(m_overrides);
    m_cache.addReplacementPreparer(this, [this](AnalysisMap coming) { return prepareListInWorker(std::move(coming)); });
}

LibraryTracksProvider::~LibraryTracksProvider() {
    // The library was made before this list and goes after it.
    m_cache.removeReplacementPreparer(this);
}

bool LibraryTracksProvider::sameDisplay(const TrackOverride* a, const TrackOverride* b) {
    static const TrackOverride kNone;
    const TrackOverride& x = a ? *a : kNone;
    const TrackOverride& y = b ? *b : kNone;
    return x.style == y.style && x.energy == y.energy && x.artist == y.artist && x.title == y.title &&
           x.trackType == y.trackType && x.bpmAdjust == y.bpmAdjust;
}

QList<TrackMeta> LibraryTracksProvider::compute(std::optional<QList<TrackMeta>> previous) {
    const AnalysisMap& analyses = m_cache.state();
    const OverridesMap& overrides = m_overrides.state();
    m_lastRebuilt = 0;
    ++m_version;
    m_patch = Patch{};
    // What followers derived from an earlier list built ahead: they missed their turn.
    if (!m_derived.empty()) {
        releaseInWorker(std::exchange(m_derived, {}));
    }
    // The previous list comes without a copy: when no view keeps one, the rows that did not
    // change are neither copied nor touched. None after a computation that threw, and the list
    // is then built from scratch.
    QList<TrackMeta> list;
    if (m_prebuilt && m_prebuilt->analyses.sharesStorageWith(analyses) &&
        m_prebuilt->overrides.sharesStorageWith(overrides)) {
        // Built whole for exactly these inputs: the earlier list goes, followers rebuild from it.
        list = std::move(m_prebuilt->list);
        m_lastRebuilt = list.size();
        if (previous) {
            releaseInWorker(*std::move(previous));
        }
        m_derived = std::move(m_prebuilt->derived);
    } else if (previous) {
        list = update(*std::move(previous), analyses, overrides);
    } else {
        list = build(analyses, overrides);
    }
    // A list made for inputs that changed meanwhile is as large as the library.
    if (m_prebuilt) {
        releaseInWorker(std::exchange(m_prebuilt, std::nullopt));
    }
    // The inputs of the earlier list may be the last references to records that left the
    // library: they are freed off the UI thread.
    if (!m_listAnalyses.sharesStorageWith(analyses)) {
        releaseInWorker(std::exchange(m_listAnalyses, analyses));
    }
    if (!m_listOverrides.sharesStorageWith(overrides)) {
        releaseInWorker(std::exchange(m_listOverrides, overrides));
    }
    return list;
}

TrackMeta LibraryTracksProvider::make(const AnalysisMap::Entry& entry, const OverridesMap& overrides) {
    ++m_lastRebuilt;
    return m_builder(entry.key, *entry.value, overrides.find(entry.key));
}

void LibraryTracksProvider::makeAt(TrackMeta* records, const std::vector<qsizetype>& places,
                                   const AnalysisMap& analyses, const OverridesMap& overrides) {
    m_lastRebuilt += qsizetype(places.size());
    const RecordBuilder builder = m_builder;
    const auto build = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            const qsizetype i = places[k];
            const AnalysisMap::Entry& entry = analyses.at(i);
            records[i] = builder(entry.key, *entry.value, overrides.find(entry.key));
        }
    };
    if (qsizetype(places.size()) < kParallelBuildFrom) {
        build(0, places.size());
        return;
    }
    // A batch edit of the whole library rebuilds every record: on all cores, the UI thread
    // taking its share. The builders only read the immutable maps and write their own places.
    constexpr std::size_t kRun = 512;
    forEachOnAllCores(qsizetype((places.size() + kRun - 1) / kRun), [&build, &places](qsizetype run) {
        const std::size_t from = std::size_t(run) * kRun;
        build(from, std::min(places.size(), from + kRun));
    });
}

namespace {

// A whole list of a large library (the first one after start-up waits for it) is made on all
// cores, a chunk of the library per task; the builders read only what they are given.
QList<TrackMeta> buildInParallel(const AnalysisMap& analyses, const OverridesMap& overrides,
                                 LibraryTracksProvider::RecordBuilder builder) {
    return listMadeOnAllCores<TrackMeta>(analyses.size(), AnalysisMap::kChunkSize, [&](qsizetype i) {
        const AnalysisMap::Entry& entry = analyses.at(i);
        return builder(entry.key, *entry.value, overrides.find(entry.key));
    });
}

// The whole list of a library built ahead in a worker, then what each follower derives from it.
std::pair<QList<TrackMeta>, LibraryTracksProvider::Derived>
buildAndDerive(const AnalysisMap& analyses, const OverridesMap& overrides, LibraryTracksProvider::RecordBuilder builder,
               const std::vector<std::pair<const void*, LibraryTracksProvider::ListDerivation>>& derivations) {
    QList<TrackMeta> list = buildInParallel(analyses, overrides, builder);
    LibraryTracksProvider::Derived derived;
    for (const auto& [owner, derive] : derivations) {
        try {
            derived.emplace_back(owner, derive(list));
        } catch (const std::exception&) {
            // Only that follower's head start is lost: it derives on the publishing turn.
        }
    }
    return {std::move(list), std::move(derived)};
}

} // namespace

QList<TrackMeta> LibraryTracksProvider::build(const AnalysisMap& analyses, const OverridesMap& overrides) {
    const qsizetype count = analyses.size();
    if (count < kParallelBuildFrom) {
        QList<TrackMeta> list;
        list.reserve(count);
        for (const AnalysisMap::Entry& entry : analyses) {
            list.append(make(entry, overrides));
        }
        return list;
    }
    m_lastRebuilt += count;
    return buildInParallel(analyses, overrides, m_builder);
}

QCoro::Task<> LibraryTracksProvider::prepareFirstListInWorker() {
    if (m_version != 0 || m_prebuilt) {
        co_return;
    }
    QCoro::Task<> building = prebuild(m_cache.state(), false);
    co_await building;
}

QCoro::Task<> LibraryTracksProvider::prepareListInWorker(AnalysisMap coming) {
    // Only a list some view follows is worth the worker's time and the memory it is kept in;
    // a small one is built on the publishing turn as fast.
    const bool followed = isSignalConnected(QMetaMethod::fromSignal(&Observable::changed)) ||
                          isSignalConnected(QMetaMethod::fromSignal(&Observable::invalidated));
    if (m_version == 0 || !followed || coming.size() < kParallelBuildFrom) {
        co_return;
    }
    QCoro::Task<> building = prebuild(std::move(coming), true);
    co_await building;
}

QCoro::Task<> LibraryTracksProvider::prebuild(AnalysisMap analyses, bool replacing) {
    const QPointer<Observable> self(this);
    const quint64 version = m_version;
    OverridesMap overrides = m_overrides.state();
    std::vector<std::pair<const void*, ListDerivation>> derivations;
    derivations.reserve(m_derivations.size());
    for (const auto& [owner, start] : m_derivations) {
        derivations.emplace_back(owner, start());
    }
    // Named, not a temporary of the co_await expression: GCC 12 destroys those twice.
    QFuture<std::pair<QList<TrackMeta>, Derived>> building =
        QtConcurrent::run(&buildAndDerive, analyses, overrides, m_builder, std::move(derivations));
    std::pair<QList<TrackMeta>, Derived> built = co_await building;
    if (!self || (!replacing && (m_version != version || m_prebuilt))) {
        releaseInWorker(std::move(built));
        co_return;
    }
    if (m_prebuilt) {
        releaseInWorker(std::exchange(m_prebuilt, std::nullopt));
    }
    m_prebuilt = Prebuilt{std::move(analyses), std::move(overrides), std::move(built.first), std::move(built.second)};
}

void LibraryTracksProvider::addListDerivation(const void* owner, ListDerivationStart start) {
    removeListDerivation(owner);
    m_derivations.emplace_back(owner, std::move(start));
}

void LibraryTracksProvider::removeListDerivation(const void* owner) {
    std::erase_if(m_derivations, [owner](const auto& derivation) { return derivation.first == owner; });
    std::erase_if(m_derived, [owner](const auto& derived) { return derived.first == owner; });
}

std::shared_ptr<const void> LibraryTracksProvider::takeDerived(const void* owner) {
    for (auto& [of, derived] : m_derived) {
        if (of == owner) {
            return std::exchange(derived, nullptr);
        }
    }
    return nullptr;
}

std::vector<LibraryTracksProvider::ChangedOverride>
LibraryTracksProvider::changedOverrides(const OverridesMap& overrides, const AnalysisMap& analyses) const {
    std::vector<ChangedOverride> changed;
    if (overrides.sharesStorageWith(m_listOverrides)) {
        return changed;
    }
    const OverridesMap& listed = m_listOverrides;
    // A chunk both maps share holds the same entries at the same places in both: none of them
    // changed, and none left.
    const qsizetype common = std::min(overrides.size(), listed.size());
    const auto shared = [&](qsizetype first) {
        return first + OverridesMap::kChunkSize <= common && overrides.sharesChunkWith(listed, first);
    };
    // One task per chunk of either map (those of the earlier map after those of the present
    // one); each only reads the immutable maps.
    const qsizetype presentChunks = (overrides.size() + OverridesMap::kChunkSize - 1) / OverridesMap::kChunkSize;
    const qsizetype listedChunks = (listed.size() + OverridesMap::kChunkSize - 1) / OverridesMap::kChunkSize;
    const auto chunkChanges = [&](qsizetype task) {
        std::vector<ChangedOverride> found;
        const bool present = task < presentChunks;
        const OverridesMap& map = present ? overrides : listed;
        const qsizetype first = (present ? task : task - presentChunks) * OverridesMap::kChunkSize;
        if (shared(first)) {
            return found;
        }
        const qsizetype last = std::min(map.size(), first + OverridesMap::kChunkSize);
        for (qsizetype i = first; i < last; ++i) {
            const OverridesMap::Entry& entry = map.at(i);
            const bool shownChanged = present ? !sameDisplay(&entry.value, listed.find(entry.key))
                                              : !overrides.contains(entry.key) && !sameDisplay(&entry.value, nullptr);
            if (shownChanged) {
                found.push_back({entry.key, analyses.indexOf(entry.key)});
            }
        }
        return found;
    };
    QList<qsizetype> tasks;
    for (qsizetype task = 0; task < presentChunks + listedChunks; ++task) {
        tasks.append(task);
    }
    if (overrides.size() + listed.size() < kParallelBuildFrom) {
        for (const qsizetype task : tasks) {
            const std::vector<ChangedOverride> found = chunkChanges(task);
            changed.insert(changed.end(), found.cbegin(), found.cend());
        }
        return changed;
    }
    const QList<std::vector<ChangedOverride>> found = QtConcurrent::blockingMapped(tasks, chunkChanges);
    for (const std::vector<ChangedOverride>& part : found) {
        changed.insert(changed.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return changed;
}

QList<TrackMeta> LibraryTracksProvider::update(QList<TrackMeta> list, const AnalysisMap& analyses,
                                               const OverridesMap& overrides) {
    const AnalysisMap& before = m_listAnalyses;
    const std::vector<ChangedOverride> changedTracks = changedOverrides(overrides, analyses);

    // The common case: the tracks listed before are still the first ones, in the same order;
    // some of their analyses or overrides changed and new tracks may follow.
    bool prefix = analyses.size() >= before.size() && list.size() == before.size();
    const bool sameAnalyses = analyses.sharesStorageWith(before);
    if (prefix && !sameAnalyses) {
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (i % AnalysisMap::kChunkSize == 0 && analyses.sharesChunkWith(before, i)) {
                i += AnalysisMap::kChunkSize - 1; // an unchanged copy of these entries
                continue;
            }
            const QString& key = analyses.keyAt(i);
            const QString& old = before.keyAt(i);
            if (key.constData() != old.constData() && key != old) {
                prefix = false;
                break;
            }
        }
    }
    if (prefix) {
        // The records to build anew, by position.
        std::vector<bool> stale(std::size_t(before.size()), false);
        if (!sameAnalyses) {
            for (qsizetype i = 0; i < before.size(); ++i) {
                if (i % AnalysisMap::kChunkSize == 0 && analyses.sharesChunkWith(before, i)) {
                    i += AnalysisMap::kChunkSize - 1;
                    continue;
                }
                if (analyses.valueAt(i) != before.valueAt(i)) {
                    stale[std::size_t(i)] = true;
                }
            }
        }
        for (const ChangedOverride& track : changedTracks) {
            if (track.place >= 0 && track.place < before.size()) {
                stale[std::size_t(track.place)] = true;
            }
        }
        m_patch.from = m_version - 1; // the version `list` was
        m_patch.previousSize = before.size();
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (stale[std::size_t(i)]) {
                m_patch.rebuilt.push_back(i);
            }
        }
        const qsizetype added = analyses.size() - before.size();
        if (list.isDetached() && added < kParallelBuildFrom) {
            makeAt(list.data(), m_patch.rebuilt, analyses, overrides);
            // No reserve: growing to the exact size would move every record for a few appended ones.
            for (qsizetype i = before.size(); i < analyses.size(); ++i) {
                list.append(make(analyses.at(i), overrides));
            }
            return list;
        }
        if (added >= kParallelBuildFrom || qsizetype(m_patch.rebuilt.size()) >= kParallelBuildFrom) {
            // A whole library arriving at once (pulled by a sync into an empty one, imported): a new
            // list made on all cores, as a first list is, each record in its place: built anew,
            // or taken over from the list (moved when no view holds it).
            const bool own = list.isDetached();
            TrackMeta* const kept = own ? list.data() : nullptr;
            const RecordBuilder builder = m_builder;
            QList<TrackMeta> next =
                listMadeOnAllCores<TrackMeta>(analyses.size(), AnalysisMap::kChunkSize, [&](qsizetype i) -> TrackMeta {
                    if (i >= before.size() || stale[std::size_t(i)]) {
                        const AnalysisMap::Entry& entry = analyses.at(i);
                        return builder(entry.key, *entry.value, overrides.find(entry.key));
                    }
                    if (own) {
                        return std::move(kept[i]);
                    }
                    return list.at(i);
                });
            m_lastRebuilt += added + qsizetype(m_patch.rebuilt.size());
            releaseInWorker(std::move(list));
            return next;
        }
        // A list the views still hold would be copied whole by the first change and then have
        // its changed records replaced: the new list takes each record once, new or kept.
        QList<TrackMeta> next;
        next.reserve(analyses.size());
        std::vector<qsizetype> fresh;
        for (qsizetype i = 0; i < analyses.size(); ++i) {
            if (i >= before.size() || stale[std::size_t(i)]) {
                next.append(TrackMeta());
                fresh.push_back(i);
            } else {
                next.append(list.at(i));
            }
        }
        makeAt(next.data(), fresh, analyses, overrides);
        return next;
    }

    QSet<QString> changed;
    changed.reserve(qsizetype(changedTracks.size()));
    for (const ChangedOverride& track : changedTracks) {
        changed.insert(track.key);
    }
    // Tracks were removed (a deletion): the kept ones are the earlier ones in their order, maybe
    // followed by new ones. Found by walking both in step, without a lookup per track.
    if (list.size() == before.size()) {
        std::vector<qsizetype> removed;
        qsizetype j = 0;
        for (qsizetype i = 0; i < before.size(); ++i) {
            const QString& old = before.keyAt(i);
            if (j < analyses.size()) {
                const QString& key = analyses.keyAt(j);
                if (key.constData() == old.constData() || key == old) {
                    ++j;
                    continue;
                }
            }
            removed.push_back(i);
        }
        bool removalsOnly = true;
        for (qsizetype k = j; k < analyses.size() && removalsOnly; ++k) {
            removalsOnly = !before.contains(analyses.keyAt(k));
        }
        if (removalsOnly) {
            return removeAndUpdate(std::move(list), analyses, overrides, changed, std::move(removed));
        }
    }

    // Tracks were reordered: the unchanged records move to their new places.
    const bool own = list.isDetached();
    QList<TrackMeta> next;
    next.reserve(analyses.size());
    for (const AnalysisMap::Entry& entry : analyses) {
        const qsizetype i = before.indexOf(entry.key);
        if (i < 0 || i >= list.size() || before.valueAt(i) != entry.value || changed.contains(entry.key)) {
            next.append(make(entry, overrides));
        } else if (own) {
            next.append(std::move(list.data()[i]));
        } else {
            next.append(list.at(i));
        }
    }
    return next;
}

QList<TrackMeta> LibraryTracksProvider::removeAndUpdate(QList<TrackMeta> list, const AnalysisMap& analyses,
                                                        const OverridesMap& overrides, const QSet<QString>& changed,
                                                        std::vector<qsizetype> removed) {
    const AnalysisMap& before = m_listAnalyses;
    m_patch.from = m_version - 1;
    m_patch.previousSize = before.size();
    const bool own = list.isDetached();
    if (own) {
        // The list is ours: the removed records leave it in place. A removed run at the front
        // (the oldest tracks) costs no move at all; after it, each kept record moves down once.
        qsizetype front = 0;
        while (front < qsizetype(removed.size()) && removed[std::size_t(front)] == front) {
            ++front;
        }
        if (front == list.size()) {
            // Every track deleted: the 50,000 records are freed off the UI thread.
            releaseInWorker(std::exchange(list, QList<TrackMeta>()));
        } else {
            list.remove(0, front);
        }
        TrackMeta* records = list.data();
        std::vector<qsizetype> stale;
        qsizetype write = 0;
        auto skipped = removed.cbegin() + std::ptrdiff_t(front);
        for (qsizetype read = 0; read < list.size(); ++read) {
            if (skipped != removed.cend() && *skipped - front == read) {
                ++skipped;
                continue;
            }
            if (write != read) {
                records[write] = std::move(records[read]);
            }
            // The record kept at `write` stands for the analysis now there: built again only
            // when that analysis or its shown override changed.
            if (before.valueAt(read + front) != analyses.valueAt(write) ||
                (!changed.isEmpty() && changed.contains(analyses.keyAt(write)))) {
                stale.push_back(write);
            }
            ++write;
        }
        list.resize(write);
        makeAt(list.data(), stale, analyses, overrides);
        for (qsizetype i = write; i < analyses.size(); ++i) {
            list.append(make(analyses.at(i), overrides));
        }
        m_patch.rebuilt = std::move(stale);
        m_patch.removed = std::move(removed);
        return list;
    }
    QList<TrackMeta> next;
    next.reserve(analyses.size());
    auto gone = removed.cbegin();
    qsizetype from = 0;
    for (qsizetype i = 0; i < analyses.size(); ++i) {
        while (gone != removed.cend() && *gone == from) {
            ++gone;
            ++from;
        }
        if (from >= before.size()) {
            next.append(make(analyses.at(i), overrides));
        } else if (before.valueAt(from) != analyses.valueAt(i) ||
                   (!changed.isEmpty() && changed.contains(analyses.keyAt(i)))) {
            m_patch.rebuilt.push_back(i);
            next.append(make(analyses.at(i), overrides));
        } else if (own) {
            next.append(std::move(list.data()[from]));
        } else {
            next.append(list.at(from));
        }
        ++from;
    }
    m_patch.removed = std::move(removed);
    // What is left of the earlier list (the removed records; the moved ones are empty) is freed
    // off the UI thread: deleting 50,000 tracks frees 50,000 records.
    releaseInWorker(std::move(list));
    return next;
}

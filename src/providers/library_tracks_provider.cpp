#include "providers/library_tracks_provider.h"

#include "platform/app_root.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
// From this many records on, a list built whole is built on all cores.
constexpr qsizetype kLibraryListParallelRecords = 4096;
} // namespace

LibraryTracksProvider::LibraryTracksProvider(AppRoot& root, RecordBuilder builder)
    : Computed<QList<TrackMeta>>(Recompute(
          [this](std::optional<QList<TrackMeta>> previous) { return compute(std::move(previous)); })),
      m_builder(builder), m_cache(root.get<AnalysisCacheNotifier>()),
      m_overrides(root.get<TrackOverridesNotifier>()) {
    dependsOn(m_cache);
    dependsOn(m_overrides);
}

bool LibraryTracksProvider::sameDisplay(const TrackOverride* a, const TrackOverride* b) {
    static const TrackOverride kNone;
    const TrackOverride& x = a ? *a : kNone;
    const TrackOverride& y = b ? *b : kNone;
    return x.style == y.style && x.energy == y.energy && x.artist == y.artist && x.title == y.title &&
           x.trackType == y.trackType;
}

QList<TrackMeta> LibraryTracksProvider::compute(std::optional<QList<TrackMeta>> previous) {
    const AnalysisMap& analyses = m_cache.state();
    const OverridesMap& overrides = m_overrides.state();
    m_lastRebuilt = 0;
    ++m_version;
    m_patch = Patch{};
    // The previous list comes without a copy: when no view keeps one, the rows that did not
    // change are neither copied nor touched. None after a computation that threw, and the list
    // is then built from scratch.
    QList<TrackMeta> list =
        previous ? update(*std::move(previous), analyses, overrides) : build(analyses, overrides);
    m_listAnalyses = analyses;
    m_listOverrides = overrides;
    return list;
}

TrackMeta LibraryTracksProvider::make(const AnalysisMap::Entry& entry, const OverridesMap& overrides) {
    ++m_lastRebuilt;
    return m_builder(entry.key, *entry.value, overrides.find(entry.key));
}

QList<TrackMeta> LibraryTracksProvider::build(const AnalysisMap& analyses, const OverridesMap& overrides) {
    const qsizetype count = analyses.size();
    if (count < kLibraryListParallelRecords) {
        QList<TrackMeta> list;
        list.reserve(count);
        for (const AnalysisMap::Entry& entry : analyses) {
            list.append(make(entry, overrides));
        }
        return list;
    }
    // A whole list of a large library (the first one after start-up waits for it) is made on
    // all cores, a chunk of the library per task; the builders read only what they are given.
    QList<TrackMeta> list(count);
    TrackMeta* const records = list.data();
    QList<qsizetype> chunks;
    for (qsizetype begin = 0; begin < count; begin += AnalysisMap::kChunkSize) {
        chunks.append(begin);
    }
    const RecordBuilder builder = m_builder;
    QtConcurrent::blockingMap(chunks, [&](qsizetype begin) {
        const qsizetype end = std::min(count, begin + AnalysisMap::kChunkSize);
        for (qsizetype i = begin; i < end; ++i) {
            const AnalysisMap::Entry& entry = analyses.at(i);
            records[i] = builder(entry.key, *entry.value, overrides.find(entry.key));
        }
    });
    m_lastRebuilt += count;
    return list;
}

QSet<QString> LibraryTracksProvider::changedOverrides(const OverridesMap& overrides) const {
    QSet<QString> changed;
    if (overrides.sharesStorageWith(m_listOverrides)) {
        return changed;
    }
    for (const OverridesMap::Entry& entry : overrides) {
        if (!sameDisplay(&entry.value, m_listOverrides.find(entry.key))) {
            changed.insert(entry.key);
        }
    }
    for (const OverridesMap::Entry& entry : m_listOverrides) {
        if (!overrides.contains(entry.key) && !sameDisplay(&entry.value, nullptr)) {
            changed.insert(entry.key);
        }
    }
    return changed;
}

QList<TrackMeta> LibraryTracksProvider::update(QList<TrackMeta> list, const AnalysisMap& analyses,
                                               const OverridesMap& overrides) {
    const AnalysisMap& before = m_listAnalyses;
    const QSet<QString> changed = changedOverrides(overrides);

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
        for (const QString& key : changed) {
            const qsizetype i = analyses.indexOf(key);
            if (i >= 0 && i < before.size()) {
                stale[std::size_t(i)] = true;
            }
        }
        m_patch.from = m_version - 1; // the version `list` was
        m_patch.previousSize = before.size();
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (stale[std::size_t(i)]) {
                m_patch.rebuilt.push_back(i);
            }
        }
        if (list.isDetached()) {
            for (qsizetype i = 0; i < before.size(); ++i) {
                if (stale[std::size_t(i)]) {
                    list[i] = make(analyses.at(i), overrides);
                }
            }
            // No reserve: growing to the exact size would move every record for a few appended ones.
            for (qsizetype i = before.size(); i < analyses.size(); ++i) {
                list.append(make(analyses.at(i), overrides));
            }
            return list;
        }
        // A list the views still hold would be copied whole by the first change and then have
        // its changed records replaced: the new list takes each record once, new or kept.
        QList<TrackMeta> next;
        next.reserve(analyses.size());
        for (qsizetype i = 0; i < analyses.size(); ++i) {
            if (i >= before.size() || stale[std::size_t(i)]) {
                next.append(make(analyses.at(i), overrides));
            } else {
                next.append(list.at(i));
            }
        }
        return next;
    }

    // Tracks were removed or reordered: the unchanged records move to their new places.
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

LibraryTracksProvider& allLibraryTracksProvider() {
    return AppRoot::current().get<LibraryTracksProvider>();
}

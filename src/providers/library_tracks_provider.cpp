#include "providers/library_tracks_provider.h"

#include "platform/app_root.h"

#include <utility>

namespace {

// Both maps hold the same storage: one is an unchanged copy of the other.
template <class V> bool sameStorage(const OrderedMap<V>& a, const OrderedMap<V>& b) {
    return a.size() == b.size() && (a.isEmpty() || &a.at(0) == &b.at(0));
}

} // namespace

LibraryTracksProvider::LibraryTracksProvider(AppRoot& root)
    : Computed<QList<TrackMeta>>([this] { return compute(); }), m_cache(root.get<AnalysisCacheNotifier>()),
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

QList<TrackMeta> LibraryTracksProvider::compute() {
    const AnalysisMap& analyses = m_cache.state();
    const OverridesMap& overrides = m_overrides.state();
    m_lastRebuilt = 0;
    QList<TrackMeta> list;
    if (!m_hasList) {
        list = build(analyses, overrides);
    } else {
        // While this runs, the base class still holds the previous list and hands it out through
        // get(); it is taken over rather than copied, and replaced by what this returns. When no
        // view keeps a copy of it, the rows that did not change are neither copied nor touched.
        m_hasList = false; // should anything throw, the next computation starts from scratch
        auto& previous = const_cast<QList<TrackMeta>&>(get());
        list = update(std::move(previous), analyses, overrides);
    }
    m_listAnalyses = analyses;
    m_listOverrides = overrides;
    m_hasList = true;
    return list;
}

TrackMeta LibraryTracksProvider::make(const AnalysisMap::Entry& entry, const OverridesMap& overrides) {
    ++m_lastRebuilt;
    return TrackMeta::fromAnalysis(entry.key, *entry.value, overrides.find(entry.key));
}

QList<TrackMeta> LibraryTracksProvider::build(const AnalysisMap& analyses, const OverridesMap& overrides) {
    QList<TrackMeta> list;
    list.reserve(analyses.size());
    for (const AnalysisMap::Entry& entry : analyses) {
        list.append(make(entry, overrides));
    }
    return list;
}

QSet<QString> LibraryTracksProvider::changedOverrides(const OverridesMap& overrides) const {
    QSet<QString> changed;
    if (sameStorage(overrides, m_listOverrides)) {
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
    if (prefix && !sameStorage(analyses, before)) {
        for (qsizetype i = 0; i < before.size(); ++i) {
            const QString& key = analyses.keyAt(i);
            const QString& old = before.keyAt(i);
            if (key.constData() != old.constData() && key != old) {
                prefix = false;
                break;
            }
        }
    }
    if (prefix) {
        const bool sameAnalyses = sameStorage(analyses, before);
        if (!sameAnalyses) {
            for (qsizetype i = 0; i < before.size(); ++i) {
                if (analyses.valueAt(i) != before.valueAt(i)) {
                    list[i] = make(analyses.at(i), overrides);
                }
            }
        }
        for (const QString& key : changed) {
            const qsizetype i = analyses.indexOf(key);
            if (i >= 0 && i < before.size() && (sameAnalyses || analyses.valueAt(i) == before.valueAt(i))) {
                list[i] = make(analyses.at(i), overrides);
            }
        }
        list.reserve(analyses.size());
        for (qsizetype i = before.size(); i < analyses.size(); ++i) {
            list.append(make(analyses.at(i), overrides));
        }
        return list;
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

#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "models/audio_analysis.h"
#include "models/track_meta.h"
#include "models/track_override.h"
#include "platform/state.h"

#include <optional>

class AppRoot;
class AnalysisCacheNotifier;
class TrackOverridesNotifier;

// The library list: one display record per analysis, in library order, each built with its
// track's override; recomputed whenever the analyses or the overrides change, so an edit shows
// at once in every view.
//
// A display record is rebuilt only when its track's analysis record or override changed; the
// others are taken from the previous computation, so editing one track of a large library does
// not rebuild all of them.
class LibraryTracksProvider : public Computed<QList<TrackMeta>> {
public:
    explicit LibraryTracksProvider(AppRoot& root);

    // How many records the last computation had to build; for tests and benchmarks.
    qsizetype lastRebuildCount() const { return m_lastRebuilt; }

private:
    struct Built {
        AnalysisPtr analysis;
        std::optional<TrackOverride> trackOverride;
        TrackMeta meta;
    };

    QList<TrackMeta> compute();

    AnalysisCacheNotifier& m_cache;
    TrackOverridesNotifier& m_overrides;
    QHash<QString, Built> m_built;
    qsizetype m_lastRebuilt = 0;
};

LibraryTracksProvider& allLibraryTracksProvider();

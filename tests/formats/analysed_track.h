#pragma once

#include "models/audio_analysis.h"
#include "platform/app_root.h"
#include "providers/analysis_cache_provider.h"

#include <QString>

// A track of the DJ's library as the engine analysed it (a rounded 128 BPM, the first beat at
// 50 ms) and not edited yet, its file on the Windows drive the DJ software's collections name.
inline void addAnalysedTrack(AppRoot& root, const QString& id, const QString& windowsPath, double duration) {
    AudioAnalysis a;
    a.track.fileName = windowsPath.section(u'\\', -1);
    a.track.filePath = windowsPath;
    a.tempo.bpm = 128;
    a.beatInterval = 60.0 / 128;
    a.firstBeat = 0.05;
    a.duration = duration;
    root.get<AnalysisCacheNotifier>().addAnalysis(id, a);
}

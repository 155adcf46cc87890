#pragma once

#include "domain/waveform_frames.h"
#include "models/audio_analysis.h"
#include "models/community_zone.h"
#include "models/track_cue.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

// Everything the expanded editor's waveform area shows, gathered by the editor on every rebuild.
struct FullWaveformInputs {
    SpectralList spectral = emptySpectralList();
    SampleList samples = emptySampleList();
    double progress = 0;
    double zoomLevel = 1;
    double scrollOffset = 0;
    double duration = 0; // seconds
    AnalysisPtr analysis;
    std::optional<double> hoverFraction;
    bool showBeatGrid = true;
    bool showCues = true;
    bool showCommunity = true;
    QList<TrackCue> cues; // sorted by position
    std::optional<QString> selectedCueId;
    std::optional<QString> hoveredCueId;
    bool editActive = false;
    std::optional<CueType> placingType;
    QList<CommunityZone> communityZones;
    double beatOffset = 0;
    double bpmAdjust = 0;
};

// Draws the waveform area of the expanded editor: zones, loop regions, beat grid, the three-band
// columns with their peak envelope, baseline, playhead, cue markers, the hover line or placing
// preview and the time axis. Pure: it reads its inputs and draws. The columns cost one pass over
// the canvas width whatever the track's length.
class FullWaveformPainter {
public:
    explicit FullWaveformPainter(FullWaveformInputs inputs) : m_in(std::move(inputs)) {}

    void paint(QPainter& painter, const QSizeF& size) const;
    // True when anything drawn may differ: lists by identity, every other input by value
    // (the duration, the analysis and the frame lists included).
    bool shouldRepaint(const FullWaveformPainter& previous) const;

    const FullWaveformInputs& inputs() const { return m_in; }

    // The text on a cue's marker: a custom cue's label when it has one (even empty), else "CUE";
    // any other type's name in capitals.
    static QString markerLabel(const TrackCue& cue);
    // "  ||" for bar, "  |" for beat, nothing for free.
    static QString snapSuffix(CueSnapMode mode);

private:
    void paintZones(QPainter& p, double w, double h) const;
    void paintLoopRegions(QPainter& p, double w, double h) const;
    void paintBeatGrid(QPainter& p, double w, double h) const;
    void paintColumns(QPainter& p, double w, double h) const;
    void paintPlayhead(QPainter& p, double w, double h) const;
    void paintCueMarkers(QPainter& p, double w, double h) const;
    void paintHoverLine(QPainter& p, double w, double h) const;
    void paintPlacingPreview(QPainter& p, double w, double h) const;
    void paintTimeAxis(QPainter& p, double w, double h) const;

    FullWaveformInputs m_in;
};

// The minimap under the zoomed editor: the whole track, one data entry per pixel column, the
// visible window outlined and the playhead. Its cost depends on the width only.
class MinimapPainter {
public:
    MinimapPainter(SpectralList spectral, SampleList samples, double playhead, double viewStart,
                   double viewWidth);

    void paint(QPainter& painter, const QSizeF& size) const;
    // The lists take part by identity, so a new track is drawn at once.
    bool shouldRepaint(const MinimapPainter& previous) const;

private:
    SpectralList m_spectral;
    SampleList m_samples;
    double m_playhead;
    double m_viewStart;
    double m_viewWidth;
};

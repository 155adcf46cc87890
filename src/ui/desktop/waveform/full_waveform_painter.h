#pragma once

#include "domain/waveform_frames.h"
#include "models/audio_analysis.h"
#include "models/community_zone.h"
#include "models/grid_marker.h"
#include "models/track_cue.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QSizeF>
#include <QStaticText>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QPainter;
template <typename T>
class QFuture;

// A part of a painter's canvas drawn once into an image and blitted on every later frame until
// what it shows changes: a playhead tick then costs an image copy instead of a pass over every
// pixel column. The widget that paints owns it and hands it to each painter it builds.
class WaveformLayerCache {
public:
    // What the picture shows. Lists take part by identity; they are held, so the address of a
    // freed list can never match a new one.
    struct Key {
        SpectralList spectral;
        SampleList samples;
        QList<TrackCue> cues;
        QList<CommunityZone> zones;
        AnalysisPtr analysis;
        QList<GridMarker> gridMarkers;
        std::optional<QString> selectedCueId;
        std::optional<QString> hoveredCueId;
        std::array<double, 10> values{}; // zoom, scroll, look, switches…
        QSize size;                      // the layer's part of the canvas, in device-independent pixels
        int top = 0;
        qreal devicePixelRatio = 1;
        bool operator==(const Key& other) const;
    };

    // The image of key's area, drawn through `draw` (into a transparent image of the area, its
    // device pixel ratio set) unless the last image was drawn for the same key.
    const QImage& image(const Key& key, const std::function<void(QImage&)>& draw);
    // The image to draw anew for `key` (of the key's size, its device pixel ratio set, its pixels
    // left as they were: the caller clears it), or null when the last image was drawn for `key`.
    // Lets the drawing run elsewhere than the call.
    QImage* stale(const Key& key);
    // The image drawn last.
    const QImage& current() const { return m_image; }

    WaveformLayerCache() = default;
    WaveformLayerCache(const WaveformLayerCache&) = default;
    WaveformLayerCache& operator=(const WaveformLayerCache&) = default;
    // Leaves its image's memory to the next cache that needs one of its size (see stale()).
    ~WaveformLayerCache();
    // Lets go of the memory kept from caches gone: the next images are new.
    static void releaseKeptImages();
    // How many times the image was drawn (not blitted).
    int redraws() const { return m_redraws; }

private:
    std::optional<Key> m_key;
    QImage m_image;
    int m_redraws = 0;
};

// Texts laid out once and kept between frames: the labels of markers, zones and the time axis
// repeat from frame to frame, and laying a text out (its fallback fonts included) costs far more
// than drawing it.
class WaveformTextCache {
public:
    // Emptied when it holds `capacity` texts.
    explicit WaveformTextCache(qsizetype capacity = 1024) : m_capacity(capacity) {}

    struct Entry {
        QStaticText text;
        double width = 0; // the advance, as QFontMetricsF::horizontalAdvance gives it
        double ascent = 0;
        double height = 0;
    };
    const Entry& get(const QString& text, const QFont& font);

private:
    QHash<QFont, QHash<QString, Entry>> m_entries; // by font, then text
    qsizetype m_count = 0;
    qsizetype m_capacity;
};

// What the waveform area keeps between frames: what lies under the columns (zones, loop regions,
// beat grid), the columns in both looks (played and not yet played), what lies over them (cue
// markers, time axis) and the texts. A playhead tick or a pointer move draws only the playhead
// and the pointer's line over these.
struct FullWaveformLayers {
    WaveformLayerCache under;
    WaveformLayerCache played;
    WaveformLayerCache unplayed;
    // What lies over the columns: the rows of marker labels along the top edge (the whole layer
    // when drawn the plain way), the rows of triangles, cue times and axis along the bottom edge,
    // and between them the columns of markers' lines, side by side.
    WaveformLayerCache over;
    WaveformLayerCache overBottom;
    WaveformLayerCache overMiddle;
    struct OverStrips {
        int topEnd = 0;     // canvas rows [0, topEnd) lie in `over`
        int bottomFrom = 0; // rows [bottomFrom, bottom edge) in `overBottom`
        struct Columns {
            int from = 0; // canvas columns [from, to) of the rows between lie in `overMiddle`
            int to = 0;
            int packedAt = 0; // from its column `packedAt` on
        };
        QList<Columns> middle;
    };
    OverStrips overStrips;
    // Labels of markers, regions, zones and the time axis: they come back after a view change.
    WaveformTextCache texts;
    // The playhead's and the pointer's times, new on most frames: kept apart so that they never
    // push the labels out, which would lay them all out again on the next view change.
    WaveformTextCache passing{64};
};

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
    QList<GridMarker> gridMarkers; // a DJ program's markers kept with the track
    // Where the columns are kept between frames; without it they are drawn on every paint.
    std::shared_ptr<FullWaveformLayers> layers;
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
    // What of a canvas of `size` may differ from what `previous` drew when the two differ only in
    // where point cues stand (a cue dragged along): the columns of each such marker, where it
    // stood and where it stands. None when anything else differs.
    std::optional<QRegion> movedMarkersRegion(const FullWaveformPainter& previous, const QSizeF& size) const;

    const FullWaveformInputs& inputs() const { return m_in; }
    // The x of every beat line the grid shows on a canvas `width` wide: the analysed grid with
    // the DJ's corrections, laid by the markers kept with the track.
    std::vector<double> beatLineXs(double width) const;

    // The text on a cue's marker: a custom cue's label when it has one (even empty), else "CUE";
    // any other type's name in capitals.
    static QString markerLabel(const TrackCue& cue);
    // "  ||" for bar, "  |" for beat, nothing for free.
    static QString snapSuffix(CueSnapMode mode);

private:
    // What lies under the columns, gathered in drawing order before any of it is written: the
    // rectangles of zones, loop regions and grid, and the texts between them.
    struct UnderShapes;
    void paintZones(UnderShapes& shapes, double w, double h, WaveformTextCache& texts) const;
    void paintLoopRegions(UnderShapes& shapes, double w, double h, WaveformTextCache& texts) const;
    void paintBeatGrid(UnderShapes& shapes, double w, double h) const;
    // Writes the under layer into `image` (its whole canvas). `plain`: every shape one after the
    // other over a cleared image; else the rows below the texts in one pass (the same pixels), on
    // a column thread when `rowsBelow` is given (it is handed that drawing, which reads `shapes`).
    static void drawUnder(QImage& image, const UnderShapes& shapes, bool plain, WaveformTextCache& texts,
                          QFuture<void>* rowsBelow);
    // The columns' looks a frame shows, those not kept drawn anew (on the layers' threads when
    // `parallel`), then blitted once drawn.
    struct ColumnLooks;
    ColumnLooks startColumns(const QPainter& p, double w, double h, FullWaveformLayers& layers,
                             bool parallel) const;
    void blitColumns(QPainter& p, ColumnLooks& looks, FullWaveformLayers& layers) const;
    // The columns and their envelope in one look, into a layer image whose top edge lies at `top`.
    void drawColumns(QImage& image, int top, double w, double h, bool played) const;
    // The columns a point cue's marker covers, over the canvas's whole height; empty when it is
    // not drawn.
    QRect markerColumns(const TrackCue& cue, const QSizeF& size) const;
    WaveformLayerCache::Key layerKey(const QPainter& p, double w, double h) const;
    void paintPlayhead(QPainter& p, double w, double h, WaveformTextCache& texts) const;
    // What lies over the columns: cue markers and the time axis, into a layer image whose top
    // edge lies at `layerTop`.
    void paintOver(QPainter& p, QImage& layer, int layerTop, double w, double h, WaveformTextCache& texts) const;
    void paintCueMarkers(QPainter& p, QImage& layer, int layerTop, double w, double h,
                         WaveformTextCache& texts) const;
    // The over layer kept as strips (FullWaveformLayers::OverStrips), drawn anew where stale, and blitted.
    void drawOverStrips(const WaveformLayerCache::Key& key, double w, double h, FullWaveformLayers& layers) const;
    static void blitOverStrips(QPainter& p, const FullWaveformLayers& layers);
    void paintHoverLine(QPainter& p, double w, double h, WaveformTextCache& texts) const;
    void paintPlacingPreview(QPainter& p, double w, double h, WaveformTextCache& texts) const;
    void paintTimeAxis(QPainter& p, double w, double h, WaveformTextCache& texts) const;

    FullWaveformInputs m_in;
};

// The minimap under the zoomed editor: the whole track, one data entry per pixel column, the
// visible window outlined and the playhead. Its cost depends on the width only.
class MinimapPainter {
public:
    MinimapPainter(SpectralList spectral, SampleList samples, double playhead, double viewStart,
                   double viewWidth, std::shared_ptr<WaveformLayerCache> bars = nullptr);

    void paint(QPainter& painter, const QSizeF& size) const;
    // The lists take part by identity, so a new track is drawn at once.
    bool shouldRepaint(const MinimapPainter& previous) const;

private:
    void drawBars(QPainter& p, double w, double h) const;

    SpectralList m_spectral;
    SampleList m_samples;
    double m_playhead;
    double m_viewStart;
    double m_viewWidth;
    std::shared_ptr<WaveformLayerCache> m_bars; // kept between frames when given
};

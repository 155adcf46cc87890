#pragma once

#include "domain/waveform_editor_math.h"
#include "models/audio_analysis.h"
#include "models/community_zone.h"
#include "models/grid_marker.h"
#include "models/track_cue.h"
#include "models/track_override.h"
#include "ui/desktop/waveform/full_waveform_painter.h"

#include <QHash>
#include <QLabel>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class AppRoot;
class CueListPanel;
class EditorControl;
class CueSaveHold;
class ExpandedWaveform;
class HoldRepeater;
class IconWidget;
class QLabel;
class QStackedLayout;
struct PlayerState;

// The middle of the editor: the full waveform and the pointer work on it. It hands every event
// to the editor and paints the painter the editor last gave it (only when that would draw
// something different).
class WaveformArea : public QWidget {
    Q_OBJECT
public:
    explicit WaveformArea(ExpandedWaveform& editor, QWidget* parent = nullptr);

    void setPainter(FullWaveformPainter painter);
    const std::optional<FullWaveformPainter>& painter() const { return m_painter; }
    int paintCount() const { return m_paints; }
    QWidget* cueTooltip() const { return m_cueTooltip; }
    QWidget* zonePopup() const { return m_zonePopup; }
    void showCueTooltip(const std::optional<TrackCue>& cue, double hoverX);
    void showZonePopup(const std::optional<CommunityZone>& zone, double hoverX);
    // Forgets the press under way: the editor ended its drag without this area seeing the end.
    void forgetPress();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    ExpandedWaveform& m_editor;
    std::optional<FullWaveformPainter> m_painter;
    std::optional<QPointF> m_pressAt;
    bool m_dragging = false;
    int m_paints = 0;
    QWidget* m_cueTooltip;
    IconWidget* m_cueTooltipIcon;
    QLabel* m_cueTooltipTitle;
    QLabel* m_cueTooltipTime;
    QLabel* m_cueTooltipNote;
    QWidget* m_zonePopup;
    IconWidget* m_zonePopupIcon;
    QLabel* m_zonePopupTitle;
    QLabel* m_zonePopupFacts;
    QLabel* m_zonePopupNote;
};

// The strip under a zoomed waveform: the whole track with the visible window; pressing or
// dragging centres the view there.
class MinimapStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 22;
    explicit MinimapStrip(AppRoot& root, QWidget* parent = nullptr);
    void setPainter(MinimapPainter painter);
    int paintCount() const { return m_paints; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void scrollTo(double x);
    AppRoot& m_root;
    std::optional<MinimapPainter> m_painter;
    int m_paints = 0;
};

// Pads A to H for the point cues, each on the pad our exports give it: a cue imported from a DJ
// program on its own pad (a memory cue on none), the others on the free pads by position. A filled
// pad seeks to its cue and selects it.
class HotCuePads : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    static constexpr int kPadCount = kHotCuePadCount;
    explicit HotCuePads(AppRoot& root, QWidget* parent = nullptr);
    // The track's cues and the grid markers kept with it, which hold pads of their own.
    void setCues(const QList<TrackCue>& cues, const QList<GridMarker>& markers, bool hasTrack);
    // The cue on pad i (0 = A), if any.
    std::optional<TrackCue> padCue(int index) const;
    // The grid marker on pad i, if any.
    std::optional<GridMarker> padMarker(int index) const;
    QRect padRect(int index) const;
    // Pad by pad (kPadCount of them), the cue on it, if any: the pads our exports give the cues
    // (hotCuePads), loops included, around the pads the markers hold.
    static QList<std::optional<TrackCue>> padCues(const QList<TrackCue>& cues, const QList<int>& held = {});

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    AppRoot& m_root;
    QList<std::optional<TrackCue>> m_pads = QList<std::optional<TrackCue>>(kPadCount);
    QList<std::optional<GridMarker>> m_markers = QList<std::optional<GridMarker>>(kPadCount);
    bool m_hasTrack = false;
};

// The expanded waveform editor: toolbar, placing bar, waveform area, minimap, hot-cue pads and
// the cue list panel; its own state (display switches, the working beat-grid correction, tap
// tempo, hover and drag) lives here and is discarded when the panel closes.
//
// A player position tick repaints the waveform area and the minimap only; the toolbar, pads and
// cue list are refreshed when what they show changes.
class ExpandedWaveform : public QWidget {
    Q_OBJECT
public:
    static constexpr int kToolbarHeight = 28;
    static constexpr int kPlacingBarHeight = 24;
    static constexpr std::chrono::milliseconds kTapReset{3000};

    explicit ExpandedWaveform(AppRoot& root, QWidget* parent = nullptr);
    ~ExpandedWaveform() override;

    // ---- the editor's state ----
    bool showCommunity() const { return m_showCommunity; }
    bool showBeats() const { return m_showBeats; }
    bool showCues() const { return m_showCues; }
    double beatOffset() const { return m_beatOffset; }
    double bpmAdjust() const { return m_bpmAdjust; }
    bool tapMode() const { return m_tapMode; }
    int tapCount() const { return m_tap.count(); }
    std::optional<double> tappedBpm() const { return m_tappedBpm; }
    std::optional<double> hoverFraction() const { return m_hoverFraction; }
    const std::optional<QString>& draggingCueId() const { return m_draggingCueId; }
    const std::optional<CommunityZone>& hoveredZone() const { return m_hoveredZone; }

    // ---- what it shows ----
    QWidget* loadingView() const { return m_loading; }
    QWidget* emptyView() const { return m_empty; }
    QWidget* editorView() const { return m_editor; }
    QWidget* toolbar() const { return m_toolbar; }
    QWidget* placingBar() const { return m_placingBar; }
    QLabel* placingText() const { return m_placingText; }
    QLabel* placingKeys() const { return m_placingKeys; }
    QLabel* placingSnap() const { return m_placingSnap; }
    EditorControl* placingCancel() const { return m_placingCancel; }
    WaveformArea* area() const { return m_area; }
    MinimapStrip* minimap() const { return m_minimap; }
    HotCuePads* pads() const { return m_pads; }
    CueListPanel* cueListPanel() const { return m_cueList; }
    // A toolbar control by name: "community", "zoneCount", "beats", "bpmDown", "bpmReadout",
    // "bpmUp", "offsetDown", "offsetReadout", "offsetUp", "tap", "tapClose", "cues", "cueCount",
    // "cueType:<id>", "snap", "cancel", "facts", "fit", "zoomOut", "zoomReadout", "zoomIn",
    // "panelToggle", "close", "source".
    EditorControl* control(const QString& name) const { return m_controls.value(name); }
    HoldRepeater& holdRepeater() const { return *m_hold; }
    int toolbarRefreshCount() const { return m_toolbarRefreshes; }
    void setTapResetInterval(std::chrono::milliseconds interval) { m_tapTimer.setInterval(interval); }

    // ---- commands ----
    // True when the key (a Qt::Key) does something in the present state.
    bool handlesKey(int key) const;
    bool handleKey(int key, Qt::KeyboardModifiers modifiers = {});
    // How many beats Shift with an arrow key seeks by: four bars.
    static constexpr int kShiftSeekBeats = 16;
    void onTapBeat();
    // A nudge button's step, made by the input event stamped `inputAt`.
    void nudge(double bpmDelta, double offsetDelta, quint64 inputAt);
    void resetBpm();
    void resetOffset();

    // ---- pointer work, in the area's coordinates ----
    void handleTap(QPointF position);
    void handleRightClick(QPointF position, QPoint globalPosition);
    void handleDragStart(QPointF position);
    void handleDragUpdate(QPointF position);
    void handleDragEnd();
    void handleHover(QPointF position);
    void handleExit();
    void handleWheel(double qtDeltaY, bool shiftHeld, QPointF position);

    // The bpm snapping works with and the grid it snaps to.
    std::optional<BeatGrid> snapGrid() const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildToolbar();
    void buildPlacingBar();
    void refreshAll();
    void refreshPosition();
    void refreshCues();
    void refreshToolbar();
    void refreshPlacingBar();
    void refreshArea();
    void refreshMinimap();
    void loadTrackValues();
    // The stored override changed: an edit made elsewhere (an import, an undo, another view)
    // becomes the working value unless the editor's own change waits to be written.
    void storedValuesChanged();
    // The track's override with the working beat-grid values in it: what the grid, the readouts
    // and the facts show, and what is written once the values settle.
    TrackOverride workingOverride() const;
    void beatValuesChanged(std::optional<quint64> inputAt = std::nullopt);
    void setTapMode(bool on);
    void togglePlacing(CueType type);
    // Places the type being placed at a time of the track (a click's, or the playhead's for
    // Enter), snapped as the snap mode says; the placing goes on. A loop placed at the playhead
    // spans its default length.
    void placeAt(qint64 timeMs, bool atPlayhead = false);
    // The end of a loop of the default length (four beats at the tempo in use) from its start,
    // inside the track; none without a tempo.
    std::optional<qint64> defaultLoopEnd(qint64 startMs) const;
    // Ends a cue drag whose end the area cannot see: the button went up elsewhere, or the editor
    // was hidden, lost the focus or the track.
    void loseDrag();
    QCoro::Task<> openCueMenu(QPointF position, QPoint globalPosition);

    const PlayerState& player() const;
    std::optional<QString> trackId() const;
    AnalysisPtr analysis() const;
    qint64 durationMs() const;
    double playheadFraction() const;
    waveform_editor::PointerMapping mapping() const;
    std::optional<QString> hitTestCue(double f) const;

    AppRoot& m_root;
    // Display switches and working values (not stored; afresh with every opening).
    bool m_showCommunity = true;
    bool m_showBeats = true;
    bool m_showCues = true;
    double m_beatOffset = 0;
    double m_bpmAdjust = 0;
    QList<GridMarker> m_gridMarkers; // the DJ program's markers kept with the track
    std::optional<QString> m_lastTrackId;
    bool m_loadedOnce = false;
    std::optional<double> m_hoverFraction;
    std::optional<QString> m_draggingCueId;
    // The store is written once the drag ends, not on every move.
    std::unique_ptr<CueSaveHold> m_dragSaveHold;
    std::optional<CommunityZone> m_hoveredZone;
    bool m_tapMode = false;
    waveform_editor::TapTempo m_tap;
    QTimer m_tapTimer;
    std::optional<double> m_tappedBpm;
    HoldRepeater* m_hold;

    // Derived once per refresh and kept, so a position tick reuses the same lists.
    QList<TrackCue> m_cues;
    QList<CommunityZone> m_zones;
    // The columns of the area and the minimap, kept between frames (redrawn when the view changes).
    std::shared_ptr<FullWaveformLayers> m_areaLayers = std::make_shared<FullWaveformLayers>();
    std::shared_ptr<WaveformLayerCache> m_minimapBars = std::make_shared<WaveformLayerCache>();

    QStackedLayout* m_stack;
    QWidget* m_loading;
    QLabel* m_loadingText;
    QLabel* m_empty;
    QWidget* m_editor;
    QWidget* m_toolbar;
    QWidget* m_placingBar;
    QLabel* m_placingText;
    QLabel* m_placingKeys;
    QLabel* m_placingSnap;
    EditorControl* m_placingCancel;
    QWidget* m_placingIcon;
    WaveformArea* m_area;
    MinimapStrip* m_minimap;
    HotCuePads* m_pads;
    CueListPanel* m_cueList;
    QHash<QString, EditorControl*> m_controls;
    int m_toolbarRefreshes = 0;
};

#pragma once

#include "models/track_cue.h"
#include "platform/state.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class AppRoot;
class CueService;
class QTimer;

// A value that changes on every change of the cue store, so that views and computed values that
// depend on the store recompute even when the counts stay the same (a moved cue).
struct CueServiceState {
    int totalCues = 0;
    int totalPairs = 0;
    int version = 0;

    bool operator==(const CueServiceState&) const = default;
};

// The editor's way to change cues: every change goes to the cue store, and the cues of a changed
// track are shared with the community two seconds after that track's last change (one timer per
// track, so a drag of many moves makes one upload of the final positions).
//
// The upload itself is a seam that the program fills with the community client at start-up
// (installWaveformShellHooks); without it nothing is sent. Changes made through the store directly (imports) refresh the state but upload nothing.
class CueServiceNotifier : public Notifier<CueServiceState> {
    Q_OBJECT
public:
    // (the track's cues sorted by position, the fingerprint) → whether the community took them.
    using UploadCues = std::function<QCoro::Task<bool>(QList<TrackCue> cues, QString fingerprint)>;

    static constexpr std::chrono::milliseconds kUploadDelay{2000};

    explicit CueServiceNotifier(AppRoot& root);
    // Pending uploads are dropped, not sent early.
    ~CueServiceNotifier() override;

    TrackCue addCue(qint64 positionMs, const QString& trackId, CueType type,
                    std::optional<QString> label = std::nullopt, std::optional<QString> note = std::nullopt,
                    CueSnapMode snapMode = CueSnapMode::free,
                    std::optional<qint64> endPositionMs = std::nullopt);
    bool updateCue(const TrackCue& cue);
    bool removeCue(const QString& cueId);
    bool moveCue(const QString& cueId, qint64 newPositionMs);
    // Schedules no upload of its own.
    void removeAllCuesForTrack(const QString& trackId);

    void setUploadCues(UploadCues upload) { m_upload = std::move(upload); }
    void setUploadDelay(std::chrono::milliseconds delay) { m_uploadDelay = delay; }
    bool hasPendingUpload(const QString& trackId) const { return m_timers.contains(trackId); }

private:
    void onStoreChanged();
    void scheduleUpload(const QString& trackId);
    QCoro::Task<> upload(QString trackId);

    CueService& m_store;
    QMetaObject::Connection m_listener;
    QHash<QString, QTimer*> m_timers;
    UploadCues m_upload;
    std::chrono::milliseconds m_uploadDelay = kUploadDelay;
};

// A track's cues as every view shows them: a new list sorted by position. Views that show it
// watch the CueServiceNotifier, which changes after every change of the store.
QList<TrackCue> trackCues(AppRoot& root, const QString& trackId);

enum class CueEditMode { none, placing, moving };

// What the user is doing in the expanded editor, shared by the editor, its painter and the cue
// list panel. The placing type is set only by startPlacing and cleared only by cancel.
struct CueEditState {
    CueEditMode mode = CueEditMode::none;
    std::optional<CueType> placingType;
    CueSnapMode snapMode = CueSnapMode::free;
    std::optional<QString> selectedCueId;
    std::optional<QString> hoveredCueId;

    bool operator==(const CueEditState&) const = default;
};

class CueEditNotifier : public Notifier<CueEditState> {
    Q_OBJECT
public:
    explicit CueEditNotifier(AppRoot&) {}

    void startPlacing(CueType type);
    void cycleSnapMode();
    void selectCue(const QString& cueId);
    void startMoving(const QString& cueId);
    void deselect();
    // No new state when the id is the one already hovered (none included).
    void hoverCue(const std::optional<QString>& cueId);
    // Back to no mode; only the snap mode stays.
    void cancel();
};

// Whether the cue list panel stands at the editor's right edge; not kept across runs.
class CueListPanelVisibleHolder : public StateHolder<bool> {
    Q_OBJECT
public:
    explicit CueListPanelVisibleHolder(AppRoot&) : StateHolder(false) {}
};

// "CueEditMode.placing".
QString cueEditModeText(CueEditMode mode);

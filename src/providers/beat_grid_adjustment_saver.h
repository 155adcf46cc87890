#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

#include "models/track_override.h"
#include "models/undo_action.h"

#include <chrono>
#include <functional>
#include <optional>

class AppRoot;

// Writes the editor's beat-grid correction of a track (offset and BPM adjustment) to the track's
// override and offers it to the community, once the changes settle. Holding a nudge button makes
// sixteen changes a second; the screen follows every one, but the override store (rewritten whole)
// and the network get only the settled value: 500 ms after the last change, at the end of a long
// press, and at once when the track changes, the panel closes or the window closes. Each settled
// value is written and sent once, for the track it was made on.
//
// Nudges within half a second of each other are one undo step, timed by the DJ's input events
// rather than by when they were handled: a settled value is written at once, but a nudge of the
// same track that follows the last one within the half second joins that value's step, as long as
// the step is still the newest. So a press that ends a hold, or a timer that fired while a busy
// window had not yet handled the next click, never splits what the DJ did in one go.
class BeatGridAdjustmentSaver : public QObject {
    Q_OBJECT
public:
    // (fingerprint, beat offset, BPM adjustment, analysed BPM) → accepted.
    using SubmitCorrection = std::function<QCoro::Task<bool>(QString fingerprint, double beatOffset,
                                                             double bpmAdjust, double originalBpm)>;

    static constexpr std::chrono::milliseconds kSettleDelay{500};

    explicit BeatGridAdjustmentSaver(AppRoot& root);
    ~BeatGridAdjustmentSaver() override;

    // A new working value; a pending value of another track is settled first. `inputAt` is the
    // timestamp (ms) of the input event that made it, none for a change that is no nudge.
    void changed(const QString& trackId, double beatOffset, double bpmAdjust,
                 std::optional<quint64> inputAt = std::nullopt);
    // Writes and sends the pending value now, if there is one. `inputAt`: the input that ended the
    // nudging (a long press released), which the next nudge's half second counts from.
    void settleNow(std::optional<quint64> inputAt = std::nullopt);
    // The same, awaiting the override write (the window's close).
    QCoro::Task<> flush();
    bool hasPending() const { return m_pending.has_value(); }

    void setSettleDelay(std::chrono::milliseconds delay) { m_timer.setInterval(delay); }
    void setSubmitCorrection(SubmitCorrection submit) { m_submit = std::move(submit); }

private:
    struct Pending {
        QString trackId;
        double beatOffset = 0;
        double bpmAdjust = 0;
        std::optional<quint64> firstInputAt;
        std::optional<quint64> lastInputAt;
    };
    // The undo step of the last written value, which a nudge close enough after it joins.
    struct WrittenStep {
        QString trackId;
        TrackOverride before; // the override before the step's first nudge
        UndoAction action;
        std::optional<quint64> lastInputAt;
    };
    QCoro::Task<> commit(Pending pending);
    bool joinsWrittenStep(const Pending& pending) const;

    AppRoot& m_root;
    QTimer m_timer;
    std::optional<Pending> m_pending;
    std::optional<WrittenStep> m_written;
    SubmitCorrection m_submit;
};

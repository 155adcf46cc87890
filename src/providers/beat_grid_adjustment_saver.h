#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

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
class BeatGridAdjustmentSaver : public QObject {
    Q_OBJECT
public:
    // (fingerprint, beat offset, BPM adjustment, analysed BPM) → accepted.
    using SubmitCorrection = std::function<QCoro::Task<bool>(QString fingerprint, double beatOffset,
                                                             double bpmAdjust, double originalBpm)>;

    static constexpr std::chrono::milliseconds kSettleDelay{500};

    explicit BeatGridAdjustmentSaver(AppRoot& root);
    ~BeatGridAdjustmentSaver() override;

    // A new working value; a pending value of another track is settled first.
    void changed(const QString& trackId, double beatOffset, double bpmAdjust);
    // Writes and sends the pending value now, if there is one.
    void settleNow();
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
    };
    QCoro::Task<> commit(Pending pending);

    AppRoot& m_root;
    QTimer m_timer;
    std::optional<Pending> m_pending;
    SubmitCorrection m_submit;
};

#pragma once

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PlaybackBackend;

// The short preview of one detection card, on a player of its own made at the first preview and
// kept until the card goes. A local file starts at a third of its length (once the player has
// told the length, waited for at most `durationWait`); a stream starts at its beginning. Each
// start is stopped `length` later, unless the user stopped it or started another one meanwhile:
// a stop ends only the preview it was scheduled for.
class DetectionPreviewPlayer : public QObject {
    Q_OBJECT
public:
    using PlayerFactory = std::function<std::unique_ptr<PlaybackBackend>()>;

    explicit DetectionPreviewPlayer(PlayerFactory makePlayer, QObject* parent = nullptr);
    ~DetectionPreviewPlayer() override;

    bool isPreviewing() const { return m_previewing; }
    PlaybackBackend* player() const { return m_player.get(); }

    // A source beginning with "http" opens as a stream, anything else as a local file. A failure
    // is logged and leaves the preview stopped.
    QCoro::Task<> start(QString source);
    QCoro::Task<> stop();

    void setLength(std::chrono::milliseconds length) { m_length = length; }
    void setDurationWait(std::chrono::milliseconds wait) { m_durationWait = wait; }

    static constexpr double kVolume = 0.75;

Q_SIGNALS:
    void previewingChanged(bool previewing);
    // Internal: the player told the length, or the wait for it ended.
    void durationWaitEnded();

private:
    void setPreviewing(bool previewing);

    PlayerFactory m_makePlayer;
    std::unique_ptr<PlaybackBackend> m_player;
    std::chrono::milliseconds m_length{6000};
    std::chrono::milliseconds m_durationWait{1000};
    std::optional<std::chrono::milliseconds> m_duration;
    quint64 m_generation = 0;
    bool m_previewing = false;
};

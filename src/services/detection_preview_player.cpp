/*
 * Plays a short stretch of one source and stops it by timer. start makes the player once, opens
 * the source, moves a local file to its starting point, sets the volume, plays and schedules stop.
 * Each start and each stop raises m_generation, so a timer or a start resumed after an await can
 * tell whether its preview is still the current one. As the object may go during an await, a
 * QPointer is tested before members are used again.
 */
#include "services/detection_preview_player.h"

#include "domain/detection_rules.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/mpv_playback_backend.h"
#include "platform/signal_wait.h"

#include <QPointer>
#include <QTimer>

#include <exception>

DetectionPreviewPlayer::DetectionPreviewPlayer(PlayerFactory makePlayer, QObject* parent)
    : QObject(parent), m_makePlayer(std::move(makePlayer)) {}

DetectionPreviewPlayer::~DetectionPreviewPlayer() = default;

QCoro::Task<> DetectionPreviewPlayer::start(QString source) {
    const QPointer<DetectionPreviewPlayer> self(this);
    const quint64 generation = ++m_generation;
    try {
        if (!m_player) {
            m_player = m_makePlayer();
            connect(m_player.get(), &PlaybackBackend::durationChanged, this, [this](std::chrono::milliseconds d) {
                m_duration = d;
                Q_EMIT durationWaitEnded();
            });
        }
        PlaybackBackend* player = m_player.get();
        // The player is reused, so the length of the previous source must not pass for this one's.
        m_duration.reset();
        if (source.startsWith(QLatin1String("http"))) {
            co_await player->openUrl(source);
        } else {
            // The wait starts before the file opens: the length may be told while it loads.
            QCoro::Task<std::optional<std::tuple<>>> told = signalOrDestroyed(this, &DetectionPreviewPlayer::durationWaitEnded);
            // A catch block cannot contain co_await, so the exception is kept and rethrown once
            // the wait has been settled.
            std::exception_ptr failed;
            try {
                co_await player->openFile(source);
            } catch (...) {
                failed = std::current_exception();
            }
            if (!self) {
                co_return;
            }
            if (failed) {
                // Settles the wait so it ends before its frame goes.
                Q_EMIT durationWaitEnded();
                co_await told;
                std::rethrow_exception(failed);
            }
            // If the length came while the file was opening, the wait has already ended and needs
            // no timer.
            if (!m_duration) {
                QTimer::singleShot(m_durationWait, this, [this, generation] {
                    // A timer left from an earlier start must not cut short the wait of a later
                    // one.
                    if (generation == m_generation) {
                        Q_EMIT durationWaitEnded();
                    }
                });
            }
            co_await told;
            if (!self) {
                co_return;
            }
            // Without a length in time there is no seek, and the file plays from where it opened.
            if (m_duration) {
                const qint64 seconds = detectionPreviewStartSeconds(m_duration->count());
                co_await player->seek(std::chrono::milliseconds(seconds * 1000));
            }
        }
        if (!self) {
            co_return;
        }
        co_await player->setVolume(kVolume);
        // A stop or another start during the awaits has raised the number; going on would play a
        // preview that was already ended or replaced.
        if (!self || generation != m_generation) {
            co_return;
        }
        setPreviewing(true);
        fireAndForget(player->play(), "[DetectionCard] play");
        QTimer::singleShot(m_length, this, [this, generation] {
            if (m_previewing && generation == m_generation) {
                fireAndForget(stop(), "[DetectionCard] stop");
            }
        });
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("[DetectionCard] Preview error: ") + QString::fromUtf8(e.what()));
        if (self) {
            setPreviewing(false);
        }
    }
}

QCoro::Task<> DetectionPreviewPlayer::stop() {
    const QPointer<DetectionPreviewPlayer> self(this);
    // Raised before the await, so a start still opening its source gives up at its check and stop
    // timers already set do nothing.
    ++m_generation;
    if (m_player) {
        co_await m_player->stop();
    }
    if (self) {
        setPreviewing(false);
    }
}

// Signals real changes only: a start over a running preview does not announce true a second time.
void DetectionPreviewPlayer::setPreviewing(bool previewing) {
    if (m_previewing != previewing) {
        m_previewing = previewing;
        Q_EMIT previewingChanged(previewing);
    }
}

/*
 * Plays sound through libmpv and turns its events into Qt signals. Calls that need a player go
 * through start(), which makes it on first use, and then send it commands; libmpv answers later,
 * through a wakeup that queues drainEvents() on this object's thread. drainEvents() keeps the
 * shared state (loaded, paused, at the end, position) in step with the player, and updatePlaying()
 * derives the playing signal from it. An opening waits in load() until finishLoad() emits the
 * outcome under that load's generation number.
 */
#include "platform/mpv_playback_backend.h"

#include "platform/app_root.h"
#include "platform/debug_console.h"
#include "platform/mpv_library.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QUrl>
#include <QCoro/QCoroSignal>

#include <clocale>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// start() hands these to observeProperty, and they come back as reply_userdata, by which
// drainEvents() tells the properties apart.
enum PropertyId : quint64 { kTimePos = 1, kDuration, kPause, kEofReached };

// A stream that never answers must not hold the player's callers for ever.
constexpr std::chrono::seconds kLoadTimeout{30};

std::runtime_error mpvError(const char* what, int code) {
    return std::runtime_error(std::string(what) + ": " + mpv().errorString(code));
}

// Rounds to the nearest millisecond and lifts negative times to zero: 1.2346 becomes 1235 ms,
// -0.02 becomes 0.
std::chrono::milliseconds toMs(double seconds) {
    return std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0));
}

} // namespace

// An empty answer leaves the choice of output to libmpv. "pulse" passes; "pcm:file=x" fails on its
// colon, and "pcm" alone fails as a file writer.
QString configuredAudioOutput() {
    const QString name = qEnvironmentVariable("MIREVO_AUDIO_OUTPUT").trimmed();
    // A name alone (mpv's output options can write files: "pcm:file=..."), and none of the outputs
    // that write a file even without options.
    static const QRegularExpression plainName(QStringLiteral("^[a-z0-9_]+$"));
    const bool writesFile = name == u"pcm" || name == u"lavc";
    if (name.isEmpty() || (plainName.match(name).hasMatch() && !writesFile)) {
        return name;
    }
    debugLog(QStringLiteral("[Player] MIREVO_AUDIO_OUTPUT ignorado: no es un nombre de salida de audio"));
    return {};
}

// The environment is read anew for each backend made, not once for the factory.
PlaybackBackendFactory::PlaybackBackendFactory(AppRoot&)
    : create([] { return std::make_unique<MpvPlaybackBackend>(configuredAudioOutput()); }) {}

MpvPlaybackBackend::MpvPlaybackBackend(const QString& audioOutput, QObject* parent)
    : PlaybackBackend(parent), m_audioOutput(audioOutput) {
    // Single shot, so a burst of position changes gives one signal: the first change starts the
    // timer, and when it fires m_position already holds the latest.
    m_positionTimer.setSingleShot(true);
    m_positionTimer.setInterval(kPositionIntervalMs);
    connect(&m_positionTimer, &QTimer::timeout, this, [this] { Q_EMIT positionChanged(m_position); });
}

// Does nothing once a player exists. When it throws because the player could not be made or
// initialised, m_mpv is null, so the next call tries again from the beginning.
void MpvPlaybackBackend::start() {
    if (m_mpv) {
        return;
    }
    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    m_mpv = mpv().create();
    if (!m_mpv) {
        throw std::runtime_error("libmpv could not be created");
    }
    // Set before initialize, since libmpv takes some of these only then. "idle" keeps the player
    // alive with no file loaded, and "keep-open" holds a finished file instead of unloading it,
    // which play() relies on to start it over. The network timeout of 20 seconds lies below
    // kLoadTimeout, so libmpv can report a silent server with its own error first.
    const std::pair<const char*, const char*> options[] = {
        {"config", "no"},   {"load-scripts", "no"}, {"ytdl", "no"},        {"input-default-bindings", "no"},
        {"video", "no"},    {"terminal", "no"},     {"idle", "yes"},       {"keep-open", "yes"},
        {"network-timeout", "20"},
        // The scripts libmpv loads on its own draw on a video window this player never has; each
        // starts a thread of its own and would only take cores from the window.
        {"osc", "no"}, {"load-stats-overlay", "no"}, {"load-console", "no"}, {"load-auto-profiles", "no"},
    };
    for (const auto& [name, value] : options) {
        mpv().setOptionString(m_mpv, name, value);
    }
    if (!m_audioOutput.isEmpty()) {
        mpv().setOptionString(m_mpv, "ao", m_audioOutput.toUtf8().constData());
    }
    if (const int rc = mpv().initialize(m_mpv); rc < 0) {
        // The handle is cleared as well as destroyed, or the destructor would destroy it a second
        // time.
        mpv().terminateDestroy(m_mpv);
        m_mpv = nullptr;
        throw mpvError("libmpv could not be initialised", rc);
    }
    // The formats fix what drainEvents() may cast the data to: a double for the two times, an int
    // for the two flags.
    mpv().observeProperty(m_mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv().observeProperty(m_mpv, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv().observeProperty(m_mpv, kPause, "pause", MPV_FORMAT_FLAG);
    mpv().observeProperty(m_mpv, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
    setPaused(true);

    // Called on one of mpv's threads: only hand the work over to ours.
    mpv().setWakeupCallback(
        m_mpv,
        [](void* self) {
            // Queued even when a wakeup comes on our own thread: libmpv forbids calling it from
            // within this callback, and drainEvents() does so at once.
            QMetaObject::invokeMethod(static_cast<MpvPlaybackBackend*>(self), &MpvPlaybackBackend::drainEvents,
                                      Qt::QueuedConnection);
        },
        this);
}

MpvPlaybackBackend::~MpvPlaybackBackend() {
    if (m_loadPending) {
        finishLoad(QStringLiteral("the player was released"));
    }
    if (m_mpv) {
        // Taken away first, so that no thread of libmpv queues work for this object while it is
        // being destroyed.
        mpv().setWakeupCallback(m_mpv, nullptr, nullptr);
        mpv().terminateDestroy(m_mpv);
    }
}

QCoro::Task<> MpvPlaybackBackend::openFile(QString path) {
    const QFileInfo info(path);
    if (!info.isAbsolute() || !info.exists() || !info.isFile()) {
        throw std::runtime_error("not a playable file: " + path.toStdString());
    }
    start();
    // The title is a property of the player, not of the file, so one set by an earlier openUrl()
    // would otherwise stay.
    mpv().setPropertyString(m_mpv, "force-media-title", "");
    co_await load(info.absoluteFilePath());
}

QCoro::Task<> MpvPlaybackBackend::openUrl(QString url, std::optional<MediaDescription> description) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // Only web addresses with a host go on to libmpv, whose loadfile would also take local paths
    // and other protocols.
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        parsed.host().isEmpty()) {
        throw std::runtime_error("not a playable address: " + url.toStdString());
    }
    start();
    // Held in a variable because libmpv is given a bare pointer into it. Without a description it
    // is empty, which clears the title before.
    const QByteArray title = description ? description->title.toUtf8() : QByteArray();
    mpv().setPropertyString(m_mpv, "force-media-title", title.constData());
    co_await load(parsed.toString(QUrl::FullyEncoded));
}

QCoro::Task<> MpvPlaybackBackend::load(QString target) {
    // Must come before the generation is raised: if load 1 is still waiting when load 2 arrives,
    // the signal has to carry 1, so that the first caller gets the error and not the second.
    if (m_loadPending) {
        finishLoad(QStringLiteral("replaced by a newer load"));
    }
    const quint64 generation = ++m_loadGeneration;
    m_loadPending = true;
    m_loadStarted = false;
    m_loaded = false;
    m_atEnd = false;
    m_heldPosition.reset();
    // Opening only loads; play() starts it.
    setPaused(true);
    updatePlaying();
    const QByteArray utf8 = target.toUtf8();
    command({"loadfile", utf8.constData(), "replace"});
    // The outcome is not missed between the command and the wait: drainEvents() emits it from the
    // event loop, which gets no turn on this thread before co_await.
    while (true) {
        const auto finished = co_await qCoro(this, &MpvPlaybackBackend::loadFinished,
                                             std::chrono::duration_cast<std::chrono::milliseconds>(kLoadTimeout));
        if (!finished) {
            // A newer load may have begun meanwhile, and its pending flag is not this one's to
            // clear.
            if (generation == m_loadGeneration) {
                m_loadPending = false;
            }
            throw std::runtime_error("loading timed out");
        }
        const auto& [finishedGeneration, error] = *finished;
        // The outcome of another load; keep waiting for our own, with the timeout counted afresh.
        if (finishedGeneration != generation) {
            continue;
        }
        if (!error.isEmpty()) {
            throw std::runtime_error(error.toStdString());
        }
        co_return;
    }
}

QCoro::Task<> MpvPlaybackBackend::play() {
    start();
    if (m_atEnd) {
        // keep-open holds a finished file at its end; playing it again starts it over.
        command({"seek", "0", "absolute"});
        // Cleared without waiting for libmpv's eof-reached event, so that updatePlaying() below
        // can already report playing.
        m_atEnd = false;
    }
    setPaused(false);
    updatePlaying();
    co_return;
}

QCoro::Task<> MpvPlaybackBackend::pause() {
    if (m_mpv) { // else nothing was ever loaded
        setPaused(true);
    }
    updatePlaying();
    co_return;
}

QCoro::Task<> MpvPlaybackBackend::stop() {
    // Ends the wait in load(), whose caller gets "stopped" as an error.
    if (m_loadPending) {
        finishLoad(QStringLiteral("stopped"));
    }
    if (m_mpv) { // else nothing was ever loaded
        command({"stop"});
    }
    // Reset here and not left to the end-of-file event, so that the playing signal changes before
    // stop() returns.
    m_loaded = false;
    m_atEnd = false;
    m_position = std::chrono::milliseconds(0);
    m_heldPosition.reset();
    updatePlaying();
    co_return;
}

QCoro::Task<> MpvPlaybackBackend::seek(std::chrono::milliseconds position) {
    start();
    // libmpv takes seconds as text: 1500 ms is sent as "1.500".
    const QByteArray seconds = QByteArray::number(static_cast<double>(position.count()) / 1000.0, 'f', 3);
    command({"seek", seconds.constData(), "absolute"});
    m_atEnd = false;
    m_position = position;
    // While paused, the asked position stands in for the times libmpv reports, which may differ a
    // little from it. It is let go when playback resumes, or on a new load or a stop.
    m_heldPosition = m_paused ? std::optional(position) : std::nullopt;
    Q_EMIT positionChanged(m_position);
    co_return;
}

QCoro::Task<> MpvPlaybackBackend::setVolume(double volume) {
    start();
    // libmpv counts volume in percent: 0.35 becomes 35, and 1.7 is held to 100.
    double percent = std::clamp(volume, 0.0, 1.0) * 100.0;
    if (const int rc = mpv().setProperty(m_mpv, "volume", MPV_FORMAT_DOUBLE, &percent); rc < 0) {
        throw mpvError("setting the volume failed", rc);
    }
    co_return;
}

// Needs a player. libmpv finds the end of the arguments by the null pointer added here; the first
// argument, the command's name, opens the error text.
void MpvPlaybackBackend::command(std::initializer_list<const char*> args) {
    std::vector<const char*> argv(args);
    argv.push_back(nullptr);
    if (const int rc = mpv().command(m_mpv, argv.data()); rc < 0) {
        throw mpvError(argv.front(), rc);
    }
}

// m_paused changes at once, ahead of libmpv's own pause event. The playing signal is left to the
// callers, which can change other state first.
void MpvPlaybackBackend::setPaused(bool paused) {
    int flag = paused ? 1 : 0;
    mpv().setProperty(m_mpv, "pause", MPV_FORMAT_FLAG, &flag);
    m_paused = paused;
    if (!paused) {
        m_heldPosition.reset();
    }
}

// Signals only real changes, so it may be called after any change of the three flags, even when
// the result stays the same.
void MpvPlaybackBackend::updatePlaying() {
    const bool playing = m_loaded && !m_paused && !m_atEnd;
    if (playing != m_playing) {
        m_playing = playing;
        Q_EMIT playingChanged(playing);
    }
}

void MpvPlaybackBackend::finishLoad(const QString& error) {
    // Cleared before the signal, since whoever it wakes may begin another load.
    m_loadPending = false;
    Q_EMIT loadFinished(m_loadGeneration, error);
}

void MpvPlaybackBackend::drainEvents() {
    // One wakeup can stand for several events, so they are taken until none is left; the zero
    // timeout keeps the call from blocking. An event's data lasts only until the next waitEvent.
    while (m_mpv) {
        mpv_event* event = mpv().waitEvent(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            break;
        }
        switch (event->event_id) {
        case MPV_EVENT_START_FILE:
            m_loadStarted = true;
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            // The next time-pos tells where playback landed, and is treated apart below.
            m_restarting = true;
            break;
        case MPV_EVENT_FILE_LOADED:
            m_loaded = true;
            if (m_loadPending) {
                finishLoad({});
            }
            updatePlaying();
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<mpv_event_end_file*>(event->data);
            // The end of the file a load replaced comes before the new file starts.
            if (m_loadPending && !m_loadStarted) {
                break;
            }
            // Only the error reason brings an error code; a normal end or a stop leaves the text
            // empty.
            const QString error = end->reason == MPV_END_FILE_REASON_ERROR
                                      ? QString::fromUtf8(mpv().errorString(end->error))
                                      : QString();
            m_loaded = false;
            updatePlaying();
            // A waiting load gets the failure through its own exception, and playbackError is kept
            // for files that had already loaded. A load must be finished even without an error, or
            // its caller would wait for the timeout.
            if (m_loadPending) {
                finishLoad(error.isEmpty() ? QStringLiteral("the media ended while loading") : error);
            } else if (!error.isEmpty()) {
                Q_EMIT playbackError(error);
            }
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<mpv_event_property*>(event->data);
            // A property that has no value at the moment, such as the time with no file loaded,
            // comes without data.
            const bool present = property->format != MPV_FORMAT_NONE && property->data;
            switch (event->reply_userdata) {
            case kTimePos:
                if (present) {
                    m_position = m_paused && m_heldPosition ? *m_heldPosition
                                                            : toMs(*static_cast<double*>(property->data));
                    if (std::exchange(m_restarting, false)) {
                        // Where a seek landed is shown at once, not a tick later.
                        m_positionTimer.stop();
                        Q_EMIT positionChanged(m_position);
                        Q_EMIT playheadSettled();
                    } else if (!m_positionTimer.isActive()) {
                        // Not restarted while it runs: changes arriving faster than the interval
                        // would put the signal off again and again.
                        m_positionTimer.start();
                    }
                }
                break;
            case kDuration:
                if (present) {
                    Q_EMIT durationChanged(toMs(*static_cast<double*>(property->data)));
                }
                break;
            case kPause:
                if (present) {
                    // libmpv can pause by itself, as it does when keep-open holds a file at its
                    // end.
                    m_paused = *static_cast<int*>(property->data) != 0;
                    if (!m_paused) {
                        m_heldPosition.reset();
                    }
                    updatePlaying();
                }
                break;
            case kEofReached: {
                const bool atEnd = present && *static_cast<int*>(property->data) != 0;
                if (atEnd && !m_atEnd && m_loaded) {
                    // Set before completed() goes out, so that a slot calling play() finds the end
                    // and starts the file over. It also keeps a repeated event from completing the
                    // file twice.
                    m_atEnd = true;
                    updatePlaying();
                    Q_EMIT completed();
                } else if (!atEnd) {
                    m_atEnd = false;
                }
                break;
            }
            default:
                break;
            }
            break;
        }
        default:
            break;
        }
    }
}

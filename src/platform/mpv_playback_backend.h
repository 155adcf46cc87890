#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppRoot;
struct mpv_handle;

// What a stream is, for the playback layer (it may show it to the operating system).
struct MediaDescription {
    QString id;
    QString title;
    QString artist;
};

// The error a player reports when no audio output device could be opened (libmpv's own text).
inline constexpr char kNoAudioOutputError[] = "audio output initialization failed";

// One audio player as the players of the application use it: open, play, pause, seek, stop,
// volume, and the events they follow. Every operation completes when the player has taken it and
// throws std::runtime_error when it could not. Tests put a scripted fake in its place.
class PlaybackBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Only an absolute path of an existing regular file is opened.
    virtual QCoro::Task<> openFile(QString path) = 0;
    // Only http and https addresses are opened.
    virtual QCoro::Task<> openUrl(QString url, std::optional<MediaDescription> description = std::nullopt) = 0;
    virtual QCoro::Task<> play() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> seek(std::chrono::milliseconds position) = 0;
    // 0 silent to 1 full.
    virtual QCoro::Task<> setVolume(double volume) = 0;
    virtual bool isPlaying() const = 0;

Q_SIGNALS:
    void positionChanged(std::chrono::milliseconds position);
    // Sent once the loaded media's length is known.
    void durationChanged(std::chrono::milliseconds duration);
    void playingChanged(bool playing);
    // An error while playing (a stream that broke off, undecodable data).
    void playbackError(const QString& message);
    // The loaded media played to its end.
    void completed();
};

// The audio output the players of this run use: "" for the system's default, or the output named
// by MIREVO_AUDIO_OUTPUT ("null" plays to nothing: on a machine without a sound device, such as a
// build server or a virtual display, tracks still play and everything that follows the playhead
// works). Only a plain output name is taken; a value with options or paths is ignored.
QString configuredAudioOutput();

// Creates the players: the real libmpv one (on the configured audio output), or what a test
// installs before the first player is made.
class PlaybackBackendFactory : public QObject {
    Q_OBJECT
public:
    explicit PlaybackBackendFactory(AppRoot&);
    std::function<std::unique_ptr<PlaybackBackend>()> create;
};

// A PlaybackBackend over libmpv. Nothing the user or a file supplies can make mpv run scripts,
// read configuration, fetch with youtube-dl or take key bindings: those features are switched
// off at creation, commands go as argument arrays, and only plain files and http(s) addresses
// are opened.
//
// libmpv runs its own threads; its wake-up callback only queues a drain of its event queue on
// this object's thread, so every signal is sent on the UI thread. Position updates reach the UI
// at most about 30 times a second, which is all a painter can use.
//
// libmpv itself starts with the first operation that needs it, not with this object: the main
// player is made while the window is built at start, and starting libmpv there (its threads, its
// setup) held the window while nothing was played yet.
class MpvPlaybackBackend : public PlaybackBackend {
    Q_OBJECT
public:
    // `audioOutput` empty: the system's default output; "null" plays to nothing (tests, servers).
    explicit MpvPlaybackBackend(const QString& audioOutput = {}, QObject* parent = nullptr);
    ~MpvPlaybackBackend() override;

    QCoro::Task<> openFile(QString path) override;
    QCoro::Task<> openUrl(QString url, std::optional<MediaDescription> description = std::nullopt) override;
    QCoro::Task<> play() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> seek(std::chrono::milliseconds position) override;
    QCoro::Task<> setVolume(double volume) override;
    bool isPlaying() const override { return m_playing; }

    static constexpr int kPositionIntervalMs = 33;

Q_SIGNALS:
    // Internal: a load started by open ended (an empty error means loaded).
    void loadFinished(quint64 generation, const QString& error);
    // Internal: playback restarted after a load or a seek and the playhead it stands at has been
    // sent (positionChanged, at once rather than on the next tick).
    void playheadSettled();

private:
    // Starts libmpv once; throws std::runtime_error when it cannot be created or set up.
    void start();
    QCoro::Task<> load(QString target);
    void drainEvents();
    void command(std::initializer_list<const char*> args);
    void setPaused(bool paused);
    void updatePlaying();
    void finishLoad(const QString& error);

    QString m_audioOutput;
    mpv_handle* m_mpv = nullptr;
    QTimer m_positionTimer;
    std::chrono::milliseconds m_position{0};
    // Where a seek made while paused put the playhead, until playback goes on: paused, libmpv
    // reports the position less what the audio output holds buffered (a fifth of a second on the
    // null output), so a step by beats from it would land on the beat it came from again.
    std::optional<std::chrono::milliseconds> m_heldPosition;
    bool m_restarting = false;
    quint64 m_loadGeneration = 0;
    bool m_loadPending = false;
    bool m_loadStarted = false;
    bool m_loaded = false;
    bool m_paused = true;
    bool m_atEnd = false;
    bool m_playing = false;
};

#pragma once

#include "domain/play_queue.h"
#include "models/track_meta.h"
#include "platform/state.h"
#include "providers/shell_providers.h"

#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppRoot;
class PlaybackBackend;

enum class RepeatMode { off, one, all };

QString repeatModeText(RepeatMode mode); // "RepeatMode.off" …

// What the main player shows: the loaded track, whether it plays, where it is, and the user's
// volume, shuffle and repeat choices.
struct PlayerState {
    std::optional<TrackMeta> currentTrack;
    bool isPlaying = false;
    std::chrono::milliseconds position{0};
    std::chrono::milliseconds duration{0};
    double volume = 0.75;
    bool isShuffled = false;
    RepeatMode repeatMode = RepeatMode::off;
    bool isPreviewMode = false; // the engine's preview stream, not a local file

    bool operator==(const PlayerState&) const = default;
};

// The one main player of the application: plays a local file when the track has one, else the
// engine's preview stream; keeps the list playback was started from so next and previous walk
// it, and follows the repeat mode at the end of a track. Nothing is persisted.
//
// The loaded track of a library track is the library's record of it, whoever hands it over: a
// set's list keeps its own copy of a track for its own cards, but the player shows the track as
// the library has it now. An edit, an import or the undo of either then shows in every view of
// the loaded track (the player bar, the suggestions) as it does in the library's.
//
// All operations run on the UI thread and interleave at their waits; `isLoading` (a play under
// way) is the only guard, and while it is set the player's events, next and previous do nothing.
class DesktopPlayerNotifier : public Notifier<PlayerState> {
    Q_OBJECT
public:
    explicit DesktopPlayerNotifier(AppRoot& root);
    ~DesktopPlayerNotifier() override;

    QCoro::Task<> playTrack(TrackMeta track, std::optional<PlayQueue> queue = std::nullopt,
                            QString source = QStringLiteral("library"));
    // Puts a track in the player without playing it (whatever played stops), paused at its start
    // and as long as the track says until the player reports a length: the waveform editor shows
    // it, and its cues can be placed, on a computer that has no sound device. Play then plays it,
    // and a seek moves only the playhead until it does.
    QCoro::Task<> loadTrack(TrackMeta track);
    QCoro::Task<> togglePlayPause();
    QCoro::Task<> stop();
    QCoro::Task<> seekTo(std::chrono::milliseconds position);
    QCoro::Task<> next();
    QCoro::Task<> previous();
    void toggleRepeat();
    void toggleShuffle();
    // The library table's shown tracks, each time they change to a non-empty list.
    void updateQueue(PlayQueue tracks);
    QCoro::Task<> setVolume(double volume);
    QCoro::Task<> toggleMute();

    // Reported once a local file is heard playing, its position past the start (the play history
    // listens here): a play that fails at once, without an audio device above all, is no play.
    void setOnTrackStarted(std::function<void(const TrackMeta&)> callback) { m_onTrackStarted = std::move(callback); }
    void setOnError(std::function<void(const PlayerError&)> callback) { m_onError = std::move(callback); }

    const PlayQueue& queue() const { return m_queue; }
    int currentIndex() const { return m_currentIndex; }
    const QString& source() const { return m_source; }
    bool isLoading() const { return m_isLoading; }
    double volumeBeforeMute() const { return m_volumeBeforeMute; }
    PlaybackBackend& player() { return *m_player; }

private:
    QCoro::Task<> resetToStop();
    // Play was refused because no sound device could be opened: the track stays in the player,
    // not playing, so the editor open on it keeps working; play asks the device again.
    QCoro::Task<> keepRefusedTrack();
    // The track in place with nothing opened in the player (loadTrack, a refused play).
    void holdUnopened(TrackMeta track, std::chrono::milliseconds position, std::chrono::milliseconds duration);
    static bool isNoAudioOutput(const QString& error);
    // The track's length as the library knows it.
    std::chrono::milliseconds lengthOf(const TrackMeta& track) const;
    QCoro::Task<> onTrackEnded();
    void reportError(const PlayerError& error);
    void onPlaybackError(const QString& message);
    // What the user is told of a local file that could not be played.
    QString playFailureText(const QString& error, const TrackMeta& track) const;
    // What the user is told when the engine's preview of a track cannot be played: that its file
    // is missing when the track has one and it is gone (told already when the play began).
    std::optional<PlayerError> previewFailure(const TrackMeta& track) const;
    PlayerState cleared() const;
    static bool hasLocalFile(const TrackMeta& track);
    // The track names a file that is not there any more (moved, renamed, deleted).
    static bool fileIsGone(const TrackMeta& track);
    // The track shows as missing in the library at once (the missing-files chip and its row), and
    // the library's scan confirms it.
    void noteFileGone(const QString& trackId);
    // The record the library builds for a track now; none for a track it does not hold.
    std::optional<TrackMeta> libraryRecordOf(const QString& trackId) const;
    // The track to load for one handed over: the library's record when it holds the track (noted
    // as the record last seen), else the track as given.
    TrackMeta libraryRecordFor(TrackMeta track);
    void followLibraryRecord();

    AppRoot& m_root;
    std::unique_ptr<PlaybackBackend> m_player;
    PlayQueue m_queue;
    int m_currentIndex = -1;
    QString m_source = QStringLiteral("library");
    bool m_isLoading = false;
    bool m_isPreviewPlayback = false;
    // The player has the current track's media open; false for a track held without it.
    bool m_mediaOpen = false;
    std::optional<TrackMeta> m_unrecorded; // started, not yet heard playing
    std::optional<TrackMeta> m_libraryRecord; // of the loaded track, as last seen
    std::function<void(const TrackMeta&)> m_onTrackStarted;
    std::function<void(const PlayerError&)> m_onError;
    double m_volumeBeforeMute = 0.75;
};

// The loaded track of the main player, none when nothing is loaded.
class CurrentTrackProvider : public Computed<std::optional<TrackMeta>> {
    Q_OBJECT
public:
    explicit CurrentTrackProvider(AppRoot& root);
};

// Whether the player bar's right-hand label shows the remaining time instead of the length.
class TimeDisplayModeHolder : public StateHolder<bool> {
    Q_OBJECT
public:
    explicit TimeDisplayModeHolder(AppRoot&) : StateHolder(false) {}
};

/*
 * Drives one PlaybackBackend and keeps the PlayerState that views read in step with it. A play
 * swaps the track for its library record, then opens the local file or, without one, the preview
 * URL; the backend's signals feed position, duration, playing and errors back into the state.
 * m_isLoading, m_isPreviewPlayback and m_mediaOpen decide which signals count and how a failure or
 * an end of track is handled. next() and previous() walk m_queue by m_currentIndex and go through
 * playTrack. Changes in the library refresh the current track through followLibraryRecord.
 */
#include "providers/desktop_player_notifier.h"

#include "l10n/app_localizations.h"
#include "platform/app_root.h"
#include "platform/async.h"
#include "platform/debug_console.h"
#include "platform/mpv_playback_backend.h"
#include "providers/analysis_cache_provider.h"
#include "providers/shell_providers.h"
#include "providers/track_overrides_provider.h"
#include "services/library_health_service.h"
#include "utils/api_config.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

QString quoted(const QString& title) { return QLatin1Char('"') + title + QLatin1Char('"'); }

// Gets the text of a stored failure by rethrowing it. The pointer must not be null. The text
// matters beyond the log, since playTrack searches it for the missing output device.
QString describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

QString repeatModeText(RepeatMode mode) {
    switch (mode) {
    case RepeatMode::off:
        return QStringLiteral("RepeatMode.off");
    case RepeatMode::one:
        return QStringLiteral("RepeatMode.one");
    case RepeatMode::all:
        return QStringLiteral("RepeatMode.all");
    }
    return {};
}

DesktopPlayerNotifier::DesktopPlayerNotifier(AppRoot& root)
    : Notifier<PlayerState>(PlayerState{}), m_root(root),
      m_player(root.get<PlaybackBackendFactory>().create()) {
    connect(m_player.get(), &PlaybackBackend::positionChanged, this, [this](std::chrono::milliseconds position) {
        // A track held without its media open has the playhead the DJ put there.
        if (state().currentTrack && !m_isLoading && m_mediaOpen) {
            PlayerState next = state();
            next.position = position;
            setState(std::move(next));
            // A track counts as started only here, at a position above zero, so a file that opens
            // but never advances is not reported. The id check keeps another track's position from
            // reporting this one.
            if (m_unrecorded && position.count() > 0 && m_unrecorded->id == state().currentTrack->id) {
                // Emptied before the callback runs, so one play is reported at most once.
                const TrackMeta heard = *std::exchange(m_unrecorded, std::nullopt);
                if (m_onTrackStarted) {
                    m_onTrackStarted(heard);
                }
            }
        }
    });
    connect(m_player.get(), &PlaybackBackend::durationChanged, this, [this](std::chrono::milliseconds duration) {
        PlayerState next = state();
        next.duration = duration;
        setState(std::move(next));
    });
    connect(m_player.get(), &PlaybackBackend::playingChanged, this, [this](bool playing) {
        // During a load the state already says playing, and a signal from the stop() inside
        // playTrack must not flip it back.
        if (!m_isLoading) {
            PlayerState next = state();
            next.isPlaying = playing;
            setState(std::move(next));
        }
    });
    connect(m_player.get(), &PlaybackBackend::playbackError, this,
            [this](const QString& message) { onPlaybackError(message); });
    connect(m_player.get(), &PlaybackBackend::completed, this, [this] {
        // An end that arrives while a track loads must not move the queue on under the new one.
        if (!m_isLoading) {
            fireAndForget(onTrackEnded(), "PlayerNotifier: end of track");
        }
    });
    // Both are watched because libraryRecordOf builds its record from the analysis and the
    // overrides together.
    root.get<AnalysisCacheNotifier>().watch(this, [this] { followLibraryRecord(); });
    root.get<TrackOverridesNotifier>().watch(this, [this] { followLibraryRecord(); });

    m_onError = [&root](const PlayerError& error) {
        debugLog(QStringLiteral("[Player] ") + error.message);
        root.get<PlayerErrorHolder>().set(error);
    };
}

DesktopPlayerNotifier::~DesktopPlayerNotifier() {
    // Release the player while every member still exists: a load it abandons ends the waiting
    // play with an error, which must find nothing left to report to.
    m_onError = nullptr;
    m_onTrackStarted = nullptr;
    // Disconnected before the release, so signals sent while the player shuts down do not reach a
    // notifier that is being destroyed.
    m_player->disconnect(this);
    m_player.reset();
}

bool DesktopPlayerNotifier::hasLocalFile(const TrackMeta& track) {
    return track.path && !track.path->isEmpty() && QFileInfo::exists(*track.path);
}

// Not the plain opposite of hasLocalFile: a track without a path has no local file, yet nothing of
// it is gone.
bool DesktopPlayerNotifier::fileIsGone(const TrackMeta& track) {
    return track.path && !track.path->isEmpty() && !QFileInfo::exists(*track.path);
}

void DesktopPlayerNotifier::noteFileGone(const QString& trackId) {
    m_root.get<LibraryHealthService>().noteMissing(trackId);
}

// Volume, repeat mode, shuffle and duration stay as they are.
PlayerState DesktopPlayerNotifier::cleared() const {
    PlayerState next = state();
    next.isPlaying = false;
    next.position = std::chrono::milliseconds(0);
    next.isPreviewMode = false;
    next.currentTrack.reset();
    return next;
}

void DesktopPlayerNotifier::reportError(const PlayerError& error) {
    debugLog(QStringLiteral("PlayerNotifier: ") + error.message);
    if (m_onError) {
        m_onError(error);
    }
}

// Errors arrive as text, so the missing output device is recognised by a marker anywhere within
// the message.
bool DesktopPlayerNotifier::isNoAudioOutput(const QString& error) {
    return error.contains(QLatin1String(kNoAudioOutputError));
}

QString DesktopPlayerNotifier::playFailureText(const QString& error, const TrackMeta& track) const {
    const AppLocalizations& l10n = AppLocalizations::of(m_root);
    if (isNoAudioOutput(error)) {
        return l10n.noAudioOutputDevice();
    }
    return l10n.playFailed().arg(quoted(track.title));
}

// Gives nothing for a file that is gone, because playTrack has already told the user so before it
// tried the preview.
std::optional<PlayerError> DesktopPlayerNotifier::previewFailure(const TrackMeta& track) const {
    if (fileIsGone(track)) {
        return std::nullopt;
    }
    return PlayerError(AppLocalizations::of(m_root).previewUnavailable().arg(quoted(track.title)));
}

void DesktopPlayerNotifier::onPlaybackError(const QString& message) {
    debugLog(QStringLiteral("PlayerNotifier: Error asíncrono: ") + message);
    // An error that comes in after the track was cleared is logged and goes no further.
    if (!state().currentTrack) {
        return;
    }
    // The player reports an error only when it stopped: the track is not playing any more.
    m_unrecorded.reset();
    // A missing output device says nothing against the track, so it stays current, ready to be
    // played again, where other errors clear it.
    if (isNoAudioOutput(message)) {
        reportError(PlayerError(AppLocalizations::of(m_root).noAudioOutputDevice()));
        fireAndForget(keepRefusedTrack(), "PlayerNotifier: refused");
        return;
    }
    if (!m_isPreviewPlayback) {
        reportError(PlayerError(playFailureText(message, *state().currentTrack)));
    } else if (const std::optional<PlayerError> failure = previewFailure(*state().currentTrack)) {
        reportError(*failure);
    }
    fireAndForget(resetToStop(), "PlayerNotifier: reset");
}

QCoro::Task<> DesktopPlayerNotifier::resetToStop() {
    // The player is null once the destructor has released it.
    if (!m_player) {
        co_return;
    }
    try {
        co_await m_player->stop();
    } catch (...) {
        // The player is being abandoned anyway; the state below is what matters.
    }
    m_isPreviewPlayback = false;
    m_mediaOpen = false;
    setState(cleared());
    // -1 means no place in the queue, so a following next() begins at entry 0.
    m_currentIndex = -1;
    m_isLoading = false;
}

std::chrono::milliseconds DesktopPlayerNotifier::lengthOf(const TrackMeta& track) const {
    // The analysis' length, as the waveform is drawn over it; the record's is rounded to seconds.
    if (const AnalysisPtr* analysis = m_root.get<AnalysisCacheNotifier>().state().find(track.id)) {
        if (*analysis && (*analysis)->duration > 0) {
            // A duration of 215.4837 s becomes 215484 ms. A missing analysis, or one with a
            // duration of zero, falls through to the record's length.
            return std::chrono::milliseconds(std::llround((*analysis)->duration * 1000.0));
        }
    }
    return track.duration;
}

// Shows a track as current with nothing open behind it. With m_mediaOpen false, togglePlayPause
// runs a full play, seekTo moves only the playhead, and position signals cannot overwrite the
// position given here.
void DesktopPlayerNotifier::holdUnopened(TrackMeta track, std::chrono::milliseconds position,
                                         std::chrono::milliseconds duration) {
    m_isPreviewPlayback = false;
    m_mediaOpen = false;
    PlayerState next = state();
    next.currentTrack = std::move(track);
    next.isPlaying = false;
    next.position = position;
    next.duration = duration;
    next.isPreviewMode = false;
    setState(std::move(next));
}

QCoro::Task<> DesktopPlayerNotifier::keepRefusedTrack() {
    if (!state().currentTrack) {
        co_return;
    }
    // A copy, because holdUnopened replaces the state that this track is read from.
    const TrackMeta track = *state().currentTrack;
    const std::chrono::milliseconds known = lengthOf(track);
    // When no length above zero is known, the duration already shown stays.
    holdUnopened(track, std::chrono::milliseconds(0), known.count() > 0 ? known : state().duration);
    try {
        co_await m_player->stop();
    } catch (...) {
        // Nothing plays anyway; the state above is what matters.
    }
}

// Makes a track current without opening its file; togglePlayPause opens it later. The state is set
// before the stop is awaited, so views show the new track without waiting for the old one to end.
QCoro::Task<> DesktopPlayerNotifier::loadTrack(TrackMeta track) {
    track = libraryRecordFor(std::move(track));
    m_unrecorded.reset();
    m_currentIndex = int(m_queue.indexOf(track.id));
    // Read here because the next line moves the track away.
    const std::chrono::milliseconds length = lengthOf(track);
    holdUnopened(std::move(track), std::chrono::milliseconds(0), length);
    try {
        co_await m_player->stop();
    } catch (...) {
        // What played before is abandoned either way.
    }
}

// Plays the local file if it exists, otherwise the engine's preview. Both ways keep the same
// order: state, stop, open, volume, play. An exception is stored in failure and handled after the
// try, because co_await is not allowed inside a catch block. Playback failures are reported here
// and not thrown on, so callers read the outcome from the state and m_mediaOpen.
QCoro::Task<> DesktopPlayerNotifier::playTrack(TrackMeta track, std::optional<PlayQueue> queue,
                                               QString source) {
    track = libraryRecordFor(std::move(track));
    if (hasLocalFile(track)) {
        m_isPreviewPlayback = false;
        // Raised before the first await, so that signals caused by stopping the previous track are
        // ignored.
        m_isLoading = true;
        // Without a queue the present one and its source stay, which next() and previous() rely
        // on.
        if (queue) {
            m_queue = std::move(*queue);
            m_source = source;
        }
        m_currentIndex = int(m_queue.indexOf(track.id));
        std::exception_ptr failure;
        try {
            PlayerState next = state();
            next.currentTrack = track;
            next.position = std::chrono::milliseconds(0);
            next.isPlaying = true;
            next.isPreviewMode = false;
            setState(std::move(next));
            co_await m_player->stop();
            // False until the open succeeds, so the flag never claims a file that failed to open.
            m_mediaOpen = false;
            co_await m_player->openFile(*track.path);
            m_mediaOpen = true;
            // Applied before play(), so the first sound already has the level that the state
            // shows.
            co_await m_player->setVolume(state().volume);
            co_await m_player->play();
            // Set only once play() has gone through; the position handler passes it on when the
            // playhead advances. The preview way sets no such mark.
            m_unrecorded = track;
        } catch (...) {
            failure = std::current_exception();
        }
        // The player is null here when the destructor ended the waiting load; then nothing is left
        // to report or reset.
        if (failure && m_player) {
            debugLog(QStringLiteral("PlayerNotifier: Error reproduciendo %1: %2").arg(track.title, describe(failure)));
            m_unrecorded.reset();
            reportError(PlayerError(playFailureText(describe(failure), track)));
            // keepRefusedTrack leaves m_currentIndex alone while resetToStop sets it to -1, so
            // only a track refused for want of an output device keeps its place in the queue.
            if (isNoAudioOutput(describe(failure))) {
                co_await keepRefusedTrack();
            } else {
                co_await resetToStop();
            }
        }
        // Lowered after the failure handling, so signals from the stop() in there are ignored as
        // well.
        m_isLoading = false;
        co_return;
    }

    debugLog(QStringLiteral("PlayerNotifier: Sin archivo local para ") + quoted(track.title) +
             QStringLiteral(", intentando preview..."));
    if (fileIsGone(track)) {
        // Told at once, with the way to find it again; the engine's preview still plays if it can.
        reportError(
            PlayerError(AppLocalizations::of(m_root).playFileMissing().arg(quoted(track.title)), track));
        noteFileGone(track.id);
    }
    m_isLoading = true;
    // Makes onTrackEnded stop after the preview instead of moving on in the queue, and makes
    // onPlaybackError choose the preview's message.
    m_isPreviewPlayback = true;
    std::exception_ptr failure;
    try {
        // The fingerprint comes first; a track without one is asked for by its id.
        const QString url = m_root.get<ApiConfig>().previewEndpoint(track.fingerprint.value_or(track.id));
        PlayerState next = state();
        next.currentTrack = track;
        next.position = std::chrono::milliseconds(0);
        next.isPlaying = true;
        next.isPreviewMode = true;
        setState(std::move(next));
        co_await m_player->stop();
        m_mediaOpen = false;
        co_await m_player->openUrl(url);
        m_mediaOpen = true;
        co_await m_player->setVolume(state().volume);
        co_await m_player->play();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && m_player) {
        debugLog(QStringLiteral("PlayerNotifier: Error en preview de %1: %2").arg(track.title, describe(failure)));
        if (isNoAudioOutput(describe(failure))) {
            reportError(PlayerError(AppLocalizations::of(m_root).noAudioOutputDevice()));
            co_await keepRefusedTrack();
        } else {
            if (const std::optional<PlayerError> told = previewFailure(track)) {
                reportError(*told);
            }
            m_isPreviewPlayback = false;
            co_await resetToStop();
        }
    }
    m_isLoading = false;
}

QCoro::Task<> DesktopPlayerNotifier::togglePlayPause() {
    if (!state().currentTrack) {
        co_return;
    }
    if (!m_mediaOpen && !m_isLoading) {
        // Held without being opened: played from where its playhead stands.
        const TrackMeta track = *state().currentTrack;
        const std::chrono::milliseconds from = state().position;
        // Named: the default arguments would be temporaries of the co_await expression, which
        // GCC 12 destroys twice.
        QCoro::Task<> playing = playTrack(track);
        co_await std::move(playing);
        // The play may have failed, or another track may have taken over while it waited, so the
        // old position is used only if this track is open. A track held at 90 s is opened from its
        // start and then moved to 90 s.
        if (from.count() > 0 && m_mediaOpen && state().currentTrack && state().currentTrack->id == track.id) {
            co_await m_player->seek(from);
        }
        co_return;
    }
    // Asks the player itself, because the state says playing before a load has finished.
    if (m_player->isPlaying()) {
        co_await m_player->pause();
    } else {
        co_await m_player->play();
    }
}

QCoro::Task<> DesktopPlayerNotifier::stop() {
    co_await m_player->stop();
    m_isPreviewPlayback = false;
    m_mediaOpen = false;
    // If the source stayed at flow, a track made current later could again keep updateQueue from
    // taking a new queue.
    m_source = QStringLiteral("library");
    setState(cleared());
    m_currentIndex = -1;
}

QCoro::Task<> DesktopPlayerNotifier::seekTo(std::chrono::milliseconds position) {
    if (!m_mediaOpen && !m_isLoading) {
        // Nothing open to seek in: the playhead alone moves, and a play starts there.
        if (state().currentTrack) {
            PlayerState next = state();
            const std::chrono::milliseconds start(0);
            // With a length of 200 s, a seek to 250 s lands on 200 s and one to -5 s on 0. With no
            // length known, the upper bound becomes the position itself, so only the lower one has
            // an effect, and the bounds stay in the order std::clamp requires.
            next.position = std::clamp(position, start, next.duration > start ? next.duration : std::max(position, start));
            setState(std::move(next));
        }
        co_return;
    }
    co_await m_player->seek(position);
}

QCoro::Task<> DesktopPlayerNotifier::onTrackEnded() {
    if (m_isPreviewPlayback) {
        co_await resetToStop();
    } else if (state().repeatMode == RepeatMode::one) {
        // Repeats within the open file, without a new load, so m_unrecorded stays empty and the
        // repeat is not reported as another start.
        co_await m_player->seek(std::chrono::milliseconds(0));
        co_await m_player->play();
    } else {
        co_await next();
    }
}

// Plays the nearest following entry whose file exists. Entries without a path are skipped, and so
// are those whose file is missing, which are also noted as gone. Past the end the walk wraps only
// with repeat all and otherwise stops the player. It does nothing during a load.
QCoro::Task<> DesktopPlayerNotifier::next() {
    if (m_queue.isEmpty() || m_isLoading) {
        co_return;
    }
    // Walks by index, so a queue that holds the same track twice moves on instead of looping.
    const int count = static_cast<int>(m_queue.size());
    int i = m_currentIndex;
    for (int attempt = 0; attempt < count; ++attempt) {
        ++i;
        if (i >= count) {
            if (state().repeatMode != RepeatMode::all) {
                co_await stop();
                co_return;
            }
            i = 0;
        }
        // With 4 entries, index 2 and repeat all, the walk tries 3, 0 and 1; back at 2 it returns
        // and leaves the current track as it is.
        if (i == m_currentIndex) {
            co_return;
        }
        // A copy: the queue may be replaced while the play below waits.
        const TrackMeta entry = m_queue.at(i);
        if (!entry.path || entry.path->isEmpty()) {
            continue;
        }
        if (!QFileInfo::exists(*entry.path)) {
            noteFileGone(entry.id);
            continue;
        }
        m_currentIndex = i;
        co_await playTrack(entry, std::nullopt, m_source);
        // playTrack looks the index up by id; with duplicates keep the entry we walked to.
        if (state().currentTrack && state().currentTrack->id == entry.id && m_currentIndex >= 0) {
            m_currentIndex = i;
        }
        co_return;
    }
    // Reached when the walk began outside the queue, as at index -1, and no entry had a file to
    // play.
    co_await stop();
}

QCoro::Task<> DesktopPlayerNotifier::previous() {
    if (m_isLoading) {
        co_return;
    }
    // The cast drops the fraction, so at 3999 ms the previous track is played and at 4000 ms the
    // current one starts over.
    if (std::chrono::duration_cast<std::chrono::seconds>(state().position).count() >= 4) {
        co_await seekTo(std::chrono::milliseconds(0));
        co_return;
    }
    // At the first entry nothing happens, as there is no wrap backwards. Unlike next(), this does
    // not pass over an entry whose file is gone: playTrack reports it and tries the preview.
    if (!m_queue.isEmpty() && m_currentIndex > 0) {
        const int index = --m_currentIndex;
        const TrackMeta entry = m_queue.at(index);
        co_await playTrack(entry, std::nullopt, m_source);
        if (state().currentTrack && state().currentTrack->id == entry.id && m_currentIndex >= 0) {
            m_currentIndex = index;
        }
    }
}

void DesktopPlayerNotifier::toggleRepeat() {
    PlayerState next = state();
    next.repeatMode = next.repeatMode == RepeatMode::off   ? RepeatMode::one
                      : next.repeatMode == RepeatMode::one ? RepeatMode::all
                                                           : RepeatMode::off;
    setState(std::move(next));
}

void DesktopPlayerNotifier::toggleShuffle() {
    PlayerState next = state();
    next.isShuffled = !next.isShuffled;
    setState(std::move(next));
}

void DesktopPlayerNotifier::updateQueue(PlayQueue tracks) {
    // A queue from flow stays while a track is current, so an updated list cannot replace it in
    // the middle of the walk.
    if (m_source == QLatin1String("flow") && state().currentTrack) {
        return;
    }
    m_source = QStringLiteral("library");
    m_queue = std::move(tracks);
    if (state().currentTrack) {
        const int index = int(m_queue.indexOf(state().currentTrack->id));
        // A current track that the new queue does not hold counts as entry 0, so next() goes on
        // with entry 1.
        m_currentIndex = index < 0 ? 0 : index;
    }
}

QCoro::Task<> DesktopPlayerNotifier::setVolume(double volume) {
    // 1.3 becomes 1.0 and -0.2 becomes 0.0. The state takes the value before the player does, so
    // the next open applies it even if the player call below fails.
    const double clamped = std::clamp(volume, 0.0, 1.0);
    PlayerState next = state();
    next.volume = clamped;
    setState(std::move(next));
    co_await m_player->setVolume(clamped);
}

QCoro::Task<> DesktopPlayerNotifier::toggleMute() {
    if (state().volume > 0) {
        // Muting at 0.6 stores 0.6, and the next call brings it back; with nothing above zero
        // stored, 0.75 is used.
        m_volumeBeforeMute = state().volume;
        co_await setVolume(0.0);
    } else {
        co_await setVolume(m_volumeBeforeMute > 0 ? m_volumeBeforeMute : 0.75);
    }
}

std::optional<TrackMeta> DesktopPlayerNotifier::libraryRecordOf(const QString& trackId) const {
    const AnalysisPtr* analysis = m_root.get<AnalysisCacheNotifier>().state().find(trackId);
    // An entry may exist and still hold a null analysis; both cases count as no record.
    if (!analysis || !*analysis) {
        return std::nullopt;
    }
    return TrackMeta::fromAnalysis(trackId, **analysis,
                                   m_root.get<TrackOverridesNotifier>().state().find(trackId));
}

TrackMeta DesktopPlayerNotifier::libraryRecordFor(TrackMeta track) {
    // Remembered as the library gives it, before a path is filled in below, because
    // followLibraryRecord compares later records with this form.
    m_libraryRecord = libraryRecordOf(track.id);
    if (!m_libraryRecord) {
        return track;
    }
    TrackMeta record = *m_libraryRecord;
    // A library record that names no file (a track known only from the cloud) plays the one
    // handed over.
    if (!record.path || record.path->isEmpty()) {
        record.path = std::move(track.path);
    }
    return record;
}

void DesktopPlayerNotifier::followLibraryRecord() {
    const std::optional<TrackMeta>& current = state().currentTrack;
    if (!current) {
        return;
    }
    std::optional<TrackMeta> record = libraryRecordOf(current->id);
    // A track the library no longer holds keeps the record it was loaded with.
    if (!record || record == m_libraryRecord) {
        return;
    }
    // Stored even when the checks below change nothing, so the same record is not worked through
    // again at the next notification.
    m_libraryRecord = record;
    // The file stays the one the player opened.
    record->path = current->path;
    // Compared after the path was put back, so a record that differs only in its file gives no new
    // state.
    if (*record == *current) {
        return;
    }
    PlayerState next = state();
    next.currentTrack = *std::move(record);
    setState(std::move(next));
}

// Narrows the player's state to its current track, with the player notifier as the only source it
// depends on.
CurrentTrackProvider::CurrentTrackProvider(AppRoot& root)
    : Computed<std::optional<TrackMeta>>([&root] { return root.get<DesktopPlayerNotifier>().state().currentTrack; },
                                         {&root.get<DesktopPlayerNotifier>()}) {}

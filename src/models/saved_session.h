#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "models/track_meta.h"
#include "models/unreadable_list_elements.h"
#include "platform/json.h"
#include "utils/timestamp.h"

#include <chrono>
#include <functional>
#include <optional>

// A set of tracks the user keeps under a name: the flow designer saves and reopens them, the
// library adds tracks to them. The tracks are copies taken when they were added, so a session
// does not follow later edits of the library.
struct SavedSession {
    SavedSession() = default;
    SavedSession(QString id, QString name, Timestamp createdAt, QList<TrackMeta> tracks,
                 std::optional<QString> sortMode = std::nullopt,
                 std::optional<QString> templateId = std::nullopt);

    QString id{}; // the creation time in milliseconds, decimal (uniqueMillisecondsId)
    QString name{};
    Timestamp createdAt{};
    QList<TrackMeta> tracks{};
    std::optional<QString> sortMode = std::nullopt;   // a SessionSortMode id
    std::optional<QString> templateId = std::nullopt; // an energy template id
    // Stored track objects that could not be read; written back in their places.
    UnreadableListElements unreadableTracks{};

    // The tracks' own lengths added up, six and a half minutes for a track of unknown length.
    std::chrono::minutes estimatedDuration() const { return estimatedDurationOf(tracks); }
    static std::chrono::minutes estimatedDurationOf(const QList<TrackMeta>& tracks);

    // Removes every track with that id, in place.
    void removeTrack(const QString& trackId);
    // Removes, in place, the tracks whose id is not in `keep`; returns how many went. Tracks
    // that could not be read have no id to judge by and stay.
    template <class IdSet> qsizetype removeTracksNotIn(const IdSet& keep) {
        return removeTracksIf([&](const TrackMeta& track) { return !keep.contains(track.id); });
    }
    // Removes, in place, the tracks whose id is in `ids`; returns how many went.
    template <class IdSet> qsizetype removeTracksIn(const IdSet& ids) {
        return removeTracksIf([&](const TrackMeta& track) { return ids.contains(track.id); });
    }
    template <class Predicate> qsizetype removeTracksIf(Predicate drop) {
        qsizetype removed = 0;
        // Back to front, so each reported index is still the track's place.
        for (qsizetype i = tracks.size() - 1; i >= 0; --i) {
            if (drop(tracks.at(i))) {
                tracks.remove(i);
                unreadableTracks.readableRemoved(i);
                ++removed;
            }
        }
        return removed;
    }

    // Keys "id", "name", "createdAt", "tracks", then "sortMode" and "templateId" only when set.
    void writeJson(JsonWriter& w) const { writeJson(w, {}); }
    QByteArray toJson() const;
    // "id" and "name" must be texts and "createdAt" an ISO date; a track that cannot be read is
    // logged ("Error parseando track: ") and kept aside; throws JsonError for the rest.
    static SavedSession fromJson(const JsonValue& json);

    // `afterTrack` runs after each readable track is written.
    void writeJson(JsonWriter& w, const std::function<void()>& afterTrack) const;

    friend bool operator==(const SavedSession& a, const SavedSession& b) {
        return a.id == b.id && a.name == b.name && a.createdAt == b.createdAt && a.tracks == b.tracks &&
               a.sortMode == b.sortMode && a.templateId == b.templateId &&
               a.unreadableTracks.texts() == b.unreadableTracks.texts();
    }
};

#include "models/saved_session.h"

#include "models/analysis_parts.h"

#include <exception>
#include <utility>

SavedSession::SavedSession(QString id, QString name, Timestamp createdAt, QList<TrackMeta> tracks,
                           std::optional<QString> sortMode, std::optional<QString> templateId)
    : id(std::move(id)), name(std::move(name)), createdAt(createdAt), tracks(std::move(tracks)),
      sortMode(std::move(sortMode)), templateId(std::move(templateId)) {}

std::chrono::minutes SavedSession::estimatedDurationOf(const QList<TrackMeta>& tracks) {
    // Known lengths count as they are; a track without one as six and a half minutes. The sum
    // is rounded to whole minutes with halves up, in integers (6.5 min = 390,000 ms).
    constexpr qint64 kUnknownMs = 390'000;
    qint64 totalMs = 0;
    for (const TrackMeta& t : tracks) {
        totalMs += t.duration.count() > 0 ? qint64(t.duration.count()) : kUnknownMs;
    }
    return std::chrono::minutes((totalMs + 30'000) / 60'000);
}

void SavedSession::removeTrack(const QString& trackId) {
    struct AllBut {
        const QString& id;
        bool contains(const QString& other) const { return other != id; }
    };
    removeTracksNotIn(AllBut{trackId});
}

void SavedSession::writeJson(JsonWriter& w, const std::function<void()>& afterTrack) const {
    w.beginObject();
    w.field("id", id);
    w.field("name", name);
    w.field("createdAt", createdAt.toIso());
    w.key("tracks");
    unreadableTracks.writeList(w, tracks.size(), [&](qsizetype i) {
        tracks.at(i).writeJson(w);
        if (afterTrack) {
            afterTrack();
        }
    });
    if (sortMode) {
        w.field("sortMode", *sortMode);
    }
    if (templateId) {
        w.field("templateId", *templateId);
    }
    w.endObject();
}

QByteArray SavedSession::toJson() const {
    // A whole library saved as a set is tens of megabytes of text: it is moved out of the writer a
    // piece at a time, so the writer's buffer and its copy are never both that large.
    constexpr qsizetype kPiece = 1 << 20;
    JsonWriter w;
    QByteArray text;
    writeJson(w, [&w, &text] {
        if (w.heldSize() >= kPiece) {
            w.moveTextTo(text);
        }
    });
    w.moveTextTo(text);
    return text;
}

SavedSession SavedSession::fromJson(const JsonValue& json) {
    if (!json.isObject()) {
        throw JsonError("session: expected an object");
    }
    SavedSession session;
    const auto requireText = [&json](const char* key) {
        const JsonValue value = json.member(key);
        if (!value.isString()) {
            throw JsonError("\"" + std::string(key) + "\": expected text");
        }
        return value.toString();
    };
    session.id = requireText("id");
    session.name = requireText("name");
    const QString createdAt = requireText("createdAt");
    const std::optional<Timestamp> parsed = Timestamp::parseIso(createdAt);
    if (!parsed) {
        throw JsonError("\"createdAt\": not a date: " + createdAt.toStdString());
    }
    session.createdAt = *parsed;

    // A "tracks" that is no list reads as an empty set rather than failing the session.
    if (const JsonValue list = json.member("tracks"); list.isArray()) {
        for (const JsonValue element : list.elements()) {
            if (!element.isObject()) {
                session.unreadableTracks.append(session.tracks.size(), element.raw());
                continue;
            }
            try {
                session.tracks.append(TrackMeta::fromJson(element));
            } catch (const std::exception& e) {
                ReadLogCollector::log(QStringLiteral("Error parseando track: ") +
                                      QString::fromUtf8(e.what()));
                session.unreadableTracks.append(session.tracks.size(), element.raw());
            }
        }
    }

    const auto optionalText = [&json](const char* key) -> std::optional<QString> {
        const JsonValue value = json.member(key);
        if (value.isNull()) {
            return std::nullopt;
        }
        if (!value.isString()) {
            throw JsonError("\"" + std::string(key) + "\": expected text");
        }
        return value.toString();
    };
    session.sortMode = optionalText("sortMode");
    session.templateId = optionalText("templateId");
    return session;
}

/*
 * Makes small inputs for tests: PNG bytes encoded in memory, id lists, times, and tracks filled
 * from an id.
 */
#include "support/test_data.h"

#include <QBuffer>
#include <QImage>

QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray pngBytes(const QSize& size, const QColor& color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return pngBytes(image);
}

QStringList trackIds(const QList<TrackMeta>& tracks) {
    QStringList ids;
    ids.reserve(tracks.size());
    for (const TrackMeta& t : tracks) {
        ids.append(t.id);
    }
    return ids;
}

// The text must parse, since the result is dereferenced directly.
Timestamp isoTime(const char* iso) {
    return *Timestamp::parseIso(QString::fromLatin1(iso));
}

TrackMeta mixingTrack(const QString& id, const std::optional<QString>& camelot, std::optional<double> bpm,
                      const QString& energy, const std::optional<QString>& trackType) {
    // The id "a" gives the file "a.mp3" and the title "Title a".
    TrackMeta t(id, id + QStringLiteral(".mp3"), QStringLiteral("Title ") + id, QStringLiteral("techno"), energy,
                QStringLiteral("90%"), std::chrono::minutes(6));
    t.camelot = camelot;
    t.bpm = bpm;
    t.trackType = trackType;
    // A fixed time, shared by the tracks made here, so nothing depends on when a test runs.
    t.addedAt = Timestamp{1'700'000'000'000'000};
    return t;
}

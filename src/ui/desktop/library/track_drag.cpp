#include "ui/desktop/library/track_drag.h"

#include <QSet>
#include <QVariant>

namespace {

QStringList withoutBlanksAndRepeats(const QStringList& ids) {
    QStringList kept;
    kept.reserve(ids.size());
    QSet<QString> seen;
    seen.reserve(ids.size());
    for (const QString& line : ids) {
        const QString id = line.trimmed();
        if (!id.isEmpty() && !seen.contains(id)) {
            seen.insert(id);
            kept.append(id);
        }
    }
    return kept;
}

} // namespace

namespace TrackDrag {

QByteArray encode(const QStringList& trackIds) {
    return trackIds.join(QLatin1Char('\n')).toUtf8();
}

QStringList decode(const QMimeData* data) {
    if (const auto* own = qobject_cast<const TrackDragData*>(data)) {
        return own->trackIds();
    }
    const QString type = QString::fromLatin1(kMimeType);
    if (!data || !data->hasFormat(type)) {
        return {};
    }
    return withoutBlanksAndRepeats(QString::fromUtf8(data->data(type)).split(QLatin1Char('\n')));
}

} // namespace TrackDrag

QStringList TrackDragData::formats() const {
    return {QString::fromLatin1(TrackDrag::kMimeType)};
}

QVariant TrackDragData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QLatin1String(TrackDrag::kMimeType)) {
        return TrackDrag::encode(m_ids);
    }
    return QMimeData::retrieveData(mimeType, type);
}

#include "ui/desktop/library/track_drag.h"

#include <QMimeData>

namespace TrackDrag {

QByteArray encode(const QSet<QString>& trackIds) {
    QStringList ids(trackIds.cbegin(), trackIds.cend());
    ids.sort();
    return ids.join(QLatin1Char('\n')).toUtf8();
}

QStringList decode(const QMimeData* data) {
    const QString type = QString::fromLatin1(kMimeType);
    if (!data || !data->hasFormat(type)) {
        return {};
    }
    QStringList ids;
    QSet<QString> seen;
    for (const QString& line : QString::fromUtf8(data->data(type)).split(QLatin1Char('\n'))) {
        const QString id = line.trimmed();
        if (!id.isEmpty() && !seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    }
    return ids;
}

} // namespace TrackDrag

/*
 * Carries track ids through a drag in two forms: a TrackDragData object that holds rows and a
 * selection, and newline-separated UTF-8 text under kMimeType. Readers try the object first and
 * parse the text only for other mime data. The id list is put off until something asks for it, as
 * finding the selected ids in row order means walking the rows. TrackDragIds takes over whichever
 * form is there when it is constructed and makes the list on read().
 */
#include "ui/desktop/library/track_drag.h"

#include <QSet>
#include <QVariant>

#include <algorithm>

namespace {

// Trims before comparing, so " a" and "a" are one id, and the first occurrence sets the order:
// "b", "", " a", "b" gives "b", "a".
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

// The newline is the only separator, so an id must not contain one or decode would split it.
QByteArray encode(const QStringList& trackIds) {
    return trackIds.join(QLatin1Char('\n')).toUtf8();
}

QStringList decode(const QMimeData* data) {
    // The cast yields null for null data as well as for foreign types, so null is caught by the
    // check below.
    if (const auto* own = qobject_cast<const TrackDragData*>(data)) {
        return own->trackIds();
    }
    const QString type = QString::fromLatin1(kMimeType);
    if (!data || !data->hasFormat(type)) {
        return {};
    }
    return withoutBlanksAndRepeats(QString::fromUtf8(data->data(type)).split(QLatin1Char('\n')));
}

bool anyOf(const QMimeData* data, const std::function<bool(const QString&)>& test) {
    if (const auto* own = qobject_cast<const TrackDragData*>(data)) {
        return own->anyTrack(test);
    }
    const QStringList ids = decode(data);
    return std::any_of(ids.cbegin(), ids.cend(), test);
}

} // namespace TrackDrag

namespace {

// Calls `take` with each id of `rows` that `selection` holds, in the rows' order, until every
// selected id was given.
template <class Take>
void forEachSelectedRow(const TrackIndex& rows, const QSet<QString>& selection, Take take) {
    // Counting hits ends the walk early: with the selected ids in rows 0 and 5, row 6 is never
    // read. This relies on an id occurring in one row only. Selected ids without a row are
    // skipped, after a walk to the end.
    qsizetype found = 0;
    for (qsizetype r = 0, count = rows.size(); r < count && found < selection.size(); ++r) {
        const QString& id = rows.at(r).id;
        if (selection.contains(id)) {
            ++found;
            take(id);
        }
    }
}

bool anySelectedRow(const TrackIndex& rows, const QSet<QString>& selection,
                    const std::function<bool(const QString&)>& test) {
    for (qsizetype r = 0, count = rows.size(); r < count; ++r) {
        const QString& id = rows.at(r).id;
        if (selection.contains(id) && test(id)) {
            return true;
        }
    }
    return false;
}

} // namespace

const QStringList& TrackDragData::trackIds() const {
    // Built on the first call and kept, so later calls, and anyTrack, use the finished list.
    if (!m_ids) {
        QStringList ids;
        ids.reserve(m_selection.size());
        forEachSelectedRow(m_rows, m_selection, [&ids](const QString& id) { ids.append(id); });
        m_ids = std::move(ids);
    }
    return *m_ids;
}

// Can be less than the selection's size, since ids without a row are not counted.
qsizetype TrackDragData::countOf(const TrackIndex& rows, const QSet<QString>& selection) {
    qsizetype count = 0;
    forEachSelectedRow(rows, selection, [&count](const QString&) { ++count; });
    return count;
}

bool TrackDragData::anyTrack(const std::function<bool(const QString&)>& test) const {
    if (m_ids) {
        return std::any_of(m_ids->cbegin(), m_ids->cend(), test);
    }
    // Tests the rows directly without building the list, so a match near the top ends the search
    // at once.
    return anySelectedRow(m_rows, m_selection, test);
}

QStringList TrackDragData::formats() const {
    return {QString::fromLatin1(TrackDrag::kMimeType)};
}

QVariant TrackDragData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QLatin1String(TrackDrag::kMimeType)) {
        // The text is encoded only when a receiver asks for this format.
        return TrackDrag::encode(trackIds());
    }
    return QMimeData::retrieveData(mimeType, type);
}

TrackDragIds::TrackDragIds(const QMimeData* data) {
    if (const auto* own = qobject_cast<const TrackDragData*>(data)) {
        // An already built list is preferred, as it saves another walk over the rows. At most one
        // of m_ids, m_rows and m_text is filled here; with none, read() returns an empty list.
        if (own->m_ids) {
            m_ids = own->m_ids;
        } else {
            m_rows = TrackDragData::Rows{own->m_rows, own->m_selection};
        }
        return;
    }
    const QString type = QString::fromLatin1(TrackDrag::kMimeType);
    if (data && data->hasFormat(type)) {
        m_text = data->data(type);
    }
}

// Keeps no result, so each call walks the rows or parses the text again.
QStringList TrackDragIds::read() const {
    if (m_ids) {
        return *m_ids;
    }
    if (m_rows) {
        QStringList ids;
        ids.reserve(m_rows->selection.size());
        forEachSelectedRow(m_rows->rows, m_rows->selection, [&ids](const QString& id) { ids.append(id); });
        return ids;
    }
    if (m_text.isEmpty()) {
        return {};
    }
    return withoutBlanksAndRepeats(QString::fromUtf8(m_text).split(QLatin1Char('\n')));
}

bool TrackDragIds::anyOf(const std::function<bool(const QString&)>& test) const {
    if (m_rows) {
        return anySelectedRow(m_rows->rows, m_rows->selection, test);
    }
    const QStringList ids = m_ids ? *m_ids : read();
    return std::any_of(ids.cbegin(), ids.cend(), test);
}

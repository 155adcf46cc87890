/*
 * Serves the library table's rows to Qt's views from a TrackIndex that setTracks swaps in whole.
 * data() finds the row's record and hands out either its id or the text built by cellText, which
 * needs no model instance.
 */
#include "ui/desktop/library/track_table_model.h"

#include "ui/desktop/library/track_colors.h"

TrackTableModel::TrackTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// The swap sits between the reset calls so that views drop their old indexes and never pair them
// with the new rows.
void TrackTableModel::setTracks(TrackIndex rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// A linear scan from the top, so the cost grows with the list and duplicates resolve to the first
// one.
int TrackTableModel::rowOf(const QString& trackId) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == trackId) {
            return int(i);
        }
    }
    return -1;
}

// Rows have no children, so a valid parent gets 0, as Qt expects of a flat table.
int TrackTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TrackTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kTrackColumnCount;
}

QVariant TrackTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const TrackMeta& track = m_rows.at(index.row());
    if (role == kTrackIdRole) {
        return track.id;
    }
    if (role == Qt::DisplayRole) {
        return cellText(track, index.row(), TrackColumn(index.column()));
    }
    return {};
}

// Missing values mostly show as dashes, but a missing year stays blank. Camelot and type also
// treat an empty string as missing, while artist and key show an empty string as it is.
QString TrackTableModel::cellText(const TrackMeta& t, int row, TrackColumn column) {
    static const QString kNone = QStringLiteral("--");
    switch (column) {
    case TrackColumn::number:
        return QString::number(row + 1);
    case TrackColumn::preview:
    case TrackColumn::spectral:
        return {};
    case TrackColumn::title:
        return t.title;
    case TrackColumn::artist:
        return t.artist.value_or(kNone);
    case TrackColumn::genre:
        return t.displayStyle.isEmpty() ? kNone : TrackColors::capitalize(t.displayStyle);
    case TrackColumn::bpm:
        // One fixed decimal, so 128 reads 128.0.
        return t.bpm ? QString::number(*t.bpm, 'f', 1) : kNone;
    case TrackColumn::key:
        return t.key.value_or(kNone);
    case TrackColumn::camelot:
        return t.camelot && !t.camelot->isEmpty() ? *t.camelot : kNone;
    case TrackColumn::energy:
        return RowEnergyIndicator::shortEnergy(t.displayEnergy);
    case TrackColumn::type:
        return t.trackType && !t.trackType->isEmpty() ? t.trackType->toUpper() : kNone;
    case TrackColumn::year:
        return t.year.value_or(QString());
    case TrackColumn::duration:
        return TrackColors::formatDuration(t.duration);
    }
    return {};
}

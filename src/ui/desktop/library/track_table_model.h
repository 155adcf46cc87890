#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include "domain/track_index.h"
#include "models/track_meta.h"
#include "providers/library_table_column_widths.h"

// The visible list of the library table as a model: an immutable snapshot of row -> record
// positions in the library's prepared index, replaced whole (one reset per list change, never a
// signal per row). Records are not copied; a row's record is looked up when it is painted. Row
// looks that change without the list (selection, hover, playing, missing) are not model data;
// the view repaints for them.
class TrackTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kTrackIdRole = Qt::UserRole + 1;

    explicit TrackTableModel(QObject* parent = nullptr);

    void setTracks(TrackIndex rows);
    void setTracks(const QList<TrackMeta>& tracks) { setTracks(TrackIndex(tracks)); }
    const TrackIndex& rows() const { return m_rows; }
    const TrackMeta& trackAt(int row) const { return m_rows.at(row); }
    // The first row showing that id, or -1.
    int rowOf(const QString& trackId) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The text a cell shows (the number column its row number).
    static QString cellText(const TrackMeta& track, int row, TrackColumn column);

private:
    TrackIndex m_rows;
};

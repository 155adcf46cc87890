#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "domain/collection_matching.h"
#include "domain/track_index.h"
#include "models/smart_collection.h"
#include "ui/desktop/library/row_painting.h"

#include <optional>

class AppRoot;
class CollectionIconBox;
class ElidedTextLabel;
class QLabel;
class QPushButton;
class QStackedWidget;
class TintedPill;

// The matching rows of a collection as a model: one snapshot of positions in the collections'
// prepared list, replaced whole; records are looked up when painted, never copied.
class CollectionTrackModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    static constexpr int kTrackIdRole = Qt::UserRole + 1;

    void setRows(TrackIndex rows);
    const TrackIndex& rows() const { return m_rows; }
    const TrackMeta& trackAt(int row) const { return m_rows.at(row); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    TrackIndex m_rows;
};

// The columns of the list: number, title (the rest of the width), genre, BPM, key, Camelot,
// energy, type and duration.
struct CollectionTrackColumns {
    enum Column { number, title, genre, bpm, key, camelot, energy, type, duration, count };
    // Each column's x and width in a row of this width.
    static QList<std::pair<int, int>> layout(int width);
};

// The matching tracks of the selected collection: painted rows (no widget per row), selection by
// click, Shift-click and Ctrl-click as a set of ids, playback by double click with the list as
// the queue, and the shared track menu.
class CollectionTrackList : public QListView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 48;

    CollectionTrackList(AppRoot& root, QWidget* parent = nullptr);

    CollectionTrackModel& trackModel() const { return *m_model; }
    void setTracks(TrackIndex rows, const SmartCollection& collection);
    const SmartCollection& collection() const { return m_collection; }
    std::optional<int> anchor() const { return m_anchor; }
    int hoveredRow() const { return m_hovered; }

    void handleClick(int row, Qt::KeyboardModifiers modifiers);
    QCoro::Task<> handleDoubleClick(TrackMeta track);
    QCoro::Task<> showContextMenu(QPoint globalPos, int row);
    QCoro::Task<> handleContextAction(QString actionId, TrackMeta track);
    // The entries of the track menu that this list acts on.
    static QSet<QString> handledMenuIds();
    // The first row of the list's order that is selected; -1 when none is shown.
    int firstSelectedRow() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    AppRoot& m_root;
    CollectionTrackModel* m_model;
    SmartCollection m_collection;
    std::optional<int> m_anchor;
    int m_hovered = -1;
};

class CollectionTrackDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    CollectionTrackDelegate(AppRoot& root, CollectionTrackList* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    AppRoot& m_root;
    CollectionTrackList* m_list;
    RowPainting::BadgeFonts m_badges;
    QFont m_mono, m_title, m_artist;
};

// The right side of the collections page for one collection: header (icon, name, counts, export,
// the SMART badge), the rule chips, and the track list or the no-tracks view.
class CollectionTracksPanel : public QWidget {
    Q_OBJECT
public:
    CollectionTracksPanel(AppRoot& root, QWidget* parent = nullptr);

    void showCollection(const SmartCollection& collection, const CollectionMatch& match);
    CollectionTrackList* list() const { return m_list; }
    // Rebuilds the texts in the current language.
    void retranslate();

private:
    QCoro::Task<> exportTracks();

    AppRoot& m_root;
    SmartCollection m_collection;
    CollectionMatch m_match;
    bool m_shown = false;
    CollectionIconBox* m_icon;
    ElidedTextLabel* m_name;
    QLabel* m_counts;
    QPushButton* m_export;
    TintedPill* m_badge = nullptr;
    QWidget* m_badgeHost;
    QWidget* m_chips;
    QWidget* m_columnsHeader;
    QStackedWidget* m_body;
    CollectionTrackList* m_list;
    QWidget* m_noTracks;
    QLabel* m_noTracksTitle;
    QLabel* m_noTracksHint;
    CollectionIconBox* m_noTracksIcon;
};

#pragma once

#include <QByteArray>
#include <QCache>
#include <QEasingCurve>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRegion>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "domain/track_index.h"
#include "domain/waveform_frames.h"
#include "models/track_meta.h"
#include "providers/library_table_column_widths.h"
#include "ui/desktop/library/row_painting.h"

class AnimatedValue;
class AppRoot;
class QDrag;
class TrackDragData;
class TrackTableModel;

// Where the rows' thumbnails come from: the artwork service by default; tests install their own.
class LibraryArtworkSource {
public:
    explicit LibraryArtworkSource(AppRoot& root);
    std::function<std::optional<QByteArray>(const QString& trackId)> cached;
    std::function<QCoro::Task<std::optional<QByteArray>>(TrackMeta track)> fetch;
};

// How one row looks, decided by its states in order: missing, selected, loaded, hovered, odd.
struct RowLook {
    enum class State { missing, selected, playing, hovered, odd, plain };
    State state = State::plain;
    QColor background;
    QColor border;
    int borderWidth = 1;
    bool dimmed = false; // a missing file is drawn at 55 % opacity
    bool selected = false;

    static RowLook of(bool missing, bool selected, bool playing, bool hovered, int index);
};

// Geometry of the title cell's parts, shared by painting, hit tests and tooltips.
struct TitleCellLayout {
    QRectF artwork;
    QRectF heart;
    QList<QPair<QRectF, QString>> marks; // indicator icon boxes with their kind
    QRectF text;
    QRectF stars; // the community's popularity stars, side by side
    int starCount = 0;
    QRectF notes;
};

// The library's track rows: a fixed 34-px row per track painted by a delegate (no widget per
// row), cells as wide as the ColumnWidthsHolder says, the title taking what is left. Selection,
// hover, playing and missing marks come from the providers and only repaint; the view never
// keeps a selection of its own. Thumbnails are requested only for rows on screen once
// scrolling has settled, each id once in flight, a few at a time.
class TrackTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 34;
    static constexpr int kMaxArtworkRequests = 4;
    static constexpr int kThumbnailSize = 28;

    explicit TrackTableView(AppRoot& root, QWidget* parent = nullptr);
    ~TrackTableView() override;

    TrackTableModel& trackModel() const { return *m_model; }
    void setTracks(TrackIndex rows);
    void setTracks(const QList<TrackMeta>& tracks) { setTracks(TrackIndex(tracks)); }

    // The look a row's states give it now; painting may still be on the way to it.
    RowLook lookOf(int row) const;
    // The look painted now: lookOf, with the colours of a row whose look is changing part-way.
    RowLook paintedLookOf(int row) const;
    // The change of look under way on a track's row, if any (only rows on screen animate).
    AnimatedValue* rowFade(const QString& trackId) const { return m_rowFades.value(trackId); }
    // A favourite toggled on a row on screen swaps its heart by scaling the new one in (250 ms).
    AnimatedValue* heartSwap(const QString& trackId) const { return m_heartSwaps.value(trackId); }
    qreal heartScale(const QString& trackId) const;
    TitleCellLayout titleLayout(int row, const QRect& cell) const;
    // The columns as the rows show them at the viewport's width (see fitColumns).
    ShownColumns shownColumns() const;
    int titleWidth() const { return int(shownColumns().title); }
    int cellX(TrackColumn column) const;

    // Keys reach this function first; unhandled keys travel on to the parents.
    std::function<bool(QKeyEvent*)> keyHandler;
    // Whether keyHandler takes a key: such keys win over the window's shortcuts.
    std::function<bool(const QKeyEvent*)> handlesKey;
    // The row the keys are on; ringed while the table has the focus and no row is selected.
    std::function<int()> keyboardRow;
    // That ringed row now, if one is.
    std::optional<int> markedKeyboardRow() const;

    // The decoded thumbnail of a track, a null pixmap once known to have none, or none while
    // unknown.
    std::optional<QPixmap> thumbnail(const QString& trackId) const;
    // Whether a thumbnail is being decoded (off the UI thread) for that id.
    bool isThumbnailDecoding(const QString& trackId) const { return m_decoding.contains(trackId); }
    bool isArtworkLoading(const QString& trackId) const { return m_artworkInFlight.contains(trackId); }
    int artworkRequestsStarted() const { return m_artworkRequests; }
    // Requests thumbnails for the rows on screen now (normally after scrolling settles).
    void requestVisibleArtwork();

    // A row's preview of these bars at this size (device pixels), drawn off the UI thread: the
    // pixmap when one of these bars is ready, else the last one of the track while its
    // replacement is drawn (null when there is none yet).
    QPixmap waveformPreview(const QString& trackId, const MiniWaveformBars& bars, QSize pixels, qreal dpr);

    // Whether the paint under way covers any of this box (viewport coordinates). A repaint of a
    // strip (the thumbnails after they load) paints whole cells, clipped; what lies outside the
    // strip need not be drawn at all.
    bool needsPainting(const QRectF& box) const {
        return m_paintArea.isEmpty() || m_paintArea.intersects(box.toAlignedRect());
    }

    QString tooltipAt(const QPoint& viewportPos) const;
    // The drag payload of a row: the selection in the table's order when the row is part of a
    // larger selection, else the row's id alone.
    QStringList dragPayload(int row) const;
    // The data of a drag started on this row (the caller owns it).
    TrackDragData* dragMimeData(int row) const;
    // The drag started on this row, its data and picture made, not yet run (the caller runs or
    // deletes it).
    QDrag* rowDrag(int row);
    // What the picture of that drag says: the row's artist and title, or "N tracks" with the
    // number of ids the drop carries (the selected rows the table shows).
    QString dragText(int row) const;
    // Runs a drag the pointer started on a row (QDrag::exec when unset). A benchmark or a test
    // takes the drag here instead and carries its data itself; it then owns the drag.
    std::function<void(QDrag*)> runDrag;

Q_SIGNALS:
    // The columns took new widths (a resize of the rows' area, a scroll bar that came or went):
    // whatever is drawn over them follows.
    void columnsLaidOut();
    // A row clicked: at the press, or at the release for a plain press on a row of a larger
    // selection (a drag started meanwhile makes it no click).
    void rowPressed(int row, Qt::KeyboardModifiers modifiers);
    void rowDoubleClicked(int row);
    void rowContextMenu(int row, QPoint globalPos);
    void emptyAreaClicked();
    void favoriteToggled(const QString& trackId);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void applyColumnWidths();
    void setHovered(std::optional<QString> id);
    void repaintRow(const QString& trackId);
    RowLook lookWith(int row, bool selected, bool playing, bool hovered) const;
    // Moves the colours of these shown rows (row -> look before a change) to their looks now.
    void fadeRows(const QHash<int, RowLook>& before);
    AnimatedValue* rowAnimation(QHash<QString, AnimatedValue*>& running, const QString& id, int ms,
                                QEasingCurve curve, const QVariant& from);
    QRect artworkStrip() const;
    void updateArtwork(const QString& trackId);
    // The first and last row on screen (the last row of the table when it ends above the bottom).
    std::pair<int, int> shownRows() const;
    // Marks the part [left, left + width) of each shown row of this track for repainting.
    void updateShownRowsOf(const QString& trackId, int left, int width);
    void scheduleArtwork();
    void pumpArtwork();
    QCoro::Task<> loadArtwork(TrackMeta track);
    QCoro::Task<> decodeThumbnail(QString trackId, QByteArray bytes);
    void storeThumbnail(const QString& trackId, const QPixmap& pixmap);
    struct WaveformJob {
        QString key;
        MiniWaveformBars bars;
        QSize pixels;
        qreal dpr = 1;
        QImage image;
    };
    QCoro::Task<> renderWaveforms(QList<WaveformJob> jobs);
    void startRowDrag(int row);
    // Counts the selected rows among those shown, on a worker for a large table, whenever either
    // changes: a drag's start reads the count instead of the 50,000 rows.
    void countShownSelection();
    QCoro::Task<> countShownSelection(quint64 counting, TrackIndex rows, QSet<QString> selection);
    // The count for the rows and the selection of now: the one counted last when it was counted
    // over these, else counted at once.
    qsizetype shownSelectionCount() const;

    AppRoot& m_root;
    TrackTableModel* m_model;
    QTimer m_artworkSettle;
    QHash<QString, QPixmap> m_thumbnails; // decoded, bounded (see kMaxThumbnails)
    QList<QString> m_thumbnailOrder;
    QSet<QString> m_artworkInFlight; // fetched, or fetched and decoding
    QSet<QString> m_decoding;        // cached bytes being decoded
    QList<TrackMeta> m_artworkQueue;
    int m_artworkRequests = 0;
    struct RenderedWaveform {
        MiniWaveformBars bars;
        QPixmap pixmap;
    };
    QCache<QString, RenderedWaveform> m_waveforms; // by track id and size
    QSet<QString> m_rendering;                     // cache keys being drawn
    QList<WaveformJob> m_waveformBatch;            // asked for by this paint, drawn as one job
    std::optional<QString> m_hovered;
    QString m_playing;
    QHash<QString, AnimatedValue*> m_rowFades;   // rows whose look is changing, by track id
    QHash<QString, AnimatedValue*> m_heartSwaps; // rows whose heart is scaling in
    QRegion m_paintArea; // of the paint under way; empty outside one
    struct ShownSelection {
        TrackIndex rows;
        QSet<QString> selection;
        qsizetype count = 0;
    };
    std::optional<ShownSelection> m_shownSelection;
    quint64 m_shownSelectionCounting = 0; // the last count started; an older one is dropped
    QPoint m_pressPos;
    int m_pressRow = -1;
    bool m_dragStarted = false;
    std::optional<QString> m_clickOnRelease; // the track whose click waits for the release
};

class TrackRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TrackRowDelegate(AppRoot& root, TrackTableView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // The cell fonts, made once from the view's font: a font made per cell resolves its font
    // engine again for every cell it draws.
    struct Fonts {
        QString tag;
        QFont base;
        QFont small, mono, monoNumber, artist, badge, camelot, energy, title, titleSelected;
        RowPainting::BadgeFonts badges;
    };
    const Fonts& fonts() const;
    void paintTitle(QPainter& p, const QRect& cell, int row, const TrackMeta& track, bool selected) const;
    void paintWaveform(QPainter& p, const QRectF& box, const QString& trackId) const;
    void paintSpectral(QPainter& p, const QRectF& box, const QString& trackId) const;

    AppRoot& m_root;
    TrackTableView* m_view;
    mutable std::optional<Fonts> m_fonts;
};

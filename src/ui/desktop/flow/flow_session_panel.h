#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "domain/flow_designer_state.h"
#include "ui/desktop/widgets/tappable_widget.h"

#include <optional>
#include <vector>

class AppRoot;
class FlowDropHighlight;
class QPainter;
class QRectF;
class QMimeData;
class QPropertyAnimation;

// The number circle of a row: the position, or play (hovered) and pause (playing). It has no
// action of its own: a click on it is a click on the row.
class TrackNumberOrPlay {
public:
    TrackNumberOrPlay() = delete;
    static void paint(QPainter& p, const QRectF& box, int index, bool playing, const QColor& color, bool hovered);
};

// The score line between two rows; hovered, it opens the transition's detail beneath it.
class TransitionIndicatorHover {
public:
    TransitionIndicatorHover() = delete;
    static int height(AppRoot& root, const FlowConnection& connection, const FlowNode& from, const FlowNode& to,
                      double width, bool hovered);
    static void paint(QPainter& p, const QRectF& area, AppRoot& root, const FlowConnection& connection,
                      const FlowNode& from, const FlowNode& to, bool hovered);
};

// The set as a list beside the canvas, one row (a SessionTrackItem) per node. Rows are painted,
// not built as widgets, so a set of thousands of tracks lays out in a pass over their heights and
// paints only what is in view.
//
// A row is reordered by dragging its handle. The drag carries a type of its own that no other
// view accepts, and the list itself moves the node on the drop: nothing is ever removed because
// a drag ended elsewhere. Library rows dropped here are added to the set.
class FlowSessionList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr const char* kRowMimeType = "application/x-mirevo-flow-set-row";
    static constexpr int kRowBoxHeight = 40;

    struct Inputs {
        QList<FlowNode> nodes;
        QList<FlowConnection> connections;
        std::optional<int> selected;
        // The playing track's id while the player plays.
        std::optional<QString> playingId;
        QStringList trackIds; // the set the rows show, for drags begun on it
    };

    FlowSessionList(AppRoot& root, QWidget* parent = nullptr);

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_in; }
    int rowCount() const { return int(m_in.nodes.size()); }
    // "<track id>_<index>": a track placed twice has two rows.
    QString rowKey(int index) const;
    bool isExpanded(int index) const;
    bool showsIndicator(int index) const;
    std::optional<int> hoveredRow() const { return m_hoveredRow; }
    std::optional<int> hoveredIndicator() const { return m_hoveredIndicator; }
    // Geometry in viewport coordinates.
    QRect rowBox(int index) const;
    QRect handleRect(int index) const;
    QRect removeRect(int index) const;
    QRect circleRect(int index) const;
    QRect indicatorRect(int index) const;
    int contentHeight() const;

    // The drag data of a row, and where a drop at `viewportY` would insert it.
    QMimeData* rowMimeData(int index) const;
    int insertionAt(int viewportY) const;
    // Moves the dragged row to the insertion index, when the data is a row of the set shown now.
    bool dropRow(const QMimeData* data, int insertion);

    void animateToEnd();
    int autoScrollCount() const { return m_autoScrolls; }
    // Scrolls the least that shows the whole row box.
    void ensureRowVisible(int index);

Q_SIGNALS:
    void rowTapped(int index);
    void rowDoubleTapped(int index);
    // The keys: the arrows make a row the current (selected) one; the move keys move the current
    // row's track.
    void currentRequested(int index);
    void moveRequested(int from, int to);
    void removeRequested(int index);
    void contextMenuRequested(int index, QPoint globalPos);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct RowGeometry {
        int top = 0;        // in content coordinates
        int detail = 0;     // height of the inline detail, 0 when collapsed
        int indicator = 0;  // height of the transition indicator with its open detail
        int height = 0;
    };
    void relayout();
    int rowHeight(int index, RowGeometry& g) const;
    int detailHeight(int index) const;
    std::optional<int> rowAt(int contentY) const;
    void updateHover(QPoint viewportPos);
    void paintRow(QPainter& p, int index, int y) const;
    void startDrag(int index);
    // The row the key asks for from the current one (none when the key is no row key of the list).
    std::optional<int> keyTarget(const QKeyEvent* event) const;

    AppRoot& m_root;
    Inputs m_in;
    std::vector<RowGeometry> m_rows;
    int m_contentHeight = 0;
    std::optional<int> m_hoveredRow;
    std::optional<int> m_hoveredIndicator;
    std::optional<int> m_hoveredCircle;
    std::optional<int> m_pressedRow;
    bool m_pressOnRemove = false;
    std::optional<int> m_dropInsertion;
    FlowDropHighlight* m_highlight;
    QPointer<QPropertyAnimation> m_scroll;
    int m_autoScrolls = 0;
};

// The set's score and statistics below the list (from two tracks on).
class FlowSessionFooter : public QWidget {
    Q_OBJECT
public:
    explicit FlowSessionFooter(QWidget* parent = nullptr);
    void setSet(const FlowSet& set);
    bool showsStatistics() const { return width() >= 160; }
    QStringList texts() const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_score = 0;
    QString m_bpm;
    QString m_avgEnergy;
    QString m_avgTransition;
};

// The flow designer's side list: "SET (n)" with the set's length and the button that opens the
// track picker, the rows (or what to do while the set is empty), and the score footer.
class FlowSessionPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;

    FlowSessionPanel(AppRoot& root, QWidget* parent = nullptr);

    FlowSessionList* list() const { return m_list; }
    FlowSessionFooter* footer() const { return m_footer; }
    TappableWidget* addButton() const { return m_add; }
    QString headerText() const;
    bool showsEmptyView() const;

    // Plays or pauses the node's track (the whole set is the queue).
    void togglePlay(const FlowNode& node);
    QCoro::Task<> showTrackContextMenu(QPoint globalPos, FlowNode node, int index);
    void autoScrollIfNeeded(int count);

protected:
    void paintEvent(QPaintEvent* event) override;
    // While the side list is shown, the picker's index follows the library ahead of time.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void runMenuAction(const QString& id, const FlowNode& node, int index, int count);

    AppRoot& m_root;
    QWidget* m_header;
    TappableWidget* m_add;
    QWidget* m_empty;
    FlowSessionList* m_list;
    FlowSessionFooter* m_footer;
    int m_lastNodeCount = 0;
};

#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QLabel>
#include <QList>
#include <QRect>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>

#include "domain/camelot_wheel.h"
#include "models/track_meta.h"
#include "ui/desktop/mixing/camelot_wheel_painter.h"
#include "ui/desktop/widgets/animated_value.h"

#include <optional>

class AppRoot;
class IconWidget;
class LibraryFolderTree;
class MixingIconButton;
class QVariantAnimation;
class QStackedWidget;

// The views of the page; namespaced because their names say what they are only on this page.
namespace camelot_wheel {

// A small pill: the label in its colour on the same colour at 12 %.
class CamelotStatChip : public QLabel {
    Q_OBJECT
public:
    CamelotStatChip(const QString& text, QColor color, QWidget* parent = nullptr);
};

// The page's title bar with the library's key counts; it drops its parts as it narrows.
class ScreenHeader : public QWidget {
    Q_OBJECT
public:
    struct Layout {
        bool compact = false;   // the icon and "CAMELOT" only
        bool longTitle = false; // "CAMELOT WHEEL"
        bool tracksChip = false;
        bool keysChips = false; // the keys chip, the empty chip and the hint
        bool operator==(const Layout&) const = default;
    };
    // For the width inside the header's padding.
    static Layout layoutFor(int width);

    ScreenHeader(AppRoot& root, QWidget* parent = nullptr);
    void setCounts(int total, int filled, int empty);
    void retranslate();

    const Layout& currentLayout() const { return m_layout; }
    // The texts the header shows now, left to right.
    QStringList visibleTexts() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyLayout();

    AppRoot& m_root;
    Layout m_layout;
    int m_empty = 0;
    QLabel* m_title;
    CamelotStatChip* m_tracks;
    CamelotStatChip* m_keys;
    CamelotStatChip* m_emptyChip;
    QLabel* m_hint;
    QString m_hintText;
};

// The wheel itself: hovering (or the arrows) points a code out, a press (or Space) selects it
// or, pressed again, lets go.
class CamelotWheelView : public QWidget {
    Q_OBJECT
public:
    CamelotWheelView(AppRoot& root, QWidget* parent = nullptr);
    void setSegments(CamelotSegments segments, int maxCount);
    const CamelotWheelPainter& painter() const { return m_painter; }
    int paintCount() const { return m_paintCount; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // The arrows go round the wheel (Left and Right in a ring, Up and Down between the rings),
    // pointing a code out as the pointer does; Space or Enter selects it or lets it go.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void rebuildPainter();

    AppRoot& m_root;
    CamelotSegments m_segments;
    int m_maxCount = 0;
    CamelotWheelPainter m_painter;
    int m_paintCount = 0;
};

// One line about the hovered or selected code: its name, its count and the codes that mix with it.
class SegmentInfo : public QWidget {
    Q_OBJECT
public:
    SegmentInfo(AppRoot& root, QWidget* parent = nullptr);
    void setCode(const std::optional<QString>& code, const std::optional<CamelotSegmentData>& data);
    QStringList visibleTexts() const;

private:
    AppRoot& m_root;
    QLabel* m_code;
    QLabel* m_name;
    QLabel* m_count;
    QLabel* m_compatible;
};

class Legend : public QWidget {
    Q_OBJECT
public:
    explicit Legend(AppRoot& root, QWidget* parent = nullptr);
    void retranslate();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppRoot& m_root;
};

// The wheel with its details line and legend, sized to the space it gets.
class WheelArea : public QWidget {
    Q_OBJECT
public:
    struct Layout {
        bool placeholder = false;
        bool showInfo = false;
        bool showLegend = false;
        int side = 0;
        bool operator==(const Layout&) const = default;
    };
    // For the width and height inside the area's padding.
    static Layout layoutFor(int width, int height);

    WheelArea(AppRoot& root, QWidget* parent = nullptr);
    void setSegments(const CamelotSegments& segments, int maxCount);
    void refreshFocus();
    void retranslate();

    const Layout& currentLayout() const { return m_layout; }
    CamelotWheelView* wheel() const { return m_wheel; }
    SegmentInfo* info() const { return m_info; }
    Legend* legend() const { return m_legend; }
    QWidget* placeholder() const { return m_placeholder; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    AppRoot& m_root;
    CamelotSegments m_segments;
    Layout m_layout;
    QWidget* m_placeholder;
    QLabel* m_placeholderText;
    SegmentInfo* m_info;
    CamelotWheelView* m_wheel;
    Legend* m_legend;
};

// The rows of the selected key's tracks, drawn rather than built from widgets: a key of a
// large library holds thousands of tracks.
class TrackItemList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;
    static constexpr int kBadgeRowHeight = 22; // one line of badges under the hovered row
    static constexpr int kBadgeHeight = 16;
    static constexpr int kBadgeSpacing = 4;
    static constexpr int kHoverMs = 150;

    TrackItemList(AppRoot& root, QWidget* parent = nullptr);
    void setTracks(QList<TrackMeta> tracks);
    const QList<TrackMeta>& tracks() const { return m_tracks; }

    int rowAt(QPoint viewportPos) const;
    QRect rowRect(int row) const; // in viewport coordinates
    // The row the keys move (Up, Down, Home, End) and act on, marked with a violet outline; a
    // press on a row makes it current too. None until either happens; a new list keeps the
    // current track where it is still listed.
    std::optional<int> currentRow() const { return m_current; }
    void setCurrentRow(std::optional<int> row);
    // The row the menu's keys act on: the current one, else the one under the pointer.
    std::optional<int> chosenRow() const;
    QRect playButtonRect(int row) const;
    std::optional<int> hoveredRow() const { return m_hover->hovered(); }
    // The badges under the hovered row, left to right: text and colour.
    static QList<std::pair<QString, QColor>> infoBadges(const TrackMeta& track);
    // "m:ss".
    static QString durationText(const TrackMeta& track);
    // Where the badges go in a row `width` wide, wrapping onto further lines (4 px apart both
    // ways); relative to the row's top-left corner.
    static QList<QRect> badgeBoxes(const QList<std::pair<QString, QColor>>& badges, int width);
    // The height the hovered row's badges add to it once it has grown.
    int badgeBlockHeight() const;
    // The hovered row's background and title fade in and its badges open over 150 ms; the row
    // left fades and closes the same way (none once settled).
    QVariantAnimation* hoverAnimation() const;

Q_SIGNALS:
    void playRequested(int row);
    void contextMenuRequested(int row, QPoint globalPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setHovered(std::optional<int> row);
    void scrollToRow(int row);
    void updateScrollRange();
    int rowTop(int row) const;
    int badgeWidth() const;
    // The full height of a row's badge lines, and what of it shows now.
    int badgeBlockOf(int row) const;
    int grownBy(int row) const;

    AppRoot& m_root;
    QList<TrackMeta> m_tracks;
    HoverFades* m_hover;
    std::optional<int> m_current;
    mutable QHash<int, int> m_badgeBlocks; // of rows hovered since the list or its width changed
};

// The selected key's tracks beside the wheel, with the shared track menu on each row.
class TrackListPanel : public QWidget {
    Q_OBJECT
public:
    TrackListPanel(AppRoot& root, QWidget* parent = nullptr);
    void setData(const QString& code, const QList<TrackMeta>& tracks,
                 const std::optional<CamelotSegmentData>& data);
    void retranslate();

    static QColor camelotColor(const QString& code, const std::optional<CamelotSegmentData>& data);

    // The menu of one row; the action runs on the track and list as they were at the press.
    QCoro::Task<> showTrackContextMenu(QPoint globalPos, TrackMeta track, QList<TrackMeta> list);
    void runAction(const QString& id, const TrackMeta& track, const QList<TrackMeta>& list);

    QString titleText() const;
    QString headerLine() const;
    bool showsEmptyState() const;
    QStringList emptyStateTexts() const;
    TrackItemList* list() const { return m_list; }
    MixingIconButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppRoot& m_root;
    QString m_code;
    std::optional<CamelotSegmentData> m_data;
    QWidget* m_tile;
    QLabel* m_title;
    QLabel* m_line;
    MixingIconButton* m_close;
    QStackedWidget* m_body;
    QLabel* m_emptyTitle;
    QLabel* m_emptyHint;
    TrackItemList* m_list;
};

} // namespace camelot_wheel

// The Camelot wheel page: the library (or the chosen folder) by musical key, the keys the
// collection lacks, and the tracks of a chosen key.
class CamelotWheelScreen : public QWidget {
    Q_OBJECT
public:
    explicit CamelotWheelScreen(AppRoot& root, QWidget* parent = nullptr);

    camelot_wheel::ScreenHeader* header() const { return m_header; }
    camelot_wheel::WheelArea* wheelArea() const { return m_area; }
    camelot_wheel::TrackListPanel* trackPanel() const { return m_panel; }
    LibraryFolderTree* folderTree() const { return m_tree; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void retranslate();

    AppRoot& m_root;
    LibraryFolderTree* m_tree;
    camelot_wheel::ScreenHeader* m_header;
    camelot_wheel::WheelArea* m_area;
    camelot_wheel::TrackListPanel* m_panel;
};

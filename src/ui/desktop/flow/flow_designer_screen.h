#pragma once

#include <QWidget>

#include "ui/desktop/widgets/tappable_widget.h"

#include <functional>

class AppRoot;
class FlowCanvasView;
class FlowDropHighlight;
class QStackedWidget;
class QVBoxLayout;
class QHBoxLayout;

// The parts of the flow designer's page built by the session tools: the toolbar above the
// canvas, the session panel at its right, the bottom bar, and the two session dialogs the empty
// view opens. Until they are installed the page leaves their places empty and the empty view's
// two actions do nothing.
class FlowDesignerParts {
public:
    explicit FlowDesignerParts(AppRoot&) {}

    std::function<QWidget*(QWidget* parent)> toolbar;      // FlowToolbar
    std::function<QWidget*(QWidget* parent)> sessionPanel; // FlowSessionPanel
    std::function<QWidget*(QWidget* parent)> bottomBar;
    std::function<void(QWidget* context)> openSessionSelector;
    std::function<void(QWidget* context)> openNewSessionDialog;
};

// One of the empty view's two actions: an icon and a label on a rounded button, in the accent
// gradient (primary) or quiet (secondary).
class FlowEmptyAction : public TappableWidget {
    Q_OBJECT
public:
    FlowEmptyAction(QString icon, bool primary, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QString m_text;
    bool m_primary;
};

// What the page shows while the set has no track: the designer's mark, its line, and the two
// ways to start (open a saved session, start a new one). Library rows dropped here start the set.
class FlowEmptyView : public QWidget {
    Q_OBJECT
public:
    FlowEmptyView(AppRoot& root, QWidget* parent = nullptr);
    void retranslate();

    FlowEmptyAction* loadAction() const { return m_load; }
    FlowEmptyAction* newAction() const { return m_new; }
    bool isDropHighlighted() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    AppRoot& m_root;
    FlowEmptyAction* m_load;
    FlowEmptyAction* m_new;
    FlowDropHighlight* m_highlight;
};

// The set planner's page (the shell's page 3): the toolbar on top, the canvas (or the empty view
// while the set has no track) beside the session panel, and the bottom bar. When it opens on an
// empty set it reopens the last session.
class FlowDesignerScreen : public QWidget {
    Q_OBJECT
public:
    FlowDesignerScreen(AppRoot& root, QWidget* parent = nullptr);

    FlowCanvasView* canvas() const { return m_canvas; }
    FlowEmptyView* emptyView() const { return m_empty; }
    bool showsCanvas() const;
    // The places the session tools fill.
    QWidget* toolbarSlot() const { return m_toolbarSlot; }
    QWidget* sessionPanelSlot() const { return m_panelSlot; }
    QWidget* bottomBarSlot() const { return m_bottomSlot; }

private:
    void showCanvas(bool show);

    AppRoot& m_root;
    QWidget* m_toolbarSlot;
    QWidget* m_panelSlot;
    QWidget* m_bottomSlot;
    QStackedWidget* m_stack;
    FlowEmptyView* m_empty;
    FlowCanvasView* m_canvas;
};

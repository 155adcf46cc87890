#pragma once

#include <QPoint>
#include <QWidget>

#include "ui/desktop/widgets/tappable_widget.h"

class AppRoot;
class InlineSearchBar;

// A window button of the title bar (minimise, maximise/restore, close), 46 × 40.
class WindowButton : public TappableWidget {
    Q_OBJECT
public:
    WindowButton(QString icon, int iconSize, bool isClose, QWidget* parent = nullptr);
    void setIcon(const QString& icon);
    bool isClose() const { return m_isClose; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    int m_iconSize;
    bool m_isClose;
};

// The program's own title bar in place of the system one: mark and name, the track search, the
// version and the window buttons. Dragging it moves the window; a double click maximises or
// restores.
class DesktopTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit DesktopTitleBar(AppRoot& root, QWidget* parent = nullptr);

    static constexpr const char* kVersionText = "v2.5.0";

    InlineSearchBar* searchBar() const { return m_search; }
    WindowButton* minimizeButton() const { return m_minimize; }
    WindowButton* maximizeButton() const { return m_maximize; }
    WindowButton* closeButton() const { return m_close; }
    void retranslate();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void toggleMaximized();
    void refreshMaximizeButton();

    AppRoot& m_root;
    InlineSearchBar* m_search;
    WindowButton* m_minimize;
    WindowButton* m_maximize;
    WindowButton* m_close;
    bool m_lastMaximized = false;
    bool m_pressed = false;
    QPoint m_pressPos;
};

#pragma once

#include "platform/window_service.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

// Where a new window of these options goes on a screen whose free area (without panels and
// docks) is `available`: its size and least size held within that area, centred in it when the
// options say so, and always wholly inside it, title bar included, as no window manager may be
// there to move it.
struct WindowPlacement {
    QRect geometry;
    QSize minimumSize;
};
WindowPlacement placeWindow(const WindowOptions& options, QSize current, const QRect& available);

// The main window as a frameless top-level widget; the system title bar is replaced by the
// program's own, which calls startDragging() to move the window.
class FramelessWindow : public QWidget {
    Q_OBJECT
public:
    explicit FramelessWindow(QWidget* parent = nullptr);

    bool preventClose = false;
    bool forceClose = false;

Q_SIGNALS:
    void closeRequested();
    void windowStateChangedTo(bool maximized);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

class QtWindowService : public WindowService {
    Q_OBJECT
public:
    explicit QtWindowService(QObject* parent = nullptr);
    ~QtWindowService() override;

    QCoro::Task<> ensureInitialized() override;
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> onReady) override;

    void show() override;
    void focus() override;
    void maximize() override;
    void unmaximize() override;
    bool isMaximized() const override;
    void minimize() override;
    void startDragging() override;
    void close() override;
    void destroy() override;
    void setPreventClose(bool prevent) override;
    bool isPreventClose() const override;
    void setContent(QWidget* content) override;
    QWidget* window() const override;

private:
    QPointer<FramelessWindow> m_window;
};

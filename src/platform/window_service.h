#pragma once

#include <QColor>
#include <QObject>
#include <QSize>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

// The options the main window is prepared with before it is first shown.
struct WindowOptions {
    QSize size;
    bool center = false;
    QSize minimumSize;
    QColor backgroundColor;
    QString title;
    bool titleBarHidden = false;
    bool windowButtonVisibility = true;
};

// The frameless main window as the rest of the program sees it: it is prepared with options,
// shown, maximised and moved through the program's own title bar, and its close is intercepted
// so the shell can finish work (a last sync) before the window goes away.
class WindowService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WindowService() override = default;

    virtual QCoro::Task<> ensureInitialized() = 0;
    // Applies the options in the order title-bar style, size, centring, minimum size,
    // background colour, title; then starts `onReady` without waiting for it.
    virtual QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> onReady) = 0;

    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual bool isMaximized() const = 0;
    virtual void minimize() = 0;
    // Starts an operating-system move of the window from the program's own title bar.
    virtual void startDragging() = 0;
    // Asks the window to close; with close prevention on, only closeRequested is emitted.
    virtual void close() = 0;
    // Closes the window for good, whatever the close prevention says; dialogs and menus open over
    // it close with it, as cancelled.
    virtual void destroy() = 0;
    virtual void setPreventClose(bool prevent) = 0;
    virtual bool isPreventClose() const = 0;

    // The window's content; the window takes ownership.
    virtual void setContent(QWidget* content) = 0;
    virtual QWidget* window() const = 0;

Q_SIGNALS:
    void closeRequested();
    void maximizedChanged(bool maximized);
};

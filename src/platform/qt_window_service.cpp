/*
 * Keeps one top-level window and puts a service in front of it, whose calls have no effect until
 * the window has been made. Preparing it comes first: the window is created, placed and styled
 * while hidden, then the caller's callback is started, and showing is a separate call. A close
 * request either goes through or, while closing is prevented, becomes a signal, so that the owner
 * can finish its work and then call destroy(). The placement is computed apart from any widget,
 * from sizes and the screen's free area alone.
 */
#include "platform/qt_window_service.h"

#include "platform/async.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

FramelessWindow::FramelessWindow(QWidget* parent) : QWidget(parent) {
    setLayout(new QVBoxLayout);
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setSpacing(0);
}

void FramelessWindow::closeEvent(QCloseEvent* event) {
    // forceClose outranks preventClose: destroy() sets it to get past this refusal.
    if (preventClose && !forceClose) {
        event->ignore();
        Q_EMIT closeRequested();
        return;
    }
    QWidget::closeEvent(event);
}

void FramelessWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        // Minimising and restoring raise this event too, so listeners may be told the same value
        // twice.
        Q_EMIT windowStateChangedTo(isMaximized());
    }
    QWidget::changeEvent(event);
}

QtWindowService::QtWindowService(QObject* parent) : WindowService(parent) {}

// The window is made without a parent, so nothing else frees it; the QPointer is null if it has
// already gone.
QtWindowService::~QtWindowService() { delete m_window.data(); }

QCoro::Task<> QtWindowService::ensureInitialized() {
    if (!m_window) {
        m_window = new FramelessWindow;
        connect(m_window, &FramelessWindow::closeRequested, this, &WindowService::closeRequested);
        connect(m_window, &FramelessWindow::windowStateChangedTo, this, &WindowService::maximizedChanged);
    }
    co_return;
}

QCoro::Task<> QtWindowService::waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> onReady) {
    co_await ensureInitialized();
    FramelessWindow* w = m_window;
    if (options.titleBarHidden) {
        // Changing a window flag hides a visible widget, so this belongs before show().
        w->setWindowFlag(Qt::FramelessWindowHint, true);
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const WindowPlacement place = placeWindow(options, w->size(), screen->availableGeometry());
        if (place.minimumSize.isValid()) {
            w->setMinimumSize(place.minimumSize);
        }
        w->setGeometry(place.geometry);
    } else {
        // Without a screen there is no area to fit into: the sizes are taken unbounded and the
        // position is left alone.
        if (options.minimumSize.isValid()) {
            w->setMinimumSize(options.minimumSize);
        }
        if (options.size.isValid()) {
            w->resize(options.size);
        }
    }
    if (options.backgroundColor.isValid() && options.backgroundColor.alpha() == 0) {
        w->setAttribute(Qt::WA_TranslucentBackground, true);
    }
    w->setWindowTitle(options.title);
    if (onReady) {
        // Not awaited: this task can complete while the callback's own is still suspended.
        fireAndForget(onReady(), "window ready");
    }
}

void QtWindowService::show() {
    if (m_window) {
        m_window->show();
    }
}

void QtWindowService::focus() {
    if (m_window) {
        m_window->raise();
        m_window->activateWindow();
    }
}

void QtWindowService::maximize() {
    if (m_window) {
        m_window->showMaximized();
    }
}

void QtWindowService::unmaximize() {
    if (m_window) {
        m_window->showNormal();
    }
}

bool QtWindowService::isMaximized() const { return m_window && m_window->isMaximized(); }

void QtWindowService::minimize() {
    if (m_window) {
        m_window->showMinimized();
    }
}

void QtWindowService::startDragging() {
    // The native handle exists only once the window has been created on the platform, usually by
    // the first show.
    if (m_window && m_window->windowHandle()) {
        m_window->windowHandle()->startSystemMove();
    }
}

void QtWindowService::close() {
    if (m_window) {
        m_window->close();
    }
}

void QtWindowService::destroy() {
    if (!m_window) {
        return;
    }
    // Dialogs and menus still open over the window close with it, as cancelled, so whoever
    // waits for them finishes while the program still runs instead of being dropped at exit.
    const QList<QWidget*> children = m_window->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (child->isWindow() && child->isVisible()) {
            child->close();
        }
    }
    // Set before close(), or closeEvent() would refuse and ask again; it stays set for the
    // deferred close below.
    m_window->forceClose = true;
    m_window->close();
    if (m_window && m_window->isVisible()) {
        // Asked from inside the window's own close (close steps that had nothing to wait for):
        // Qt ignores a close nested in another, so this one follows once that has returned.
        QPointer<FramelessWindow> window = m_window;
        nextTurn(window, [window] { window->close(); });
    }
}

void QtWindowService::setPreventClose(bool prevent) {
    if (m_window) {
        // Not remembered without a window, so call it after ensureInitialized().
        m_window->preventClose = prevent;
    }
}

bool QtWindowService::isPreventClose() const { return m_window && m_window->preventClose; }

void QtWindowService::setContent(QWidget* content) {
    if (!m_window) {
        return;
    }
    QLayout* layout = m_window->layout();
    // takeAt() gives up the item but not its widget, so both are deleted; `content` must therefore
    // not be the widget already shown.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(content);
}

QWidget* QtWindowService::window() const { return m_window; }

WindowPlacement placeWindow(const WindowOptions& options, QSize current, const QRect& available) {
    WindowPlacement place;
    const QSize room = available.size();
    if (options.minimumSize.isValid()) {
        place.minimumSize = options.minimumSize.boundedTo(room);
    }
    QSize size = options.size.isValid() ? options.size : current;
    // The minimum wins over the wanted size: 800x600 with a minimum of 1000x700 gives 1000x700.
    // Being bounded itself, it cannot push the size past the free area.
    size = size.boundedTo(room).expandedTo(place.minimumSize.isValid() ? place.minimumSize : QSize(0, 0));
    // QRect::center() rounds down from the inclusive right edge, hence the added 1: 800 wide in
    // 0..1919 gives 959 - 400 + 1 = 560, leaving 560 on both sides.
    QPoint topLeft = options.center ? available.center() - QPoint(size.width() / 2, size.height() / 2) + QPoint(1, 1)
                                    : available.topLeft();
    // std::clamp needs its lower bound not above the upper one, which holds because the size
    // already fits the area.
    topLeft.setX(std::clamp(topLeft.x(), available.left(), available.right() + 1 - size.width()));
    topLeft.setY(std::clamp(topLeft.y(), available.top(), available.bottom() + 1 - size.height()));
    place.geometry = QRect(topLeft, size);
    return place;
}

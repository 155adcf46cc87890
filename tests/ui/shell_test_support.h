#pragma once

#include "platform/window_service.h"

#include <QStringList>
#include <QWidget>

// A window service that records what the shell asks of the window, for tests without a real
// frameless window.
class RecordingWindowService : public WindowService {
public:
    QStringList calls;
    bool maximized = false;
    bool preventClose = false;

    QCoro::Task<> ensureInitialized() override { co_return; }
    QCoro::Task<> waitUntilReadyToShow(WindowOptions, std::function<QCoro::Task<>()>) override { co_return; }
    void show() override { calls << QStringLiteral("show"); }
    void focus() override { calls << QStringLiteral("focus"); }
    void maximize() override {
        calls << QStringLiteral("maximize");
        maximized = true;
        Q_EMIT maximizedChanged(true);
    }
    void unmaximize() override {
        calls << QStringLiteral("unmaximize");
        maximized = false;
        Q_EMIT maximizedChanged(false);
    }
    bool isMaximized() const override { return maximized; }
    void minimize() override { calls << QStringLiteral("minimize"); }
    void startDragging() override { calls << QStringLiteral("startDragging"); }
    void close() override {
        calls << QStringLiteral("close");
        if (preventClose) {
            Q_EMIT closeRequested();
        }
    }
    void destroy() override { calls << QStringLiteral("destroy"); }
    void setPreventClose(bool prevent) override { preventClose = prevent; }
    bool isPreventClose() const override { return preventClose; }
    void setContent(QWidget*) override {}
    QWidget* window() const override { return nullptr; }
};

#include <ostream>

#include "support/qt_print.h"

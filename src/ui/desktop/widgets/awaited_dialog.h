#pragma once

#include <QDialog>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <optional>

// A dialog or pop-up menu whose answer a coroutine waits for. It must not delete itself on close:
// a widget with WA_DeleteOnClose is gone before anything queued behind its closing signal runs,
// so the answer (the chosen files, the pressed button) would be lost with it. The coroutine
// holds one of these while it waits and reads the answer; the widget is deleted on a later turn
// once the holder goes, unless its parent took it along first (its window closed).
template <class T> class AwaitedWidget {
public:
    explicit AwaitedWidget(T* widget) : m_widget(widget) {}
    ~AwaitedWidget() {
        if (m_widget) {
            m_widget->deleteLater();
        }
    }
    AwaitedWidget(const AwaitedWidget&) = delete;
    AwaitedWidget& operator=(const AwaitedWidget&) = delete;

    // Null once the widget was destroyed from elsewhere.
    T* get() const { return m_widget.data(); }
    T* operator->() const { return m_widget.data(); }
    explicit operator bool() const { return !m_widget.isNull(); }

private:
    QPointer<T> m_widget;
};

// Opens the dialog window-modal (no nested event loop, so other coroutines and timers run on)
// and completes with its result code once it has finished, or with none when it was destroyed
// before it finished.
QCoro::Task<std::optional<int>> dialogResult(QDialog* dialog);

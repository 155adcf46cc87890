#include "ui/desktop/widgets/awaited_dialog.h"

#include "platform/signal_wait.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

QCoro::Task<std::optional<int>> dialogResult(QDialog* dialog) {
    // Listening starts before the dialog opens, so nothing it says can be missed.
    auto finished = signalOrDestroyed(dialog, &QDialog::finished);
    const QPointer<QWidget> over =
        dialog && dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (dialog) {
        dialog->open();
    }
    const auto result = co_await std::move(finished);
    // The keys go back to the window the dialog was over. A window manager gives them back by
    // itself; without one (a kiosk session, a bare X server) they would reach no window at all.
    // On the next turn: the dialog's own going away is told to the window first.
    if (over) {
        QTimer::singleShot(0, over, [over] {
            if (over->isVisible() && QApplication::activeWindow() != over) {
                over->activateWindow();
            }
        });
    }
    if (!result) {
        co_return std::nullopt;
    }
    co_return std::get<0>(*result);
}

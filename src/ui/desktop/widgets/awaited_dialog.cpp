#include "ui/desktop/widgets/awaited_dialog.h"

#include "platform/signal_wait.h"

QCoro::Task<std::optional<int>> dialogResult(QDialog* dialog) {
    // Listening starts before the dialog opens, so nothing it says can be missed.
    auto finished = signalOrDestroyed(dialog, &QDialog::finished);
    if (dialog) {
        dialog->open();
    }
    const auto result = co_await std::move(finished);
    if (!result) {
        co_return std::nullopt;
    }
    co_return std::get<0>(*result);
}

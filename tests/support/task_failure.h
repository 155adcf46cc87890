#pragma once

#include <QString>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

// Runs a task to its end; the message of the exception it ended with, if any.
// (QCoro::waitFor would not return for a task that throws.)
template <class T> std::optional<QString> failureOf(QCoro::Task<T> task) {
    std::optional<QString> message;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        }
    }());
    return message;
}

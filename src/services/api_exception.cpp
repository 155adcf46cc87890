/*
 * Turns a failed engine call into one of five kinds of error, so that a catcher can branch on the
 * kind and still show the message. Status and cause are filled in only where the failure has them:
 * a time-out has neither, and a lost connection has just the cause.
 */
#include "services/api_exception.h"

// The message is held twice: as UTF-8 for what() and as a QString for message().
ApiException::ApiException(Kind kind, const QString& message, std::optional<int> statusCode,
                           std::exception_ptr cause)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message), m_statusCode(statusCode),
      m_cause(std::move(cause)) {}

// Only a missing detail gets the fixed text; an empty one stays empty.
ValidationException::ValidationException(const std::optional<QString>& detail, std::optional<EngineRefusal> refusal)
    : ApiException(Kind::Validation, detail.value_or(QStringLiteral("Datos invlidos")), 400, nullptr) {
    setRefusal(std::move(refusal));
}

NotFoundException::NotFoundException()
    : ApiException(Kind::NotFound, QStringLiteral("Recurso no encontrado"), 404, nullptr) {}

ServerException::ServerException(const QString& message, std::optional<int> statusCode, std::exception_ptr cause)
    : ApiException(Kind::Server, message, statusCode, std::move(cause)) {}

// Status 507 is picked out first: 503 gives "Error del servidor (503)", 418 gives "Error HTTP
// 418".
ServerException ServerException::fromStatus(int status) {
    if (status == 507) { // the engine's own disk is full: not the file's fault, nor a lost connection
        return ServerException(QStringLiteral("The analysis engine's disk is full"), status, nullptr);
    }
    if (status == 500 || status == 502 || status == 503) {
        return ServerException(QStringLiteral("Error del servidor (%1)").arg(status), status, nullptr);
    }
    return ServerException(QStringLiteral("Error HTTP %1").arg(status), status, nullptr);
}

ServerException ServerException::fromError(const QString& errorText, std::exception_ptr cause) {
    return ServerException(QStringLiteral("Error analizando: %1").arg(errorText), std::nullopt, std::move(cause));
}

TimeoutException::TimeoutException()
    : ApiException(Kind::Timeout, QStringLiteral("Timeout en anlisis"), std::nullopt, nullptr) {}

NetworkException::NetworkException(std::exception_ptr cause)
    : ApiException(Kind::Network, QStringLiteral("Sin conexin"), std::nullopt, std::move(cause)) {}

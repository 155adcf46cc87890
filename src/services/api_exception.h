#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

// Why the engine refused a file it was sent, in its own terms: a reason word ("empty",
// "not_audio", "no_audio_stream", "undecodable", "truncated") and, for a truncated file that told
// them, the seconds that decoded of those it declares.
struct EngineRefusal {
    QString reason;
    std::optional<double> decodedSeconds = std::nullopt;
    std::optional<double> declaredSeconds = std::nullopt;

    bool operator==(const EngineRefusal&) const = default;
};

// A failed engine call as the import log shows it: a message, the HTTP status when the failure
// came from a reply, and the underlying error. Only the five kinds below are ever thrown.
class ApiException : public std::runtime_error {
public:
    enum class Kind { Validation, NotFound, Server, Timeout, Network };

    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    std::optional<int> statusCode() const { return m_statusCode; }
    // The error this one was made from, or null.
    std::exception_ptr cause() const { return m_cause; }
    // The engine's own reason for refusing the file, when its reply named one.
    const std::optional<EngineRefusal>& refusal() const { return m_refusal; }

protected:
    ApiException(Kind kind, const QString& message, std::optional<int> statusCode, std::exception_ptr cause);
    void setRefusal(std::optional<EngineRefusal> refusal) { m_refusal = std::move(refusal); }

private:
    Kind m_kind;
    QString m_message;
    std::optional<int> m_statusCode;
    std::exception_ptr m_cause;
    std::optional<EngineRefusal> m_refusal;
};

// Reply status 400; the message is the reply's detail when it has one.
class ValidationException : public ApiException {
public:
    explicit ValidationException(const std::optional<QString>& detail,
                                 std::optional<EngineRefusal> refusal = std::nullopt);
};

// Reply status 404.
class NotFoundException : public ApiException {
public:
    NotFoundException();
};

// Every other status outside 200 to 299, and any failure that is neither a time-out nor a
// socket failure.
class ServerException : public ApiException {
public:
    static ServerException fromStatus(int status);
    static ServerException fromError(const QString& errorText, std::exception_ptr cause);

private:
    ServerException(const QString& message, std::optional<int> statusCode, std::exception_ptr cause);
};

// The upload's time limit passed before the engine answered.
class TimeoutException : public ApiException {
public:
    TimeoutException();
};

// A socket failure: refused, reset, name not resolved.
class NetworkException : public ApiException {
public:
    explicit NetworkException(std::exception_ptr cause);
};

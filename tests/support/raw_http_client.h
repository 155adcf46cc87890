#pragma once

#include <QByteArray>
#include <QTcpSocket>

#include <chrono>
#include <string>

// A client that writes its request by hand on a connection of its own to 127.0.0.1: for what a
// client library would not send, such as a header cut short, a length the body never fills or a
// body sent piece by piece.
class RawHttpClient {
public:
    explicit RawHttpClient(int port);
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // Writes the bytes and waits until they have left.
    void send(const std::string& bytes);
    // The answer's status line ("HTTP/1.1 413 Payload Too Large"); empty when none came within the
    // wait.
    std::string statusLine(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Whether the server closed the connection within the wait.
    bool closedByServer(std::chrono::milliseconds wait = std::chrono::seconds(10));

private:
    QTcpSocket m_socket;
    QByteArray m_answer;
};

// The status line a request written whole gets on a new connection; empty when none came.
std::string rawStatusLine(int port, const std::string& request);

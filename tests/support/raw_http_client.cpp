/*
 * Exchanges raw bytes with a local server over a blocking socket. Both reading methods collect
 * into m_answer, so a status line that arrives while waiting for the close is still found
 * afterwards. The waits do not run the caller's event loop, so the server must run on another
 * thread or process.
 */
#include "support/raw_http_client.h"

#include <QDeadlineTimer>

RawHttpClient::RawHttpClient(int port) {
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    m_socket.waitForConnected(10000);
}

void RawHttpClient::send(const std::string& bytes) {
    m_socket.write(bytes.data(), qint64(bytes.size()));
    // One wait may send only part of the bytes; the loop ends early on an error or a wait that
    // times out.
    while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(10000)) {
    }
}

std::string RawHttpClient::statusLine(std::chrono::milliseconds wait) {
    const QDeadlineTimer deadline(wait);
    while (!m_answer.contains("\r\n") && !deadline.hasExpired()) {
        // Bytes already buffered are taken first, since waitForReadyRead waits for new ones.
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(deadline.remainingTime()))) {
            break;
        }
        m_answer += m_socket.readAll();
    }
    const qsizetype end = m_answer.indexOf("\r\n");
    return end < 0 ? std::string() : m_answer.left(end).toStdString();
}

bool RawHttpClient::closedByServer(std::chrono::milliseconds wait) {
    const QDeadlineTimer deadline(wait);
    while (m_socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
        // Whatever the server answers on its way out is kept for statusLine.
        if (m_socket.waitForReadyRead(int(deadline.remainingTime()))) {
            m_answer += m_socket.readAll();
        }
    }
    // Takes bytes still buffered once the wait reports the close instead of new data.
    m_answer += m_socket.readAll();
    return m_socket.state() == QAbstractSocket::UnconnectedState;
}

std::string rawStatusLine(int port, const std::string& request) {
    RawHttpClient client(port);
    if (!client.connected()) {
        return {};
    }
    client.send(request);
    return client.statusLine();
}

/*
 * Serves scripted HTTP answers on a loopback port. Each accepted socket is parented to the server
 * and tracked, and its bytes are gathered per socket until a blank line ends a request. Each
 * parsed request is recorded, announced through requestReceived and passed to the handler, and
 * respond turns the returned Response into bytes. Until setHandler is called, every request gets a
 * 404. The Response fields choose how the answer misbehaves: a verbatim raw reply, a wrong or
 * missing Content-Length, a body trickled out by a timer, a drop after some bytes, or a stall that
 * leaves the connection open until closeAll.
 */
#include "ScriptedHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

ScriptedHttpServer::Response ScriptedHttpServer::Response::redirect(int status, const QByteArray& location)
{
    Response r;
    r.status = status;
    // Any status other than 301, 303 and 307 gets the reason Found, so both 302 and 308 read
    // Found.
    r.reason = status == 301   ? "Moved Permanently"
               : status == 303 ? "See Other"
               : status == 307 ? "Temporary Redirect"
                               : "Found";
    r.body = "<html>moved</html>";
    r.header("Location", location);
    return r;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::error(int status, const QByteArray& reason)
{
    Response r;
    r.status = status;
    r.reason = reason;
    r.body = "<html>" + QByteArray::number(status) + " " + reason + "</html>";
    return r;
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
    // This default holds until setHandler replaces it, so a test that sets no handler sees 404
    // answers rather than a call to an empty std::function.
    m_handler = [](const Request&) { return Response::error(404, "Not Found"); };
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    closeAll();
}

bool ScriptedHttpServer::listen()
{
    // Port 0 lets the system choose a free port; port() and url() report the chosen one once
    // listen has succeeded.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString ScriptedHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void ScriptedHttpServer::closeAll()
{
    // A QPointer turns null once its socket was deleted after disconnecting, so only live sockets
    // are aborted.
    for (const QPointer<QTcpSocket>& s : std::as_const(m_sockets)) {
        if (s)
            s->abort();
    }
    m_sockets.clear();
    m_buffers.clear();
}

void ScriptedHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedHttpServer::onReadyRead(QTcpSocket* socket)
{
    // Bytes may arrive split over several readyRead signals, so they collect here until a whole
    // header block is present; several requests sent in one read are answered in turn by the loop.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // GET requests only: a request ends with the blank line after its headers.
    for (qsizetype end = buffer.indexOf("\r\n\r\n"); end >= 0; end = buffer.indexOf("\r\n\r\n")) {
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4);
        Request request;
        // A request line such as "GET /a?b HTTP/1.1" gives method GET and target /a?b; a missing
        // part comes out empty through value().
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // colon > 0 skips lines with no header name; when a name repeats, the later value
            // replaces the earlier one in the map.
            if (colon > 0)
                request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        m_requests.append(request);
        emit requestReceived();
        respond(socket, request);
        // The response may have closed or aborted the socket, and in that case any requests still
        // buffered are not answered.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void ScriptedHttpServer::respond(QTcpSocket* socket, const Request& request)
{
    const Response r = m_handler(request);
    // A raw reply ignores status, headers and body and always ends with a graceful close.
    if (!r.raw.isEmpty()) {
        socket->write(r.raw);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
    bool hasConnection = false;
    for (const auto& [name, value] : r.headers) {
        head += name + ": " + value + "\r\n";
        hasConnection |= name.compare("connection", Qt::CaseInsensitive) == 0;
    }
    // These answers carry no body, so they get no Content-Length either.
    const bool noBody = r.status == 304 || r.status == 204 || request.method == "HEAD";
    // -2 leaves the header out; with contentLength 10 and a 4-byte body, the header still
    // announces 10.
    if (r.contentLength != -2 && !noBody)
        head +=
            "Content-Length: " + QByteArray::number(r.contentLength >= 0 ? r.contentLength : r.body.size()) + "\r\n";
    // Unless the handler set its own Connection header, the server closes after the answer, so
    // clients never wait on keep-alive.
    if (!hasConnection)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    // For a trickled body, a timer owned by the socket writes chunkSize bytes per tick: a 10-byte
    // body with chunkSize 4 and a 50 ms delay goes out as 4, 4 and 2 bytes at about 50, 100 and
    // 150 ms. The shared offset persists between calls of the copied lambda, and dropAfter and
    // stall are not applied on this path.
    if (!noBody && r.chunkSize > 0 && r.chunkDelayMs > 0) {
        auto* timer = new QTimer(socket);
        auto offset = std::make_shared<qsizetype>(0);
        const QByteArray body = r.body;
        const bool close = !hasConnection;
        connect(timer, &QTimer::timeout, socket, [socket, timer, offset, body, r, close] {
            socket->write(body.mid(*offset, r.chunkSize));
            *offset += r.chunkSize;
            if (*offset >= body.size()) {
                timer->stop();
                socket->flush();
                if (close)
                    socket->disconnectFromHost();
            }
        });
        timer->start(r.chunkDelayMs);
        return;
    }
    if (!noBody) {
        const QByteArray body = r.dropAfter >= 0 ? r.body.left(r.dropAfter) : r.body;
        socket->write(body);
    }
    socket->flush();
    // With a stall the headers and body are sent but the socket is left open; only closeAll or the
    // client ends it.
    if (r.stall)
        return;
    if (r.dropAfter >= 0) {
        // abort resets the connection instead of closing it gracefully, so the client sees a body
        // cut short.
        socket->abort();
        return;
    }
    if (!hasConnection)
        socket->disconnectFromHost();
}

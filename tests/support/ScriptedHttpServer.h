#pragma once
// An in-process HTTP/1.1 server on loopback that answers each request as the test says and
// records what it received. It can answer anything: any status, redirects, a wrong
// Content-Length, a connection dropped after N bytes, or a stall.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

class ScriptedHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target;                    // as sent: path and query
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };

    struct Response
    {
        int status = 200;
        QByteArray reason = "OK";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Content-Length to announce; -1 announces the body's real length, -2 announces none.
        qint64 contentLength = -1;
        // Close the connection after this many body bytes (-1: send everything).
        qint64 dropAfter = -1;
        // After the headers and dropAfter bytes (or all of the body), send nothing more and keep
        // the connection open.
        bool stall = false;
        // Sends the body in pieces of this size, one every chunkDelayMs (0: all at once).
        int chunkSize = 0;
        int chunkDelayMs = 0;
        // Sent verbatim instead of a formed answer when not empty.
        QByteArray raw;

        Response& header(const QByteArray& name, const QByteArray& value)
        {
            headers.append({name, value});
            return *this;
        }
        static Response ok(const QByteArray& body)
        {
            Response r;
            r.body = body;
            return r;
        }
        static Response redirect(int status, const QByteArray& location);
        static Response error(int status, const QByteArray& reason);
    };

    using Handler = std::function<Response(const Request&)>;

    explicit ScriptedHttpServer(QObject* parent = nullptr);
    ~ScriptedHttpServer() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path) const; // http://127.0.0.1:<port><path>

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // Closes every connection still open (stalled ones included).
    void closeAll();

signals:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Request& request);

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
    QMap<QTcpSocket*, QByteArray> m_buffers;
};

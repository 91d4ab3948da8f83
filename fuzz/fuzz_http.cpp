// Raw HTTP answers to the resumable transfer: a loopback server answers every connection
// with the input and closes it, and a file download runs until it ends or a short bound
// passes. The transfer goes through the server as its HTTP proxy, so that no redirect can
// lead to a name lookup or off the machine.
#include "downloader/QHttpWithResume.h"

#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

QByteArray g_answer;

QTcpServer& server()
{
    static QTcpServer* s = [] {
        auto* listening = new QTcpServer;
        if (!listening->listen(QHostAddress::LocalHost))
            qFatal("cannot listen on loopback");
        QObject::connect(listening, &QTcpServer::newConnection, listening, [listening] {
            while (QTcpSocket* socket = listening->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Answer once the request's header is complete, then close.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->peek(1 << 16).contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    socket->write(g_answer);
                    socket->disconnectFromHost();
                });
            }
        });
        return listening;
    }();
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString target = FuzzSupport::scratch() + QStringLiteral("/download.bin");
    g_answer = FuzzSupport::bytes(data, size);
    for (const char* suffix : {"", ".part", ".st"})
        QFile::remove(target + QLatin1String(suffix));

    auto http = std::make_unique<QtDownloader::QHttpWithResume>();
    http->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server().serverPort()));
    http->SetInactivityTimeout(500);
    QEventLoop loop;
    QObject::connect(http.get(), &QtDownloader::QHttpWithResume::ResumeRequestFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    http->ResumeGet(QUrl(QStringLiteral("http://download.example/pack.zip")), target);
    loop.exec();
    http->abort();
    http.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}

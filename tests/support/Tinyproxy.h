/*
 * Runs tinyproxy from /usr/bin with a freshly written configuration that accepts only loopback
 * clients and requires Basic authentication. start() returns false when the program is missing or
 * does not accept a connection in time, and the destructor terminates the process.
 */
#pragma once
// A real tinyproxy for the length of a test.

#include "TestFiles.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// tinyproxy with Basic authentication on a free loopback port.
class Tinyproxy
{
public:
    ~Tinyproxy()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    bool start()
    {
        // Returning false lets a test skip on machines without an executable /usr/bin/tinyproxy.
        if (!QFileInfo(QStringLiteral("/usr/bin/tinyproxy")).isExecutable())
            return false;
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        // The port the system hands to a probe listener is released again so tinyproxy can bind
        // it.
        port = probe.serverPort();
        probe.close();
        const QString conf = m_dir.filePath(QStringLiteral("tinyproxy.conf"));
        TestFiles::write(conf, QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                                              "BasicAuth alice s3cret\nLogLevel Error\n")
                                   .arg(port)
                                   .toUtf8());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -d keeps tinyproxy in the foreground, so QProcess holds the process and can terminate
        // it.
        m_process.start(QStringLiteral("/usr/bin/tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), conf});
        // Up to 100 tries, each waiting up to 50 ms to connect and then 20 ms more, so about 7
        // seconds before giving up.
        for (int i = 0; i < 100; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            if (s.waitForConnected(50))
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    quint16 port = 0;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

/*
 * Keeps the proxy last recorded in this process and turns it into one tagged base64 line. On the
 * receiving side it picks the last tagged line out of the given output, decodes it strictly and
 * accepts it only when it holds exactly the expected keys with valid values. Store then saves the
 * result through ProxyHandler.
 */
#include "downloader/ProxyHandBack.h"

#include "downloader/DownloaderLog.h"
#include "downloader/ProxyHandler.h"

#include <QList>
#include <QRegularExpression>

#include <mutex>

namespace QtDownloader {
namespace ProxyHandBack {

const char* const kTag = "zr-proxy-settings: ";

namespace {

// Bound on the decoded bytes, checked after decoding.
constexpr qsizetype kMaxDecoded = 1024;

// One lock guards the flag, host and port, so PendingLine never pairs a host with another call's
// port.
std::mutex s_mutex;
bool s_recorded = false;
QString s_host;
int s_port = 0;

bool validHost(const QString& host)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.:-]{1,253}$"));
    // 1 to 253 letters, digits and _ . : - characters, not starting with a hyphen: "-x" fails.
    return pattern.match(host).hasMatch() && !host.startsWith(u'-');
}

} // namespace

void Record(const QString& host, int port)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_recorded = true;
    s_host = host;
    s_port = port;
}

QByteArray PendingLine()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_recorded)
        return QByteArray();
    return Encode(s_host, s_port) + '\n';
}

QByteArray Encode(const QString& host, int port)
{
    const QByteArray lines = (ProxyHandler::PROXY_INFORMATION_HOST + u'=' + host + u'\n' +
                              ProxyHandler::PROXY_INFORMATION_PORT + u'=' + QString::number(port) + u'\n')
                                 .toUtf8();
    return QByteArray(kTag) + lines.toBase64();
}

bool Parse(const QByteArray& output, QString* host, int* port)
{
    QByteArray encoded;
    bool found = false;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith(kTag)) {
            // Each tagged line replaces the one before, so the last one counts; the tag must begin
            // the line after trimming.
            encoded = line.mid(qsizetype(qstrlen(kTag)));
            found = true;
        }
    }
    if (!found)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > kMaxDecoded) {
        qCWarning(lcDownloader) << "proxy hand-back: not base64 or too long; ignored";
        return false;
    }
    const QString text = QString::fromUtf8(decoded.decoded);
    QString newHost;
    int newPort = -1;
    bool haveHost = false;
    const QStringList entries = text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const qsizetype equals = entry.indexOf(u'=');
        const QString key = entry.left(equals);
        const QString value = equals < 0 ? QString() : entry.mid(equals + 1);
        // equals > 0 sends a missing "=" or an empty key to the rejecting branch, and so does a
        // second host or port entry.
        if (equals > 0 && key == ProxyHandler::PROXY_INFORMATION_HOST && !haveHost) {
            newHost = value;
            haveHost = true;
        } else if (equals > 0 && key == ProxyHandler::PROXY_INFORMATION_PORT && newPort < 0) {
            bool ok = false;
            newPort = value.toInt(&ok);
            // The round trip rejects forms toInt accepts: "080" gives 80, which prints as "80" and
            // not "080".
            if (!ok || newPort < 0 || newPort > 65535 || value != QString::number(newPort)) {
                qCWarning(lcDownloader) << "proxy hand-back: bad port; ignored";
                return false;
            }
        } else {
            qCWarning(lcDownloader) << "proxy hand-back: unexpected entry; ignored";
            return false;
        }
    }
    // Accepts either an empty host with port 0 or a valid host with port 1 or more; a missing port
    // key leaves -1 and fails both. The outputs are written only on success.
    const bool cleared = haveHost && newHost.isEmpty() && newPort == 0;
    const bool set = haveHost && validHost(newHost) && newPort >= 1;
    if (!cleared && !set) {
        qCWarning(lcDownloader) << "proxy hand-back: incomplete or bad host; ignored";
        return false;
    }
    *host = newHost;
    *port = newPort;
    return true;
}

bool Store(const QByteArray& output)
{
    QString host;
    int port = 0;
    if (!Parse(output, &host, &port))
        return false;
    if (!ProxyHandler::SaveProxyInformation(host, port)) {
        qCWarning(lcDownloader) << "proxy hand-back: could not store the proxy in this user's settings";
        return false;
    }
    return true;
}

} // namespace ProxyHandBack
} // namespace QtDownloader

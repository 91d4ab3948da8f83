/*
 * Runs queued HTTP requests one at a time over a QNetworkAccessManager, streaming each body into
 * the device its caller gave. request() stores a Pending with the host, mode and port current at
 * that moment and, when idle, schedules startNext through a zero-delay timer. startNext builds and
 * sends the request; the reply's metaDataChanged, readyRead and finished signals then drive
 * onMetaDataChanged, onReadyRead and onFinished. finishCurrent closes each request, emits
 * requestFinished, and then emits done or schedules the next start. m_running, m_reply and
 * m_current are shared by all of these, and abort() ends the work through the same finishCurrent
 * path.
 */
#include "downloader/QHttp.h"

#include "common/FolderFile.h"
#include "downloader/DownloaderLog.h"
#include "settings/SettingsNames.h"

#include <QAuthenticator>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

namespace {

// Measured on loopback against curl: 256 KiB keeps the throughput of larger buffers (4 MiB
// cost 20 MB of resident memory more) while the extra wake-ups stay cheap.
constexpr qint64 kReadBufferSize = 256 * 1024;
// Size of the reused m_chunk buffer that onReadyRead copies through on each read.
constexpr qint64 kChunkSize = 128 * 1024;

// Turns a Qt reply error into this class's codes; haveStatus tells whether the server sent an HTTP
// status.
QHttp::Error mapError(QNetworkReply::NetworkError error, bool haveStatus)
{
    switch (error) {
    case QNetworkReply::NoError:
        return QHttp::NoError;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return QHttp::HostNotFound;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return QHttp::ConnectionRefused;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return QHttp::UnexpectedClose;
    case QNetworkReply::OperationCanceledError:
        return QHttp::Aborted;
    case QNetworkReply::AuthenticationRequiredError:
        return QHttp::AuthenticationRequiredError;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QHttp::ProxyAuthenticationRequiredError;
    default:
        break;
    }
    // Qt turns HTTP error statuses into errors; for this client a status is an answer, and
    // the caller judges it.
    if (!haveStatus)
        return QHttp::UnknownError;
    // With a status present, HTTP-level failures count as success: a 404 reply arrives with
    // ContentNotFoundError, maps to NoError, and its status reaches the caller through
    // responseHeaderReceived.
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return QHttp::NoError;
    default:
        break;
    }
    return QHttp::UnknownError;
}

} // namespace

bool QHttp::IsNetworkScheme(const QUrl& url)
{
    // Compared lower-cased, so "HTTPS" counts as well.
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

QSslConfiguration QHttp::TlsConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Read from the system-scope settings on each call; startNext calls this for every https
    // request, so a changed value applies from the next request on.
    const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, SettingsNames::organization(),
                             SettingsNames::toolApplication());
    const QString file = settings.value(QStringLiteral("Updates/TrustedCertificates")).toString();
    // With no file configured, Qt's default configuration is used unchanged.
    if (file.isEmpty())
        return config;
    // An authority that another user could swap in would vouch for any host.
    if (!FolderFile::IsTrustedFile(file)) {
        qCWarning(lcDownloader) << "not trusting the certificates of" << file
                                << ": others than its owner can change it";
        return config;
    }
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(file, QSsl::Pem);
    if (authorities.isEmpty())
        qCWarning(lcDownloader) << "no certificate in" << file;
    // Added to the default authorities rather than replacing them; an empty list adds nothing.
    config.addCaCertificates(authorities);
    return config;
}

QHttp::QHttp(QObject* parent) : QObject(parent), m_manager(new QNetworkAccessManager(this))
{
    // A 3xx is never followed here and reaches the caller as a response header.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager->setCookieJar(nullptr);
    m_manager->setCache(nullptr);
    connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply* reply, QAuthenticator* auth) {
                // Takes host and port from the reply's URL, which startNext always builds with an
                // explicit port.
                emit authenticationRequired(reply->url().host(), quint16(reply->url().port()), auth);
            });
    connect(m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, this, &QHttp::proxyAuthenticationRequired);
}

QHttp::~QHttp()
{
    // Queued requests are dropped here without requestFinished, unlike in abort(); the reply is
    // disconnected before its abort, so none of its signals reaches this object while it is being
    // destroyed.
    m_queue.clear();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

int QHttp::setHost(const QString& host, ConnectionMode mode, quint16 port)
{
    m_host = host;
    m_mode = mode;
    // Port 0 picks the scheme's usual port: 443 for https, 80 for http.
    m_port = port ? port : (mode == ConnectionModeHttps ? 443 : 80);
    // Takes an id from the same counter as request() without queuing anything, so ids stay unique
    // across all these calls.
    return m_nextId++;
}

int QHttp::setProxy(const QNetworkProxy& proxy)
{
    // Applies to the manager at once, so it affects every request sent after this call, queued
    // ones included.
    m_manager->setProxy(proxy);
    return m_nextId++;
}

int QHttp::request(const QHttpRequestHeader& header, QIODevice* /*data*/, QIODevice* to)
{
    Pending p;
    p.id = m_nextId++;
    p.header = header;
    p.to = to;
    // Host, mode and port are copied now, so a later setHost changes only the requests queued
    // after it.
    p.host = m_host;
    p.mode = m_mode;
    p.port = m_port;
    m_queue.push_back(p);
    // Starts on a later event-loop turn, so the caller holds the id before requestStarted fires;
    // while a request runs, finishCurrent starts the next one.
    if (!m_running)
        QTimer::singleShot(0, this, &QHttp::startNext);
    return p.id;
}

QHttpRequestHeader QHttp::currentRequest() const
{
    // An empty header and id 0 when idle; ids start at 1, so 0 never names a request.
    return m_running ? m_current.header : QHttpRequestHeader();
}

int QHttp::currentId() const
{
    return m_running ? m_current.id : 0;
}

void QHttp::startNext()
{
    if (m_running || m_queue.empty())
        return;
    m_current = m_queue.front();
    m_queue.pop_front();
    m_running = true;
    // Per-request state is reset here, so error() and the progress counts describe only this
    // request.
    m_error = NoError;
    m_errorString.clear();
    m_discardBody = false;
    m_received = 0;
    m_total = 0;

    QUrl url;
    url.setScheme(m_current.mode == ConnectionModeHttps ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(m_current.host);
    url.setPort(m_current.port);
    url.setPath(m_current.header.path(), QUrl::TolerantMode);
    QNetworkRequest request(url);
    // Set on the request as well as on the manager; together with no HTTP/2, no cache and manual
    // cookies, this keeps the client a plain HTTP/1.1 one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setRawHeader("Accept-Encoding", "identity");
    if (m_current.mode == ConnectionModeHttps)
        request.setSslConfiguration(TlsConfiguration());
    // Caller headers are applied after the defaults, and setRawHeader replaces a header of the
    // same name, so a caller's Accept-Encoding wins.
    for (const auto& [key, value] : m_current.header.values())
        request.setRawHeader(key.toLatin1(), value.toLatin1());

    emit requestStarted(m_current.id);
    // A slot of requestStarted may call abort(); with no reply yet, abort() finishes the request
    // at once and clears m_running.
    if (!m_running)
        return; // aborted from a slot
    m_reply = m_manager->sendCustomRequest(request, m_current.header.method().toLatin1());
    // Bounds how much Qt buffers ahead of onReadyRead.
    m_reply->setReadBufferSize(kReadBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &QHttp::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &QHttp::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &QHttp::onFinished);
    connect(m_reply, &QNetworkReply::sslErrors, this, &QHttp::sslErrors);
}

void QHttp::onMetaDataChanged()
{
    // metaDataChanged can fire before any status is known; such calls are skipped.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    QHttpResponseHeader header(status.toInt(),
                               m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    for (const auto& [name, value] : m_reply->rawHeaderPairs())
        header.addValue(QString::fromLatin1(name), QString::fromLatin1(value));
    // A redirect's or a 304's body is the server's commentary, never content.
    m_discardBody = header.statusCode() >= 300 && header.statusCode() < 400;
    // Without Content-Length the total is 0, and progress is then reported with a total of 0.
    m_total = header.hasContentLength() ? header.contentLength() : 0;
    emit responseHeaderReceived(header);
}

void QHttp::onReadyRead()
{
    // Can be reached after finishCurrent or abort() has already dropped the reply.
    if (!m_reply)
        return;
    qint64 got = 0;
    // Straight from Qt's buffer into the device through one reused chunk.
    m_chunk.resize(kChunkSize);
    // Drains everything buffered so far; read returns 0 when the buffer is empty and -1 at the end
    // or on error, and both stop the loop.
    for (qint64 n; (n = m_reply->read(m_chunk.data(), m_chunk.size())) > 0;) {
        // A discarded 3xx body is still read and counted in progress, but never reaches the
        // device.
        if (!m_discardBody && m_current.to && m_current.to->write(m_chunk.constData(), n) != n) {
            m_error = UnknownError;
            m_errorString = tr("Could not write the received data: %1").arg(m_current.to->errorString());
            // abort() finishes the request with the error set here instead of Aborted.
            abort();
            return;
        }
        got += n;
    }
    if (got == 0)
        return;
    m_received += got;
    emit dataReadProgress64(m_received, m_total);
    // Computed only when something listens. Both counts are shifted until the larger fits an int:
    // 3 GiB of 4 GiB needs shift 2, because 4294967296 >> 1 still exceeds INT_MAX, and gives
    // 805306368 of 1073741824, the same ratio.
    if (isSignalConnected(QMetaMethod::fromSignal(&QHttp::dataReadProgress))) {
        int shift = 0;
        while ((qMax(m_received, m_total) >> shift) > INT_MAX)
            ++shift;
        emit dataReadProgress(int(m_received >> shift), int(m_total >> shift));
    }
}

void QHttp::onFinished()
{
    if (!m_reply)
        return;
    // Data still buffered goes to the device before the result is judged; a failed write there
    // ends the request through abort() and clears m_reply.
    onReadyRead();
    if (!m_reply)
        return;
    const bool haveStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // The order of priority is a failure already recorded in m_error, then an abort in progress,
    // then the mapped reply error.
    Error error = m_aborting ? Aborted : mapError(m_reply->error(), haveStatus);
    QString text;
    if (m_error != NoError) {
        error = m_error;
        text = m_errorString;
    } else if (error == Aborted) {
        text = tr("Request aborted");
    } else if (error != NoError) {
        text = m_reply->errorString();
    }
    finishCurrent(error, text);
}

void QHttp::finishCurrent(Error error, const QString& text)
{
    if (m_reply) {
        // Disconnected before the deferred delete, so no late signal of the old reply reaches this
        // object.
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_error = error;
    m_errorString = text;
    // m_running is cleared before the signals, so their slots may queue new requests or call
    // abort() without touching the finished one.
    m_running = false;
    const int id = m_current.id;
    emit requestFinished(id, error != NoError);
    // done fires only when the queue is empty; otherwise the next request starts on a later
    // event-loop turn.
    if (m_queue.empty())
        emit done(error != NoError);
    else
        QTimer::singleShot(0, this, &QHttp::startNext);
}

void QHttp::abort()
{
    std::deque<Pending> dropped;
    // The queue is swapped out first, so requests queued by slots of these requestFinished signals
    // survive this call.
    dropped.swap(m_queue);
    // Every request issued ends with requestFinished, a dropped one too.
    for (const Pending& p : dropped) {
        m_error = Aborted;
        m_errorString = tr("Request aborted");
        emit requestFinished(p.id, true);
    }
    // m_aborting turns away calls made while reply->abort() runs below.
    if (!m_running || m_aborting)
        return;
    if (!m_reply) {
        finishCurrent(Aborted, tr("Request aborted"));
        return;
    }
    // What arrived before the abort belongs in the output device.
    onReadyRead();
    if (!m_reply)
        return;
    m_aborting = true;
    QNetworkReply* reply = m_reply;
    // Disconnected before the abort, so finished never reaches onFinished; the result is reported
    // just below instead.
    reply->disconnect(this);
    reply->abort();
    m_aborting = false;
    // Skipped when something during the abort already finished the request; an earlier failure,
    // such as a write error, keeps its own code and text.
    if (m_reply == reply)
        finishCurrent(m_error != NoError ? m_error : Aborted,
                      m_error != NoError ? m_errorString : tr("Request aborted"));
}

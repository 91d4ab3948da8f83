#include "QHttpWithResume.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace QtDownloader {

namespace {

QByteArray encoded(const QUrl& url)
{
    return url.toEncoded(QUrl::RemovePassword);
}

} // namespace

QHttpWithResume::QHttpWithResume(QObject* parent) : QHttp(parent)
{
    static const int registered = qRegisterMetaType<QHttpResponseHeader>("QHttpResponseHeader");
    Q_UNUSED(registered);
    m_intervalTime.start();
    m_averageTime.start();
    m_timeoutTimer.setInterval(kDefaultTimeoutMs);
    m_timeoutTimer.setSingleShot(true);

    connect(this, &QHttpWithResume::DelayedResumeRequestFinished, this, &QHttpWithResume::ResumeRequestFinished,
            Qt::QueuedConnection);
    connect(&m_intervalTimer, &QTimer::timeout, this, &QHttpWithResume::resetIntervalCounter);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &QHttpWithResume::onTimeout);
    connect(this, &QHttp::dataReadProgress, this, &QHttpWithResume::httpDataReadProgress);
    connect(this, &QHttp::requestStarted, this, &QHttpWithResume::httpRequestStarted);
    connect(this, &QHttp::requestFinished, this, &QHttpWithResume::httpRequestFinished);
    connect(this, &QHttp::responseHeaderReceived, this, &QHttpWithResume::httpResponseHeaderReceived);
    connect(this, &QHttp::sslErrors, this, &QHttpWithResume::onSslErrors);
}

QHttpWithResume::~QHttpWithResume()
{
    disconnect(this, &QHttp::requestFinished, this, &QHttpWithResume::httpRequestFinished);
    abort();
}

void QHttpWithResume::SetInactivityTimeout(int ms)
{
    m_timeoutTimer.setInterval(ms);
}

QString QHttpWithResume::GetUrlPath(const QUrl& url)
{
    return QString::fromLatin1(url.path(QUrl::FullyEncoded).toLatin1());
}

int QHttpWithResume::GetPort(const QUrl& url)
{
    return url.port(url.scheme().toLower() == u"https" ? 443 : 80);
}

void QHttpWithResume::SetHost(const QUrl& url)
{
    setHost(url.host(), url.scheme().toLower() == u"https" ? ConnectionModeHttps : ConnectionModeHttp,
            quint16(GetPort(url)));
}

QHttpRequestHeader QHttpWithResume::BuildHeader(const QUrl& url) const
{
    const QString path = GetUrlPath(url);
    QHttpRequestHeader header(QStringLiteral("GET"), path.isEmpty() ? QStringLiteral("/") : path, 1, 1);
    header.setValue(QStringLiteral("Host"), QStringLiteral("%1:%2").arg(url.host()).arg(GetPort(url)));
    return header;
}

int QHttpWithResume::Fail(const QString& text)
{
    m_errorString = text;
    const int id = m_nextFailureId--;
    emit DelayedResumeRequestFinished(id, true, QHttpResponseHeader());
    return id;
}

void QHttpWithResume::HandleRedirects(bool follow)
{
    m_redirectLimit = follow ? kRedirectLimit : 0;
}

int QHttpWithResume::GetErrorCode() const
{
    return m_errorString.isEmpty() ? int(error()) : int(UnknownError);
}

QString QHttpWithResume::GetErrorString() const
{
    return m_errorString.isEmpty() ? errorString() : m_errorString;
}

void QHttpWithResume::SetErrorString(const QString& text)
{
    m_errorString = text;
}

void QHttpWithResume::ResetErrorStatus()
{
    m_errorString.clear();
}

void QHttpWithResume::SetInternetAccessBlocked(bool blocked)
{
    m_internetAccessBlocked = blocked;
}

int QHttpWithResume::Get(const QUrl& url, boost::shared_ptr<QBuffer> buffer)
{
    ResetErrorStatus();
    if (m_internetAccessBlocked)
        return Fail(tr("Internet access is disabled by the system administrator."));
    buffer->close();
    buffer->setData(QByteArray());
    buffer->open(QIODevice::ReadWrite);
    SetHost(url);
    ManagedId managed;
    managed.outputDevice = buffer;
    managed.buffer = buffer;
    managed.url = url;
    return Issue(BuildHeader(url), managed);
}

int QHttpWithResume::ResumeGet(const QUrl& url, const QString& fileName)
{
    ResetErrorStatus();
    if (m_internetAccessBlocked)
        return Fail(tr("Internet access is disabled by the system administrator."));
    SetHost(url);
    const QString target = QFileInfo(fileName).absoluteFilePath();
    const QString part = target + QStringLiteral(".part");
    const QString state = target + QStringLiteral(".st");

    QByteArray etag;
    QUrl stateUrl;
    qint64 expected = 0;
    QFile stateFile(state);
    if (stateFile.open(QIODevice::ReadOnly)) {
        etag = stateFile.readLine().trimmed();
        stateUrl = QUrl::fromEncoded(stateFile.readLine().trimmed(), QUrl::StrictMode);
        expected = stateFile.readLine().trimmed().toLongLong();
        stateFile.close();
    }
    if (etag.isEmpty() || encoded(stateUrl) != encoded(url)) {
        QFile::remove(state);
        QFile::remove(target);
        QFile::remove(part);
    }
    if (QFileInfo(target).size() != expected)
        QFile::remove(target);
    if (QFileInfo::exists(target) && QFileInfo::exists(part)) {
        QFile::remove(target);
        QFile::remove(part);
    }

    auto partFile = boost::shared_ptr<QFile>(new QFile(part));
    // Unbuffered: the body arrives in large pieces, and a second copy would only cost time.
    if (!partFile->open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return Fail(tr("Unable to open %1 for writing.").arg(part));

    QHttpRequestHeader header = BuildHeader(url);
    if (QFileInfo::exists(target) && !etag.isEmpty()) {
        header.setValue(QStringLiteral("If-None-Match"), QString::fromUtf8(etag));
    } else if (partFile->size() > 0) {
        header.setValue(QStringLiteral("Range"), QStringLiteral("bytes=%1-").arg(partFile->size()));
        if (!etag.isEmpty())
            header.setValue(QStringLiteral("If-Range"), QString::fromUtf8(etag));
    }
    ManagedId managed;
    managed.outputDevice = partFile;
    managed.partFile = partFile;
    managed.target = target;
    managed.url = url;
    return Issue(header, managed);
}

int QHttpWithResume::Issue(const QHttpRequestHeader& header, ManagedId managed)
{
    managed.id = request(header, nullptr, managed.outputDevice.get());
    m_managed.insert(managed.id, managed);
    return managed.id;
}

void QHttpWithResume::httpRequestStarted(int /*id*/)
{
    m_timeoutTimer.start();
    resetIntervalCounter();
    m_averageTime.restart();
    m_bytesDone = 0;
}

void QHttpWithResume::httpDataReadProgress(int done, int total)
{
    m_timeoutTimer.start();
    m_bytesDone = done;
    m_intervalBytes = done - m_intervalStartBytes;
    emit ResumeDataReadProgress(int(qMin<qint64>(done + m_resumeOffset, INT_MAX)),
                                int(qMin<qint64>(total + m_resumeOffset, INT_MAX)));
}

void QHttpWithResume::resetIntervalCounter()
{
    m_intervalTime.restart();
    m_intervalBytes = 0;
    m_intervalStartBytes = m_bytesDone;
}

void QHttpWithResume::onTimeout()
{
    abort();
}

void QHttpWithResume::onSslErrors(const QList<QSslError>& errors)
{
    if (!errors.isEmpty())
        m_errorString = errors.first().errorString();
}

void QHttpWithResume::httpResponseHeaderReceived(const QHttpResponseHeader& resp)
{
    m_intervalTimer.start(50);
    m_resumeOffset = 0;
    m_timeoutTimer.start();
    if (currentRequest().method() != u"GET" || !m_managed.contains(currentId()))
        return;
    ManagedId& record = m_managed[currentId()];
    record.response = resp;
    switch (resp.statusCode()) {
    case 200:
        if (!record.partFile)
            break;
        QFile::remove(record.target);
        if (resp.hasContentLength()) {
            QFile state(record.target + QStringLiteral(".st"));
            if (state.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                state.write(resp.value(QStringLiteral("ETag")).toUtf8() + '\n');
                state.write(encoded(record.url) + '\n');
                state.write(resp.value(QStringLiteral("Content-Length")).toLatin1() + '\n');
            }
        }
        record.partFile->resize(0);
        record.partFile->seek(0);
        break;
    case 206:
        if (record.outputDevice && !record.outputDevice->isSequential()) {
            m_resumeOffset = record.outputDevice->size();
            record.outputDevice->seek(m_resumeOffset);
        }
        break;
    case 301:
    case 302:
    case 303:
    case 307: {
        const QString location = resp.value(QStringLiteral("location"));
        if (!location.isEmpty() && !record.visitedLocations.contains(location) &&
            record.visitedLocations.size() < m_redirectLimit) {
            // A relative location names a place on the same server; comparing resolved
            // locations also catches a loop written once relative and once absolute.
            const QString resolved = QString::fromLatin1(record.url.resolved(QUrl(location)).toEncoded());
            if (!record.visitedLocations.contains(resolved)) {
                record.visitedLocations.append(resolved);
                record.redirectLocation = resolved;
            }
        }
        break;
    }
    case 304:
        record.notModified = true;
        break;
    case 416:
        if (record.retries416 == 0) {
            record.retries416 = 1;
            record.redirectLocation = QString::fromLatin1(record.url.toEncoded());
        }
        break;
    default:
        break;
    }
}

void QHttpWithResume::httpRequestFinished(int id, bool error)
{
    m_timeoutTimer.stop();
    if (!m_managed.contains(id)) {
        emit DelayedResumeRequestFinished(id, error, QHttpResponseHeader());
        return;
    }
    ManagedId record = m_managed.value(id);
    if (record.partFile)
        record.partFile->close();
    if (record.buffer)
        record.buffer->close();

    if (!record.redirectLocation.isEmpty() && !error) {
        m_managed.remove(id);
        const QUrl location = QUrl::fromEncoded(record.redirectLocation.toLatin1());
        int newId = 0;
        if (record.partFile) {
            QFile::remove(record.target + QStringLiteral(".st"));
            QFile::remove(record.partFile->fileName());
            newId = ResumeGet(location, record.target);
        } else {
            record.buffer->close();
            record.buffer->setData(QByteArray());
            newId = Get(location, record.buffer);
        }
        if (m_managed.contains(newId)) {
            ManagedId& next = m_managed[newId];
            next.id = record.id;
            next.retries416 = record.retries416;
            next.visitedLocations = record.visitedLocations;
        }
        return;
    }

    m_intervalTimer.stop();
    bool failure = error;
    if (record.partFile && !error) {
        const QHttpResponseHeader& resp = record.response;
        const int status = resp.statusCode();
        if (resp.hasContentLength() && !record.notModified && status / 100 != 3 &&
            m_bytesDone != resp.contentLength()) {
            m_errorString = tr("Download incomplete. Received %1 bytes, expected %2 bytes.")
                                .arg(m_bytesDone)
                                .arg(resp.value(QStringLiteral("Content-Length")));
            failure = true;
        } else if (record.notModified || status / 100 == 3) {
            // Not modified keeps the target; a redirect not followed carries no content, so
            // there is nothing to put in its place (the caller judges the status).
            QFile::remove(record.partFile->fileName());
        } else {
            QFile::remove(record.target);
            if (!QFile::rename(record.partFile->fileName(), record.target)) {
                m_errorString = tr("Unable to rename %1 to %2.").arg(record.partFile->fileName(), record.target);
                QFile::remove(record.target + QStringLiteral(".st"));
                failure = true;
            }
        }
    }
    emit DelayedResumeRequestFinished(record.id, failure, record.response);
    m_managed.remove(id);
}

} // namespace QtDownloader

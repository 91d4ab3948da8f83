/*
 * Downloads one URL at a time per QHttp connection, either into a caller's buffer or into a file
 * that can be resumed later. For a file it keeps a ".part" file for unfinished bytes and a ".st"
 * state file holding the entity tag, the URL and the length. Get and ResumeGet prepare a
 * per-request record and hand it to Issue, which sends the GET and files the record under the
 * QHttp request id. The header handler judges each answer (whole entity, continuing range,
 * redirect, not modified, error) and marks the record. The request-finished handler then either
 * reissues it for a redirect or a fresh start, or settles the side files and reports the outcome
 * through DelayedResumeRequestFinished, under the id first returned to the caller.
 */
#include "downloader/QHttpWithResume.h"

#include "downloader/DownloaderLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace QtDownloader {

namespace {

// The password is dropped, so a state file never stores it and two URLs that differ only in their
// password compare equal.
QByteArray encoded(const QUrl& url)
{
    return url.toEncoded(QUrl::RemovePassword);
}

// A state file is three short lines; anything longer is not ours.
constexpr qint64 kStateLineMax = 16 * 1024;

// The read is bounded by kStateLineMax, so a foreign or damaged file cannot force a huge read;
// trimming removes the newline.
QByteArray readStateLine(QFile& file)
{
    return file.readLine(kStateLineMax).trimmed();
}

// A file that is already gone counts as success; only a failed removal of an existing file is
// logged.
void removeIfPresent(const QString& path)
{
    if (QFile::exists(path) && !QFile::remove(path))
        qCWarning(lcDownloader) << "cannot remove" << path;
}

// Weak tags carry the "W/" prefix.
bool isWeak(const QByteArray& etag)
{
    return etag.startsWith("W/");
}

// "bytes <first>-<last>/<total>"; total -1 for "*".
bool parseContentRange(const QString& text, qint64& first, qint64& last, qint64& total)
{
    // Each number is capped at 18 digits so toLongLong cannot overflow qint64; "bytes
    // 400-999/1000" gives first 400, last 999 and total 1000, while a reversed range such as
    // "bytes 9-3/10" is rejected.
    static const QRegularExpression re(QStringLiteral(R"(^\s*bytes\s+(\d{1,18})-(\d{1,18})/(\d{1,18}|\*)\s*$)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    first = m.captured(1).toLongLong();
    last = m.captured(2).toLongLong();
    total = m.captured(3) == u"*" ? -1 : m.captured(3).toLongLong();
    return last >= first;
}

} // namespace

QHttpWithResume::QHttpWithResume(QObject* parent) : QHttp(parent)
{
    // The function-local static runs the registration once per process, so QHttpResponseHeader can
    // travel through the queued connection below.
    static const int registered = qRegisterMetaType<QHttpResponseHeader>("QHttpResponseHeader");
    Q_UNUSED(registered);
    m_intervalTime.start();
    m_averageTime.start();
    // The single-shot timer is restarted on every request start, header and progress step, so it
    // fires only after a whole interval without activity.
    m_timeoutTimer.setInterval(kDefaultTimeoutMs);
    m_timeoutTimer.setSingleShot(true);

    // Queued, so a result emitted from inside Get or ResumeGet (see Fail) arrives only after the
    // caller has received the id.
    connect(this, &QHttpWithResume::DelayedResumeRequestFinished, this, &QHttpWithResume::ResumeRequestFinished,
            Qt::QueuedConnection);
    // This timer is started at 50 ms on each response header; each timeout opens a new window for
    // counting recent bytes.
    connect(&m_intervalTimer, &QTimer::timeout, this, &QHttpWithResume::resetIntervalCounter);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &QHttpWithResume::onTimeout);
    connect(this, &QHttp::dataReadProgress64, this, &QHttpWithResume::httpDataReadProgress);
    connect(this, &QHttp::requestStarted, this, &QHttpWithResume::httpRequestStarted);
    connect(this, &QHttp::requestFinished, this, &QHttpWithResume::httpRequestFinished);
    connect(this, &QHttp::responseHeaderReceived, this, &QHttpWithResume::httpResponseHeaderReceived);
    connect(this, &QHttp::sslErrors, this, &QHttpWithResume::onSslErrors);
}

QHttpWithResume::~QHttpWithResume()
{
    // Disconnected first, so the abort below cannot run the finishing logic, with its renames,
    // removals and signals, on an object being destroyed.
    disconnect(this, &QHttp::requestFinished, this, &QHttpWithResume::httpRequestFinished);
    abort();
}

void QHttpWithResume::SetInactivityTimeout(int ms)
{
    m_timeoutTimer.setInterval(ms);
}

QString QHttpWithResume::GetUrlPath(const QUrl& url)
{
    // Returns the percent-encoded path, so characters outside ASCII reach the request line already
    // escaped.
    return QString::fromLatin1(url.path(QUrl::FullyEncoded).toLatin1());
}

int QHttpWithResume::GetPort(const QUrl& url)
{
    // An explicit port wins; otherwise it is 443 for https in any letter case and 80 for every
    // other scheme.
    return url.port(url.scheme().toLower() == u"https" ? 443 : 80);
}

void QHttpWithResume::ScaleProgress(qint64 done, qint64 total, int& scaledDone, int& scaledTotal)
{
    done = qMax<qint64>(done, 0);
    total = qMax<qint64>(total, 0);
    int shift = 0;
    // Both values shift right by the same amount until the larger one fits in an int, which keeps
    // their ratio: done 3,000,000,000 and total 5,000,000,000 need a shift of 2, giving
    // 750,000,000 and 1,250,000,000.
    while ((qMax(done, total) >> shift) > INT_MAX)
        ++shift;
    scaledDone = int(done >> shift);
    scaledTotal = int(total >> shift);
}

void QHttpWithResume::SetHost(const QUrl& url)
{
    setHost(url.host(), url.scheme().toLower() == u"https" ? ConnectionModeHttps : ConnectionModeHttp,
            quint16(GetPort(url)));
}

QHttpRequestHeader QHttpWithResume::BuildHeader(const QUrl& url) const
{
    const QString path = GetUrlPath(url);
    // An empty path, as in a bare host URL, becomes "/".
    QHttpRequestHeader header(QStringLiteral("GET"), path.isEmpty() ? QStringLiteral("/") : path, 1, 1);
    // The Host value always carries the port, even the default one, e.g. "host:443".
    header.setValue(QStringLiteral("Host"), QStringLiteral("%1:%2").arg(url.host()).arg(GetPort(url)));
    return header;
}

int QHttpWithResume::Fail(const QString& text)
{
    m_errorString = text;
    qCWarning(lcDownloader) << "request not started:" << text;
    // Each request that never started gets its own id from a counter that only decreases, so these
    // ids do not repeat among themselves.
    const int id = m_nextFailureId--;
    emit DelayedResumeRequestFinished(id, true, QHttpResponseHeader());
    return id;
}

void QHttpWithResume::HandleRedirects(bool follow)
{
    // With 0, no redirect is followed: the scheme check is skipped and the visited-list test
    // size() < 0 never holds, so the 3xx answer itself ends the request.
    m_redirectLimit = follow ? kRedirectLimit : 0;
}

int QHttpWithResume::GetErrorCode() const
{
    return m_errorString.isEmpty() ? int(error()) : int(UnknownError);
}

QString QHttpWithResume::GetErrorString() const
{
    // Together with GetErrorCode, a message set by this class takes precedence over QHttp's own.
    // ResetErrorStatus clears it at the start of each Get or ResumeGet.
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
    // Blocked access still yields an id, and the failure arrives later through the queued signal.
    if (m_internetAccessBlocked)
        return Fail(tr("Internet access is disabled by the system administrator."));
    // The buffer is closed, emptied and reopened, so earlier contents never mix with this answer.
    buffer->close();
    buffer->setData(QByteArray());
    buffer->open(QIODevice::ReadWrite);
    ManagedId managed;
    managed.outputDevice = buffer;
    managed.buffer = buffer;
    managed.url = url;
    managed.requestUrl = url;
    return Issue(managed);
}

int QHttpWithResume::ResumeGet(const QUrl& url, const QString& fileName)
{
    ResetErrorStatus();
    if (m_internetAccessBlocked)
        return Fail(tr("Internet access is disabled by the system administrator."));
    // Side file names derive from the absolute target path, e.g. "/d/f.zip" uses "/d/f.zip.part"
    // and "/d/f.zip.st".
    const QString target = QFileInfo(fileName).absoluteFilePath();
    const QString part = target + QStringLiteral(".part");
    const QString state = target + QStringLiteral(".st");

    QByteArray etag;
    QUrl stateUrl;
    qint64 expected = 0;
    QFile stateFile(state);
    const bool haveState = stateFile.open(QIODevice::ReadOnly);
    if (haveState) {
        etag = readStateLine(stateFile);
        stateUrl = QUrl::fromEncoded(readStateLine(stateFile), QUrl::StrictMode);
        expected = qMax<qint64>(0, readStateLine(stateFile).toLongLong());
        stateFile.close();
    }
    QFileInfo targetInfo(target);
    QFileInfo partInfo(part);
    bool haveTarget = targetInfo.exists();
    bool havePart = partInfo.exists();
    auto dropTarget = [&] {
        if (haveTarget && !QFile::remove(target))
            qCWarning(lcDownloader) << "cannot remove" << target;
        haveTarget = false;
    };
    auto dropPart = [&] {
        if (havePart && !QFile::remove(part))
            qCWarning(lcDownloader) << "cannot remove" << part;
        havePart = false;
    };

    // Side files are used only if a state file names a tag and the same URL; otherwise everything
    // kept is discarded and the request starts clean.
    if (etag.isEmpty() || encoded(stateUrl) != encoded(url)) {
        dropTarget();
        dropPart();
        etag.clear();
        expected = 0;
    }
    // A target counts as complete only at the recorded length.
    if (haveTarget && targetInfo.size() != expected)
        dropTarget();
    // A target and a part together cannot both be current, so neither is kept.
    if (haveTarget && havePart) {
        dropTarget();
        dropPart();
    }
    // A part longer than the entity cannot be continued; and a weak tag may not guard a
    // range, so without a strong one the part would only be fetched again whole.
    if (havePart && ((expected > 0 && partInfo.size() > expected) || isWeak(etag)))
        dropPart();
    // The state file only ever describes data that is there.
    if (haveState && !haveTarget && !havePart) {
        removeIfPresent(state);
        etag.clear();
    }

    auto partFile = boost::shared_ptr<QFile>(new QFile(part));
    // Unbuffered: the body arrives in large pieces, and a second copy would only cost time.
    if (!partFile->open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return Fail(tr("Unable to open %1 for writing.").arg(part));

    ManagedId managed;
    // With tag abc, the URL and 1000 in the state: a 1000-byte target sends If-None-Match abc.
    // With no target and a 400-byte part, it sends Range "bytes=400-" and If-Range abc, so a
    // changed entity comes back whole as a 200.
    if (haveTarget && !etag.isEmpty()) {
        managed.conditions.append({QStringLiteral("If-None-Match"), QString::fromUtf8(etag)});
        managed.conditional = true;
    } else if (havePart && partFile->size() > 0) {
        managed.conditions.append({QStringLiteral("Range"), QStringLiteral("bytes=%1-").arg(partFile->size())});
        if (!etag.isEmpty())
            managed.conditions.append({QStringLiteral("If-Range"), QString::fromUtf8(etag)});
    }
    managed.outputDevice = partFile;
    managed.partFile = partFile;
    managed.target = target;
    managed.url = url;
    managed.requestUrl = url;
    // expectedLength stays 0 when no state was usable, and OnHeader206 then accepts any total.
    managed.expectedLength = expected;
    return Issue(managed);
}

// Takes the record by value; redirect hops and fresh starts reissue the same record.
int QHttpWithResume::Issue(ManagedId managed)
{
    SetHost(managed.requestUrl);
    QHttpRequestHeader header = BuildHeader(managed.requestUrl);
    for (const auto& [name, value] : std::as_const(managed.conditions))
        header.setValue(name, value);
    // A fresh record has id 0 and takes the new request id. A reissued one keeps its first id, so
    // the final signal carries the id the caller got, while the map key is always the current
    // request's id.
    const int firstId = managed.id;
    managed.id = request(header, nullptr, managed.outputDevice.get());
    // Per-hop results are reset so nothing from the previous answer carries over; restarts,
    // retries416 and visitedLocations are not reset and so count across hops.
    managed.response = QHttpResponseHeader();
    managed.redirectLocation.clear();
    managed.notModified = false;
    managed.startOver = false;
    managed.selfAborted = false;
    const int id = managed.id;
    if (firstId != 0)
        managed.id = firstId;
    m_managed.insert(id, managed);
    return id;
}

// Used before a fresh start: the state file and the target go, the part is truncated, and the
// conditions and expected length are cleared so the reissued request is unconditional. Returns
// false only when the part cannot be reopened.
bool QHttpWithResume::DiscardSideFiles(ManagedId& record)
{
    removeIfPresent(record.target + QStringLiteral(".st"));
    removeIfPresent(record.target);
    record.partFile->close();
    if (!record.partFile->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qCWarning(lcDownloader) << "cannot reopen" << record.partFile->fileName();
        return false;
    }
    record.conditions.clear();
    record.conditional = false;
    record.expectedLength = 0;
    return true;
}

// Runs for every started request, redirect hops and restarts included.
void QHttpWithResume::httpRequestStarted(int /*id*/)
{
    m_timeoutTimer.start();
    resetIntervalCounter();
    m_averageTime.restart();
    m_bytesDone = 0;
}

void QHttpWithResume::httpDataReadProgress(qint64 done, qint64 total)
{
    m_timeoutTimer.start();
    m_bytesDone = done;
    // m_intervalBytes counts the bytes received since the current 50 ms window began.
    m_intervalBytes = done - m_intervalStartBytes;
    int scaledDone = 0;
    int scaledTotal = 0;
    // The resume offset makes progress cover the whole file: with 400 bytes kept and a 600-byte
    // range, done runs from 400 to 1000 of 1000. An unknown total is passed as 0.
    ScaleProgress(done + m_resumeOffset, total > 0 ? total + m_resumeOffset : 0, scaledDone, scaledTotal);
    emit ResumeDataReadProgress(scaledDone, scaledTotal);
}

void QHttpWithResume::resetIntervalCounter()
{
    m_intervalTime.restart();
    m_intervalBytes = 0;
    m_intervalStartBytes = m_bytesDone;
}

void QHttpWithResume::onTimeout()
{
    qCWarning(lcDownloader) << "no data for" << m_timeoutTimer.interval() << "ms, aborting";
    // The abort ends the current request with an error, which httpRequestFinished then reports.
    abort();
}

void QHttpWithResume::onSslErrors(const QList<QSslError>& errors)
{
    // Never ignored and never retried over http: the download fails with the reason.
    if (!errors.isEmpty()) {
        // The Host value includes the port, as built by BuildHeader, and only the first error's
        // text is kept; this message then replaces QHttp's own in GetErrorString.
        const QString host = currentRequest().value(QStringLiteral("Host"));
        m_errorString = tr("The certificate of %1 could not be verified: %2").arg(host, errors.first().errorString());
        qCWarning(lcDownloader) << "TLS error:" << m_errorString;
    }
}

void QHttpWithResume::Refuse(ManagedId& record, const QString& text)
{
    qCWarning(lcDownloader) << "answer refused for" << record.requestUrl.toDisplayString(QUrl::RemoveUserInfo) << ':'
                            << text;
    // httpRequestFinished turns this text into the error string and deletes the part.
    record.refusal = text;
    record.selfAborted = true;
    // Ends the hop synchronously: the record must not be touched after this.
    abort();
}

void QHttpWithResume::OnHeader200(ManagedId& record, const QHttpResponseHeader& resp)
{
    // A whole entity: whatever was kept before is of no use now.
    const QString state = record.target + QStringLiteral(".st");
    // The part is also truncated and rewound, because a 200 body starts at byte 0 even when a
    // range was asked for.
    removeIfPresent(record.target);
    removeIfPresent(state);
    record.partFile->resize(0);
    record.partFile->seek(0);
    // Without a Content-Length no state file is written, so this download can neither be resumed
    // nor confirmed later with If-None-Match.
    if (!resp.hasContentLength())
        return;
    // QSaveFile replaces the state only on commit. An answer without an ETag writes an empty first
    // line, which makes the next ResumeGet discard the side files. The URL stored is the one first
    // asked for, not the last hop, to match ResumeGet's comparison.
    QSaveFile file(state);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(resp.value(QStringLiteral("ETag")).toUtf8() + '\n');
        file.write(encoded(record.url) + '\n');
        file.write(resp.value(QStringLiteral("Content-Length")).toLatin1() + '\n');
        if (file.commit())
            return;
    }
    // Without a state file the download still completes; it just cannot be resumed.
    qCWarning(lcDownloader) << "cannot write" << state << file.errorString();
}

void QHttpWithResume::OnHeader206(ManagedId& record, const QHttpResponseHeader& resp)
{
    QIODevice* device = record.outputDevice.get();
    // A sequential device has no size to continue from, so the range is accepted without the
    // checks below.
    if (!device || device->isSequential())
        return;
    const qint64 have = device->size();
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
    // A 400-byte part with expected length 1000 fits "bytes 400-999/1000" with Content-Length 600;
    // an unknown total "*" gives -1 and never fits.
    const bool fits = parseContentRange(resp.value(QStringLiteral("Content-Range")), first, last, total) &&
                      first == have && total > 0 && last == total - 1 &&
                      (record.expectedLength == 0 || total == record.expectedLength) &&
                      (!resp.hasContentLength() || resp.contentLength() == last - first + 1);
    if (fits) {
        record.expectedLength = total;
        // Writing continues after the kept bytes, and progress is offset by them.
        m_resumeOffset = have;
        device->seek(have);
        return;
    }
    // A buffer download, or one that was already restarted, fails here instead of restarting
    // again, so repeated wrong ranges cannot loop.
    if (!record.partFile || record.restarts > 0) {
        Refuse(record, tr("The server sent a part of the file that does not continue the partial download."));
        return;
    }
    // Never append a range that does not continue the part file: start over once.
    qCWarning(lcDownloader) << "Content-Range" << resp.value(QStringLiteral("Content-Range")) << "does not continue"
                            << have << "bytes of" << record.expectedLength << ", starting over";
    // selfAborted lets httpRequestFinished treat the abort's error as a restart rather than a
    // failure.
    record.restarts = 1;
    record.startOver = true;
    record.selfAborted = true;
    abort();
}

void QHttpWithResume::OnHeaderOther(ManagedId& record)
{
    // An error body replaces the target as it is: never mixed with earlier bytes, and no
    // state file describes it, so the next request is unconditional.
    if (!record.partFile)
        return;
    removeIfPresent(record.target + QStringLiteral(".st"));
    record.partFile->resize(0);
    record.partFile->seek(0);
}

void QHttpWithResume::httpResponseHeaderReceived(const QHttpResponseHeader& resp)
{
    m_intervalTimer.start(50);
    // Cleared here and set again only by an accepted 206, so a 200 reports progress from zero.
    m_resumeOffset = 0;
    m_timeoutTimer.start();
    // Non-GET requests and ids without a record are left to QHttp alone.
    if (currentRequest().method() != u"GET" || !m_managed.contains(currentId()))
        return;
    ManagedId& record = m_managed[currentId()];
    record.response = resp;
    const int status = resp.statusCode();
    if (status == 200 || status == 206) {
        // Asked for identity: compressed bytes stored under the plain name would be
        // confirmed by every later conditional request.
        const QString encoding = resp.value(QStringLiteral("Content-Encoding")).trimmed();
        if (!encoding.isEmpty() && encoding.compare(u"identity", Qt::CaseInsensitive) != 0) {
            Refuse(record, tr("The server sent the file with the content encoding \"%1\"; the download was refused.")
                               .arg(encoding));
            return;
        }
    }
    switch (status) {
    case 200:
        if (record.partFile)
            OnHeader200(record, resp);
        break;
    case 206:
        OnHeader206(record, resp);
        break;
    case 301:
    case 302:
    case 303:
    case 307:
    case 308: {
        const QString location = resp.value(QStringLiteral("location"));
        // The scheme check applies only when redirects are followed.
        if (!location.isEmpty() && m_redirectLimit > 0) {
            // Only to another http or https address, and never from https down to http.
            const QUrl next = record.requestUrl.resolved(QUrl(location));
            const bool secure = record.requestUrl.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
            if (!IsNetworkScheme(next) || (secure && next.scheme().compare(u"https", Qt::CaseInsensitive) != 0)) {
                Refuse(record, tr("The server redirected the download to %1; the download was refused.")
                                   .arg(next.toDisplayString(QUrl::RemoveUserInfo)));
                return;
            }
        }
        // A location already seen, raw or resolved, or a chain that has reached the limit leaves
        // redirectLocation empty, so the request ends with the 3xx answer itself; with a limit of
        // 3, the fourth redirect is not followed.
        if (!location.isEmpty() && !record.visitedLocations.contains(location) &&
            record.visitedLocations.size() < m_redirectLimit) {
            // A relative location names a place on the same server; comparing resolved
            // locations also catches a loop written once relative and once absolute.
            const QString resolved = QString::fromLatin1(record.requestUrl.resolved(QUrl(location)).toEncoded());
            if (!record.visitedLocations.contains(resolved)) {
                record.visitedLocations.append(resolved);
                record.redirectLocation = resolved;
            }
        }
        break;
    }
    case 304:
        // Only marked here; httpRequestFinished decides whether the existing target can stand for
        // the answer.
        record.notModified = true;
        break;
    case 416:
        // Its body must never land on the part, whether or not the retry runs.
        OnHeaderOther(record);
        // Only one fresh start per download follows a 416; a second 416 ends the download with
        // that status.
        if (record.retries416 == 0) {
            record.retries416 = 1;
            record.startOver = true;
        }
        break;
    default:
        OnHeaderOther(record);
        break;
    }
}

void QHttpWithResume::httpRequestFinished(int id, bool error)
{
    m_timeoutTimer.stop();
    // Ids with no record are passed on unchanged, with an empty header.
    if (!m_managed.contains(id)) {
        emit DelayedResumeRequestFinished(id, error, QHttpResponseHeader());
        return;
    }
    // The record leaves the map here; a reissue files it again under its new request id.
    ManagedId record = m_managed.take(id);

    // A restart goes ahead when the answer ended cleanly (the 416 case) or when this class aborted
    // it (a mismatched range); any other error, such as the inactivity timeout, ends as a failure.
    if (record.startOver && (!error || record.selfAborted)) {
        // From scratch: the original URL, no conditions, the chain followed anew.
        record.visitedLocations.clear();
        record.requestUrl = record.url;
        if (record.partFile) {
            if (!DiscardSideFiles(record)) {
                m_errorString = tr("Unable to open %1 for writing.").arg(record.partFile->fileName());
                // The header reported is that of the answer that asked for the restart.
                emit DelayedResumeRequestFinished(record.id, true, record.response);
                return;
            }
        } else {
            record.buffer->close();
            record.buffer->setData(QByteArray());
            record.buffer->open(QIODevice::ReadWrite);
        }
        Issue(record);
        return;
    }
    // A redirect whose hop ended in error is not followed; the error is reported instead.
    if (!record.redirectLocation.isEmpty() && !error) {
        // The same conditions go to the next hop: the side files belong to the URL asked for.
        record.requestUrl = QUrl::fromEncoded(record.redirectLocation.toLatin1());
        // A buffer is emptied so that only the final hop's body remains in it.
        if (record.buffer) {
            record.buffer->close();
            record.buffer->setData(QByteArray());
            record.buffer->open(QIODevice::ReadWrite);
        }
        Issue(record);
        return;
    }

    if (record.partFile)
        record.partFile->close();
    if (record.buffer)
        record.buffer->close();
    m_intervalTimer.stop();
    bool failure = error;
    // A refused answer removes the part; the state file goes only when no target remains for it to
    // describe.
    if (!record.refusal.isEmpty()) {
        m_errorString = record.refusal;
        failure = true;
        if (record.partFile) {
            removeIfPresent(record.partFile->fileName());
            if (!QFile::exists(record.target))
                removeIfPresent(record.target + QStringLiteral(".st"));
        }
    } else if (record.partFile && !error) {
        const QHttpResponseHeader& resp = record.response;
        const int status = resp.statusCode();
        const QString part = record.partFile->fileName();
        // The check uses the body bytes of this last hop: 450 of 600 announced fails. For a 206
        // the part then keeps 400 + 450 bytes and its state file, so a later ResumeGet asks for
        // "bytes=850-".
        if (resp.hasContentLength() && !record.notModified && status / 100 != 3 &&
            m_bytesDone != resp.contentLength()) {
            m_errorString = tr("Download incomplete. Received %1 bytes, expected %2 bytes.")
                                .arg(m_bytesDone)
                                .arg(resp.value(QStringLiteral("Content-Length")));
            failure = true;
            // Bytes beyond the announced length make the part worthless for a resume.
            if (m_bytesDone > resp.contentLength()) {
                removeIfPresent(part);
                removeIfPresent(record.target + QStringLiteral(".st"));
            }
        } else if (record.notModified) {
            removeIfPresent(part);
            if (!QFile::exists(record.target))
                removeIfPresent(record.target + QStringLiteral(".st"));
            if (!record.conditional || !QFile::exists(record.target)) {
                m_errorString = tr("The server answered \"not modified\" for a file that is not here.");
                failure = true;
            }
        } else if (status / 100 == 3) {
            // A redirect not followed carries no content, so there is nothing to put in the
            // target's place (the caller judges the status).
            removeIfPresent(part);
            if (!QFile::exists(record.target))
                removeIfPresent(record.target + QStringLiteral(".st"));
        } else if (status == 206 && QFileInfo(part).size() != record.expectedLength) {
            m_errorString = tr("Download incomplete. Received %1 bytes, expected %2 bytes.")
                                .arg(QFileInfo(part).size())
                                .arg(record.expectedLength);
            failure = true;
            if (QFileInfo(part).size() > record.expectedLength) {
                removeIfPresent(part);
                removeIfPresent(record.target + QStringLiteral(".st"));
            }
        } else {
            // The old target is removed first because QFile::rename does not overwrite. The state
            // file written with the 200, or kept for the range, now describes the renamed target,
            // so the next ResumeGet sends If-None-Match.
            QFile::remove(record.target);
            if (!QFile::rename(part, record.target)) {
                m_errorString = tr("Unable to rename %1 to %2.").arg(part, record.target);
                removeIfPresent(record.target + QStringLiteral(".st"));
                failure = true;
            }
        }
    }
    // A buffer cannot be served from an earlier copy, so a 304 for it is a failure.
    if (!failure && record.buffer && record.notModified) {
        m_errorString = tr("The server answered \"not modified\" for a file that is not here.");
        failure = true;
    }
    if (failure)
        qCWarning(lcDownloader) << "download of" << record.url.toDisplayString(QUrl::RemoveUserInfo)
                                << "failed:" << GetErrorString();
    // Reported under the caller's first id, with the last answer's header.
    emit DelayedResumeRequestFinished(record.id, failure, record.response);
}

} // namespace QtDownloader

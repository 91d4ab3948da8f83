/*
 * Collects language-pack updates for one product from the download host, and copies product
 * records. GetUpdates reads the product's local languages.xml and fetches the remote catalogue
 * under the lower-cased, space-free key. When the remote catalogue is newer and is adopted, it is
 * saved locally. GetUpdates then reads compatibility.xml from the catalogue's base URL. For every
 * local entry that matches an offered one and is either not installed or older, it appends an
 * update entry, plus one copy per extra languages folder. A scoped watch on the shared downloader
 * tells a cancelled download apart from other failures.
 */
#include "registry/ZORVAApp.h"

#include "downloader/CQtDownloader2.h"
#include "languages/CCompatibility.h"
#include "languages/CLanguagePacks.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

namespace {

QString withoutBlanks(QString text)
{
    // Only space characters are removed, so the key "Product Two" becomes "ProductTwo"; tabs and
    // other whitespace stay.
    return text.remove(u' ');
}

// Notes whether the downloads of the shared downloader that end while it lives were cancelled.
class DownloadAbortWatch
{
public:
    DownloadAbortWatch()
    {
        const auto manager = CQtDownloader2::getInstance(nullptr)->manager();
        // Each Done overwrites m_aborted, so after a read it reflects the last download that
        // finished while the watch was alive.
        m_connection = QObject::connect(
            manager.get(), &QtDownloader::QHttpManager::Done, manager.get(),
            [this](QtDownloader::DownloadID, const QtDownloader::Error& error) { m_aborted = error.IsAbort(); });
    }
    ~DownloadAbortWatch() { QObject::disconnect(m_connection); }
    DownloadAbortWatch(const DownloadAbortWatch&) = delete;
    DownloadAbortWatch& operator=(const DownloadAbortWatch&) = delete;

    bool aborted() const { return m_aborted; }

private:
    QMetaObject::Connection m_connection;
    bool m_aborted = false;
};

} // namespace

ZORVAApp::ZORVAApp(const ZORVAApp& other)
    : QObject(), m_key(other.m_key), m_displayName(other.m_displayName), m_languagesFolder(other.m_languagesFolder),
      m_extraLanguagesFolders(other.m_extraLanguagesFolders), m_isLanguageConfigurable(other.m_isLanguageConfigurable),
      m_isHWConfigurable(other.m_isHWConfigurable), m_languageId(other.m_languageId),
      m_handwritingId(other.m_handwritingId), m_languages(other.m_languages)
{
}

ZORVAApp& ZORVAApp::operator=(const ZORVAApp& other)
{
    m_key = other.m_key;
    m_displayName = other.m_displayName;
    m_languagesFolder = other.m_languagesFolder;
    m_extraLanguagesFolders = other.m_extraLanguagesFolders;
    m_isLanguageConfigurable = other.m_isLanguageConfigurable;
    m_isHWConfigurable = other.m_isHWConfigurable;
    m_languageId = other.m_languageId;
    m_handwritingId = other.m_handwritingId;
    m_languages = other.m_languages;
    return *this;
}

bool ZORVAApp::GetUpdates(QList<CLanguageEntry>& updates)
{
    const QDir folder(m_languagesFolder);
    if (m_languagesFolder.isEmpty() || !folder.exists()) {
        emit failed(tr("Could not open %1.").arg(folder.absoluteFilePath(QStringLiteral("languages.xml"))));
        return true;
    }

    CLanguagePacks local(folder);
    if (!local.read(folder.filePath(QStringLiteral("languages.xml")))) {
        emit failed(local.m_error);
        return true;
    }

    CLanguagePacks remote(folder);
    // For the key "Product Two" this is the catalogue's m_url followed by
    // "producttwo/languages.xml".
    const QString remoteUrl = local.m_url + withoutBlanks(m_key.toLower()) + QStringLiteral("/languages.xml");
    const DownloadAbortWatch abortWatch;
    if (!remote.read(QUrl(remoteUrl))) {
        emit failed(remote.m_error);
        // A cancelled read lets the collection go on. The downloader says so by its error
        // code; its text names the URL and is translated, so it is not compared.
        const QString aborted = QStringLiteral("Request Aborted");
        return abortWatch.aborted() || remote.m_error == tr("Request Aborted") || remote.m_error == aborted;
    }

    // The local file is rewritten only when the remote version is higher and Adopt accepts it.
    if (local.m_version < remote.m_version && local.Adopt(remote))
        local.write(folder.filePath(QStringLiteral("languages.xml")));

    CCompatibility compatibility(withoutBlanks(m_key), local.m_version, QUrl(local.m_url));
    if (!compatibility.read(QUrl(local.m_url + QStringLiteral("compatibility.xml")))) {
        emit failed(compatibility.m_error);
        // Unlike the earlier failures, a failed compatibility read stops the collection for the
        // remaining products.
        return false;
    }

    for (const CLanguageEntry& installed : std::as_const(local.m_list)) {
        for (const CLanguageEntry& offered : std::as_const(compatibility.m_list)) {
            if (!(installed == offered))
                continue;
            // An installed pack is offered only when the compatible version is strictly newer. A
            // matching pack that is not installed is offered at any version.
            if (installed.m_installed && !(installed.m_version < offered.m_version))
                continue;
            CLanguageEntry update = installed;
            update.m_version = offered.m_version;
            update.m_englishMessage = offered.m_englishMessage;
            update.m_nativeMessage = offered.m_nativeMessage;
            update.m_app = this;
            update.m_baseUrl = QUrl(local.m_url);
            updates.append(update);
            const QString fileName = update.m_fileName;
            // Each extra folder gets its own entry with an empty code, that folder as m_dir, and a
            // numbered file name. With two folders and file "x", the entries "x", "x1" and "x2"
            // are appended.
            for (qsizetype i = 0; i < m_extraLanguagesFolders.size(); ++i) {
                update.m_code.clear();
                update.m_dir = QDir(m_extraLanguagesFolders.at(i));
                update.m_fileName = fileName + QString::number(i + 1);
                updates.append(update);
            }
        }
    }
    return true;
}

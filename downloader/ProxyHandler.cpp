/*
 * Decides which proxy each download uses, and turns proxy settings between their stored, textual
 * and object forms. The Create overloads build either a PreferencesProxy or an EmptyProxy. A
 * PreferencesProxy reads the user's stored host and port, or holds one given host. An EmptyProxy
 * routes everything direct. Both keep a map from URL scheme to QNetworkProxy plus a type; GetProxy
 * looks a scheme up with a fall-back to the catch-all entry, and the assignment operators let an
 * existing handler take over another's map and type in place. SaveProxyInformation writes the host
 * and port that the no-argument PreferencesProxy constructor later reads.
 */
#include "downloader/ProxyHandler.h"

#include "downloader/DownloaderLog.h"
#include "downloader/ProxyHandBack.h"
#include "settings/AppIdentity.h"
#include "settings/Preferences.h"
#include "settings/SettingsNames.h"

#include <QAuthenticator>

#include <boost/make_shared.hpp>

namespace QtDownloader {

// Key of the catch-all entry that GetProxy falls back to; every handler built in this file stores
// its proxy only under this key.
const QString ProxyHandler::SCHEME_ALL = QStringLiteral("all");
// Key under which QHttpManager keeps its direct-connection transfer; no handler here stores an
// entry under it.
const QString ProxyHandler::SCHEME_NONE = QStringLiteral("none");
// Settings path and value names under which SaveProxyInformation writes the host and port and the
// PreferencesProxy constructor reads them.
const QString ProxyHandler::PROXY_INFORMATION_PATH = QStringLiteral("Software/ZORVA Technologies/ProxyInformation");
const QString ProxyHandler::PROXY_INFORMATION_HOST = QStringLiteral("HttpProxyHost");
const QString ProxyHandler::PROXY_INFORMATION_PORT = QStringLiteral("HttpProxyPort");

namespace {

// Settings domain passed to every preference read and write below; built once, at static
// initialisation.
const CAtlString kDomain(SettingsNames::registryDomain());

// One table serves both ConvertType directions, so a name and its value always change together;
// automatic is spelled "auto", and text lookups are exact and case-sensitive.
const std::pair<ProxyHandler::eProxyType, const char*> kTypeNames[] = {
    {ProxyHandler::unknown, "unknown"},   {ProxyHandler::system, "system"},     {ProxyHandler::other, "other"},
    {ProxyHandler::override, "override"}, {ProxyHandler::no_proxy, "no_proxy"}, {ProxyHandler::automatic, "auto"},
};

// Builds every override handler in this file: a PreferencesProxy of type override whose single
// catch-all entry carries the credentials.
boost::shared_ptr<ProxyHandler> overrideHandler(const QString& host, int port, const QString& user,
                                                const QString& password)
{
    return boost::make_shared<PreferencesProxy>(host, port, user, password);
}

} // namespace

// Three null strings give AppIdentity::Scoped a blank identity, which it keeps until this object
// is destroyed.
LibPreferenceHack::LibPreferenceHack() : m_blank(QString(), QString(), QString()) {}

PreferencesProxy::PreferencesProxy()
{
    // Kept alive for the whole constructor, so both reads below go to the organisation-wide
    // settings.
    const LibPreferenceHack hack;
    m_type = other;
    unsigned long status = PREF_NOT_FOUND;
    const CAtlString path(PROXY_INFORMATION_PATH);
    const QString host =
        GetPreferenceString(1, path, CAtlString(PROXY_INFORMATION_HOST), CAtlString(), &status, kDomain).ToQString();
    // A failed read or an empty host leaves the map empty and the type no_proxy, so GetProxy then
    // answers NoProxy for every scheme.
    if (status != PREF_SUCCESS || host.isEmpty()) {
        m_type = no_proxy;
        return;
    }
    // 8080 is passed as the fallback value of the port read.
    const int port = GetPreferenceInt(1, path, CAtlString(PROXY_INFORMATION_PORT), 8080, &status, kDomain);
    m_proxies[SCHEME_ALL] = QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port));
}

PreferencesProxy::PreferencesProxy(const QString& host, int port, const QString& user, const QString& password)
{
    m_type = override;
    // The user and password are stored on the QNetworkProxy itself, next to host and port.
    m_proxies[SCHEME_ALL] = QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port), user, password);
}

QString PreferencesProxy::ReduceToOverride() const
{
    const auto it = m_proxies.find(SCHEME_ALL);
    if (it == m_proxies.end())
        return QString();
    // Example: an entry for host gateway on port 3128 gives "gateway:3128", which ParseHostString
    // splits back into the same two parts.
    return QStringLiteral("%1:%2").arg(it->second.hostName()).arg(it->second.port());
}

bool PreferencesProxy::ShouldBypass(const QUrl& /*url*/) const
{
    // Never bypasses, so QHttpManager picks a per-scheme transfer for every URL; GetProxy still
    // answers NoProxy when the type is no_proxy.
    return false;
}

EmptyProxy::EmptyProxy()
{
    m_type = no_proxy;
}

QString EmptyProxy::ReduceToOverride() const
{
    return QString();
}

bool EmptyProxy::ShouldBypass(const QUrl& /*url*/) const
{
    // Always bypasses, so QHttpManager sends every URL through its direct transfer.
    return true;
}

boost::shared_ptr<ProxyHandler> CreateSystemProxy()
{
    // As read: "other" with the stored proxy, or a direct connection. The connection dialog
    // ticks its choice from this type, and OK writes back what it shows.
    return boost::make_shared<PreferencesProxy>();
}

boost::shared_ptr<ProxyHandler> ProxyHandler::Create(eProxyType type)
{
    switch (type) {
    case system:
        return CreateSystemProxy();
    case other:
        return boost::make_shared<PreferencesProxy>();
    // The stored proxy if one was read; otherwise CreateSystemProxy, which reads the same settings
    // again.
    case automatic: {
        auto stored = boost::make_shared<PreferencesProxy>();
        if (!stored->GetProxies().empty())
            return stored;
        return CreateSystemProxy();
    }
    // unknown, override and no_proxy all give a direct connection; an override needs a host, and
    // this overload has none.
    default:
        return boost::make_shared<EmptyProxy>();
    }
}

boost::shared_ptr<ProxyHandler> ProxyHandler::Create(const QString& host, int port, const QString& user,
                                                     const QString& password)
{
    return overrideHandler(host, port, user, password);
}

boost::shared_ptr<ProxyHandler> ProxyHandler::Create(const QString& hostString, const QString& user,
                                                     const QString& password)
{
    QString host;
    int port = 0;
    // "gateway:3128" gives an override handler; "gateway", "gateway:" and "gateway:abc" fail the
    // parse and give EmptyProxy.
    if (ParseHostString(hostString, host, port))
        return overrideHandler(host, port, user, password);
    return boost::make_shared<EmptyProxy>();
}

boost::shared_ptr<ProxyHandler> ProxyHandler::Create(const QString& type, const QString& hostString,
                                                     const QString& user, const QString& password)
{
    // Unrecognised text, including "automatic" instead of "auto", becomes unknown and therefore
    // EmptyProxy.
    const eProxyType t = ConvertType(type);
    switch (t) {
    case system:
        return CreateSystemProxy();
    case other:
    case override:
    case automatic: {
        QString host;
        int port = 0;
        if (ParseHostString(hostString, host, port) && !host.isEmpty())
            return overrideHandler(host, port, user, password);
        // Without a usable host string, override connects directly, while other and automatic fall
        // back to the stored proxy through Create(eProxyType); ("other", "") therefore reads the
        // settings.
        return t == override ? boost::make_shared<EmptyProxy>() : Create(t);
    }
    default:
        return boost::make_shared<EmptyProxy>();
    }
}

QNetworkProxy ProxyHandler::GetProxy(const QString& scheme) const
{
    // The type is checked before the map, so a no_proxy handler answers NoProxy even when it holds
    // entries.
    if (m_type == no_proxy)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    // Exact scheme first, then the catch-all: with only an "all" entry, "http" and "https" both
    // get that proxy.
    auto it = m_proxies.find(scheme);
    if (it == m_proxies.end())
        it = m_proxies.find(SCHEME_ALL);
    return it == m_proxies.end() ? QNetworkProxy(QNetworkProxy::NoProxy) : it->second;
}

QNetworkProxy ProxyHandler::GetProxy(const QUrl& url) const
{
    return GetProxy(url.scheme());
}

ProxyHandler& ProxyHandler::operator=(const ProxyHandler& other)
{
    if (this != &other) {
        m_proxies = other.m_proxies;
        m_type = other.m_type;
    }
    return *this;
}

ProxyHandler& ProxyHandler::operator=(boost::shared_ptr<const ProxyHandler> other)
{
    if (other)
        return *this = *other;
    // A null pointer clears the map as well as setting no_proxy, so no stale entry survives.
    m_type = no_proxy;
    m_proxies.clear();
    return *this;
}

void ProxyHandler::LoadProxy(eProxyType type)
{
    *this = boost::shared_ptr<const ProxyHandler>(Create(type));
}

void ProxyHandler::UpdateCredentials(const QNetworkProxy& proxy, const QAuthenticator* auth)
{
    if (!auth)
        return;
    QString match;
    // Only host and port are compared; the stored entry's type and old credentials play no part.
    for (const auto& [scheme, stored] : m_proxies) {
        if (stored.hostName() == proxy.hostName() && stored.port() == proxy.port())
            match = scheme; // the last in key order wins
    }
    // No entry has that host and port, so the credentials are not kept.
    if (match.isNull())
        return;
    // The whole entry is replaced by the proxy argument carrying the new user and password.
    QNetworkProxy updated = proxy;
    updated.setUser(auth->user());
    updated.setPassword(auth->password());
    m_proxies[match] = updated;
}

bool ProxyHandler::SaveProxyInformation(const QString& host, int port)
{
    // An elevated copy stores into its private settings (so the choice holds for its run) and
    // hands the choice back to its caller at its end.
    ProxyHandBack::Record(host, port);
    // Blanks the identity for the writes, as the constructor does for its reads, so both reach the
    // same settings.
    const LibPreferenceHack hack;
    const CAtlString path(PROXY_INFORMATION_PATH);
    const bool hostStored =
        WritePreferenceString(1, path, CAtlString(PROXY_INFORMATION_HOST), CAtlString(host), kDomain) == PREF_SUCCESS;
    const bool portStored =
        WritePreferenceInt(1, path, CAtlString(PROXY_INFORMATION_PORT), port, kDomain) == PREF_SUCCESS;
    // Both writes are attempted even when the first one fails.
    if (!hostStored || !portStored)
        qCWarning(lcDownloader) << "could not store the proxy in the settings";
    return hostStored && portStored;
}

QString ProxyHandler::ConvertType(eProxyType type)
{
    for (const auto& [value, name] : kTypeNames) {
        if (value == type)
            return QString::fromLatin1(name);
    }
    // Reached only for a value that is not in the table.
    return QStringLiteral("unknown");
}

ProxyHandler::eProxyType ProxyHandler::ConvertType(const QString& text)
{
    for (const auto& [value, name] : kTypeNames) {
        if (text == QLatin1String(name))
            return value;
    }
    return unknown;
}

QString ProxyHandler::GetProxyTypeString() const
{
    return ConvertType(m_type);
}

bool ParseHostString(const QString& text, QString& host, int& port)
{
    // SkipEmptyParts drops empty pieces: ":3128" leaves one part and is refused, "gateway::3128"
    // leaves two and is accepted, and a host with its own colons yields more than two and is
    // refused.
    const QStringList parts = text.split(u':', Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return false;
    host = parts.at(0);
    bool ok = false;
    // Base 10 only: "gateway:0x50" fails with port 0, though host has already been assigned.
    port = parts.at(1).toInt(&ok, 10);
    if (!ok)
        port = 0;
    return ok;
}

} // namespace QtDownloader

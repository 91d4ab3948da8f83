#pragma once
// Which proxy the downloads use, per URL scheme: the stored one of the current user, one
// given for this process only, or none. Credentials a proxy asked for are kept in memory.

#include "settings/AppIdentity.h"

#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <boost/shared_ptr.hpp>

#include <map>

class QAuthenticator;

namespace QtDownloader {

class ProxyHandler
{
public:
    enum eProxyType
    {
        unknown = 0,
        system = 1,
        other = 2,
        override = 3,
        no_proxy = 4,
        automatic = 5, // "auto"
    };

    static const QString SCHEME_ALL;
    static const QString SCHEME_NONE;
    static const QString PROXY_INFORMATION_PATH;
    static const QString PROXY_INFORMATION_HOST;
    static const QString PROXY_INFORMATION_PORT;

    virtual ~ProxyHandler() = default;
    // "host:port" of the proxy for every scheme, or empty text.
    virtual QString ReduceToOverride() const = 0;
    virtual bool ShouldBypass(const QUrl& url) const = 0;

    static boost::shared_ptr<ProxyHandler> Create(eProxyType type);
    static boost::shared_ptr<ProxyHandler> Create(const QString& host, int port, const QString& user,
                                                  const QString& password);
    static boost::shared_ptr<ProxyHandler> Create(const QString& hostString, const QString& user,
                                                  const QString& password);
    static boost::shared_ptr<ProxyHandler> Create(const QString& type, const QString& hostString, const QString& user,
                                                  const QString& password);

    QNetworkProxy GetProxy(const QString& scheme) const;
    QNetworkProxy GetProxy(const QUrl& url) const;

    // Copies map and type; the dynamic class of this handler stays.
    ProxyHandler& operator=(const ProxyHandler& other);
    // The same from a pointer; null means a direct connection.
    ProxyHandler& operator=(boost::shared_ptr<const ProxyHandler> other);
    void LoadProxy(eProxyType type);
    // Remembers the credentials for the entry with the proxy's host and port.
    void UpdateCredentials(const QNetworkProxy& proxy, const QAuthenticator* auth);
    // Stores host and port as this user's proxy; false when the settings file could not be written.
    static bool SaveProxyInformation(const QString& host, int port);

    static QString ConvertType(eProxyType type);
    static eProxyType ConvertType(const QString& text);
    QString GetProxyTypeString() const;
    eProxyType GetType() const { return m_type; }
    const std::map<QString, QNetworkProxy>& GetProxies() const { return m_proxies; }

protected:
    ProxyHandler() = default;
    ProxyHandler(const ProxyHandler&) = default;

    std::map<QString, QNetworkProxy> m_proxies;
    eProxyType m_type = unknown;
};

class PreferencesProxy : public ProxyHandler
{
public:
    // Reads the stored proxy of the current user.
    PreferencesProxy();
    // A proxy for this process only ("override").
    PreferencesProxy(const QString& host, int port, const QString& user, const QString& password);
    using ProxyHandler::operator=;

    QString ReduceToOverride() const override;
    bool ShouldBypass(const QUrl& url) const override;

    void SetType(eProxyType type) { m_type = type; }
};

class EmptyProxy : public ProxyHandler
{
public:
    EmptyProxy();
    using ProxyHandler::operator=;

    QString ReduceToOverride() const override;
    bool ShouldBypass(const QUrl& url) const override;
};

boost::shared_ptr<ProxyHandler> CreateSystemProxy();

// Splits "host:port"; false (outputs untouched) unless there are exactly two non-empty parts,
// false with port 0 when the port is not a decimal number.
bool ParseHostString(const QString& text, QString& host, int& port);

// Blanks the application identity for its lifetime, so that the stored proxy lives in the
// organisation-wide settings file.
class LibPreferenceHack
{
public:
    LibPreferenceHack();

private:
    AppIdentity::Scoped m_blank;
};

} // namespace QtDownloader

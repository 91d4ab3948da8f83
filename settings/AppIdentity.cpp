/*
 * Holds the organisation, application and domain in one function-local record that starts empty,
 * and copies each value into QCoreApplication whenever a setter runs; the getters read only the
 * record. Scoped captures the three current values in its initialiser list before its body sets
 * the new ones, and its destructor sets the captured values back, so nested scopes unwind in
 * reverse order.
 */
#include "settings/AppIdentity.h"

#include <QCoreApplication>

namespace {

struct Identity
{
    QString application;
    QString organization;
    QString domain;
};

Identity& identity()
{
    static Identity id;
    return id;
}

} // namespace

QString AppIdentity::applicationName()
{
    return identity().application;
}

QString AppIdentity::organizationName()
{
    return identity().organization;
}

QString AppIdentity::organizationDomain()
{
    return identity().domain;
}

void AppIdentity::setApplicationName(const QString& name)
{
    identity().application = name;
    QCoreApplication::setApplicationName(name);
}

void AppIdentity::setOrganizationName(const QString& name)
{
    identity().organization = name;
    QCoreApplication::setOrganizationName(name);
}

void AppIdentity::setOrganizationDomain(const QString& domain)
{
    identity().domain = domain;
    QCoreApplication::setOrganizationDomain(domain);
}

// The current domain is read before anything changes, so only organisation and application move.
AppIdentity::Scoped::Scoped(const QString& organization, const QString& application)
    : Scoped(organization, application, organizationDomain())
{
}

AppIdentity::Scoped::Scoped(const QString& organization, const QString& application, const QString& domain)
    : m_organization(organizationName()), m_application(applicationName()), m_domain(organizationDomain())
{
    setOrganizationName(organization);
    setApplicationName(application);
    setOrganizationDomain(domain);
}

AppIdentity::Scoped::~Scoped()
{
    setOrganizationName(m_organization);
    setApplicationName(m_application);
    setOrganizationDomain(m_domain);
}

#pragma once
// The application identity that the preferences store reads. Qt 6 never reports an empty
// application name (it falls back to the executable's name), but an empty name is what
// selects the organisation-wide settings file. So the identity lives here, starts empty,
// and is mirrored into Qt's own names whenever it is set.

#include <QString>

namespace AppIdentity {

QString applicationName();
QString organizationName();
QString organizationDomain();

void setApplicationName(const QString& name);
void setOrganizationName(const QString& name);
void setOrganizationDomain(const QString& domain);

// Sets the identity for the lifetime of the object and restores the previous one after.
class Scoped
{
public:
    Scoped(const QString& organization, const QString& application);
    Scoped(const QString& organization, const QString& application, const QString& domain);
    ~Scoped();
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

private:
    QString m_organization;
    QString m_application;
    QString m_domain;
};

} // namespace AppIdentity

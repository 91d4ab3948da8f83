#pragma once
// The registry of the maker's products: index 0 is the all-products record, then one record
// per product group of the machine-wide settings, and the tool's own record last.

#include "common/AtlColl.h"
#include "registry/ZORVAApp.h"

#include <QObject>
#include <QStringList>
#include <QVariant>

class ZORVAAppManager : public QObject
{
    Q_OBJECT

public:
    ZORVAAppManager();

    void Initialize();
    unsigned int GetApplicationCount() const;
    // The display name of each language-configurable record, empty for the others.
    QStringList GetApplicationNames() const;
    // A copy; for index 0 the shared choices of all products are worked out first.
    ZORVAApp GetApplication(QVariant index);
    void SetApplication(int index, ZORVAApp& app);
    // Writes the choices as per-user settings; false (and nothing written) when unchanged,
    // and false when the file could not be written (see SaveFailure).
    bool Save();
    // The per-user file the last Save could not write; empty after a good or no write.
    QString SaveFailure() const { return m_saveFailure; }

    void ResetAllApps(ZORVAApp* app, bool full);
    void UpdateInstalledLanguages(ZORVAApp& app);
    void UpdateInstalledLanguagesIntersection();
    void UpdateAllInstalledLanguages();

    // The folder of the tool's own "Languages" (beside the executable, or one level up).
    static QString OwnLanguagesFolder();

private:
    CAtlArray<ZORVAApp> m_apps;
    bool m_changed = false;
    QString m_saveFailure;
};

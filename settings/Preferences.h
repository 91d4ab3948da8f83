#pragma once
// Registry-style preferences on top of Qt settings files. Scope 0 is machine-wide (falling
// back to the user's own file when the machine-wide one cannot be written), any other
// value is per-user. Key paths use backslashes; the domain argument is ignored. Status
// codes are the Windows ones: 0 present or done, 2 missing or no settings object, 5 (access
// denied) when a write or delete could not be saved to the file.

#include "common/AtlColl.h"
#include "common/AtlString.h"

#include <QString>

class QSettings;

extern const CAtlString DefaultOrganizationName;

constexpr unsigned long PREF_SUCCESS = 0;
constexpr unsigned long PREF_NOT_FOUND = 2;
constexpr unsigned long PREF_WRITE_FAILED = 5;

CAtlString GetPreferenceString(int scope, CAtlString keyPath, CAtlString valueName, CAtlString defaultText,
                               unsigned long* status, CAtlString domain);
int GetPreferenceInt(int scope, CAtlString keyPath, CAtlString valueName, int defaultValue, unsigned long* status,
                     CAtlString domain);
unsigned long WritePreferenceString(int scope, CAtlString keyPath, CAtlString valueName, CAtlString text,
                                    CAtlString domain);
unsigned long WritePreferenceInt(int scope, CAtlString keyPath, CAtlString valueName, int value, CAtlString domain);
unsigned long DeletePreference(int scope, CAtlString keyPath, CAtlString valueName, CAtlString domain);
unsigned long RecursivePreferenceDelete(int scope, CAtlString keyPath, CAtlString domain);
// Appends the sub-key names, then the value names, directly below the key.
unsigned long ListPreferences(int scope, CAtlString keyPath, CAtlArray<CAtlString>& names, CAtlString domain);

// A new settings object for the scope; the caller owns it. Null when a file the object
// would read or lock is not a regular file (a FIFO, a device, a folder): the functions
// above then give their "missing" results (status 2, the default).
QSettings* CreateQSettingsObject(int scope);
// Whether the machine-wide file of the object (or of organisation/application) can be
// written; never when something other than a regular file stands there.
bool CanWriteToDefaultSettingsPath(QSettings* settings, const QString& organization, const QString& application);
QString ConvertSeparators(CAtlString keyPath);

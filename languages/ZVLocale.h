#pragma once
// Picks the locale of the tool's own interface and installs its translation.

#include "common/AtlString.h"

#include <QString>

class QApplication;
class QStringsTranslator;
class QWidget;

class ZVLocale
{
public:
    static void OverrideLocale(const QString& locale);
    static QString GetLocaleOverride();
    // The override when set; else (useCache) the current user's choice; else the system locale.
    static QString GetCurrentLocaleDirName(bool useCache);
    // Finds "Languages" beside the executable (or one level up) and loads the translation.
    static bool LoadDefaultTranslator(const QString& name, QApplication& application, bool useCache);
    static bool LoadExplicitTranslator(const QString& name, const QString& folder, QApplication& application,
                                       bool useCache);
    // Title bars follow the layout direction on this platform already.
    static void AdjustTitlebarLayoutDirection(QWidget* widget);

    static QString GetProjectName();
    static void SetProjectName(const QString& name);

    // The catalogue folder of the interface lookups (separate from CLanguageTools' own).
    static void OverrideLanguagesXMLPath(const CAtlString& folder);
    static void ResetOverrideLanguagesXMLPath();
    static CAtlString GetOverridePath();

    static QStringsTranslator& Translator();
};

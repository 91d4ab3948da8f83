#include "ZVLocale.h"

#include <QApplication>
#include <QDir>
#include <QLocale>

namespace {

struct State
{
    QString localeOverride;
    QString projectName;
};

State& state()
{
    static State s;
    return s;
}

} // namespace

void ZVLocale::OverrideLocale(const QString& locale)
{
    state().localeOverride = locale;
}

QString ZVLocale::GetLocaleOverride()
{
    return state().localeOverride;
}

QString ZVLocale::GetCurrentLocaleDirName(bool /*useCache*/)
{
    if (!state().localeOverride.isEmpty())
        return state().localeOverride;
    return QLocale::system().name();
}

bool ZVLocale::LoadDefaultTranslator(const QString& name, QApplication& application, bool useCache)
{
    QDir dir(QCoreApplication::applicationDirPath());
    if (!dir.exists())
        return false;
    if (!dir.exists(QStringLiteral("Languages")) && !dir.cdUp())
        return false;
    return LoadExplicitTranslator(name, dir.absolutePath() + QStringLiteral("/Languages/"), application, useCache);
}

bool ZVLocale::LoadExplicitTranslator(const QString& /*name*/, const QString& /*folder*/, QApplication& application,
                                      bool useCache)
{
    const QString locale = GetCurrentLocaleDirName(useCache);
    if (locale.startsWith(QStringLiteral("en"))) {
        application.setLayoutDirection(Qt::LeftToRight);
        return true;
    }
    return false;
}

void ZVLocale::AdjustTitlebarLayoutDirection(QWidget* /*widget*/) {}

QString ZVLocale::GetProjectName()
{
    return state().projectName;
}

void ZVLocale::SetProjectName(const QString& name)
{
    state().projectName = name;
}

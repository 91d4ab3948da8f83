#include "AppMain.h"

#include "CQtDownloader2.h"
#include "CVuzorevoRozid.h"
#include "QtSingleApplication.h"
#include "StartupOptions.h"
#include "ZVLocale.h"

#include <QIcon>
#include <QTimer>

#include <memory>

int VuzorevoRozidMain(int argc, char** argv)
{
    QtSingleApplication application(QString::fromLatin1(kSingleInstanceId), argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);

    // Qt has consumed its own options from argc/argv by now.
    const QString localeOverride = FindLocaleOverride(argc, argv);
    if (!localeOverride.isEmpty())
        ZVLocale::OverrideLocale(localeOverride);

    // Before the dialog: it translates its texts while it is built.
    ZVLocale::LoadDefaultTranslator(QString::fromLatin1(kTranslationProjectName), application, true);

    // Catalogue documents on the download host are read through the downloader.
    CQtDownloader2::InstallCatalogueReader();

    CVuzorevoRozid dialog(&application, nullptr);
    application.setActivationWindow(&dialog);

    const QStringList arguments = QCoreApplication::arguments();
    const StartMode mode = DetectStartMode(arguments);
    switch (mode) {
    case StartMode::UpdateHWR:
        QTimer::singleShot(0, &dialog, &CVuzorevoRozid::UpdateHWRAndQuit);
        break;
    case StartMode::UpdateLanguages:
        QTimer::singleShot(0, &dialog, &CVuzorevoRozid::UpdateLanguagesAndQuit);
        break;
    case StartMode::Interactive:
        QTimer::singleShot(0, &dialog, &QWidget::show);
        break;
    }

    if (application.isRunning()) {
        if (mode == StartMode::Interactive) {
            application.sendMessage(QString::fromLatin1(kBumpMessage), kSendMessageTimeoutMs);
            return 0;
        }
        application.sendMessage(QString::fromLatin1(kAscendingMessage), kSendMessageTimeoutMs);
    }

    application.initialize(true);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Resources/language.png")));
    return QApplication::exec();
}

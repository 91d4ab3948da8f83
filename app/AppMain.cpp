#include "app/AppMain.h"

#include "app/CVuzorevoRozid.h"
#include "app/ElevatedBoundary.h"
#include "app/QtSingleApplication.h"
#include "app/StartupOptions.h"
#include "downloader/CQtDownloader2.h"
#include "downloader/ProxyHandBack.h"
#include "hwr/CHWRPackageInstaller.h"
#include "languages/ZVLocale.h"

#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The install step of the handwriting update dialog, run as its child: only as the first
// argument, so no locale or update option is ever taken for it. No application object, no
// single-instance check, no window.
int InstallHwrPackage(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    QString error;
    const int code = CHWRPackageInstaller::Run(arguments, &error);
    if (!error.isEmpty())
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
    return code;
}

// For the start-up benchmark only (ZR_BENCH_EXIT_AFTER_PAINT=1): quit once the dialog has
// painted for the first time, so no window manager or person is needed to end the run.
class QuitAfterFirstPaint : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }
};

} // namespace

int VuzorevoRozidMain(int argc, char** argv)
{
    // Before anything else reads the environment or the command line.
    ElevatedBoundary::Boundary boundary;
    const bool elevated = ElevatedBoundary::IsElevatedCopy(argc, argv);
    if (elevated) {
        std::string why;
        if (!boundary.Apply(argc, argv, &why)) {
            std::fprintf(stderr, "%s: %s\n", argv[0] ? argv[0] : "VuzorevoRozid", why.c_str());
            return 2;
        }
        argc = boundary.argc();
        argv = boundary.argv();
    }

    if (argc >= 2 && argv[1] && std::strcmp(argv[1], CHWRPackageInstaller::kOption) == 0)
        return InstallHwrPackage(argc, argv);

    // The elevated copy runs one update for the window that started it: no single-instance check.
    QtSingleApplication application(QString::fromLatin1(kSingleInstanceId), argc, argv, !elevated);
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
    if (qEnvironmentVariableIntValue("ZR_BENCH_EXIT_AFTER_PAINT") == 1)
        dialog.installEventFilter(new QuitAfterFirstPaint(&dialog));

    const QStringList arguments = QCoreApplication::arguments();
    const StartMode mode = DetectStartMode(arguments);
    // The warning first: a modal box turns the event loop, and the mode's action must not
    // start underneath it.
    const QString refusedConfig = ElevatedBoundary::RefusedSystemConfig();
    QTimer::singleShot(0, &dialog, [&dialog, mode, refusedConfig] {
        if (!refusedConfig.isEmpty())
            dialog.WarnUntrustedSystemConfig(refusedConfig);
        switch (mode) {
        case StartMode::UpdateHWR:
            dialog.UpdateHWRAndQuit();
            break;
        case StartMode::UpdateLanguages:
            dialog.UpdateLanguagesAndQuit();
            break;
        case StartMode::Interactive:
            dialog.show();
            break;
        }
    });

    if (application.isRunning()) {
        if (mode == StartMode::Interactive) {
            application.sendMessage(QString::fromLatin1(kBumpMessage), kSendMessageTimeoutMs);
            return 0;
        }
        application.sendMessage(QString::fromLatin1(kAscendingMessage), kSendMessageTimeoutMs);
    }

    application.initialize(true);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Resources/language.png")));
    const int code = QApplication::exec();
    if (elevated) {
        // The caller stores the proxy chosen here in its own settings file.
        const QByteArray line = QtDownloader::ProxyHandBack::PendingLine();
        if (!line.isEmpty()) {
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fflush(stdout);
        }
    }
    return code;
}

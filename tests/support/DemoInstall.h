#pragma once
// The demo installation (scripts/demo-install.sh) below a test's sandbox, as the demo and several suites use it.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace DemoInstall {

// Installs the demo below root, its catalogues pointing at the download host at baseUrl (the script's own
// default when empty). False with the reason in error when the script fails or does not end in time.
inline bool run(const QString& root, const QString& baseUrl, QString* error)
{
    QStringList arguments{QString::fromLocal8Bit(qgetenv("ZR_SOURCE_DIR")) + QStringLiteral("/scripts/demo-install.sh"),
                          root, QString::fromLocal8Bit(qgetenv("ZR_BUILD_DIR"))};
    if (!baseUrl.isEmpty())
        arguments << baseUrl;
    QProcess demo;
    demo.start(QStringLiteral("sh"), arguments);
    if (!demo.waitForFinished(60000)) {
        *error = QStringLiteral("demo-install.sh did not end within 60 s: ") + demo.errorString();
        return false;
    }
    if (demo.exitStatus() != QProcess::NormalExit || demo.exitCode() != 0) {
        *error = QString::fromLocal8Bit(demo.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace DemoInstall

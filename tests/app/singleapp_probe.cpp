// Test helper: "serve" becomes the running instance and prints every message it receives;
// "send <text>" prints whether an instance runs and whether the message was acknowledged.
#include "app/QtSingleApplication.h"
#include "app/StartupOptions.h"

#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QtSingleApplication app(QString::fromLatin1(kSingleInstanceId), argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) {
        if (app.isRunning() || !app.initialize(false)) {
            std::printf("not-primary\n");
            return 1;
        }
        QObject::connect(&app, &QtSingleApplication::messageReceived, [](const QString& m) {
            std::printf("received %s\n", qPrintable(m));
            std::fflush(stdout);
        });
        std::printf("listening\n");
        std::fflush(stdout);
        return QCoreApplication::exec();
    }
    if (argc >= 3 && std::strcmp(argv[1], "send") == 0) {
        std::printf("running=%d\n", app.isRunning() ? 1 : 0);
        std::printf("sent=%d\n", app.sendMessage(QString::fromLatin1(argv[2]), 3000) ? 1 : 0);
        return 0;
    }
    return 2;
}

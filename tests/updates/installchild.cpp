// A child for the kill tests: the real pack and handwriting installers, with each rename of
// the switch slowed down so that kills land inside it. It says "switch" when the first one is due.
//   installchild pack <archive> <language folder> <microseconds per rename>
//   installchild hwr <unpacked package> <handwriting folder> <server folder> <microseconds per rename>
#include "common/CStagedSwitch.h"
#include "hwr/CHWRPackageInstaller.h"
#include "updates/CPackInstaller.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

useconds_t g_delay = 0;

bool slowStep(int step)
{
    if (step == 0)
        (void)!::write(STDOUT_FILENO, "switch\n", 7);
    if (g_delay)
        ::usleep(g_delay);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    CStagedSwitch::SetStepHook(slowStep);
    if (args.size() == 5 && args.at(1) == u"pack") {
        g_delay = useconds_t(args.at(4).toUInt());
        CPackInstaller installer;
        if (installer.Install(args.at(2), args.at(3)))
            return 0;
        std::fprintf(stderr, "%s\n", qPrintable(installer.errorString()));
        return 1;
    }
    if (args.size() == 6 && args.at(1) == u"hwr") {
        g_delay = useconds_t(args.at(5).toUInt());
        QString error;
        const int code = CHWRPackageInstaller::Install(args.at(2), args.at(3), args.at(4), &error);
        if (!error.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(error));
        return code;
    }
    std::fprintf(stderr, "usage: installchild pack|hwr ...\n");
    return 2;
}

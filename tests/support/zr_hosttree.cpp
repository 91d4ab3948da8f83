// Lays out the demo download host tree: zr_hosttree <folder> <base url> [--sign <gnupg home>]
// With --sign every folder gets SHA256SUMS and SHA256SUMS.gpg by the home's default key.
#include "HostTree.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool signing = args.size() == 5 && args.at(3) == u"--sign";
    if (args.size() != 3 && !signing) {
        std::fprintf(stderr, "usage: zr_hosttree <folder> <base url> [--sign <gnupg home>]\n");
        return 2;
    }
    QString error;
    bool ok = HostTree::build(args.at(1), HostTree::demoSpec(args.at(2)), &error);
    if (ok && signing) {
        ok = HostTree::sign(args.at(1), args.at(4), QString(), &error);
        HostTree::stopAgent(args.at(4));
    }
    if (!ok) {
        std::fprintf(stderr, "zr_hosttree: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

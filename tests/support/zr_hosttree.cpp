// Lays out the demo download host tree: zr_hosttree <folder> <base url>
#include "HostTree.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: zr_hosttree <folder> <base url>\n");
        return 2;
    }
    QString error;
    if (!HostTree::build(args.at(1), HostTree::demoSpec(args.at(2)), &error)) {
        std::fprintf(stderr, "zr_hosttree: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

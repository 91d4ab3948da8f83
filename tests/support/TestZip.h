#pragma once
// Zip archives written for tests with libzip: any names, kinds and modes, the hostile ones included.

#include <QByteArray>
#include <QList>
#include <QString>

namespace TestZip {

struct Item
{
    QByteArray name;
    QByteArray data; // file content, or link target
    enum Kind
    {
        File,
        Dir,
        Link
    } kind = File;
    unsigned mode = 0644;
};

using Items = QList<Item>;

// Writes items into path, compressed or (store) as they are; false when libzip refuses.
bool makeZip(const QString& path, const Items& items, bool store = false);

} // namespace TestZip

/*
 * Builds a zip archive with libzip from a list of items and records each entry's Unix file type
 * and mode in its external attributes, so tests can produce links, folders and unusual
 * permissions. Any failed add discards the whole archive.
 */
#include "TestZip.h"

#include <QFile>

#include <zip.h>

#include <sys/stat.h>

#include <list>

namespace TestZip {

bool makeZip(const QString& path, const Items& items, bool store)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    // libzip reads buffer sources only when zip_close writes the archive, so each item's data is
    // kept alive here; a list keeps earlier elements in place as more are added.
    std::list<QByteArray> keep;
    for (const Item& item : items) {
        zip_int64_t index = -1;
        if (item.kind == Item::Dir) {
            index = zip_dir_add(z, item.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            keep.push_back(item.data);
            zip_source_t* src = zip_source_buffer(z, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
            index = zip_file_add(z, item.name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index >= 0 && store)
                zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
        if (index < 0) {
            zip_discard(z);
            return false;
        }
        const unsigned type = item.kind == Item::Link ? S_IFLNK : (item.kind == Item::Dir ? S_IFDIR : S_IFREG);
        // Unix mode bits go in the upper 16 bits: a regular file with mode 0644 stores (S_IFREG |
        // 0644) << 16.
        zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (type | item.mode) << 16);
    }
    return zip_close(z) == 0;
}

} // namespace TestZip

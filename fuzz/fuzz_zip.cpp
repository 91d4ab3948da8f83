// Zip extraction of a handwriting package into a folder of its own, removed after each input.
#include "common/ZipHelper.h"

#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString folder = FuzzSupport::scratch();
    const QString archive = folder + QStringLiteral("/package.zip");
    const QString out = folder + QStringLiteral("/out");
    if (!FuzzSupport::write(archive, FuzzSupport::bytes(data, size)))
        return 0;
    CAtlString error;
    CZipHelper::UnzipToFolder(CZorvaFilePath(archive), CZorvaDirectoryPath(out), &error);
    // Whatever happened, nothing may have been written outside the scratch folder's out/.
    const QStringList beside =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : beside) {
        if (name != u"package.zip" && name != u"out")
            __builtin_trap();
    }
    QDir(out).removeRecursively();
    return 0;
}

// The host's compatibility document and the latest-versions documents it names. Every URL
// it names serves the same bytes again, so that chains of documents are followed.
#include "languages/CCompatibility.h"

#include "fuzz/FuzzSupport.h"

#include <QBuffer>

namespace {

QByteArray g_document;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool installed = [] {
        CXmlLanguageParser::SetUrlReader([](const QUrl&, QIODevice* device, QString*) {
            device->write(g_document);
            device->seek(0);
            return true;
        });
        return true;
    }();
    (void)installed;
    g_document = FuzzSupport::bytes(data, size);
    QBuffer buffer(&g_document);
    buffer.open(QIODevice::ReadOnly);
    CCompatibility compat(QStringLiteral("P"), CVersion(QStringLiteral("5.0")), QUrl(QStringLiteral("http://h/")));
    compat.read(&buffer);
    return 0;
}

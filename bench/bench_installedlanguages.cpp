// How long listing a product folder's installed languages takes: 100 languages in the
// folder's catalogue, all installed, against a 100-language master catalogue.
#include "CLanguageTools.h"
#include "Preferences.h"
#include "TestFiles.h"
#include "TestSandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    TestSandbox sandbox;
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;

    const QString tool = sandbox.tempDir() + QStringLiteral("/tool");
    const QString product = sandbox.tempDir() + QStringLiteral("/product");
    QByteArray master = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Languages URL=\"http://h/\">\n";
    QByteArray catalogue = master;
    for (int i = 0; i < 100; ++i) {
        const QByteArray id = QByteArray::number(0x400 + i, 16).toUpper().rightJustified(4, '0');
        const QByteArray code = "l" + QByteArray::number(i) + "_XX";
        const QByteArray line = "  <Lang" + QByteArray::number(i) + " ID=\"" + id + "\" Code=\"" + code +
                                "\" EnglishName=\"Language " + QByteArray::number(i) + "\" NativeName=\"Native " +
                                QByteArray::number(i) + "\"/>\n";
        master += line;
        catalogue += line;
        TestFiles::write(product + QStringLiteral("/Languages/") + QString::fromLatin1(code) + QStringLiteral(".xml"),
                         "<Language/>");
    }
    master += "</Languages>\n";
    catalogue += "</Languages>\n";
    TestFiles::write(tool + QStringLiteral("/Languages/languages.xml"), master);
    TestFiles::write(product + QStringLiteral("/Languages/languages.xml"), catalogue);
    WritePreferenceString(0, CAtlString(L"Software\\ZORVA Technologies\\Vuzorevo Rozid"), CAtlString(L"Path"),
                          CAtlString(tool), CAtlString(L"com.zorvatech.Registry"));

    CAtlArray<LANG_INFO> list;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        if (CLanguageTools::GetInstalledLanguages(CAtlString(product), &list) != 101)
            return 1;
    }
    const double listing = double(timer.nsecsElapsed()) / 1e6 / rounds;

    // The same 100 descriptions looked up one call at a time, each reading the master again.
    timer.restart();
    for (int i = 0; i < rounds; ++i) {
        for (int id = 0; id < 100; ++id)
            CLanguageTools::GetLangDescription(unsigned(0x400 + id));
    }
    const double separate = double(timer.nsecsElapsed()) / 1e6 / rounds;

    std::printf("GetInstalledLanguages, 100 of 100 languages: %.2f ms per call\n", listing);
    std::printf("100 separate GetLangDescription calls:        %.2f ms\n", separate);
    return 0;
}

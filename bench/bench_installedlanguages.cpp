// How long listing a product folder's installed languages takes: N languages in the
// folder's catalogue, all installed, against an N-language master catalogue.
//
//   bench_installedlanguages [sizes...]     (default 10 100 1000 3000)
//
// The first call of a size parses the product's catalogue and the master; later calls read
// both files again but find them parsed, as nothing changed. Both are reported.
#include "TestFiles.h"
#include "TestSandbox.h"
#include "languages/CLanguageTools.h"
#include "settings/Preferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes the vector by value, so sorting leaves the caller's samples untouched. An odd count gives
// the middle value; an even count gives the mean of the two middle values. For example, {1,4,2,3}
// sorts to 1 2 3 4 and gives 2.5. Main always passes at least five samples, so the vector is never
// empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    TestSandbox sandbox;
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    // atoi turns a non-numeric argument into 0.
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10, 100, 1000, 3000};

    std::printf("GetInstalledLanguages: N of N languages installed, N-language master\n\n");
    std::printf("| Languages | First call | Repeated call (median) |\n|---|---|---|\n");
    for (const int size : sizes) {
        sandbox.reset();
        const QString tool = sandbox.tempDir() + QStringLiteral("/tool");
        const QString product = sandbox.tempDir() + QStringLiteral("/product");
        QByteArray master = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Languages URL=\"http://h/\">\n";
        // The catalogue starts with the master's header and receives the same lines, so every
        // master language is listed in it. A Languages/<code>.xml is written for each language,
        // making every language installed.
        QByteArray catalogue = master;
        for (int i = 0; i < size; ++i) {
            // Identifiers from 0x400 on; 0x1009, the default language, is left out.
            const int value = 0x400 + i + (0x400 + i >= 0x1009 ? 1 : 0);
            const QByteArray id = QByteArray::number(value, 16).toUpper().rightJustified(4, '0');
            const QByteArray code = "l" + QByteArray::number(i) + "_XX";
            const QByteArray line = "  <Lang" + QByteArray::number(i) + " ID=\"" + id + "\" Code=\"" + code +
                                    "\" EnglishName=\"Language " + QByteArray::number(i) + "\" NativeName=\"Native " +
                                    QByteArray::number(i) + "\"/>\n";
            master += line;
            catalogue += line;
            TestFiles::write(product + QStringLiteral("/Languages/") + QString::fromLatin1(code) +
                                 QStringLiteral(".xml"),
                             "<Language/>");
        }
        master += "</Languages>\n";
        catalogue += "</Languages>\n";
        TestFiles::write(tool + QStringLiteral("/Languages/languages.xml"), master);
        TestFiles::write(product + QStringLiteral("/Languages/languages.xml"), catalogue);
        // The tool folder, which holds the master catalogue, is written as a preference before any
        // timing starts.
        WritePreferenceString(0, CAtlString(L"Software\\ZORVA Technologies\\Vuzorevo Rozid"), CAtlString(L"Path"),
                              CAtlString(tool), CAtlString(L"com.zorvatech.Registry"));

        CAtlArray<LANG_INFO> list;
        QElapsedTimer timer;
        timer.start();
        // Any count other than size + 1 ends the benchmark with status 1 before its row is
        // printed.
        if (CLanguageTools::GetInstalledLanguages(CAtlString(product), &list) != size + 1)
            return 1;
        const double first = double(timer.nsecsElapsed()) / 1e6;

        std::vector<double> repeated;
        QElapsedTimer total;
        total.start();
        // The loop takes at least 5 samples, then continues while the total stays under one second
        // and there are fewer than 200 samples. A 10 ms call yields about 100 samples; a 300 ms
        // call stops at 5.
        while (repeated.size() < 5 || (total.elapsed() < 1000 && repeated.size() < 200)) {
            timer.restart();
            if (CLanguageTools::GetInstalledLanguages(CAtlString(product), &list) != size + 1)
                return 1;
            repeated.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        // Times are in milliseconds (nsecsElapsed divided by 1e6). Flushing shows each row as soon
        // as its size is done.
        std::printf("| %d | %.2f ms | %.2f ms |\n", size, first, median(repeated));
        std::fflush(stdout);
    }
    return 0;
}

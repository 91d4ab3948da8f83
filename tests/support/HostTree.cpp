#include "HostTree.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <zip.h>

namespace {

QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

bool writeFile(const QString& path, const QByteArray& data, QString* error)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

QByteArray utf16Strings(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

bool makePack(const QString& target, const HostTree::Product& product, const HostTree::Language& language,
              QString* error)
{
    QTemporaryDir staging;
    const QString folder = HostTree::productFolder(product.key);
    const QString dir = staging.path() + u'/' + language.code;
    if (!writeFile(
            dir + u'/' + folder + QStringLiteral(".strings"),
            utf16Strings(QStringLiteral("\"Pack\" = \"%1 %2\";\n").arg(language.nativeName, language.offeredVersion)),
            error) ||
        !writeFile(dir + QStringLiteral("/readme.txt"),
                   QStringLiteral("%1 language pack %2 for %3\n")
                       .arg(language.englishName, language.offeredVersion, product.key)
                       .toUtf8(),
                   error))
        return false;
    QDir().mkpath(QFileInfo(target).path());
    QProcess tar;
    tar.start(QStringLiteral("tar"),
              {QStringLiteral("-czf"), target, QStringLiteral("-C"), staging.path(), language.code});
    if (!tar.waitForFinished(30000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("tar failed: %1").arg(QString::fromLocal8Bit(tar.readAllStandardError()));
        return false;
    }
    return true;
}

bool makeZip(const QString& target, const HostTree::HwrLanguage& language, QString* error)
{
    QDir().mkpath(QFileInfo(target).path());
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(target).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(target);
        return false;
    }
    const QByteArray base = "resources/" + language.code.toUtf8() + "/";
    const QByteArray ak = "alphabet knowledge " + language.code.toUtf8() + " " + language.version.toUtf8() + "\n";
    const QByteArray lk = "linguistic knowledge " + language.code.toUtf8() + "\n";
    const QByteArray names[] = {base + language.code.toUtf8() + "-ak-cur.res",
                                base + language.code.toUtf8() + "-lk-text.res"};
    const QByteArray* datas[] = {&ak, &lk};
    bool ok = zip_dir_add(z, base.constData(), ZIP_FL_ENC_UTF_8) >= 0;
    for (int i = 0; ok && i < 2; ++i) {
        zip_source_t* src = zip_source_buffer(z, datas[i]->constData(), zip_uint64_t(datas[i]->size()), 0);
        ok = src && zip_file_add(z, names[i].constData(), src, ZIP_FL_ENC_UTF_8) >= 0;
    }
    if (ok && zip_close(z) == 0)
        return true;
    zip_discard(z);
    if (error)
        *error = QStringLiteral("cannot write %1").arg(target);
    return false;
}

} // namespace

QString HostTree::languagesUrl(const Spec& spec)
{
    return spec.baseUrl + QStringLiteral("languages/");
}

QString HostTree::productFolder(const QString& key)
{
    QString folder = key.toLower();
    folder.remove(u' ');
    return folder;
}

QString HostTree::packName(const QString& fileName, const QString& version)
{
    const QStringList parts = version.split(u'.', Qt::SkipEmptyParts);
    const auto part = [&parts](int i) {
        return i < parts.size() ? QString::number(parts.at(i).toUInt()) : QStringLiteral("0");
    };
    return QStringLiteral("%1_%2_%3_%4%5").arg(fileName, part(0), part(1), part(3), QStringLiteral(".tar.gz"));
}

bool HostTree::build(const QString& root, const Spec& spec, QString* error)
{
    const QString languages = root + QStringLiteral("/languages/");
    QString compatibility = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LanguageCompatibility>\n");
    for (const Product& product : spec.products) {
        const QString folder = productFolder(product.key);
        QString catalogue =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Languages Version=\"%1\" URL=\"%2\">\n")
                .arg(esc(product.catalogueVersion), esc(languagesUrl(spec)));
        QString latest = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LanguagePacks>\n");
        for (const Language& l : product.languages) {
            catalogue +=
                QStringLiteral("  <%1 ID=\"%2\" Code=\"%3\" FileName=\"%4\" EnglishName=\"%5\" NativeName=\"%6\" "
                               "RightToLeft=\"%7\"/>\n")
                    .arg(l.tag, l.id, l.code, esc(l.fileName), esc(l.englishName), esc(l.nativeName),
                         l.rightToLeft ? QStringLiteral("1") : QStringLiteral("0"));
            latest += QStringLiteral("  <%1 ID=\"%2\" Version=\"%3\" EnglishMessage=\"%4\" NativeMessage=\"%5\"/>\n")
                          .arg(l.tag, l.id, esc(l.offeredVersion), esc(l.englishMessage), esc(l.nativeMessage));
            if (!makePack(languages + folder + u'/' + packName(l.fileName, l.offeredVersion), product, l, error))
                return false;
        }
        catalogue += QStringLiteral("</Languages>\n");
        latest += QStringLiteral("</LanguagePacks>\n");
        const QString latestName = folder + QStringLiteral("_latest.xml");
        compatibility += QStringLiteral("  <Product Name=\"%1\" VersionFrom=\"%2\" VersionTo=\"%3\">\n"
                                        "    <LatestVersions FileName=\"%4\"/>\n  </Product>\n")
                             .arg(esc(QString(product.key).remove(u' ')), esc(product.versionFrom),
                                  esc(product.versionTo), latestName);
        if (!writeFile(languages + folder + QStringLiteral("/languages.xml"), catalogue.toUtf8(), error) ||
            !writeFile(languages + latestName, latest.toUtf8(), error))
            return false;
    }
    compatibility += QStringLiteral("</LanguageCompatibility>\n");
    if (!writeFile(languages + QStringLiteral("compatibility.xml"), compatibility.toUtf8(), error))
        return false;

    const Handwriting& hwr = spec.handwriting;
    if (hwr.versionFolder.isEmpty())
        return true;
    const QString linux = root + QStringLiteral("/linux/");
    QString hwrCompat =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<HWRCompatibility xmlVersion=\"1.0\" version=\"%1\" URL=\"%2\" "
                       "LinuxCompatibleList=\"%3\">\n")
            .arg(esc(hwr.serverVersion), esc(QString(spec.baseUrl).chopped(1)), esc(hwr.linuxCompatibleList));
    QString hwrLanguages = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<HWRLanguages xmlVersion=\"1.0\" engineVersion=\"%1\" "
                                          "CharacterSetRes=\"charset.res\">\n")
                               .arg(esc(hwr.serverVersion));
    for (const HwrLanguage& l : hwr.languages) {
        hwrCompat += QStringLiteral("  <Language ID=\"%1\" Code=\"%2\" EnglishName=\"%3\" NativeName=\"%4\" "
                                    "Compatibility=\"%1\"/>\n")
                         .arg(l.id, l.code, esc(l.englishName), esc(l.nativeName));
        hwrLanguages +=
            QStringLiteral("  <Language ID=\"%1\" Code=\"%2\" EnglishName=\"%3\" NativeName=\"%4\" "
                           "AlphabetKnowledgeRes=\"%2-ak-cur.res\" LinguisticKnowledgeRes=\"%2-lk-text.res\" "
                           "InstallPackage=\"%5\" version=\"%6\"/>\n")
                .arg(l.id, l.code, esc(l.englishName), esc(l.nativeName), esc(l.installPackage), esc(l.version));
        if (!makeZip(linux + hwr.versionFolder + u'/' + l.installPackage, l, error))
            return false;
    }
    hwrCompat += QStringLiteral("</HWRCompatibility>\n");
    hwrLanguages += QStringLiteral("</HWRLanguages>\n");
    return writeFile(linux + QStringLiteral("hwrcompatibility.xml"), hwrCompat.toUtf8(), error) &&
           writeFile(linux + hwr.versionFolder + QStringLiteral("/hwrlanguages.xml"), hwrLanguages.toUtf8(), error);
}

HostTree::Spec HostTree::demoSpec(const QString& baseUrl)
{
    Spec spec;
    spec.baseUrl = baseUrl.endsWith(u'/') ? baseUrl : baseUrl + u'/';
    const Language german{QStringLiteral("German"),
                          QStringLiteral("0407"),
                          QStringLiteral("de_DE"),
                          QStringLiteral("german"),
                          QStringLiteral("German"),
                          QStringLiteral("Deutsch"),
                          false,
                          QStringLiteral("3.1.0.9"),
                          QStringLiteral("Corrected translations"),
                          QStringLiteral("Korrigierte \u00DCbersetzungen")};
    const Language french{QStringLiteral("French"),
                          QStringLiteral("040C"),
                          QStringLiteral("fr_FR"),
                          QStringLiteral("french"),
                          QStringLiteral("French"),
                          QStringLiteral("Fran\u00E7ais"),
                          false,
                          QStringLiteral("3.1.0.12"),
                          QStringLiteral("New language"),
                          QStringLiteral("Nouvelle langue")};
    const Language arabic{QStringLiteral("Arabic"),
                          QStringLiteral("0401"),
                          QStringLiteral("ar_SA"),
                          QStringLiteral("arabic"),
                          QStringLiteral("Arabic"),
                          QStringLiteral("\u0627\u0644\u0639\u0631\u0628\u064A\u0629"),
                          true,
                          QStringLiteral("3.1.0.4"),
                          QStringLiteral("New language"),
                          QStringLiteral("\u0644\u063A\u0629 \u062C\u062F\u064A\u062F\u0629")};
    const Language japanese{QStringLiteral("Japanese"),
                            QStringLiteral("0411"),
                            QStringLiteral("ja_JP"),
                            QStringLiteral("japanese"),
                            QStringLiteral("Japanese"),
                            QStringLiteral("\u65E5\u672C\u8A9E"),
                            false,
                            QStringLiteral("3.0.0.2"),
                            QStringLiteral("New language"),
                            QStringLiteral("\u65B0\u3057\u3044\u8A00\u8A9E")};
    spec.products = {
        {QStringLiteral("Lumipad"),
         QStringLiteral("3.1.0.9"),
         QStringLiteral("3.0"),
         QStringLiteral("3.9"),
         {german, french, arabic, japanese}},
        {QStringLiteral("ZORVA Wandel"),
         QStringLiteral("3.1.0.9"),
         QStringLiteral("3.0"),
         QStringLiteral("3.9"),
         {german, french}},
        {QStringLiteral("ZORVA Notes"),
         QStringLiteral("3.2.0.1"),
         QStringLiteral("3.0"),
         QStringLiteral("3.9"),
         {german, french, arabic}},
        // Every product of the demo installation has a catalogue here: one that cannot be read
        // ends the whole search. French is new for Notes Lite.
        {QStringLiteral("ZORVA Notes Lite"),
         QStringLiteral("3.2.0.1"),
         QStringLiteral("3.0"),
         QStringLiteral("3.9"),
         {german, french}},
        // The tool itself: a catalogue without packs.
        {QStringLiteral("Vuzorevo Rozid"), QString(), QString(), QString(), {}},
    };
    spec.handwriting.serverVersion = QStringLiteral("2.1.0.5");
    spec.handwriting.versionFolder = QStringLiteral("v2");
    spec.handwriting.linuxCompatibleList = QStringLiteral("[1.0.0.0, 2.9.9.9]=v2");
    spec.handwriting.languages = {
        {QStringLiteral("0409"), QStringLiteral("en_US"), QStringLiteral("English (US)"),
         QStringLiteral("English (US)"), QStringLiteral("2.1.0.5"), QStringLiteral("hwr_en_us.zip")},
        {QStringLiteral("0407"), QStringLiteral("de_DE"), QStringLiteral("German"), QStringLiteral("Deutsch"),
         QStringLiteral("2.1.0.5"), QStringLiteral("hwr_de_de.zip")},
        {QStringLiteral("040C"), QStringLiteral("fr_FR"), QStringLiteral("French"), QStringLiteral("Fran\u00E7ais"),
         QStringLiteral("2.1.0.3"), QStringLiteral("hwr_fr_fr.zip")},
    };
    return spec;
}

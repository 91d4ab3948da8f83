/*
 * Writes a fake download host below a root folder: per-product language catalogues, latest-version
 * lists, a compatibility list and tar.gz language packs, then, when handwriting is configured,
 * handwriting catalogues and zip packages. demoSpec supplies the data that build turns into files,
 * and build returns false at the first failed step, leaving whatever it already wrote. The gpg
 * helpers work on one gpg home: makeSigningKey creates a key there, exportKeyring writes its
 * public part as a keyring file, and sign hashes every folder of a built tree into SHA256SUMS with
 * a detached signature. sign only covers files present when it runs, so it goes after build, and
 * stopAgent ends the agent that gpg started for that home.
 */
#include "HostTree.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <zip.h>

namespace {

// Escapes &, <, > and quotes, so free text such as names and messages cannot break an XML
// attribute value.
QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// Creates the parent folders first and truncates an existing file; a short write counts as
// failure. The mkpath result is not checked, so a folder that cannot be made shows up as the open
// failure. error may be null.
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

// Runs gpg on home; false with what it printed.
bool runGpg(const QString& home, const QStringList& arguments, QByteArray* output, QString* error)
{
    // Standard output and error stay apart so that only output reaches the caller, and output is
    // read only after a successful exit.
    QProcess gpg;
    gpg.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard input comes from the null device, and loopback pinentry with the passphrase on the
    // command line stops gpg from asking a pinentry program; the caller's arguments follow these
    // fixed options.
    gpg.setStandardInputFile(QProcess::nullDevice());
    gpg.start(QStringLiteral("/usr/bin/gpg"),
              QStringList{QStringLiteral("--batch"), QStringLiteral("--quiet"), QStringLiteral("--homedir"), home,
                          QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"), QStringLiteral("--passphrase"),
                          QString()} +
                  arguments);
    // A timeout after 60 s, a crash or a nonzero exit all fail, and the message carries the
    // arguments, the process error and gpg's stderr.
    if (!gpg.waitForFinished(60000) || gpg.exitStatus() != QProcess::NormalExit || gpg.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("gpg %1 failed: %2 %3")
                         .arg(arguments.join(u' '), gpg.errorString(), QString::fromUtf8(gpg.readAllStandardError()));
        return false;
    }
    if (output)
        *output = gpg.readAllStandardOutput();
    return true;
}

// Encodes as UTF-16 little-endian behind the FF FE byte order mark, low byte first for each code
// unit: "Pack" gives FF FE 50 00 61 00 63 00 6B 00. Characters outside the BMP arrive as two code
// units and are written as such.
QByteArray utf16Strings(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Stages <code>/<product folder>.strings and <code>/readme.txt in a temporary folder, which is
// removed on return, and tars the code folder, so every archive entry starts with the language
// code, e.g. de_DE/zorvanotes.strings for German in ZORVA Notes.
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
    // tar does not create the target's folder itself, so it is made here.
    QDir().mkpath(QFileInfo(target).path());
    QProcess tar;
    // -C switches into the staging folder, so the archive holds relative paths and no temporary
    // path.
    tar.start(QStringLiteral("tar"),
              {QStringLiteral("-czf"), target, QStringLiteral("-C"), staging.path(), language.code});
    if (!tar.waitForFinished(30000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("tar failed: %1").arg(QString::fromLocal8Bit(tar.readAllStandardError()));
        return false;
    }
    return true;
}

// Builds one handwriting package: resources/<code>/ with two .res text files per language, plus an
// engine/ folder with two libraries when any language in the package has its engine flag set. The
// engine files carry the first language's version.
bool makeZip(const QString& target, const QList<HostTree::HwrLanguage>& languages, QString* error)
{
    QDir().mkpath(QFileInfo(target).path());
    int err = 0;
    // ZIP_TRUNCATE replaces an archive left from an earlier build instead of adding to it.
    zip_t* z = zip_open(QFile::encodeName(target).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(target);
        return false;
    }
    // zip_source_buffer does not copy; the contents must live until zip_close.
    QList<QByteArray> contents;
    QList<QByteArray> names;
    bool engine = false;
    // ok chains every step, so once one fails the later directory and file additions are skipped
    // and the archive is discarded below.
    bool ok = zip_dir_add(z, "resources/", ZIP_FL_ENC_UTF_8) >= 0;
    for (const HostTree::HwrLanguage& l : languages) {
        const QByteArray code = l.code.toUtf8();
        const QByteArray base = "resources/" + code + "/";
        ok = ok && zip_dir_add(z, base.constData(), ZIP_FL_ENC_UTF_8) >= 0;
        // names and contents grow in step, so index i of one belongs to index i of the other in
        // the adding loop.
        names << base + code + "-ak-cur.res" << base + code + "-lk-text.res";
        contents << "alphabet knowledge " + code + " " + l.version.toUtf8() + "\n"
                 << "linguistic knowledge " + code + " " + l.version.toUtf8() + "\n";
        engine |= l.engine;
    }
    // engine is only true if some language set it, so the list is not empty and first() is valid
    // here.
    if (engine) {
        ok = ok && zip_dir_add(z, "engine/", ZIP_FL_ENC_UTF_8) >= 0;
        names << "engine/libMyScriptHWR.so"
              << "engine/libMyScriptEngine.so";
        contents << "recognition library " + languages.first().version.toUtf8() + "\n"
                 << "engine library " + languages.first().version.toUtf8() + "\n";
    }
    for (qsizetype i = 0; ok && i < names.size(); ++i) {
        // The source only points into contents, which outlives zip_close. A source that
        // zip_file_add accepted belongs to the archive; one it refused must be freed here.
        zip_source_t* src = zip_source_buffer(z, contents.at(i).constData(), zip_uint64_t(contents.at(i).size()), 0);
        ok = src && zip_file_add(z, names.at(i).constData(), src, ZIP_FL_ENC_UTF_8) >= 0;
        if (!ok && src)
            zip_source_free(src);
    }
    // The archive is written only by zip_close; if that fails the archive is still open and
    // zip_discard drops it without writing.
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

// Lowercases and drops spaces only: "ZORVA Notes Lite" becomes "zorvanoteslite".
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
    // Everything of the first part lies under languages/: a folder per product with its catalogue
    // and packs, plus <folder>_latest.xml and compatibility.xml beside those folders.
    const QString languages = root + QStringLiteral("/languages/");
    QString compatibility = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LanguageCompatibility>\n");
    for (const Product& product : spec.products) {
        const QString folder = productFolder(product.key);
        // The catalogue's URL attribute tells where the packs are, languages/ below the base
        // address.
        QString catalogue =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Languages Version=\"%1\" URL=\"%2\">\n")
                .arg(esc(product.catalogueVersion), esc(languagesUrl(spec)));
        QString latest = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LanguagePacks>\n");
        for (const Language& l : product.languages) {
            // Each language's tag becomes the element name, and RightToLeft is written as 1 or 0.
            catalogue +=
                QStringLiteral("  <%1 ID=\"%2\" Code=\"%3\" FileName=\"%4\" EnglishName=\"%5\" NativeName=\"%6\" "
                               "RightToLeft=\"%7\"/>\n")
                    .arg(l.tag, l.id, l.code, esc(l.fileName), esc(l.englishName), esc(l.nativeName),
                         l.rightToLeft ? QStringLiteral("1") : QStringLiteral("0"));
            latest += QStringLiteral("  <%1 ID=\"%2\" Version=\"%3\" EnglishMessage=\"%4\" NativeMessage=\"%5\"/>\n")
                          .arg(l.tag, l.id, esc(l.offeredVersion), esc(l.englishMessage), esc(l.nativeMessage));
            // Each pack lies in the product's folder under packName, e.g.
            // languages/lumipad/german_3_1_9.tar.gz, so the same language gets one pack per
            // product that lists it.
            if (!makePack(languages + folder + u'/' + packName(l.fileName, l.offeredVersion), product, l, error))
                return false;
        }
        catalogue += QStringLiteral("</Languages>\n");
        latest += QStringLiteral("</LanguagePacks>\n");
        const QString latestName = folder + QStringLiteral("_latest.xml");
        // The compatibility entry names the product with spaces removed but case kept ("ZORVA
        // Notes" becomes ZORVANotes), unlike the lowercased folder, and points at its latest list
        // by file name.
        compatibility += QStringLiteral("  <Product Name=\"%1\" VersionFrom=\"%2\" VersionTo=\"%3\">\n"
                                        "    <LatestVersions FileName=\"%4\"/>\n  </Product>\n")
                             .arg(esc(QString(product.key).remove(u' ')), esc(product.versionFrom),
                                  esc(product.versionTo), latestName);
        // A product without languages still gets an empty catalogue and an empty latest list.
        if (!writeFile(languages + folder + QStringLiteral("/languages.xml"), catalogue.toUtf8(), error) ||
            !writeFile(languages + latestName, latest.toUtf8(), error))
            return false;
    }
    compatibility += QStringLiteral("</LanguageCompatibility>\n");
    // compatibility.xml is written once, after every product has added its entry.
    if (!writeFile(languages + QStringLiteral("compatibility.xml"), compatibility.toUtf8(), error))
        return false;

    const Handwriting& hwr = spec.handwriting;
    // An empty versionFolder leaves out the whole handwriting part, and the language part alone
    // counts as success.
    if (hwr.versionFolder.isEmpty())
        return true;
    const QString linux = root + QStringLiteral("/linux/");
    // arg fills placeholders by number, not by their order in the string, so the fourth argument
    // goes into xmlVersion. The URL is the base address with its final slash cut off, which relies
    // on that slash being there.
    QString hwrCompat = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<HWRCompatibility xmlVersion=\"%4\" version=\"%1\" URL=\"%2\" "
                                       "LinuxCompatibleList=\"%3\">\n")
                            .arg(esc(hwr.serverVersion), esc(QString(spec.baseUrl).chopped(1)),
                                 esc(hwr.linuxCompatibleList), esc(hwr.compatibilityXmlVersion));
    QString hwrLanguages = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<HWRLanguages xmlVersion=\"%2\" engineVersion=\"%1\" "
                                          "CharacterSetRes=\"charset.res\">\n")
                               .arg(esc(hwr.serverVersion), esc(hwr.languagesXmlVersion));
    QMap<QString, QList<HwrLanguage>> packages;
    for (const HwrLanguage& l : hwr.languages) {
        // The Compatibility attribute repeats the language ID.
        hwrCompat += QStringLiteral("  <Language ID=\"%1\" Code=\"%2\" EnglishName=\"%3\" NativeName=\"%4\" "
                                    "Compatibility=\"%1\"/>\n")
                         .arg(l.id, l.code, esc(l.englishName), esc(l.nativeName));
        hwrLanguages +=
            QStringLiteral("  <Language ID=\"%1\" Code=\"%2\" EnglishName=\"%3\" NativeName=\"%4\" "
                           "AlphabetKnowledgeRes=\"%2-ak-cur.res\" LinguisticKnowledgeRes=\"%2-lk-text.res\" "
                           "InstallPackage=\"%5\" version=\"%6\"/>\n")
                .arg(l.id, l.code, esc(l.englishName), esc(l.nativeName), esc(l.installPackage), esc(l.version));
        // Languages are grouped by package name; the map sorts packages by name and keeps spec
        // order inside each, so both German variants of the demo land in hwr_de_variants.zip.
        packages[l.installPackage] << l;
    }
    // Packages lie below the server's version, where the address builders ask for them.
    for (auto it = packages.cbegin(); it != packages.cend(); ++it) {
        if (!makeZip(linux + hwr.serverVersion + u'/' + it.key(), it.value(), error))
            return false;
    }
    hwrCompat += QStringLiteral("</HWRCompatibility>\n");
    hwrLanguages += QStringLiteral("</HWRLanguages>\n");
    // hwrcompatibility.xml sits directly in linux/, hwrlanguages.xml in the version folder, e.g.
    // linux/v2/hwrlanguages.xml.
    return writeFile(linux + QStringLiteral("hwrcompatibility.xml"), hwrCompat.toUtf8(), error) &&
           writeFile(linux + hwr.versionFolder + QStringLiteral("/hwrlanguages.xml"), hwrLanguages.toUtf8(), error);
}

HostTree::Spec HostTree::demoSpec(const QString& baseUrl)
{
    Spec spec;
    // A missing trailing slash is added, as languagesUrl and the handwriting URL rely on it.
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
    // Installed in the demo at this version: nothing to offer, but the newer catalogue that an
    // update brings keeps listing it.
    const Language spanish{QStringLiteral("Spanish"),
                           QStringLiteral("0C0A"),
                           QStringLiteral("es_ES"),
                           QStringLiteral("spanish"),
                           QStringLiteral("Spanish"),
                           QStringLiteral("Espa\u00F1ol"),
                           false,
                           QStringLiteral("3.1.0.1"),
                           QStringLiteral("Corrected translations"),
                           QStringLiteral("Traducciones corregidas")};
    // Lumipad lists five languages and gets five packs in languages/lumipad/; the other products
    // get packs only for the languages they list.
    spec.products = {
        {QStringLiteral("Lumipad"),
         QStringLiteral("3.1.0.9"),
         QStringLiteral("3.0"),
         QStringLiteral("3.9"),
         {german, french, arabic, japanese, spanish}},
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
    // The server version names the folder that holds the zips, and a non-empty versionFolder is
    // what makes build write the handwriting part at all.
    spec.handwriting.serverVersion = QStringLiteral("2.1.0.5");
    spec.handwriting.versionFolder = QStringLiteral("v2");
    spec.handwriting.linuxCompatibleList = QStringLiteral("[1.0.0.0, 2.9.9.9]=v2");
    // Against the demo installation: three updates (the English package brings a new engine),
    // Italian listed but not installed there, and two new German variants in one package.
    spec.handwriting.languages = {
        {QStringLiteral("0409"), QStringLiteral("en_US"), QStringLiteral("English (US)"),
         QStringLiteral("English (US)"), QStringLiteral("2.1.0.5"), QStringLiteral("hwr_en_us.zip"), true},
        {QStringLiteral("0407"), QStringLiteral("de_DE"), QStringLiteral("German"), QStringLiteral("Deutsch"),
         QStringLiteral("2.1.0.5"), QStringLiteral("hwr_de_de.zip")},
        {QStringLiteral("040C"), QStringLiteral("fr_FR"), QStringLiteral("French"), QStringLiteral("Fran\u00E7ais"),
         QStringLiteral("2.1.0.3"), QStringLiteral("hwr_fr_fr.zip")},
        {QStringLiteral("0410"), QStringLiteral("it_IT"), QStringLiteral("Italian"), QStringLiteral("Italiano"),
         QStringLiteral("2.0.0.1"), QStringLiteral("hwr_it_it.zip")},
        {QStringLiteral("0807"), QStringLiteral("de_CH"), QStringLiteral("German (Switzerland)"),
         QStringLiteral("Deutsch (Schweiz)"), QStringLiteral("2.1.0.5"), QStringLiteral("hwr_de_variants.zip")},
        {QStringLiteral("0C07"), QStringLiteral("de_AT"), QStringLiteral("German (Austria)"),
         QStringLiteral("Deutsch (\u00D6sterreich)"), QStringLiteral("2.1.0.5"), QStringLiteral("hwr_de_variants.zip")},
    };
    return spec;
}

// Makes an owner-only gpg home, generates an ed25519 signing key that never expires for the given
// name, and reads its fingerprint from the colon listing. fingerprint must not be null, while
// error may be.
bool HostTree::makeSigningKey(const QString& home, const QString& name, QString* fingerprint, QString* error)
{
    // The home gets owner-only permissions, as gpg expects of its home folder.
    if (!QDir().mkpath(home) ||
        !QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(home);
        return false;
    }
    const QString uid = QStringLiteral("%1 <signing@example.invalid>").arg(name);
    QByteArray listing;
    if (!runGpg(home,
                {QStringLiteral("--quick-gen-key"), uid, QStringLiteral("ed25519"), QStringLiteral("sign"),
                 QStringLiteral("never")},
                nullptr, error) ||
        !runGpg(home, {QStringLiteral("--with-colons"), QStringLiteral("--list-secret-keys"), uid}, &listing, error))
        return false;
    // The first fpr record of the listing belongs to the new primary key, and its tenth colon
    // field holds the fingerprint.
    for (const QByteArray& line : listing.split('\n')) {
        if (line.startsWith("fpr:")) {
            *fingerprint = QString::fromLatin1(line.split(':').value(9));
            // An empty field is a failure, but it sets no error text.
            return !fingerprint->isEmpty();
        }
    }
    if (error)
        *error = QStringLiteral("no fingerprint for the new key in %1").arg(home);
    return false;
}

// Without a fingerprint every public key in the home is exported. The keyring is binary, as gpg
// writes it without armor.
bool HostTree::exportKeyring(const QString& home, const QString& fingerprint, const QString& keyring, QString* error)
{
    QByteArray key;
    QStringList arguments{QStringLiteral("--export")};
    if (!fingerprint.isEmpty())
        arguments << fingerprint;
    if (!runGpg(home, arguments, &key, error))
        return false;
    // gpg can succeed and export nothing when no key matches, so an empty result counts as a
    // failure.
    if (key.isEmpty()) {
        if (error)
            *error = QStringLiteral("gpg exported no key from %1").arg(home);
        return false;
    }
    return writeFile(keyring, key, error);
}

// --yes lets an earlier signature be overwritten. Without a fingerprint gpg signs with its default
// key.
bool HostTree::signSums(const QString& folder, const QString& home, const QString& fingerprint, QString* error)
{
    QStringList arguments{QStringLiteral("--yes"), QStringLiteral("--output"),
                          folder + QStringLiteral("/SHA256SUMS.gpg")};
    if (!fingerprint.isEmpty())
        arguments << QStringLiteral("--local-user") << fingerprint;
    arguments << QStringLiteral("--detach-sign") << folder + QStringLiteral("/SHA256SUMS");
    return runGpg(home, arguments, nullptr, error);
}

bool HostTree::sign(const QString& root, const QString& home, const QString& fingerprint, QString* error)
{
    // Folders are collected, the root included, before any SHA256SUMS is written.
    QStringList folders{root};
    QDirIterator dirs(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (dirs.hasNext())
        folders << dirs.next();
    for (const QString& folder : std::as_const(folders)) {
        QByteArray sums;
        // Only files directly in the folder are hashed, by name, so each folder's list covers its
        // own files.
        const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
        for (const QString& file : files) {
            // Skips the sums file and its signature, so signing a tree again does not hash the
            // previous run's output.
            if (file.startsWith(QStringLiteral("SHA256SUMS")))
                continue;
            QFile f(folder + u'/' + file);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            // addData reads the whole file and returns false on a read error.
            if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) {
                if (error)
                    *error = QStringLiteral("cannot read %1").arg(f.fileName());
                return false;
            }
            // Each line is the lowercase hex digest, two spaces and the bare file name, the layout
            // sha256sum uses.
            sums += hash.result().toHex() + "  " + file.toUtf8() + '\n';
        }
        // A folder holding only subfolders, such as linux/, gets no sums and no signature.
        if (sums.isEmpty())
            continue;
        if (!writeFile(folder + QStringLiteral("/SHA256SUMS"), sums, error) ||
            !signSums(folder, home, fingerprint, error))
            return false;
    }
    return true;
}

void HostTree::stopAgent(const QString& home)
{
    // Ends the gpg-agent that the earlier gpg calls started for this home; the exit status is
    // ignored.
    QProcess::execute(QStringLiteral("/usr/bin/gpgconf"),
                      {QStringLiteral("--homedir"), home, QStringLiteral("--kill"), QStringLiteral("gpg-agent")});
}

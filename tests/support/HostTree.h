#pragma once
// Lays out a download host tree in a folder, as the maker's host serves it: per product a
// newer "languages.xml", "compatibility.xml" with "Product" ranges, the latest-versions
// document it names and language-pack archives; the handwriting area below "linux/".
// Every path is lower case, as the alternate host serves them.

#include <QList>
#include <QString>
#include <QStringList>

namespace HostTree {

struct Language
{
    QString tag;      // element name, the language key ("German")
    QString id;       // "0407"
    QString code;     // "de_DE"
    QString fileName; // pack base name ("german")
    QString englishName;
    QString nativeName;
    bool rightToLeft = false;
    QString offeredVersion; // at least four components, e.g. "3.1.0.9"
    QString englishMessage;
    QString nativeMessage;
};

struct Product
{
    QString key;              // product key as in the settings ("ZORVA Notes")
    QString catalogueVersion; // version of the host's newer catalogue
    QString versionFrom;      // compatibility range (text compared)
    QString versionTo;
    QList<Language> languages;
};

struct HwrLanguage
{
    QString id;   // "0407"
    QString code; // "de_DE"
    QString englishName;
    QString nativeName;
    QString version;
    QString installPackage; // zip file name below linux/<serverVersion>/; languages may share one
    bool engine = false;    // the package also brings the engine's two libraries
};

struct Handwriting
{
    QString serverVersion;       // root "version" of the server's hwrcompatibility.xml; packages below it
    QString versionFolder;       // folder below linux/ with hwrlanguages.xml
    QString linuxCompatibleList; // e.g. "[1.0.0.0, 9.9.9.9]=v2"
    QList<HwrLanguage> languages;
    QString languagesXmlVersion = QStringLiteral("1.0");     // "xmlVersion" of hwrlanguages.xml
    QString compatibilityXmlVersion = QStringLiteral("1.0"); // "xmlVersion" of hwrcompatibility.xml
};

struct Spec
{
    QString baseUrl; // e.g. "http://127.0.0.1:8080/" (trailing slash)
    QList<Product> products;
    Handwriting handwriting;
};

// The catalogue URL of the host's languages area: baseUrl + "languages/".
QString languagesUrl(const Spec& spec);
// Lower case with blanks removed, as the address builders form product folders.
QString productFolder(const QString& key);
// "%1_%2_%3_%4.tar.gz" from the file name and components 1, 2 and 4 of the version.
QString packName(const QString& fileName, const QString& version);

// Writes the tree below root. Pack archives hold "<code>/<folder>.strings" and
// "<code>/readme.txt" and are made with the system's tar. A handwriting package is a zip of
// what it installs below the handwriting folder: "resources/<code>/" with the two knowledge
// files of every language that names it, and "engine/" with the two libraries when one of
// them asks for the engine. False with a message on failure.
bool build(const QString& root, const Spec& spec, QString* error);

// The products, languages and handwriting packages of the demo and integration tests.
Spec demoSpec(const QString& baseUrl);

// Signing, as a maker publishes a host: keys live in a throwaway OpenPGP home (gpg --batch;
// keep its path short, gpg-agent puts its socket there).
// A new ed25519 signing key without a passphrase; its fingerprint in *fingerprint.
bool makeSigningKey(const QString& home, const QString& name, QString* fingerprint, QString* error);
// The public key(s) of home (all when fingerprint is empty) as a binary keyring, as gpgv reads it.
bool exportKeyring(const QString& home, const QString& fingerprint, const QString& keyring, QString* error);
// Writes SHA256SUMS for every folder below root that holds files and signs it into
// SHA256SUMS.gpg with the key (the home's default key when fingerprint is empty).
bool sign(const QString& root, const QString& home, const QString& fingerprint, QString* error);
// Signs one folder's SHA256SUMS as it is now, without listing the folder again.
bool signSums(const QString& folder, const QString& home, const QString& fingerprint, QString* error);
// Ends the gpg-agent that gpg started for home.
void stopAgent(const QString& home);

} // namespace HostTree

// Build step: lays out the tool's "Languages" folder from the sources. Copies the master
// catalogue, writes each translation as UTF-16 with a byte-order mark, and records each
// translated language as installed with the same status-file writer the pack installer uses.
//
// zr_langgen <source folder> <output folder> <locale code>...

#include "languages/CLanguagePacks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Prints the message and returns false, so callers can write "return ... || fail(...)", and main
// can return 2 through the comma operator.
bool fail(const QString& message)
{
    std::fprintf(stderr, "zr_langgen: %s\n", qPrintable(message));
    return false;
}

bool copyCatalogue(const QString& source, const QString& target)
{
    // QFile::copy fails when the target already exists, so an older catalogue is removed first.
    QFile::remove(target);
    return QFile::copy(source, target) || fail(QStringLiteral("cannot copy %1").arg(source));
}

bool writeStrings(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(source));
    const QString text = QString::fromUtf8(in.readAll());
    // Writes FF FE, then each UTF-16 code unit low byte first. This is the little-endian form
    // StringsFile::Parse reads when no FE FF mark leads; é (U+00E9) becomes E9 00.
    QByteArray utf16("\xFF\xFE", 2);
    for (const QChar c : text) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    QDir().mkpath(QFileInfo(target).path());
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(utf16) != utf16.size())
        return fail(QStringLiteral("cannot write %1").arg(target));
    return true;
}

bool writeStatus(const QString& folder, const QString& code)
{
    CLanguagePacks catalogue{QDir(folder)};
    if (!catalogue.read(QDir(folder).filePath(QStringLiteral("languages.xml"))))
        return fail(catalogue.m_error);
    // entry is a copy, so marking it installed changes only the status file written, not the
    // catalogue's list.
    for (CLanguageEntry entry : catalogue.m_list) {
        if (entry.m_code != code)
            continue;
        entry.m_installed = true;
        entry.m_version = catalogue.m_version;
        return entry.write(entry.statusFilePath()) || fail(entry.m_error);
    }
    return fail(QStringLiteral("the catalogue does not list %1").arg(code));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Source and output are required. The codes may be absent, in which case only the catalogue is
    // copied.
    if (args.size() < 3)
        return fail(QStringLiteral("usage: zr_langgen <source> <output> <code>...")), 2;
    const QDir source(args.at(1));
    const QString output = args.at(2);
    QDir().mkpath(output);
    if (!copyCatalogue(source.filePath(QStringLiteral("languages.xml")), output + QStringLiteral("/languages.xml")))
        return 1;
    for (qsizetype i = 3; i < args.size(); ++i) {
        const QString code = args.at(i);
        // Each code reads <source>/translations/<code>.strings and writes
        // <output>/<code>/VuzorevoRozid.strings, then its status file. The first failure ends the
        // run with 1, leaving the codes before it already written.
        if (!writeStrings(source.filePath(QStringLiteral("translations/") + code + QStringLiteral(".strings")),
                          output + u'/' + code + QStringLiteral("/VuzorevoRozid.strings")) ||
            !writeStatus(output, code))
            return 1;
    }
    return 0;
}

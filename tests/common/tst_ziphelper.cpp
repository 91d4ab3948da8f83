#include "TestSandbox.h"
#include "ZipHelper.h"

#include <QtTest>

#include <zip.h>

#include <sys/stat.h>

#include <list>

namespace {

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

Item file(const char* name, const char* data = "x", unsigned mode = 0644)
{
    return {name, data, Item::File, mode};
}

Item link(const char* name, const char* target)
{
    return {name, target, Item::Link, 0777};
}

bool makeZip(const QString& path, const Items& items)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    std::list<QByteArray> keep;
    for (const Item& item : items) {
        zip_int64_t index = -1;
        if (item.kind == Item::Dir) {
            index = zip_dir_add(z, item.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            keep.push_back(item.data);
            zip_source_t* src = zip_source_buffer(z, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
            index = zip_file_add(z, item.name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (index < 0) {
            zip_discard(z);
            return false;
        }
        const unsigned type = item.kind == Item::Link ? S_IFLNK : (item.kind == Item::Dir ? S_IFDIR : S_IFREG);
        zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (type | item.mode) << 16);
    }
    return zip_close(z) == 0;
}

} // namespace

class TestZipHelper : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestSandbox::instance()->reset(); }

    void unpacksFilesFoldersAndLinks();
    void hostileArchivesWriteNothing_data();
    void hostileArchivesWriteNothing();
    void brokenArchives_data();
    void brokenArchives();

private:
    QString tmp() const { return TestSandbox::instance()->tempDir(); }
    QString out() const { return tmp() + QStringLiteral("/out"); }
};

void TestZipHelper::unpacksFilesFoldersAndLinks()
{
    const QString zipPath = tmp() + QStringLiteral("/good.zip");
    QVERIFY(makeZip(zipPath, {{"res/", "", Item::Dir, 0755},
                              file("res/en_US.dat", "resource data"),
                              file("bin/tool", "#!/bin/sh\n", 04755),
                              file("lib/libreco.so.1", "ELF"),
                              link("lib/libreco.so", "libreco.so.1"),
                              link("current", "res")}));
    CAtlString error;
    QVERIFY2(CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error),
             qPrintable(error.ToQString()));

    QFile data(out() + QStringLiteral("/res/en_US.dat"));
    QVERIFY(data.open(QIODevice::ReadOnly));
    QCOMPARE(data.readAll(), QByteArray("resource data"));
    const QFileInfo so(out() + QStringLiteral("/lib/libreco.so"));
    QVERIFY(so.isSymLink());
    QCOMPARE(QFile::symLinkTarget(so.filePath()), out() + QStringLiteral("/lib/libreco.so.1"));
    QVERIFY(QFileInfo(out() + QStringLiteral("/current/en_US.dat")).exists());

    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(out() + QStringLiteral("/bin/tool")).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0755)); // set-id bit dropped

    // Unpacking again over the same folder replaces files and links.
    QVERIFY(CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error));
}

void TestZipHelper::hostileArchivesWriteNothing_data()
{
    QTest::addColumn<Items>("items");
    const QByteArray absolute = QFile::encodeName(QDir::tempPath()) + "/evil-absolute";
    QTest::newRow("absolute path") << Items{file("harmless.txt"), {absolute, "x", Item::File, 0644}};
    QTest::newRow("dot-dot") << Items{file("harmless.txt"), file("../evil")};
    QTest::newRow("dot-dot inside") << Items{file("a/../../evil")};
    QTest::newRow("backslash dot-dot") << Items{file("..\\evil")};
    QTest::newRow("absolute link") << Items{link("l", "/"), file("l/evil")};
    QTest::newRow("dot-dot link") << Items{link("l", "../"), file("l/evil")};
    QTest::newRow("link through inner link") << Items{link("a", "."), link("b", "a/..")};
}

void TestZipHelper::hostileArchivesWriteNothing()
{
    QFETCH(Items, items);
    const QString zipPath = tmp() + QStringLiteral("/hostile.zip");
    QVERIFY(makeZip(zipPath, items));
    CAtlString error;
    QVERIFY(!CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error));
    QVERIFY(error.ToQString().contains(QStringLiteral("outside the folder")));
    QVERIFY(!QFileInfo::exists(tmp() + QStringLiteral("/evil")));
    QVERIFY(!QFileInfo::exists(QDir::tempPath() + QStringLiteral("/evil-absolute")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/evil")));
    // The check comes before any writing: not even the harmless entries were unpacked.
    QVERIFY(QDir(out()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
}

void TestZipHelper::brokenArchives_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a zip") << QByteArray("this is not an archive");
    QTest::newRow("empty file") << QByteArray();
    QByteArray cut;
    {
        const QString good = QDir::tempPath() + QStringLiteral("/cut-source.zip");
        makeZip(good, {file("a.txt", "some content to compress, some content to compress")});
        QFile f(good);
        if (f.open(QIODevice::ReadOnly))
            cut = f.readAll();
        QFile::remove(good);
        cut.chop(30);
    }
    QTest::newRow("truncated") << cut;
}

void TestZipHelper::brokenArchives()
{
    QFETCH(QByteArray, content);
    const QString zipPath = tmp() + QStringLiteral("/broken.zip");
    QFile f(zipPath);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    CAtlString error;
    QVERIFY(!CZipHelper::UnzipToFolder(CZorvaFilePath(zipPath), CZorvaDirectoryPath(out()), &error));
    QVERIFY(!error.IsEmpty());
    QVERIFY(!CZipHelper::UnzipToFolder(CZorvaFilePath(tmp() + QStringLiteral("/missing.zip")),
                                       CZorvaDirectoryPath(out()), nullptr));
}

ZR_TEST_MAIN(TestZipHelper)
#include "tst_ziphelper.moc"

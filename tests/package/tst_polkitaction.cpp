// The polkit action as the install rules write it: for `cmake --install` below the prefix, and for the
// package in /usr/share/polkit-1/actions, where polkit reads it. pkexec finds the action by the
// program's path, so that path must be the installed program's, exactly.
#include "TestSandbox.h"

#include <QtTest>

namespace {

// One <action> as read. Defaults are keyed by element name and annotations by key, and the
// xml:lang of each description and message is kept in document order, with "-" standing for the
// untranslated one.
struct Action
{
    QString id;
    QMap<QString, QString> defaults;
    QMap<QString, QString> annotations;
    QStringList descriptionLanguages;
    QStringList messageLanguages;
};

// Reads the file as XML; any error in it fails.
bool readPolicy(const QString& path, QList<Action>* actions, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + path;
        return false;
    }
    QXmlStreamReader xml(&file);
    // Set when <policyconfig> is seen; a well-formed file without it is still rejected.
    bool root = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto name = xml.name();
        const QString lang = xml.attributes().value(QStringLiteral("xml:lang")).toString();
        if (name == QLatin1String("policyconfig")) {
            root = true;
        } else if (name == QLatin1String("action")) {
            actions->append(Action());
            actions->last().id = xml.attributes().value(QStringLiteral("id")).toString();
        } else if (actions->isEmpty()) {
            continue;
        } else if (name == QLatin1String("description")) {
            // Lists keep order and repeats, so comparing them catches a missing, extra, duplicated
            // or misordered language.
            actions->last().descriptionLanguages << (lang.isEmpty() ? QStringLiteral("-") : lang);
        } else if (name == QLatin1String("message")) {
            actions->last().messageLanguages << (lang.isEmpty() ? QStringLiteral("-") : lang);
        } else if (name == QLatin1String("allow_any") || name == QLatin1String("allow_inactive") ||
                   name == QLatin1String("allow_active")) {
            const QString key = name.toString();
            // readElementText consumes the text up to the end tag; a repeated element keeps the
            // last value.
            actions->last().defaults.insert(key, xml.readElementText());
        } else if (name == QLatin1String("annotate")) {
            const QString key = xml.attributes().value(QStringLiteral("key")).toString();
            actions->last().annotations.insert(key, xml.readElementText());
        }
    }
    if (xml.hasError()) {
        *error = QStringLiteral("%1:%2: %3").arg(path).arg(xml.lineNumber()).arg(xml.errorString());
        return false;
    }
    if (!root) {
        *error = path + QStringLiteral(": no <policyconfig>");
        return false;
    }
    return true;
}

} // namespace

class TestPolkitAction : public QObject
{
    Q_OBJECT

private slots:
    void installedAction_data();
    void installedAction();
};

void TestPolkitAction::installedAction_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("actions");
    // A prefix with blanks, an ampersand and angle brackets checks that the install rules escape
    // it in the XML and still give the exact path in exec.path; a raw & or < would make readPolicy
    // fail.
    QTest::newRow("cmake --install, below the prefix") << "Menu"
                                                       << "/opt/A & B <tools>"
                                                       << "/opt/A & B <tools>/share/polkit-1/actions";
    // The package component installs to /usr/share whatever the prefix, but the prefix still
    // appears in the program's path.
    QTest::newRow("the package") << "SystemMenu"
                                 << "/opt/ZORVA Technologies"
                                 << "/usr/share/polkit-1/actions";
}

void TestPolkitAction::installedAction()
{
    QFETCH(QString, component);
    QFETCH(QString, prefix);
    QFETCH(QString, actions);
    // Staged through DESTDIR: nothing reaches the real /usr or /opt.
    QTemporaryDir stage;
    QVERIFY(stage.isValid());
    QProcess install;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // DESTDIR is put in front of every installed path, so the policy ends up at the stage folder
    // followed by the full actions path.
    environment.insert(QStringLiteral("DESTDIR"), stage.path());
    install.setProcessEnvironment(environment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    // Installs one component of the build tree named by ZR_BUILD_DIR. The merged output becomes
    // the failure message if cmake exits with an error.
    install.start(QStringLiteral(ZR_CMAKE_COMMAND),
                  {QStringLiteral("--install"), qEnvironmentVariable("ZR_BUILD_DIR"), QStringLiteral("--prefix"),
                   prefix, QStringLiteral("--component"), component});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());

    const QString policy = stage.path() + actions + QStringLiteral("/com.zorva.vuzorevorozid.update.policy");
    QList<Action> found;
    QString error;
    QVERIFY2(readPolicy(policy, &found, &error), qPrintable(error));
    // Exactly one action is expected in the file.
    QCOMPARE(found.size(), 1);
    const Action& action = found.first();
    QCOMPARE(action.id, QStringLiteral("com.zorva.vuzorevorozid.update"));
    // All three kinds of session must need an administrator's authentication, which is then kept
    // for a while.
    for (const char* key : {"allow_any", "allow_inactive", "allow_active"})
        QCOMPARE(action.defaults.value(QString::fromLatin1(key)), QStringLiteral("auth_admin_keep"));
    // The installed program itself (pkexec compares the path as given), and its window allowed.
    QCOMPARE(action.annotations.value(QStringLiteral("org.freedesktop.policykit.exec.path")),
             prefix + QStringLiteral("/VuzorevoRozid/bin/VuzorevoRozid"));
    QCOMPARE(action.annotations.value(QStringLiteral("org.freedesktop.policykit.exec.allow_gui")),
             QStringLiteral("true"));
    // What the authentication dialog shows, in English and each shipped language.
    const QStringList languages{QStringLiteral("-"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("ar")};
    QCOMPARE(action.descriptionLanguages, languages);
    QCOMPARE(action.messageLanguages, languages);
    // The installed policy must not be writable by the group or by others.
    QCOMPARE(QFileInfo(policy).permissions() & (QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
}

ZR_TEST_GUILESS_MAIN(TestPolkitAction)
#include "tst_polkitaction.moc"

#pragma once
// A throwaway HOME, XDG_CONFIG_HOME, XDG_CONFIG_DIRS and TMPDIR for one test process, so
// nothing a test does reaches the real /etc/xdg or ~/.config. Create it before the
// application object: Qt reads the settings locations once per process.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>

class TestSandbox
{
public:
    TestSandbox();
    ~TestSandbox();
    TestSandbox(const TestSandbox&) = delete;
    TestSandbox& operator=(const TestSandbox&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString home() const;
    QString userConfigDir() const;   // XDG_CONFIG_HOME
    QString systemConfigDir() const; // XDG_CONFIG_DIRS (machine-wide settings)
    QString tempDir() const;         // TMPDIR
    QString runtimeDir() const;      // XDG_RUNTIME_DIR

    // Empties the four folders (permissions restored first) for the next test function.
    void reset();

    static TestSandbox* instance();

private:
    QTemporaryDir m_dir;
    std::map<QByteArray, QByteArray> m_saved;
};

// QTEST_MAIN with the sandbox in place before the application object.
#define ZR_TEST_MAIN(TestObject)                                                                                       \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        TestSandbox sandbox;                                                                                           \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// The same with a QCoreApplication, for tests that need no widgets (QTEST_GUILESS_MAIN).
#define ZR_TEST_GUILESS_MAIN(TestObject)                                                                               \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        TestSandbox sandbox;                                                                                           \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// The same without an application object, for tests that build their own.
#define ZR_TEST_MAIN_NOAPP(TestObject)                                                                                 \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        TestSandbox sandbox;                                                                                           \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

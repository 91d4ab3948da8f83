#pragma once
// Guards for process-wide state a test changes. They put it back when the scope ends, also when a check
// failed and left the test function early, so one failing test fails alone and the next starts clean.
// For anything else (a singleton, a reader hook, limits) use qScopeGuard with the restoring call.

#include <QByteArray>
#include <QDir>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <map>
#include <optional>

// Environment variables, each restored to what it was: a value, empty, or not set at all.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const char* name, const QByteArray& value) { set(name, value); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }

    void set(const char* name, const QByteArray& value)
    {
        save(name);
        qputenv(name, value);
    }
    void unset(const char* name)
    {
        save(name);
        qunsetenv(name);
    }

private:
    void save(const char* name)
    {
        if (m_saved.count(name))
            return;
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    }

    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// A message handler, and optionally logging rules, until restore() or the end of the scope. A handler
// left installed by a failed test would be chained to itself by the next one, without end.
class ScopedMessageHandler
{
public:
    explicit ScopedMessageHandler(QtMessageHandler handler, const QString& filterRules = QString())
        : m_rules(!filterRules.isEmpty())
    {
        if (m_rules)
            QLoggingCategory::setFilterRules(filterRules);
        m_previous = qInstallMessageHandler(handler);
    }
    ScopedMessageHandler(const ScopedMessageHandler&) = delete;
    ScopedMessageHandler& operator=(const ScopedMessageHandler&) = delete;
    ~ScopedMessageHandler() { restore(); }

    // The handler that was there before, for the new one to pass messages on to.
    QtMessageHandler previous() const { return m_previous; }
    void restore()
    {
        if (m_restored)
            return;
        m_restored = true;
        qInstallMessageHandler(m_previous);
        if (m_rules)
            QLoggingCategory::setFilterRules(QString());
    }

private:
    QtMessageHandler m_previous = nullptr;
    bool m_rules = false;
    bool m_restored = false;
};

// The working folder of the process.
class ScopedCurrentFolder
{
public:
    explicit ScopedCurrentFolder(const QString& path) : m_saved(QDir::currentPath()), m_changed(QDir::setCurrent(path))
    {
    }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
    ~ScopedCurrentFolder() { QDir::setCurrent(m_saved); }

    bool changed() const { return m_changed; }

private:
    QString m_saved;
    bool m_changed;
};

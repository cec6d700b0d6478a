#pragma once

// Helpers shared by the QAUtil tests: saving and restoring the environment
// variables and the current directory that a case changes.

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

class EnvironmentGuard
{
public:
    explicit EnvironmentGuard(std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            saved.append({ QByteArray(name), { qEnvironmentVariableIsSet(name), qgetenv(name) } });
    }
    ~EnvironmentGuard()
    {
        for (const auto &entry : saved) {
            if (entry.second.first)
                qputenv(entry.first.constData(), entry.second.second);
            else
                qunsetenv(entry.first.constData());
        }
    }
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;

private:
    QList<QPair<QByteArray, QPair<bool, QByteArray>>> saved;
};

class CurrentDirGuard
{
public:
    CurrentDirGuard() = default;
    ~CurrentDirGuard() { QDir::setCurrent(saved); }
    CurrentDirGuard(const CurrentDirGuard &) = delete;
    CurrentDirGuard &operator=(const CurrentDirGuard &) = delete;

private:
    QString saved = QDir::currentPath();
};

// Sets name to value, or unsets it when value is null.
inline void setEnvironment(const char *name, const QString &value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toLocal8Bit());
}

// A text written with "/" in the native separators.
inline QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

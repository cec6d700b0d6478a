#pragma once

// Helpers shared by the QAUtil tests: saving and restoring the environment
// variables and the current directory that a case changes.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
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

// "@" in a table entry stands for the case's temporary directory.
inline QString expand(const QString &text, const QString &root)
{
    return native(QString(text).replace(QLatin1Char('@'), root));
}

// Makes the directories and empty files below root.
inline bool makeTree(const QString &root, const QStringList &directories, const QStringList &files)
{
    for (const QString &dir : directories) {
        if (!QDir().mkpath(root + QLatin1Char('/') + dir))
            return false;
    }
    for (const QString &file : files) {
        QFile f(root + QLatin1Char('/') + file);
        if (!f.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

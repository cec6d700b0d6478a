#pragma once

// The process's own standard error taken into a file of the test's
// temporary directory while the object lives, for the messages the splitter
// says there (through Diagnostics, whose writer is waited for).

#include "diagnostics.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace testsupport {

class StderrCapture
{
public:
    // path: a file inside the test's own temporary directory.
    explicit StderrCapture(const QString &path) : m_path(path)
    {
        Diagnostics::settle(5000);
        std::fflush(stderr);
#ifdef _WIN32
        m_saved = ::_dup(2);
        const int fd = ::_open(QFile::encodeName(path).constData(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
        ::_dup2(fd, 2);
        ::_close(fd);
#else
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
#endif
    }
    ~StderrCapture()
    {
        Diagnostics::settle(5000);
        std::fflush(stderr);
#ifdef _WIN32
        ::_dup2(m_saved, 2);
        ::_close(m_saved);
#else
        ::dup2(m_saved, 2);
        ::close(m_saved);
#endif
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Everything said so far.
    QByteArray text() const
    {
        Diagnostics::settle(5000);
        QFile f(m_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString m_path;
    int m_saved = -1;
};

} // namespace testsupport

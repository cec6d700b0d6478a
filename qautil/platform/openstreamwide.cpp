/*
 * Opens a stdio stream from a UTF-16 name and mode, converting both to 8-bit strings where the C
 * library has no wide call.
 */
#include "qaplatform.h"

#ifdef _WIN32
#include <stdio.h>

std::FILE *QAPlatform::openStreamWide(const char16_t *name, const char16_t *mode)
{
    // wchar_t is UTF-16 on Windows.
    return _wfopen(reinterpret_cast<const wchar_t *>(name), reinterpret_cast<const wchar_t *>(mode));
}

#else
#include <QByteArray>
#include <QString>

std::FILE *QAPlatform::openStreamWide(const char16_t *name, const char16_t *mode)
{
    // Named locals keep the converted bytes alive until fopen returns.
    const QByteArray localName = QString::fromUtf16(name).toLocal8Bit();
    const QByteArray localMode = QString::fromUtf16(mode).toLatin1();
    return std::fopen(localName.constData(), localMode.constData());
}

#endif

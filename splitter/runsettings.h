#pragma once

#include "resultchannel.h"

#include <QString>

// What the command line sets; the defaults are the receiver's own.
struct RunSettings
{
    int port = 7777;
    unsigned char delimiter = 94;
    bool statusWanted = false;
    QString statusFileName = QStringLiteral("duzodi.log");
    bool oneShot = false;
    QString resultFileName[ChannelCount] = {
        QStringLiteral("testing.rio"), QStringLiteral("zorbalt.tpf"), QStringLiteral("pellixlt.tqf"),
        QStringLiteral("orbancov.tio"), QStringLiteral("tracer.tdf"), QStringLiteral("orbout.spt"),
    };
    bool resultFileGiven[ChannelCount] = {};
    QString readyText;

    static QString defaultResultFileName(int channel);
};

#pragma once

#include "resultchannel.h"

#include <QByteArray>
#include <QString>

// What the command line sets; the defaults are the receiver's own. File
// names are the bytes of the command line's words, handed to the system and
// written into the status record as they are.
struct RunSettings
{
    int port = 7777;
    unsigned char delimiter = 94;
    bool statusWanted = false;
    QByteArray statusFileName = QByteArrayLiteral("duzodi.log");
    bool oneShot = false;
    QByteArray resultFileName[ChannelCount] = {
        QByteArrayLiteral("testing.rio"), QByteArrayLiteral("zorbalt.tpf"), QByteArrayLiteral("pellixlt.tqf"),
        QByteArrayLiteral("orbancov.tio"), QByteArrayLiteral("tracer.tdf"), QByteArrayLiteral("orbout.spt"),
    };
    bool resultFileGiven[ChannelCount] = {};
    QString readyText;
    // Where the port number goes once the receiver listens; empty for nowhere.
    QByteArray portFileName;
    // The one address to listen on, as typed; empty for every local address.
    QString listenAddress;

    // The default name as a text, for messages.
    static QString defaultResultFileName(int channel);
};

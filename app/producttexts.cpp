// Product and tool names, translated in their own catalogue.
#include "texts.h"

#include <QCoreApplication>

// Looked up on each call, so the English text comes back until loadTranslations has installed a
// catalogue.
QString productShortName()
{
    return QCoreApplication::translate("KAWOIdent", "Kalpa");
}

QString productFullName()
{
    return QCoreApplication::translate("KAWOIdent", "Corvane KalpaWorks");
}

// Channels run from 1 to 4; any other number, such as 0 or 5, gives a null string.
QString productRowName(int channel)
{
    switch (channel) {
    case 1: return QCoreApplication::translate("KAWOIdent", "Memory Profiling");
    case 2: return QCoreApplication::translate("KAWOIdent", "Performance Profiling");
    case 3: return QCoreApplication::translate("KAWOIdent", "Code Coverage");
    case 4: return QCoreApplication::translate("KAWOIdent", "Runtime Tracing");
    default: return QString();
    }
}

// Product and tool names, translated in their own catalogue.
#include "resultchannel.h"
#include "texts.h"

#include <QCoreApplication>

// Looked up at each call, so the result follows the translators installed at that moment.
QString productShortName()
{
    return QCoreApplication::translate("KAWOIdent", "Kalpa");
}

QString productFullName()
{
    return QCoreApplication::translate("KAWOIdent", "Corvane KalpaWorks");
}

QString productRowName(int channel)
{
    switch (channel) {
    case TPF: return QCoreApplication::translate("KAWOIdent", "Memory Profiling");
    case TQF: return QCoreApplication::translate("KAWOIdent", "Performance Profiling");
    case TIO: return QCoreApplication::translate("KAWOIdent", "Code Coverage");
    case TDF: return QCoreApplication::translate("KAWOIdent", "Runtime Tracing");
    // RIO ends here too and gets a null string: initRowNames names that row itself and asks here
    // from TPF upwards.
    default: return QString();
    }
}

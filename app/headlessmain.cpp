// The receiver without a window, for servers and containers: the same run
// as the window's on a machine without a display, on QtCore alone
// alone.
#include "options.h"
#include "receiverrun.h"
#include "startup.h"
#include "termination.h"
#include "texts.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    provideStandardStreams();
    ignoreWriteSignals();
    limitAllocatorPools();
    setProgramPath(argc > 0 ? argv[0] : "");
    QCoreApplication app(argc, argv);
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    // Without a window there is nobody to show a box to. The usage and the
    // version need no installation tree.
    loadTranslations(app, { QStringLiteral("kawoident_"), QStringLiteral("duzodi_") }, false,
                     asksForInformationOnly(arguments));
    initToolName();

    ReceiverRun run;
    // A termination request ends every connection the way a closing client
    // does (lines written, status records appended), then the process.
    TerminationWatch termination;
    QObject::connect(&termination, &TerminationWatch::terminationRequested, &run, &ReceiverRun::finish);
    initRowNames();
    run.start(arguments);
    run.begin();
    // A run that lost lines says so, and its status tells a CI job.
    return run.endStatus(app.exec());
}

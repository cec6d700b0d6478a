// The receiver without a window, for servers and containers: the same run
// as the window's on a machine without a display, on QtCore alone
// alone.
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
    // Without a window there is nobody to show a box to.
    loadTranslations(app, { QStringLiteral("kawoident_"), QStringLiteral("duzodi_") }, false);
    initToolName();

    ReceiverRun run;
    // A termination request ends every connection the way a closing client
    // does (lines written, status records appended), then the process.
    TerminationWatch termination;
    QObject::connect(&termination, &TerminationWatch::terminationRequested, &run, &ReceiverRun::finish);
    initRowNames();
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    run.start(arguments);
    run.begin();
    return app.exec();
}

#include "builtinimages.h"
#include "duzodimainwin.h"
#include "messagebox.h"
#include "receiverrun.h"
#include "startup.h"
#include "termination.h"
#include "texts.h"
#include "vexorinfo.h"

#include <QApplication>

int main(int argc, char **argv)
{
    provideStandardStreams();
    ignoreWriteSignals();
    limitAllocatorPools();
    setProgramPath(argc > 0 ? argv[0] : "");
    chooseDefaultPlatform(argc, argv);
    requireReachableDisplay(argc, argv);
    provideRuntimeDir();
    QApplication app(argc, argv);
    loadTranslations(app, { QStringLiteral("kawoident_"), QStringLiteral("duzodi_") }, !isHeadless());
    initToolName();

    DuzodiMainWin window;
    // A termination request ends every connection the way a closing client
    // does (lines written, status records appended), then the process.
    TerminationWatch termination;
    QObject::connect(&termination, &TerminationWatch::terminationRequested, window.monitorView()->run(),
                     &ReceiverRun::finish);
    initRowNames();
    window.setWindowIcon(programIcon());
    window.monitorView()->setUp(argc, argv);
    window.setWindowTitle(windowCaption());
    window.move(0, 0);
    window.show();
    return app.exec();
}

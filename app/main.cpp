#include "builtinimages.h"
#include "duzodimainwin.h"
#include "messagebox.h"
#include "options.h"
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
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    requireReachableDisplay(argc, argv, parseOptions(arguments).outcome != ParseResult::Run);
    provideRuntimeDir();
    QApplication app(argc, argv);
    releaseDisplayCheck();
    // Wayland docks match the window with its desktop entry by this name; on
    // X11 the window's class "duzodi" matches the entry's StartupWMClass.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.corvane.duzodi"));
    // The usage and the version need no installation tree.
    loadTranslations(app, { QStringLiteral("kawoident_"), QStringLiteral("duzodi_") }, !isHeadless(),
                     asksForInformationOnly(arguments));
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
    // A run that lost lines says so, and its status tells a CI job.
    return window.monitorView()->run()->endStatus(app.exec());
}

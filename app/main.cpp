#include "builtinimages.h"
#include "console.h"
#include "duzodimainwin.h"
#include "startup.h"
#include "texts.h"
#include "vexorinfo.h"

#include <QApplication>

int main(int argc, char **argv)
{
    attachStandardStreams();
    setProgramPath(argc > 0 ? argv[0] : "");
    chooseDefaultPlatform(argc, argv);
    provideRuntimeDir();
    QApplication app(argc, argv);
    loadTranslations(app, { QStringLiteral("kawoident_"), QStringLiteral("duzodi_") });
    initToolName();

    DuzodiMainWin window;
    initRowNames();
    window.setWindowIcon(programIcon());
    window.monitorView()->setUp(argc, argv);
    window.setWindowTitle(windowCaption());
    window.move(0, 0);
    window.show();
    return app.exec();
}

/*
 * Creates the monitor view as the central widget, so the window deletes it.
 */
#include "duzodimainwin.h"

#include "texts.h"
#include "vexorinfo.h"

DuzodiMainWin::DuzodiMainWin(QWidget *parent, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    setObjectName(windowCaption());
    m_monitorView = new VexorInfo(this);
    setCentralWidget(m_monitorView);
}

#pragma once

#include <QMainWindow>

class VexorInfo;

// The receiver's one window; its whole client area is the monitor view.
class DuzodiMainWin : public QMainWindow
{
    Q_OBJECT
public:
    explicit DuzodiMainWin(QWidget *parent = nullptr, Qt::WindowFlags flags = {});

    VexorInfo *monitorView() const { return m_monitorView; }

private:
    VexorInfo *m_monitorView = nullptr;
};

/*
 * Puts program messages into modal Qt boxes through one shared object, which answers from the
 * platform name and a flag that can force the boxes on.
 */
#include "messagebox.h"

#include "texts.h"

#include <QGuiApplication>
#include <QMessageBox>

bool isHeadless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

namespace {
bool g_boxesShown = false;

class WindowBoxes : public MessageBoxes
{
public:
    // Boxes are used only where someone could see them.
    bool shown() const override { return g_boxesShown || !isHeadless(); }
    // Forcing the boxes on does not make the status line visible, so the flag is left out.
    bool statusLineUnseen() const override { return isHeadless(); }
    void critical(const QString &text) override
    {
        QMessageBox box(QMessageBox::Critical, windowCaption(), text, QMessageBox::Abort);
        box.exec();
    }
    void information(const QString &text) override
    {
        QMessageBox box(QMessageBox::Information, windowCaption(), text, QMessageBox::Ok);
        box.exec();
    }
};

// Static, so the installed pointer outlives every view.
WindowBoxes g_windowBoxes;
}

void installMessageBoxes()
{
    setMessageBoxes(&g_windowBoxes);
}

void setBoxesShown(bool shown)
{
    g_boxesShown = shown;
    installMessageBoxes();
}

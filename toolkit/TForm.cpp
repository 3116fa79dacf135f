/*
 * Ties a TForm to the Qt main window it owns, a FormWindow, which passes close, activation and
 * move events back to the form. A close runs CloseRequested, where the OnClose handler picks an
 * action and the host learns of the close. Created gives the form and its components their host
 * and raises OnCreate. SetBounds records a designed outer size, which FitFrame applies once the
 * window manager's frame is known.
 */
#include "toolkit/TForm.h"

#include "toolkit/Dispatch.h"
#include "toolkit/FormWindow.h"
#include "toolkit/TMenu.h"
#include "toolkit/TStatusBar.h"
#include "toolkit/WindowTitle.h"

#include <QCloseEvent>
#include <QStatusBar>

FormWindow::FormWindow(TForm& form) : form(form) {}

void FormWindow::closeEvent(QCloseEvent* event)
{
    if (form.CloseRequested())
        event->accept();
    else
        event->ignore();
}

bool FormWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    // The frame is known only once the window manager has framed the window.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Move)
        form.FitFrame();
    return handled;
}

TForm::TForm() : window(std::make_unique<FormWindow>(*this)) {}

TForm::~TForm()
{
    // The host drops the form from its list, and TApplication's destructor relies on this when it
    // deletes its forms from the back.
    if (host)
        host->Forget(this);
}

QString TForm::Caption() const
{
    return caption;
}

void TForm::SetCaption(const QString& value)
{
    if (value == caption)
        return;
    caption = value;
    window->setWindowTitle(LiteralWindowTitle(caption));
    // Taskbars and window lists that show the short name show the same.
    window->setWindowIconText(LiteralWindowTitle(caption));
}

void TForm::SetBounds(int left, int top, int width, int height)
{
    designedWidth = width;
    designedHeight = height;
    window->move(left, top);
    window->resize(width, height);
}

void TForm::FitFrame()
{
    // Fits only once, and only a visible window with a width above zero.
    if (sized || !window->isVisible() || designedWidth <= 0)
        return;
    // Example: designed 800x600, with a frame adding 10x30, gives a client of 790x570, so the
    // framed window is 800x600.
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    if (frame.isEmpty())
        return;
    sized = true;
    window->resize(designedWidth - frame.width(), designedHeight - frame.height());
}

void TForm::SetMenu(TMainMenu* menu)
{
    window->setMenuBar(menu->Build());
}

void TForm::SetClient(QWidget* control)
{
    window->setCentralWidget(control);
}

void TForm::SetStatusBar(TStatusBar* bar)
{
    window->setStatusBar(bar->Widget());
}

void TForm::SetActiveControl(QWidget* control)
{
    activeControl = control;
}

void TForm::Close()
{
    window->close();
}

void TForm::Show()
{
    window->show();
    if (activeControl)
        activeControl->setFocus(Qt::ActiveWindowFocusReason);
}

QMainWindow* TForm::Window() const
{
    return window.get();
}

void TForm::Created(IFormHost& adopter)
{
    host = &adopter;
    for (const auto& owned : components)
        if (auto* component = dynamic_cast<TComponent*>(owned.get()))
            component->host = host;
    Raise(host, OnCreate, this);
}

bool TForm::CloseRequested()
{
    TCloseAction action = caHide;
    if (OnClose && !Dispatch(host, [&] { OnClose(this, action); }))
        return false;   // a failure in the handler abandons the close
    if (action == caNone)
        return false;
    // The host hears of the close before the window accepts it.
    if (host)
        host->FormClosed(this);
    return true;
}

#include "toolkit/TApplication.h"

#include "toolkit/Dialogs.h"
#include "toolkit/Dispatch.h"
#include "toolkit/PortalInhibitor.h"
#include "toolkit/QtModal.h"
#include "toolkit/SessionClient.h"
#include "toolkit/TForm.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QSessionManager>
#include <QSettings>
#include <QTranslator>
#include <QWindow>

#include <functional>

TApplication* Application = nullptr;

namespace {

constexpr int titleReadBackLimit = 255;

// The program takes no arguments, so Qt is given its name alone and none of
// Qt's own options (-style, -reverse, -qwindowtitle, -platform, ...) applies.
// Qt keeps the count and the vector for the application's whole life.
int qtArgc = 1;
char* qtArgv[] = {nullptr, nullptr};

int& NameOnly(int argc, char** argv)
{
    static char fallback[] = "kartolin";
    qtArgv[0] = argc > 0 && argv[0] ? argv[0] : fallback;
    qtArgc = 1;
    return qtArgc;
}

#ifndef QT_NO_SESSIONMANAGER
class QtSessionQuery : public ISessionQuery {
public:
    explicit QtSessionQuery(QSessionManager& manager) : manager(manager) {}
    bool AllowsInteraction() override { return manager.allowsInteraction(); }
    void Cancel() override
    {
        manager.cancel();
        cancelled = true;
    }
    bool cancelled = false;

private:
    QSessionManager& manager;
};
#endif

bool OnWayland()
{
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

// Qt 6.4's Wayland client asks the compositor to activate the focus window
// whenever the focus moves inside the program (a menu closing, a box or a
// dialog opening or closing), and GNOME takes each request it does not
// grant for a window wanting attention: "Okno „Kartolin" jest gotowe". The
// compositor gives the program's new windows the focus itself; only the
// program's own requests are sent.
void AskNoActivationOnFocusMoves(QApplication& qt)
{
    if (OnWayland())
        QObject::disconnect(&qt, &QGuiApplication::focusObjectChanged, &qt, nullptr);
}

// The editor keeps no settings, and Qt's own (the file dialog's history,
// written when a dialog goes) would land under whatever HOME the process
// has, through whatever link is found there: a file under /dev/null can be
// neither made nor written, by root neither.
void KeepNoSettings()
{
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
}

// Sees the Quit that ends the application before Qt closes the windows for it.
class QuitWatch : public QObject {
public:
    explicit QuitWatch(std::function<bool(QEvent*)> quit) : quit(std::move(quit)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return event->type() == QEvent::Quit && watched == qApp && quit(event);
    }

private:
    std::function<bool(QEvent*)> quit;
};

// Runs `then` once, from the loop, after the window is first on screen.
class OnceExposed : public QObject {
public:
    OnceExposed(QWindow* window, std::function<void()> then) : QObject(window), then(std::move(then))
    {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    const std::function<void()> run = std::move(then);
                    deleteLater();
                    run();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> then;
};

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : ownedQt(std::make_unique<QApplication>(NameOnly(argc, argv), qtArgv)), qt(ownedQt.get())
{
    Prepare();
}

TApplication::TApplication(QApplication& existing) : qt(&existing)
{
    Prepare();
}

void TApplication::Prepare()
{
    KeepNoSettings();
    modal = std::make_unique<QtModal>([this] { return mainForm ? mainForm->Window() : nullptr; });
    logoutInhibitor = std::make_unique<PortalInhibitor>();
    // Only Terminate ends the loop, as the main form's close does.
    qt->setQuitOnLastWindowClosed(false);
#ifndef QT_NO_SESSIONMANAGER
    sessionConnection = QObject::connect(qt, &QGuiApplication::commitDataRequest, [this](QSessionManager& manager) {
        QtSessionQuery query(manager);
        QueryEndSession(query);
        // Released, the interaction is reported done without a cancel, and
        // session managers that read only that end the session. Kept, it is
        // closed by Qt with the cancel once the request is answered.
        if (!query.cancelled)
            manager.release();
    });
#endif
    AskNoActivationOnFocusMoves(*qt);
    quitWatch = std::make_unique<QuitWatch>([this](QEvent* quit) { return SessionQuit(quit); });
    qt->installEventFilter(quitWatch.get());
    Application = this;
}

// A Quit that Terminate did not ask for comes from the session's end; Qt
// closes every window for it, and the main form's close can tell.
bool TApplication::SessionQuit(QEvent* quit)
{
    if (terminated || endingSession)
        return false;
    endingSession = true;
    static_cast<QObject*>(qt)->event(quit);
    endingSession = false;
    return true;
}

void TApplication::EndSessionCancelled()
{
    if (mainForm)
        Raise(this, mainForm->OnEndSessionCancelled, mainForm);
}

void TApplication::ListenToSession()
{
    sessionClient = std::make_unique<SessionClient>([this] { EndSessionCancelled(); });
}

bool TApplication::HearsSessionCancel() const
{
    return sessionClient && sessionClient->Registered();
}

void TApplication::QueryEndSession(ISessionQuery& query)
{
    if (!mainForm || !mainForm->OnEndSessionQuery || !query.AllowsInteraction())
        return;
    bool canEnd = true;
    TForm* form = mainForm;
    if (!Dispatch(this, [&] { form->OnEndSessionQuery(form, canEnd); }) || !canEnd)
        query.Cancel();
}

void TApplication::InhibitLogout(const QString& reason)
{
    logoutInhibitor->Hold(reason, MainWindowX11Id());
}

// The session manager shows the hold beside the window it names.
quint32 TApplication::MainWindowX11Id() const
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !mainForm)
        return 0;
    const QWindow* window = mainForm->Window()->windowHandle();
    return window ? static_cast<quint32>(window->winId()) : 0;
}

void TApplication::AllowLogout()
{
    logoutInhibitor->Release();
}

void TApplication::SetLogoutInhibitor(std::unique_ptr<ILogoutInhibitor> replacement)
{
    logoutInhibitor = std::move(replacement);
}

TApplication::~TApplication()
{
    QObject::disconnect(sessionConnection);
    qt->removeEventFilter(quitWatch.get());
    while (!forms.empty())
        delete forms.back();   // each forgets itself here
    if (Application == this)
        Application = nullptr;
}

void TApplication::FormClosed(TForm* form)
{
    if (form == mainForm)
        Terminate();
}

void TApplication::Forget(TForm* form)
{
    std::erase(forms, form);
    if (mainForm == form)
        mainForm = nullptr;
}

void TApplication::Initialize()
{
    // Qt's own texts (context menu, file dialogs) follow the user's language.
    auto* translator = new QTranslator(qt);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        qt->installTranslator(translator);

    // The application icon is the program's resource, if it links one: the
    // drawn 16x16 picture, and for larger sizes its scalable twin, which
    // Qt reads through a plugin of its own: that one is added once the
    // window is on screen (Run).
    if (QFile::exists(QStringLiteral(":/MAINICON")))
        qt->setWindowIcon(QIcon(QStringLiteral(":/MAINICON")));
    // Lets the desktop match the window with the program's desktop entry.
    qt->setDesktopFileName(QCoreApplication::applicationName());
    finishOnceShown = true;
}

// What the window need not wait for: the scalable icon, and the session
// manager told of the program (which connects to the session bus).
void TApplication::FinishStart()
{
    if (QFile::exists(QStringLiteral(":/MAINICON.svg"))) {
        QIcon icon = qt->windowIcon();
        icon.addFile(QStringLiteral(":/MAINICON.svg"));
        qt->setWindowIcon(icon);
    }
    ListenToSession();
}

void TApplication::SetTitle(const QString& value)
{
    title = value;
}

QString TApplication::Title() const
{
    if (title.size() <= titleReadBackLimit)
        return title;
    QString cut = title.left(titleReadBackLimit);
    if (cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

void TApplication::Adopt(TForm* form)
{
    forms.push_back(form);
    form->Created(*this);
    if (!mainForm)
        mainForm = form;
}

void TApplication::Run()
{
    if (!mainForm)
        return;
    mainForm->Show();
    // Started by a launcher that gave a token, the window asks for the focus
    // with it, once.
    if (OnWayland() && qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"))
        mainForm->Window()->activateWindow();
    // The rest of the start once the window is on screen; the session
    // manager's answer comes through the loop, as every message of the bus
    // does.
    if (finishOnceShown) {
        if (QWindow* window = mainForm->Window()->windowHandle())
            new OnceExposed(window, [this] { FinishStart(); });
        else
            FinishStart();
    }
    if (!terminated)
        qt->exec();
}

void TApplication::Terminate()
{
    terminated = true;
    qt->quit();
}

void TApplication::HandleException(const std::string& message) noexcept
{
    try {
        ShowErrorReport(*modal, Title(), QString::fromStdString(ErrorReportText(message)));
    } catch (...) {
        // A report that cannot be shown must not end the program.
    }
}

void TApplication::SetModal(std::unique_ptr<IModal> replacement)
{
    modal = std::move(replacement);
}

std::string ErrorReportText(const std::string& message)
{
    if (message.empty() || static_cast<unsigned char>(message.back()) <= '.')
        return message;
    return message + '.';
}

TModalResult MessageDlg(const QString& msg, TMsgDlgType type, const TMsgDlgButtons& buttons, int /*helpContext*/)
{
    return MessageDlg(Application->Modal(), Application->Title(), msg, type, buttons);
}

void ShowMessage(const QString& msg)
{
    ShowMessage(Application->Modal(), Application->Title(), msg);
}

#pragma once
// The application object: title, main form, event loop and the top-level
// exception handler.

#include "toolkit/Classes.h"
#include "toolkit/FormHost.h"
#include "toolkit/LogoutInhibitor.h"
#include "toolkit/Modal.h"
#include "toolkit/Session.h"

#include <QEvent>
#include <QMetaObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class QApplication;
class QObject;
class SessionClient;
class TForm;

class TApplication : public TObject, public IFormHost {
public:
    // Qt sees the program's name only: no argument changes anything.
    TApplication(int& argc, char** argv);
    // Runs on a Qt application that already exists (which it does not own).
    explicit TApplication(QApplication& existing);
    ~TApplication() override;

    // The translations, the icon and the desktop entry's name; the scalable
    // icon and the session manager wait until Run has the main window on
    // screen.
    void Initialize();

    void SetTitle(const QString& title);
    // The title as the system holds it: at most its first 255 characters.
    QString Title() const;

    template <class Form>
    void CreateForm(Form*& reference)
    {
        reference = new Form();
        Adopt(reference);
    }

    void Run();
    void Terminate();
    bool Terminated() const { return terminated; }

    TForm* MainForm() const { return mainForm; }

    // Reports an exception that escaped a handler; the loop goes on.
    void HandleException(const std::string& message) noexcept override;

    IModal& Modal() override { return *modal; }
    void SetModal(std::unique_ptr<IModal> replacement);

    QApplication* Qt() const { return qt; }

    // The session is about to end: the main form may ask the user and call it off.
    void QueryEndSession(ISessionQuery& query);
    // The session manager called an end of the session off; the main form hears it.
    void EndSessionCancelled();
    // Registers with the session manager that tells its clients of a cancel
    // (GNOME's session interface on the bus), where one runs.
    void ListenToSession();
    // True once such a session manager will tell of a cancel.
    bool HearsSessionCancel() const;
    // True while the session's end closes the windows: XSMP's Die, which Qt
    // hands on as a Quit of the application. Never while the user closes.
    bool EndingSession() const { return endingSession; }

    // Asks the desktop to hold off logging out, for the reason given, until
    // AllowLogout; for desktops that send no end-of-session query.
    void InhibitLogout(const QString& reason);
    void AllowLogout();
    void SetLogoutInhibitor(std::unique_ptr<ILogoutInhibitor> replacement);

    void FormClosed(TForm* form) override;
    void Forget(TForm* form) override;

private:
    void FinishStart();
    void Adopt(TForm* form);
    void Prepare();
    bool SessionQuit(QEvent* quit);
    quint32 MainWindowX11Id() const;

    std::unique_ptr<QApplication> ownedQt;
    QApplication* qt;
    std::unique_ptr<IModal> modal;
    std::unique_ptr<ILogoutInhibitor> logoutInhibitor;
    std::vector<TForm*> forms;   // owned
    TForm* mainForm = nullptr;
    QString title;
    bool finishOnceShown = false;
    bool terminated = false;
    QMetaObject::Connection sessionConnection;
    std::unique_ptr<SessionClient> sessionClient;
    std::unique_ptr<QObject> quitWatch;
    bool endingSession = false;
};

// The application of the window logic: the one made last, until it goes.
extern TApplication* Application;

// The window logic's message boxes: through the application's modal seam,
// under its title.
TModalResult MessageDlg(const QString& msg, TMsgDlgType type, const TMsgDlgButtons& buttons, int helpContext);
void ShowMessage(const QString& msg);

// The error report's text: a full stop is added unless the message is empty
// or ends in "." or a byte below it.
std::string ErrorReportText(const std::string& message);

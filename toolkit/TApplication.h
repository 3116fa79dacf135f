#pragma once
// The application object: title, main form, event loop and the top-level
// exception handler.

#include "toolkit/Classes.h"
#include "toolkit/Modal.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

class QApplication;
class TForm;

class TApplication : public TObject {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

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
    void HandleException(const std::string& message) noexcept;

    IModal& Modal() { return *modal; }
    void SetModal(std::unique_ptr<IModal> replacement);

    QApplication* Qt() const { return qt.get(); }

private:
    void Adopt(TForm* form);

    std::unique_ptr<QApplication> qt;
    std::unique_ptr<IModal> modal;
    std::vector<std::unique_ptr<TForm>> forms;
    TForm* mainForm = nullptr;
    QString title;
    bool terminated = false;
};

extern TApplication* Application;

// The error report's text: a full stop is added unless the message is empty
// or ends in "." or a byte below it.
std::string ErrorReportText(const std::string& message);

#include "toolkit/TApplication.h"

#include "toolkit/Dialogs.h"
#include "toolkit/QtModal.h"
#include "toolkit/TForm.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

TApplication* Application = nullptr;

namespace {
constexpr int titleReadBackLimit = 255;
}

TApplication::TApplication(int& argc, char** argv)
    : qt(std::make_unique<QApplication>(argc, argv)), modal(std::make_unique<QtModal>())
{
    // Only Terminate ends the loop, as the main form's close does.
    qt->setQuitOnLastWindowClosed(false);
    Application = this;
}

TApplication::~TApplication()
{
    forms.clear();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    // Qt's own texts (context menu, file dialogs) follow the user's language.
    auto* translator = new QTranslator(qt.get());
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        qt->installTranslator(translator);

    // The application icon is the program's resource, if it links one.
    const QIcon icon(QStringLiteral(":/MAINICON"));
    if (!icon.isNull())
        qt->setWindowIcon(icon);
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
    forms.emplace_back(form);
    form->Created();
    if (!mainForm)
        mainForm = form;
}

void TApplication::Run()
{
    if (!mainForm)
        return;
    mainForm->Show();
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
        ShowErrorReport(QString::fromStdString(ErrorReportText(message)));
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

#include "toolkit/QtModal.h"

#include "toolkit/NameOnlyIcons.h"
#include "toolkit/TApplication.h"
#include "toolkit/TForm.h"
#include "toolkit/WindowTitle.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <map>

namespace {

QMessageBox::Icon IconFor(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

struct ButtonLook {
    const char* text;
    TModalResult result;
};

ButtonLook LookOf(TMsgDlgBtn button)
{
    // Fixed English texts: no translation may change them.
    switch (button) {
    case mbYes: return {"&Yes", mrYes};
    case mbNo: return {"&No", mrNo};
    case mbCancel: return {"Cancel", mrCancel};
    case mbOK: break;
    }
    return {"OK", mrOk};
}

// The buttons stand in the order the request gives. Each desktop's button
// layout sorts by role and reverses some roles (GNOME puts Cancel first);
// the action role is the one that every layout keeps in the order added.
// The default button and the one for Esc are set on the buttons themselves.
constexpr QMessageBox::ButtonRole inRequestOrder = QMessageBox::ActionRole;

QWidget* MainWindow()
{
    TForm* form = Application ? Application->MainForm() : nullptr;
    return form ? form->Window() : nullptr;
}

// Centred across the main window's monitor, a third of the free height above.
void PlaceOnMainMonitor(QWidget* dialog)
{
    QWidget* main = MainWindow();
    QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = dialog->frameGeometry().size();
    dialog->move(area.left() + (area.width() - size.width()) / 2,
                 area.top() + (area.height() - size.height()) / 3);
}

// Transient for the main window, so that compositors keep it over that
// window and take it for part of the program; yet centred on the screen,
// where Qt would centre a box with a parent over it.
class CentredBox : public QMessageBox {
public:
    CentredBox(Icon icon, const QString& title, const QString& text)
        : QMessageBox(icon, title, text, NoButton, MainWindow())
    {
    }

protected:
    // The box has its final size now, and is not yet on the screen. Its
    // inside is centred, as Qt centres a box of no parent; the frame above
    // and to the left of it is taken to be the main window's.
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        QWidget* main = MainWindow();
        QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QPoint frame = main ? main->geometry().topLeft() - main->pos() : QPoint();
        const QRect area = screen->availableGeometry();
        move(area.left() + (area.width() - width()) / 2 - frame.x(),
             area.top() + (area.height() - height()) / 2 - frame.y());
    }
};

} // namespace

TModalResult QtModal::ShowMessageBox(const MessageBoxRequest& request)
{
    QString text = request.Text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    CentredBox box(IconFor(request.Type), LiteralWindowTitle(request.Caption), text);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    std::map<QAbstractButton*, TModalResult> results;
    for (TMsgDlgBtn b : request.Buttons) {
        const ButtonLook look = LookOf(b);
        QPushButton* button = box.addButton(QString::fromLatin1(look.text), inRequestOrder);
        results[button] = look.result;
        if (b == request.DefaultButton)
            box.setDefaultButton(button);
        if (b == request.EscapeButton)
            box.setEscapeButton(button);
    }
    box.exec();
    const auto found = results.find(box.clickedButton());
    if (found != results.end())
        return found->second;
    return LookOf(request.EscapeButton).result;
}

std::optional<std::string> QtModal::ExecuteFileDialog(const FileDialogRequest& request)
{
    NameOnlyIcons icons;   // outlives the dialog
    QFileDialog dialog(MainWindow(), request.Title);
    dialog.setIconProvider(&icons);
    dialog.setAcceptMode(request.Kind == FileDialogKind::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.FileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.OverwritePrompt);
    // The type shows as its description alone. No space before the
    // pattern: GTK's dialog takes all that stands before "(" for the name.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(request.FilterDescription + QLatin1Char('(') + request.FilterPattern + QLatin1Char(')'));
    dialog.setDefaultSuffix(QString());
    dialog.setSizeGripEnabled(true);
    if (!request.FileName.empty())
        dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(request.FileName)));
    QTimer::singleShot(0, &dialog, [&dialog] { PlaceOnMainMonitor(&dialog); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const std::string path = QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
    if (path.empty())
        return std::nullopt;
    return path;
}

#include "toolkit/QtModal.h"

#include "toolkit/NameOnlyIcons.h"
#include "toolkit/WindowTitle.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QWindow>

#include <map>
#include <utility>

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

// Centred across the main window's monitor, a third of the free height above.
void PlaceOnMainMonitor(QWidget* dialog, QWidget* main)
{
    QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = dialog->frameGeometry().size();
    dialog->move(area.left() + (area.width() - size.width()) / 2,
                 area.top() + (area.height() - size.height()) / 3);
}

// Where a box's frame belongs: centred on the main window's monitor, or
// over the main window itself.
QRect FrameTarget(const QSize& frame, QWidget* main, bool overMain)
{
    QRect around;
    if (overMain && main && main->isVisible()) {
        around = main->frameGeometry();
    } else {
        QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return {};
        around = screen->availableGeometry();
    }
    QRect target(QPoint(), frame);
    target.moveCenter(around.center());
    return target;
}

// None where the window is not framed yet: Qt may report a frame smaller
// than the window then.
QMargins FrameMargins(const QWidget* window)
{
    if (!window)
        return {};
    const QRect frame = window->frameGeometry();
    const QRect inside = window->geometry();
    if (!frame.contains(inside))
        return {};
    return {inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
            frame.bottom() - inside.bottom()};
}

// Where the compositor leaves the title bar to the program (GNOME's), Qt 6.4
// draws one of its own: a title in 14-pixel type centred across the whole
// width and cut where three buttons begin on the right (close, maximise and
// minimise, drawn for every window), an icon on the left. A box narrower
// than its title would show it cut; it is made wide enough.
void RoomForTheTitle(QMessageBox& box)
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return;
    constexpr int besideTheTitle = 2 * (3 * 22 + 2 * 5 + 8 + 3);   // the buttons' side, on both sides
    QFont font = box.font();
    font.setPixelSize(14);
    const int width = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + besideTheTitle;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

// Transient for the main window, so that compositors keep it over that
// window and take it for part of the program; yet placed where it belongs
// rather than where Qt puts a box with a parent. Before it is shown its
// inside is placed, so that the window manager draws its frame around it
// whatever gravity it reads (Qt asks for static gravity then), the frame
// taken to be the main window's. Once the box is active and framed, a
// frame found elsewhere (another frame, a window manager that placed it
// by its own rule, a size changed on the way) is moved where it belongs.
class PlacedBox : public QMessageBox {
public:
    PlacedBox(Icon icon, const QString& title, const QString& text, QWidget* main, bool overMain)
        : QMessageBox(icon, title, text, NoButton, main), main(main), overMain(overMain)
    {
    }

protected:
    // The box has its final size now, and is not yet on the screen.
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        const QMargins frame = FrameMargins(main);
        const QRect target = FrameTarget(size().grownBy(frame), main, overMain);
        if (QWindow* window = windowHandle(); window && !target.isNull())
            window->setPosition(target.topLeft() + QPoint(frame.left(), frame.top()));
    }

    // The window manager's answers to the first placement come in a while
    // after the activation; the frame is looked at once they are in.
    bool event(QEvent* event) override
    {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::WindowActivate && !std::exchange(settling, true))
            QTimer::singleShot(settleTime, this, [this] { Settle(); });
        return handled;
    }

private:
    static constexpr int settleTime = 100;   // ms

    void Settle()
    {
        const QMargins frame = FrameMargins(this);
        const QRect target = FrameTarget(size().grownBy(frame), main, overMain);
        if (!frame.isNull() && !target.isNull() && frameGeometry().topLeft() != target.topLeft())
            move(target.topLeft());   // by the frame, now that Qt knows it
    }

    QWidget* main;
    bool overMain;
    bool settling = false;
};

} // namespace

TModalResult QtModal::ShowMessageBox(const MessageBoxRequest& request)
{
    QString text = request.Text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The error report belongs to the main window; every other box, the
    // question and the About box, stands in the middle of the screen.
    PlacedBox box(IconFor(request.Type), LiteralWindowTitle(request.Caption), text, MainWindow(),
                  request.Type == mtError);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    RoomForTheTitle(box);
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

QWidget* QtModal::MainWindow() const
{
    return mainWindow ? mainWindow() : nullptr;
}

std::optional<std::string> QtModal::ExecuteFileDialog(const FileDialogRequest& request)
{
    NameOnlyIcons icons;   // outlives the dialog
    QWidget* const main = MainWindow();
    QFileDialog dialog(main, request.Title);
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
    QTimer::singleShot(0, &dialog, [&dialog, main] { PlaceOnMainMonitor(&dialog, main); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const std::string path = QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
    if (path.empty())
        return std::nullopt;
    return path;
}

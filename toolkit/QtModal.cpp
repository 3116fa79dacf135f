#include "toolkit/QtModal.h"

#include "toolkit/NameOnlyIcons.h"
#include "toolkit/WindowTitle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <QDateTime>
#include <cstdio>
#include <unistd.h>
#include <algorithm>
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

// Where a window's frame belongs on the main window's monitor: in its
// middle, or centred across with a third of the free height above and two
// thirds below; or over the main window itself.
enum class Where { Centred, AThirdDown, OverTheMain };

QRect FrameTarget(const QSize& frame, QWidget* main, Where where)
{
    QRect around;
    if (where == Where::OverTheMain && main && main->isVisible()) {
        around = main->frameGeometry();
    } else {
        QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return {};
        around = screen->availableGeometry();
    }
    QRect target(QPoint(), frame);
    target.moveCenter(around.center());
    if (where == Where::AThirdDown)
        target.moveTop(around.top() + (around.height() - frame.height()) / 3);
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

// Puts a window's frame where it belongs, rather than where Qt puts a
// dialog with a parent. Its inside is placed, with static gravity, so that
// the window manager draws the frame around it; before the window is shown
// the frame is taken to be the main window's. The window manager frames
// it a moment later, and Qt learns that frame with the next move it
// reports or with the activation: a frame found elsewhere then (another
// frame, a window manager that placed it by its own rule) is moved where
// it belongs. A few times at most, so that a window manager that keeps it
// elsewhere is not fought; once the window is active and in place, it is
// the user's to move.
class FramePlacement {
public:
    FramePlacement(QWidget& window, QWidget* main, Where where) : window(window), main(main), where(where) {}

    // From the window's showEvent: it has its final size then, and is not
    // yet on the screen.
    void Shown()
    {
        size = window.size();
        const QMargins frame = FrameMargins(main);
        const QRect target = FrameTarget(size.grownBy(frame), main, where);
        if (!target.isNull())
            PlaceInside(target, frame);
    }

    // From the window's event(): the moves the window system reports (a
    // move of the program's own is reported at once, as asked), and the
    // activation. A window manager may move the window by its own rule
    // after it has framed it where it was asked, before it activates it
    // (marco does), and may report a passing size on the way: the place is
    // that of the size shown, and taken for good only once the window is
    // active. Where the frame is still unknown then, the window manager
    // drew none of its own there, or put it where it was asked to.
    void Reported(const QEvent& event)
    {
        const bool activated = event.type() == QEvent::WindowActivate;
        if (settled || size.isEmpty() || !(activated || (event.type() == QEvent::Move && event.spontaneous())))
            return;
        active = active || activated;
        const QMargins frame = FrameMargins(&window);
        if (frame.isNull()) {
            settled = activated;
            return;
        }
        const QRect target = FrameTarget(size.grownBy(frame), main, where);
        if (target.isNull() || window.frameGeometry().topLeft() == target.topLeft() || moves == maxMoves) {
            settled = active || moves == maxMoves;
            return;
        }
        ++moves;
        PlaceInside(target, frame);
    }

private:
    static constexpr int maxMoves = 3;

    // Always the inside, as before the window is shown, so that Qt keeps
    // asking for one gravity: a window manager reading the hints of an
    // earlier move would place the frame where the inside was meant.
    void PlaceInside(const QRect& target, const QMargins& frame)
    {
        if (QWindow* handle = window.windowHandle())
            handle->setPosition(target.topLeft() + QPoint(frame.left(), frame.top()));
    }

    QWidget& window;
    QWidget* main;
    Where where;
    QSize size;
    bool active = false;
    bool settled = false;
    int moves = 0;
};

// How wide a box must be to show its whole title in its title bar, up to
// the screen's width.
int TitleRoom(const QMessageBox& box)
{
    QFont font;
    int beside = 0;
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        // Where the compositor leaves the title bar to the program
        // (GNOME's), Qt 6.4 draws one of its own: a title in 14-pixel type
        // centred across the whole width and cut where three buttons begin
        // on the right (close, maximise and minimise, drawn for every
        // window), an icon on the left.
        font = box.font();
        font.setPixelSize(14);
        beside = 2 * (3 * 22 + 2 * 5 + 8 + 3);   // the buttons' side, on both sides
    } else {
        // The window manager draws it in the desktop's title font: the one
        // the platform theme names (Qt gives the application font where it
        // names none), else the application font in bold; beside it the
        // frame's icon and buttons.
        font = QApplication::font("QTitleBar");
        if (font == QApplication::font())
            font.setBold(true);
        beside = 100;
    }
    const int room = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + beside;
    const QScreen* screen = box.screen();
    return screen ? std::min(room, screen->availableGeometry().width()) : room;
}

// A modal box, transient for the main window, so that compositors keep it
// over that window and take it for part of the program; yet placed where
// it belongs.
class PlacedBox : public QMessageBox {
public:
    PlacedBox(Icon icon, const QString& title, const QString& text, QWidget* main, Where where)
        : QMessageBox(icon, title, text, NoButton, main), placement(*this, main, where)
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);   // sizes the box
        FitTheTitle();
        placement.Shown();
    }

    bool event(QEvent* event) override
    {
        // Shown, the box keeps its size: QMessageBox would size it anew for
        // a layout request, without the title's room, and move it back to
        // where the widget last knew its window to be.
        if (event->type() == QEvent::LayoutRequest && isVisible())
            return QDialog::event(event);
        const bool handled = QMessageBox::event(event);
        placement.Reported(*event);
        return handled;
    }

private:
    // QMessageBox sizes itself for its text, and for its title only up to
    // a limit of its own (1000 pixels, less on smaller screens); narrower
    // than its title, a box would show the title cut. Its text is wrapped
    // anew for the width.
    void FitTheTitle()
    {
        const int room = TitleRoom(*this);
        if (width() >= room)
            return;
        const QLayout* grid = layout();
        setFixedSize(room, grid && grid->hasHeightForWidth() ? grid->totalHeightForWidth(room) : height());
    }

    FramePlacement placement;
};

// Qt's own file dialog, placed as the boxes are. The desktop's (GTK's,
// under its platform theme) is a window of another toolkit that this one
// never shows, and that toolkit places it.
class PlacedFileDialog : public QFileDialog {
public:
    PlacedFileDialog(QWidget* main, const QString& title)
        : QFileDialog(main, title), placement(*this, main, Where::AThirdDown)
    {
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        placement.Shown();
    }

    bool event(QEvent* event) override
    {
        const bool handled = QFileDialog::event(event);
        placement.Reported(*event);
        return handled;
    }

private:
    FramePlacement placement;
};

} // namespace

TModalResult QtModal::ShowMessageBox(const MessageBoxRequest& request)
{
    QString text = request.Text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The error report belongs to the main window; every other box, the
    // question and the About box, stands in the middle of the screen.
    PlacedBox box(IconFor(request.Type), LiteralWindowTitle(request.Caption), text, MainWindow(),
                  request.Type == mtError ? Where::OverTheMain : Where::Centred);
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

QWidget* QtModal::MainWindow() const
{
    return mainWindow ? mainWindow() : nullptr;
}

std::optional<std::string> QtModal::ExecuteFileDialog(const FileDialogRequest& request)
{
    NameOnlyIcons icons;   // outlives the dialog
    QWidget* const main = MainWindow();
    PlacedFileDialog dialog(main, request.Title);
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
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const std::string path = QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
    if (path.empty())
        return std::nullopt;
    return path;
}

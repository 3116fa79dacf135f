/*
 * Builds a MessageBoxRequest and hands it to the given IModal. In MessageDlg the caption follows
 * the type unless the type is custom, and the Enter and Esc buttons are chosen from those offered.
 * ShowMessage and ShowErrorReport send one OK button under the caller's title.
 */
#include "toolkit/Dialogs.h"


#include <algorithm>

namespace {

QString CaptionFor(TMsgDlgType type, const QString& title)
{
    switch (type) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    // A custom type falls through to the caller's title.
    case mtCustom: break;
    }
    return title;
}

bool Has(const TMsgDlgButtons& buttons, TMsgDlgBtn b)
{
    return std::find(buttons.begin(), buttons.end(), b) != buttons.end();
}

// OK or Yes takes Enter; Cancel, else No, else OK takes Esc.
TMsgDlgBtn DefaultOf(const TMsgDlgButtons& buttons)
{
    if (Has(buttons, mbOK))
        return mbOK;
    if (Has(buttons, mbYes))
        return mbYes;
    // With neither OK nor Yes offered, the first button wins. For example, {mbNo, mbCancel} gives
    // mbNo.
    return buttons.empty() ? mbOK : buttons.front();
}

TMsgDlgBtn EscapeOf(const TMsgDlgButtons& buttons)
{
    // With {mbYes, mbNo}, Enter takes Yes and Esc takes No.
    for (TMsgDlgBtn b : {mbCancel, mbNo, mbOK})
        if (Has(buttons, b))
            return b;
    // With none of Cancel, No or OK offered, the last button takes Esc. An empty list gives OK for
    // both keys.
    return buttons.empty() ? mbOK : buttons.back();
}

} // namespace

TModalResult MessageDlg(IModal& modal, const QString& title, const QString& msg, TMsgDlgType type,
                        const TMsgDlgButtons& buttons)
{
    MessageBoxRequest request;
    request.Caption = CaptionFor(type, title);
    request.Text = msg;
    request.Type = type;
    request.Buttons = buttons;
    request.DefaultButton = DefaultOf(buttons);
    request.EscapeButton = EscapeOf(buttons);
    return modal.ShowMessageBox(request);
}

namespace {

// A box under the application title with one "OK".
void ShowPlain(IModal& modal, const QString& title, const QString& text, TMsgDlgType type)
{
    MessageBoxRequest request;
    request.Caption = title;
    request.Text = text;
    request.Type = type;
    // DefaultButton and EscapeButton are not set here. The box's result is discarded.
    request.Buttons = {mbOK};
    modal.ShowMessageBox(request);
}

} // namespace

void ShowMessage(IModal& modal, const QString& title, const QString& msg)
{
    ShowPlain(modal, title, msg, mtCustom);
}

void ShowErrorReport(IModal& modal, const QString& title, const QString& text)
{
    ShowPlain(modal, title, text, mtError);
}

#pragma once
// The modal message boxes: the question box, the plain box and the error
// report, shown through the modal seam they are handed, the application's
// title given for their caption.

#include "toolkit/Modal.h"

#include <QString>

TModalResult MessageDlg(IModal& modal, const QString& title, const QString& msg, TMsgDlgType type,
                        const TMsgDlgButtons& buttons);
void ShowMessage(IModal& modal, const QString& title, const QString& msg);
void ShowErrorReport(IModal& modal, const QString& title, const QString& text);

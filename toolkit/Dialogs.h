#pragma once
// The modal message boxes: the question box, the plain box and the error
// report. They go through the application's modal seam.

#include "toolkit/Modal.h"

#include <QString>

TModalResult MessageDlg(const QString& msg, TMsgDlgType type, const TMsgDlgButtons& buttons, int helpContext);
void ShowMessage(const QString& msg);
void ShowErrorReport(const QString& text);

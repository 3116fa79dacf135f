#pragma once
// The real boxes and file dialogs, shown with Qt.

#include "toolkit/Modal.h"

class QtModal : public IModal {
public:
    TModalResult ShowMessageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> ExecuteFileDialog(const FileDialogRequest& request) override;
};

#pragma once
// The real boxes and file dialogs, shown with Qt.

#include "toolkit/Modal.h"

#include <functional>
#include <utility>

class QWidget;

class QtModal : public IModal {
public:
    // The boxes are children of the window `mainWindow` names when shown,
    // if any, and placed on its monitor.
    explicit QtModal(std::function<QWidget*()> mainWindow = {}) : mainWindow(std::move(mainWindow)) {}

    TModalResult ShowMessageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> ExecuteFileDialog(const FileDialogRequest& request) override;

private:
    QWidget* MainWindow() const;
    std::function<QWidget*()> mainWindow;
};

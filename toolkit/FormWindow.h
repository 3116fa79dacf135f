#pragma once
// The Qt window behind a TForm; it hands its close and show events back.

#include <QMainWindow>

class TForm;

class FormWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit FormWindow(TForm& form);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    TForm& form;
};

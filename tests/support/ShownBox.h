#pragma once
// The real message box, read while it is open, as the window system shows
// it, then answered with a key that goes where the user's key would: to the
// button with the focus.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <vector>

struct ShownBox {
    QString title;          // the window's title as the window system has it
    QStringList buttons;    // left to right on the screen
    QString focused;        // the button with the focus
    QStringList defaults;   // the buttons marked as answering Enter
    bool stayedOpen = false;   // the key did not close the box
};

inline ShownBox Read(QMessageBox* box)
{
    ShownBox seen;
    seen.title = box->windowHandle() ? box->windowHandle()->title() : QStringLiteral("<no window>");
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* b : box->buttons())
        if (b->isVisible())
            buttons.push_back(b);
    std::sort(buttons.begin(), buttons.end(), [box](QAbstractButton* a, QAbstractButton* b) {
        return a->mapTo(box, QPoint()).x() < b->mapTo(box, QPoint()).x();
    });
    for (QAbstractButton* b : buttons) {
        seen.buttons << b->text();
        if (auto* push = qobject_cast<QPushButton*>(b); push && push->isDefault())
            seen.defaults << b->text();
    }
    if (auto* focused = qobject_cast<QAbstractButton*>(box->focusWidget()))
        seen.focused = focused->text();
    return seen;
}

// Runs show(), which opens a message box and waits for its answer; while the
// box is open it is read into seen and the key is pressed. Qt::Key_unknown
// stands for the box's close box.
template <class Result>
Result WhileBoxShown(const std::function<Result()>& show, Qt::Key key, ShownBox& seen)
{
    QTimer poll;
    poll.setInterval(5);
    bool answered = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (answered) {   // still open after the key: close it so the test goes on
            seen.stayedOpen = true;
            box->done(-1);
            return;
        }
        seen = Read(box);
        answered = true;
        if (key == Qt::Key_unknown)
            box->close();
        else
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, key);
    });
    poll.start();
    return show();
}

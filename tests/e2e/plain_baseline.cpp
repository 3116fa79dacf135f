// What a screen reader is compared with: Qt's own plain-text widget in a
// main window, as small as a program can be, Polish as the editor is.

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    auto* edit = new QPlainTextEdit;
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    window.setCentralWidget(edit);
    window.resize(640, 400);
    window.show();
    edit->setFocus();
    return app.exec();
}

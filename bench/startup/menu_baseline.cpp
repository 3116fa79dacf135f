// What start-up is compared with: Qt's own plain-text widget in a main
// window with a menu bar and a status bar, the editor's menus in Polish, and
// nothing else.

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Baseline"));
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("Plik"));
    for (const char* item : {"Nowy", "Otwórz", "Zapisz", "Zapisz jako...", "-", "O programie", "Zakończ"}) {
        if (item[0] == '-')
            file->addSeparator();
        else
            file->addAction(QString::fromUtf8(item));
    }
    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("Edycja"));
    for (const char* item : {"Cofnij", "-", "Wytnij", "Kopiuj", "Wklej"}) {
        if (item[0] == '-')
            edit->addSeparator();
        else
            edit->addAction(QString::fromUtf8(item));
    }
    auto* text = new QPlainTextEdit;
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    window.setCentralWidget(text);
    window.statusBar();
    window.resize(604, 414);
    window.show();
    text->setFocus();
    return app.exec();
}

// The main window: start-up state, the menu, the title rule and SetNazwa,
// the edit commands and the About box.

#include "app/Unit1.h"
#include "tests/support/Input.h"
#include "tests/support/ShownBox.h"
#include "tests/support/TestApplication.h"
#include "toolkit/Dispatch.h"
#include "toolkit/QtModal.h"
#include "toolkit/TApplication.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QWindow>
#include <QtTest>

#include "text/view/TextView.h"

#include <functional>

using EditAction = std::function<void(QWidget* pole)>;
// Registering the std::function type lets QTest use EditAction as the type of a data column, which
// failedEditIsReportedAndChangesNothing_data needs.
Q_DECLARE_METATYPE(EditAction)

class TestWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> app;
    // Set by StartTestApplication in init. The tests read each message box request back from its
    // boxes list instead of showing a real box.
    ScriptedModal* modal = nullptr;

    // qobject_cast gives nullptr when the text area's widget is not a TextView, so Edit() is only
    // dereferenced where that widget is one.
    TextView* Edit() const { return qobject_cast<TextView*>(FMain->Pole->Widget()); }

    // Key clicks reach the widget through the same event path as a user's typing, so they go
    // through the text area's own edit handling.
    void Type(const QString& text) { QTest::keyClicks(FMain->Pole->Widget(), text); }

private slots:
    // QtTest runs init before each test function, so every test gets a new application and a new
    // main form. The clipboard is cleared so that the copy and paste tests start with no text on
    // it.
    void init()
    {
        app = StartTestApplication(modal);
        app->Initialize();
        app->CreateForm(FMain);
        FMain->Show();
        QApplication::clipboard()->clear();
    }

    // Runs after each test. FMain is set back to nullptr once the application is gone, so no later
    // code finds a form that no longer exists.
    void cleanup()
    {
        TearDownAnswered(modal, [this] {
            app.reset();
            FMain = nullptr;
        });
    }

    void startsUntitledAndEmpty()
    {
        QCOMPARE(app->Title(), QStringLiteral("Kartolin"));
        QCOMPARE(FMain->Caption(), QStringLiteral("Kartolin"));
        QCOMPARE(FMain->Pole->Text(), std::string());
        QCOMPARE(FMain->GetNazwa(), std::string());
        QVERIFY(!FMain->GetZmieniony());
        QVERIFY(app->MainForm() == FMain);
        QVERIFY(FMain->Window()->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(FMain->Window()));
        QVERIFY(FMain->Pole->Widget()->hasFocus());
        QStatusBar* bar = FMain->Window()->statusBar();
        QVERIFY(bar->isSizeGripEnabled());
        QVERIFY(bar->currentMessage().isEmpty());
        QCOMPARE(FMain->Window()->pos(), QPoint(281, 175));
        const QIcon icon = QApplication::windowIcon();
        QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
        QCOMPARE(icon.pixmap(16, 16).toImage().pixelColor(7, 8), QColor(Qt::white));   // the sheet
        QCOMPARE(icon.pixmap(16, 16).toImage().pixelColor(2, 8), QColor(Qt::black));   // its outline
        QCOMPARE(icon.pixmap(16, 16).toImage().pixelColor(0, 0).alpha(), 0);          // transparent around
    }

    // Builds one flat list of every top-level menu and its items in order, with separators shown
    // as "-". The ampersands in the expected texts mark the access keys.
    void menuHasEveryItemInOrderWithItsAccessKey()
    {
        QStringList shown;
        for (QAction* top : FMain->Window()->menuBar()->actions()) {
            shown << top->text();
            for (QAction* item : top->menu()->actions())
                shown << (item->isSeparator() ? QStringLiteral("-") : item->text());
        }
        const QStringList expected{"&Plik", "&Nowy", "&Otwórz", "&Zapisz", "Z&apisz jako...", "-",
                                   "O &programie", "Za&kończ", "&Edycja", "&Cofnij", "-", "&Wytnij",
                                   "&Kopiuj", "Wk&lej"};
        QCOMPARE(shown, expected);
        // Every item must be enabled and have no keyboard shortcut, so items are reached only
        // through their access keys.
        for (QAction* top : FMain->Window()->menuBar()->actions())
            for (QAction* item : top->menu()->actions()) {
                QVERIFY(item->isEnabled());
                QVERIFY(item->shortcut().isEmpty());
            }
    }

    // Only '/' splits the path. In "/tmp/C:\\Dokumenty\\list.txt" everything after the last '/' is
    // the file name, so the title keeps the backslashes and the colon.
    void title_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("untitled") << QByteArray() << QStringLiteral("Kartolin");
        QTest::newRow("full path") << QByteArray("/home/ola/Dokumenty/list.txt")
                                   << QStringLiteral("Kartolin \u2014 list.txt");
        QTest::newRow("no separator stands whole") << QByteArray("list.txt")
                                                   << QStringLiteral("Kartolin \u2014 list.txt");
        QTest::newRow("backslash and colon do not separate")
            << QByteArray("/tmp/C:\\Dokumenty\\list.txt") << QStringLiteral("Kartolin \u2014 C:\\Dokumenty\\list.txt");
        QTest::newRow("Polish name from the file system")
            << QByteArray("/tmp/za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87.txt")
            << QStringLiteral("Kartolin \u2014 za\u017c\u00f3\u0142\u0107.txt");
    }

    void title()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, title);
        // Setting a different name first makes each row a real change of name. Without it, the
        // untitled row would test SetNazwa with an unchanged name, which is skipped as an equal
        // name.
        FMain->SetNazwa("/tmp/other");
        FMain->SetNazwa(path.toStdString());
        QCOMPARE(app->Title(), title);
        QCOMPARE(FMain->Caption(), title);
        QCOMPARE(FMain->GetNazwa(), path.toStdString());
    }

    // "Kartolin — " is 11 characters. With 300 more, the whole title is 311 characters, and it is
    // cut to 255 everywhere it is shown.
    void longTitleIsCutInCaptionAndBoxesButWholeInTitle()
    {
        const std::string name(300, 'n');
        FMain->SetNazwa("/tmp/" + name);
        const QString whole = QStringLiteral("Kartolin \u2014 ") + QString::fromStdString(name);
        QCOMPARE(FMain->Caption(), whole.left(255));
        QCOMPARE(app->Title(), whole.left(255));
        FMain->Oprogramie1->Click();
        QCOMPARE(modal->boxes.back().Caption, whole.left(255));
        // Dispatch runs the lambda, and the exception it throws is reported in a box. That box's
        // caption must be the same cut title as the About box's caption.
        Dispatch(app.get(), [] { throw std::runtime_error("File not found"); });
        QCOMPARE(modal->boxes.back().Caption, whole.left(255));
        FMain->Window()->setWindowTitle(QString());   // only SetNazwa may write the caption...
        FMain->SetNazwa("/tmp/" + name);               // ...so an equal name proves nothing is redone
        QCOMPARE(FMain->Window()->windowTitle(), QString());
    }

    // In the last row, 11 + 241 = 252 characters come before "[*]", which fills characters 253 to
    // 255. The cut therefore ends exactly on the mark. In the "over 255" row, 11 + 250 = 261
    // characters are cut to 255.
    void titleAsTheWindowSystemShowsIt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("list.txt");
        QTest::newRow("Qt's modified mark inside") << QStringLiteral("a[*]b.txt");
        QTest::newRow("Qt's modified mark alone") << QStringLiteral("[*]");
        QTest::newRow("Qt's escaped mark") << QStringLiteral("[*][*]");
        QTest::newRow("ampersand") << QStringLiteral("a&b.txt");
        QTest::newRow("over 255 characters") << QString(250, QChar('n'));
        QTest::newRow("mark ending at the 255th character") << QString(241, QChar('n')) + QStringLiteral("[*]b.txt");
    }

    // The main window's title and the two boxes that carry it, as the window
    // system (and a screen reader) gets them, exactly as the title rule
    // builds them.
    void titleAsTheWindowSystemShowsIt()
    {
        QFETCH(QString, name);
        const QString shown = (QStringLiteral("Kartolin \u2014 ") + name).left(255);
        // encodeName gives the path as the file system's bytes, which is the form SetNazwa takes.
        FMain->SetNazwa(QFile::encodeName(QStringLiteral("/tmp/") + name).toStdString());
        QCOMPARE(FMain->Caption(), shown);
        QCOMPARE(FMain->Window()->windowHandle()->title(), shown);
        QCOMPARE(QAccessible::queryAccessibleInterface(FMain->Window())->text(QAccessible::Name), shown);
        FMain->Oprogramie1->Click();
        Dispatch(app.get(), [] { throw std::runtime_error("File not found"); });
        // One request comes from the About box and one from the error box.
        QCOMPARE(modal->boxes.size(), std::size_t(2));
        // Each recorded request is shown again through a real QtModal and closed with Escape.
        // ShownBox captures the title the window system got.
        for (const MessageBoxRequest& request : modal->boxes) {
            ShownBox seen;
            QtModal real([] { return FMain->Window(); });
            WhileBoxShown<TModalResult>([&] { return real.ShowMessageBox(request); }, Qt::Key_Escape, seen);
            QCOMPARE(seen.title, shown);
        }
    }

    // The two names differ only in letter case, so the second must replace the first rather than
    // count as equal.
    void setNazwaWithOtherLetterCaseIsANewName()
    {
        FMain->SetNazwa("/tmp/List.txt");
        FMain->SetNazwa("/tmp/list.txt");
        QCOMPARE(FMain->GetNazwa(), std::string("/tmp/list.txt"));
        QCOMPARE(FMain->Caption(), QStringLiteral("Kartolin \u2014 list.txt"));
    }

    void editingMarksModifiedButNotTheTitle()
    {
        FMain->SetNazwa("/tmp/a.txt");
        Type(QStringLiteral("x"));
        QVERIFY(FMain->GetZmieniony());
        QCOMPARE(FMain->Caption(), QStringLiteral("Kartolin \u2014 a.txt"));
    }

    // The modified flag stays set even when the text is back to what it was. It records that an
    // edit happened, not a comparison of texts.
    void typedAndDeletedStaysModified()
    {
        Type(QStringLiteral("x"));
        QTest::keyClick(FMain->Pole->Widget(), Qt::Key_Backspace);
        QCOMPARE(FMain->Pole->Text(), std::string());
        QVERIFY(FMain->GetZmieniony());
    }

    // With no edit yet there is nothing to undo, so neither the text nor the flag may change.
    void undoRightAfterStartDoesNothing()
    {
        FMain->Cofnij1->Click();
        QCOMPARE(FMain->Pole->Text(), std::string());
        QVERIFY(!FMain->GetZmieniony());
    }

    // The second undo takes back the first, restoring "abc". The text was edited, so it stays
    // modified.
    void undoTwiceRestoresWhatTheFirstTookAway()
    {
        Type(QStringLiteral("abc"));
        FMain->Cofnij1->Click();
        QCOMPARE(FMain->Pole->Text(), std::string());
        FMain->Cofnij1->Click();
        QCOMPARE(FMain->Pole->Text(), std::string("abc"));
        QVERIFY(FMain->GetZmieniony());
    }

    void cutAndCopyWithoutSelectionChangeNothing()
    {
        FMain->Pole->SetText("abc");
        QApplication::clipboard()->setText(QStringLiteral("keep"));
        FMain->FormCreate(nullptr);   // back to not modified
        FMain->Wytnij1->Click();
        FMain->Kopiuj1->Click();
        QCOMPARE(FMain->Pole->Text(), std::string("abc"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("keep"));
        QVERIFY(!FMain->GetZmieniony());
    }

    // Copy must leave the text and the flag untouched. Cut with the same selection then empties
    // the text and sets the flag.
    void copyWithSelectionLeavesTextAndFlag()
    {
        FMain->Pole->SetText("abc");
        FMain->FormCreate(nullptr);
        Edit()->SelectAll();
        FMain->Kopiuj1->Click();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("abc"));
        QVERIFY(!FMain->GetZmieniony());
        FMain->Wytnij1->Click();
        QCOMPARE(FMain->Pole->Text(), std::string());
        QVERIFY(FMain->GetZmieniony());
    }

    void pasteOfNoTextChangesNothingAndOfTextMarksModified()
    {
        // The clipboard was cleared in init, so this paste has no text to insert.
        FMain->Wklej1->Click();
        QCOMPARE(FMain->Pole->Text(), std::string());
        QVERIFY(!FMain->GetZmieniony());
        QApplication::clipboard()->setText(QStringLiteral("za\u017c\u00f3\u0142\u0107"));
        FMain->Wklej1->Click();
        // Each of the six pasted characters becomes exactly one byte in Text().
        QCOMPARE(FMain->Pole->Text(), std::string("za\xbf\xf3\xb3\xe6"));
        QVERIFY(FMain->GetZmieniony());
    }

    // An edit the text area cannot carry out (here: past a maximum length
    // set low) is reported in the error box, whichever way it came, and
    // leaves the text and the modified flag as they were.
    void failedEditIsReportedAndChangesNothing_data()
    {
        QTest::addColumn<EditAction>("edit");
        QTest::newRow("typing") << EditAction([](QWidget* pole) { QTest::keyClick(pole, Qt::Key_X); });
        QTest::newRow("Ctrl+V") << EditAction([](QWidget* pole) {
            QApplication::clipboard()->setText(QStringLiteral("x"));
            QTest::keyClick(pole, Qt::Key_V, Qt::ControlModifier);
        });
        QTest::newRow("Enter") << EditAction([](QWidget* pole) { QTest::keyClick(pole, Qt::Key_Return); });
        QTest::newRow("dropping") << EditAction([](QWidget* pole) {
            Drop(static_cast<TextView*>(pole)->viewport(), QPoint(10, 10), QStringLiteral("x"));
        });
        QTest::newRow("an input method") << EditAction([](QWidget* pole) { Commit(pole, QStringLiteral("x")); });
        QTest::newRow("Ctrl+Z") << EditAction([](QWidget* pole) { QTest::keyClick(pole, Qt::Key_Z, Qt::ControlModifier); });
        // The context menu is opened by sending a context menu event to the viewport and found as
        // a child of the view. Its undo action is looked up by the object name "edit-undo" and
        // triggered directly.
        QTest::newRow("Undo of the context menu") << EditAction([](QWidget* pole) {
            auto* view = static_cast<TextView*>(pole);
            QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(10, 10), view->viewport()->mapToGlobal(QPoint(10, 10)));
            QApplication::sendEvent(view->viewport(), &open);
            auto* menu = view->findChild<QMenu*>();
            QVERIFY(menu);
            menu->findChild<QAction*>(QStringLiteral("edit-undo"))->trigger();
            delete menu;
        });
        QTest::newRow("a screen reader") << EditAction([](QWidget* pole) {
            QAccessible::queryAccessibleInterface(pole)->editableTextInterface()->insertText(0, QStringLiteral("x"));
        });
    }

    void failedEditIsReportedAndChangesNothing()
    {
        QFETCH(EditAction, edit);
        // With the caret after "abcd", Backspace leaves "abc". Its undo step would restore four
        // characters, one more than the limit of 3 set below, so undo fails just as inserting
        // does.
        FMain->Pole->SetText("abcd");
        FMain->Pole->Core().SetSelection(4, 4);
        QTest::keyClick(FMain->Pole->Widget(), Qt::Key_Backspace);   // an undo step that lengthens the text
        FMain->FormCreate(nullptr);                                   // back to not modified
        FMain->Pole->Core().SetMaxLength(3);
        // Each row is a different way in: typing, Ctrl+V, Enter, dropping, an input method,
        // Ctrl+Z, the context menu's Undo and a screen reader. Each must give exactly one error
        // box.
        edit(FMain->Pole->Widget());
        QCOMPARE(modal->boxes.size(), std::size_t(1));
        QCOMPARE(modal->boxes[0].Text, QStringLiteral("The text is too long."));
        QCOMPARE(modal->boxes[0].Type, mtError);
        // The text is still "abc", not the four characters the edit would have made. The flag
        // cleared by FormCreate stays cleared, and the window stays open.
        QCOMPARE(FMain->Pole->Text(), std::string("abc"));
        QVERIFY(!FMain->GetZmieniony());
        QVERIFY(FMain->Window()->isVisible());
    }

    // The About box takes the window's current caption. It is a custom box with only an OK button,
    // and its text is five lines joined by CRLF, the second one empty.
    void aboutBox()
    {
        FMain->SetNazwa("/tmp/list.txt");
        FMain->Oprogramie1->Click();
        QCOMPARE(modal->boxes.size(), std::size_t(1));
        const MessageBoxRequest& box = modal->boxes[0];
        QCOMPARE(box.Caption, QStringLiteral("Kartolin \u2014 list.txt"));
        QCOMPARE(box.Caption, FMain->Caption());
        QCOMPARE(box.Type, mtCustom);
        QCOMPARE(box.Buttons, TMsgDlgButtons{mbOK});
        const QStringList lines = box.Text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QStringLiteral("Kartolin 1.0"));
        QCOMPARE(lines[1], QString());
        QCOMPARE(lines[2], QStringLiteral("Halvorek"));
        QVERIFY(lines[3].contains(QStringLiteral("halvorek.example")));
        QVERIFY(lines[4].startsWith(QStringLiteral("kontakt: ")));
        // Opening the About box must not mark the document modified.
        QVERIFY(!FMain->GetZmieniony());
    }
};

// Gives the test program its main function, which runs each private slot as a test with init
// before it and cleanup after it.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"

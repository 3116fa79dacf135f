// The toolkit layer apart from the text area: access keys, the error report,
// the application title, message boxes and file dialogs through the seam,
// the real boxes under every desktop's button layout, and the form's close
// event.

#include "tests/support/ShownBox.h"
#include "tests/support/TestApplication.h"
#include "toolkit/AccessKeys.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Dispatch.h"
#include "toolkit/QtModal.h"
#include "toolkit/TApplication.h"
#include "toolkit/TFileDialog.h"
#include "toolkit/TForm.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMainWindow>
#include <QProxyStyle>
#include <QtTest>

#include <functional>
#include <stdexcept>

namespace {

// The dialog-button layout of a desktop, as its platform theme would give it.
class ButtonLayoutStyle : public QProxyStyle {
public:
    // layout holds a QDialogButtonBox::ButtonLayout value, passed as an int from the data row.
    explicit ButtonLayoutStyle(int layout) : layout(layout) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override
    {
        // Only the button-layout hint is overridden; every other hint comes from the base style.
        if (hint == SH_DialogButtonLayout)
            return layout;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

private:
    int layout;
};

// A form's handler, after the test's own check of what it was given.
using CloseHandler = std::function<void(TCloseAction& action)>;
using EndSessionHandler = std::function<void(bool& canEnd)>;

} // namespace

// Registered so that the handlers can be streamed into data rows and read back with QFETCH.
Q_DECLARE_METATYPE(CloseHandler)
Q_DECLARE_METATYPE(EndSessionHandler)

class TestToolkit : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> app;
    // Set by StartTestApplication; it records each box and file dialog requested and hands back
    // the scripted answers and files.
    ScriptedModal* modal = nullptr;

private slots:
    void init()
    {
        // A fresh application for each test function, so scripted answers and recorded boxes never
        // carry over.
        app = StartTestApplication(modal);
    }
    void cleanup() { app.reset(); }

    void accessKeys_data()
    {
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QString>("keys");   // one character per caption, '-' for none
        QTest::newRow("menu bar") << QStringList{"Plik", "Edycja"} << "PE";
        QTest::newRow("file menu")
            << QStringList{"Nowy", "Otwórz", "Zapisz", "Zapisz jako...", "-", "O programie", "Zakończ"}
            << "NOZA-PK";
        QTest::newRow("edit menu") << QStringList{"Cofnij", "-", "Wytnij", "Kopiuj", "Wklej"} << "C-WKL";
        // A diacritic is skipped, so "Ćma" takes its m, "Ą-b" takes its b, and " .9" takes its 9.
        QTest::newRow("diacritics, spaces and punctuation are skipped")
            << QStringList{"Ćma", "Ą-b", " .9"} << "MB9";
        // "ab" takes A and "Ab" takes B; in "aB" both letters are then taken, so it gets no key.
        QTest::newRow("letters compare in upper case") << QStringList{"ab", "Ab", "aB"} << "AB-";
    }

    void accessKeys()
    {
        QFETCH(QStringList, captions);
        QFETCH(QString, keys);
        const std::vector<QString> list(captions.begin(), captions.end());
        const std::vector<int> positions = AccessKeyPositions(list);
        // There is one position per caption, and a negative position means that caption has no
        // key.
        QCOMPARE(positions.size(), list.size());
        QString got;
        for (std::size_t i = 0; i < list.size(); ++i)
            got += positions[i] < 0 ? QChar('-') : list[i][positions[i]].toUpper();
        QCOMPARE(got, keys);
    }

    void captionWithAccessKey()
    {
        // The ampersand goes before the character at position 1, the a.
        QCOMPARE(WithAccessKey(QStringLiteral("Zapisz jako..."), 1), QStringLiteral("Z&apisz jako..."));
        // An existing ampersand is doubled, so "A&B" at position 2 becomes "A&&" followed by "&B".
        QCOMPARE(WithAccessKey(QStringLiteral("A&B"), 2), QStringLiteral("A&&&B"));
        // A negative position leaves the caption unchanged.
        QCOMPARE(WithAccessKey(QStringLiteral("-"), -1), QStringLiteral("-"));
    }

    void errorReportText_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("letter gets a full stop") << QByteArray("File not found") << QByteArray("File not found.");
        QTest::newRow("digit gets a full stop") << QByteArray("I/O error 112") << QByteArray("I/O error 112.");
        QTest::newRow("slash is above the full stop") << QByteArray("a/") << QByteArray("a/.");
        QTest::newRow("full stop stays") << QByteArray("Done.") << QByteArray("Done.");
        QTest::newRow("below the full stop: )") << QByteArray("(x)") << QByteArray("(x)");
        QTest::newRow("below the full stop: !") << QByteArray("Stop!") << QByteArray("Stop!");
        QTest::newRow("minus is below") << QByteArray("a-") << QByteArray("a-");
        QTest::newRow("empty stays empty") << QByteArray() << QByteArray();
        // 0xB9 counts as above the full stop, so the last byte is compared as unsigned; '-' (0x2D)
        // is just below and gets nothing.
        QTest::newRow("8-bit letter is above") << QByteArray("\xb9") << QByteArray("\xb9.");
    }

    void errorReportText()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, shown);
        // Passed through std::string, so the 8-bit byte is not converted on the way in or out.
        QCOMPARE(QByteArray::fromStdString(ErrorReportText(message.toStdString())), shown);
    }

    void escapedExceptionIsReportedAndLoopGoesOn()
    {
        bool after = false;
        // Dispatch returns false when the action throws, and the next call still runs.
        QVERIFY(!Dispatch(app.get(), [] { throw std::runtime_error("File not found"); }));
        QVERIFY(Dispatch(app.get(), [&] { after = true; }));
        QVERIFY(after);
        // Exactly one report, which ends with the full stop that ErrorReportText adds.
        QCOMPARE(modal->boxes.size(), std::size_t(1));
        const MessageBoxRequest& box = modal->boxes[0];
        QCOMPARE(box.Caption, QStringLiteral("Kartolin"));
        QCOMPARE(box.Text, QStringLiteral("File not found."));
        QCOMPARE(box.Type, mtError);
        QCOMPARE(box.Buttons, TMsgDlgButtons{mbOK});
    }

    void titleReadBackIsCutTo255()
    {
        // The 11-character prefix plus 300 x's makes 311 characters, so reading the title back
        // must drop 56 of them.
        const QString longTitle = QStringLiteral("Kartolin \u2014 ") + QString(300, QChar('x'));
        app->SetTitle(longTitle);
        QCOMPARE(app->Title().size(), 255);
        QVERIFY(longTitle.startsWith(app->Title()));
        Dispatch(app.get(), [] { throw std::runtime_error("x"); });
        // Both the error report and ShowMessage take the title as read back, cut to 255.
        QCOMPARE(modal->boxes.back().Caption, app->Title());
        ShowMessage(QStringLiteral("hi"));
        QCOMPARE(modal->boxes.back().Caption, app->Title());
    }

    void warningQuestionHasItsButtons()
    {
        // The scripted answer is what MessageDlg returns.
        modal->answers = {mrNo};
        QCOMPARE(MessageDlg(QStringLiteral("q"), mtWarning, {mbYes, mbNo, mbCancel}, 0), mrNo);
        const MessageBoxRequest& box = modal->boxes.at(0);
        QCOMPARE(box.Caption, QStringLiteral("Warning"));
        QCOMPARE(box.Type, mtWarning);
        QCOMPARE(box.Buttons, (TMsgDlgButtons{mbYes, mbNo, mbCancel}));
        // The first button is the default, and Cancel is what Escape answers.
        QCOMPARE(box.DefaultButton, mbYes);
        QCOMPARE(box.EscapeButton, mbCancel);
    }

    void boxButtonsUnderEveryLayout_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("question");   // else the box with one "OK"
        const std::pair<const char*, QDialogButtonBox::ButtonLayout> layouts[] = {
            {"Windows", QDialogButtonBox::WinLayout}, {"KDE", QDialogButtonBox::KdeLayout},
            {"GNOME", QDialogButtonBox::GnomeLayout}, {"macOS", QDialogButtonBox::MacLayout},
            {"Android", QDialogButtonBox::AndroidLayout}};
        for (const auto& [name, layout] : layouts) {
            QTest::addRow("%s question", name) << int(layout) << true;
            QTest::addRow("%s OK box", name) << int(layout) << false;
        }
    }

    // Read on the screen: the order left to right, the focus, the default
    // button, and what Esc, Enter and the close box answer.
    void boxButtonsUnderEveryLayout()
    {
        QFETCH(int, layout);
        QFETCH(bool, question);
        // Remembered by name so that the previous style can be restored at the end.
        const QString style = QApplication::style()->name();
        // QApplication takes ownership of the style object.
        QApplication::setStyle(new ButtonLayoutStyle(layout));
        // The real QtModal replaces the scripted one, so the actual boxes are shown.
        app->SetModal(std::make_unique<QtModal>());
        const std::function<TModalResult()> show = [question] {
            if (question)
                return MessageDlg(QStringLiteral("q"), mtWarning, {mbYes, mbNo, mbCancel}, 0);
            ShowMessage(QStringLiteral("hi"));
            return mrOk;
        };
        // The same order is expected under every layout, so the box must not be re-sorted by the
        // desktop.
        const QStringList buttons = question ? QStringList{"&Yes", "&No", "Cancel"} : QStringList{"OK"};
        // Esc and closing the box answer Cancel for the question, Enter answers Yes, and every way
        // out of the OK box answers OK.
        const std::pair<Qt::Key, TModalResult> answers[] = {{Qt::Key_Escape, question ? mrCancel : mrOk},
                                                            {Qt::Key_Return, question ? mrYes : mrOk},
                                                            {Qt::Key_unknown, question ? mrCancel : mrOk}};
        for (const auto& [key, answer] : answers) {
            ShownBox seen;
            QCOMPARE(WhileBoxShown(show, key, seen), answer);
            QCOMPARE(seen.buttons, buttons);
            QCOMPARE(seen.focused, buttons.front());
            QCOMPARE(seen.defaults, QStringList{buttons.front()});
            QCOMPARE(seen.title, question ? QStringLiteral("Warning") : QStringLiteral("Kartolin"));
            QVERIFY(!seen.stayedOpen);
        }
        QApplication::setStyle(style);
    }

    void fileDialogRemembersOnlyConfirmedPaths()
    {
        TForm* form = nullptr;
        app->CreateForm(form);
        TSaveDialog& dialog = *form->Own<TSaveDialog>();
        dialog.Title = QStringLiteral("t");
        dialog.Filter = QStringLiteral("Wszystkie pliki|*");
        // The first Execute gets a confirmed path and the second a cancel.
        modal->files = {std::string("/tmp/a.txt"), std::nullopt};
        QVERIFY(dialog.Execute());
        QVERIFY(!dialog.Execute());
        // The cancel leaves FileName at the last confirmed path.
        QCOMPARE(dialog.FileName, std::string("/tmp/a.txt"));
        QCOMPARE(modal->dialogs.size(), std::size_t(2));
        const FileDialogRequest& second = modal->dialogs[1];
        // The second dialog opens on the remembered path.
        QCOMPARE(second.FileName, std::string("/tmp/a.txt"));
        QCOMPARE(second.Kind, FileDialogKind::Save);
        QCOMPARE(second.FilterDescription, QStringLiteral("Wszystkie pliki"));
        QCOMPARE(second.FilterPattern, QStringLiteral("*"));
        // Neither option is asked for by this setup, so both requests carry them as false.
        QVERIFY(!second.OverwritePrompt);
        QVERIFY(!second.FileMustExist);
    }

    void closeAction_data()
    {
        QTest::addColumn<CloseHandler>("handler");  // given caHide; empty: none
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("boxes");             // the error report
        QTest::newRow("no handler") << CloseHandler() << true << 0;
        QTest::newRow("caHide") << CloseHandler([](TCloseAction&) {}) << true << 0;
        QTest::newRow("caNone keeps it open") << CloseHandler([](TCloseAction& action) { action = caNone; }) << false << 0;
        QTest::newRow("failure keeps it open")
            << CloseHandler([](TCloseAction&) { throw std::runtime_error("I/O error 112"); }) << false << 1;
    }

    void closeAction()
    {
        QFETCH(CloseHandler, handler);
        QFETCH(bool, closes);
        QFETCH(int, boxes);
        TForm* form = nullptr;
        app->CreateForm(form);
        if (handler)
            form->OnClose = [handler](TObject*, TCloseAction& action) {
                QCOMPARE(action, caHide);
                handler(action);
            };
        form->Show();
        form->Close();
        // A close that goes through both hides the window and terminates the application; caNone
        // or a throw leaves both as they were.
        QCOMPARE(form->Window()->isVisible(), !closes);
        QCOMPARE(app->Terminated(), closes);
        // Only the throwing handler produces a box, the error report.
        QCOMPARE(modal->boxes.size(), std::size_t(boxes));
    }

    void endOfSession_data()
    {
        QTest::addColumn<bool>("interaction");
        QTest::addColumn<EndSessionHandler>("handler");  // given CanEnd true
        QTest::addColumn<bool>("asksForm");
        QTest::addColumn<bool>("cancelled");
        const EndSessionHandler letsItEnd = [](bool&) {};
        const EndSessionHandler callsItOff = [](bool& canEnd) { canEnd = false; };
        const EndSessionHandler fails = [](bool&) { throw std::runtime_error("Disk full"); };
        // Without interaction the form's handler is never called, even one that would call the
        // session off.
        QTest::newRow("no interaction allowed: nothing asked") << false << callsItOff << false << false;
        QTest::newRow("form lets it end") << true << letsItEnd << true << false;
        QTest::newRow("form calls it off") << true << callsItOff << true << true;
        QTest::newRow("failure calls it off") << true << fails << true << true;
    }

    void endOfSession()
    {
        QFETCH(bool, interaction);
        QFETCH(EndSessionHandler, handler);
        QFETCH(bool, asksForm);
        QFETCH(bool, cancelled);
        TForm* form = nullptr;
        app->CreateForm(form);
        bool asked = false;
        form->OnEndSessionQuery = [&](TObject*, bool& canEnd) {
            asked = true;
            // Every handler starts from CanEnd true.
            QVERIFY(canEnd);
            handler(canEnd);
        };
        FakeSession session;
        session.interaction = interaction;
        app->QueryEndSession(session);
        QCOMPARE(asked, asksForm);
        QCOMPARE(session.cancelled, cancelled);
        // No answer to the query terminates the application.
        QVERIFY(!app->Terminated());
    }
};

QTEST_MAIN(TestToolkit)
#include "tst_toolkit.moc"

// The text area as the window sees it: its editor text and lines, OnChange
// once per real change, and the commands it hands to the view and the core
// underneath (whose own rules are tested there).

#include "toolkit/TMemo.h"

#include "tests/support/ChangeReports.h"
#include "tests/support/Input.h"
#include "text/view/TextView.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

// Declared ahead so that Action, a step run on the whole fixture, can take it by reference before
// the class body is seen.
class TestMemo;
using Action = std::function<void(TestMemo&)>;
// Registers Action with the meta-type system, so a step can be streamed into a data row and read
// back with QFETCH.
Q_DECLARE_METATYPE(Action)

namespace {

// Positions count a line break as one character.
void Select(TextCore& core, int from, int to)
{
    // Each end is converted on its own, so passing the same offset twice gives a bare caret; with
    // "a\r\nb\r\nc", offset 2 is just before the b.
    core.SetSelection(core.Buffer().PositionOfCharOffset(from), core.Buffer().PositionOfCharOffset(to));
}

void CaretToEnd(TextCore& core)
{
    // Length() is used directly as a buffer position for both ends, which gives an empty selection
    // after the last character.
    core.SetSelection(core.Buffer().Length(), core.Buffer().Length());
}

void SetClipboardText(const QString& text)
{
    // Replaces whatever the clipboard held, including the private format set below.
    QGuiApplication::clipboard()->setText(text);
}

// The clipboard holds something, but no text.
void SetClipboardNoText()
{
    // setMimeData hands ownership of this object to the clipboard, so it is not deleted here.
    auto* data = new QMimeData;
    // Only a private format is set, so the clipboard is not empty but offers no text for Paste to
    // insert.
    data->setData(QStringLiteral("application/x-kartolin-test"), QByteArray("x"));
    QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace

// Fixture for one text area; its members are public so that Action steps and the change-report
// helper can drive and read it.
class TestMemo : public QObject {
    Q_OBJECT

public:
    // Owns the text area under test; reset between test functions and by Create.
    std::unique_ptr<TMemo> memo;
    // Borrowed from memo; it goes stale whenever memo is reset or rebuilt, so Create fetches it
    // again.
    TextView* edit = nullptr;
    // OnChange calls counted since the last reset of this counter.
    int changes = 0;
    // The object passed to the most recent OnChange; stays null while no report has come.
    TObject* sender = nullptr;

    void Create()
    {
        // The old area is destroyed before the new one is built, so there is never more than one
        // view alive.
        memo.reset();
        memo = std::make_unique<TMemo>();
        memo->OnChange = [this](TObject* s) {
            ++changes;
            sender = s;
        };
        // A null result means the area's widget is not a TextView, and QVERIFY stops the test
        // here.
        edit = qobject_cast<TextView*>(memo->Widget());
        QVERIFY(edit);
        edit->resize(400, 200);
        edit->show();
        // Keys sent later go to a window that is actually shown, not to one still waiting to be
        // mapped.
        QVERIFY(QTest::qWaitForWindowExposed(edit));
        memo->SetFocus();
    }

    // Starts from a text with no undo history and no change counted.
    void Start(const QByteArray& text)
    {
        memo->SetText(Std(text));
        // SetText may itself raise a report, so both counters are cleared after it.
        changes = 0;
        sender = nullptr;
    }

    // Read through Bytes, so comparisons are byte for byte, embedded zero bytes included.
    QByteArray Text() const { return Bytes(memo->Text()); }

private slots:
    void init()
    {
        Create();
        // An empty clipboard at the start keeps Paste rows independent of what earlier tests
        // copied.
        QGuiApplication::clipboard()->clear();
        changes = 0;
    }

    void cleanup() { memo.reset(); }

    // Each row is one thing done to the text area, with the number of change
    // reports it must raise (once per real change, nothing otherwise) and
    // the text it leaves.
    void changeReport_data()
    {
        // Each row then streams the starting text, the step, the expected number of reports and
        // the text it must leave.
        AddChangeReportColumns<TestMemo>();

        // What raises the report, once.
        QTest::newRow("typing a character") << QByteArray("ab") << Action([](TestMemo& t) {
            CaretToEnd(t.memo->Core());
            Type(t.edit, QStringLiteral("c"));
        }) << 1 << QByteArray("abc");
        QTest::newRow("Undo") << QByteArray("ab") << Action([](TestMemo& t) {
            CaretToEnd(t.memo->Core());
            Key(t.edit, Qt::Key_Backspace);
            // The Backspace is a change of its own, so the counter is zeroed to count only the
            // Undo.
            t.changes = 0;
            t.memo->Undo();
        }) << 1 << QByteArray("ab");
        QTest::newRow("Cut with a selection") << QByteArray("abc") << Action([](TestMemo& t) {
            // Offsets 1 to 3 select "bc", leaving "a".
            Select(t.memo->Core(), 1, 3);
            t.memo->CutToClipboard();
        }) << 1 << QByteArray("a");
        QTest::newRow("Paste with text on the clipboard") << QByteArray("ac") << Action([](TestMemo& t) {
            SetClipboardText(QStringLiteral("b"));
            Select(t.memo->Core(), 1, 1);
            t.memo->PasteFromClipboard();
        }) << 1 << QByteArray("abc");
        QTest::newRow("assigning another text") << QByteArray("ab") << Action([](TestMemo& t) {
            t.memo->SetText("cd\r\nef");
        }) << 1 << QByteArray("cd\r\nef");
        QTest::newRow("assigning the empty text") << QByteArray("ab") << Action([](TestMemo& t) {
            t.memo->SetText("");
        }) << 1 << QByteArray("");

        // What raises nothing.
        QTest::newRow("Clear") << QByteArray("ab") << Action([](TestMemo& t) { t.memo->Clear(); }) << 0
                               << QByteArray("");
        // The explicit length keeps the zero byte, so "the same text" is judged over all six
        // bytes.
        QTest::newRow("assigning the text already held") << QByteArray("a\r\nb\0c", 6) << Action([](TestMemo& t) {
            t.memo->SetText(std::string("a\r\nb\0c", 6));
        }) << 0 << QByteArray("a\r\nb\0c", 6);
        QTest::newRow("assigning the empty text to the empty area") << QByteArray() << Action([](TestMemo& t) {
            t.memo->SetText("");
        }) << 0 << QByteArray();
        QTest::newRow("loading a text read from a file") << QByteArray("ab") << Action([](TestMemo& t) {
            // Load replaces the text but raises no report, unlike SetText.
            t.memo->Load("cd\r\nef");
        }) << 0 << QByteArray("cd\r\nef");
        QTest::newRow("Copy") << QByteArray("abc") << Action([](TestMemo& t) {
            Select(t.memo->Core(), 0, 2);
            t.memo->CopyToClipboard();
            // Both the method and the Ctrl+C shortcut are tried, and neither may report.
            Key(t.edit, Qt::Key_C, Qt::ControlModifier);
        }) << 0 << QByteArray("abc");
        QTest::newRow("Undo with nothing to undo") << QByteArray("ab") << Action([](TestMemo& t) {
            t.memo->Undo();
            Key(t.edit, Qt::Key_Z, Qt::ControlModifier);
        }) << 0 << QByteArray("ab");
        QTest::newRow("Cut with nothing selected") << QByteArray("ab") << Action([](TestMemo& t) {
            t.memo->CutToClipboard();
            Key(t.edit, Qt::Key_X, Qt::ControlModifier);
        }) << 0 << QByteArray("ab");
        QTest::newRow("Paste with no text on the clipboard") << QByteArray("ab") << Action([](TestMemo& t) {
            SetClipboardNoText();
            // With "a" selected, any insertion would replace it, so an unchanged "ab" shows
            // nothing was pasted.
            Select(t.memo->Core(), 0, 1);
            t.memo->PasteFromClipboard();
            // Emptied entirely, so the Ctrl+V shortcut meets an empty clipboard rather than the
            // private format.
            QGuiApplication::clipboard()->clear();
            Key(t.edit, Qt::Key_V, Qt::ControlModifier);
        }) << 0 << QByteArray("ab");
        QTest::newRow("creation") << QByteArray() << Action([](TestMemo& t) {
            // Create keeps the same counter, so any report raised while building, showing or
            // focusing the new area would be counted.
            t.Create();
            QCoreApplication::processEvents();
        }) << 0 << QByteArray();
        QTest::newRow("ClearUndo and reading") << QByteArray("ab\r\ncd") << Action([](TestMemo& t) {
            t.memo->ClearUndo();
            (void)t.memo->Text();
            (void)t.memo->Lines().Count();
            (void)t.memo->Lines()[1];
        }) << 0 << QByteArray("ab\r\ncd");
    }

    // OnChange comes from the text area itself.
    void changeReport()
    {
        CheckChangeReports(*this, changes);
        // sender is checked only when a report came, since otherwise it is still null.
        if (changes)
            QCOMPARE(sender, memo.get());
    }

    void nothingToUndoAfter_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("ClearUndo") << Action([](TestMemo& t) { t.memo->ClearUndo(); }) << QByteArray("abx");
        // Undo first returns "abx" to "ab", and ClearUndo then forgets the step that could redo
        // it.
        QTest::newRow("ClearUndo after an Undo") << Action([](TestMemo& t) {
            t.memo->Undo();
            t.memo->ClearUndo();
        }) << QByteArray("ab");
        QTest::newRow("assigning the text") << Action([](TestMemo& t) { t.memo->SetText("new"); }) << QByteArray("new");
        QTest::newRow("Clear") << Action([](TestMemo& t) { t.memo->Clear(); }) << QByteArray();
    }

    void nothingToUndoAfter()
    {
        QFETCH(Action, action);
        QFETCH(QByteArray, after);
        Start("ab");
        CaretToEnd(memo->Core());
        Type(edit, QStringLiteral("x"));
        action(*this);
        // Zeroed so that a report from the Undo below, by call or by Ctrl+Z, would be caught.
        changes = 0;
        memo->Undo();
        Key(edit, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(Text(), after);
        QCOMPARE(changes, 0);
    }

    void everyByteRoundTrips()
    {
        std::string all;
        // LF is left out, but CR (13) is kept, so the CR LF added below is the only line break:
        // 255 bytes, then CR LF, then 255 bytes.
        for (int b = 0; b < 256; ++b)
            if (b != '\n')
                all += static_cast<char>(b);
        const std::string text = all + "\r\n" + all;
        memo->SetText(text);
        QCOMPARE(Text(), Bytes(text));
        // Two lines, because the lone CR inside each half does not break.
        QCOMPARE(memo->Lines().Count(), std::size_t{2});
        QCOMPARE(Bytes(memo->Lines()[0]), Bytes(all));
        QCOMPARE(Bytes(memo->Lines()[1]), Bytes(all));
    }

    // Only CR LF separates lines; a CR alone stays in its line, an LF alone
    // breaks it.
    void lineBreaksInTheText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("takenOver");   // the string handed over, as Open does
        const struct {
            const char* name;
            QByteArray text;
            QByteArray held;
            int lines;
        } rows[] = {
            {"CR LF", "a\r\nb", "a\r\nb", 2},
            {"lone CR", "a\rb", "a\rb", 1},
            {"CR before CR LF", "a\r\r\nb", "a\r\r\nb", 2},
            {"CR at the end", "a\r", "a\r", 1},
            {"lone LF", "a\nb", "a\r\nb", 2},
            {"LF CR", "a\n\rb", "a\r\n\rb", 2},
        };
        for (const auto& row : rows) {
            // Each row runs twice, once with a named string and once with a temporary, so both
            // SetText paths are covered.
            QTest::addRow("%s, copied", row.name) << row.text << row.held << row.lines << false;
            QTest::addRow("%s, taken over", row.name) << row.text << row.held << row.lines << true;
        }
    }

    void lineBreaksInTheText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, held);
        QFETCH(int, lines);
        QFETCH(bool, takenOver);
        if (takenOver)
            memo->SetText(Std(text));
        else {
            const std::string copied = Std(text);
            memo->SetText(copied);
        }
        QCOMPARE(Text(), held);
        QCOMPARE(memo->Lines().Count(), std::size_t(lines));
        // init leaves the area empty, and each row's text is non-empty, so the first assignment is
        // exactly one change.
        QCOMPARE(changes, 1);
        memo->SetText(Std(text));   // the same text once more is no change
        QCOMPARE(changes, 1);
        // Assigning the held form, for example "a\r\nb" after "a\nb", is no change either, because
        // the comparison is against the held text.
        memo->SetText(Std(held));
        QCOMPARE(changes, 1);
    }

    void lines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::newRow("empty") << QByteArray() << QList<QByteArray>{};
        QTest::newRow("one line") << QByteArray("abc") << QList<QByteArray>{"abc"};
        // A final CR LF ends the last line rather than starting an empty one, so "abc\r\n" is one
        // line and "abc\r\n\r\n" is two.
        QTest::newRow("trailing CR LF") << QByteArray("abc\r\n") << QList<QByteArray>{"abc"};
        QTest::newRow("only CR LF") << QByteArray("\r\n") << QList<QByteArray>{""};
        QTest::newRow("two trailing CR LF") << QByteArray("abc\r\n\r\n") << QList<QByteArray>{"abc", ""};
        QTest::newRow("empty lines first") << QByteArray("\r\n\r\nabc") << QList<QByteArray>{"", "", "abc"};
        QTest::newRow("empty lines between") << QByteArray("a\r\n\r\n\r\nb") << QList<QByteArray>{"a", "", "", "b"};
        // A line of 1000000 bytes comes back whole.
        QTest::newRow("a line of a million characters")
            << QByteArray(1000000, 'x').append("\r\nend") << QList<QByteArray>{QByteArray(1000000, 'x'), "end"};
    }

    void lines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, lines);
        memo->SetText(Std(text));
        QCOMPARE(memo->Lines().Count(), std::size_t(lines.size()));
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(Bytes(memo->Lines()[std::size_t(i)]), lines.at(i));
        // Indexing one past the last line throws, which for the empty text means index 0.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, memo->Lines()[std::size_t(lines.size())]);
    }

    // Reading the lines in order, editing, and reading again sees the edit.
    void linesFollowEdits()
    {
        Start("a\r\nb\r\nc");
        QCOMPARE(Bytes(memo->Lines()[0]), QByteArray("a"));
        QCOMPARE(Bytes(memo->Lines()[1]), QByteArray("b"));
        Select(memo->Core(), 2, 2);
        Key(edit, Qt::Key_Return);
        QCOMPARE(memo->Lines().Count(), std::size_t{4});
        QCOMPARE(Bytes(memo->Lines()[1]), QByteArray(""));
        QCOMPARE(Bytes(memo->Lines()[2]), QByteArray("b"));
        QCOMPARE(Bytes(memo->Lines()[3]), QByteArray("c"));
    }

};

QTEST_MAIN(TestMemo)
#include "tst_tmemo.moc"

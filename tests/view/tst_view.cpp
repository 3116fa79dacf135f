// The plain-text view: its buffer and line index, the rules of the edit
// control it keeps (change reports, one-level undo, what it lets in, Tab),
// caret and selection by keyboard and mouse, scrolling, the context menu,
// input methods, drag and drop, focus looks and screen-reader access.

#include "tests/support/Input.h"
#include "toolkit/view/TextBuffer.h"
#include "toolkit/view/TextView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStyleHints>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

// Qt Test suite for the plain-text view and its text buffer. Before each test, init builds a fresh
// window holding a TextView and a QLineEdit, gives the view focus and routes the view's change
// callback into the `changes` counter; cleanup destroys the window afterwards. Data-driven tests
// carry an Action, a function taking the fixture, through the test table so one row can perform
// any sequence of steps on the view. The row then compares the number of reports counted and the
// resulting bytes. Start must run before a test's own steps so that text, caret and counter begin
// from known values, and the pixel helpers grab the viewport to check what was painted.
class TestView;
using Action = std::function<void(TestView&)>;
// Registers the std::function type with the meta-type system, which QTest::addColumn<Action> and
// QFETCH need to store and fetch it through QVariant.
Q_DECLARE_METATYPE(Action)

namespace {

// How many pixels of the widget differ from its background.
int Ink(QWidget* w)
{
    // Grabs the widget's current rendering, so the count reflects what is painted now, including
    // focus-dependent looks.
    const QImage image = w->grab().toImage();
    const QColor base = w->palette().color(QPalette::Base);
    // Compares every pixel exactly against the Base palette colour; a result of zero means nothing
    // but background was painted.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != base)
                ++n;
    return n;
}

// How many pixels of the widget have the colour.
int Pixels(QWidget* w, const QColor& colour)
{
    // Counts exact matches only, so blended edge pixels of the colour are not counted; tests
    // therefore compare against loose thresholds or zero.
    const QImage image = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                ++n;
    return n;
}

}  // namespace

// Test fixture and test object in one: the public members are state shared between init, the
// helpers and the Action lambdas, and the private slots are the tests Qt Test runs in declaration
// order.
class TestView : public QObject {
    Q_OBJECT

public:
    // Owns the whole widget tree; the view and the line edit are children of its layout and die
    // with it.
    std::unique_ptr<QWidget> window;
    // Non-owning; valid only between init and cleanup.
    TextView* view = nullptr;
    // A second focusable widget, used to take focus away from the view and to check Tab order.
    QLineEdit* other = nullptr;
    // Incremented by the view's changed callback; tests compare it with the number of change
    // reports an action should raise.
    int changes = 0;

    // Requires init to have run. Sets the text, collapses the selection to one caret position,
    // then zeroes the counter so only the test's own steps are counted.
    void Start(const QByteArray& text, qint64 caret = 0)
    {
        view->SetText(Std(text));
        view->SetSelection(caret, caret);
        changes = 0;
    }

    // Returns the buffer as a QByteArray so QCOMPARE prints readable bytes on a mismatch.
    QByteArray Text() const { return Bytes(view->Text()); }
    // Offsets the point 1 px right and 2 px down from the character's top-left corner, so a click
    // lands inside that character's cell and not on its boundary with the previous character or
    // the line above.
    QPoint At(qint64 pos) const { return view->CharacterRect(pos).topLeft().toPoint() + QPoint(1, 2); }

private slots:
    void initTestCase()
    {
        // A blink long enough never to hide the caret in the middle of a test.
        QGuiApplication::styleHints()->setCursorFlashTime(4000);
    }

    // A new window for every test keeps text, focus, scroll and undo state from leaking between
    // tests.
    void init()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        view = new TextView;
        view->setFont(QFont(QStringLiteral("Courier New"), 10));
        other = new QLineEdit;
        layout->addWidget(view);
        layout->addWidget(other);
        window->resize(400, 260);
        window->show();
        // Key and focus events reach the view only once the window is exposed and active, so both
        // waits must pass before any test step.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        view->setFocus();
        // Installed after setup so that building the window raises no counted reports.
        view->changed = [this] { ++changes; };
        // Paste tests rely on starting with an empty clipboard unless they fill it themselves.
        QGuiApplication::clipboard()->clear();
        changes = 0;
    }

    void cleanup()
    {
        // Deleting the window deletes the view and the line edit with it; the raw pointer is then
        // cleared so it is not left dangling.
        window.reset();
        view = nullptr;
    }

    // ---- the buffer

    // Random edits checked against a plain string: text, line starts and
    // the positions a screen reader counts, wherever the gap happens to be;
    // with the line index cut as the editor cuts it and cut small.
    void bufferFollowsEdits_data()
    {
        QTest::addColumn<qint64>("linesPerBlock");
        QTest::addColumn<qint64>("blockSpan");
        // A default-constructed shape gives the block sizes the view itself uses.
        const TextBuffer::IndexShape editor;
        QTest::newRow("the editor's blocks") << editor.linesPerBlock << editor.blockSpan;
        QTest::newRow("blocks of a few lines") << qint64(3) << editor.blockSpan;
        // Tiny blocks split even short texts into many index blocks, exercising block boundaries
        // on almost every edit.
        QTest::newRow("blocks of a few bytes") << qint64(64) << qint64(20);
    }

    void bufferFollowsEdits()
    {
        QFETCH(qint64, linesPerBlock);
        QFETCH(qint64, blockSpan);
        // The buffer is built with the row's index shape, and std::string model is edited in step
        // with it as the reference.
        TextBuffer b({linesPerBlock, blockSpan});
        std::string model = "first\r\nsecond\r\n\r\nthird";
        b.SetText(model);
        // A fixed seed makes every run perform the same 2000 edits, so a failure reproduces.
        QRandomGenerator random(5);
        // The pieces mix plain text, CR LF pairs, a lone CR and runs of breaks, so edits keep
        // creating and removing line starts.
        const char* pieces[] = {"x", "\r\n", "ab\r\ncd", "\r\n\r\n", "\r", "long piece of text"};
        for (int round = 0; round < 2000; ++round) {
            const qint64 size = static_cast<qint64>(model.size());
            // Two rounds in three insert; an empty model always inserts, since removal needs at
            // least one byte.
            if (random.bounded(3) != 0 || size == 0) {
                qint64 at = random.bounded(static_cast<int>(size + 1));
                // Keeps inserts from landing between CR and LF: in "a\r\nb" position 2 is the LF
                // after a CR, so the insert moves back to 1, before the CR.
                if (at > 0 && at < size && model[at] == '\n' && model[at - 1] == '\r')
                    --at;
                const std::string piece = pieces[random.bounded(6)];
                b.Insert(at, piece);
                model.insert(static_cast<std::size_t>(at), piece);
            } else {
                // The start lies in 0..size-1 and the length in 1..8, clipped so the range never
                // runs past the end.
                qint64 at = random.bounded(static_cast<int>(size));
                qint64 n = std::min<qint64>(random.bounded(8) + 1, size - at);
                // A removal starting on the LF of a pair starts one earlier, on its CR; the length
                // stays the same, so the end also moves back one.
                if (at > 0 && model[at] == '\n' && model[at - 1] == '\r')
                    --at;
                // A removal ending between CR and LF takes the LF as well: in "ab\r\ncd" with
                // start 1 and length 2, byte 3 is the pair's LF, so the length becomes 3.
                if (at + n < size && model[at + n] == '\n' && model[at + n - 1] == '\r')
                    ++n;
                b.Remove(at, n);
                model.erase(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
            }
            // The full comparison is costly, so it runs only every 50th round, including the
            // first.
            if (round % 50 != 0)
                continue;
            QCOMPARE(Bytes(b.Text()), Bytes(model));
            // Reference line starts are 0 plus one past each LF, so a trailing break yields an
            // empty last line.
            std::vector<qint64> starts{0};
            for (std::size_t i = 0; i < model.size(); ++i)
                if (model[i] == '\n')
                    starts.push_back(static_cast<qint64>(i) + 1);
            QCOMPARE(b.LineCount(), static_cast<qint64>(starts.size()));
            for (qint64 line = 0; line < b.LineCount(); ++line) {
                QCOMPARE(b.LineStart(line), starts[static_cast<std::size_t>(line)]);
                // The end of each line must map back to that same line, not to the next one.
                QCOMPARE(b.LineOf(b.LineEnd(line)), line);
                // Converting a line end to a character offset and back must return the same byte
                // position; this is the mapping screen-reader positions depend on.
                const qint64 offset = b.CharOffset(b.LineEnd(line));
                QCOMPARE(b.PositionOfCharOffset(offset), b.LineEnd(line));
            }
        }
        QVERIFY(b.Equals(model));
    }

    // A string taken over keeps its spare room for edits past the gap, and
    // one without any grows as any other.
    void bufferGrowsPastTheGap_data()
    {
        QTest::addColumn<int>("spare");
        // A 4 MiB reservation leaves the adopted string spare capacity beyond its contents.
        QTest::newRow("string with room to spare") << (4 << 20);
        QTest::newRow("string without") << 0;
    }

    void bufferGrowsPastTheGap()
    {
        QFETCH(int, spare);
        std::string text = "first\r\nsecond";
        text.reserve(text.size() + static_cast<std::size_t>(spare));
        std::string model = text;
        TextBuffer b;
        // Adopt takes over the string itself, so any reserved capacity comes along with it.
        b.Adopt(std::move(text));
        const std::string piece = std::string(300'000, 'x') + "\r\n";
        // The list is built once before the loop, so its third position is the starting length,
        // 13; the model receives the same three positions, so both stay comparable.
        for (const qint64 at : {qint64(3), qint64(0), b.Length()}) {
            b.Insert(at, piece);
            model.insert(static_cast<std::size_t>(at), piece);
        }
        QVERIFY(b.Equals(model));
        // The original break plus one in each of the three pieces gives four breaks and so five
        // lines.
        QCOMPARE(b.LineCount(), qint64(5));
        // Each line must start one byte past the first LF found from the previous line's start.
        for (qint64 line = 1; line < b.LineCount(); ++line)
            QCOMPARE(b.LineStart(line), qint64(model.find('\n', static_cast<std::size_t>(b.LineStart(line - 1))) + 1));
    }

    void normalised_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("textLines");
        // An empty text still has one (empty) line but no text lines; LineCount counts a final
        // empty line and TextLineCount does not.
        QTest::newRow("empty") << QByteArray() << QByteArray() << 1 << 0;
        QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArray("a\r\nb") << 2 << 2;
        QTest::newRow("trailing CR LF") << QByteArray("a\r\n") << QByteArray("a\r\n") << 2 << 1;
        // A CR not followed by LF is kept as an ordinary byte and starts no line.
        QTest::newRow("lone CR stays in its line") << QByteArray("a\rb") << QByteArray("a\rb") << 1 << 1;
        // Each lone LF is stored as CR LF, so "a\nb\n" grows by two bytes.
        QTest::newRow("lone LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n") << 3 << 2;
        // The LF gains a CR in front of it while the trailing lone CR stays as it is, giving two
        // lines.
        QTest::newRow("LF CR") << QByteArray("\n\r") << QByteArray("\r\n\r") << 2 << 2;
        // The explicit length 3 keeps the NUL, which a plain literal constructor would treat as
        // the end of the string.
        QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3) << 1 << 1;
    }

    void normalised()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, held);
        QFETCH(int, lines);
        QFETCH(int, textLines);
        TextBuffer b;
        b.SetText(Std(text));
        QCOMPARE(Bytes(b.Text()), held);
        QCOMPARE(b.LineCount(), qint64(lines));
        QCOMPARE(b.TextLineCount(), qint64(textLines));
    }

    // ---- the rules of the edit control

    // Each row is one thing done to the view, with the number of change
    // reports it raises and the text it leaves.
    void changeReport_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("reports");
        QTest::addColumn<QByteArray>("after");

        QTest::newRow("typing") << QByteArray("ab") << Action([](TestView& t) {
            t.view->SetSelection(2, 2);
            Type(t.view, QStringLiteral("c"));
        }) << 1 << QByteArray("abc");
        QTest::newRow("Enter") << QByteArray("ab") << Action([](TestView& t) {
            t.view->SetSelection(1, 1);
            Key(t.view, Qt::Key_Return);
        }) << 1 << QByteArray("a\r\nb");
        // Shift+Enter inserts the same CR LF as Enter, not some other kind of break.
        QTest::newRow("Shift+Enter breaks the line like Enter") << QByteArray("ab") << Action([](TestView& t) {
            t.view->SetSelection(1, 1);
            Key(t.view, Qt::Key_Return, Qt::ShiftModifier);
        }) << 1 << QByteArray("a\r\nb");
        QTest::newRow("keypad Enter") << QByteArray("ab") << Action([](TestView& t) {
            t.view->SetSelection(1, 1);
            Key(t.view, Qt::Key_Enter, Qt::KeypadModifier);
        }) << 1 << QByteArray("a\r\nb");
        // In "a\r\nb" position 3 is just after the pair, so one Backspace removes both bytes with
        // one report.
        QTest::newRow("Backspace takes a whole CR LF") << QByteArray("a\r\nb") << Action([](TestView& t) {
            t.view->SetSelection(3, 3);
            Key(t.view, Qt::Key_Backspace);
        }) << 1 << QByteArray("ab");
        QTest::newRow("Delete takes a whole CR LF") << QByteArray("a\r\nb") << Action([](TestView& t) {
            t.view->SetSelection(1, 1);
            Key(t.view, Qt::Key_Delete);
        }) << 1 << QByteArray("ab");
        // From the end of "one two" the previous word and nothing else is removed, leaving the
        // space.
        QTest::newRow("Ctrl+Backspace") << QByteArray("one two") << Action([](TestView& t) {
            t.view->SetSelection(7, 7);
            Key(t.view, Qt::Key_Backspace, Qt::ControlModifier);
        }) << 1 << QByteArray("one ");
        // Replacing "a" with the same letter still counts as one edit, even though the text comes
        // out unchanged.
        QTest::newRow("typing over a selection the same letter") << QByteArray("abc") << Action([](TestView& t) {
            t.view->SetSelection(0, 1);
            Type(t.view, QStringLiteral("a"));
        }) << 1 << QByteArray("abc");
        QTest::newRow("Ctrl+X") << QByteArray("abc") << Action([](TestView& t) {
            t.view->SetSelection(0, 1);
            Key(t.view, Qt::Key_X, Qt::ControlModifier);
        }) << 1 << QByteArray("bc");
        // Pasted LF, CR LF and lone CR all come in as CR LF, unlike SetText, which keeps a lone
        // CR; the whole paste over the selection raises one report.
        QTest::newRow("Ctrl+V of several lines over a selection") << QByteArray("abc") << Action([](TestView& t) {
            QGuiApplication::clipboard()->setText(QStringLiteral("1\n2\r\n3\r4"));
            t.view->SetSelection(1, 2);
            Key(t.view, Qt::Key_V, Qt::ControlModifier);
        }) << 1 << QByteArray("a1\r\n2\r\n3\r\n4c");
        QTest::newRow("Ctrl+Z") << QByteArray("ab") << Action([](TestView& t) {
            t.view->SetSelection(2, 2);
            Type(t.view, QStringLiteral("c"));
            // The counter is reset after typing so that only the undo's report is compared.
            t.changes = 0;
            Key(t.view, Qt::Key_Z, Qt::ControlModifier);
        }) << 1 << QByteArray("ab");
        QTest::newRow("input method commit") << QByteArray("ab") << Action([](TestView& t) {
            t.view->SetSelection(2, 2);
            Commit(t.view, QString::fromUtf8("ż"));
        }) << 1 << QByteArray("ab\xBF");
        QTest::newRow("dropping text") << QByteArray("ab") << Action([](TestView& t) {
            Drop(t.view->viewport(), t.At(1), QStringLiteral("xy"));
        }) << 1 << QByteArray("axyb");
        // Insert switches to overwrite: the first three letters each replace one byte and the
        // fourth is appended, one report per key.
        QTest::newRow("overwrite mode") << QByteArray("abc") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Insert);
            Type(t.view, QStringLiteral("XYZW"));
        }) << 4 << QByteArray("XYZW");

        // Replacing the text from code raises no report.
        QTest::newRow("replacing the text") << QByteArray("ab") << Action([](TestView& t) {
            t.view->SetText("cd");
        }) << 0 << QByteArray("cd");
        QTest::newRow("Copy") << QByteArray("abc") << Action([](TestView& t) {
            t.view->SetSelection(0, 2);
            t.view->Copy();
            // Ctrl+Insert is the other copy shortcut; neither it nor Ctrl+C changes the text.
            Key(t.view, Qt::Key_C, Qt::ControlModifier);
            Key(t.view, Qt::Key_Insert, Qt::ControlModifier);
        }) << 0 << QByteArray("abc");
        QTest::newRow("moving and selecting") << QByteArray("ab\r\ncd") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Right);
            Key(t.view, Qt::Key_Down, Qt::ShiftModifier);
            Key(t.view, Qt::Key_End);
            Key(t.view, Qt::Key_A, Qt::ControlModifier);
            QTest::mouseClick(t.view->viewport(), Qt::LeftButton, {}, t.At(1));
        }) << 0 << QByteArray("ab\r\ncd");
        // A 300-character first line and 100 breaks give both scroll bars a range to move in.
        QTest::newRow("scrolling") << QByteArray(300, 'x').append(QByteArray("\r\n").repeated(100)) << Action([](TestView& t) {
            t.view->verticalScrollBar()->setValue(50);
            t.view->horizontalScrollBar()->setValue(100);
        }) << 0 << QByteArray(300, 'x').append(QByteArray("\r\n").repeated(100));
        QTest::newRow("Undo with nothing to undo") << QByteArray("ab") << Action([](TestView& t) {
            t.view->Undo();
            Key(t.view, Qt::Key_Z, Qt::ControlModifier);
        }) << 0 << QByteArray("ab");
        // Cut with an empty selection, Backspace at position 0 and Delete at the end each have
        // nothing to remove and must raise no report.
        QTest::newRow("Cut, Delete and Backspace with nothing to take") << QByteArray("ab") << Action([](TestView& t) {
            t.view->Cut();
            Key(t.view, Qt::Key_X, Qt::ControlModifier);
            Key(t.view, Qt::Key_Backspace);
            t.view->SetSelection(2, 2);
            Key(t.view, Qt::Key_Delete);
        }) << 0 << QByteArray("ab");
        QTest::newRow("Paste with no text on the clipboard") << QByteArray("ab") << Action([](TestView& t) {
            // A clipboard holding only a custom MIME type and no text, and then an empty one, must
            // leave the selection untouched.
            auto* data = new QMimeData;
            data->setData(QStringLiteral("application/x-kartolin-test"), "x");
            QGuiApplication::clipboard()->setMimeData(data);
            t.view->SetSelection(0, 1);
            t.view->Paste();
            QGuiApplication::clipboard()->clear();
            Key(t.view, Qt::Key_V, Qt::ControlModifier);
        }) << 0 << QByteArray("ab");
        // Tab and Shift+Tab move focus away instead of inserting anything.
        QTest::newRow("Tab and Shift+Tab") << QByteArray("ab") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Tab);
            Key(t.view, Qt::Key_Backtab, Qt::ShiftModifier);
        }) << 0 << QByteArray("ab");
        QTest::newRow("Ctrl+Y and Ctrl+Shift+Z") << QByteArray("ab") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Y, Qt::ControlModifier);
            Key(t.view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        }) << 0 << QByteArray("ab");
        QTest::newRow("control keys type nothing") << QByteArray("ab") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Escape);
            Key(t.view, Qt::Key_B, Qt::ControlModifier);
            Key(t.view, Qt::Key_F5);
        }) << 0 << QByteArray("ab");
        // A preview followed by an empty input-method event cancels the composition; neither event
        // changes the stored text.
        QTest::newRow("an input method preview") << QByteArray("ab") << Action([](TestView& t) {
            QInputMethodEvent preview(QString::fromUtf8("ź"), {});
            QApplication::sendEvent(t.view, &preview);
            QInputMethodEvent cancel;
            QApplication::sendEvent(t.view, &cancel);
        }) << 0 << QByteArray("ab");
        // A target inside the selected range 1..3 is a no-op with no report.
        QTest::newRow("moving the selection into itself") << QByteArray("abcd") << Action([](TestView& t) {
            t.view->SetSelection(1, 3);
            t.view->MoveSelection(2);
        }) << 0 << QByteArray("abcd");
        QTest::newRow("moving the selection") << QByteArray("abcd") << Action([](TestView& t) {
            t.view->SetSelection(1, 3);
            // Selection 1..3 is "bc"; moving it to 0 gives "bc" + "a" + "d" as one edit.
            t.view->MoveSelection(0);
        }) << 1 << QByteArray("bcad");
    }

    void changeReport()
    {
        QFETCH(QByteArray, start);
        QFETCH(Action, action);
        QFETCH(int, reports);
        QFETCH(QByteArray, after);
        Start(start);
        action(*this);
        // The count is checked both before and after processing pending events, so a report that
        // arrives late through the event loop is caught as well.
        QCOMPARE(changes, reports);
        QCoreApplication::processEvents();
        QCOMPARE(changes, reports);
        QCOMPARE(Text(), after);
    }

    void undoHasOneLevel()
    {
        Start("ab", 2);
        // Two typed letters raise two reports, but they undo together as one step.
        Type(view, QStringLiteral("cd"));
        view->Undo();
        QCOMPARE(Text(), QByteArray("ab"));
        Key(view, Qt::Key_Left);   // a caret move is no edit
        // Undo right after an Undo brings the edit back, so Undo toggles between the last two
        // states.
        view->Undo();
        QCOMPARE(Text(), QByteArray("abcd"));
        Key(view, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(Text(), QByteArray("ab"));
        // Two reports for typing and one each for the Undo, the second Undo and Ctrl+Z.
        QCOMPARE(changes, 2 + 3);

        // An edit after an Undo is the new last edit.
        Start("", 0);
        Type(view, QStringLiteral("a"));
        Key(view, Qt::Key_Return);
        Type(view, QStringLiteral("b"));
        // The "b" typed after Enter is its own step, so Undo leaves the break in place.
        view->Undo();
        QCOMPARE(Text(), QByteArray("a\r\n"));
        Type(view, QStringLiteral("c"));
        view->Undo();
        // After "c" is typed, the first Undo removes it and the second brings it back; the earlier
        // "b" is out of reach.
        view->Undo();
        QCOMPARE(Text(), QByteArray("a\r\nc"));
    }

    // Typing, Backspaces and Deletes next to each other are each one step.
    void undoStepGroups_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QByteArray>("undone");
        // "bc" is replaced by "xyz" to give "axyzd"; one Undo restores "abcd", so the replacement
        // and the typing after it form one step.
        QTest::newRow("typing over a selection and on") << Action([](TestView& t) {
            t.view->SetSelection(1, 3);
            Type(t.view, QStringLiteral("xyz"));
        }) << QByteArray("abcd");
        QTest::newRow("Backspaces") << Action([](TestView& t) {
            t.view->SetSelection(4, 4);
            Key(t.view, Qt::Key_Backspace);
            Key(t.view, Qt::Key_Backspace);
        }) << QByteArray("abcd");
        QTest::newRow("Deletes") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Delete);
            Key(t.view, Qt::Key_Delete);
        }) << QByteArray("abcd");
        // A Backspace after typing is a separate step: Undo restores "abcde", not "abcd".
        QTest::newRow("a Backspace after typing") << Action([](TestView& t) {
            t.view->SetSelection(4, 4);
            Type(t.view, QStringLiteral("e"));
            Key(t.view, Qt::Key_Backspace);
        }) << QByteArray("abcde");
        QTest::newRow("moving text forwards") << Action([](TestView& t) {
            t.view->SetSelection(0, 1);
            // "a" moved to position 3 gives "bcad"; one Undo reverts the whole move.
            t.view->MoveSelection(3);
            QCOMPARE(t.Text(), QByteArray("bcad"));
        }) << QByteArray("abcd");
    }

    void undoStepGroups()
    {
        QFETCH(Action, action);
        QFETCH(QByteArray, undone);
        Start("abcd");
        action(*this);
        view->Undo();
        QCOMPARE(Text(), undone);
    }

    void nothingToUndoAfter()
    {
        Start("ab", 2);
        Type(view, QStringLiteral("x"));
        // After ClearUndo nothing is undoable, and SetText likewise leaves nothing to undo, so
        // Undo afterwards keeps "new".
        view->ClearUndo();
        QVERIFY(!view->CanUndo());
        Type(view, QStringLiteral("y"));
        view->SetText("new");
        view->Undo();
        QCOMPARE(Text(), QByteArray("new"));
    }

    // What shows is what is stored: whatever Windows-1250 lacks is "?".
    void letsInWhatCanBeStored_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("Polish letters and the euro") << QString::fromUtf8("ąŁ€") << QByteArray("\xB9\xA3\x80");
        QTest::newRow("a letter it lacks") << QString::fromUtf8("Ā") << QByteArray("?");
        // A character outside the basic plane is a surrogate pair in UTF-16, yet it becomes a
        // single "?".
        QTest::newRow("outside the basic plane") << QString::fromUtf8("😀") << QByteArray("?");
        // Typing the symbol the view draws for NUL stores "?", never a NUL byte.
        QTest::newRow("the symbol the view shows for NUL") << QString(QChar(0x2400)) << QByteArray("?");
    }

    // The same text enters by typing, input-method commit, paste and drop, each into an emptied
    // view, and every route must store the same bytes.
    void letsInWhatCanBeStored()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, stored);
        Type(view, text);
        QCOMPARE(Text(), stored);
        view->SetText("");
        Commit(view, text);
        QCOMPARE(Text(), stored);
        view->SetText("");
        QGuiApplication::clipboard()->setText(text);
        view->Paste();
        QCOMPARE(Text(), stored);
        view->SetText("");
        Drop(view->viewport(), At(0), text);
        QCOMPARE(Text(), stored);
    }

    // Every byte goes out to the clipboard and comes back whole.
    void everyByteRoundTripsThroughTheClipboard()
    {
        // All 254 bytes other than CR and LF, then one CR LF, then the same run again, so the text
        // has exactly one line break.
        std::string all;
        for (int b = 0; b < 256; ++b)
            if (b != '\n' && b != '\r')
                all += static_cast<char>(b);
        all += "\r\n" + all;
        Start(Bytes(all));
        view->SelectAll();
        view->Copy();
        // With the caret at the end, the paste appends the copied text, so the result is the text
        // twice.
        view->SetSelection(view->Buffer().Length(), view->Buffer().Length());
        view->Paste();
        QCOMPARE(Text(), Bytes(all + all));
    }

    void tabMovesTheFocus()
    {
        Start("ab", 1);
        Key(view, Qt::Key_Tab);
        QVERIFY(other->hasFocus());
        // Shift+Tab from the line edit brings focus back to the view, and neither key changes the
        // text.
        Key(other, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(view->hasFocus());
        QCOMPARE(Text(), QByteArray("ab"));
    }

    // ---- caret and selection

    // Caret (and anchor) after keys, from a caret placed in the text:
    //   one two\r\n  (0..7, break 7..9)
    //   x\r\n        (9..10, break 10..12)
    //   three four   (12..22)
    void keyboard_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<qint64>("anchor");
        QTest::addColumn<qint64>("caret");
        // Each entry packs modifiers and key code into one int; keyboard() splits them apart with
        // the modifier mask.
        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        using L = QList<int>;
        QTest::newRow("Right steps over CR LF") << qint64(7) << L{Qt::Key_Right} << qint64(9) << qint64(9);
        QTest::newRow("Left steps over CR LF") << qint64(9) << L{Qt::Key_Left} << qint64(7) << qint64(7);
        QTest::newRow("Left at the start") << qint64(0) << L{Qt::Key_Left} << qint64(0) << qint64(0);
        QTest::newRow("Home") << qint64(15) << L{Qt::Key_Home} << qint64(12) << qint64(12);
        QTest::newRow("End") << qint64(12) << L{Qt::Key_End} << qint64(22) << qint64(22);
        QTest::newRow("Ctrl+Home") << qint64(15) << L{ctrl | Qt::Key_Home} << qint64(0) << qint64(0);
        QTest::newRow("Ctrl+End") << qint64(1) << L{ctrl | Qt::Key_End} << qint64(22) << qint64(22);
        QTest::newRow("Ctrl+Right") << qint64(1) << L{ctrl | Qt::Key_Right} << qint64(4) << qint64(4);
        // Two presses from 4 end at 9, the start of "x" on the next line.
        QTest::newRow("Ctrl+Right to the next line") << qint64(4) << L{ctrl | Qt::Key_Right, ctrl | Qt::Key_Right}
                                                     << qint64(9) << qint64(9);
        QTest::newRow("Ctrl+Left") << qint64(6) << L{ctrl | Qt::Key_Left} << qint64(4) << qint64(4);
        QTest::newRow("Ctrl+Left over a line break") << qint64(12) << L{ctrl | Qt::Key_Left} << qint64(9) << qint64(9);
        // Column 5 does not exist on the one-character line, so the first Down stops at its end,
        // 10; the second Down returns to column 5 of line three, 12 + 5 = 17.
        QTest::newRow("Down keeps the column") << qint64(5) << L{Qt::Key_Down, Qt::Key_Down} << qint64(17) << qint64(17);
        QTest::newRow("Up on the first line stays") << qint64(3) << L{Qt::Key_Up} << qint64(3) << qint64(3);
        QTest::newRow("Shift+Right") << qint64(1) << L{shift | Qt::Key_Right, shift | Qt::Key_Right} << qint64(1) << qint64(3);
        QTest::newRow("Shift+End then Shift+Home") << qint64(14) << L{shift | Qt::Key_End, shift | Qt::Key_Home}
                                                   << qint64(14) << qint64(12);
        QTest::newRow("Ctrl+Shift+Right") << qint64(0) << L{ctrl | shift | Qt::Key_Right} << qint64(0) << qint64(4);
        QTest::newRow("Ctrl+Shift+End") << qint64(4) << L{ctrl | shift | Qt::Key_End} << qint64(4) << qint64(22);
        // From column 2 of the first line, Shift+Down clamps to 10, the end of "x", and keeps the
        // anchor at 2.
        QTest::newRow("Shift+Down") << qint64(2) << L{shift | Qt::Key_Down} << qint64(2) << qint64(10);
        QTest::newRow("Left ends a selection at its start") << qint64(1) << L{shift | Qt::Key_Right, Qt::Key_Left}
                                                             << qint64(1) << qint64(1);
        QTest::newRow("Right ends a selection at its end") << qint64(3) << L{shift | Qt::Key_Left, Qt::Key_Right}
                                                            << qint64(3) << qint64(3);
        QTest::newRow("Ctrl+A") << qint64(5) << L{ctrl | Qt::Key_A} << qint64(0) << qint64(22);
        // The text is shorter than a page, so Page Down lands on the last line at the same column:
        // 12 + 2 = 14.
        QTest::newRow("Page Down to the last line") << qint64(2) << L{Qt::Key_PageDown} << qint64(14) << qint64(14);
        // From column 3 of the last line, Page Up reaches the first line at column 3 and keeps the
        // anchor at 15.
        QTest::newRow("Shift+Page Up") << qint64(15) << L{shift | Qt::Key_PageUp} << qint64(15) << qint64(3);
    }

    void keyboard()
    {
        QFETCH(qint64, from);
        QFETCH(QList<int>, keys);
        QFETCH(qint64, anchor);
        QFETCH(qint64, caret);
        Start("one two\r\nx\r\nthree four", from);
        for (int k : keys)
            Key(view, Qt::Key(k & ~Qt::KeyboardModifierMask), Qt::KeyboardModifiers(k & Qt::KeyboardModifierMask));
        QCOMPARE(view->Anchor(), anchor);
        QCOMPARE(view->Caret(), caret);
        // Caret moves and selections must raise no change reports.
        QCOMPARE(changes, 0);
    }

    void pagesMoveByAScreen()
    {
        QByteArray text;
        // 500 numbered lines, each ending in a break, give 501 lines, the last one empty.
        for (int i = 0; i < 500; ++i)
            text += QByteArray::number(i) + "\r\n";
        Start(text);
        // The page size is whatever the current viewport height allows, so the test holds at any
        // font size.
        const int page = view->VisibleLines();
        Key(view, Qt::Key_PageDown);
        QCOMPARE(view->Buffer().LineOf(view->Caret()), qint64(page));
        QCOMPARE(view->FirstVisibleLine(), qint64(page));
        Key(view, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(view->FirstVisibleLine() + page > 500);
        Key(view, Qt::Key_PageUp);
        QCOMPARE(view->Buffer().LineOf(view->Caret()), qint64(500 - page));
    }

    void mouse()
    {
        // Positions: "alpha" 0..4, "beta" 6..9, the break at 10..11, "gamma" from 12.
        Start("alpha beta\r\ngamma");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, At(7));
        QCOMPARE(view->Caret(), qint64(7));
        QCOMPARE(view->Anchor(), qint64(7));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, At(14));
        QCOMPARE(view->Anchor(), qint64(7));
        QCOMPARE(view->Caret(), qint64(14));
        // Past the end of a line is its end.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(300, At(0).y()));
        QCOMPARE(view->Caret(), qint64(10));
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, At(8));
        QCOMPARE(view->SelectedBytes(), std::string("beta"));
        // A third click selects the line with its break.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, At(8));
        QCOMPARE(view->SelectedBytes(), std::string("alpha beta\r\n"));
        // Dragging selects.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, At(14));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, At(1));
        QTest::mouseMove(view->viewport(), At(13));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, At(13));
        QCOMPARE(view->Anchor(), qint64(1));
        QCOMPARE(view->Caret(), qint64(13));
        QCOMPARE(changes, 0);
    }

    // Holding the button below the view scrolls it and the selection follows.
    void dragSelectionScrolls()
    {
        QByteArray text;
        for (int i = 0; i < 200; ++i)
            text += "line\r\n";
        Start(text);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, At(2));
        // The move carries the left button as held and sits 40 px below the viewport; it is sent
        // directly, and QTRY waits for the view to keep scrolling on its own.
        QMouseEvent move(QEvent::MouseMove, QPointF(20, view->viewport()->height() + 40), QPointF(), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QTRY_VERIFY(view->FirstVisibleLine() > 5);
        // Release inside the viewport; the anchor stays where the press was and the caret ends far
        // down.
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(20, view->viewport()->height() - 5));
        QCOMPARE(view->Anchor(), qint64(2));
        QVERIFY(view->Buffer().LineOf(view->Caret()) > 5);
    }

    void scrolling()
    {
        QByteArray text;
        for (int i = 0; i < 300; ++i)
            text += QByteArray(400, 'w') + "\r\n";
        Start(text);
        // An angle delta of -120 on y is one wheel notch downwards.
        QWheelEvent down(QPointF(50, 50), view->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &down);
        QVERIFY(view->FirstVisibleLine() > 0);
        // A -120 delta on x scrolls towards the right.
        QWheelEvent right(QPointF(50, 50), view->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(-120, 0),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &right);
        QVERIFY(view->horizontalScrollBar()->value() > 0);
        // The scroll bars reach the last line and the end of the longest one.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QVERIFY(view->FirstVisibleLine() + view->VisibleLines() >= 300);
        // The right edge of position 400, the end of the first line, is recorded before scrolling
        // to compare with afterwards.
        const qreal end = view->CharacterRect(400).right();
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
        // At the horizontal maximum the end of the longest line fits in the viewport and has moved
        // left.
        QVERIFY(view->CharacterRect(400).right() <= view->viewport()->width());
        QVERIFY(view->CharacterRect(400).right() < end);
        QCOMPARE(changes, 0);
    }

    // In a line of a million characters the caret's part is what shows.
    void longLine()
    {
        // Set directly without Start; the 'Z' at the midpoint marks where the caret is placed.
        std::string line(1000000, 'a');
        line[500000] = 'Z';
        view->SetText(line);
        view->SetSelection(500000, 500000);
        const QRectF r = view->CharacterRect(500000);
        // The view must scroll so that the caret's character is inside the viewport.
        QVERIFY(view->viewport()->rect().contains(r.center().toPoint()));
        Type(view, QStringLiteral("x"));
        // The slice around the insert reads 'a', the typed 'x' and the shifted 'Z'.
        QCOMPARE(view->Buffer().Slice(499999, 3), std::string("axZ"));
        QCOMPARE(view->Buffer().Length(), qint64(1000001));
        Key(view, Qt::Key_End);
        QCOMPARE(view->Caret(), qint64(1000001));
        QVERIFY(view->viewport()->rect().contains(view->CaretRect().center()));
    }

    void tabsRunToTheNextStop()
    {
        // Positions: a0, tab 1, b2, break 3..4, tab 5, c6.
        Start("a\tb\r\n\tc");
        const qreal w = view->CharWidth();
        // Tab stops are eight cells apart, so "b" after one character and a tab starts eight cells
        // after "a".
        QCOMPARE(view->CharacterRect(2).left() - view->CharacterRect(0).left(), 8 * w);
        QCOMPARE(view->CharacterRect(6).left() - view->CharacterRect(5).left(), 8 * w);
        // A click in the second half of a tab is after it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          (view->CharacterRect(0).topLeft() + QPointF(6 * w, 2)).toPoint());
        QCOMPARE(view->Caret(), qint64(2));
        // Down keeps the visual column, cell 8, and lands before "c" at 6, not at byte column 2 of
        // the next line.
        Key(view, Qt::Key_Down);
        QCOMPARE(view->Caret(), qint64(6));
    }

    // ---- context menu

    void contextMenu()
    {
        Start("ab", 2);
        // Typing "c" leaves an edit to undo, the selection enables cut, copy and delete, and the
        // clipboard text enables paste.
        Type(view, QStringLiteral("c"));
        view->SetSelection(0, 1);
        QGuiApplication::clipboard()->setText(QStringLiteral("z"));
        QStringList names;
        for (int round = 0; round < 2; ++round) {
            QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(10, 10), view->viewport()->mapToGlobal(QPoint(10, 10)));
            // findChild finds this menu, so each menu is deleted before the next round opens
            // another.
            QApplication::sendEvent(view->viewport(), &open);
            QMenu* menu = view->findChild<QMenu*>();
            QVERIFY(menu);
            names.clear();
            QAction* undo = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator())
                    continue;
                names << a->objectName();
                // Only the first round checks that every action is enabled.
                if (round == 0)
                    QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
                if (a->objectName() == QLatin1String("edit-undo"))
                    undo = a;
            }
            QVERIFY(undo);
            // The first round's Undo removes "c" and the second brings it back, so the text ends
            // as "abc" after three reports: the typing and two undos.
            undo->trigger();
            delete menu;
        }
        QCOMPARE(names, (QStringList{"edit-undo", "edit-cut", "edit-copy", "edit-paste", "edit-delete", "select-all"}));
        QCOMPARE(Text(), QByteArray("abc"));
        QCOMPARE(changes, 3);
    }

    void contextMenuDisablesWhatCannotBeDone()
    {
        // Empty text, no undo step and the clipboard cleared by init leave every action, Select
        // All included, disabled.
        Start("");
        QContextMenuEvent open(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QApplication::sendEvent(view->viewport(), &open);
        QMenu* menu = view->findChild<QMenu*>();
        QVERIFY(menu);
        for (QAction* a : menu->actions())
            QVERIFY2(a->isSeparator() || !a->isEnabled(), qPrintable(a->objectName()));
        delete menu;
    }

    // The captions come from Qt's own translations, so they follow the locale.
    void contextMenuInPolish()
    {
        QTranslator polish;
        // Loading fails if the Polish Qt translations are not installed where QLibraryInfo points.
        QVERIFY(polish.load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        QCoreApplication::installTranslator(&polish);
        QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(10, 10), view->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(view->viewport(), &open);
        QMenu* menu = view->findChild<QMenu*>();
        // The translator can be removed once the menu exists, since its captions were translated
        // when it was built.
        QCoreApplication::removeTranslator(&polish);
        QVERIFY(menu);
        QStringList captions;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                captions << a->text().section(u'\t', 0, 0);
        delete menu;
        QCOMPARE(captions, (QStringList{"&Cofnij", "W&ytnij", "S&kopiuj", "&Wklej", QString::fromUtf8("Usuń"),
                                         "Zaznacz wszystko"}));
    }

    // ---- input methods

    void inputMethodPreview()
    {
        Start("ab", 1);
        // The Cursor attribute at 1 puts the caret after the single preview character.
        QInputMethodEvent preview(QString::fromUtf8("ó"), {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 1, 1)});
        QApplication::sendEvent(view, &preview);
        QCOMPARE(view->Preedit(), QString::fromUtf8("ó"));
        QCOMPARE(Text(), QByteArray("ab"));
        // In a monospaced font the caret after a one-character preview inserted at 1 stands where
        // position 2's cell begins.
        QVERIFY(qAbs(view->CaretRect().left() - view->CharacterRect(2).left()) <= 1);
        Commit(view, QString::fromUtf8("ó"));
        QCOMPARE(view->Preedit(), QString());
        QCOMPARE(Text(), QByteArray("a\xF3" "b"));
        QCOMPARE(changes, 1);
        // The surrounding text reported to input methods is Unicode, not the stored bytes.
        QCOMPARE(view->inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("aób"));
        // The caret sits at 2, after the committed character.
        QCOMPARE(view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
        QVERIFY(view->inputMethodQuery(Qt::ImEnabled).toBool());
    }

    // ---- drag and drop

    // A drop from elsewhere inserts where it lands; a drag within the view
    // moves the text there.
    void dragAndDrop()
    {
        Start("one two three");
        // Text before the move: "one" 0..2, "big" 4..6, "?" 8, "two " 10..13, "three" 14..18.
        Drop(view->viewport(), At(4), QString::fromUtf8("big Ā "));
        QCOMPARE(Text(), QByteArray("one big ? two three"));
        view->SetSelection(10, 14);
        // "two " moved to the end gives "one big ? threetwo ", and the selection follows the moved
        // text.
        view->MoveSelection(19);
        QCOMPARE(Text(), QByteArray("one big ? threetwo "));
        QCOMPARE(view->SelectedBytes(), std::string("two "));
        // One report for the drop and one for the move; Undo then reverts only the move.
        QCOMPARE(changes, 2);
        view->Undo();
        QCOMPARE(Text(), QByteArray("one big ? two three"));
    }

    // ---- looks

    void selectionHiddenWithoutFocus()
    {
        Start("selected text");
        view->SelectAll();
        const QColor highlight = view->palette().color(QPalette::Highlight);
        // A whole line of highlight comes to well over 100 pixels, so the threshold is loose.
        QVERIFY(Pixels(view->viewport(), highlight) > 100);
        other->setFocus();
        // With focus on the line edit, no highlight pixels remain in the viewport.
        QCOMPARE(Pixels(view->viewport(), highlight), 0);
        view->setFocus();
        QVERIFY(Pixels(view->viewport(), highlight) > 100);
    }

    void caretBlinks()
    {
        // A short flash time makes the caret blink within the one-second waits; the default blink
        // set in initTestCase is restored at the end.
        QGuiApplication::styleHints()->setCursorFlashTime(200);
        Start("abc", 1);
        QVERIFY(view->CaretShown());
        QTRY_VERIFY_WITH_TIMEOUT(!view->CaretShown(), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(view->CaretShown(), 1000);
        other->setFocus();
        // Without focus, no caret is shown.
        QVERIFY(!view->CaretShown());
        QGuiApplication::styleHints()->setCursorFlashTime(4000);
    }

    // Control characters show as symbols instead of nothing.
    void controlCharactersShow()
    {
        // The single NUL must paint some ink, while a single space paints none.
        Start(QByteArray("\0", 1));
        other->setFocus();   // no caret in the picture
        QVERIFY(Ink(view->viewport()) > 0);
        view->SetText(" ");
        QCOMPARE(Ink(view->viewport()), 0);
    }

    // ---- screen readers

    void accessibleText()
    {
        // Seven bytes, but six characters for screen readers: the CR LF pair counts as one "\n".
        Start("ab\r\ncd\xB9");
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QVERIFY(iface->state().editable);
        QVERIFY(iface->state().multiLine);
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 6);
        QCOMPARE(text->text(0, 6), QString::fromUtf8("ab\ncdą"));
        int start = 0;
        int end = 0;
        // Byte 4 is "c", character offset 3; its line runs from offset 3 to offset 6.
        QCOMPARE(text->textAtOffset(4, QAccessible::LineBoundary, &start, &end), QString::fromUtf8("cdą"));
        QCOMPARE(start, 3);
        QCOMPARE(end, 6);
        QCOMPARE(text->textAtOffset(1, QAccessible::LineBoundary, &start, &end), QStringLiteral("ab\n"));
        view->SetSelection(4, 4);
        // Byte position 4 maps to character offset 3 because the break counts as one character.
        QCOMPARE(text->cursorPosition(), 3);
        // Character offsets 1 and 4 map back to bytes 1 and 5, since the break before offset 4 is
        // two bytes.
        text->setSelection(0, 1, 4);
        QCOMPARE(view->Anchor(), qint64(1));
        QCOMPARE(view->Caret(), qint64(5));
        QCOMPARE(text->selectionCount(), 1);
    }

    void accessibleEditing()
    {
        Start("ab\r\ncd");
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
        QAccessibleEditableTextInterface* edit = iface->editableTextInterface();
        QVERIFY(edit);
        // Offset 3 is byte 4, just after the break; the "\n" is stored as CR LF and the character
        // the encoding lacks becomes "?".
        edit->insertText(3, QString::fromUtf8("Ā\nx"));
        QCOMPARE(Text(), QByteArray("ab\r\n?\r\nxcd"));
        // Deleting offsets 0..3 removes "ab" and the two-byte break.
        edit->deleteText(0, 3);
        QCOMPARE(Text(), QByteArray("?\r\nxcd"));
        edit->replaceText(0, 1, QStringLiteral("y"));
        QCOMPARE(Text(), QByteArray("y\r\nxcd"));
        // One report for each of the three edit calls.
        QCOMPARE(changes, 3);
    }
};

// Supplies main, creating the application object the widgets need before running every test slot.
QTEST_MAIN(TestView)
#include "tst_view.moc"

// The view of the text area: keys, mouse, input methods and drops reaching
// the core, the clipboard, Tab, scrolling, the context menu, painting,
// focus looks and screen-reader access.

#include "tests/support/Input.h"
#include "tests/support/ChangeReports.h"
#include "tests/support/SmallRoom.h"
#include "text/view/TextView.h"
#include "text/view/AccessibilityEvents.h"
#include "text/view/QtText.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QStyleHints>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

// Declared ahead so that Action can name it while the class is still incomplete; each row's lambda
// takes the test by reference and reaches into its core and view.
class TestView;
using Action = std::function<void(TestView&)>;
// Registered as a metatype so that QTest data columns can hold actions and QFETCH can give them
// back.
Q_DECLARE_METATYPE(Action)

namespace {

// The text the large edits start from, a selection of it cut or copied.
constexpr std::size_t kLargeText = 3'000'000;

// How many pixels of the widget differ from its background.
int Ink(QWidget* w)
{
    // The widget is rendered into an image, and each pixel is compared exactly with the palette's
    // Base colour. Any caret, glyph or selection drawn therefore adds to the count, and 0 means
    // only background shows.
    const QImage image = w->grab().toImage();
    // The Base colour is taken from the widget's own palette, so the count follows whatever
    // palette the style gives it.
    const QColor base = w->palette().color(QPalette::Base);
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
    // Only exact matches count, so edges blended from the colour and something else are left out.
    // This makes the count a lower bound on the area painted in that colour.
    const QImage image = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                ++n;
    return n;
}

// The largest block asked of operator new while `largest` is counting:
// what a paint copies out of the text comes through here.
std::size_t* largest = nullptr;

}  // namespace

// This replaces the global operator new for the whole test program. While `largest` points at a
// counter, each request raises that counter to the largest size seen.
void* operator new(std::size_t n)
{
    // The check is done on every allocation, but it records something only inside
    // LargestAllocation.
    if (largest)
        *largest = std::max(*largest, n);
    // A zero-byte request is rounded up to one byte so that malloc returns a distinct pointer
    // instead of possibly returning null. Failure throws bad_alloc, as a replaced operator new
    // must.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

// This must free with free() because the replaced new allocates with malloc(); otherwise the
// default delete would meet memory it did not allocate.
void operator delete(void* p) noexcept
{
    std::free(p);
}

// The sized form is replaced too, so that sized deletes also reach free() rather than the default
// deallocator.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// The largest allocation while `work` runs.
std::size_t LargestAllocation(const std::function<void()>& work)
{
    // The counter lives on this frame and is published through `largest` only while `work` runs.
    // Allocations before and after the call are not counted.
    std::size_t n = 0;
    // From here on, every global new reports its size to `n`, including allocations made by Qt and
    // by the text code.
    largest = &n;
    work();
    // Cleared before returning, so `largest` never points at this frame after it ends.
    largest = nullptr;
    return n;
}

}  // namespace

// Counts the core's change reports.
struct ChangeCount : TextCore::Client {
    // The count lives in the caller's int, so the test can zero it or read it without touching the
    // client.
    explicit ChangeCount(int& n) : n(n) {}
    int& n;
    // Only text changes are counted; placements and selection changes leave the number alone. This
    // is why the caret and selection tests expect 0.
    void TextChanged(const TextChange&) override { ++n; }
    void TextPlaced() override {}
    void SelectionChanged() override {}
};

// Each test gets a fresh core and window from init(). Start() sets the text and zeroes the change
// count, and At() turns a position into a point inside its cell.
class TestView : public QObject {
    Q_OBJECT

public:
    // The core outlives the window that holds the view on it.
    std::unique_ptr<TextCore> core;
    // The window owns the layout, the view and the line edit through Qt parenting, so resetting it
    // destroys all of them.
    std::unique_ptr<QWidget> window;
    // Owned by the window, not by this pointer; cleanup() nulls it after the window is gone.
    TextView* view = nullptr;
    // Built on the core and the view after both exist, and reset in cleanup() before the window,
    // so it never outlives the view.
    std::unique_ptr<AccessibilityEvents> events;
    // A second focusable widget, so focus can move away from the view and back.
    QLineEdit* other = nullptr;
    // Declared before `counter` so that the reference `counter` binds to is already constructed;
    // members are built in declaration order.
    int changes = 0;
    ChangeCount counter{changes};

    // The change count is zeroed after the text and the selection are set, so that only the test's
    // own actions are counted.
    void Start(const QByteArray& text, qint64 caret = 0)
    {
        core->SetText(Std(text));
        core->SetSelection(caret, caret);
        changes = 0;
    }

    // The core's text is returned as raw bytes, so tests can compare it with byte literals.
    QByteArray Text() const { return Bytes(core->Text()); }
    // The top-left of the position's cell is moved in by (1, 2) so the point falls inside the
    // cell's left half. PositionAt takes a point there as before the character, so a click at
    // At(p) lands on p.
    QPoint At(qint64 pos) const { return view->Geometry().CharacterRect(pos).topLeft().toPoint() + QPoint(1, 2); }

private slots:
    // The blink time is set once for the whole run; caretBlinks shortens it and then sets it back.
    void initTestCase()
    {
        // A blink long enough never to hide the caret in the middle of a test.
        QGuiApplication::styleHints()->setCursorFlashTime(4000);
    }

    // A new core and window for each test, so no text, selection, undo history or scroll position
    // carries over between tests.
    void init()
    {
        core = std::make_unique<TextCore>();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // The view is created on the core, which outlives it (see cleanup()).
        view = new TextView(*core);
        events = std::make_unique<AccessibilityEvents>(*core, *view);
        // The font is set before the window is shown, so that the first layout already uses this
        // font's cell size.
        view->setFont(QFont(QStringLiteral("Courier New"), 10));
        other = new QLineEdit;
        layout->addWidget(view);
        layout->addWidget(other);
        // The window is shown and made active, and the test waits for both, so that key events
        // reach a focused view and the focus-dependent looks can be tested.
        window->resize(400, 260);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        view->setFocus();
        // The counter is registered only after the widgets are built, and the count is zeroed
        // again, so setup itself adds no reports.
        core->Register(&counter);
        // Clearing the clipboard keeps one test's copy from being pasted in another.
        QGuiApplication::clipboard()->clear();
        changes = 0;
    }

    // The order matters: the counter leaves the core first, the accessibility events go before the
    // view they watch, and the window (with the view on the core) goes before the core.
    void cleanup()
    {
        core->Unregister(&counter);
        events.reset();
        window.reset();
        view = nullptr;
        core.reset();
    }

    // ---- keys, mouse and input reaching the core

    // Each row is one thing done to the view, with the number of change
    // reports it raises and the text it leaves. The rules behind them are
    // the core's and tested there.
    void changeReport_data()
    {
        // The rows give the starting text, the action, the number of change reports expected, and
        // the text the action leaves.
        AddChangeReportColumns<TestView>();

        QTest::newRow("typing") << QByteArray("ab") << Action([](TestView& t) {
            t.core->SetSelection(2, 2);
            Type(t.view, QStringLiteral("c"));
        }) << 1 << QByteArray("abc");
        QTest::newRow("Enter") << QByteArray("ab") << Action([](TestView& t) {
            t.core->SetSelection(1, 1);
            Key(t.view, Qt::Key_Return);
        }) << 1 << QByteArray("a\r\nb");
        QTest::newRow("Shift+Enter breaks the line like Enter") << QByteArray("ab") << Action([](TestView& t) {
            t.core->SetSelection(1, 1);
            Key(t.view, Qt::Key_Return, Qt::ShiftModifier);
        }) << 1 << QByteArray("a\r\nb");
        QTest::newRow("keypad Enter") << QByteArray("ab") << Action([](TestView& t) {
            t.core->SetSelection(1, 1);
            Key(t.view, Qt::Key_Enter, Qt::KeypadModifier);
        }) << 1 << QByteArray("a\r\nb");
        QTest::newRow("Shift+Enter on the keypad") << QByteArray("ab") << Action([](TestView& t) {
            t.core->SetSelection(1, 1);
            Key(t.view, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
        }) << 1 << QByteArray("a\r\nb");
        QTest::newRow("Backspace") << QByteArray("abc") << Action([](TestView& t) {
            t.core->SetSelection(2, 2);
            Key(t.view, Qt::Key_Backspace);
        }) << 1 << QByteArray("ac");
        QTest::newRow("Delete") << QByteArray("abc") << Action([](TestView& t) {
            t.core->SetSelection(1, 1);
            Key(t.view, Qt::Key_Delete);
        }) << 1 << QByteArray("ac");
        QTest::newRow("Ctrl+Backspace") << QByteArray("one two") << Action([](TestView& t) {
            t.core->SetSelection(7, 7);
            Key(t.view, Qt::Key_Backspace, Qt::ControlModifier);
        }) << 1 << QByteArray("one ");
        QTest::newRow("Ctrl+X") << QByteArray("abc") << Action([](TestView& t) {
            t.core->SetSelection(0, 1);
            Key(t.view, Qt::Key_X, Qt::ControlModifier);
        }) << 1 << QByteArray("bc");
        // The clipboard's LF comes in as CR LF, and replacing the one-byte selection with it is a
        // single report.
        QTest::newRow("Ctrl+V of two lines over a selection") << QByteArray("abc") << Action([](TestView& t) {
            QGuiApplication::clipboard()->setText(QStringLiteral("1\n2"));
            t.core->SetSelection(1, 2);
            Key(t.view, Qt::Key_V, Qt::ControlModifier);
        }) << 1 << QByteArray("a1\r\n2c");
        // Zeroed after the typing, so the single report counted is the undo's.
        QTest::newRow("Ctrl+Z") << QByteArray("ab") << Action([](TestView& t) {
            t.core->SetSelection(2, 2);
            Type(t.view, QStringLiteral("c"));
            t.changes = 0;
            Key(t.view, Qt::Key_Z, Qt::ControlModifier);
        }) << 1 << QByteArray("ab");
        // AltGr as the layouts give it: no Alt, the group switch on X11;
        // and as some keyboards send it, Ctrl and Alt together.
        QTest::newRow("AltGr's letters") << QByteArray("ab") << Action([](TestView& t) {
            t.core->SetSelection(2, 2);
            // Three keys, one with no modifier, one with the group switch and one with Ctrl+Alt,
            // each insert their text: three reports.
            QTest::sendKeyEvent(QTest::Click, t.view, Qt::Key(0x104), QString::fromUtf8("ą"), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Click, t.view, Qt::Key(0x141), QString::fromUtf8("ł"), Qt::GroupSwitchModifier);
            QTest::sendKeyEvent(QTest::Click, t.view, Qt::Key_unknown, QString::fromUtf8("ż"),
                                Qt::ControlModifier | Qt::AltModifier);
        }) << 3 << QByteArray("ab\xB9\xB3\xBF");
        // A commit with no preview before it inserts like typing, in a single report.
        QTest::newRow("input method commit") << QByteArray("ab") << Action([](TestView& t) {
            t.core->SetSelection(2, 2);
            Commit(t.view, QString::fromUtf8("ż"));
        }) << 1 << QByteArray("ab\xBF");
        // At(1) lands before 'b', so the dropped text goes between the letters.
        QTest::newRow("dropping text") << QByteArray("ab") << Action([](TestView& t) {
            Drop(t.view->viewport(), t.At(1), QStringLiteral("xy"));
        }) << 1 << QByteArray("axyb");
        // No overtype: after Insert, once or twice, typing inserts.
        QTest::newRow("Insert changes nothing, typing after it inserts") << QByteArray("abc") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Insert);
            Type(t.view, QStringLiteral("XY"));
            Key(t.view, Qt::Key_Insert);
            Type(t.view, QStringLiteral("Z"));
        }) << 3 << QByteArray("XYZabc");

        // Copying three ways (the method, Ctrl+C and Ctrl+Insert) leaves the text alone, so no
        // reports.
        QTest::newRow("Copy") << QByteArray("abc") << Action([](TestView& t) {
            t.core->SetSelection(0, 2);
            t.view->Copy();
            Key(t.view, Qt::Key_C, Qt::ControlModifier);
            Key(t.view, Qt::Key_Insert, Qt::ControlModifier);
        }) << 0 << QByteArray("abc");
        // Moves, a shift-selection, Ctrl+A and a click change only the caret and the selection,
        // which ChangeCount does not count.
        QTest::newRow("moving and selecting") << QByteArray("ab\r\ncd") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Right);
            Key(t.view, Qt::Key_Down, Qt::ShiftModifier);
            Key(t.view, Qt::Key_End);
            Key(t.view, Qt::Key_A, Qt::ControlModifier);
            QTest::mouseClick(t.view->viewport(), Qt::LeftButton, {}, t.At(1));
        }) << 0 << QByteArray("ab\r\ncd");
        // A 300-column line and 100 line breaks give both scroll bars room to move.
        QTest::newRow("scrolling") << QByteArray(300, 'x').append(QByteArray("\r\n").repeated(100)) << Action([](TestView& t) {
            t.view->verticalScrollBar()->setValue(50);
            t.view->horizontalScrollBar()->setValue(100);
        }) << 0 << QByteArray(300, 'x').append(QByteArray("\r\n").repeated(100));
        QTest::newRow("Ctrl+Z with nothing to undo") << QByteArray("ab") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Z, Qt::ControlModifier);
        }) << 0 << QByteArray("ab");
        // The caret starts at 0 with nothing selected. Cut and Ctrl+X have no selection, Backspace
        // has nothing before it, and Delete is then tried at the end (2), where nothing follows.
        QTest::newRow("Cut, Delete and Backspace with nothing to take") << QByteArray("ab") << Action([](TestView& t) {
            t.view->Cut();
            Key(t.view, Qt::Key_X, Qt::ControlModifier);
            Key(t.view, Qt::Key_Backspace);
            t.core->SetSelection(2, 2);
            Key(t.view, Qt::Key_Delete);
        }) << 0 << QByteArray("ab");
        QTest::newRow("Paste with no text on the clipboard") << QByteArray("ab") << Action([](TestView& t) {
            // The clipboard holds only an unknown format, then nothing at all. A paste that did
            // anything would replace the 0..1 selection, so 0 reports shows that both pastes were
            // no-ops.
            auto* data = new QMimeData;
            data->setData(QStringLiteral("application/x-kartolin-test"), "x");
            QGuiApplication::clipboard()->setMimeData(data);
            t.core->SetSelection(0, 1);
            t.view->Paste();
            QGuiApplication::clipboard()->clear();
            Key(t.view, Qt::Key_V, Qt::ControlModifier);
        }) << 0 << QByteArray("ab");
        // Tab moves the focus out of the view (see tabMovesTheFocus), so neither key reaches the
        // text.
        QTest::newRow("Tab and Shift+Tab") << QByteArray("ab") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Tab);
            Key(t.view, Qt::Key_Backtab, Qt::ShiftModifier);
        }) << 0 << QByteArray("ab");
        QTest::newRow("Ctrl+Y and Ctrl+Shift+Z") << QByteArray("ab") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Y, Qt::ControlModifier);
            Key(t.view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        }) << 0 << QByteArray("ab");
        // Escape, a Ctrl letter and a function key carry no text to insert.
        QTest::newRow("control keys type nothing") << QByteArray("ab") << Action([](TestView& t) {
            Key(t.view, Qt::Key_Escape);
            Key(t.view, Qt::Key_B, Qt::ControlModifier);
            Key(t.view, Qt::Key_F5);
        }) << 0 << QByteArray("ab");
        // Each carries its character's text, as X11 and Wayland give it.
        QTest::newRow("Alt with a letter or a digit types nothing") << QByteArray("ab") << Action([](TestView& t) {
            Key(t.view, Qt::Key_N, Qt::AltModifier);
            Key(t.view, Qt::Key_Q, Qt::AltModifier);
            Key(t.view, Qt::Key_1, Qt::AltModifier);
            Key(t.view, Qt::Key_N, Qt::AltModifier | Qt::ShiftModifier);
        }) << 0 << QByteArray("ab");
        // The preview is shown but not inserted; the empty event that follows ends it without
        // committing.
        QTest::newRow("an input method preview") << QByteArray("ab") << Action([](TestView& t) {
            QInputMethodEvent preview(QString::fromUtf8("ź"), {});
            QApplication::sendEvent(t.view, &preview);
            QInputMethodEvent cancel;
            QApplication::sendEvent(t.view, &cancel);
        }) << 0 << QByteArray("ab");
        // A font change changes only the layout, not the text.
        QTest::newRow("a format change") << QByteArray("ab\r\ncd") << Action([](TestView& t) {
            QFont font = t.view->font();
            font.setPointSize(14);
            t.view->setFont(font);
        }) << 0 << QByteArray("ab\r\ncd");
    }

    // Each row's action runs from its starting text; the reports counted and the text left are
    // then checked against the row.
    void changeReport() { CheckChangeReports(*this, changes); }

    // Every byte goes out to the clipboard and comes back whole, in each form
    // a program may take it in; but for those that never come in: Ctrl+Z,
    // which no file can carry, and the six signs ˇ ¦ ¬ ± ¶ Ľ, which a file
    // gives back as Polish letters.
    void everyByteRoundTripsThroughTheClipboard_data()
    {
        // Selects the path the bytes take back in.
        QTest::addColumn<QString>("form");   // in which another program takes it; empty: this editor
        QTest::newRow("this editor's own copy") << QString();
        QTest::newRow("UTF-8") << QStringLiteral("text/plain;charset=utf-8");
        QTest::newRow("plain text") << QStringLiteral("text/plain");
    }

    void everyByteRoundTripsThroughTheClipboard()
    {
        QFETCH(QString, form);
        // Bytes left out of the set. CR and LF are left out so that the only break in `all` is the
        // CR LF added at 786; the rest are the ones named above.
        const std::string neverIn = "\r\n\x1A\xA1\xA6\xAC\xB1\xB6\xBC";
        std::string all;
        for (int b = 0; b < 256; ++b)
            if (neverIn.find(static_cast<char>(b)) == std::string::npos)
                all += static_cast<char>(b);
        // Two copies joined by one CR LF, so the clipboard text holds exactly one '\n' (checked at
        // 794).
        all += "\r\n" + all;
        Start(Bytes(all));
        view->SelectAll();
        view->Copy();
        // Plain text only.
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        // The copy offers only the two plain-text formats, in this order.
        QCOMPARE(data->formats(), (QStringList{"text/plain", "text/plain;charset=utf-8"}));
        QCOMPARE(data->text().count(u'\n'), 1);
        // For a foreign form, the clipboard is replaced by a new QMimeData holding only that
        // form's bytes. The paste then cannot read the editor's own copy and must decode that
        // form.
        if (!form.isEmpty()) {
            auto* taken = new QMimeData;
            taken->setData(form, data->data(form));
            QGuiApplication::clipboard()->setMimeData(taken);
        }
        // With the caret at the end, the paste appends, so a whole round trip doubles the text.
        core->SetSelection(core->Buffer().Length(), core->Buffer().Length());
        view->Paste();
        QCOMPARE(Text(), Bytes(all + all));
    }

    // A selection larger than the pieces it goes out in: the line breaks on
    // their seams, a CR LF and a lone CR, come out as any other.
    void largeSelectionGoesOutWhole()
    {
        // Worked through from the selection's start at byte 1: the CR LF falls at offsets 2^20-1
        // and 2^20, straddling the 1 MiB mark, and the lone CR falls at offset 2^21.
        const std::string text = "x" + std::string((1 << 20) - 1, 'a') + "\r\n" + std::string((1 << 20) - 1, 'b') +
                                 "\rc\r\n" + std::string(1000, 'd');
        Start(Bytes(text));
        core->SetSelection(1, core->Buffer().Length());
        view->Copy();
        const QString out = QGuiApplication::clipboard()->text();
        // QVERIFY rather than QCOMPARE, so a mismatch does not print both multi-megabyte strings.
        QVERIFY(out == ViewToUnicode(std::string_view(text).substr(1)));
        // The CR LF and the lone CR each come out as one '\n'.
        QCOMPARE(out.count(u'\n'), 2);
    }

    // ---- large texts weighed before they are held

    // Each row is a large edit, once in a room too small for it and once
    // with room. Without room it is refused as too long before anything of
    // the text is copied, and the text, the selection, the undo step and
    // the clipboard stay as they were; with room it is done.
    void largeEditsWeighed_data()
    {
        QTest::addColumn<Action>("setup");
        QTest::addColumn<Action>("edit");
        // Measured against the text just after setup, so an undo's loss shows as negative.
        QTest::addColumn<qint64>("grown");   // bytes the text gains with room
        // 200,000 copies of 8 letters and a '\n'. Each '\n' becomes CR LF, so the text gains
        // 200,000 × 10 = 2,000,000 bytes (`in`).
        const QString pasted = QStringLiteral("kartolin\n").repeated(200'000);   // 2 MB and its breaks
        const qint64 in = 2'000'000;
        // Builds a setup that puts the pasted text on the clipboard under the single given format.
        auto foreign = [pasted](const QString& form) {
            return Action([pasted, form](TestView&) {
                auto* data = new QMimeData;
                data->setData(form, pasted.toUtf8());
                QGuiApplication::clipboard()->setMimeData(data);
            });
        };
        auto selectAll = Action([](TestView& t) { t.core->SelectAll(); });
        auto paste = Action([](TestView& t) { t.view->Paste(); });
        QTest::newRow("paste of UTF-8") << foreign("text/plain;charset=utf-8") << paste << in;
        QTest::newRow("paste of plain text") << foreign("text/plain") << paste << in;
        // The whole 3,000,000-byte text is copied, then the caret is put at 0, so the paste adds
        // kLargeText bytes.
        QTest::newRow("paste of this editor's own copy") << Action([](TestView& t) {
            t.core->SelectAll();
            t.view->Copy();
            t.core->SetSelection(0, 0);
        }) << paste << qint64(kLargeText);
        QTest::newRow("drop") << Action([](TestView&) {}) << Action([pasted](TestView& t) {
            Drop(t.view->viewport(), t.At(0), pasted);
        }) << in;
        QTest::newRow("a screen reader's insert") << Action([](TestView&) {}) << Action([pasted](TestView& t) {
            QAccessible::queryAccessibleInterface(t.view)->editableTextInterface()->insertText(0, pasted);
        }) << in;
        // A copy leaves the text as it is; a cut of everything removes all of it.
        QTest::newRow("copy") << selectAll << Action([](TestView& t) { t.view->Copy(); }) << qint64(0);
        QTest::newRow("cut") << selectAll << Action([](TestView& t) { t.view->Cut(); }) << -qint64(kLargeText);
        // The setup inserts the 2 MB text and the edit undoes it, so with room the text shrinks by
        // `in`.
        QTest::newRow("undo of a paste") << Action([pasted](TestView& t) {
            t.core->InsertText(Utf16(pasted));
        }) << Action([](TestView& t) { t.core->Undo(); }) << -in;
    }

    void largeEditsWeighed()
    {
        QFETCH(Action, setup);
        QFETCH(Action, edit);
        QFETCH(qint64, grown);
        // The refused round runs first. Each round restarts from the same 3 MB text and a known
        // clipboard.
        for (const bool room : {false, true}) {
            Start(Bytes(std::string(kLargeText, 'a')));
            // A small known copy, so a refused copy or cut can be shown to have left the clipboard
            // object as it was (checked at 900).
            QGuiApplication::clipboard()->setText(QStringLiteral("before"));
            setup(*this);
            const QByteArray before = Text();
            const qint64 anchor = core->Anchor();
            const qint64 caret = core->Caret();
            const bool undoable = core->CanUndo();
            // Kept as a pointer and compared by identity afterwards: the same QMimeData object
            // must still be on the clipboard.
            const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
            QString failure;
            // This hook runs each edit. A length_error is caught and its message kept, so the
            // refused round can check the message instead of the test aborting; any other
            // exception propagates.
            view->runEdit = [&](const std::function<void()>& run) {
                try {
                    run();
                } catch (const std::length_error& e) {
                    failure = QString::fromUtf8(e.what());
                }
            };
            std::size_t largestNew = 0;
            {
                // SmallRoom lives only in this scope, so the checks below run with ordinary room
                // again.
                const SmallRoom weighed(room ? kNoFigure : 64 * 1024);
                // Everything allocated during the edit counts, including allocations made by the
                // view, the core and Qt.
                largestNew = LargestAllocation([&] { view->Edit([&] { edit(*this); }); });
            }
            // The hook is cleared so later edits in this test run directly.
            view->runEdit = nullptr;
            if (room) {
                QCOMPARE(failure, QString());
                QCOMPARE(Text().size(), before.size() + grown);
                continue;
            }
            QCOMPARE(failure, QStringLiteral("The text is too long"));
            // A refused edit allocates less than 1 MiB, well under the 2 to 3 MB it would have
            // copied, so it was weighed before anything was held.
            QVERIFY2(largestNew < 1024 * 1024, qPrintable(QString::number(largestNew)));
            QCOMPARE(Text(), before);
            QCOMPARE(core->Anchor(), anchor);
            QCOMPARE(core->Caret(), caret);
            QCOMPARE(core->CanUndo(), undoable);
            QCOMPARE(QGuiApplication::clipboard()->mimeData(), clipboard);
        }
    }

    // A program asking for a copy is answered in the form it asks for, when
    // there is room to make it; without room, with nothing, and the copy
    // stays on the clipboard for the next request.
    void copyAnsweredWhenThereIsRoom()
    {
        // 3,000,000 plain 'a' bytes, selected and copied, give a large copy that is built only
        // when a form is asked for.
        Start(Bytes(std::string(kLargeText, 'a')));
        view->SelectAll();
        view->Copy();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        {
            // While room is small, each request is answered with an empty result.
            const SmallRoom small(64 * 1024);
            QCOMPARE(data->data(QStringLiteral("text/plain;charset=utf-8")), QByteArray());
            QCOMPARE(data->text(), QString());
        }
        // With room back, the same QMimeData answers in full. ASCII is one byte and one UTF-16
        // unit each, so both sizes equal kLargeText.
        QCOMPARE(data->data(QStringLiteral("text/plain;charset=utf-8")).size(), qsizetype(kLargeText));
        QCOMPARE(data->text().size(), qsizetype(kLargeText));
    }

    void tabMovesTheFocus()
    {
        // Tab and Shift+Tab move the focus out and back. The text stays "ab", so neither key
        // inserted anything.
        Start("ab", 1);
        Key(view, Qt::Key_Tab);
        QVERIFY(other->hasFocus());
        Key(other, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(view->hasFocus());
        QCOMPARE(Text(), QByteArray("ab"));
    }

    // ---- caret and selection

    // Caret (and anchor) after each key, from a caret placed in the text
    // (the rules of the moves are the core's):
    //   one two\r\n  (0..7, break 7..9)
    //   x\r\n        (9..10, break 10..12)
    //   three four   (12..22)
    void keyboard_data()
    {
        // Each key packs its modifiers ORed with the key code; keyboard() splits them apart at
        // 976.
        QTest::addColumn<qint64>("from");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<qint64>("anchor");
        QTest::addColumn<qint64>("caret");
        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        using L = QList<int>;
        QTest::newRow("Right") << qint64(1) << L{Qt::Key_Right} << qint64(2) << qint64(2);
        QTest::newRow("Left") << qint64(2) << L{Qt::Key_Left} << qint64(1) << qint64(1);
        QTest::newRow("Home") << qint64(15) << L{Qt::Key_Home} << qint64(12) << qint64(12);
        QTest::newRow("End") << qint64(12) << L{Qt::Key_End} << qint64(22) << qint64(22);
        QTest::newRow("Ctrl+Home") << qint64(15) << L{ctrl | Qt::Key_Home} << qint64(0) << qint64(0);
        QTest::newRow("Ctrl+End") << qint64(1) << L{ctrl | Qt::Key_End} << qint64(22) << qint64(22);
        QTest::newRow("Ctrl+Right") << qint64(1) << L{ctrl | Qt::Key_Right} << qint64(4) << qint64(4);
        QTest::newRow("Ctrl+Left") << qint64(6) << L{ctrl | Qt::Key_Left} << qint64(4) << qint64(4);
        // Up from column 2 of "three four" stops at 10, the end of the one-column line "x". Down
        // then returns to 14, column 2 again, so the column is kept across the shorter line.
        QTest::newRow("Down") << qint64(14) << L{Qt::Key_Up, Qt::Key_Down} << qint64(14) << qint64(14);
        // Column 3 does not exist on "x", so the caret ends at that line's end, 10.
        QTest::newRow("Up") << qint64(15) << L{Qt::Key_Up} << qint64(10) << qint64(10);
        QTest::newRow("Shift+Right") << qint64(1) << L{shift | Qt::Key_Right, shift | Qt::Key_Right} << qint64(1) << qint64(3);
        QTest::newRow("Shift+End then Shift+Home") << qint64(14) << L{shift | Qt::Key_End, shift | Qt::Key_Home}
                                                   << qint64(14) << qint64(12);
        QTest::newRow("Ctrl+Shift+Right") << qint64(0) << L{ctrl | shift | Qt::Key_Right} << qint64(0) << qint64(4);
        QTest::newRow("Ctrl+Shift+End") << qint64(4) << L{ctrl | shift | Qt::Key_End} << qint64(4) << qint64(22);
        // The anchor stays at 2 and the caret goes down to the end of "x", 10.
        QTest::newRow("Shift+Down") << qint64(2) << L{shift | Qt::Key_Down} << qint64(2) << qint64(10);
        QTest::newRow("Ctrl+A") << qint64(5) << L{ctrl | Qt::Key_A} << qint64(0) << qint64(22);
        QTest::newRow("Page Down to the last line") << qint64(2) << L{Qt::Key_PageDown} << qint64(14) << qint64(14);
        // From column 3 of the last line to column 3 of the first, with the anchor left at 15.
        QTest::newRow("Shift+Page Up") << qint64(15) << L{shift | Qt::Key_PageUp} << qint64(15) << qint64(3);
    }

    void keyboard()
    {
        QFETCH(qint64, from);
        QFETCH(QList<int>, keys);
        QFETCH(qint64, anchor);
        QFETCH(qint64, caret);
        Start("one two\r\nx\r\nthree four", from);
        // Key codes and modifier bits do not overlap, so masking separates them again.
        for (int k : keys)
            Key(view, Qt::Key(k & ~Qt::KeyboardModifierMask), Qt::KeyboardModifiers(k & Qt::KeyboardModifierMask));
        QCOMPARE(core->Anchor(), anchor);
        QCOMPARE(core->Caret(), caret);
        // Moving and selecting raises no text change.
        QCOMPARE(changes, 0);
    }

    void pagesMoveByAScreen()
    {
        QByteArray text;
        for (int i = 0; i < 500; ++i)
            text += QByteArray::number(i) + "\r\n";
        Start(text);
        // The page size is read from the view, so the numbers follow the window's height and the
        // font.
        const int page = view->Geometry().VisibleLines();
        Key(view, Qt::Key_PageDown);
        QCOMPARE(core->Buffer().LineOf(core->Caret()), qint64(page));
        // Page Down moves the caret a page and scrolls by the same page, so the caret's line
        // becomes the first one shown.
        QCOMPARE(view->Geometry().FirstVisibleLine(), qint64(page));
        Key(view, Qt::Key_End, Qt::ControlModifier);
        // After Ctrl+End the last line is on screen.
        QVERIFY(view->Geometry().FirstVisibleLine() + page > 500);
        Key(view, Qt::Key_PageUp);
        QCOMPARE(core->Buffer().LineOf(core->Caret()), qint64(500 - page));
    }

    void mouse()
    {
        Start("alpha beta\r\ngamma");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, At(7));
        QCOMPARE(core->Caret(), qint64(7));
        QCOMPARE(core->Anchor(), qint64(7));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, At(14));
        QCOMPARE(core->Anchor(), qint64(7));
        QCOMPARE(core->Caret(), qint64(14));
        // Past the end of a line is its end.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(300, At(0).y()));
        QCOMPARE(core->Caret(), qint64(10));
        // Position 8 is inside "beta" (6..10), so the double click selects that word.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, At(8));
        QCOMPARE(core->SelectedBytes(), std::string("beta"));
        // A third click selects the line with its break.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, At(8));
        QCOMPARE(core->SelectedBytes(), std::string("alpha beta\r\n"));
        // Dragging selects.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, At(14));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, At(1));
        QTest::mouseMove(view->viewport(), At(13));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, At(13));
        QCOMPARE(core->Anchor(), qint64(1));
        QCOMPARE(core->Caret(), qint64(13));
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
        // The event carries the left button as held, and the point lies 40 pixels below the
        // viewport.
        QMouseEvent move(QEvent::MouseMove, QPointF(20, view->viewport()->height() + 40), QPointF(), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QTRY_VERIFY(view->Geometry().FirstVisibleLine() > 5);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(20, view->viewport()->height() - 5));
        QCOMPARE(core->Anchor(), qint64(2));
        QVERIFY(core->Buffer().LineOf(core->Caret()) > 5);
    }

    void scrolling()
    {
        QByteArray text;
        for (int i = 0; i < 300; ++i)
            text += QByteArray(400, 'w') + "\r\n";
        Start(text);
        // An angle delta of -120 is one wheel notch toward the end of the text.
        QWheelEvent down(QPointF(50, 50), view->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &down);
        QVERIFY(view->Geometry().FirstVisibleLine() > 0);
        // A horizontal notch, for lines longer than the view.
        QWheelEvent right(QPointF(50, 50), view->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(-120, 0),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &right);
        QVERIFY(view->horizontalScrollBar()->value() > 0);
        // The scroll bars reach the last line and the end of the longest one.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QVERIFY(view->Geometry().FirstVisibleLine() + view->Geometry().VisibleLines() >= 300);
        // Measured before the horizontal bar moves. At its maximum, the end of the 400-column line
        // must fit in the viewport and must have moved left.
        const qreal end = view->Geometry().CharacterRect(400).right();
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
        QVERIFY(view->Geometry().CharacterRect(400).right() <= view->viewport()->width());
        QVERIFY(view->Geometry().CharacterRect(400).right() < end);
        QCOMPARE(changes, 0);
    }

    // In a line of a million characters the caret's part is what shows.
    void longLine()
    {
        // A single line with a marker at 500,000, so the slice after typing shows where the
        // insertion went.
        std::string line(1000000, 'a');
        line[500000] = 'Z';
        // SetText directly rather than Start, with the caret placed far in; the view must scroll
        // to show it.
        core->SetText(line);
        core->SetSelection(500000, 500000);
        const QRectF r = view->Geometry().CharacterRect(500000);
        QVERIFY(view->viewport()->rect().contains(r.center().toPoint()));
        Type(view, QStringLiteral("x"));
        // The typed 'x' lands at 500,000, between the 'a' before it and the marker.
        QCOMPARE(core->Buffer().Slice(499999, 3), std::string("axZ"));
        QCOMPARE(core->Buffer().Length(), qint64(1000001));
        Key(view, Qt::Key_End);
        // The line grew by one, so End is at 1,000,001.
        QCOMPARE(core->Caret(), qint64(1000001));
        QVERIFY(view->viewport()->rect().contains(view->CaretRect().center()));
    }

    // A text placed scrolls as far as its widest line: the longest in
    // bytes, or one that tabs make wider. Each row's text scrolls as far as
    // the plain line of as many columns.
    void scrollsToTheWidestLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("columns");
        const QByteArray wide(60, 'x');
        QTest::newRow("the last line widest") << "ab\r\n" + wide << 60;
        QTest::newRow("the first line widest") << wide + "\r\nab" << 60;
        // The 'a' fills column 0 and the first tab runs to 8; six more tabs reach 56, and the 'b'
        // ends at 57. That is wider than the 20-column line after it.
        QTest::newRow("tabs widen a short line") << "ab\r\na\t\t\t\t\t\t\tb\r\n" + QByteArray(20, 'x') << 57;
        QTest::newRow("tabs on the last line") << QByteArray("xx\r\n\t\t\t\t\t\t\tb") << 57;
    }

    void scrollsToTheWidestLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, columns);
        // The reference maximum comes from a plain line of that many columns in the same view.
        Start(QByteArray(columns, 'p'));
        const int plain = view->horizontalScrollBar()->maximum();
        QVERIFY(plain > 0);
        Start(text);
        QCOMPARE(view->horizontalScrollBar()->maximum(), plain);
    }

    // A line wider than an int of pixels: tabs of a wide font reach it
    // with a few megabytes. End, Ctrl+End, Home and a click still put the
    // caret where it shows.
    void widerThanAnInt()
    {
        // A 200-pixel fixed font makes each tab wide, so a few megabytes of tabs exceed 2^31
        // pixels.
        QFont font(QStringLiteral("Courier New"));
        font.setPixelSize(200);
        view->setFont(font);
        window->resize(700, 600);
        const qreal tabWidth = 8 * view->Geometry().CharWidth();
        // Enough tabs for about 1.25 × 2^31 pixels of width.
        const auto tabs = static_cast<std::size_t>(1.25 * 2147483648.0 / tabWidth);
        const std::string line = "ab" + std::string(tabs, '\t') + "yz";
        const qint64 end = static_cast<qint64>(line.size());
        core->SetText(line + "\r\nlast");
        // Either the raw distance is beyond an int, or the geometry has capped the pixel at 2^30,
        // as farOffStaysInRange shows.
        QVERIFY(view->Geometry().CharacterRect(end).left() - view->Geometry().CharacterRect(0).left() > 2147483647.0 ||
                view->Geometry().CharacterRect(end).left() >= (1 << 30));
        // True when the caret is at pos, its rectangle's center lies in the viewport, and the
        // cell's left edge is on screen.
        auto shown = [&](qint64 pos) {
            const QRectF r = view->Geometry().CharacterRect(pos);
            return core->Caret() == pos && view->viewport()->rect().contains(view->CaretRect().center()) &&
                   r.left() >= 0 && r.left() < view->viewport()->width();
        };
        Key(view, Qt::Key_End);
        QVERIFY(shown(end));
        QVERIFY(view->horizontalScrollBar()->maximum() > 0);
        Key(view, Qt::Key_Left);
        Key(view, Qt::Key_Left);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, At(end - 1));
        QVERIFY(shown(end - 1));
        Key(view, Qt::Key_End, Qt::ControlModifier);
        // After the end of the first line come "\r\n" and "last", six bytes, so Ctrl+End is at end
        // + 6.
        QVERIFY(shown(end + 6));
        // Up from the end of "last" to the long line, then End back to its end.
        Key(view, Qt::Key_Up);
        Key(view, Qt::Key_End);
        QVERIFY(shown(end));
        // The scroll bar's end shows the line's end.
        view->horizontalScrollBar()->setValue(0);
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
        QVERIFY(view->Geometry().CharacterRect(end).right() <= view->viewport()->width());
        QVERIFY(view->Geometry().CharacterRect(end).right() > view->viewport()->width() / 2);
        Key(view, Qt::Key_Home);
        QVERIFY(shown(0));
        // Home scrolls the whole way back, to a scroll bar value of 0.
        QCOMPARE(view->horizontalScrollBar()->value(), 0);
    }

    // A paint, and a caret's blink in particular, reads what shows of a
    // long line, not the line: nothing in proportion to it is copied.
    void paintingReadsWhatShows_data()
    {
        QTest::addColumn<qint64>("caret");
        QTest::addColumn<bool>("selected");
        // A 16,000,000-byte line, against which the paint's largest block is measured.
        const qint64 n = 16'000'000;
        QTest::newRow("at the start") << qint64(0) << false;
        QTest::newRow("past the tab, far in") << n / 2 << false;
        QTest::newRow("at the end") << n << false;
        QTest::newRow("selected far in, to the line break") << n / 2 << true;
    }

    void paintingReadsWhatShows()
    {
        QFETCH(qint64, caret);
        QFETCH(bool, selected);
        std::string line(16'000'000, 'w');
        // A tab near the start and another at 4,000,000, so tab stops must be worked out far into
        // the line.
        line[3] = '\t';
        line[line.size() / 4] = '\t';
        core->SetText(line + "\r\nnext");
        // When selected, the anchor is 6 past the caret, so the selection covers part of the line.
        core->SetSelection(selected ? caret + 6 : caret, caret);
        // An unmeasured first paint, so what the first paint sets up is left out of the measure.
        view->viewport()->repaint();
        // 160,000 bytes, one percent of the line.
        const std::size_t bound = line.size() / 100;
        QVERIFY(LargestAllocation([&] { view->viewport()->repaint(); }) < bound);
        // A repaint of just the caret's strip, as a blink does.
        QVERIFY(LargestAllocation([&] { view->viewport()->repaint(view->CaretRect().adjusted(-1, 0, 1, 0)); }) < bound);
        // After an edit too (the buffer's own growth is not the paint's).
        Type(view, QStringLiteral("x"));
        // Measured again after typing, on the grown text.
        QVERIFY(LargestAllocation([&] { view->viewport()->repaint(); }) < bound);
        QVERIFY(view->viewport()->rect().contains(view->CaretRect().center()));
    }

    void tabsRunToTheNextStop()
    {
        // "a" at 0, the tab at 1, "b" at 2; the second line starts at 5 with a tab, then "c" at 6.
        Start("a\tb\r\n\tc");
        const qreal w = view->Geometry().CharWidth();
        QCOMPARE(view->Geometry().CharacterRect(2).left() - view->Geometry().CharacterRect(0).left(), 8 * w);
        QCOMPARE(view->Geometry().CharacterRect(6).left() - view->Geometry().CharacterRect(5).left(), 8 * w);
        // A click in the second half of a tab is after it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          (view->Geometry().CharacterRect(0).topLeft() + QPointF(6 * w, 2)).toPoint());
        QCOMPARE(core->Caret(), qint64(2));
        Key(view, Qt::Key_Down);
        // Column 8 on the next line is right after its tab, position 6.
        QCOMPARE(core->Caret(), qint64(6));
    }

    // ---- context menu

    void contextMenu()
    {
        // After typing there is something to undo. The 0..1 selection and the clipboard text make
        // cut, copy, paste and delete possible too, so every action is enabled in the first round.
        Start("ab", 2);
        Type(view, QStringLiteral("c"));
        core->SetSelection(0, 1);
        QGuiApplication::clipboard()->setText(QStringLiteral("z"));
        QStringList names;
        // Two rounds, each triggering edit-undo: the first takes out the typed 'c', and the second
        // brings it back. That gives the final "abc" and three reports in all: the typing and the
        // two triggers.
        for (int round = 0; round < 2; ++round) {
            QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(10, 10), view->viewport()->mapToGlobal(QPoint(10, 10)));
            QApplication::sendEvent(view->viewport(), &open);
            // The menu is a child of the view. It is deleted each round, so the next findChild
            // finds the new one.
            QMenu* menu = view->findChild<QMenu*>();
            QVERIFY(menu);
            names.clear();
            QAction* undo = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator())
                    continue;
                names << a->objectName();
                if (round == 0)
                    QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
                if (a->objectName() == QLatin1String("edit-undo"))
                    undo = a;
            }
            QVERIFY(undo);
            undo->trigger();
            delete menu;
        }
        QCOMPARE(names, (QStringList{"edit-undo", "edit-cut", "edit-copy", "edit-paste", "edit-delete", "select-all"}));
        QCOMPARE(Text(), QByteArray("abc"));
        QCOMPARE(changes, 3);
    }

    void contextMenuDisablesWhatCannotBeDone()
    {
        // Empty text, an empty clipboard (cleared in init) and no undo history, so every action is
        // disabled, select-all included.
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
        // The test fails unless Qt's Polish base translations are installed at the library's
        // translation path.
        QVERIFY(polish.load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
        QCoreApplication::installTranslator(&polish);
        QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(10, 10), view->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(view->viewport(), &open);
        QMenu* menu = view->findChild<QMenu*>();
        // The translator is removed right after the menu is built; its captions are already
        // translated.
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
        // The Cursor attribute at 1 puts the caret after the one-character preview.
        QInputMethodEvent preview(QString::fromUtf8("ó"), {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 1, 1)});
        QApplication::sendEvent(view, &preview);
        QCOMPARE(view->Preedit(), QString::fromUtf8("ó"));
        QCOMPARE(Text(), QByteArray("ab"));
        // The caret moves one column, to the cell of position 2, while the text still holds no
        // preview character.
        QVERIFY(qAbs(view->CaretRect().left() - view->Geometry().CharacterRect(2).left()) <= 1);
        Commit(view, QString::fromUtf8("ó"));
        QCOMPARE(view->Preedit(), QString());
        // The committed character is stored as a single byte between the letters.
        QCOMPARE(Text(), QByteArray("a\xF3" "b"));
        QCOMPARE(changes, 1);
        // The surrounding text is given as Unicode, and the cursor is after the committed
        // character, at 2.
        QCOMPARE(view->inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("aób"));
        QCOMPARE(view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
        QVERIFY(view->inputMethodQuery(Qt::ImEnabled).toBool());
    }

    // ---- drag and drop

    // A drop from elsewhere inserts where it lands, through the core's filter.
    void dragAndDrop()
    {
        Start("one two three");
        Drop(view->viewport(), At(4), QString::fromUtf8("big Ā "));
        // The core's filter turns a character the text cannot hold into '?'.
        QCOMPARE(Text(), QByteArray("one big ? two three"));
        QCOMPARE(changes, 1);
        // A single undo takes the whole drop back out.
        core->Undo();
        QCOMPARE(Text(), QByteArray("one two three"));
    }

    // ---- looks

    void selectionHiddenWithoutFocus()
    {
        Start("selected text");
        view->SelectAll();
        const QColor highlight = view->palette().color(QPalette::Highlight);
        // Everything selected paints more than 100 pixels in the highlight colour while the view
        // has focus.
        QVERIFY(Pixels(view->viewport(), highlight) > 100);
        other->setFocus();
        QCOMPARE(Pixels(view->viewport(), highlight), 0);
        view->setFocus();
        QVERIFY(Pixels(view->viewport(), highlight) > 100);
    }

    void caretBlinks()
    {
        // A 200 ms blink lets the caret hide and reappear within the 1-second waits. The long
        // blink from initTestCase is set back at the end.
        QGuiApplication::styleHints()->setCursorFlashTime(200);
        Start("abc", 1);
        QVERIFY(view->CaretShown());
        QTRY_VERIFY_WITH_TIMEOUT(!view->CaretShown(), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(view->CaretShown(), 1000);
        other->setFocus();
        // Without focus the caret is hidden at once, not at the next blink.
        QVERIFY(!view->CaretShown());
        QGuiApplication::styleHints()->setCursorFlashTime(4000);
    }

    // Control characters show as symbols instead of nothing.
    void controlCharactersShow()
    {
        Start(QByteArray("\0", 1));
        other->setFocus();   // no caret in the picture
        QVERIFY(Ink(view->viewport()) > 0);
        core->SetText(" ");
        // A space draws nothing, so the NUL drew a symbol where it would otherwise show blank.
        QCOMPARE(Ink(view->viewport()), 0);
        QCOMPARE(ViewGlyph(0), char16_t(0x2400));
        QCOMPARE(ViewGlyph(0x81), char16_t(0x25AF));
        // The no-break space stays one.
        QCOMPARE(ViewGlyph(0xA0), char16_t(0x00A0));
    }

    // ---- screen readers

    void accessibleText()
    {
        // Seven bytes but six characters, because the CR LF counts as one '\n'. The accessible
        // offsets are a 0, b 1, break 2, c 3, d 4, last 5.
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
        QCOMPARE(text->textAtOffset(4, QAccessible::LineBoundary, &start, &end), QString::fromUtf8("cdą"));
        QCOMPARE(start, 3);
        QCOMPARE(end, 6);
        QCOMPARE(text->textAtOffset(1, QAccessible::LineBoundary, &start, &end), QStringLiteral("ab\n"));
        core->SetSelection(4, 4);
        // Core position 4 is the 'c' after the two-byte break, which is accessible offset 3.
        QCOMPARE(text->cursorPosition(), 3);
        // Accessible 1 and 4 map back to core 1 and 5, one more for the break past it.
        text->setSelection(0, 1, 4);
        QCOMPARE(core->Anchor(), qint64(1));
        QCOMPARE(core->Caret(), qint64(5));
        QCOMPARE(text->selectionCount(), 1);
    }

    void accessibleEditing()
    {
        Start("ab\r\ncd");
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
        QAccessibleEditableTextInterface* edit = iface->editableTextInterface();
        QVERIFY(edit);
        // Offset 3 is just before 'c', core position 4. The '\n' comes in as CR LF, and the
        // character the text cannot hold becomes '?'.
        edit->insertText(3, QString::fromUtf8("Ā\nx"));
        QCOMPARE(Text(), QByteArray("ab\r\n?\r\nxcd"));
        // Offsets 0..3 cover "ab" and the break, four bytes of the core.
        edit->deleteText(0, 3);
        QCOMPARE(Text(), QByteArray("?\r\nxcd"));
        edit->replaceText(0, 1, QStringLiteral("y"));
        QCOMPARE(Text(), QByteArray("y\r\nxcd"));
        // Insert, delete and replace give one report each.
        QCOMPARE(changes, 3);
    }
};

// A full application, unlike the appless tests, because this test shows widgets, uses the
// clipboard and sends events.
QTEST_MAIN(TestView)
#include "tst_view.moc"

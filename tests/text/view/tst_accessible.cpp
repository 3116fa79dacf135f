// The view as screen readers meet it: answers at the ends of the text,
// calls with ranges outside it, where the characters are, the events of moves and selections, and
// the size of what a large text sends and answers.

#include "tests/support/Input.h"
#include "tests/support/ScreenReader.h"
#include "text/view/TextView.h"
#include "text/view/AccessibilityEvents.h"
#include "text/view/QtText.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QtTest>

#include <climits>
#include <functional>
#include <memory>

using Call = std::function<void(QAccessibleTextInterface*, QAccessibleEditableTextInterface*)>;
using Step = std::function<void(TextView*, TextCore*)>;
// Each alias is registered as a metatype so that it can be used as the type of a QTest::addColumn
// column and read back with QFETCH in a data-driven test.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(QAccessible::TextBoundaryType)
// textAtOffset, textBeforeOffset or textAfterOffset.
using TextQuery = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
// A pointer to a member function can be a data column, so one body in atTheEnd runs whichever of
// the three queries a row names.
Q_DECLARE_METATYPE(TextQuery)

namespace {

// What the events since the last look told, one line each; and how many
// bytes of text they carried, as the desktop's bridge sends them.
QStringList heard;
// Only text-change events add to this count, and they add the UTF-8 size of the full text, not of
// the eight characters kept in heard. Both init and some steps reset it, so a test measures just
// the step it runs.
qint64 heardBytes = 0;

// Once initTestCase installs it through ListenAsScreenReader, this is called for each
// accessibility event. It records caret, selection, insert, remove and update events as one short
// line each and ignores every other type.
void Listen(QAccessibleEvent* event)
{
    // Size is counted as UTF-8: "a" adds 1 byte, and the shown NUL sign U+2400 adds 3.
    const auto bytes = [](const QString& s) { return static_cast<qint64>(s.toUtf8().size()); };
    switch (event->type()) {
    case QAccessible::TextCaretMoved:
        // Each downcast relies on the event's type having already picked the matching event class
        // in this switch.
        heard << QStringLiteral("caret %1").arg(static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition());
        break;
    case QAccessible::TextSelectionChanged: {
        auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
        heard << QStringLiteral("selection %1-%2").arg(e->selectionStart()).arg(e->selectionEnd());
        break;
    }
    case QAccessible::TextInserted: {
        auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        // Only the first eight characters are kept, so a paste of 4,000,000 'b' is heard as
        // "insert 0 bbbbbbbb", while heardBytes still adds all 4,000,000 bytes.
        heard << QStringLiteral("insert %1 %2").arg(e->changePosition()).arg(e->textInserted().left(8));
        heardBytes += bytes(e->textInserted());
        break;
    }
    case QAccessible::TextRemoved: {
        auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        heard << QStringLiteral("remove %1 %2").arg(e->changePosition()).arg(e->textRemoved().left(8));
        heardBytes += bytes(e->textRemoved());
        break;
    }
    case QAccessible::TextUpdated: {
        auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        // An update reads as position, removed head, inserted head: replacing "abc\ndef" with "xy"
        // is heard as "update 0 abc\ndef xy".
        heard << QStringLiteral("update %1 %2 %3")
                     .arg(e->changePosition())
                     .arg(e->textRemoved().left(8), e->textInserted().left(8));
        heardBytes += bytes(e->textRemoved()) + bytes(e->textInserted());
        break;
    }
    default:
        break;
    }
}

// Lines of `width` letters, each with its break, up to `size` bytes.
std::string Lines(qint64 size, int width)
{
    // Each line is width letters plus CRLF, that is width + 2 bytes, so 62 bytes for a width of
    // 60.
    std::string line(static_cast<std::size_t>(width), 'a');
    line += "\r\n";
    std::string text;
    // The last append may pass size by up to one line, hence the extra width + 2.
    text.reserve(static_cast<std::size_t>(size + width + 2));
    while (static_cast<qint64>(text.size()) < size)
        text += line;
    return text;
}

// The most characters an event, or an answer about the text around an
// offset, may carry, with room to spare over what a screen reader needs for
// a line or a word.
constexpr int kBound = 16000;
// A range asked for is answered whole up to this many characters.
constexpr int kWhole = 1'000'000;

}  // namespace

// The fixture builds a fresh core, view and event source before each test function and destroys
// them after it.
class TestAccessible : public QObject {
    Q_OBJECT

    std::unique_ptr<TextCore> core;
    // The view is built on the core, and events on both the core and the view. cleanup relies on
    // this order.
    std::unique_ptr<TextView> view;
    std::unique_ptr<AccessibilityEvents> events;

    // Qt is asked for the view's accessible interface on every call, so each test sees the
    // interface of the current view.
    QAccessibleTextInterface* Text() const
    {
        return QAccessible::queryAccessibleInterface(view.get())->textInterface();
    }
    QAccessibleEditableTextInterface* Edit() const
    {
        return QAccessible::queryAccessibleInterface(view.get())->editableTextInterface();
    }

private slots:
    // Listen is installed once for the whole run. If it cannot be installed, initTestCase fails.
    void initTestCase()
    {
        QVERIFY(ListenAsScreenReader(Listen));
    }

    // The view is shown and its window waited for, so rectangles and point lookups use real
    // geometry. It is focused so that keys reach it. Whatever was heard while it appeared is
    // dropped.
    void init()
    {
        core = std::make_unique<TextCore>();
        view = std::make_unique<TextView>(*core);
        events = std::make_unique<AccessibilityEvents>(*core, *view);
        view->resize(300, 200);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        view->setFocus();
        heard.clear();
        heardBytes = 0;
    }

    // The objects go in reverse order of building: the event source and the view are destroyed
    // before the core they were built on.
    void cleanup()
    {
        events.reset();
        view.reset();
        core.reset();
    }

    // ---- the ends of the text, as Qt's own text widget answers there

    void atTheEnd_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<TextQuery>("call");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QAccessible::TextBoundaryType>("boundary");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");

        // A row picks its query by one of these member pointers.
        const TextQuery at = &QAccessibleTextInterface::textAtOffset;
        const TextQuery before = &QAccessibleTextInterface::textBeforeOffset;
        const TextQuery after = &QAccessibleTextInterface::textAfterOffset;
        const auto Char = QAccessible::CharBoundary;
        const auto Line = QAccessible::LineBoundary;
        const auto Word = QAccessible::WordBoundary;
        // In "ab", character offset 1 is "b", reported as the range 1-2.
        QTest::newRow("ab: the last character") << QByteArray("ab") << at << 1 << Char << "b" << 1 << 2;
        // At the end offset there is no character. The answer is empty with the range 2-2, not -1.
        QTest::newRow("ab: at the end no character") << QByteArray("ab") << at << 2 << Char << "" << 2 << 2;
        QTest::newRow("ab: at the end its line") << QByteArray("ab") << at << 2 << Line << "ab" << 0 << 2;
        QTest::newRow("ab: before the end the last character") << QByteArray("ab") << before << 2 << Char << "b" << 1
                                                               << 2;
        QTest::newRow("ab: at the end no word") << QByteArray("ab") << at << 2 << Word << "" << 2 << 2;
        // With one line only, there is no line after it, and both range ends are written as -1.
        QTest::newRow("ab: no line after the last") << QByteArray("ab") << after << 0 << Line << "" << -1 << -1;
        // The CRLF is seen as one character, "\n", so "ab\r\n" has three characters and the break
        // spans 2-3.
        QTest::newRow("ab break: the break is a character")
            << QByteArray("ab\r\n") << at << 2 << Char << "\n" << 2 << 3;
        QTest::newRow("ab break: at the end no character") << QByteArray("ab\r\n") << at << 3 << Char << "" << 3 << 3;
        QTest::newRow("ab break: the line holds its break") << QByteArray("ab\r\n") << at << 2 << Line << "ab\n" << 0
                                                            << 3;
        // A text ending in a break has an empty last line, at 3-3.
        QTest::newRow("ab break: at the end the empty last line")
            << QByteArray("ab\r\n") << at << 3 << Line << "" << 3 << 3;
        QTest::newRow("ab break: the line before the empty one")
            << QByteArray("ab\r\n") << before << 3 << Line << "ab\n" << 0 << 3;
        QTest::newRow("ab break: the empty line after the first")
            << QByteArray("ab\r\n") << after << 0 << Line << "" << 3 << 3;
        QTest::newRow("ab break: nothing after the empty line")
            << QByteArray("ab\r\n") << after << 3 << Line << "" << -1 << -1;
        QTest::newRow("ab break: no character after the last")
            << QByteArray("ab\r\n") << after << 2 << Char << "" << -1 << -1;
        // An empty text still has a character, line and word position at 0, with the empty range
        // 0-0.
        QTest::newRow("empty: no character") << QByteArray() << at << 0 << Char << "" << 0 << 0;
        QTest::newRow("empty: the one empty line") << QByteArray() << at << 0 << Line << "" << 0 << 0;
        QTest::newRow("empty: no word") << QByteArray() << at << 0 << Word << "" << 0 << 0;
        QTest::newRow("empty: nothing before") << QByteArray() << before << 0 << Line << "" << -1 << -1;
        QTest::newRow("empty: nothing after") << QByteArray() << after << 0 << Char << "" << -1 << -1;
    }

    // s and e start at -2, so an expected -1 proves the query wrote the value rather than leaving
    // it.
    void atTheEnd()
    {
        QFETCH(QByteArray, text);
        QFETCH(TextQuery, call);
        QFETCH(int, offset);
        QFETCH(QAccessible::TextBoundaryType, boundary);
        QFETCH(int, start);
        QFETCH(int, end);
        core->SetText(Std(text));
        int s = -2;
        int e = -2;
        // The row's member pointer is called on the current text interface.
        const QString got = (Text()->*call)(offset, boundary, &s, &e);
        QTEST(got, "expected");
        QCOMPARE(s, start);
        QCOMPARE(e, end);
    }

    // ---- ranges outside the text or reversed change nothing

    void wildRanges_data()
    {
        QTest::addColumn<Call>("call");
        // Each row is run by wildRanges against "ab\r\ncd", seen as the five characters ab\ncd,
        // with a selection from 1 to 2. Every call must leave the text, the anchor and the caret
        // as they were.
        auto row = [](const char* name, Call call) { QTest::newRow(name) << call; };
        using T = QAccessibleTextInterface*;
        using E = QAccessibleEditableTextInterface*;
        // These rows use the int extremes and their reversals as ranges.
        row("delete INT_MAX to INT_MIN", [](T, E e) { e->deleteText(INT_MAX, INT_MIN); });
        row("delete INT_MIN to INT_MAX", [](T, E e) { e->deleteText(INT_MIN, INT_MAX); });
        row("delete reversed", [](T, E e) { e->deleteText(4, 1); });
        row("delete from before the start", [](T, E e) { e->deleteText(-1, 2); });
        row("delete past the end", [](T, E e) { e->deleteText(2, 6); });
        row("delete to INT_MAX", [](T, E e) { e->deleteText(0, INT_MAX); });
        row("replace reversed", [](T, E e) { e->replaceText(3, 1, QStringLiteral("x")); });
        row("replace from a negative offset", [](T, E e) { e->replaceText(-5, 1, QStringLiteral("x")); });
        row("replace to INT_MAX", [](T, E e) { e->replaceText(1, INT_MAX, QStringLiteral("x")); });
        row("insert before the start", [](T, E e) { e->insertText(-1, QStringLiteral("x")); });
        row("insert past the end", [](T, E e) { e->insertText(6, QStringLiteral("x")); });
        row("insert at INT_MAX", [](T, E e) { e->insertText(INT_MAX, QStringLiteral("x")); });
        row("insert at INT_MIN", [](T, E e) { e->insertText(INT_MIN, QStringLiteral("x")); });
        row("caret to a negative offset", [](T t, E) { t->setCursorPosition(-1); });
        row("caret to INT_MAX", [](T t, E) { t->setCursorPosition(INT_MAX); });
        row("select from a negative offset", [](T t, E) { t->setSelection(0, -1, 2); });
        row("select to INT_MAX", [](T t, E) { t->setSelection(0, 1, INT_MAX); });
        row("select INT_MAX to INT_MIN", [](T t, E) { t->addSelection(INT_MAX, INT_MIN); });
        // Selection index 1 names a second selection. The view keeps its one selection unchanged.
        row("a second selection", [](T t, E) { t->setSelection(1, 0, 2); });
        // These reads may change nothing and must answer calmly outside the text.
        row("reads and scrolls", [](T t, E) {
            int s = 0;
            int e = 0;
            // INT_MIN to INT_MAX is narrowed to the whole text. A reversed range, or one wholly
            // outside the text, reads as empty.
            QCOMPARE(t->text(INT_MIN, INT_MAX), QStringLiteral("ab\ncd"));
            QCOMPARE(t->text(4, 1), QString());
            QCOMPARE(t->text(INT_MAX, INT_MIN), QString());
            // An offset past the end gives an empty line, and -1 is written as its start.
            QCOMPARE(t->textAtOffset(INT_MAX, QAccessible::LineBoundary, &s, &e), QString());
            QCOMPARE(s, -1);
            QCOMPARE(t->textBeforeOffset(INT_MIN, QAccessible::WordBoundary, &s, &e), QString());
            QCOMPARE(t->textAfterOffset(-1, QAccessible::CharBoundary, &s, &e), QString());
            QCOMPARE(t->characterRect(INT_MIN), QRect());
            QCOMPARE(t->characterRect(INT_MAX), QRect());
            // For any out-of-range offset, the run reported covers all five characters, 0-5.
            t->attributes(INT_MAX, &s, &e);
            QCOMPARE(s, 0);
            QCOMPARE(e, 5);
            t->attributes(INT_MIN, &s, &e);
            QCOMPARE(s, 0);
            QCOMPARE(e, 5);
            // Scrolling to a reversed extreme range is only required to leave text and selection
            // untouched.
            t->scrollToSubstring(INT_MAX, INT_MIN);
        });
    }

    void wildRanges()
    {
        QFETCH(Call, call);
        // The core holds the CRLF as two bytes, while the interface counts it as one character.
        core->SetText("ab\r\ncd");
        core->SetSelection(1, 2);
        call(Text(), Edit());
        // The raw bytes are compared, so a CRLF turned into a bare LF would also fail here.
        QCOMPARE(Bytes(core->Text()), QByteArray("ab\r\ncd"));
        QCOMPARE(core->Anchor(), qint64(1));
        QCOMPARE(core->Caret(), qint64(2));
    }

    // Within the text a reversed pair selects backwards, as in Qt's own
    // widgets.
    void reversedSelection()
    {
        // setSelection(0, 4, 1) anchors at character 4, the "d". In the core that is byte 5,
        // because the break before it takes two bytes. The caret goes to character 1, which is
        // byte 1.
        core->SetText("ab\r\ncd");
        Text()->setSelection(0, 4, 1);
        QCOMPARE(core->Anchor(), qint64(5));
        QCOMPARE(core->Caret(), qint64(1));
    }

    // ---- a NUL shows as ␀, and every answer and event carries it so, one
    // character for one: a message on the bus cannot carry a NUL at all

    void nulAsShown_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("expected");   // an answer, or the events heard
        using Read = std::function<QString(QAccessibleInterface*)>;
        // The answer of a query becomes heard's only entry, so answer rows and event rows share
        // one check in nulAsShown.
        auto read = [](Read r) {
            return Step([r](TextView* v, TextCore*) { heard = QStringList{r(QAccessible::queryAccessibleInterface(v))}; });
        };
        // An answer is formatted as "text start-end", for example "␀ 1-2".
        auto at = [](int offset, QAccessible::TextBoundaryType boundary) {
            return [offset, boundary](QAccessibleInterface* i) {
                int s = -2;
                int e = -2;
                const QString got = i->textInterface()->textAtOffset(offset, boundary, &s, &e);
                return QStringLiteral("%1 %2-%3").arg(got).arg(s).arg(e);
            };
        };
        const QString nul(QChar(u'\u2400'));
        // The 7 bytes "a\0b\r\nc\0" are seen as the 6 characters a ␀ b \n c ␀.
        QTest::newRow("the count") << read([](auto* i) { return QString::number(i->textInterface()->characterCount()); })
                                   << QStringLiteral("6");
        QTest::newRow("the whole text") << read([](auto* i) { return i->textInterface()->text(0, 6); })
                                        << "a" + nul + "b\nc" + nul;
        QTest::newRow("the character") << read(at(1, QAccessible::CharBoundary)) << nul + " 1-2";
        // The first line keeps its break and spans 0-4. Offset 5 falls in the last line, 4-6.
        QTest::newRow("the first line") << read(at(0, QAccessible::LineBoundary)) << "a" + nul + "b\n 0-4";
        QTest::newRow("the last line") << read(at(5, QAccessible::LineBoundary)) << "c" + nul + " 4-6";
        QTest::newRow("the value") << read([](auto* i) { return i->text(QAccessible::Value); })
                                   << "a" + nul + "b\nc" + nul;
        // The view needs the explicit length of 3, or the literal would end at the NUL. The caret
        // is still at 0 after SetText, so the insert lands at 0.
        QTest::newRow("an insert") << Step([](TextView*, TextCore* core) { core->InsertText(std::u16string_view(u"x\0y", 3)); })
                                   << "insert 0 x" + nul + "y";
        // Bytes 0-2 are "a\0". The selection's own events are cleared, so the removal is heard
        // first.
        QTest::newRow("a removal") << Step([](TextView*, TextCore* core) {
            core->SetSelection(0, 2);
            heard.clear();
            core->DeleteSelection();
        }) << "remove 0 a" + nul;
        // std::string needs length 1 here, since a literal would end at its NUL. The update shows
        // the six old characters and the one new ␀.
        QTest::newRow("a text placed") << Step([](TextView*, TextCore* core) { core->SetText(std::string("\0", 1)); })
                                       << "update 0 a" + nul + "b\nc" + nul + " " + nul;
    }

    void nulAsShown()
    {
        QFETCH(Step, step);
        // The explicit length keeps both NULs in the text.
        core->SetText(std::string("a\0b\r\nc\0", 7));
        heard.clear();
        step(view.get(), core.get());
        QVERIFY(!heard.isEmpty());
        // Only the first line heard is compared; later events are not checked.
        QTEST(heard.first(), "expected");
    }

    // A screen reader announces the text area by a name of its own, unless
    // its owner gives it another.
    void named()
    {
        // The interface is queried once, and the name is read through it again after the change,
        // so the name is taken from the view each time.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view.get());
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Tekst dokumentu"));
        view->setAccessibleName(QStringLiteral("Notatka"));
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Notatka"));
    }

    // ---- where the characters are

    // Pointed at on the screen, a character's rectangle is that character,
    // however the view is scrolled; a point outside the view is none.
    void whereCharactersAre_data()
    {
        QTest::addColumn<Step>("setup");
        // Six consecutive offsets starting here are tried.
        QTest::addColumn<int>("first");   // of the six offsets tried
        // The six offsets 0-5 are a, b, the break, the tab, c and d, so the break and the tab must
        // also get rectangles that map back to them.
        QTest::newRow("a line break and a tab") << Step([](TextView*, TextCore* core) {
            core->SetText("ab\r\n\tcd");
        }) << 0;
        // Lines of 150 letters, the caret far down and right.
        QTest::newRow("scrolled down and right") << Step([](TextView*, TextCore* core) {
            // At 152 bytes a line, this text has 132 lines, wider and taller than the 300×200
            // view.
            core->SetText(Lines(20'000, 150));
            core->SetSelection(60 * 152 + 120, 60 * 152 + 120);
        }) << 60 * 151 + 118;
    }

    void whereCharactersAre()
    {
        QFETCH(Step, setup);
        QFETCH(int, first);
        setup(view.get(), core.get());
        QAccessibleTextInterface* t = Text();
        // The viewport is taken in global coordinates, since characterRect and offsetAtPoint work
        // in screen coordinates.
        const QRect shown(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
        for (int offset = first; offset < first + 6; ++offset) {
            const QRect r = t->characterRect(offset);
            QVERIFY(shown.contains(r.center()));
            // The point is moved one pixel inside the rectangle, so it is not on an edge shared
            // with the neighbouring character.
            QCOMPARE(t->offsetAtPoint(r.topLeft() + QPoint(1, 1)), offset);
        }
        // One pixel beyond either corner of the viewport, no offset is found.
        QCOMPARE(t->offsetAtPoint(shown.topLeft() - QPoint(1, 1)), -1);
        QCOMPARE(t->offsetAtPoint(shown.bottomRight() + QPoint(1, 1)), -1);
    }

    // ---- events: a selection event whenever the selection changes, to
    // empty too, and a caret event whenever the caret moves

    void moveEvents_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QStringList>("events");
        // Key and Type are the support helpers that send keys and text to the view.
        auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
            return Step([k, m](TextView* v, TextCore*) { Key(v, k, m); });
        };
        QTest::newRow("Right") << key(Qt::Key_Right) << QStringList{"caret 1"};
        // In "abc\ndef" the first line is offsets 0-3 and the second starts at 4. A selection
        // event comes before its caret event.
        QTest::newRow("Shift+Right") << key(Qt::Key_Right, Qt::ShiftModifier)
                                     << QStringList{"selection 0-1", "caret 1"};
        // Shift+End stops before the break, at 3.
        QTest::newRow("Shift+End") << key(Qt::Key_End, Qt::ShiftModifier) << QStringList{"selection 0-3", "caret 3"};
        // Collapsing the selection is reported as the empty selection 0-0.
        QTest::newRow("Shift+End, Home") << Step([](TextView* v, TextCore*) {
            Key(v, Qt::Key_End, Qt::ShiftModifier);
            heard.clear();
            Key(v, Qt::Key_Home);
        }) << QStringList{"selection 0-0", "caret 0"};
        QTest::newRow("Shift+End, Left") << Step([](TextView* v, TextCore*) {
            Key(v, Qt::Key_End, Qt::ShiftModifier);
            heard.clear();
            Key(v, Qt::Key_Left);
        }) << QStringList{"selection 0-0", "caret 0"};
        // Right collapses the selection to its end, where the caret already is, so only the
        // selection event is heard.
        QTest::newRow("Shift+End, Right") << Step([](TextView* v, TextCore*) {
            Key(v, Qt::Key_End, Qt::ShiftModifier);
            heard.clear();
            Key(v, Qt::Key_Right);
        }) << QStringList{"selection 3-3"};
        // After Home the selection is empty. Shift+Down reaches the start of the second line,
        // offset 4.
        QTest::newRow("Shift+End, Home, Shift+Down") << Step([](TextView* v, TextCore*) {
            Key(v, Qt::Key_End, Qt::ShiftModifier);
            Key(v, Qt::Key_Home);
            heard.clear();
            Key(v, Qt::Key_Down, Qt::ShiftModifier);
        }) << QStringList{"selection 0-4", "caret 4"};
        QTest::newRow("typing") << Step([](TextView* v, TextCore*) { Type(v, QStringLiteral("x")); })
                                << QStringList{"insert 0 x", "caret 1"};
        // The caret is at 1 both before and after typing, so no caret event follows the edit.
        QTest::newRow("typing over a selection") << Step([](TextView* v, TextCore*) {
            Key(v, Qt::Key_Right, Qt::ShiftModifier);
            heard.clear();
            Type(v, QStringLiteral("x"));
        }) << QStringList{"remove 0 a", "insert 0 x", "selection 1-1"};
        // Delete at 0 removes "a" but leaves the caret in place, so no caret event is heard.
        QTest::newRow("Delete") << key(Qt::Key_Delete) << QStringList{"remove 0 a"};
        // The caret is moved to 3 first, so placing "xy" is seen to bring it back to 0 after one
        // update event.
        QTest::newRow("placing a text") << Step([](TextView* v, TextCore* core) {
            Key(v, Qt::Key_End);
            heard.clear();
            core->SetText("xy");
        }) << QStringList{"update 0 abc\ndef xy", "caret 0"};
    }

    // The events of SetText are dropped. The whole list is then compared, in order.
    void moveEvents()
    {
        QFETCH(Step, step);
        core->SetText("abc\r\ndef");
        heard.clear();
        step(view.get(), core.get());
        QTEST(heard, "events");
    }

    // ---- size: nothing sent or answered carries the whole of a large text

    void largeChanges_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QString>("first");   // the first event, cut to eight characters
        // Both the removed and the new text start with letters, so the update line shows two heads
        // of eight a's.
        QTest::newRow("placing a text over another")
            << Step([](TextView*, TextCore* core) { core->SetText(Lines(4'000'000, 60)); }) << "update 0 aaaaaaaa aaaaaaaa";
        // The events of SelectAll are dropped, so the cut's removal is the first line heard.
        QTest::newRow("cutting all") << Step([](TextView* v, TextCore*) {
            v->SelectAll();
            heard.clear();
            v->Cut();
        }) << "remove 0 aaaaaaaa";
        QTest::newRow("pasting") << Step([](TextView* v, TextCore*) {
            // 4,000,000 ASCII letters, which is 4,000,000 bytes if carried whole.
            QGuiApplication::clipboard()->setText(QString(4'000'000, QLatin1Char('b')));
            v->Paste();
        }) << "insert 0 bbbbbbbb";
        // The bytes of the cut are reset, so only the reinsertion by Undo is measured.
        QTest::newRow("undoing a cut") << Step([](TextView* v, TextCore* core) {
            v->SelectAll();
            v->Cut();
            heard.clear();
            heardBytes = 0;
            core->Undo();
        }) << "insert 0 aaaaaaaa";
    }

    void largeChanges()
    {
        QFETCH(Step, step);
        // 4,000,000 bytes at 62 a line is 64,517 lines, 4,000,054 bytes.
        core->SetText(Lines(4'000'000, 60));
        heard.clear();
        heardBytes = 0;
        step(view.get(), core.get());
        QVERIFY(!heard.isEmpty());
        QTEST(heard.first(), "first");
        // These texts are ASCII, so a character is a byte. The limit of twice kBound leaves room
        // for an update's removed and inserted parts together. The count is printed on failure.
        QVERIFY2(heardBytes < 2 * kBound, qPrintable(QString::number(heardBytes)));
    }

    // A range is answered whole, as Qt's own text widget answers it, up to
    // a bound no ordinary document reaches; a longer one, such as all of a
    // text of hundreds of megabytes, by its first characters. A text a few
    // times the bound shows both sides of it.
    void rangesAnsweredWholeUpToABound_data()
    {
        // Text sizes are in bytes; at 62 bytes and 61 characters a line, 200,000 bytes is 3,226
        // lines, 196,786 characters, well under kWhole.
        QTest::addColumn<qint64>("size");    // bytes of lines of 60 letters
        QTest::addColumn<int>("from");
        QTest::addColumn<qint64>("length");  // characters asked for; -1 all
        QTest::addColumn<bool>("whole");
        QTest::newRow("200 KB, all of it") << qint64(200'000) << 0 << qint64(-1) << true;
        // from + INT_MAX is clamped to INT_MAX, and the expected size is the count minus 100,000,
        // that is 96,786.
        QTest::newRow("200 KB, from its middle to past its end") << qint64(200'000) << 100'000 << qint64(INT_MAX)
                                                                 << true;
        // 3,000,000 bytes is 48,388 lines, 2,951,668 characters, so a range of exactly kWhole fits
        // inside the text.
        QTest::newRow("3 MB, the bound itself") << qint64(3'000'000) << 7 << qint64(kWhole) << true;
        QTest::newRow("3 MB, one more than the bound") << qint64(3'000'000) << 7 << qint64(kWhole + 1) << false;
        QTest::newRow("3 MB, all of it") << qint64(3'000'000) << 0 << qint64(-1) << false;
    }

    void rangesAnsweredWholeUpToABound()
    {
        QFETCH(qint64, size);
        QFETCH(int, from);
        QFETCH(qint64, length);
        QFETCH(bool, whole);
        core->SetText(Lines(size, 60));
        QAccessibleTextInterface* t = Text();
        const int count = t->characterCount();
        // A length of -1 means up to the count. Otherwise from + length is summed in 64 bits and
        // clamped to INT_MAX.
        const int to = length < 0 ? count : static_cast<int>(std::min<qint64>(INT_MAX, from + length));
        const QString got = t->text(from, to);
        // A whole answer must match the range cut at the count exactly. A cut answer must be
        // non-empty and at most kBound characters.
        if (whole)
            QCOMPARE(got.size(), qsizetype(std::min(to, count) - from));
        else
            QVERIFY2(got.size() > 0 && got.size() <= kBound, qPrintable(QString::number(got.size())));
        // What is answered is the text from the offset on.
        const TextBuffer& b = core->Buffer();
        // The character offsets are mapped to buffer positions, where a break takes two, and that
        // stretch, converted with ViewToUnicode, must equal the answer.
        const qint64 start = b.PositionOfCharOffset(from);
        const qint64 end = b.PositionOfCharOffset(from + got.size());
        QCOMPARE(got, ViewToUnicode(b.Slice(start, end - start)));
    }

    // Asked for a line of a million characters, a screen reader gets the
    // part around the offset; so it does for all of a large text.
    void largeAnswers()
    {
        // 2,000,000 bytes give 32,259 short lines. A line of a million w's and a last line "z"
        // follow.
        std::string text = Lines(2'000'000, 60);
        text += std::string(1'000'000, 'w') + "\r\nz";
        core->SetText(std::move(text));
        QAccessibleTextInterface* t = Text();
        const int count = t->characterCount();
        // 'z' is at count - 1 and the break at count - 2, so this offset lies 500,000 characters
        // before the end of the long line, in its middle.
        const int inLong = count - 2 - 500'000;
        int s = 0;
        int e = 0;
        // Both a read of the whole text and the Value are cut to kBound.
        QVERIFY(t->text(0, count).size() <= kBound);
        QVERIFY(QAccessible::queryAccessibleInterface(view.get())->text(QAccessible::Value).size() <= kBound);
        for (QAccessible::TextBoundaryType type : {QAccessible::LineBoundary, QAccessible::WordBoundary,
                                                    QAccessible::SentenceBoundary, QAccessible::ParagraphBoundary,
                                                    QAccessible::NoBoundary}) {
            const QString got = t->textAtOffset(inLong, type, &s, &e);
            QVERIFY(got.size() <= kBound);
            // The piece must contain the offset, and its length must equal the range it reports.
            QVERIFY(s <= inLong && inLong < e);
            QCOMPARE(got.size(), e - s);
            QVERIFY(t->textBeforeOffset(inLong, type, &s, &e).size() <= kBound);
            QVERIFY(t->textAfterOffset(inLong, type, &s, &e).size() <= kBound);
        }
        // The attribute run around the offset must contain it and span at most kBound.
        t->attributes(inLong, &s, &e);
        QVERIFY(s <= inLong && inLong <= e && e - s <= kBound);
        // The last line is whole.
        QCOMPARE(t->textAtOffset(count - 1, QAccessible::LineBoundary, &s, &e), QStringLiteral("z"));
    }
};

// QTEST_MAIN creates the application and runs each private slot. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestAccessible)
#include "tst_accessible.moc"

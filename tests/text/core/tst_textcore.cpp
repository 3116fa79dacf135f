// The editing core without a widget: its buffer and line index, the change
// reports, the one-level undo and its steps, caret and word motions, what
// may enter, and edits that fail without changing anything.

#include "tests/support/Bytes.h"
#include "tests/support/ChangeReports.h"
#include "tests/support/SmallRoom.h"
#include "text/core/TextBounds.h"
#include "text/core/TextBuffer.h"
#include "text/core/TextCore.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TestCore;
using Action = std::function<void(TestCore&)>;
Q_DECLARE_METATYPE(Action)

namespace {

// The core's one client, counting what it hears.
struct Reports : TextCore::Client {
    int changes = 0;
    int placed = 0;
    int selections = 0;
    std::string removed;
    std::string inserted;
    void TextChanged(const TextChange& change) override
    {
        ++changes;
        removed = change.removed;
        inserted = change.inserted;
    }
    void TextPlaced() override { ++placed; }
    void SelectionChanged() override { ++selections; }
};


// Columns counted the plain way: a tab to the next multiple of eight.
// The column at each position of a line, and one past its end.
std::vector<std::int64_t> PlainColumns(std::string_view line)
{
    std::vector<std::int64_t> cols{0};
    for (char c : line)
        cols.push_back(c == '\t' ? (cols.back() / 8 + 1) * 8 : cols.back() + 1);
    return cols;
}

// The character whose cell holds a column, the plain way; past the last
// cell, the end.
std::int64_t PlainCharAt(const std::vector<std::int64_t>& cols, std::int64_t column)
{
    const auto after = std::upper_bound(cols.begin(), cols.end(), column);
    return std::max<std::int64_t>(0, after - cols.begin() - 1);
}

// The text as the reader hands it over, its line starts with it, cut in
// the blocks given.
EditorText HandedOver(const std::string& text, LineStarts::Shape shape = {})
{
    EditorText t;
    t.length = t.capacity = text.size();
    t.bytes.reset(static_cast<char*>(std::malloc(text.size() + 1)));
    std::memcpy(t.bytes.get(), text.data(), text.size());
    t.lines = LineStarts(shape);
    IndexText(text.data(), text.size(), t.lines);
    return t;
}

// Every line query of the buffer against the text's own line breaks: the
// lines looked up backwards and forwards, so that no look-up starts from
// the line before it.
void CompareLines(const TextBuffer& b, const std::string& model)
{
    std::vector<std::int64_t> starts{0};
    for (std::size_t i = 0; i < model.size(); ++i)
        if (model[i] == '\n')
            starts.push_back(static_cast<std::int64_t>(i) + 1);
    QCOMPARE(b.LineCount(), static_cast<std::int64_t>(starts.size()));
    for (std::int64_t line = b.LineCount() - 1; line >= 0; --line)
        QCOMPARE(b.LineStart(line), starts[static_cast<std::size_t>(line)]);
    std::int64_t line = 0;
    for (std::int64_t pos = 0; pos <= static_cast<std::int64_t>(model.size()); ++pos) {
        if (line + 1 < b.LineCount() && starts[static_cast<std::size_t>(line) + 1] == pos)
            ++line;
        if (pos > 0 && model[static_cast<std::size_t>(pos) - 1] == '\r' && pos < static_cast<std::int64_t>(model.size()) &&
            model[static_cast<std::size_t>(pos)] == '\n')
            continue;   // inside a break
        QCOMPARE(b.LineOf(pos), line);
        QCOMPARE(b.PositionOfCharOffset(pos - line), pos);
    }
}

// A line of `length` bytes: letters, with tabs at the given places.
std::string Tabbed(std::int64_t length, std::initializer_list<std::int64_t> tabs, std::int64_t every = 0)
{
    std::string line(static_cast<std::size_t>(length), 'a');
    for (std::int64_t at : tabs)
        line[static_cast<std::size_t>(at)] = '\t';
    for (std::int64_t at = every; every && at < length; at += every)
        line[static_cast<std::size_t>(at)] = '\t';
    return line;
}

// Where columns are worth comparing: both sides of every tab and of every
// mark, the ends, and a stride between.
std::vector<std::int64_t> Probes(std::string_view line)
{
    const std::int64_t n = static_cast<std::int64_t>(line.size());
    std::vector<std::int64_t> at;
    for (std::int64_t p = 0; p <= n; p += 97)
        at.push_back(p);
    for (std::int64_t p = 0; p < n; p += TextColumns::kMarkBytes)
        for (std::int64_t d : {-1, 0, 1})
            at.push_back(p + d);
    for (std::int64_t p = 0; p < n; ++p)
        if (line[static_cast<std::size_t>(p)] == '\t')
            for (std::int64_t d : {-1, 0, 1, 2})
                at.push_back(p + d);
    at.push_back(n - 1);
    at.push_back(n);
    std::erase_if(at, [n](std::int64_t p) { return p < 0 || p > n; });
    return at;
}

}  // namespace

class TestCore : public QObject {
    Q_OBJECT

public:
    std::unique_ptr<TextCore> core;
    Reports reports;

    void Start(const QByteArray& text, std::int64_t caret = 0)
    {
        core->SetText(Std(text));
        core->SetSelection(caret, caret);
        reports = Reports();
    }

    QByteArray Text() const { return Bytes(core->Text()); }
    void Select(std::int64_t anchor, std::int64_t caret) { core->SetSelection(anchor, caret); }

private slots:
    void init()
    {
        core = std::make_unique<TextCore>();
        reports = Reports();
        core->Register(&reports);
    }

    // ---- the buffer

    // Random edits checked against a plain string: text, line starts and
    // the positions a screen reader counts, wherever the gap happens to be;
    // with the line index cut as the editor cuts it and cut small.
    void bufferFollowsEdits_data()
    {
        QTest::addColumn<std::int64_t>("linesPerBlock");
        QTest::addColumn<std::int64_t>("blockSpan");
        QTest::addColumn<int>("handedOver");   // 0 placed as a string, 1 cut as the buffer cuts, 2 cut otherwise
        const TextBuffer::IndexShape editor;
        QTest::newRow("the editor's blocks") << editor.linesPerBlock << editor.blockSpan << 0;
        QTest::newRow("blocks of a few lines") << std::int64_t(3) << editor.blockSpan << 0;
        QTest::newRow("blocks of a few bytes") << std::int64_t(64) << std::int64_t(20) << 0;
        QTest::newRow("a line a block") << std::int64_t(1) << editor.blockSpan << 0;
        // The reader's line starts taken over as the index, or, cut in
        // other blocks than the buffer's, left for the buffer to index.
        QTest::newRow("the editor's blocks, handed over") << editor.linesPerBlock << editor.blockSpan << 1;
        QTest::newRow("a few lines and bytes, handed over") << std::int64_t(3) << std::int64_t(20) << 1;
        QTest::newRow("a few lines, the starts cut otherwise") << std::int64_t(3) << editor.blockSpan << 2;
    }

    void bufferFollowsEdits()
    {
        QFETCH(std::int64_t, linesPerBlock);
        QFETCH(std::int64_t, blockSpan);
        QFETCH(int, handedOver);
        TextBuffer b({linesPerBlock, blockSpan});
        std::string model = "first\r\nsecond\r\n\r\nthird";
        const LineStarts::Shape own{static_cast<std::size_t>(linesPerBlock), static_cast<std::uint64_t>(blockSpan)};
        if (handedOver == 0)
            b.SetText(model);
        else
            b.SetText(HandedOver(model, handedOver == 1 ? own : LineStarts::Shape{}));
        QCOMPARE(b.PlacedWidest(), std::int64_t(6));
        QRandomGenerator random(5);
        // Lines longer than a block's span too, which stand alone in theirs.
        const std::string longLine(45, 'y');
        const char* pieces[] = {"x", "\r\n", "ab\r\ncd", "\r\n\r\n", "\r", "long piece of text",
                                "1\r\n22\r\n333\r\n4444\r\n55555\r\n666666\r\n7\r\n8", longLine.c_str()};
        for (int round = 0; round < 2000; ++round) {
            const std::int64_t size = static_cast<std::int64_t>(model.size());
            if (random.bounded(3) != 0 || size == 0) {
                std::int64_t at = random.bounded(static_cast<int>(size + 1));
                if (at > 0 && at < size && model[at] == '\n' && model[at - 1] == '\r')
                    --at;
                const std::string piece = pieces[random.bounded(static_cast<int>(std::size(pieces)))];
                b.Insert(at, piece);
                model.insert(static_cast<std::size_t>(at), piece);
            } else {
                std::int64_t at = random.bounded(static_cast<int>(size));
                std::int64_t n = std::min<std::int64_t>(random.bounded(8) + 1, size - at);
                if (at > 0 && model[at] == '\n' && model[at - 1] == '\r')
                    --at;
                if (at + n < size && model[at + n] == '\n' && model[at + n - 1] == '\r')
                    ++n;
                b.Remove(at, n);
                model.erase(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
            }
            if (round % 50 != 0)
                continue;
            QCOMPARE(Bytes(b.Text()), Bytes(model));
            CompareLines(b, model);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(b.Equals(model));
    }

    // Where the index cuts a text in blocks: a new block after a few lines,
    // or where a line ends too far from its block's start; a line longer
    // than a block's span stands alone.
    void indexBlocks_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<qint64>>("blocks");   // first line and start, for each block
        const QByteArray x(20, 'x');
        QTest::newRow("empty") << QByteArray() << QList<qint64>{0, 0};
        QTest::newRow("three lines a block") << QByteArray("a\r\nb\r\nc\r\nd\r\ne") << QList<qint64>{0, 0, 3, 9};
        QTest::newRow("empty lines") << QByteArray("\r\n").repeated(7) << QList<qint64>{0, 0, 3, 6, 6, 12};
        QTest::newRow("a long first line") << x + "\r\na" << QList<qint64>{0, 0, 1, 22};
        QTest::newRow("a long line between") << "a\r\n" + x + "\r\nb\r\nc" << QList<qint64>{0, 0, 1, 3, 2, 25};
        QTest::newRow("a long last line") << "a\r\nb\r\n" + x << QList<qint64>{0, 0, 2, 6};
        QTest::newRow("lines that end past the span") << QByteArray("abcd\r\nefgh\r\nij") << QList<qint64>{0, 0, 1, 6};
    }

    void indexBlocks()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<qint64>, blocks);
        LineStarts starts({3, 10});
        IndexText(text.constData(), static_cast<std::size_t>(text.size()), starts);
        QList<qint64> made;
        for (const LineBlock& block : starts.Blocks())
            made << block.first << block.base;
        QCOMPARE(made, blocks);
        TextBuffer b({3, 10});
        b.SetText(HandedOver(Std(text), {3, 10}));
        CompareLines(b, Std(text));
    }

    // Wherever the gap stands, in a line or at a block's seam, every line is
    // found: the text looked at on both sides of it.
    void linesFoundAcrossTheGap()
    {
        const std::string text = "ab\r\n" + std::string(12, 'l') + "\r\n\r\ncd\r\ne\r\nfgh\r\n\r\ni";
        for (std::size_t at = 0; at <= text.size(); ++at) {
            if (at > 0 && at < text.size() && text[at] == '\n')
                continue;
            TextBuffer b({2, 6});
            b.SetText(text);
            b.Insert(static_cast<std::int64_t>(at), "z");
            b.Remove(static_cast<std::int64_t>(at), 1);
            CompareLines(b, text);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The widest line in columns, a tab running to the next tab stop, as
    // the text is placed: a string indexed by the buffer, and starts handed
    // over by a reader.
    void placedWidest_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("columns");
        QTest::newRow("empty") << QByteArray() << qint64(0);
        QTest::newRow("no tab") << QByteArray("abc\r\nde") << qint64(3);
        QTest::newRow("a tab alone") << QByteArray("\t") << qint64(8);
        QTest::newRow("a tab inside") << QByteArray("a\tb") << qint64(9);
        QTest::newRow("a tab at a stop") << QByteArray("abcdefgh\t") << qint64(16);
        QTest::newRow("a tab before a stop") << QByteArray("abcdefg\t") << qint64(8);
        QTest::newRow("tabs in a narrower line") << QByteArray("ab\r\n\tx\r\nabcdefghijk") << qint64(11);
        QTest::newRow("tabs widen the widest") << QByteArray("abcdefghij\r\n\t\tx") << qint64(17);
        QTest::newRow("a tab in the last line") << QByteArray("a\r\nb\tc") << qint64(9);
    }

    void placedWidest()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, columns);
        TextBuffer placed;
        placed.SetText(Std(text));
        QCOMPARE(placed.PlacedWidest(), columns);
        TextBuffer handed;
        handed.SetText(HandedOver(Std(text)));
        QCOMPARE(handed.PlacedWidest(), columns);
    }

    // A string taken over keeps its spare room for edits past the gap, and
    // one without any grows as any other.
    void bufferGrowsPastTheGap_data()
    {
        QTest::addColumn<int>("spare");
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
        b.SetText(std::move(text));
        const std::string piece = std::string(300'000, 'x') + "\r\n";
        for (const std::int64_t at : {std::int64_t(3), std::int64_t(0), b.Length()}) {
            b.Insert(at, piece);
            model.insert(static_cast<std::size_t>(at), piece);
        }
        QVERIFY(b.Equals(model));
        QCOMPARE(b.LineCount(), std::int64_t(5));
        for (std::int64_t line = 1; line < b.LineCount(); ++line)
            QCOMPARE(b.LineStart(line), std::int64_t(model.find('\n', static_cast<std::size_t>(b.LineStart(line - 1))) + 1));
    }

    void normalised_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("textLines");
        QTest::newRow("empty") << QByteArray() << QByteArray() << 1 << 0;
        QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArray("a\r\nb") << 2 << 2;
        QTest::newRow("trailing CR LF") << QByteArray("a\r\n") << QByteArray("a\r\n") << 2 << 1;
        QTest::newRow("lone CR stays in its line") << QByteArray("a\rb") << QByteArray("a\rb") << 1 << 1;
        QTest::newRow("lone LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n") << 3 << 2;
        QTest::newRow("LF CR") << QByteArray("\n\r") << QByteArray("\r\n\r") << 2 << 2;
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
        QCOMPARE(b.LineCount(), std::int64_t(lines));
        QCOMPARE(b.TextLineCount(), std::int64_t(textLines));
    }

    // ---- change reports

    // Each row is one edit rule, with the number of change reports it
    // raises (once per real change, none otherwise) and the text it leaves.
    void changeReport_data()
    {
        AddChangeReportColumns<TestCore>();

        QTest::newRow("typing") << QByteArray("ab") << Action([](TestCore& t) {
            t.Select(2, 2);
            t.core->Type(u"c");
        }) << 1 << QByteArray("abc");
        QTest::newRow("a line break") << QByteArray("ab") << Action([](TestCore& t) {
            t.Select(1, 1);
            t.core->BreakLine();
        }) << 1 << QByteArray("a\r\nb");
        QTest::newRow("a character back takes a whole CR LF") << QByteArray("a\r\nb") << Action([](TestCore& t) {
            t.Select(3, 3);
            t.core->Delete(Unit::Char, Direction::Backward);
        }) << 1 << QByteArray("ab");
        QTest::newRow("a character on takes a whole CR LF") << QByteArray("a\r\nb") << Action([](TestCore& t) {
            t.Select(1, 1);
            t.core->Delete(Unit::Char, Direction::Forward);
        }) << 1 << QByteArray("ab");
        QTest::newRow("a word back") << QByteArray("one two") << Action([](TestCore& t) {
            t.Select(7, 7);
            t.core->Delete(Unit::Word, Direction::Backward);
        }) << 1 << QByteArray("one ");
        QTest::newRow("a word on") << QByteArray("one two") << Action([](TestCore& t) {
            t.core->Delete(Unit::Word, Direction::Forward);
        }) << 1 << QByteArray("two");
        QTest::newRow("deleting takes the selection first") << QByteArray("abcd") << Action([](TestCore& t) {
            t.Select(1, 3);
            t.core->Delete(Unit::Word, Direction::Backward);
        }) << 1 << QByteArray("ad");
        QTest::newRow("typing over a selection") << QByteArray("abc") << Action([](TestCore& t) {
            t.Select(0, 2);
            t.core->Type(u"x");
        }) << 1 << QByteArray("xc");
        QTest::newRow("typing over a selection the same letter") << QByteArray("abc") << Action([](TestCore& t) {
            t.Select(0, 1);
            t.core->Type(u"a");
        }) << 1 << QByteArray("abc");
        QTest::newRow("deleting the selection") << QByteArray("abc") << Action([](TestCore& t) {
            t.Select(0, 1);
            t.core->DeleteSelection();
        }) << 1 << QByteArray("bc");
        QTest::newRow("several lines over a selection") << QByteArray("abc") << Action([](TestCore& t) {
            t.Select(1, 2);
            t.core->InsertText(u"1\n2\r\n3\r4");
        }) << 1 << QByteArray("a1\r\n2\r\n3\r\n4c");
        QTest::newRow("Undo") << QByteArray("ab") << Action([](TestCore& t) {
            t.Select(2, 2);
            t.core->Type(u"c");
            t.reports.changes = 0;
            t.core->Undo();
        }) << 1 << QByteArray("ab");
        QTest::newRow("an input method replacing before the caret") << QByteArray("abc\r\nd") << Action([](TestCore& t) {
            t.Select(2, 2);
            t.core->Commit(u"\u00f3", -1, 5);
        }) << 1 << QByteArray("a\xF3\r\nd");

        QTest::newRow("placing a text") << QByteArray("ab") << Action([](TestCore& t) {
            t.core->SetText("cd");
        }) << 0 << QByteArray("cd");
        QTest::newRow("moving and selecting") << QByteArray("ab\r\ncd") << Action([](TestCore& t) {
            t.core->Move(Unit::Char, Direction::Forward, false);
            t.core->Move(Unit::Line, Direction::Forward, true);
            t.core->SelectAll();
            t.Select(1, 1);
        }) << 0 << QByteArray("ab\r\ncd");
        QTest::newRow("Undo with nothing to undo") << QByteArray("ab") << Action([](TestCore& t) {
            t.core->Undo();
        }) << 0 << QByteArray("ab");
        QTest::newRow("deleting with nothing to take") << QByteArray("ab") << Action([](TestCore& t) {
            t.core->DeleteSelection();
            t.core->Delete(Unit::Char, Direction::Backward);
            t.core->Delete(Unit::Word, Direction::Backward);
            t.Select(2, 2);
            t.core->Delete(Unit::Char, Direction::Forward);
            t.core->Delete(Unit::Word, Direction::Forward);
            t.core->Remove(1, 1);
        }) << 0 << QByteArray("ab");
        QTest::newRow("inserting nothing") << QByteArray("ab") << Action([](TestCore& t) {
            t.core->InsertText(u"");
            t.core->InsertAt(1, u"");
            t.core->Type(u"");
        }) << 0 << QByteArray("ab");
        QTest::newRow("moving the selection into itself") << QByteArray("abcd") << Action([](TestCore& t) {
            t.Select(1, 3);
            t.core->MoveSelection(2);
        }) << 0 << QByteArray("abcd");
        QTest::newRow("moving the selection") << QByteArray("abcd") << Action([](TestCore& t) {
            t.Select(1, 3);
            t.core->MoveSelection(0);
        }) << 1 << QByteArray("bcad");
    }

    void changeReport() { CheckChangeReports(*this, reports.changes); }

    // Every client hears every report, in the order it registered, until
    // it leaves; a whole text placed is told before and after.
    void everyClientHears()
    {
        struct Log : TextCore::Client {
            Log(QStringList& log, const QString& name) : log(log), name(name) {}
            QStringList& log;
            QString name;
            void PlacingText() override { log << name + " placing"; }
            void TextPlaced() override { log << name + " placed"; }
            void TextChanged(const TextChange&) override { log << name + " changed"; }
            void SelectionChanged() override { log << name + " moved"; }
        };
        QStringList log;
        Log first(log, QStringLiteral("first"));
        Log second(log, QStringLiteral("second"));
        core->Register(&first);
        core->Register(&second);
        core->SetText("ab");
        core->Type(u"x");
        core->Unregister(&first);
        core->SetSelection(0, 1);
        core->Unregister(&second);
        core->Type(u"y");
        QCOMPARE(log, (QStringList{"first placing", "second placing", "first placed", "second placed",
                                   "first changed", "second changed", "second moved"}));
    }

    // A report says what changed and where the caret is already.
    void reportNamesTheChange()
    {
        Start("one two", 4);
        int caretSeen = -1;
        struct Seen : TextCore::Client {
            TextCore* core;
            int* caret;
            TextChange last;
            std::string removed, inserted;
            void TextChanged(const TextChange& c) override
            {
                *caret = static_cast<int>(core->Caret());
                last = c;
                removed = c.removed;
                inserted = c.inserted;
            }
            void TextPlaced() override {}
            void SelectionChanged() override {}
        } seen;
        seen.core = core.get();
        seen.caret = &caretSeen;
        core->Unregister(&reports);
        core->Register(&seen);
        Select(4, 7);
        core->Type(u"six");
        QCOMPARE(seen.last.from, std::int64_t(4));
        QCOMPARE(seen.removed, std::string("two"));
        QCOMPARE(seen.inserted, std::string("six"));
        QCOMPARE(caretSeen, 7);
        core->Undo();
        QCOMPARE(seen.removed, std::string("six"));
        QCOMPARE(seen.inserted, std::string("two"));
    }

    // ---- undo

    void undoHasOneLevel()
    {
        Start("ab", 2);
        core->Type(u"c");
        core->Type(u"d");
        core->Undo();
        QCOMPARE(Text(), QByteArray("ab"));
        core->Move(Unit::Char, Direction::Backward, false);   // a caret move is no edit
        core->Undo();
        QCOMPARE(Text(), QByteArray("abcd"));
        core->Undo();
        QCOMPARE(Text(), QByteArray("ab"));
        core->Undo();
        QCOMPARE(Text(), QByteArray("abcd"));
        QCOMPARE(reports.changes, 2 + 4);
    }

    // An edit after an Undo is the new last edit; the older ones are out of reach.
    void undoAfterAnEditReversesThatEdit()
    {
        Start("", 0);
        core->Type(u"a");
        core->BreakLine();
        core->Type(u"b");
        core->Undo();
        QCOMPARE(Text(), QByteArray("a\r\n"));
        core->Type(u"c");
        core->Undo();
        QCOMPARE(Text(), QByteArray("a\r\n"));
        core->Undo();
        QCOMPARE(Text(), QByteArray("a\r\nc"));
    }

    // Typing, Backspaces and Deletes next to each other are each one step.
    void undoStepGroups_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QByteArray>("undone");
        QTest::newRow("typing over a selection and on") << Action([](TestCore& t) {
            t.Select(1, 3);
            for (char16_t c : std::u16string(u"xyz"))
                t.core->Type(std::u16string(1, c));
        }) << QByteArray("abcd");
        QTest::newRow("Backspaces") << Action([](TestCore& t) {
            t.Select(4, 4);
            t.core->Delete(Unit::Char, Direction::Backward);
            t.core->Delete(Unit::Char, Direction::Backward);
        }) << QByteArray("abcd");
        QTest::newRow("Deletes") << Action([](TestCore& t) {
            t.core->Delete(Unit::Char, Direction::Forward);
            t.core->Delete(Unit::Char, Direction::Forward);
        }) << QByteArray("abcd");
        QTest::newRow("a Backspace after typing") << Action([](TestCore& t) {
            t.Select(4, 4);
            t.core->Type(u"e");
            t.core->Delete(Unit::Char, Direction::Backward);
        }) << QByteArray("abcde");
        QTest::newRow("typing after a line break") << Action([](TestCore& t) {
            t.Select(4, 4);
            t.core->Type(u"e");
            t.core->BreakLine();
            t.core->Type(u"f");
        }) << QByteArray("abcde\r\n");
        QTest::newRow("an input method commit after typing") << Action([](TestCore& t) {
            t.Select(4, 4);
            t.core->Type(u"e");
            t.core->Commit(u"f", 0, 0);
        }) << QByteArray("abcd");
        QTest::newRow("moving text forwards") << Action([](TestCore& t) {
            t.Select(0, 1);
            t.core->MoveSelection(3);
            QCOMPARE(t.Text(), QByteArray("bcad"));
            QCOMPARE(Bytes(t.core->SelectedBytes()), QByteArray("a"));
        }) << QByteArray("abcd");
        QTest::newRow("moving text backwards") << Action([](TestCore& t) {
            t.Select(3, 2);
            t.core->MoveSelection(1);
            QCOMPARE(t.Text(), QByteArray("acbd"));
            QCOMPARE(Bytes(t.core->SelectedBytes()), QByteArray("c"));
        }) << QByteArray("abcd");
    }

    void undoStepGroups()
    {
        QFETCH(Action, action);
        QFETCH(QByteArray, undone);
        Start("abcd");
        action(*this);
        core->Undo();
        QCOMPARE(Text(), undone);
    }

    void nothingToUndoAfter_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("ClearUndo") << Action([](TestCore& t) { t.core->ClearUndo(); }) << QByteArray("abx");
        QTest::newRow("placing a text") << Action([](TestCore& t) { t.core->SetText("new"); }) << QByteArray("new");
    }

    void nothingToUndoAfter()
    {
        QFETCH(Action, action);
        QFETCH(QByteArray, after);
        Start("ab", 2);
        core->Type(u"x");
        action(*this);
        QVERIFY(!core->CanUndo());
        core->Undo();
        QCOMPARE(Text(), after);
    }

    // ---- what may enter

    // What shows is what is stored and read back: whatever Windows-1250
    // lacks is "?", and so is Ctrl+Z, which would end the file when it is
    // read again, and so is each of the six signs whose bytes a file gives
    // back as Polish letters. The same through every way text comes in.
    void admits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("Polish letters and the euro") << QString::fromUtf8("ąŁ€") << QByteArray("\xB9\xA3\x80");
        QTest::newRow("a letter it lacks") << QString::fromUtf8("Ā") << QByteArray("?");
        QTest::newRow("outside the basic plane") << QString::fromUtf8("😀") << QByteArray("?");
        QTest::newRow("the symbol the view shows for NUL") << QString(QChar(0x2400)) << QByteArray("?");
        QTest::newRow("Ctrl+Z") << QString::fromUtf8("a\x1A" "b") << QByteArray("a?b");
        QTest::newRow("NUL and the no-break space") << QString::fromUtf8("a\0\u00A0", 4) << QByteArray("a\0\xA0", 3);
        // Bytes 0xA1 0xA6 0xAC 0xB1 0xB6 0xBC, which a file reads as Ą Ś Ź ą ś ź.
        for (const char* sign : {"ˇ", "¦", "¬", "±", "¶", "Ľ"})
            QTest::newRow(qPrintable(QStringLiteral("%1, read back as a letter").arg(QString::fromUtf8(sign))))
                << QString::fromUtf8(sign) + QStringLiteral("5") << QByteArray("?5");
        QTest::newRow("the letters themselves and their neighbours")
            << QString::fromUtf8("ĄŚŹąśź ľ˘") << QByteArray("\xA5\x8C\x8F\xB9\x9C\x9F \xBE\xA2");
    }

    void admits()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, stored);
        const std::u16string_view in(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
        const std::pair<const char*, std::function<void(TextCore&)>> ways[] = {
            {"typing", [&](TextCore& c) { c.Type(in); }},
            {"an input method", [&](TextCore& c) { c.Commit(in, 0, 0); }},
            {"pasting", [&](TextCore& c) { c.InsertText(in); }},
            {"dropping", [&](TextCore& c) { c.InsertAt(0, in); }},
            {"a screen reader", [&](TextCore& c) { c.ReplaceRange(0, 0, in); }},
        };
        for (const auto& [name, way] : ways) {
            core->SetText("");
            way(*core);
            QVERIFY2(Text() == stored, qPrintable(QStringLiteral("%1: %2").arg(name, Text().toHex(' '))));
        }
        // A large text takes another way, straight into the buffer.
        const int times = (1 << 20) / static_cast<int>(text.size()) + 1;
        const QString large = text.repeated(times);
        const std::u16string_view largeIn(reinterpret_cast<const char16_t*>(large.utf16()), large.size());
        const std::function<void(TextCore&)> largeWays[] = {
            [&](TextCore& c) { c.Commit(largeIn, 0, 0); },
            [&](TextCore& c) { c.InsertText(largeIn); },
            [&](TextCore& c) { c.InsertAt(0, largeIn); },
            [&](TextCore& c) { c.ReplaceRange(0, 0, largeIn); },
        };
        for (const auto& way : largeWays) {
            core->SetText("");
            way(*core);
            QVERIFY(Text() == stored.repeated(times));
        }
    }

    // A large text in place of a selection that spans a line break, in
    // each form a text comes in: the text, its lines, the report and the
    // undo as for any other.
    void largeTextReplacesASelection_data()
    {
        QTest::addColumn<bool>("utf8");
        QTest::newRow("UTF-16") << false;
        QTest::newRow("UTF-8") << true;
    }

    void largeTextReplacesASelection()
    {
        QFETCH(bool, utf8);
        Start("head\r\ntail");
        Select(2, 8);
        QString large;
        std::string expected;
        for (int i = 0; large.size() < (3 << 20) / 2; ++i) {
            large += QStringLiteral("line %1 \u0105\n").arg(i);
            expected += "line " + std::to_string(i) + " \xB9\r\n";
        }
        const QByteArray inUtf8 = large.toUtf8();
        if (utf8)
            core->InsertText(Incoming::Utf8(std::string_view(inUtf8.constData(), static_cast<std::size_t>(inUtf8.size()))));
        else
            core->InsertText(std::u16string_view(reinterpret_cast<const char16_t*>(large.utf16()), large.size()));
        QVERIFY(core->Text() == "he" + expected + "il");
        QCOMPARE(reports.changes, 1);
        QCOMPARE(Bytes(reports.removed), QByteArray("ad\r\nta"));
        QVERIFY(reports.inserted == expected);
        const TextBuffer& b = core->Buffer();
        QCOMPARE(b.LineCount(), std::int64_t(std::count(expected.begin(), expected.end(), '\n') + 1));
        for (std::int64_t line = 1; line < b.LineCount(); line += 997)
            QCOMPARE(b.At(b.LineStart(line) - 1), '\n');
        QCOMPARE(core->Caret(), std::int64_t(2 + expected.size()));
        core->Undo();
        QCOMPARE(Text(), QByteArray("head\r\ntail"));
    }

    // A cut hands out one copy of what it took and keeps that same copy for
    // its undo, which lets it go; the copy stays as it was whatever the
    // text does after.
    void cutKeepsOneCopy()
    {
        Start("one two three");
        Select(4, 8);
        const TextCore::Snapshot cut = core->CutSelection();
        QVERIFY(cut);
        QCOMPARE(Bytes(*cut), QByteArray("two "));
        QCOMPARE(cut.use_count(), 2L);
        QCOMPARE(Bytes(reports.removed), QByteArray("two "));
        core->Undo();
        QCOMPARE(Text(), QByteArray("one two three"));
        QCOMPARE(cut.use_count(), 1L);
        core->Undo();
        QCOMPARE(Text(), QByteArray("one three"));
        QCOMPARE(Bytes(*cut), QByteArray("two "));
        Select(0, 0);
        QVERIFY(!core->CutSelection());
        QVERIFY(!core->CopySelection());
        QCOMPARE(Text(), QByteArray("one three"));
    }

    // Every line break coming in is CR LF in the text.
    void lineBreaksComeInAsCrLf()
    {
        Start("");
        core->InsertText(u"a|\r\nb\rc\nd\u2028e\u2029f");
        QCOMPARE(Text(), QByteArray("a|\r\nb\r\nc\r\nd\r\ne\r\nf"));
        QCOMPARE(core->Buffer().TextLineCount(), std::int64_t(6));
        QCOMPARE(reports.changes, 1);
    }

    // ---- caret and selection

    // Anchor and caret after moves from a caret placed in the text:
    //   one two\r\n  (0..7, break 7..9)
    //   x\r\n        (9..10, break 10..12)
    //   three four   (12..22)
    void moves_data()
    {
        QTest::addColumn<std::int64_t>("from");
        QTest::addColumn<Action>("moves");
        QTest::addColumn<std::int64_t>("anchor");
        QTest::addColumn<std::int64_t>("caret");
        auto move = [](Unit u, Direction d, bool select = false, int times = 1) {
            return Action([=](TestCore& t) {
                for (int i = 0; i < times; ++i)
                    t.core->Move(u, d, select);
            });
        };
        const Direction back = Direction::Backward;
        const Direction on = Direction::Forward;
        QTest::newRow("a character on steps over CR LF") << std::int64_t(7) << move(Unit::Char, on) << std::int64_t(9) << std::int64_t(9);
        QTest::newRow("a character back steps over CR LF") << std::int64_t(9) << move(Unit::Char, back) << std::int64_t(7) << std::int64_t(7);
        QTest::newRow("a character back at the start") << std::int64_t(0) << move(Unit::Char, back) << std::int64_t(0) << std::int64_t(0);
        QTest::newRow("a word on") << std::int64_t(1) << move(Unit::Word, on) << std::int64_t(4) << std::int64_t(4);
        QTest::newRow("a word on, to the next line") << std::int64_t(4) << move(Unit::Word, on, false, 2) << std::int64_t(9) << std::int64_t(9);
        QTest::newRow("a word back") << std::int64_t(6) << move(Unit::Word, back) << std::int64_t(4) << std::int64_t(4);
        QTest::newRow("a word back over a line break") << std::int64_t(12) << move(Unit::Word, back) << std::int64_t(9) << std::int64_t(9);
        QTest::newRow("lines keep the column") << std::int64_t(5) << move(Unit::Line, on, false, 2) << std::int64_t(17) << std::int64_t(17);
        QTest::newRow("a line up from the first stays") << std::int64_t(3) << move(Unit::Line, back) << std::int64_t(3) << std::int64_t(3);
        QTest::newRow("a page past the end goes to the last line") << std::int64_t(2) << Action([](TestCore& t) {
            t.core->Move(Unit::Line, Direction::Forward, false, 10);
        }) << std::int64_t(14) << std::int64_t(14);
        QTest::newRow("to the end and back to the start of a line, selecting") << std::int64_t(14) << Action([](TestCore& t) {
            t.core->Move(Unit::LineEdge, Direction::Forward, true);
            t.core->Move(Unit::LineEdge, Direction::Backward, true);
        }) << std::int64_t(14) << std::int64_t(12);
        QTest::newRow("to the end of the text, selecting") << std::int64_t(4) << move(Unit::Document, on, true) << std::int64_t(4) << std::int64_t(22);
        QTest::newRow("a character back ends a selection at its start") << std::int64_t(1) << Action([](TestCore& t) {
            t.core->Move(Unit::Char, Direction::Forward, true);
            t.core->Move(Unit::Char, Direction::Backward, false);
        }) << std::int64_t(1) << std::int64_t(1);
        QTest::newRow("a character on ends a selection at its end") << std::int64_t(3) << Action([](TestCore& t) {
            t.core->Move(Unit::Char, Direction::Backward, true);
            t.core->Move(Unit::Char, Direction::Forward, false);
        }) << std::int64_t(3) << std::int64_t(3);
        QTest::newRow("a place inside CR LF is its start") << std::int64_t(0) << Action([](TestCore& t) {
            t.Select(8, 11);
        }) << std::int64_t(7) << std::int64_t(10);
        QTest::newRow("everything") << std::int64_t(5) << Action([](TestCore& t) { t.core->SelectAll(); }) << std::int64_t(0) << std::int64_t(22);
    }

    void moves()
    {
        QFETCH(std::int64_t, from);
        QFETCH(Action, moves);
        QFETCH(std::int64_t, anchor);
        QFETCH(std::int64_t, caret);
        Start("one two\r\nx\r\nthree four", from);
        moves(*this);
        QCOMPARE(core->Anchor(), anchor);
        QCOMPARE(core->Caret(), caret);
        QCOMPARE(reports.changes, 0);
        QVERIFY(reports.selections > 0);
    }

    // A double click takes a word, or the run of blanks or signs; a third
    // click the line with its break.
    void wordsAndLines_data()
    {
        QTest::addColumn<std::int64_t>("pos");
        QTest::addColumn<QByteArray>("word");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("inside a word") << std::int64_t(8) << QByteArray("beta") << QByteArray("alpha beta\r\n");
        QTest::newRow("just after a word") << std::int64_t(5) << QByteArray("alpha") << QByteArray("alpha beta\r\n");
        QTest::newRow("signs") << std::int64_t(13) << QByteArray("--") << QByteArray("--  \xB9z");
        QTest::newRow("blanks") << std::int64_t(15) << QByteArray("  ") << QByteArray("--  \xB9z");
        QTest::newRow("a Polish letter is of a word") << std::int64_t(16) << QByteArray("\xB9z") << QByteArray("--  \xB9z");
    }

    void wordsAndLines()
    {
        QFETCH(std::int64_t, pos);
        QFETCH(QByteArray, word);
        QFETCH(QByteArray, line);
        Start("alpha beta\r\n--  \xB9z");
        const auto [from, to] = WordAt(core->Buffer(), pos);
        QCOMPARE(Bytes(core->Buffer().Slice(from, to - from)), word);
        const auto [start, end] = LineWithBreak(core->Buffer(), pos);
        QCOMPARE(Bytes(core->Buffer().Slice(start, end - start)), line);
    }

    // ---- columns

    // Column to position and back against the plain count, on the middle
    // line of three: short lines, and long ones whose tabs lie far in,
    // at the marks' edges, everywhere or nowhere.
    void columns_data()
    {
        QTest::addColumn<QByteArray>("line");
        const std::int64_t mark = TextColumns::kMarkBytes;
        QTest::newRow("short, with tabs") << Bytes(Tabbed(40, {0, 3, 8, 9, 31}));
        QTest::newRow("short, only tabs") << Bytes(std::string(20, '\t'));
        QTest::newRow("long, no tab") << Bytes(Tabbed(3 * mark + 5, {}));
        QTest::newRow("long, one tab near its start") << Bytes(Tabbed(5 * mark, {2}));
        QTest::newRow("a megabyte, one tab far in") << Bytes(Tabbed(1'000'000, {900'001}));
        QTest::newRow("long, tabs at the marks' edges")
            << Bytes(Tabbed(4 * mark, {mark - 1, mark, 2 * mark + 1, 3 * mark - 1}));
        QTest::newRow("long, a tab every 5 bytes") << Bytes(Tabbed(3 * mark + 17, {}, 5));
    }

    void columns()
    {
        QFETCH(QByteArray, line);
        Start("x\ty\r\n" + line + "\r\n\tz");
        const TextColumns& columns = core->Columns();
        const std::string text = Std(line);
        const std::vector<std::int64_t> cols = PlainColumns(text);
        const std::int64_t start = core->Buffer().LineStart(1);
        QCOMPARE(columns.LineColumns(1), cols.back());
        for (std::int64_t p : Probes(text)) {
            const std::int64_t c = cols[static_cast<std::size_t>(p)];
            QCOMPARE(columns.Column(1, start + p), c);
            // Every column of the character's cell leads back to it.
            const std::int64_t next = p < static_cast<std::int64_t>(text.size()) ? cols[static_cast<std::size_t>(p) + 1] : c + 3;
            for (std::int64_t k = c; k < next; ++k) {
                const auto [at, from] = columns.CharAtColumn(1, k);
                QCOMPARE(at - start, PlainCharAt(cols, k));
                QCOMPARE(from, cols[static_cast<std::size_t>(at - start)]);
            }
            // A fraction goes to the nearer side of the cell.
            if (p < static_cast<std::int64_t>(text.size())) {
                const double middle = (c + next) / 2.0;
                QCOMPARE(columns.PositionOfColumn(1, middle - 0.25) - start, p);
                QCOMPARE(columns.PositionOfColumn(1, middle + 0.25) - start, p + 1);
            }
        }
        QCOMPARE(columns.PositionOfColumn(1, -5), start);
        QCOMPARE(columns.PositionOfColumn(1, 1e300), core->Buffer().LineEnd(1));
        QCOMPARE(columns.Column(2, core->Buffer().Length()), 9);
    }

    // The marks of a long line are mended at each edit, never counted again:
    // random edits, tabs and line breaks among them, and their undoing,
    // against the plain count of the text as it is then.
    void columnsFollowEdits()
    {
        const std::int64_t mark = TextColumns::kMarkBytes;
        Start(Bytes("head\r\n" + Tabbed(6 * mark, {1, 2 * mark + 3}, 1001) + "\r\ntail"));
        const TextColumns& columns = core->Columns();
        QRandomGenerator random(10);
        const char16_t* pieces[] = {u"x", u"\t", u"abcdefghi", u"\t\t", u"\n", u"y\tz"};
        for (int round = 0; round < 400; ++round) {
            const TextBuffer& b = core->Buffer();
            const std::int64_t line = std::min<std::int64_t>(1, b.LineCount() - 1);
            // The marks are laid before the edit, so that it mends them.
            (void)columns.LineColumns(line);
            const std::int64_t from = b.LineStart(line) + random.bounded(static_cast<int>(b.LineLength(line) + 1));
            const int kind = random.bounded(10);
            if (kind < 5) {
                core->InsertAt(from, pieces[random.bounded(6)]);
            } else if (kind < 9) {
                const int most = kind == 8 ? 3 * static_cast<int>(mark) : 12;
                const std::int64_t to = std::min<std::int64_t>(b.Length(), from + random.bounded(most));
                core->Remove(from, to);
            } else {
                core->Undo();
            }
            for (std::int64_t l = 0; l < b.LineCount(); ++l) {
                const std::string text = b.Line(l);
                const std::vector<std::int64_t> cols = PlainColumns(text);
                QCOMPARE(columns.LineColumns(l), cols.back());
                for (std::int64_t p : Probes(text))
                    QCOMPARE(columns.Column(l, b.LineStart(l) + p), cols[static_cast<std::size_t>(p)]);
                const std::int64_t c = cols.back() / 2;
                QCOMPARE(columns.CharAtColumn(l, c).first - b.LineStart(l), PlainCharAt(cols, c));
            }
        }
    }

    // ---- failed edits

    // An edit past the maximum length fails as a whole: text, caret, the
    // undo step stay as they were, and nothing is reported.
    void failedEditChangesNothing_data()
    {
        QTest::addColumn<Action>("edit");
        QTest::newRow("typing") << Action([](TestCore& t) { t.core->Type(u"x"); });
        QTest::newRow("a line break") << Action([](TestCore& t) { t.core->BreakLine(); });
        QTest::newRow("pasting") << Action([](TestCore& t) { t.core->InsertText(u"x"); });
        QTest::newRow("dropping") << Action([](TestCore& t) { t.core->InsertAt(0, u"x"); });
        QTest::newRow("an input method") << Action([](TestCore& t) { t.core->Commit(u"x", 0, 0); });
        QTest::newRow("a screen reader") << Action([](TestCore& t) { t.core->ReplaceRange(0, 1, u"xy"); });
        QTest::newRow("pasting a large text") << Action([](TestCore& t) {
            const std::u16string large(2 << 20, u'x');
            t.core->InsertText(large);
        });
    }

    void failedEditChangesNothing()
    {
        QFETCH(Action, edit);
        Start("abcde", 5);
        core->Type(u"!");   // the undo step that must survive
        core->SetMaxLength(6);
        reports = Reports();
        QVERIFY_THROWS_EXCEPTION(std::length_error, edit(*this));
        QCOMPARE(Text(), QByteArray("abcde!"));
        QCOMPARE(core->Anchor(), std::int64_t(6));
        QCOMPARE(core->Caret(), std::int64_t(6));
        QCOMPARE(reports.changes, 0);
        core->SetMaxLength(TextBuffer::kMaxLength);
        core->Undo();
        QCOMPARE(Text(), QByteArray("abcde"));
    }

    // Taking away a large selection keeps a copy of it for Undo: without
    // room for that copy nothing is taken.
    void noRoomForWhatUndoKeeps()
    {
        Start(Bytes(std::string(3 << 20, 'a')), 3);
        core->Type(u"!");
        reports = Reports();
        core->SelectAll();
        {
            const SmallRoom small(64 * 1024);
            QVERIFY_THROWS_EXCEPTION(std::length_error, core->DeleteSelection());
        }
        QCOMPARE(core->Buffer().Length(), std::int64_t((3 << 20) + 1));
        QCOMPARE(reports.changes, 0);
        core->Undo();
        QCOMPARE(core->Buffer().Length(), std::int64_t(3 << 20));
    }

    void failedUndoKeepsItsStep()
    {
        Start("abcde", 5);
        core->Delete(Unit::Char, Direction::Backward);
        core->Delete(Unit::Char, Direction::Backward);
        core->SetMaxLength(4);
        reports = Reports();
        QVERIFY_THROWS_EXCEPTION(std::length_error, core->Undo());
        QCOMPARE(Text(), QByteArray("abc"));
        QCOMPARE(core->Caret(), std::int64_t(3));
        QCOMPARE(reports.changes, 0);
        core->SetMaxLength(5);
        core->Undo();
        QCOMPARE(Text(), QByteArray("abcde"));
    }

    void tooLongATextIsRefused()
    {
        Start("ab", 1);
        core->SetMaxLength(3);
        QVERIFY_THROWS_EXCEPTION(std::length_error, core->SetText("abcd"));
        QCOMPARE(Text(), QByteArray("ab"));
        core->SetText("abc");
        QCOMPARE(Text(), QByteArray("abc"));
        QCOMPARE(reports.placed, 1);
    }

    // Placing a text tells a new text apart from the one held, with its line
    // breaks as they will be held.
    void holds_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("holds");
        QTest::newRow("the same") << QByteArray("a\r\nb\0c", 6) << true;
        QTest::newRow("the same once normalised") << QByteArray("a\nb\0c", 5) << true;
        QTest::newRow("shorter") << QByteArray("a\r\nb") << false;
        QTest::newRow("longer") << QByteArray("a\r\nb\0cd", 7) << false;
        QTest::newRow("another of the same length") << QByteArray("a\r\nb\0d", 6) << false;
    }

    void holds()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, holds);
        Start(QByteArray("a\r\nb\0c", 6));
        QCOMPARE(core->Holds(Std(text)), holds);
    }
};

QTEST_APPLESS_MAIN(TestCore)
#include "tst_textcore.moc"

/*
 * Implements the drivers that fill one widget with text, plus the helpers that show, drive and
 * time it. MakeDriver turns a way name into a driver. Callers Show it, hand it text through Place
 * or PlaceRead, then time steps with Timed or EachTimed. Each step ends with Flush, so its repaint
 * is inside the timing. ViewDriver and MemoDriver keep the text in a TextCore and save it through
 * ZapiszLinie. PlainDriver builds a QTextDocument away from its widget, and ReadOnlyDriver drops
 * the text so that only reading is measured.
 */
#include "bench/memo/Drivers.h"

#include "bench/memo/Measure.h"
#include "document/ZapiszLinie.h"
#include "text/view/TextView.h"
#include "text/view/QtText.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Picks the middle line and puts the caret halfway into it. Example: five blocks with an empty
// last one count as four lines, so block (4-1)/2 = 1 is used.
void PlainCaretToMiddle(QPlainTextEdit& edit)
{
    // The block after a last line break is no line of the text.
    QTextDocument* doc = edit.document();
    int lines = doc->blockCount();
    // A block's length counts its separator, so a length of one or less means the block is empty.
    if (lines > 1 && doc->lastBlock().length() <= 1)
        --lines;
    // block.length() includes the separator, so a 9-character line has length 10 and the caret
    // lands at offset 5.
    const QTextBlock block = doc->findBlockByNumber((lines - 1) / 2);
    QTextCursor c(block);
    c.setPosition(block.position() + block.length() / 2);
    edit.setTextCursor(c);
}

void CoreCaretToMiddle(TextCore& core)
{
    const TextBuffer& b = core.Buffer();
    const std::int64_t line = std::max<std::int64_t>(0, (b.TextLineCount() - 1) / 2);
    // Example: a line from 100 to 110 puts the caret at 105.
    const std::int64_t at = b.LineStart(line) + (b.LineEnd(line) - b.LineStart(line)) / 2;
    core.SetSelection(at, at);
}

// The purpose-built view on a core of its own, filled as TMemo would fill it.
class ViewDriver : public Driver {
public:
    // `adopt` decides whether placed text is moved into the core or copied first.
    explicit ViewDriver(bool adopt) : adopt(adopt) { view.setFont(QFont(QStringLiteral("Courier New"), 10)); }
    QWidget* Widget() override { return &view; }
    // Copied into the string handed over, as a caller keeping its own
    // string does; or what the reader hands over taken over, as Open does.
    void Place(std::string&& text) override
    {
        if (adopt)
            core.SetText(std::move(text));
        else
            core.SetText(std::string(text));
    }
    void PlaceRead(EditorText&& text) override
    {
        if (adopt)
            core.SetText(std::move(text));
        else
            Driver::PlaceRead(std::move(text));
    }
    void CaretToMiddle() override { CoreCaretToMiddle(core); }
    bool CanSave() const override { return true; }
    void Save(const fs::path& path) override { ZapiszLinie(path.string(), core.Buffer()); }

private:
    TextCore core;
    // Members are built in declaration order, so the view gets a core that already exists.
    TextView view{core};
    bool adopt;
};

// Nothing placed: what reading the file alone costs.
class ReadOnlyDriver : public Driver {
public:
    // Every member does nothing, and CanSave keeps the base's false.
    QWidget* Widget() override { return &widget; }
    void Place(std::string&&) override {}
    void PlaceRead(EditorText&&) override {}
    void CaretToMiddle() override {}
    void Save(const fs::path&) override {}

private:
    QWidget widget;
};

// QPlainTextEdit as tuned as it goes: the document built apart from the
// widget with its history off, then attached once; whole or in chunks.
class PlainDriver : public Driver {
public:
    explicit PlainDriver(bool chunked) : chunked(chunked)
    {
        edit.setLineWrapMode(QPlainTextEdit::NoWrap);
        edit.setFont(QFont(QStringLiteral("Courier New"), 10));
    }
    QWidget* Widget() override { return &edit; }
    void Place(std::string&& text) override
    {
        // The document is parented to the edit and built with its history off, so the insert
        // records no undo steps. Undo is switched back on before the widget takes the document.
        auto* doc = new QTextDocument(&edit);
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
        doc->setDefaultFont(edit.font());
        doc->setUndoRedoEnabled(false);
        const QString unicode = ViewToUnicode(text);
        if (chunked) {
            QTextCursor c(doc);
            // Chunks hold 1,048,576 UTF-16 units each, so 2.5 million units take three inserts.
            constexpr qsizetype kChunk = 1 << 20;
            for (qsizetype at = 0; at < unicode.size(); at += kChunk)
                c.insertText(unicode.mid(at, kChunk));
        } else {
            doc->setPlainText(unicode);
        }
        doc->setUndoRedoEnabled(true);
        // The widget takes the finished document in one step, instead of growing with each insert.
        edit.setDocument(doc);
    }
    void CaretToMiddle() override { PlainCaretToMiddle(edit); }
    void Save(const fs::path&) override {}

private:
    QPlainTextEdit edit;
    bool chunked;
};

}  // namespace

void MemoDriver::CaretToMiddle()
{
    CoreCaretToMiddle(memo.Core());
}

void MemoDriver::Save(const fs::path& path)
{
    ZapiszLinie(path.string(), memo.Core().Buffer());
}

// Any name not listed throws a runtime_error that carries the name.
std::unique_ptr<Driver> MakeDriver(const std::string& way)
{
    if (way == "memo")
        return std::make_unique<MemoDriver>();
    if (way == "view")
        return std::make_unique<ViewDriver>(false);
    if (way == "view-adopting")
        return std::make_unique<ViewDriver>(true);
    if (way == "read")
        return std::make_unique<ReadOnlyDriver>();
    if (way == "plain-detached")
        return std::make_unique<PlainDriver>(false);
    if (way == "plain-chunked")
        return std::make_unique<PlainDriver>(true);
    throw std::runtime_error("unknown way: " + way);
}


// Handles pending events, then repaints synchronously, so a timing that ends after Flush includes
// painting.
void Flush(Driver& d)
{
    QCoreApplication::processEvents();
    // Viewport falls back to the widget itself when it is not a scroll area.
    d.Viewport()->repaint();
}

// sendEvent delivers the press and the release synchronously, so the key is fully handled when Key
// returns.
void Key(Driver& d, Qt::Key key, Qt::KeyboardModifiers mods, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(d.Widget(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(d.Widget(), &release);
}

void Show(Driver& d)
{
    // A fixed 800x600 size makes runs comparable. Five flushes let the show, activation and focus
    // settle before any timing.
    d.Widget()->resize(800, 600);
    d.Widget()->show();
    d.Widget()->activateWindow();
    d.Widget()->setFocus();
    for (int i = 0; i < 5; ++i)
        Flush(d);
}

std::vector<double> EachTimed(Driver& d, int runs, const std::function<void()>& step)
{
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        step();
        Flush(d);
        took.push_back(Ms(start));
    }
    return took;
}

double Timed(Driver& d, int runs, const std::function<void()>& prepare, const std::function<void()>& step)
{
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
        // An empty prepare is skipped. When prepare runs, it and its flush stay outside the timed
        // span.
        if (prepare) {
            prepare();
            Flush(d);
        }
        const auto start = Clock::now();
        step();
        Flush(d);
        took.push_back(Ms(start));
    }
    // Example: three runs of 1.2, 0.9 and 5.0 ms give 1.2.
    return Median(took);
}

#include "toolkit/TMemo.h"

#include "toolkit/Dispatch.h"
#include "toolkit/MemoEdit.h"
#include "toolkit/MemoText.h"

#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>

#include <stdexcept>

class TMemo::Impl {
public:
    QPointer<MemoEdit> edit;

    // The block last handed out, so that reading the lines in order walks
    // the document instead of searching it for every line.
    QTextBlock Block(std::size_t index) const
    {
        const int number = static_cast<int>(index);
        if (cached.isValid() && cachedGeneration == edit->Generation()) {
            if (number == cachedNumber)
                return cached;
            if (number == cachedNumber + 1) {
                cached = cached.next();
                cachedNumber = number;
                return cached;
            }
        }
        cached = edit->document()->findBlockByNumber(number);
        cachedNumber = number;
        cachedGeneration = edit->Generation();
        return cached;
    }

private:
    mutable QTextBlock cached;
    mutable int cachedNumber = -1;
    mutable unsigned cachedGeneration = 0;
};

TMemo::TMemo(QWidget* parent) : d(std::make_unique<Impl>())
{
    d->edit = new MemoEdit(parent);
    d->edit->changed = [this] { Raise(OnChange, this); };
}

TMemo::~TMemo()
{
    // The widget's parent may have taken it down already.
    delete d->edit.data();
}

std::string TMemo::Text() const
{
    // The raw text, not toPlainText(): that one turns no-break spaces into spaces.
    return MemoToEditorText(d->edit->document()->toRawText());
}

void TMemo::SetText(const std::string& text)
{
    const QString next = MemoFromEditorText(text);
    const QTextDocument* doc = d->edit->document();
    if (doc->characterCount() - 1 == next.size() && doc->toRawText() == next)
        return;
    d->edit->ReplaceText(next);
    Raise(OnChange, this);
}

void TMemo::Clear()
{
    d->edit->ClearText();
}

void TMemo::ClearUndo()
{
    d->edit->ClearUndo();
}

void TMemo::Undo()
{
    d->edit->UndoLast();
}

void TMemo::CutToClipboard()
{
    d->edit->CutSelection();
}

void TMemo::CopyToClipboard()
{
    d->edit->CopySelection();
}

void TMemo::PasteFromClipboard()
{
    d->edit->PasteClipboard();
}

void TMemo::SetFocus()
{
    d->edit->setFocus(Qt::OtherFocusReason);
}

QWidget* TMemo::Widget() const
{
    return d->edit;
}

std::size_t TMemoLines::Count() const
{
    // The document always ends in a block; when that block is empty it is
    // the place after a last CR LF, or the empty text, and no line.
    const QTextDocument* doc = memo.d->edit->document();
    const int blocks = doc->blockCount();
    return static_cast<std::size_t>(doc->lastBlock().length() <= 1 ? blocks - 1 : blocks);
}

std::string TMemoLines::operator[](std::size_t index) const
{
    if (index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return MemoToEditorText(memo.d->Block(index).text());
}

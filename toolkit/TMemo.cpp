#include "toolkit/TMemo.h"

#include "toolkit/Dispatch.h"
#include "toolkit/view/TextView.h"

#include <QFont>

#include <algorithm>
#include <stdexcept>

TMemo::TMemo(QWidget* parent) : view(new TextView(parent))
{
    QFont font(QStringLiteral("Courier New"));
    font.setPointSize(10);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    view->setFont(font);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->changed = [this] { Raise(OnChange, this); };
    // The user's edits enter like every other handler: a failure is
    // reported and the text stays as it was.
    view->runEdit = [](const std::function<void()>& edit) { Dispatch(edit); };
}

TMemo::~TMemo()
{
    delete view.data();
}

std::string TMemo::Text() const
{
    return view->Core().Text();
}

void TMemo::SetText(std::string text)
{
    if (view->Core().Holds(text))
        return;
    view->SetText(std::move(text));
    Raise(OnChange, this);
}

std::size_t TMemo::MaxLength() const { return static_cast<std::size_t>(view->Core().MaxLength()); }
void TMemo::SetMaxLength(std::size_t bytes)
{
    view->Core().SetMaxLength(static_cast<qint64>(std::min<std::size_t>(bytes, TextBuffer::kMaxLength)));
}

void TMemo::Clear() { view->SetText({}); }
void TMemo::ClearUndo() { view->Core().ClearUndo(); }
void TMemo::Undo() { view->Core().Undo(); }
void TMemo::CutToClipboard() { view->Cut(); }
void TMemo::CopyToClipboard() { view->Copy(); }
void TMemo::PasteFromClipboard() { view->Paste(); }
void TMemo::SetFocus() { view->setFocus(Qt::OtherFocusReason); }
QWidget* TMemo::Widget() const { return view; }

std::size_t TMemoLines::Count() const
{
    return static_cast<std::size_t>(memo.view->Buffer().TextLineCount());
}

std::string TMemoLines::operator[](std::size_t index) const
{
    if (index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return memo.view->Buffer().Line(static_cast<qint64>(index));
}

#include "toolkit/TMemo.h"

#include "toolkit/Dispatch.h"
#include "toolkit/view/TextView.h"

#include <QFont>
#include <QPalette>
#include <QPointer>

#include <algorithm>
#include <stdexcept>

class TMemo::Impl {
public:
    QPointer<TextView> view;
};

TMemo::TMemo(QWidget* parent) : d(std::make_unique<Impl>())
{
    d->view = new TextView(parent);
    QFont font(QStringLiteral("Courier New"));
    font.setPointSize(10);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    d->view->setFont(font);
    d->view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    d->view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    d->view->changed = [this] { Raise(OnChange, this); };
}

TMemo::~TMemo()
{
    delete d->view.data();
}

std::string TMemo::Text() const
{
    return d->view->Text();
}

namespace {

// Normalising only lengthens a text, so a longer one is never held; the
// common case of a new text is told apart without reading it.
bool Holds(const TextBuffer& held, const std::string& text)
{
    if (held.Length() < static_cast<qint64>(text.size()))
        return false;
    if (held.Equals(text))
        return true;
    return !TextBuffer::IsNormal(text) && held.Equals(TextBuffer::Normalise(text));
}

} // namespace

void TMemo::SetText(const std::string& text)
{
    if (Holds(d->view->Buffer(), text))
        return;
    d->view->SetText(text);
    Raise(OnChange, this);
}

void TMemo::SetText(std::string&& text)
{
    if (Holds(d->view->Buffer(), text))
        return;
    d->view->AdoptText(std::move(text));
    Raise(OnChange, this);
}

std::size_t TMemo::MaxLength() const { return static_cast<std::size_t>(d->view->Buffer().MaxLength()); }
void TMemo::SetMaxLength(std::size_t bytes)
{
    d->view->SetMaxLength(static_cast<qint64>(std::min<std::size_t>(bytes, TextBuffer::kMaxLength)));
}

void TMemo::Clear() { d->view->SetText({}); }
void TMemo::ClearUndo() { d->view->ClearUndo(); }
void TMemo::Undo() { d->view->Undo(); }
void TMemo::CutToClipboard() { d->view->Cut(); }
void TMemo::CopyToClipboard() { d->view->Copy(); }
void TMemo::PasteFromClipboard() { d->view->Paste(); }
void TMemo::SetFocus() { d->view->setFocus(Qt::OtherFocusReason); }
QWidget* TMemo::Widget() const { return d->view; }

std::size_t TMemoLines::Count() const
{
    return static_cast<std::size_t>(memo.d->view->Buffer().TextLineCount());
}

std::string TMemoLines::operator[](std::size_t index) const
{
    if (index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return memo.d->view->Buffer().Line(static_cast<qint64>(index));
}

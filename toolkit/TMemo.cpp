/*
 * Builds the text area from one editing core and two readers of it, a view and the accessibility
 * events, then registers itself as a further client of the core. Core edit notices arrive in
 * TextChanged and become OnChange. SetText raises OnChange itself, while Load and Clear replace
 * the text silently. Teardown unregisters first, then frees the view and the accessibility events;
 * the core, declared first, is destroyed last.
 */
#include "toolkit/TMemo.h"

#include "toolkit/Dispatch.h"
#include "toolkit/FormHost.h"
#include "text/view/TextView.h"
#include "text/view/AccessibilityEvents.h"

#include <QFont>

#include <algorithm>
#include <stdexcept>

// The initializer list follows the member order: the core exists before the view that reads it,
// and the view before the events that take it by reference.
TMemo::TMemo(QWidget* parent)
    : view(new TextView(core, parent)), events(std::make_unique<AccessibilityEvents>(core, *view))
{
    // The TypeWriter hint and fixed pitch steer Qt's font matching toward another monospaced face
    // if this family is absent.
    QFont font(QStringLiteral("Courier New"));
    font.setPointSize(10);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    view->setFont(font);
    // With both bars always shown, the viewport does not resize as the text grows past it.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // After the view and the accessibility events: OnChange comes once they have caught up.
    core.Register(this);
    // The user's edits enter like every other handler: a failure is
    // reported and the text stays as it was.
    view->runEdit = [this](const std::function<void()>& edit) { Dispatch(Host(), edit); };
}

// The view goes first, then what screen readers are told, the core last.
TMemo::~TMemo()
{
    // Unregistering first means no TextChanged reaches a memo whose view is already gone.
    core.Unregister(this);
    // If a parent widget already deleted the view, the QPointer reads null and the delete does
    // nothing.
    delete view.data();
    events.reset();
}

void TMemo::TextChanged(const TextChange&)
{
    Raise(Host(), OnChange, this);
}

std::string TMemo::Text() const
{
    return core.Text();
}

void TMemo::SetText(std::string text)
{
    // An identical text returns early, so the undo history is kept and no OnChange is raised.
    if (core.Holds(text))
        return;
    core.SetText(std::move(text));
    Raise(Host(), OnChange, this);
}

void TMemo::Load(std::string text)
{
    core.SetText(std::move(text));
}

void TMemo::Load(EditorText text)
{
    core.SetText(std::move(text));
}

std::size_t TMemo::MaxLength() const { return static_cast<std::size_t>(core.MaxLength()); }
void TMemo::SetMaxLength(std::size_t bytes)
{
    // The request is capped at the buffer's maximum before the signed 64-bit cast.
    core.SetMaxLength(static_cast<std::int64_t>(std::min<std::size_t>(bytes, TextBuffer::kMaxLength)));
}

void TMemo::Clear() { core.SetText(std::string()); }
void TMemo::ClearUndo() { core.ClearUndo(); }
void TMemo::Undo() { core.Undo(); }
void TMemo::CutToClipboard() { view->Cut(); }
void TMemo::CopyToClipboard() { view->Copy(); }
void TMemo::PasteFromClipboard() { view->Paste(); }
void TMemo::SetFocus() { view->setFocus(Qt::OtherFocusReason); }
QWidget* TMemo::Widget() const { return view; }

std::size_t TMemoLines::Count() const
{
    return static_cast<std::size_t>(memo.Core().Buffer().TextLineCount());
}

std::string TMemoLines::operator[](std::size_t index) const
{
    // The bound comes from Count, so a trailing empty line is out of range too.
    if (index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return memo.Core().Buffer().Line(static_cast<std::int64_t>(index));
}

const TextSpans& TMemo::Spans() const
{
    return core.Buffer();
}

#pragma once
// The text area. It holds the editor text: 8-bit Windows-1250 with CR LF
// between lines, whatever the widget underneath holds. It owns the editing
// core, which holds the text; the view on it and what screen readers are
// told are two clients of the core, and the text area a third, raising
// OnChange.

#include "toolkit/Classes.h"
#include "text/core/TextCore.h"

#include <QPointer>

#include <cstddef>
#include <memory>
#include <string>

class QWidget;
class TMemo;
class TextView;
class AccessibilityEvents;

// The text seen as lines: CR LF separates, a last empty line is not counted,
// an empty text has none. Lines are whole, of any length.
class TMemoLines {
public:
    explicit TMemoLines(const TMemo& memo) : memo(memo) {}
    std::size_t Count() const;
    std::string operator[](std::size_t index) const;

private:
    const TMemo& memo;
};

class TMemo : public TComponent, private TextCore::Client {
public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;
    TMemo(const TMemo&) = delete;
    TMemo& operator=(const TMemo&) = delete;

    std::string Text() const;
    // Replaces the whole text and empties the undo history; raises OnChange
    // only when the new text differs from the old. The string's memory is
    // taken over: a large text moved in is held once.
    void SetText(std::string text);
    // Places a text read from a file, as SetText does, but raises no
    // OnChange: a loaded text is no edit.
    void Load(std::string text);
    void Load(EditorText text);

    const TMemoLines& Lines() const { return lines; }
    // The text as its buffer keeps it, in runs, for the writer.
    const TextSpans& Spans() const;

    // The most bytes the text can hold; longer texts are refused with
    // std::length_error. Memory is the only limit unless a smaller is set.
    std::size_t MaxLength() const;
    void SetMaxLength(std::size_t bytes);

    // Raised once, synchronously, after every real change of the text.
    TNotifyEvent OnChange;

    void Clear();          // empties the text without raising OnChange
    void ClearUndo();
    void Undo();           // one level: a second Undo reverses the first
    void CutToClipboard();
    void CopyToClipboard();
    void PasteFromClipboard();

    void SetFocus();
    QWidget* Widget() const;
    // The text, caret and selection underneath, for what the window's
    // calls do not reach.
    TextCore& Core() { return core; }
    const TextCore& Core() const { return core; }

private:
    void TextChanged(const TextChange& change) override;
    void TextPlaced() override {}
    void SelectionChanged() override {}

    TextCore core;
    QPointer<TextView> view;   // owned by its parent widget, or by this when it has none
    std::unique_ptr<AccessibilityEvents> events;
    TMemoLines lines{*this};
};

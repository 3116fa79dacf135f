#pragma once
// The text area. It holds the editor text: 8-bit Windows-1250 with CR LF
// between lines, whatever the widget underneath holds.

#include "toolkit/Classes.h"

#include <QPointer>

#include <cstddef>
#include <string>

class QWidget;
class TMemo;
class TextView;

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

class TMemo : public TObject {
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

    const TMemoLines& Lines() const { return lines; }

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

private:
    friend class TMemoLines;
    QPointer<TextView> view;   // owned by its parent widget, or by this when it has none
    TMemoLines lines{*this};
};

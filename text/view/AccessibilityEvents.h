#pragma once
// What screen readers are told of a text area, while any listens: a text
// placed over another, each change, and each move of the caret or the
// selection, as events about the widget that shows the text. A client of
// the core beside the view, knowing of the widget only whom to name; its
// owner makes it after the view and lets it go no later than the core.
// From the first one on, what screen readers ask about a view is answered
// from the view's core (TextViewAccessible.h).
//
// Offsets count a line break as one character. The text may be hundreds of
// megabytes: a large change is announced by its first characters
// (AccessibleText.h).

#include "text/core/TextCore.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class AccessibilityEvents : private TextCore::Client {
public:
    AccessibilityEvents(TextCore& core, QWidget& widget);
    ~AccessibilityEvents();
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

private:
    void PlacingText() override;
    void TextPlaced() override;
    void TextChanged(const TextChange& change) override;
    // After each of the others too: a selection event when the selection
    // changed (to empty too), a caret event when the caret moved.
    void SelectionChanged() override;

    QString Head() const;

    TextCore& core;
    QPointer<QWidget> widget;
    // The start of the text being replaced, while a text is placed.
    QString placedBefore;
    // The caret and the selection screen readers were last told of.
    struct Told {
        int caret = 0;
        int start = 0;
        int end = 0;
    } told;
};

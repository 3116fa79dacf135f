#pragma once
// Screen readers see the view as an editable multi-line text: they read it
// by characters, words and lines, follow the caret and the selection, and
// may edit it. Offsets count a line break as one character, and the text
// reads as the screen shows it, a NUL as ␀ (AccessibleText.h). The text, the
// caret and the selection are the core's; where a character is and what is
// at a point are the view's geometry's (TextGeometry.h); of the view itself
// it takes only its scrolling and the way its edits run. What they are told unasked is AccessibilityEvents.h.
//
// The text may be hundreds of megabytes, and every answer crosses the
// desktop's accessibility bus as one message: a range asked for is answered
// whole up to a million characters and by its first few thousand beyond;
// the lines, words and values around an offset carry a few thousand
// characters of it (AccessibleText.h). Ranges outside the text, or reversed,
// are clamped in what is read and change nothing when editing.

#include <QAccessibleWidget>

class TextBuffer;

class TextCore;
class TextView;

class TextViewAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit TextViewAccessible(TextView* view);

    // From now on, screen readers asking about a view are answered from the
    // core it is built on.
    static void Install();

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    const TextBuffer& Buffer() const;
    std::int64_t Position(int offset) const;
    int Offset(std::int64_t pos) const;
    bool InText(int offset) const { return offset >= 0 && offset <= characterCount(); }
    void LineAround(int offset, int* start, int* end) const;
    QString SegmentAt(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset, int* endOffset) const;

    TextView& view;
    TextCore& core;
};

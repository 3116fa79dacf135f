#pragma once
// A plain-text view for documents of any size: the text stays Windows-1250
// bytes in a TextBuffer, and painting touches only the visible lines and,
// within a long line, only the visible columns. The font is taken as
// monospace and nothing wraps, so a column's x is arithmetic (a tab runs to
// the next multiple of eight columns).
//
// The view keeps the rules of a plain edit control: what it lets in is what
// Windows-1250 can hold (anything else becomes "?"), every real change of
// the text is reported once, synchronously, through `changed`, and undo has
// one level wherever it is asked for (keys, context menu, Undo()): a second
// Undo reverses the first. Tab and Shift+Tab move the focus.

#include "toolkit/view/TextBuffer.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPoint>

#include <array>
#include <functional>
#include <string>

class QMenu;

class TextView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TextView(QWidget* parent = nullptr);
    ~TextView() override;

    const TextBuffer& Buffer() const { return buffer; }
    void SetMaxLength(qint64 bytes) { buffer.SetMaxLength(bytes); }

    // Replaces the whole text without a change report; empties the undo
    // history and puts the caret at the start.
    void SetText(std::string_view text);
    // The same, taking over the string's memory: a large text is then held
    // once, not twice, while it is placed.
    void AdoptText(std::string&& text);
    std::string Text() const { return buffer.Text(); }

    // Called after each real change of the text, once the change is complete.
    std::function<void()> changed;

    // The user's commands; each changes the text at most once.
    void Undo();
    bool CanUndo() const { return record.valid; }
    void ClearUndo();
    void Cut();
    void Copy() const;
    void Paste();
    void DeleteSelection();
    void SelectAll();
    // Replaces the selection (or inserts at the caret) as if typed.
    void InsertText(const QString& text);
    // Moves the selected text to `to`, as a drag within the view does: one
    // edit, one change. A place inside the selection changes nothing.
    void MoveSelection(qint64 to);
    // Replaces the bytes [from, to) as one edit of its own.
    void ReplaceRange(qint64 from, qint64 to, std::string_view bytes);

    qint64 Caret() const { return caret; }
    qint64 Anchor() const { return anchor; }
    bool HasSelection() const { return caret != anchor; }
    qint64 SelectionStart() const { return std::min(caret, anchor); }
    qint64 SelectionEnd() const { return std::max(caret, anchor); }
    std::string SelectedBytes() const;
    // Positions inside a CR LF go to its start.
    void SetSelection(qint64 anchor, qint64 caret);

    // Geometry in the viewport's coordinates.
    QRect CaretRect() const;
    QRectF CharacterRect(qint64 pos) const;
    qint64 PositionAt(QPointF point) const;
    qint64 FirstVisibleLine() const;
    int VisibleLines() const;
    qreal CharWidth() const { return charWidth; }
    int LineHeight() const { return lineHeight; }
    bool CaretShown() const { return caretOn && hasFocus(); }
    QString Preedit() const { return preedit; }
    void EnsureVisible(qint64 pos);

    bool OverwriteMode() const { return overwrite; }

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    friend class TextViewAccessible;

    enum class Kind { Other, Typing, DeleteBack, DeleteForward, Undo };
    struct Record {
        bool valid = false;
        Kind kind = Kind::Other;
        qint64 pos = 0;
        std::string removed;
        qint64 inserted = 0;
    };

    QMenu* CreateContextMenu();
    void Placed(const QString& before);
    bool Replace(qint64 from, qint64 to, std::string_view bytes, Kind kind);
    void TypeBytes(const std::string& bytes);
    bool HandleShortcut(QKeyEvent* e);
    bool MoveKey(QKeyEvent* e);
    void MoveCaret(qint64 pos, bool select);
    void CaretMoved(bool keepColumn = false);
    void SetClipboardSelection();
    void PasteSelectionAt(qint64 pos);

    qint64 Valid(qint64 pos) const;
    qint64 NextChar(qint64 pos) const;
    qint64 PreviousChar(qint64 pos) const;
    qint64 NextWord(qint64 pos) const;
    qint64 PreviousWord(qint64 pos) const;
    void WordAt(qint64 pos, qint64& from, qint64& to) const;
    int CharClass(qint64 pos) const;

    qint64 Column(qint64 line, qint64 pos) const;
    qint64 PositionOfColumn(qint64 line, qreal column) const;
    qint64 LineColumns(qint64 line) const;
    qreal X(qint64 column) const;
    int Y(qint64 line) const;

    void UpdateMetrics();
    void UpdateScrollBars();
    void RecomputeWidest();
    void GrowWidest(qint64 fromLine, qint64 toLine);
    void UpdateCaretLine(qint64 oldCaret);
    void RestartBlink();
    void AutoScroll();
    void StartDrag();

    void NotifyCaret() const;

    TextBuffer buffer;
    qint64 caret = 0;
    qint64 anchor = 0;
    qreal desiredX = -1;     // kept over Up, Down, Page Up and Page Down
    Record record;
    bool overwrite = false;

    QString preedit;
    int preeditCursor = 0;

    qreal charWidth = 8;
    int lineHeight = 16;
    int ascent = 12;
    std::array<bool, 256> fits{};   // the glyph has exactly the column width
    qint64 widest = 0;              // in columns

    bool caretOn = false;
    QBasicTimer blink;
    QBasicTimer scrollTimer;
    QPoint lastMouse;
    bool selecting = false;
    bool selectingWords = false;
    qint64 wordAnchorFrom = 0;
    qint64 wordAnchorTo = 0;
    QElapsedTimer sinceDoubleClick;   // a third click soon after selects the line
    QPoint doubleClickAt;
    bool dragCandidate = false;
    QPoint dragStart;
    qint64 dropCaret = -1;
};

#pragma once
// The view of the text area: shows the text of an editing core it is built
// on, and forwards keys, mouse, input methods and drag and drop to it. It
// holds no editing rule of its own (those are the core's, see TextCore.h);
// it keeps the scroll position, the caret's blink, the input method's
// preview and the state of a mouse gesture. The core is the owner's and
// outlives the view; what screen readers are told is another client of the
// core (AccessibilityEvents.h), and what they ask is answered with the view's
// geometry (TextViewAccessible.h).
//
// Painting touches only the visible lines and, within a long line, only
// the visible columns. The font is taken as monospace and nothing wraps,
// so a column's x is arithmetic. Tab and Shift+Tab move the focus.

#include "text/core/TextCore.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPoint>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QMenu;
class QPainter;

class TextView : public QAbstractScrollArea, private TextCore::Client {
    Q_OBJECT

public:
    explicit TextView(TextCore& core, QWidget* parent = nullptr);
    ~TextView() override;

    // The core the view is built on. The view does not own it; screen
    // readers' questions about the view are answered from it, and their
    // edits go to it.
    TextCore& Core() const { return core; }

    // Runs each edit that the user starts here (keys, menu, mouse, drops,
    // input methods, screen readers). Unset, the edit just runs; an owner
    // installs one that reports a failure instead of letting it escape
    // into the event loop.
    std::function<void(const std::function<void()>&)> runEdit;
    void Edit(const std::function<void()>& edit);

    // The clipboard commands; each changes the text at most once.
    void Cut();
    void Copy() const;
    void Paste();
    void SelectAll();

    // Geometry in the viewport's coordinates.
    QRect CaretRect() const;
    QRectF CharacterRect(std::int64_t pos) const;
    std::int64_t PositionAt(QPointF point) const;
    std::int64_t FirstVisibleLine() const;
    int VisibleLines() const;
    qreal CharWidth() const { return charWidth; }
    int LineHeight() const { return lineHeight; }
    bool CaretShown() const { return caretOn && hasFocus(); }
    QString Preedit() const { return preedit; }
    void EnsureVisible(std::int64_t pos);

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
    // What the core reports.
    void TextChanged(const TextChange& change) override;
    void TextPlaced() override;
    void SelectionChanged() override;

    QMenu* CreateContextMenu();
    bool KeyCommand(QKeyEvent* e);
    bool KeyMove(QKeyEvent* e);
    bool KeyText(QKeyEvent* e);
    void SetClipboardSelection();
    void PasteSelectionAt(std::int64_t pos);

    qreal X(std::int64_t column) const;
    int Y(std::int64_t line) const;
    qreal ScrollX() const;
    // Rounded towards the left edge, or towards the right (`up`).
    void SetScrollX(qreal x, bool up);
    struct Cell;
    void PaintLine(QPainter& p, std::int64_t line, std::int64_t c0, std::int64_t c1) const;
    std::vector<Cell> LineCells(std::int64_t line, std::int64_t c0, std::int64_t c1) const;
    void DrawCells(QPainter& p, const std::vector<Cell>& cells, int y) const;

    void UpdateMetrics();
    void UpdateScrollBars();
    void RecomputeWidest();
    void GrowWidest(std::int64_t fromLine, std::int64_t toLine);
    void RestartBlink();
    void AutoScroll();
    void StartDrag();

    TextCore& core;

    QString preedit;
    int preeditCursor = 0;

    qreal charWidth = 8;
    int lineHeight = 16;
    int ascent = 12;
    std::array<bool, 256> fits{};   // the glyph has exactly the column width
    std::int64_t widest = 0;        // in columns
    std::int64_t hUnit = 1;         // pixels a horizontal scroll step

    bool caretOn = false;
    QBasicTimer blink;
    QBasicTimer scrollTimer;
    bool following = false;          // the selection follows the mouse outside
    QPoint lastMouse;
    bool selecting = false;
    bool selectingWords = false;
    std::int64_t wordAnchorFrom = 0;
    std::int64_t wordAnchorTo = 0;
    QElapsedTimer sinceDoubleClick;   // a third click soon after selects the line
    QPoint doubleClickAt;
    bool dragCandidate = false;
    QPoint dragStart;
    std::int64_t dropCaret = -1;
};

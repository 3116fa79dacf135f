#pragma once
// The view of the text area: shows the text of an editing core it is built
// on, and forwards keys, mouse, input methods and drag and drop to it. It
// holds no editing rule of its own (those are the core's, see TextCore.h);
// it keeps the scroll position, the caret's blink and the input method's
// preview. Where the text stands on screen is its geometry (TextGeometry.h),
// what the mouse does to the selection its gesture (MouseGesture.h).
// The core is the owner's and outlives the view; what screen readers are
// told is another client of the core (AccessibilityEvents.h), and what they
// ask is answered with the view's geometry (TextViewAccessible.h).
//
// Painting touches only the visible lines and, within a long line, only
// the visible columns. Tab and Shift+Tab move the focus.

#include "text/core/TextCore.h"
#include "text/view/MouseGesture.h"
#include "text/view/TextGeometry.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>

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

    // Where the text stands, in the viewport's coordinates, as the view is
    // scrolled now.
    TextGeometry Geometry() const;
    QRect CaretRect() const;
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

    // Rounded towards the left edge, or towards the right (`up`).
    void SetScrollX(qreal x, bool up);
    struct Cell;
    void PaintLine(QPainter& p, const TextGeometry& g, std::int64_t line, std::int64_t c0, std::int64_t c1) const;
    std::vector<Cell> LineCells(std::int64_t line, std::int64_t c0, std::int64_t c1) const;
    void DrawCells(QPainter& p, const TextGeometry& g, const std::vector<Cell>& cells, int y) const;

    void UpdateScrollBars();
    void RecomputeWidest();
    void GrowWidest(std::int64_t fromLine, std::int64_t toLine);
    void RestartBlink();
    void AutoScroll();
    void Do(const MouseGesture::Answer& answer);
    void StartDrag();

    TextCore& core;

    QString preedit;
    int preeditCursor = 0;

    TextMetrics metrics;
    std::int64_t widest = 0;   // in columns
    std::int64_t hUnit = 1;    // pixels a horizontal scroll step

    bool caretOn = false;
    QBasicTimer blink;
    QBasicTimer scrollTimer;
    MouseGesture gesture{core};
    // The selection is set to follow the mouse outside, while the view
    // scrolls itself.
    bool following = false;
};

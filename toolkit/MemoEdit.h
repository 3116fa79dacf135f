#pragma once
// The widget behind TMemo: a QPlainTextEdit that lets in only what
// Windows-1250 can hold, reports each real change of its text once, and
// has the one-level undo of a plain edit control wherever undo is asked for.

#include <QPlainTextEdit>

#include <functional>

class MemoEdit final : public QPlainTextEdit {
public:
    explicit MemoEdit(QWidget* parent = nullptr);
    ~MemoEdit() override;

    // Called once after each real change of the text, when the change and
    // whatever event brought it are complete.
    std::function<void()> changed;

    // Replace or empty the whole text without a change report; both empty
    // the undo history.
    void ReplaceText(const QString& text);
    void ClearText();

    void ClearUndo();
    // One level: reverses the last edit, or the last Undo.
    void UndoLast();
    bool CanUndo() const;

    void CutSelection();
    void CopySelection();
    void PasteClipboard();

    // Bumped on every change of the document, reported or not.
    unsigned Generation() const { return generation; }

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    class Batch;
    void ContentsChange(int position, int removed, int added);
    void ContentsChanged();
    bool TouchedByLastEdit(int position, int length) const;
    void Report();

    int batchDepth = 0;      // inside an event or a command: report at its end
    int quiet = 0;           // a replacement of the whole text is under way
    int undoing = 0;         // the change comes from UndoLast
    bool pending = false;    // a real change not yet reported
    bool lastWasUndo = false;
    unsigned generation = 0;
};

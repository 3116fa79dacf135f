#include "toolkit/MemoEdit.h"

#include "toolkit/MemoText.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFont>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QTextBlock>
#include <QTextDocument>

// Everything that happens inside one event or one command is one change:
// the report goes out when the outermost of them ends.
class MemoEdit::Batch {
public:
    explicit Batch(MemoEdit& edit) : edit(edit) { ++edit.batchDepth; }
    ~Batch()
    {
        if (--edit.batchDepth == 0)
            edit.Report();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    MemoEdit& edit;
};

MemoEdit::MemoEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    QFont font(QStringLiteral("Courier New"));
    font.setPointSize(10);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    setFont(font);

    setLineWrapMode(NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setTabChangesFocus(true);

    // The text control paints the selection in the inactive colours while it
    // lacks the focus; making them those of plain text hides the selection.
    QPalette colours = palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Inactive, QPalette::Base));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     colours.color(QPalette::Inactive, QPalette::Text));
    setPalette(colours);

    // Connected last: building the widget is no change of its text.
    connect(document(), &QTextDocument::contentsChange, this, &MemoEdit::ContentsChange);
    connect(document(), &QTextDocument::contentsChanged, this, &MemoEdit::ContentsChanged);
}

MemoEdit::~MemoEdit()
{
    // The document goes down with the widget; nothing it says then is a change.
    disconnect(document(), nullptr, this, nullptr);
}

void MemoEdit::ContentsChange(int position, int removed, int added)
{
    ++generation;
    if (quiet)
        return;
    // The document also reports relayouts and format changes, with as many
    // characters added as removed; only an insertion or a removal counts.
    const bool real = removed != added || (added > 0 && (undoing || TouchedByLastEdit(position, added)));
    if (!real)
        return;
    if (!undoing)
        lastWasUndo = false;
    pending = true;
}

// A block the last edit inserted into or removed from carries the
// document's current revision; format changes and input-method previews
// leave the revisions alone.
bool MemoEdit::TouchedByLastEdit(int position, int length) const
{
    const int revision = document()->revision();
    const int end = position + length;
    for (QTextBlock block = document()->findBlock(position); block.isValid() && block.position() <= end;
         block = block.next()) {
        if (block.revision() == revision)
            return true;
    }
    return false;
}

void MemoEdit::ContentsChanged()
{
    // Outside any event of ours (an assistive tool editing the text, say)
    // the edit is complete here.
    if (batchDepth == 0)
        Report();
}

void MemoEdit::Report()
{
    if (!pending)
        return;
    pending = false;
    if (changed)
        changed();
}

bool MemoEdit::event(QEvent* e)
{
    Batch batch(*this);
    return QPlainTextEdit::event(e);
}

bool MemoEdit::viewportEvent(QEvent* e)
{
    Batch batch(*this);
    return QPlainTextEdit::viewportEvent(e);
}

void MemoEdit::ReplaceText(const QString& text)
{
    ++quiet;
    setPlainText(text);
    --quiet;
    lastWasUndo = false;
}

void MemoEdit::ClearText()
{
    ++quiet;
    clear();
    --quiet;
    lastWasUndo = false;
}

void MemoEdit::ClearUndo()
{
    // Switching the history off and on empties it and lets the document
    // drop the text that only the history still held.
    document()->setUndoRedoEnabled(false);
    document()->setUndoRedoEnabled(true);
    lastWasUndo = false;
}

bool MemoEdit::CanUndo() const
{
    return lastWasUndo ? document()->isRedoAvailable() : document()->isUndoAvailable();
}

// The document keeps a longer history, but it is only ever walked one step:
// after an Undo the next one redoes it, and any edit in between starts over.
void MemoEdit::UndoLast()
{
    Batch batch(*this);
    ++undoing;
    if (lastWasUndo) {
        if (document()->isRedoAvailable()) {
            redo();
            lastWasUndo = false;
        }
    } else if (document()->isUndoAvailable()) {
        undo();
        lastWasUndo = true;
    }
    --undoing;
}

void MemoEdit::CutSelection()
{
    if (!textCursor().hasSelection())
        return;
    Batch batch(*this);
    cut();
}

void MemoEdit::CopySelection()
{
    if (!textCursor().hasSelection())
        return;
    copy();
}

void MemoEdit::PasteClipboard()
{
    Batch batch(*this);
    paste();
}

void MemoEdit::keyPressEvent(QKeyEvent* e)
{
    if (e->matches(QKeySequence::Undo)) {
        UndoLast();
        e->accept();
        return;
    }
    // No history to redo beyond the one level that Undo itself toggles.
    if (e->matches(QKeySequence::Redo)) {
        e->accept();
        return;
    }
    // Tab belongs to focus navigation; it never reaches the text.
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
        e->ignore();
        return;
    }
    // Shift+Enter would insert U+2028, a break on screen but none in the
    // text: it breaks the line as Enter does.
    if (e->matches(QKeySequence::InsertLineSeparator)) {
        QKeyEvent enter(e->type(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), e->isAutoRepeat(),
                        e->count());
        QPlainTextEdit::keyPressEvent(&enter);
        e->setAccepted(enter.isAccepted());
        return;
    }
    if (MemoNeedsFilter(e->text())) {
        QKeyEvent typed(e->type(), e->key(), e->modifiers(), e->nativeScanCode(), e->nativeVirtualKey(),
                        e->nativeModifiers(), MemoFilterTyped(e->text()), e->isAutoRepeat(), e->count());
        QPlainTextEdit::keyPressEvent(&typed);
        e->setAccepted(typed.isAccepted());
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

void MemoEdit::inputMethodEvent(QInputMethodEvent* e)
{
    const QString commit = e->commitString();
    const QString filtered = MemoFilterPlainText(commit);
    if (filtered == commit) {
        QPlainTextEdit::inputMethodEvent(e);
        return;
    }
    QInputMethodEvent replaced(e->preeditString(), e->attributes());
    replaced.setCommitString(filtered, e->replacementStart(), e->replacementLength());
    QPlainTextEdit::inputMethodEvent(&replaced);
    e->setAccepted(replaced.isAccepted());
}

void MemoEdit::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = createStandardContextMenu(e->pos());
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        if (action->objectName() == QLatin1String("edit-redo")) {
            menu->removeAction(action);
            delete action;
        } else if (action->objectName() == QLatin1String("edit-undo")) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, &MemoEdit::UndoLast);
            action->setEnabled(CanUndo());
        }
    }
    menu->popup(e->globalPos());
}

void MemoEdit::insertFromMimeData(const QMimeData* source)
{
    // Without text there is nothing to insert, and a selection stays.
    if (!source || !source->hasText())
        return;
    const QString text = source->text();
    if (text.isEmpty())
        return;
    QMimeData plain;
    plain.setText(MemoFilterPlainText(text));
    QPlainTextEdit::insertFromMimeData(&plain);
}

QMimeData* MemoEdit::createMimeDataFromSelection() const
{
    // Plain text only: the rich-text forms would turn a no-break space into
    // a space.
    auto* data = new QMimeData;
    data->setText(MemoClipboardText(textCursor().selectedText()));
    return data;
}

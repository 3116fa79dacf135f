#pragma once
// Text between the view and other programs (the clipboard, the X11
// selection, drag and drop), each way with as few copies as can be.
//
// Offered: one copy of the editor's bytes that never changes, shared with
// whoever else holds it (a cut's undo step), and produced in the form a
// program asks for only when it asks, weighed against the memory room
// first. A request that cannot be served answers with nothing: no box can
// be shown from inside one, and nothing may be killed for it.
//
// Taken: the raw UTF-8 bytes of the offered text, the one transfer there
// is no way around, measured and weighed by the core and then written
// straight into the text, and let go once written; never a QString of it
// where the platform can hand over bytes. A copy of this editor's own is
// taken as its bytes, with no transfer.

#include "text/core/TextCore.h"

#include <QClipboard>
#include <QMimeData>

#include <functional>

class OfferedText : public QMimeData {
    Q_OBJECT

public:
    explicit OfferedText(TextCore::Snapshot bytes) : bytes(std::move(bytes)) {}

    // text/plain, and the same with its character set named.
    static QStringList Formats();
    QStringList formats() const override { return Formats(); }
    bool hasFormat(const QString& mime) const override { return Formats().contains(mime); }
    const TextCore::Snapshot& Bytes() const { return bytes; }

protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override;

private:
    TextCore::Snapshot bytes;
};

// The text `bytes` as a program asks for it: UTF-8 bytes, or a QString when
// the type asked for is one; nothing where the room would not hold it.
QVariant OfferedForm(std::string_view bytes, QMetaType type);

// Whether `data` offers text, asked without taking it.
bool OffersText(const QMimeData* data);

// Hands `take` the text that `data` offers, when it offers any.
void TakeOffered(const QMimeData* data, const std::function<void(const Incoming&)>& take);
// The same for the clipboard or the selection: on X11 another program's
// text is read over a connection of the view's own (X11Selection.h),
// weighed at the size its owner announces before any of it is taken;
// where that read fails, nothing is taken.
void TakeClipboard(QClipboard::Mode mode, const std::function<void(const Incoming&)>& take);

#include "text/view/ClipboardText.h"

#include "platform/MemoryRoom.h"
#include "text/view/QtText.h"
#include "text/view/X11Selection.h"

#include <QGuiApplication>

#include <new>

namespace {

const QLatin1String kPlain("text/plain");
const QLatin1String kUtf8("text/plain;charset=utf-8");

}  // namespace

QStringList OfferedText::Formats()
{
    return {kPlain, kUtf8};
}

QVariant OfferedText::retrieveData(const QString& mime, QMetaType type) const
{
    if (!bytes || !hasFormat(mime))
        return {};
    return OfferedForm(*bytes, type);
}

QVariant OfferedForm(std::string_view bytes, QMetaType type)
{
    try {
        if (type.id() == QMetaType::QString) {
            if (!FitsInMemory(bytes.size(), sizeof(QChar)))
                return {};
            return ViewToUnicode(bytes);
        }
        const std::size_t size = Cp1250Utf8Size(bytes);
        if (!FitsInMemory(size, 1.0))
            return {};
        QByteArray utf8(static_cast<qsizetype>(size), Qt::Uninitialized);
        Cp1250DecodeUtf8To(bytes, utf8.data());
        return utf8;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool OffersText(const QMimeData* data)
{
    return data && (data->hasText() || data->hasFormat(kUtf8));
}

// Asked for in UTF-8, the text comes as the raw bytes of the transfer
// wherever the program offering it names that form (Wayland's programs,
// and most on X11). Otherwise the platform hands it over only as a QString,
// never as bytes; taken as that, it is at least not turned into bytes
// again on the way. A text held in this process already (another widget's
// copy) is taken as it is held, copying nothing.
void TakeOffered(const QMimeData* data, const std::function<void(const Incoming&)>& take)
{
    if (!data)
        return;
    if (const auto* own = qobject_cast<const OfferedText*>(data)) {
        if (own->Bytes() && !own->Bytes()->empty())
            take(Incoming::Editor(*own->Bytes()));
        return;
    }
    if (!OffersText(data))
        return;
    if (const QByteArray raw = data->data(kUtf8); !raw.isEmpty()) {
        take(Incoming::Utf8(std::string_view(raw.constData(), static_cast<std::size_t>(raw.size()))));
        return;
    }
    if (const QString text = data->text(); !text.isEmpty())
        take(Incoming::Utf16(Utf16(text)));
}

void TakeClipboard(QClipboard::Mode mode, const std::function<void(const Incoming&)>& take)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool own = mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
    if (own || QGuiApplication::platformName() != QLatin1String("xcb")) {
        TakeOffered(clipboard->mimeData(mode), take);
        return;
    }
    // Another program's, on X11: weighed before it is taken, or not taken.
    // Qt's reader would take it whole first, so it is never asked instead.
    // The block alone: the text it becomes is weighed once it is in.
    const auto fits = [](std::size_t bytes) { return FitsInMemory(bytes, 1.0); };
    if (const std::optional<X11Text> text = ReadX11Selection(mode == QClipboard::Selection, fits); text && text->size)
        take(Incoming::Utf8(text->View()));
}

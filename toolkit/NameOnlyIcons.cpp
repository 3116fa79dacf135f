#include "toolkit/NameOnlyIcons.h"

#include <QFileInfo>

QMimeType NameOnlyIcons::TypeByName(const QFileInfo& info) const
{
    return types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

// Folders and drives are told apart by the file system's own answer (a
// stat, which does not wait); anything else by its name.
QIcon NameOnlyIcons::icon(const QFileInfo& info) const
{
    if (info.isRoot())
        return icon(Drive);
    if (info.isDir())
        return icon(Folder);
    if (!info.isFile())
        return icon(File);
    const QMimeType type = TypeByName(info);
    const QIcon themed = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    return themed.isNull() ? icon(File) : themed;
}

// Qt's own names for what is not a regular file come without a read.
QString NameOnlyIcons::type(const QFileInfo& info) const
{
    if (!info.isFile())
        return QFileIconProvider::type(info);
    const QMimeType type = TypeByName(info);
    return type.comment().isEmpty() ? type.name() : type.comment();
}

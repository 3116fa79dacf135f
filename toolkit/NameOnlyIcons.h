#pragma once
// The file dialog's icons and type names, told by the name alone. Qt's own
// provider tells a file without a known extension by its content, and
// reading a file of /proc, /sys or /dev can wait for good (/proc/kmsg waits
// for the kernel's next message): the dialog, and the program with it,
// would stop answering while the user types a path.

#include <QFileIconProvider>
#include <QMimeDatabase>

class NameOnlyIcons : public QFileIconProvider {
public:
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QMimeType TypeByName(const QFileInfo& info) const;

    QMimeDatabase types;
};

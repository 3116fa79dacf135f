#pragma once
// Qt's accessibility switched on as when a screen reader starts, with every
// event handed to `listen` in place of the desktop's bridge. Qt itself
// offers this only through its platform layer; the offscreen platform's is
// inactive until told.

#include <QAccessible>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

// Call after the application exists. Tells whether accessibility is on.
inline bool ListenAsScreenReader(QAccessible::UpdateHandler listen)
{
    QAccessible::installUpdateHandler(listen);
    QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    if (platform)
        platform->setActive(true);
    return QAccessible::isActive();
}

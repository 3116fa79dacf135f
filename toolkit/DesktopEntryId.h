#pragma once
// The id of the program's desktop entry, by which the desktop's session
// manager shows the program's name and icon.

#include <QGuiApplication>
#include <QString>

inline QString DesktopEntryId()
{
    const QString entry = QGuiApplication::desktopFileName();
    return entry.isEmpty() ? QCoreApplication::applicationName() : entry;
}

#pragma once
// Qt reads "[*]" in a window title as the place of its modified mark and
// drops it from what the window system shows. The program's titles carry
// file names, which may hold those three characters: each is doubled, which
// Qt shows as one "[*]", so the window system gets the title as it stands.

#include <QString>

QString LiteralWindowTitle(const QString& title);

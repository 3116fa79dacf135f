/*
 * Doubles every "[*]" so Qt shows it literally.
 */
#include "toolkit/WindowTitle.h"

QString LiteralWindowTitle(const QString& title)
{
    QString literal = title;
    literal.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    return literal;
}

#pragma once
// The one meaning of Bytes in the tests: an editor text (a std::string of
// bytes) as a QByteArray, which QCOMPARE prints readably; and back.

#include <QByteArray>

#include <string>

inline QByteArray Bytes(const std::string& s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string Std(const QByteArray& b)
{
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

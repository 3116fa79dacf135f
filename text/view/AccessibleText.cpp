#include "text/view/AccessibleText.h"

#include "text/view/QtText.h"

#include <algorithm>
#include <limits>

int accessible::Clamped(std::int64_t n)
{
    return static_cast<int>(std::min<std::int64_t>(n, std::numeric_limits<int>::max()));
}

QString accessible::Shown(std::string_view bytes)
{
    QString s = ViewToUnicode(bytes);
    s.replace(QChar(u'\0'), QChar(u'\u2400'));
    return s;
}

// A line break is two bytes and one character, so one byte more than
// twice the count never halves a break within the count.
QString accessible::Excerpt(std::string_view bytes)
{
    QString s = Shown(bytes.substr(0, std::min<std::size_t>(bytes.size(), 2 * kMost + 1)));
    s.truncate(kMost);
    return s;
}

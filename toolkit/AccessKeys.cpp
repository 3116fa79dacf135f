/*
 * Picks each caption's access key and writes the caption in Qt's "&" form.
 */
#include "toolkit/AccessKeys.h"

#include <set>

namespace {

bool IsSeparator(const QString& caption)
{
    return caption == QLatin1String("-");
}

bool Eligible(QChar c)
{
    return c.unicode() < 0x80 && c.isLetterOrNumber();
}

} // namespace

std::vector<int> AccessKeyPositions(const std::vector<QString>& captions)
{
    std::vector<int> positions;
    // Keys are kept upper-cased, so "a" and "A" clash.
    std::set<QChar> taken;
    for (const QString& caption : captions) {
        int found = -1;
        if (!IsSeparator(caption)) {
            for (int i = 0; i < caption.size() && found < 0; ++i) {
                const QChar key = caption[i].toUpper();
                // For "Open" then "Options", "Open" takes O at 0. In "Options" O is taken, so p at
                // 1 is chosen.
                if (Eligible(caption[i]) && taken.insert(key).second)
                    found = i;
            }
        }
        positions.push_back(found);
    }
    return positions;
}

QString WithAccessKey(const QString& caption, int position)
{
    QString shown;
    for (int i = 0; i < caption.size(); ++i) {
        // A position of -1 matches no index, so only literal "&" gets doubled. "A&B" at 0 becomes
        // "&A&&B".
        if (i == position)
            shown += QLatin1Char('&');
        else if (caption[i] == QLatin1Char('&'))
            shown += QLatin1Char('&');
        shown += caption[i];
    }
    return shown;
}

#pragma once
// Access keys of one menu level: items in order, separators skipped, each
// takes the first ASCII letter or digit of its caption that no earlier item
// of the level has taken.

#include <QString>

#include <vector>

// The index in each caption of its access key, or -1 when it gets none.
std::vector<int> AccessKeyPositions(const std::vector<QString>& captions);

// The caption as Qt shows it: "&" before the access key, other "&" doubled.
QString WithAccessKey(const QString& caption, int position);

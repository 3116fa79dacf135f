#include "toolkit/TStatusBar.h"

#include <QStatusBar>

namespace {
constexpr int barHeight = 19;
}

TStatusBar::TStatusBar() : bar(new QStatusBar)
{
    bar->setSizeGripEnabled(true);
    bar->setFixedHeight(barHeight);
}

// The form's window owns the widget.
TStatusBar::~TStatusBar() = default;

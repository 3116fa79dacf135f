#pragma once
// The status bar: no panels, no text, a size grip at its right end.

#include "toolkit/Classes.h"

class QStatusBar;

class TStatusBar : public TObject {
public:
    TStatusBar();
    ~TStatusBar() override;
    TStatusBar(const TStatusBar&) = delete;
    TStatusBar& operator=(const TStatusBar&) = delete;

    // Handed to the form, which takes ownership of the widget.
    QStatusBar* Widget() const { return bar; }

private:
    QStatusBar* bar;
};

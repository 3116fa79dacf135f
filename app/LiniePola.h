#pragma once
// The lines of the text area, as the writer takes them.

#include "document/ZapiszLinie.h"
#include "toolkit/TMemo.h"

class LiniePola : public Linie {
public:
    explicit LiniePola(const TMemo& pole) : pole(pole) {}
    std::size_t Count() const override { return pole.Lines().Count(); }
    std::string operator[](std::size_t index) const override { return pole.Lines()[index]; }

private:
    const TMemo& pole;
};

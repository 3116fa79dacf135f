#include "bench/floor/Program.h"

#include "document/Wczytaj.h"
#include "document/ZapiszLinie.h"
#include "toolkit/text/TextCore.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

std::unique_ptr<TextCore> Open(const std::string& path)
{
    auto core = std::make_unique<TextCore>();
    OtwartyPlik plik;
    std::string text = Wczytaj(path, plik, std::numeric_limits<std::size_t>::max());
    core->SetText(std::move(text));
    plik.Close();
    // What the view asks of a text once it is placed: its widest line (a
    // text without tabs, as all the shapes here are).
    const TextBuffer& b = core->Buffer();
    std::int64_t widest = 0;
    for (std::int64_t i = 0; i < b.LineCount(); ++i)
        widest = std::max(widest, b.LineLength(i));
    if (widest < 0)
        throw std::logic_error("widest");
    return core;
}

void Save(const TextCore& core, const std::string& path)
{
    ZapiszLinie(path, core.Buffer());
}

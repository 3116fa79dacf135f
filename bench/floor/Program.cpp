#include "bench/floor/Program.h"

#include "document/Wczytaj.h"
#include "document/ZapiszLinie.h"
#include "text/core/TextCore.h"

#include <limits>
#include <stdexcept>

std::unique_ptr<TextCore> Open(const std::string& path)
{
    auto core = std::make_unique<TextCore>();
    OtwartyPlik plik;
    core->SetText(WczytajTekst(path, plik, std::numeric_limits<std::size_t>::max()));
    plik.Close();
    // What the view asks of a text once it is placed: its widest line (a
    // text without tabs, as all the shapes here are).
    if (core->Buffer().PlacedWidest() < 0)
        throw std::logic_error("widest");
    return core;
}

void Save(const TextCore& core, const std::string& path)
{
    ZapiszLinie(path, core.Buffer());
}

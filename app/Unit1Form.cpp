// The form description: the main window's components, their settings and
// the event bindings, in one place.

#include "app/Unit1.h"

#include <QMainWindow>
#include <QPalette>

namespace {

// Wraps a caption in a new menu item; the parent's Add takes ownership and hands back the pointer
// the form keeps in its field.
std::unique_ptr<TMenuItem> Item(const char* caption)
{
    return std::make_unique<TMenuItem>(QString::fromUtf8(caption));
}

} // namespace

// Handlers are bound to this form's members; FormCreate, bound to OnCreate, is where the document
// starts unmodified and untitled.
TFMain::TFMain()
{
    SetCaption(QStringLiteral("Kartolin"));
    SetBounds(281, 175, 604, 414);
    OnCreate = Bind(this, &TFMain::FormCreate);
    OnClose = Bind(this, &TFMain::FormClose);
    OnEndSessionQuery = Bind(this, &TFMain::FormEndSessionQuery);
    OnEndSessionCancelled = Bind(this, &TFMain::FormEndSessionCancelled);

    Pole = Own<TMemo>(Window());
    // Each change the text area reports goes through PoleChange to SetZmieniony, marking the
    // document modified and holding off the logout.
    Pole->OnChange = Bind(this, &TFMain::PoleChange);

    MainMenu1 = Own<TMainMenu>();
    Plik1 = MainMenu1->Add(Item("Plik"));
    Nowy1 = Plik1->Add(Item("Nowy"));
    Otwrz1 = Plik1->Add(Item("Otwórz"));
    Zapisz1 = Plik1->Add(Item("Zapisz"));
    Zapiszjako1 = Plik1->Add(Item("Zapisz jako..."));
    N1 = Plik1->Add(Item("-"));
    Oprogramie1 = Plik1->Add(Item("O programie"));
    Zakocz1 = Plik1->Add(Item("Zakończ"));
    Edycja1 = MainMenu1->Add(Item("Edycja"));
    Cofnij1 = Edycja1->Add(Item("Cofnij"));
    N2 = Edycja1->Add(Item("-"));
    Wytnij1 = Edycja1->Add(Item("Wytnij"));
    Kopiuj1 = Edycja1->Add(Item("Kopiuj"));
    Wklej1 = Edycja1->Add(Item("Wklej"));

    // Click handlers are bound once every item exists; the two items captioned "-" get none.
    Nowy1->OnClick = Bind(this, &TFMain::Nowy1Click);
    Otwrz1->OnClick = Bind(this, &TFMain::Otwrz1Click);
    Zapisz1->OnClick = Bind(this, &TFMain::Zapisz1Click);
    Zapiszjako1->OnClick = Bind(this, &TFMain::Zapiszjako1Click);
    Oprogramie1->OnClick = Bind(this, &TFMain::Oprogramie1Click);
    Zakocz1->OnClick = Bind(this, &TFMain::Zakocz1Click);
    Cofnij1->OnClick = Bind(this, &TFMain::Cofnij1Click);
    Wytnij1->OnClick = Bind(this, &TFMain::Wytnij1Click);
    Kopiuj1->OnClick = Bind(this, &TFMain::Kopiuj1Click);
    Wklej1->OnClick = Bind(this, &TFMain::Wklej1Click);
    SetMenu(MainMenu1);

    StatusBar1 = Own<TStatusBar>();
    SetStatusBar(StatusBar1);

    SaveDialog1 = Own<TSaveDialog>();
    SaveDialog1->Title = QString::fromUtf8("Wskaż miejsce do zapisu");
    // A single filter entry that matches every name.
    SaveDialog1->Filter = QStringLiteral("Wszystkie pliki|*");

    OpenDialog1 = Own<TOpenDialog>();
    OpenDialog1->Title = QStringLiteral("Wybierz plik do odczytu");
    OpenDialog1->Filter = QStringLiteral("Wszystkie pliki|*");

    // The text area fills the window's client area and takes the focus, so typing goes straight
    // into it.
    SetClient(Pole->Widget());
    SetActiveControl(Pole->Widget());
}

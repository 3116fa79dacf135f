#pragma once
// The main window: the one text area, the menu, the status bar, the two file
// dialogs and the document state. One method per command or event.

#include "document/DocumentFile.h"
#include "toolkit/TFileDialog.h"
#include "toolkit/TForm.h"
#include "toolkit/TMemo.h"
#include "toolkit/TMenu.h"
#include "toolkit/TStatusBar.h"
#include "toolkit/WaitCursor.h"

#include <optional>
#include <string>

class TFMain : public TForm, private SaveQuestions {
public:
    TMemo* Pole;
    TMainMenu* MainMenu1;
    TMenuItem* Plik1;
    TMenuItem* Nowy1;
    TMenuItem* Otwrz1;
    TMenuItem* Zapisz1;
    TMenuItem* Zapiszjako1;
    TMenuItem* N1;
    TMenuItem* Zakocz1;
    TMenuItem* Edycja1;
    TMenuItem* Wytnij1;
    TMenuItem* Kopiuj1;
    TMenuItem* Wklej1;
    TStatusBar* StatusBar1;
    TSaveDialog* SaveDialog1;
    TOpenDialog* OpenDialog1;
    TMenuItem* Cofnij1;
    TMenuItem* N2;
    TMenuItem* Oprogramie1;

    TFMain();

    void FormCreate(TObject* Sender);
    void Nowy1Click(TObject* Sender);
    bool Wyczysc();
    void ZapiszOgolnie();
    void Zapisz();
    void ZapiszJako();
    void Otwrz1Click(TObject* Sender);
    void SetNazwa(std::string nazwa);
    void Zapisz1Click(TObject* Sender);
    void Zapiszjako1Click(TObject* Sender);
    void Zakocz1Click(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void PoleChange(TObject* Sender);
    void Wytnij1Click(TObject* Sender);
    void Cofnij1Click(TObject* Sender);
    void Kopiuj1Click(TObject* Sender);
    void Wklej1Click(TObject* Sender);
    void Oprogramie1Click(TObject* Sender);
    void FormEndSessionQuery(TObject* Sender, bool& CanEnd);
    void FormEndSessionCancelled(TObject* Sender);

    // The document state, read by the tests of the window logic.
    const std::string& GetNazwa() const { return Nazwa; }
    bool GetZmieniony() const { return Zmieniony; }

private:
    bool ZapytajOZmiany();
    void Oproznij();
    OpenResult WczytajDoPola();
    void PokazOtwarcie(const OpenResult& wynik);
    void WskazKopie(const std::string& kopia);
    void OdrzucNazwe(const std::string& komunikat);
    void SetZmieniony(bool zmieniony);
    bool ZapytajOZastapienie();
    bool MayReplaceChanged() override { return ZapytajOZastapienie(); }
    void Writing(bool pisze) override;

    std::string Nazwa;
    bool Zmieniony = false;
    // The logout question was answered and the session goes on to end:
    // its own closing of the window asks no more (the user's still does).
    bool PuszczonyDoKoncaSesji = false;
    // The session called its end off while the logout question was up.
    bool KoniecSesjiOdwolany = false;
    // The document's file, with what it was when last read or written; a
    // save asks before writing over what another program has made of it.
    DocumentFile Plik;
    std::optional<TWaitCursor> czekaj;
};

extern TFMain* FMain;

// "Kartolin" alone, or with the file-name part of the path after " — ".
QString TytulDla(const std::string& nazwa);

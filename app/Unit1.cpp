#include "app/Unit1.h"

#include "document/EInOutError.h"
#include "toolkit/Dispatch.h"
#include "toolkit/Modal.h"
#include "toolkit/SysUtils.h"
#include "toolkit/TApplication.h"
#include "toolkit/WaitCursor.h"

#include <QFile>

TFMain* FMain = nullptr;

namespace {

const char* const aboutText =
    "Kartolin 1.0\r\n"
    "\r\n"
    "Halvorek\r\n"
    "https://www.halvorek.example\r\n"
    "kontakt: kontakt@halvorek.example";

const char* const pytanieOZmiany = "Zawartość została zmieniona. Czy chcesz zapisać zmiany?";
const char* const powodBlokady = "Zawartość została zmieniona.";
const char* const kopiaPozostawiona = "Poprzednia zawartość pliku jest w ";
const char* const pytanieOZastapienie = "Plik został zmieniony przez inny program. Czy chcesz go zastąpić?";

} // namespace

QString TytulDla(const std::string& nazwa)
{
    QString tytul = QStringLiteral("Kartolin");
    if (!nazwa.empty())
        tytul += QString::fromUtf8(" \u2014 ") + QFile::decodeName(QByteArray::fromStdString(ExtractFileName(nazwa)));
    return tytul;
}

void TFMain::FormCreate(TObject* /*Sender*/)
{
    SetZmieniony(false);
    SetNazwa("");
}

void TFMain::Nowy1Click(TObject* /*Sender*/)
{
    Wyczysc();
}

bool TFMain::Wyczysc()
{
    if (!ZapytajOZmiany())
        return false;
    Oproznij();
    return true;
}

// False when the user chose Cancel, or cancelled the save dialog after Yes:
// nothing has been let go then.
bool TFMain::ZapytajOZmiany()
{
    if (!Zmieniony)
        return true;
    switch (MessageDlg(QString::fromUtf8(pytanieOZmiany), mtWarning, {mbYes, mbNo, mbCancel}, 0)) {
    case mrCancel:
        return false;
    case mrYes:
        ZapiszOgolnie();
        return !Zmieniony;   // still modified: the save dialog was cancelled
    default:
        return true;
    }
}

void TFMain::Oproznij()
{
    SetZmieniony(false);
    Pole->Clear();
    Pole->ClearUndo();
    SetNazwa("");
    Plik.Forget();
}

void TFMain::ZapiszOgolnie()
{
    if (!Nazwa.empty())
        Zapisz();
    else
        ZapiszJako();
}

// The file's protocol runs the save: the kernel finds the file, it is
// compared with the one read or written last, the user is asked where
// another program has been at it, the writer chooses its way and writes, and
// what the disk then shows decides whether the document is saved. A
// failure is reported all the same.
void TFMain::Zapisz()
{
    const SaveResult wynik = Plik.Save(Nazwa, Pole->Spans(), *this);
    if (wynik.Saved())
        SetZmieniony(false);
    if (wynik.failure)
        throw *wynik.failure;
}

// No is the safe answer, so it takes Enter and Esc.
bool TFMain::ZapytajOZastapienie()
{
    MessageBoxRequest pytanie;
    pytanie.Caption = Application->Title();
    pytanie.Text = QString::fromUtf8(pytanieOZastapienie);
    pytanie.Type = mtWarning;
    pytanie.Buttons = {mbYes, mbNo};
    pytanie.DefaultButton = mbNo;
    pytanie.EscapeButton = mbNo;
    return Application->Modal().ShowMessageBox(pytanie) == mrYes;
}

void TFMain::Writing(bool pisze)
{
    if (pisze)
        czekaj.emplace();
    else
        czekaj.reset();
}

// A path chosen in the dialog is written without a question, whatever is there.
void TFMain::ZapiszJako()
{
    if (!SaveDialog1->Execute())
        return;
    SetNazwa(SaveDialog1->FileName);
    Plik.Forget();
    Zapisz();
}

// The document is let go only once a file has been chosen, so cancelling the
// dialog loses nothing.
void TFMain::Otwrz1Click(TObject* /*Sender*/)
{
    if (!ZapytajOZmiany())
        return;
    if (!OpenDialog1->Execute())
        return;
    Oproznij();
    SetNazwa(OpenDialog1->FileName);
    PokazOtwarcie(WczytajDoPola());
}

// The file's protocol reads the file whole and hands the text over to be
// put in place, then looks for a copy and closes the file.
OpenResult TFMain::WczytajDoPola()
{
    TWaitCursor czekajNaTekst;
    return Plik.Open(Nazwa, Pole->MaxLength(), [this](EditorText tekst) {
        Pole->Load(std::move(tekst));
        SetZmieniony(false);
    });
}

// A missing file is reported with its name kept: nothing there to lose, and
// saving creates it. Once the text is in place, a failing close is only
// reported.
void TFMain::PokazOtwarcie(const OpenResult& wynik)
{
    if (wynik.outcome == OpenResult::Outcome::Failed) {
        if (wynik.keepsName)
            throw *wynik.failure;
        OdrzucNazwe(wynik.message);
        return;
    }
    WskazKopie(wynik.copyLeft);
    if (wynik.closeFailure)
        throw *wynik.closeFailure;
}

// A save of this file that was killed on the way left its old content in a
// copy; once the text is there and titled, the user is told where.
void TFMain::WskazKopie(const std::string& kopia)
{
    if (!kopia.empty())
        ShowMessage(QString::fromUtf8(kopiaPozostawiona) + QFile::decodeName(QByteArray::fromStdString(kopia)) + '.');
}

// A file that is there but could not be read whole must not stay the
// document's name, or Save would put the few bytes typed in its place. The
// report is still captioned with its name; then the document is untitled.
void TFMain::OdrzucNazwe(const std::string& komunikat)
{
    Application->HandleException(komunikat);
    SetNazwa("");
}

void TFMain::SetNazwa(std::string nazwa)
{
    if (nazwa == Nazwa)
        return;
    Application->SetTitle(TytulDla(nazwa));
    SetCaption(Application->Title());
    Nazwa = std::move(nazwa);
}

void TFMain::Zapisz1Click(TObject* /*Sender*/)
{
    ZapiszOgolnie();
}

void TFMain::Zapiszjako1Click(TObject* /*Sender*/)
{
    ZapiszJako();
}

void TFMain::Zakocz1Click(TObject* /*Sender*/)
{
    Close();
}

void TFMain::FormClose(TObject* /*Sender*/, TCloseAction& Action)
{
    if (PuszczonyDoKoncaSesji && Application->EndingSession())
        SetZmieniony(false);   // answered at the logout: the session's end asks no more
    if (!Wyczysc())
        Action = caNone;
}

// Logging out asks about unsaved changes, as closing does; Cancel calls the
// logout off. The document is left as it is: the program ends with the
// session, whose closing of the window then asks nothing more; until then
// it is as unsaved as before, and a close by the user asks. Every logout
// asks anew. A session that called its end off while the question was up
// takes the answer back: nothing is let go.
void TFMain::FormEndSessionQuery(TObject* /*Sender*/, bool& CanEnd)
{
    PuszczonyDoKoncaSesji = false;
    KoniecSesjiOdwolany = false;
    CanEnd = ZapytajOZmiany();
    if (KoniecSesjiOdwolany)
        return;
    PuszczonyDoKoncaSesji = CanEnd;
    // Where the session tells of a cancel, the hold can go, or the desktop
    // would name the document once more; a cancel takes it again.
    if (CanEnd && Application->HearsSessionCancel())
        Application->AllowLogout();
}

void TFMain::FormEndSessionCancelled(TObject* /*Sender*/)
{
    KoniecSesjiOdwolany = true;
    PuszczonyDoKoncaSesji = false;
    if (Zmieniony)
        Application->InhibitLogout(QString::fromUtf8(powodBlokady));
}

// Every change of the flag passes here: while the document is modified the
// desktop is asked to hold off logging out, and its logout screen says why.
// A change made after the logout was answered (another program called the
// logout off) is asked about again.
void TFMain::SetZmieniony(bool zmieniony)
{
    Zmieniony = zmieniony;
    if (Zmieniony) {
        PuszczonyDoKoncaSesji = false;
        Application->InhibitLogout(QString::fromUtf8(powodBlokady));
    } else {
        Application->AllowLogout();
    }
}

void TFMain::PoleChange(TObject* /*Sender*/)
{
    SetZmieniony(true);
}

void TFMain::Wytnij1Click(TObject* /*Sender*/)
{
    Pole->CutToClipboard();
}

void TFMain::Cofnij1Click(TObject* /*Sender*/)
{
    Pole->Undo();
}

void TFMain::Kopiuj1Click(TObject* /*Sender*/)
{
    Pole->CopyToClipboard();
}

void TFMain::Wklej1Click(TObject* /*Sender*/)
{
    Pole->PasteFromClipboard();
}

void TFMain::Oprogramie1Click(TObject* /*Sender*/)
{
    ShowMessage(QString::fromLatin1(aboutText));
}

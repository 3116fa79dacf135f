// The file commands: Save, Save As, the unsaved-changes question with New,
// closing and logging out, and Open. Real files in a temporary folder; the
// question and the dialogs answered by a script.

#include "app/Unit1.h"
#include "document/Descriptor.h"
#include "document/save/Backup.h"
#include "tests/support/FaultFs.h"
#include "tests/support/TestApplication.h"
#include "tests/support/Unprivileged.h"
#include "toolkit/TApplication.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The exact text of the unsaved-changes question, compared whole by VerifyQuestionAsked, so a
// change to the editor's wording must be made here too.
const QString question = QString::fromUtf8("Zawartość została zmieniona. Czy chcesz zapisać zmiany?");
// The exact text of the question asked when the file on disk differs from what the editor last
// read or wrote; VerifyReplaceAsked and fileThatTurnedUpWhereNoneWasAsks compare it whole.
const QString replaceQuestion = QString::fromUtf8("Plik został zmieniony przez inny program. Czy chcesz go zastąpić?");

QByteArray FileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    // A file that cannot be opened yields "<missing>" rather than empty bytes, so a missing file
    // never matches an expected empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void Put(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    // QVERIFY and QCOMPARE return only from this helper; the calling test goes on with the failure
    // recorded, which is why a caller may check QTest::currentTestFailed afterwards.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

ino_t InodeOf(const std::string& path)
{
    // The result of stat is not checked; a path it cannot reach leaves st zeroed and gives inode
    // 0.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits, so a plain 0600 compares directly.
    return st.st_mode & 07777;
}

// What other programs do to a file behind the editor's back.
void Append(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::Append));
    // Writes after the existing bytes on the same inode: "line" becomes "line and more", as
    // yesToUnsavedChangesAsksToo checks.
    file.write(" and more");
}

void Truncate(const std::string& path)
{
    // Empties the file in place, keeping its inode.
    QCOMPARE(::truncate(path.c_str(), 0), 0);
}

void ReplaceWithAnother(const std::string& path)
{
    // The new bytes get an inode of their own, and the rename puts it under the old name, so the
    // path now names a different file.
    Put(path + ".new", "another file");
    QCOMPARE(::rename((path + ".new").c_str(), path.c_str()), 0);
}

void Delete(const std::string& path)
{
    QCOMPARE(::unlink(path.c_str()), 0);
}

void TurnIntoALink(const std::string& path)
{
    // The link's target gets content of its own; the "turned into a link" row then checks that a
    // Yes wrote through the link into this file.
    Put(path + ".other", "another file");
    QCOMPARE(::unlink(path.c_str()), 0);
    QCOMPARE(::symlink((path + ".other").c_str(), path.c_str()), 0);
}

// Done to a file, or checked of it.
using FileStep = std::function<void(const std::string& path)>;

// A block device that holds a file of ours, detached again at the end.
struct LoopDevice {
    // Empty when losetup failed or did not finish within 30 seconds; the destructor detaches only
    // a device it got.
    QString device;
    explicit LoopDevice(const QString& backing)
    {
        QProcess losetup;
        // With --find and --show, losetup takes a free loop device, attaches the backing file and
        // prints the device's name, read here from trimmed standard output.
        losetup.start("losetup", {"--find", "--show", backing});
        if (losetup.waitForFinished(30'000) && losetup.exitCode() == 0)
            device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
    }
    ~LoopDevice()
    {
        if (!device.isEmpty())
            QProcess::execute("losetup", {"-d", device});
    }
};

} // namespace

class TestFiles;
// Brings the document to where a row starts: typed, saved, the question's
// answers and the dialog's files queued.
using Course = std::function<void(TestFiles&)>;
using Command = std::function<void()>;
// Gives the path to open, the text area made ready for it.
using Opening = std::function<std::string(TestFiles&)>;

// A file that is not regular: why this machine cannot make one, or else a
// check, if any, that it took no byte.
struct NotRegular {
    // Non-empty means the test is skipped with this text as the reason.
    QString unavailable;
    // May be empty; when set, it runs after the refused save and checks the device's bytes.
    std::function<void()> untouched;
};
using MakeNotRegular = std::function<void(TestFiles&, const std::string& path, NotRegular& made)>;
// Declaring these std::function types as metatypes lets them serve as QTest data columns, fetched
// with QFETCH.
Q_DECLARE_METATYPE(FileStep)
Q_DECLARE_METATYPE(Course)
Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Opening)
Q_DECLARE_METATYPE(MakeNotRegular)

class TestFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> app;
    // Handed to StartTestApplication in init; it holds the queued answers and files that the boxes
    // and dialogs take, and records every box and dialog shown.
    ScriptedModal* modal = nullptr;
    // A fresh folder for each test, released in cleanup after the application.
    std::unique_ptr<QTemporaryDir> dir;

    std::string Path(const char* name) const { return dir->filePath(QString::fromUtf8(name)).toStdString(); }
    // The window-title form, the program's name, an em dash and the file name; message boxes about
    // a file are captioned with it as well.
    QString TitleOf(const char* name) const { return QStringLiteral("Kartolin \u2014 ") + QString::fromUtf8(name); }

    // Sends real key clicks to the text area's widget, so typing takes the user's path and marks
    // the document modified.
    void Type(const QString& text) { QTest::keyClicks(FMain->Pole->Widget(), text); }

    // A modified document with a file: "text" saved in a.txt, then "!" typed.
    void ModifiedWithFile()
    {
        // Queued before the click, so the Save As dialog returns a.txt; afterwards the file holds
        // "text" while the editor holds "text!".
        modal->files.push_back(Path("a.txt"));
        Type(QStringLiteral("text"));
        FMain->Zapiszjako1->Click();
        Type(QStringLiteral("!"));
        QVERIFY(FMain->GetZmieniony());
    }

    // An untitled "abc" typed, the question's answer queued, and the save
    // dialog's answer after it where one is given (nullopt: cancelled).
    void TypedAndAnswered(TModalResult answer)
    {
        Type(QStringLiteral("abc"));
        // mrCancel, mrNo or mrYes, taken by the unsaved-changes question a later command raises.
        modal->answers.push_back(answer);
    }
    void TypedAndAnswered(TModalResult answer, const std::optional<std::string>& file)
    {
        TypedAndAnswered(answer);
        // nullopt makes the save dialog that follows a Yes return as cancelled.
        modal->files.push_back(file);
    }

    void VerifyQuestionAsked(std::size_t index = 0)
    {
        // The index skips boxes shown earlier in the test; letGo passes the count taken before its
        // command.
        QVERIFY(modal->boxes.size() > index);
        const MessageBoxRequest& box = modal->boxes[index];
        QCOMPARE(box.Caption, QStringLiteral("Warning"));
        QCOMPARE(box.Text, question);
        QCOMPARE(box.Type, mtWarning);
        QCOMPARE(box.Buttons, (TMsgDlgButtons{mbYes, mbNo, mbCancel}));
        QCOMPARE(box.DefaultButton, mbYes);
        QCOMPARE(box.EscapeButton, mbCancel);
    }

    // "line" read from a.txt (mode 0600), then "typed " typed before it.
    void OpenedAndEdited()
    {
        // Mode 0600 is set so that the "deleted" row can check that a Yes recreates the file with
        // this mode.
        Put(Path("a.txt"), "line");
        QCOMPARE(::chmod(Path("a.txt").c_str(), 0600), 0);
        modal->files.push_back(Path("a.txt"));
        FMain->Otwrz1->Click();
        Type(QStringLiteral("typed "));
        // The cursor starts at the text's beginning after Open, so the typing lands before "line".
        QCOMPARE(FMain->Pole->Text(), std::string("typed line"));
    }

    void VerifyReplaceAsked(std::size_t index)
    {
        QVERIFY(modal->boxes.size() > index);
        const MessageBoxRequest& box = modal->boxes[index];
        QCOMPARE(box.Caption, TitleOf("a.txt"));
        QCOMPARE(box.Text, replaceQuestion);
        QCOMPARE(box.Type, mtWarning);
        // Only Yes and No, with No both default and escape, so a dismissed box writes nothing.
        QCOMPARE(box.Buttons, (TMsgDlgButtons{mbYes, mbNo}));
        QCOMPARE(box.DefaultButton, mbNo);
        QCOMPARE(box.EscapeButton, mbNo);
    }

    void VerifyEmptyUntitled()
    {
        QCOMPARE(FMain->Pole->Text(), std::string());
        QCOMPARE(FMain->GetNazwa(), std::string());
        // An untitled document's caption is the bare program name with no dash.
        QCOMPARE(FMain->Caption(), QStringLiteral("Kartolin"));
        QVERIFY(!FMain->GetZmieniony());
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // Each test gets a new application and a shown main form; CreateForm sets the global FMain
        // that the tests reach.
        app = StartTestApplication(modal);
        app->CreateForm(FMain);
        FMain->Show();
    }

    void cleanup()
    {
        // FMain is nulled so no later code reaches the destroyed form, and the folder goes last,
        // after the application that wrote into it.
        TearDownAnswered(modal, [this] {
            app.reset();
            FMain = nullptr;
            dir.reset();
        });
    }

    // --- Save and Save As ---

    void saveOfUntitledAsksAndCancelChangesNothing()
    {
        Type(QStringLiteral("abc"));
        // nullopt cancels the save dialog, so nothing may change: same text, untitled caption,
        // still modified.
        modal->files.push_back(std::nullopt);
        FMain->Zapisz1->Click();
        QCOMPARE(modal->dialogs.size(), std::size_t(1));
        const FileDialogRequest& dialog = modal->dialogs[0];
        QCOMPARE(dialog.Kind, FileDialogKind::Save);
        QCOMPARE(dialog.Title, QString::fromUtf8("Wskaż miejsce do zapisu"));
        QCOMPARE(dialog.FilterDescription, QStringLiteral("Wszystkie pliki"));
        QCOMPARE(dialog.FilterPattern, QStringLiteral("*"));
        QCOMPARE(dialog.FileName, std::string());
        // The dialog asks nothing about overwriting; saveAsReplacesAnExistingFileWithoutAsking
        // shows that the editor does not ask either.
        QVERIFY(!dialog.OverwritePrompt && !dialog.FileMustExist && !dialog.PathMustExist);
        QCOMPARE(FMain->Pole->Text(), std::string("abc"));
        QCOMPARE(FMain->Caption(), QStringLiteral("Kartolin"));
        QVERIFY(FMain->GetZmieniony());
    }

    void saveAsWritesTheFileFormat()
    {
        // Editor text in its own encoding, with CR LF breaks and a final break.
        FMain->Pole->SetText("Za\xbf\xf3\xb3\xe6 \xa5\x8c\x8f\xb9\x9c\x9f\r\n\r\nkoniec\r\n");
        modal->files.push_back(Path("nowy"));
        FMain->Zapisz1->Click();
        // On disk the six letters take their file codes (0xA5 to 0xA1 and so on, as in
        // kSixLetters), CR LF becomes LF, and the final break is dropped: "koniec\r\n" is written
        // as "koniec". The other bytes pass unchanged.
        QCOMPARE(FileBytes(Path("nowy")), QByteArray("Za\xbf\xf3\xb3\xe6 \xa1\xa6\xac\xb1\xb6\xbc\n\nkoniec"));
        QCOMPARE(FMain->GetNazwa(), Path("nowy"));
        QCOMPARE(FMain->Caption(), TitleOf("nowy"));
        QCOMPARE(app->Title(), TitleOf("nowy"));
        QVERIFY(!FMain->GetZmieniony());
        // Saving recodes only the written copy; the editor keeps its own bytes.
        QCOMPARE(FMain->Pole->Text(), std::string("Za\xbf\xf3\xb3\xe6 \xa5\x8c\x8f\xb9\x9c\x9f\r\n\r\nkoniec\r\n"));
    }

    void saveOfTitledWritesAtOnceEvenUnchanged()
    {
        ModifiedWithFile();
        FMain->Zapisz1->Click();
        QCOMPARE(FileBytes(Path("a.txt")), QByteArray("text!"));
        // Taken after the first save, so the second can be shown to produce a new inode instead of
        // rewriting this one.
        const ino_t before = InodeOf(Path("a.txt"));
        FMain->Zapisz1->Click();
        QVERIFY(InodeOf(Path("a.txt")) != before);   // written anew, though nothing changed
        QCOMPARE(FileBytes(Path("a.txt")), QByteArray("text!"));
        // The one dialog is the Save As inside ModifiedWithFile; Save on a titled document opens
        // none.
        QCOMPARE(modal->dialogs.size(), std::size_t(1));
        QVERIFY(modal->boxes.empty());
        QVERIFY(!FMain->GetZmieniony());
        Type(QStringLiteral("?"));
        QVERIFY(FMain->GetZmieniony());
    }

    void saveAsReplacesAnExistingFileWithoutAsking()
    {
        Put(Path("old.txt"), "old content that is longer");
        Type(QStringLiteral("new"));
        modal->files.push_back(Path("old.txt"));
        FMain->Zapiszjako1->Click();
        // Exactly "new", with no tail of the longer old content.
        QCOMPARE(FileBytes(Path("old.txt")), QByteArray("new"));
        QVERIFY(modal->boxes.empty());
    }

    void saveAsProposesItsOwnLastPathNotTheDocuments()
    {
        ModifiedWithFile();
        Put(Path("b.txt"), "b");
        // No to the unsaved-changes question, so b.txt opens without a.txt being saved again.
        modal->answers.push_back(mrNo);
        modal->files.push_back(Path("b.txt"));
        FMain->Otwrz1->Click();
        QCOMPARE(FMain->GetNazwa(), Path("b.txt"));
        modal->files.push_back(std::nullopt);
        FMain->Zapiszjako1->Click();
        QCOMPARE(modal->dialogs.back().Kind, FileDialogKind::Save);
        // The dialog proposes the path Save As last used, a.txt, although the document is now
        // named b.txt.
        QCOMPARE(modal->dialogs.back().FileName, Path("a.txt"));
        QCOMPARE(FMain->GetNazwa(), Path("b.txt"));
    }

    void saveAsToTheSamePathKeepsTheTitle()
    {
        ModifiedWithFile();
        FMain->Window()->setWindowTitle(QStringLiteral("marker"));
        modal->files.push_back(Path("a.txt"));
        FMain->Zapiszjako1->Click();
        // The marker would be overwritten if the title were set again; it survives because the
        // name did not change.
        QCOMPARE(FMain->Window()->windowTitle(), QStringLiteral("marker"));   // SetNazwa saw an equal name
        QCOMPARE(FileBytes(Path("a.txt")), QByteArray("text!"));
    }

    void failedSaveAsNamesTheNewFileAndStaysModified()
    {
        Type(QStringLiteral("abc"));
        const std::string target = Path("missing/x.txt");
        // The folder "missing" does not exist, so the write fails.
        modal->files.push_back(target);
        FMain->Zapiszjako1->Click();
        QCOMPARE(modal->boxes.size(), std::size_t(1));
        QCOMPARE(modal->boxes[0].Caption, TitleOf("x.txt"));
        QCOMPARE(modal->boxes[0].Text, QStringLiteral("Invalid filename."));
        QCOMPARE(modal->boxes[0].Type, mtError);
        // The name switches to the new path even though the save failed, which is why the next
        // Save goes there without a dialog.
        QCOMPARE(FMain->Caption(), TitleOf("x.txt"));
        QCOMPARE(FMain->GetNazwa(), target);
        QVERIFY(FMain->GetZmieniony());
        QCOMPARE(FMain->Pole->Text(), std::string("abc"));

        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("missing")));
        // Once the folder exists, Save writes to the kept name; the dialog count stays at 1.
        FMain->Zapisz1->Click();   // straight to that path, no dialog
        QCOMPARE(modal->dialogs.size(), std::size_t(1));
        QCOMPARE(FileBytes(target), QByteArray("abc"));
        QVERIFY(!FMain->GetZmieniony());
    }

    // --- What other programs did to the file since ---

    void changedOnDiskAsks_data()
    {
        QTest::addColumn<FileStep>("change");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<FileStep>("afterYes");  // what else a Yes leaves
        // For rows where a Yes leaves nothing further to check.
        const FileStep nothingElse = [](const std::string&) {};
        const struct {
            const char* name;
            FileStep change;
            FileStep afterYes;
        } changes[] = {
            {"appended", Append, nothingElse},
            {"truncated", Truncate, nothingElse},
            {"replaced", ReplaceWithAnother, nothingElse},
            {"deleted", Delete, [](const std::string& path) { QCOMPARE(ModeOf(path), mode_t(0600)); }},
            {"turned into a link", TurnIntoALink,
             [](const std::string& path) { QCOMPARE(FileBytes(path + ".other"), QByteArray("typed line")); }},
        };
        // Each of the five changes is tried with Yes and with No, giving ten rows.
        for (const auto& change : changes)
            for (const bool yes : {true, false})
                QTest::newRow(qPrintable(QString("%1, %2").arg(change.name, yes ? "Yes" : "No")))
                    << change.change << yes << change.afterYes;
    }

    // No leaves the other program's work and the editor's text as they are;
    // Yes writes, a deleted file coming back with its mode, and the next
    // save asks nothing, the editor's own save being no stranger's.
    void changedOnDiskAsks()
    {
        QFETCH(FileStep, change);
        QFETCH(bool, yes);
        QFETCH(FileStep, afterYes);
        OpenedAndEdited();
        const std::string path = Path("a.txt");
        change(path);
        // Read after the change, so a No must leave exactly these bytes.
        const QByteArray onDisk = FileBytes(path);
        modal->answers.push_back(yes ? mrYes : mrNo);
        FMain->Zapisz1->Click();
        QCOMPARE(modal->boxes.size(), std::size_t(1));
        VerifyReplaceAsked(0);
        QCOMPARE(FMain->Pole->Text(), std::string("typed line"));
        if (!yes) {
            QCOMPARE(FileBytes(path), onDisk);
            QVERIFY(FMain->GetZmieniony());
            return;
        }
        QCOMPARE(FileBytes(path), QByteArray("typed line"));
        QVERIFY(!FMain->GetZmieniony());
        afterYes(path);
        Type(QStringLiteral("!"));
        FMain->Zapisz1->Click();
        // Still the one box from before: the editor's own save is recorded as the file's known
        // state, so the next save does not ask.
        QCOMPARE(modal->boxes.size(), std::size_t(1));
        // The cursor stayed after "typed ", so the "!" lands there: "typed !line".
        QCOMPARE(FileBytes(path), QByteArray("typed !line"));
    }

    void linkRetargetedWhileAskedAsksAgain_data()
    {
        QTest::addColumn<TModalResult>("second");
        QTest::addColumn<QByteArray>("victim");
        QTest::newRow("No the second time: nothing written") << mrNo << QByteArray("victim's");
        QTest::newRow("Yes the second time: written where that Yes was said") << mrYes << QByteArray("typed line");
    }

    // Yes holds for the file it was asked about: a link turned to another
    // file while the question is up is asked about again, and the file the
    // first Yes was for is not written.
    void linkRetargetedWhileAskedAsksAgain()
    {
        QFETCH(TModalResult, second);
        QFETCH(QByteArray, victim);
        const std::string link = Path("a.txt");
        Put(Path("mine.txt"), "line");
        Put(Path("other.txt"), "other's");
        Put(Path("victim.txt"), "victim's");
        // The link names its target relatively, and the document is opened through the link.
        QCOMPARE(::symlink("mine.txt", link.c_str()), 0);
        modal->files.push_back(link);
        FMain->Otwrz1->Click();
        Type(QStringLiteral("typed "));
        const auto retarget = [&](const char* to) {
            QCOMPARE(::unlink(link.c_str()), 0);
            QCOMPARE(::symlink(to, link.c_str()), 0);
        };
        // Retargeted before Save, so the first question is about other.txt.
        retarget("other.txt");
        // While the first question is up, the link moves again to victim.txt; the first Yes must
        // then count for nothing, and a second question comes.
        modal->whileAsked = [&] { retarget("victim.txt"); };
        modal->answers = {mrYes, second};
        FMain->Zapisz1->Click();
        QCOMPARE(modal->boxes.size(), std::size_t(2));
        VerifyReplaceAsked(1);
        // other.txt, the file the first Yes was said about, keeps its bytes.
        QCOMPARE(FileBytes(Path("other.txt")), QByteArray("other's"));
        QCOMPARE(FileBytes(Path("victim.txt")), victim);
        // The file first opened through the link is never written.
        QCOMPARE(FileBytes(Path("mine.txt")), QByteArray("line"));
    }

    void unchangedFileIsSavedWithoutAQuestion()
    {
        OpenedAndEdited();
        FMain->Zapisz1->Click();
        // No question, because the file is as the editor read it.
        QVERIFY(modal->boxes.empty());
        QCOMPARE(FileBytes(Path("a.txt")), QByteArray("typed line"));
    }

    // The unsaved-changes question's Yes goes through the same save: No
    // there writes nothing, and the document is not let go.
    void yesToUnsavedChangesAsksToo()
    {
        OpenedAndEdited();
        Append(Path("a.txt"));
        modal->answers.push_back(mrYes);
        // The first answer is for the unsaved-changes question and the second for the replace
        // question it leads to.
        modal->answers.push_back(mrNo);
        FMain->Nowy1->Click();
        QCOMPARE(modal->boxes.size(), std::size_t(2));
        VerifyQuestionAsked(0);
        VerifyReplaceAsked(1);
        // The other program's append survives, since the No wrote nothing.
        QCOMPARE(FileBytes(Path("a.txt")), QByteArray("line and more"));
        QCOMPARE(FMain->Pole->Text(), std::string("typed line"));
        QVERIFY(FMain->GetZmieniony());
        // New did not clear the document; its name and modified state stay.
        QCOMPARE(FMain->GetNazwa(), Path("a.txt"));
    }

    // Where Open found nothing, Save creates the file without a question,
    // but asks about one that turned up meanwhile.
    void fileThatTurnedUpWhereNoneWasAsks()
    {
        modal->files.push_back(Path("nie.txt"));
        // Opening a file that does not exist shows the first box, "File not found." (see
        // openOfAMissingFile), and leaves the document named nie.txt.
        FMain->Otwrz1->Click();
        Type(QStringLiteral("mine"));
        Put(Path("nie.txt"), "theirs");
        modal->answers.push_back(mrNo);
        FMain->Zapisz1->Click();
        // The second box is the replace question, about the file that appeared after Open.
        QCOMPARE(modal->boxes.size(), std::size_t(2));
        QCOMPARE(modal->boxes[1].Text, replaceQuestion);
        QCOMPARE(FileBytes(Path("nie.txt")), QByteArray("theirs"));
        QCOMPARE(::unlink(Path("nie.txt").c_str()), 0);
        // With the file gone again, Save creates it and no new box is shown.
        FMain->Zapisz1->Click();
        QCOMPARE(modal->boxes.size(), std::size_t(2));
        QCOMPARE(FileBytes(Path("nie.txt")), QByteArray("mine"));
    }

    void saveAsOntoAFileThatIsNotRegularIsRefused_data()
    {
        QTest::addColumn<MakeNotRegular>("make");
        QTest::newRow("a FIFO") << MakeNotRegular([](TestFiles&, const std::string& path, NotRegular&) {
            QCOMPARE(::mkfifo(path.c_str(), 0666), 0);
        });
        QTest::newRow("a block device") << MakeNotRegular([](TestFiles& t, const std::string& path, NotRegular& made) {
            // Device nodes and loop devices need root, so other users skip this row.
            if (::geteuid() != 0) {
                made.unavailable = "making a device node needs root";
                return;
            }
            // 64 KiB of 'b' backs the loop device; after the refused save every byte must still be
            // 'b'.
            const QByteArray backing(64 * 1024, 'b');
            Put(t.Path("backing"), backing);
            // Shared, so the untouched check below keeps the loop device attached until it has
            // run; the last copy detaches it.
            const auto loop = std::make_shared<LoopDevice>(QString::fromStdString(t.Path("backing")));
            if (loop->device.isEmpty()) {
                made.unavailable = "no loop device to be had here (losetup failed)";
                return;
            }
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(loop->device).constData(), &st), 0);
            // The node at the target path carries the loop device's number, making it a second way
            // into the same block device.
            QCOMPARE(::mknod(path.c_str(), S_IFBLK | 0600, st.st_rdev), 0);
            // The device is read back and so is the backing file, so a write through either would
            // be caught.
            made.untouched = [loop, backing, kept = t.Path("backing")] {
                QFile device(loop->device);
                QVERIFY(device.open(QIODevice::ReadOnly));
                QCOMPARE(device.read(backing.size()), backing);
                QCOMPARE(FileBytes(kept), backing);
            };
        });
    }

    // Refused before anything is opened for writing: a FIFO without a
    // reader does not hold the editor up, a device takes no byte.
    void saveAsOntoAFileThatIsNotRegularIsRefused()
    {
        QFETCH(MakeNotRegular, make);
        const std::string path = Path("special");
        NotRegular made;
        make(*this, path, made);
        // A failed check inside make returns only from the lambda, so the test stops here by
        // itself.
        if (QTest::currentTestFailed())
            return;
        if (!made.unavailable.isEmpty())
            QSKIP(qPrintable(made.unavailable));
        Type(QStringLiteral("text"));
        modal->files.push_back(path);
        FMain->Zapiszjako1->Click();
        QCOMPARE(modal->boxes.size(), std::size_t(1));
        // The refusal reads as an access denial, captioned with the target's name, and the
        // document stays modified.
        QCOMPARE(modal->boxes[0].Text, QStringLiteral("File access denied."));
        QCOMPARE(modal->boxes[0].Caption, TitleOf("special"));
        QVERIFY(FMain->GetZmieniony());
        if (made.untouched)
            made.untouched();
    }

    // Containers mount single files (hosts, resolv.conf) over others: no
    // rename lands on a mount point, so such a file is written in place.
    void bindMountedFileIsSavedInPlace()
    {
        if (::geteuid() != 0)
            QSKIP("bind mounts need root");
        Put(Path("source"), "old");
        Put(Path("a.txt"), "line");
        // a.txt now shows source's content, "old", so Open reads "old" and the typing makes "new
        // old".
        if (::mount(Path("source").c_str(), Path("a.txt").c_str(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(QString("cannot bind-mount a file: ") + QString::fromLocal8Bit(std::strerror(errno))));
        // Detaches the mount when the test leaves this scope, including through a failed check's
        // early return.
        struct Unmount {
            std::string at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{Path("a.txt")};
        modal->files.push_back(Path("a.txt"));
        FMain->Otwrz1->Click();
        Type(QStringLiteral("new "));
        FMain->Zapisz1->Click();
        QVERIFY(modal->boxes.empty());
        QVERIFY(!FMain->GetZmieniony());
        QCOMPARE(FileBytes(Path("a.txt")), QByteArray("new old"));
        QCOMPARE(FileBytes(Path("source")), QByteArray("new old"));
        // Equal inodes show that a.txt is still the mount of source, so the save wrote into the
        // mounted file instead of replacing it.
        QCOMPARE(InodeOf(Path("a.txt")), InodeOf(Path("source")));   // still mounted there
    }

    void failureAfterTheContentIsInPlace_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<bool>("secondName");   // a hard link: written in place
        QTest::addColumn<bool>("saved");        // the new content had its place when the failure came
        // Close failures are limited to doc.txt by the --only option.
        const QStringList close{"--fail=flush", "--only=doc.txt"};
        QTest::newRow("close fails after the rename") << close << false << true;
        QTest::newRow("folder sync fails after the rename") << QStringList{"--fail=fsyncdir"} << false << true;
        QTest::newRow("close fails after writing in place") << close << true << true;
        // These two rows fail before the new content is in place, so the document must stay
        // modified.
        QTest::newRow("sync fails before the rename") << QStringList{"--fail=fsync"} << false << false;
        QTest::newRow("sync fails writing in place") << QStringList{"--fail=fsync"} << true << false;
    }

    // Every failure is reported; whether the document is still modified is
    // read from the disk, not from which call failed.
    void failureAfterTheContentIsInPlace()
    {
        QFETCH(QStringList, faults);
        QFETCH(bool, secondName);
        QFETCH(bool, saved);
        // Runs the file system with the listed calls failing; it is skipped where this cannot be
        // set up.
        FaultFs fs(faults);
        if (!fs.ok)
            QSKIP(qPrintable(fs.reason));
        // Source names the file beneath the faulty file system, written and read directly; Path
        // names it as the editor sees it through fs.
        const std::string source = fs.Source("doc.txt").toStdString();
        Put(source, "old");
        if (secondName)
            QCOMPARE(::link(source.c_str(), fs.Source("other.txt").toStdString().c_str()), 0);
        Type(QStringLiteral("new"));
        modal->files.push_back(fs.Path("doc.txt").toStdString());
        FMain->Zapiszjako1->Click();
        QCOMPARE(modal->boxes.size(), std::size_t(1));
        // Every row shows the same box, whatever call failed.
        QCOMPARE(modal->boxes[0].Text, QStringLiteral("I/O error 1117."));
        QCOMPARE(modal->boxes[0].Caption, TitleOf("doc.txt"));
        // Modified exactly when the new bytes did not reach the file.
        QCOMPARE(FMain->GetZmieniony(), !saved);
        fs.Unmount();
        // In place, a sync that fails before the file is touched (that of
        // the copy of its old content) leaves the old bytes too.
        QCOMPARE(FileBytes(source), QByteArray(saved ? "new" : "old"));
    }

    // --- New, closing and logging out ---

    void letGo_data()
    {
        QTest::addColumn<Command>("command");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<Course>("course");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("keeps");         // the document survives unchanged
        QTest::addColumn<QByteArray>("written"); // a.txt afterwards; null: there is none
        QTest::addColumn<QString>("failure");    // the save's box, after the question's

        const struct {
            const char* name;
            Command command;
            bool closes;
        } commands[] = {
            {"new", [] { FMain->Nowy1->Click(); }, false},
            {"exit", [] { FMain->Zakocz1->Click(); }, true},
            {"close box", [] { FMain->Window()->close(); }, true},
        };
        // Builds a course that leaves a.txt holding "text" with "!" unsaved, then queues the given
        // answer for the question.
        const auto saved = [](TModalResult answer) {
            return [answer](TestFiles& t) {
                t.ModifiedWithFile();
                t.modal->answers.push_back(answer);
            };
        };
        const struct {
            const char* name;
            Course course;
            bool asks;
            bool keeps;
            QByteArray written;
            QString failure;
        } courses[] = {
            {"not modified", [](TestFiles&) {}, false, false, {}, {}},
            {"cancel", [](TestFiles& t) { t.TypedAndAnswered(mrCancel); }, true, true, {}, {}},
            {"no", saved(mrNo), true, false, "text", {}},
            {"yes with a file", saved(mrYes), true, false, "text!", {}},
            {"yes untitled", [](TestFiles& t) { t.TypedAndAnswered(mrYes, t.Path("a.txt")); }, true, false, "abc", {}},
            {"yes, save dialog cancelled", [](TestFiles& t) { t.TypedAndAnswered(mrYes, std::nullopt); }, true, true, {}, {}},
            {"yes, save fails", [](TestFiles& t) { t.TypedAndAnswered(mrYes, t.Path("missing/a.txt")); }, true, true, {},
             "Invalid filename."},
        };
        // Three commands times seven courses make twenty-one rows; a default-constructed written
        // is null, meaning a.txt must not exist afterwards.
        for (const auto& command : commands)
            for (const auto& course : courses)
                QTest::newRow(qPrintable(QString("%1: %2").arg(command.name, course.name)))
                    << command.command << command.closes << course.course << course.asks << course.keeps
                    << course.written << course.failure;
    }

    void letGo()
    {
        QFETCH(Command, command);
        QFETCH(bool, closes);
        QFETCH(Course, course);
        QFETCH(bool, asks);
        QFETCH(bool, keeps);
        QFETCH(QByteArray, written);
        QFETCH(QString, failure);
        course(*this);
        const std::string textBefore = FMain->Pole->Text();
        const QString captionBefore = FMain->Caption();
        // The course may already have shown boxes, so the question is looked for at this index.
        const std::size_t boxesBefore = modal->boxes.size();

        command();

        if (asks)
            VerifyQuestionAsked(boxesBefore);
        else
            QCOMPARE(modal->boxes.size(), boxesBefore);
        if (!written.isNull())
            QCOMPARE(FileBytes(Path("a.txt")), written);
        else
            QVERIFY(!QFile::exists(QString::fromStdString(Path("a.txt"))));

        if (keeps) {
            QCOMPARE(FMain->Pole->Text(), textBefore);
            QVERIFY(FMain->GetZmieniony());
            if (!failure.isEmpty()) {
                QCOMPARE(modal->boxes.back().Text, failure);
                // A failed save inside the question has already switched the caption to a.txt, as
                // in failedSaveAsNamesTheNewFileAndStaysModified.
                QCOMPARE(FMain->Caption(), TitleOf("a.txt"));
            } else {
                QCOMPARE(FMain->Caption(), captionBefore);
            }
            // Closing commands were turned back, so the window stays and the application does not
            // end.
            QVERIFY(FMain->Window()->isVisible());
            QVERIFY(!app->Terminated());
            // Undo changing the text proves the document's undo history was kept.
            FMain->Cofnij1->Click();   // the undo history survived too
            QVERIFY(FMain->Pole->Text() != textBefore);
        } else {
            VerifyEmptyUntitled();
            // Only exit and the close box hide the window and end the application; New leaves both
            // running.
            QCOMPARE(FMain->Window()->isVisible(), !closes);
            QCOMPARE(app->Terminated(), closes);
            // Letting go cleared the undo history as well, so Undo leaves the text empty.
            FMain->Cofnij1->Click();   // nothing to bring back
            QCOMPARE(FMain->Pole->Text(), std::string());
        }
    }

    void logout_data()
    {
        QTest::addColumn<Course>("course");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("saved");
        QTest::newRow("not modified") << Course([](TestFiles&) {}) << false << false << false;
        QTest::newRow("cancel") << Course([](TestFiles& t) { t.TypedAndAnswered(mrCancel); }) << true << true << false;
        QTest::newRow("no") << Course([](TestFiles& t) { t.TypedAndAnswered(mrNo); }) << true << false << false;
        QTest::newRow("yes") << Course([](TestFiles& t) { t.TypedAndAnswered(mrYes, t.Path("a.txt")); }) << true << false
                             << true;
        QTest::newRow("yes, save dialog cancelled")
            << Course([](TestFiles& t) { t.TypedAndAnswered(mrYes, std::nullopt); }) << true << true << false;
    }

    void logout()
    {
        QFETCH(Course, course);
        QFETCH(bool, asks);
        QFETCH(bool, cancelled);
        QFETCH(bool, saved);
        course(*this);
        // Passed to QueryEndSession, which records in cancelled whether logging out was refused.
        FakeSession session;
        app->QueryEndSession(session);
        QCOMPARE(modal->boxes.size(), std::size_t(asks ? 1 : 0));
        QCOMPARE(session.cancelled, cancelled);
        QCOMPARE(QFile::exists(QString::fromStdString(Path("a.txt"))), saved);
        // Logging out never clears the document: "abc" stays after No, after a Yes that saved, and
        // after a cancel, and the window stays visible.
        QCOMPARE(FMain->Pole->Text(), std::string(asks ? "abc" : ""));
        QVERIFY(FMain->Window()->isVisible());
    }

    // --- Open ---

    void openWithoutChangesAsksNothingAndReads()
    {
        // Mixed breaks: a CR LF, a bare LF, and a final LF.
        Put(Path("pl.txt"), "Za\xbf\xf3\xb3\xe6\r\n\xa1\xa6\xac\xb1\xb6\xbc\nkoniec\n");
        modal->files.push_back(Path("pl.txt"));
        FMain->Otwrz1->Click();
        QVERIFY(modal->boxes.empty());
        QCOMPARE(modal->dialogs.size(), std::size_t(1));
        const FileDialogRequest& dialog = modal->dialogs[0];
        QCOMPARE(dialog.Kind, FileDialogKind::Open);
        QCOMPARE(dialog.Title, QStringLiteral("Wybierz plik do odczytu"));
        QCOMPARE(dialog.FilterDescription, QStringLiteral("Wszystkie pliki"));
        QCOMPARE(dialog.FilterPattern, QStringLiteral("*"));
        QVERIFY(!dialog.FileMustExist && !dialog.PathMustExist);
        // Both kinds of break become CR LF, the file codes become editor codes, and the final
        // break is dropped, so the text ends with "koniec".
        QCOMPARE(FMain->Pole->Text(), std::string("Za\xbf\xf3\xb3\xe6\r\n\xa5\x8c\x8f\xb9\x9c\x9f\r\nkoniec"));
        QCOMPARE(FMain->GetNazwa(), Path("pl.txt"));
        QCOMPARE(FMain->Caption(), TitleOf("pl.txt"));
        QVERIFY(!FMain->GetZmieniony());
        FMain->Cofnij1->Click();   // loading is not an edit to undo
        // Undo right after loading has nothing to undo and leaves the loaded text.
        QCOMPARE(FMain->Pole->Text(), std::string("Za\xbf\xf3\xb3\xe6\r\n\xa5\x8c\x8f\xb9\x9c\x9f\r\nkoniec"));
        Type(QStringLiteral("x"));
        QVERIFY(FMain->GetZmieniony());
    }

    void openCancelledInTheQuestionChangesNothing()
    {
        ModifiedWithFile();
        modal->answers.push_back(mrCancel);
        FMain->Otwrz1->Click();
        VerifyQuestionAsked();
        // Cancel in the question stops Open before its dialog.
        QCOMPARE(modal->dialogs.size(), std::size_t(1));   // only the earlier Save As
        QCOMPARE(FMain->Pole->Text(), std::string("text!"));
        QCOMPARE(FMain->Caption(), TitleOf("a.txt"));
        QVERIFY(FMain->GetZmieniony());
    }

    void openDialogCancelledKeepsTheDocument_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("after No: still modified") << false;
        QTest::newRow("after Yes: saved") << true;
    }

    void openDialogCancelledKeepsTheDocument()
    {
        QFETCH(bool, yes);
        ModifiedWithFile();
        modal->answers.push_back(yes ? mrYes : mrNo);
        modal->files.push_back(std::nullopt);
        FMain->Otwrz1->Click();
        QCOMPARE(modal->dialogs.back().Kind, FileDialogKind::Open);
        QCOMPARE(FMain->Pole->Text(), std::string("text!"));
        QCOMPARE(FMain->Caption(), TitleOf("a.txt"));
        QCOMPARE(FMain->GetZmieniony(), !yes);
        // With Yes, "text!" is saved before the open dialog is cancelled; with No, the file keeps
        // "text".
        QCOMPARE(FileBytes(Path("a.txt")), QByteArray(yes ? "text!" : "text"));
    }

    void openAfterYesOnUntitledSavesFirst()
    {
        Type(QStringLiteral("draft"));
        Put(Path("b.txt"), "b");
        modal->answers.push_back(mrYes);
        modal->files.push_back(Path("draft.txt"));
        // The queue's order is the dialogs' order: the save dialog for the Yes takes draft.txt,
        // then the open dialog takes b.txt.
        modal->files.push_back(Path("b.txt"));
        FMain->Otwrz1->Click();
        QCOMPARE(modal->dialogs.size(), std::size_t(2));
        QCOMPARE(modal->dialogs[0].Kind, FileDialogKind::Save);
        QCOMPARE(modal->dialogs[1].Kind, FileDialogKind::Open);
        QCOMPARE(FileBytes(Path("draft.txt")), QByteArray("draft"));
        QCOMPARE(FMain->Pole->Text(), std::string("b"));
    }

    void openOfAnEmptyFile()
    {
        Put(Path("empty"), "");
        modal->files.push_back(Path("empty"));
        FMain->Otwrz1->Click();
        QCOMPARE(FMain->Pole->Text(), std::string());
        // An empty file still names the document and sets the caption.
        QCOMPARE(FMain->Caption(), TitleOf("empty"));
        QVERIFY(!FMain->GetZmieniony());
    }

    // A save killed on the way left a copy of the old content (a copy made
    // and never removed is what it leaves): Open says where, in a plain box.
    void openNamesTheCopyAKilledSaveLeft()
    {
        // Pointed at the test folder only around Backup and Open, and unset again so later tests
        // do not see it.
        qputenv("XDG_STATE_HOME", QFile::encodeName(dir->path()));
        Put(Path("a.txt"), "old");
        {
            // O_PATH with O_DIRECTORY gives a descriptor that only names the folder, which Backup
            // takes together with the open file.
            const Descriptor folder(::open(dir->path().toUtf8().constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            const Descriptor file(::open(Path("a.txt").c_str(), O_RDONLY | O_CLOEXEC));
            // Let go at the block's end, and its copy of "old" stays at a.txt~, as the last check
            // confirms.
            const Backup left(folder.Get(), "a.txt", file.Get());
        }
        Put(Path("a.txt"), "half new");
        modal->files.push_back(Path("a.txt"));
        FMain->Otwrz1->Click();
        qunsetenv("XDG_STATE_HOME");
        QCOMPARE(modal->boxes.size(), std::size_t(1));
        const MessageBoxRequest& box = modal->boxes[0];
        QCOMPARE(box.Caption, TitleOf("a.txt"));
        QCOMPARE(box.Text, QString::fromUtf8("Poprzednia zawartość pliku jest w ") + QString::fromStdString(Path("a.txt~")) + '.');
        // A plain box with only OK, captioned with the file's title; the file still opens with its
        // current bytes.
        QCOMPARE(box.Type, mtCustom);
        QCOMPARE(box.Buttons, TMsgDlgButtons{mbOK});
        QCOMPARE(FMain->Pole->Text(), std::string("half new"));
        QCOMPARE(FileBytes(Path("a.txt~")), QByteArray("old"));
    }

    void openOfAMissingFile()
    {
        ModifiedWithFile();
        modal->answers.push_back(mrNo);
        modal->files.push_back(Path("nie.txt"));
        FMain->Otwrz1->Click();
        QCOMPARE(modal->boxes.size(), std::size_t(2));
        QCOMPARE(modal->boxes[1].Caption, TitleOf("nie.txt"));
        // The missing file is reported in the second box, after the question's No.
        QCOMPARE(modal->boxes[1].Text, QStringLiteral("File not found."));
        QCOMPARE(modal->boxes[1].Type, mtError);
        QCOMPARE(FMain->Pole->Text(), std::string());
        QVERIFY(!FMain->GetZmieniony());
        QCOMPARE(FMain->Caption(), TitleOf("nie.txt"));
        // The document is empty and unmodified yet keeps the missing file's name, so a later Save
        // creates that file.
        QCOMPARE(FMain->GetNazwa(), Path("nie.txt"));
    }

    void openProposesThePathLastOpened()
    {
        Put(Path("b.txt"), "b");
        modal->files.push_back(Path("b.txt"));
        FMain->Otwrz1->Click();
        modal->files.push_back(Path("c.txt"));
        FMain->Zapiszjako1->Click();
        modal->files.push_back(std::nullopt);
        FMain->Otwrz1->Click();
        QCOMPARE(modal->dialogs.back().Kind, FileDialogKind::Open);
        // The open dialog proposes b.txt, the path last opened, although Save As moved the
        // document to c.txt.
        QCOMPARE(modal->dialogs.back().FileName, Path("b.txt"));
    }

    void openOfTheOwnFileRereadsIt()
    {
        ModifiedWithFile();
        modal->answers.push_back(mrNo);
        modal->files.push_back(Path("a.txt"));
        FMain->Otwrz1->Click();
        // Opening the document's own file rereads the disk, dropping the unsaved "!".
        QCOMPARE(FMain->Pole->Text(), std::string("text"));
        QVERIFY(!FMain->GetZmieniony());
    }
    // A file that is there but cannot be read whole: the box names it, then
    // the document is untitled, so a Save asks where to go instead of
    // putting the few bytes typed in the file's place.
    void failedOpenOfAnExistingFileForgetsItsName_data()
    {
        QTest::addColumn<Opening>("opening");
        QTest::addColumn<bool>("asOrdinaryUser");  // root reads a write-only file
        QTest::addColumn<QString>("message");
        QTest::newRow("a folder") << Opening([](TestFiles& t) { return t.Path("folder"); }) << false
                                  << "File access denied.";
        QTest::newRow("write-only") << Opening([](TestFiles& t) { return t.Path("write-only.txt"); }) << true
                                    << "File access denied.";
        // Reading /proc/self/mem from offset zero fails, which the editor reports as an I/O error.
        QTest::newRow("I/O error") << Opening([](TestFiles&) { return std::string("/proc/self/mem"); }) << false
                                   << "I/O error 1117.";
        // Refused from its size before a byte is read, with the text area's
        // own message.
        QTest::newRow("longer than the text area holds") << Opening([](TestFiles& t) {
            // A 10-character bound against the 100-byte big.txt.
            FMain->Pole->SetMaxLength(10);
            return t.Path("big.txt");
        }) << false << "The text is too long.";
    }

    void failedOpenOfAnExistingFileForgetsItsName()
    {
        QFETCH(Opening, opening);
        QFETCH(bool, asOrdinaryUser);
        QFETCH(QString, message);
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("folder")));
        Put(Path("write-only.txt"), "content");
        QVERIFY(QFile::setPermissions(QString::fromStdString(Path("write-only.txt")), QFileDevice::WriteOwner));
        Put(Path("big.txt"), QByteArray(100, 'x'));
        // Called before the dialog is queued, so a row can set up the text area first.
        const std::string path = opening(*this);
        {
            // Held only for this block, so the dropped user does the Open and the checks after it
            // run as before.
            std::optional<Unprivileged> user;
            if (asOrdinaryUser && ::geteuid() == 0) {
                // The nobody user owns the write-only file and has write permission but no read
                // permission on it.
                QCOMPARE(::chown(path.c_str(), kNobody, kNobody), 0);
                QVERIFY(user.emplace(dir->path()).ok);
            }
            modal->files.push_back(path);
            FMain->Otwrz1->Click();
        }

        QCOMPARE(modal->boxes.size(), std::size_t(1));
        // The caption names only the path's last component.
        QCOMPARE(modal->boxes[0].Caption, QStringLiteral("Kartolin \u2014 ") + QString::fromStdString(path).section('/', -1));
        QCOMPARE(modal->boxes[0].Text, message);
        VerifyEmptyUntitled();

        // One character is typed so that Save has something to ask about.
        Type(QStringLiteral("x"));
        modal->files.push_back(std::nullopt);
        FMain->Zapisz1->Click();
        // The forgotten name makes Save open a dialog, cancelled here, instead of writing over the
        // file that failed to open.
        QCOMPARE(modal->dialogs.back().Kind, FileDialogKind::Save);
        // Read permission is given back only so the check can read the file, which must still hold
        // "content".
        QVERIFY(QFile::setPermissions(QString::fromStdString(Path("write-only.txt")), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(FileBytes(Path("write-only.txt")), QByteArray("content"));
    }

    void openAndSaveAsWithALongPath()
    {
        QString folder = dir->path();
        for (int i = 0; i < 6; ++i)
            folder += '/' + QString(49, QChar('a' + i));
        QVERIFY(QDir().mkpath(folder));
        // The ł takes two bytes in UTF-8, and the caption must still show it whole.
        const std::string path = (folder + QStringLiteral("/d\u0142uga.txt")).toStdString();
        QVERIFY(path.size() > 300);

        Type(QStringLiteral("abc"));
        modal->files.push_back(path);
        FMain->Zapiszjako1->Click();
        QCOMPARE(FileBytes(path), QByteArray("abc"));
        QCOMPARE(FMain->Caption(), QStringLiteral("Kartolin \u2014 d\u0142uga.txt"));

        modal->files.push_back(path);
        FMain->Otwrz1->Click();
        QCOMPARE(FMain->Pole->Text(), std::string("abc"));
        QCOMPARE(FMain->GetNazwa(), path);
        QCOMPARE(modal->boxes.size(), std::size_t(0));

        // What the file system rejects is its I/O failure.
        const std::string tooLong = dir->path().toStdString() + "/" + std::string(300, 'n');
        // A single name of 300 bytes, which the file system refuses as too long.
        modal->files.push_back(tooLong);
        FMain->Zapiszjako1->Click();
        // The refusal is shown as an I/O error box with its own number, not as an invalid file
        // name.
        QCOMPARE(modal->boxes.back().Text, QStringLiteral("I/O error 123."));
    }
};

// Runs every private slot as a test, calling init before each slot and cleanup after it.
QTEST_MAIN(TestFiles)
#include "tst_files.moc"

// An Open of a 1 MB file of 80-character lines in the real window: from the
// dialog's answer (a script answers it at once) to the first paint of the
// text, and its parts timed apart, each the way the command runs it: the
// read (which finds the lines as it goes), the text placed in the text area,
// the check for a copy a killed save left, and the paint. Beside it the
// teardown of Qt's own file dialog once it is answered, which is Qt's.
// Medians of interleaved rounds.
//
//   bench_open [--rounds N]     (default 15; offscreen unless QT_QPA_PLATFORM says)

#include "app/Unit1.h"
#include "bench/BenchFiles.h"
#include "document/Copies.h"
#include "document/Wczytaj.h"
#include "tests/support/TestApplication.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(const std::function<void()>& run)
{
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Lines(std::size_t bytes)
{
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text.append(80, static_cast<char>('a' + i % 26));
        text += '\n';
    }
    return text;
}

// Pending events handled and the text area painted.
void Paint(TFMain& form)
{
    QCoreApplication::processEvents();
    auto* area = qobject_cast<QAbstractScrollArea*>(form.Pole->Widget());
    (area ? area->viewport() : form.Pole->Widget())->repaint();
}

// Qt's own file dialog shown, answered, and gone.
double DialogTeardown(QWidget* parent)
{
    QFileDialog dialog(parent, QStringLiteral("Wybierz plik do odczytu"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return -1;
    return Ms([&] {
        static_cast<QDialog&>(dialog).done(QDialog::Accepted);
        QCoreApplication::processEvents();
        parent->repaint();
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int rounds = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[++i]));
    QApplication qt(argc, argv);
    ScriptedModal* modal = nullptr;
    std::unique_ptr<TApplication> app = StartTestApplication(modal);
    app->CreateForm(FMain);
    FMain->Show();
    QWidget* window = FMain->Window();
    if (!QTest::qWaitForWindowExposed(window))
        return 1;

    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("plik.txt")).toStdString();
    Spill(path, Lines(1'000'000));
    (void)Slurp(path);

    std::vector<double> whole, read, place, copy, paint, dialog;
    for (int r = 0; r < rounds; ++r) {
        // The command, whole.
        modal->files.push_back(path);
        whole.push_back(Ms([&] {
            FMain->Otwrz1->Click();
            Paint(*FMain);
        }));
        // Its parts, one by one.
        OtwartyPlik plik;
        EditorText text;
        read.push_back(Ms([&] { text = WczytajTekst(path, plik, FMain->Pole->MaxLength()); }));
        place.push_back(Ms([&] { FMain->Pole->Load(std::move(text)); }));
        copy.push_back(Ms([&] { (void)CopyLeftOf(path, plik.Get()); }));
        paint.push_back(Ms([&] { Paint(*FMain); }));
        plik.Close();
        dialog.push_back(DialogTeardown(window));
    }
    std::printf("Open of a 1 MB file, medians of %d rounds, ms\n", rounds);
    std::printf("  the editor's own, from the answer to the first paint   %7.2f\n", Median(whole));
    std::printf("    read, the lines found as it reads                    %7.2f\n", Median(read));
    std::printf("    the text placed in the text area                     %7.2f\n", Median(place));
    std::printf("    the check for a copy a killed save left              %7.2f\n", Median(copy));
    std::printf("    the paint                                            %7.2f\n", Median(paint));
    std::printf("  Qt's file dialog answered and gone (Qt's own)          %7.2f\n", Median(dialog));
    modal = nullptr;
    app.reset();
    return 0;
}

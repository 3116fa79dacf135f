#include "bench/memo/EditPeaks.h"

#include "bench/memo/Measure.h"
#include "document/Wczytaj.h"
#include "toolkit/TMemo.h"
#include "text/view/TextView.h"
#include "text/view/QtText.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>

#include <cstdio>
#include <string>

namespace {

constexpr std::size_t kPasted = 200'000'000;

void Settle(QWidget* widget)
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        qobject_cast<TextView*>(widget)->viewport()->repaint();
    }
}

void Key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers mods)
{
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(widget, &release);
}

// The peak resident set while `step` runs, above the set before it, in MB,
// and its time in ms.
template <typename Step>
void Measure(const char* name, QWidget* widget, Step step)
{
    const long before = StatusKb("VmRSS");
    ResetPeak();
    const auto start = Clock::now();
    step();
    Settle(widget);
    const double ms = Ms(start);
    std::printf("%s-peak %.1f\n%s-ms %.1f\n", name, static_cast<double>(StatusKb("VmHWM") - before) / 1000.0, name, ms);
    std::fflush(stdout);
}

// 200 MB of the document's own lines, as the clipboard would hold them.
QString PastedText(const std::string& text)
{
    std::string bytes;
    bytes.reserve(kPasted);
    while (bytes.size() < kPasted)
        bytes.append(text, 0, std::min(text.size(), kPasted - bytes.size()));
    // Never half a line break.
    if (bytes.back() == '\r')
        bytes.back() = 'x';
    return ViewToUnicode(bytes);
}

}  // namespace

// The document's lines as another program offers them on the clipboard,
// until it is ended.
int OfferChild(const std::filesystem::path& file)
{
    int argc = 1;
    char name[] = "bench_memo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    {
        OtwartyPlik plik;
        const std::string text = Wczytaj(file.string(), plik, TextBuffer::kMaxLength);
        QGuiApplication::clipboard()->setText(PastedText(text));
    }
    std::printf("offered 1\n");
    std::fflush(stdout);
    return app.exec();
}

int EditPeaksChild(const std::filesystem::path& file)
{
    int argc = 1;
    char name[] = "bench_memo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // On X11 the clipboard is another program's (OfferChild), so that the
    // transfer is counted; elsewhere this process holds it.
    const bool other = QGuiApplication::platformName() == QLatin1String("xcb");
    TMemo memo;
    QWidget* widget = memo.Widget();
    widget->resize(800, 600);
    widget->show();
    widget->setFocus();
    {
        OtwartyPlik plik;
        std::string text = Wczytaj(file.string(), plik, TextBuffer::kMaxLength);
        if (!other)
            QGuiApplication::clipboard()->setText(PastedText(text));
        memo.Load(std::move(text));
    }
    Settle(widget);
    TextCore& core = memo.Core();
    const auto documentEnd = core.Buffer().Length();
    std::printf("document %.1f\npasted %.1f\nother %d\n", static_cast<double>(documentEnd) / 1e6, kPasted / 1e6,
                other ? 1 : 0);

    Measure("paste", widget, [&] {
        Key(widget, Qt::Key_End, Qt::ControlModifier);
        Key(widget, Qt::Key_V, Qt::ControlModifier);
    });
    const auto pasted = core.Buffer().Length() - documentEnd;
    std::printf("grown %.1f\n", static_cast<double>(pasted) / 1e6);
    core.SetSelection(documentEnd, documentEnd + pasted);
    Measure("cut", widget, [&] { Key(widget, Qt::Key_X, Qt::ControlModifier); });
    Measure("undo", widget, [&] { Key(widget, Qt::Key_Z, Qt::ControlModifier); });
    std::printf("restored %d\n", core.Buffer().Length() == documentEnd + pasted ? 1 : 0);
    // Copied, and the text asked for at once by one program, as a
    // clipboard manager asks: the copy and what goes out of it.
    QGuiApplication::clipboard()->clear();
    Settle(widget);
    core.SetSelection(documentEnd, documentEnd + pasted);
    bool asked = false;
    Measure("copy", widget, [&] {
        Key(widget, Qt::Key_C, Qt::ControlModifier);
        if (!other)
            return;
        QProcess reader;
        reader.setStandardOutputFile(QProcess::nullDevice());
        reader.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard"});
        QElapsedTimer waited;
        waited.start();
        while (reader.state() != QProcess::NotRunning && waited.elapsed() < 120'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            reader.waitForFinished(10);
        }
        asked = reader.exitStatus() == QProcess::NormalExit && reader.exitCode() == 0;
    });
    std::printf("asked %d\n", asked ? 1 : 0);
    return 0;
}

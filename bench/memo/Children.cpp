#include "bench/memo/Children.h"

#include "bench/BenchFiles.h"
#include "bench/memo/Drivers.h"
#include "bench/memo/Measure.h"
#include "document/Wczytaj.h"
#include "tests/support/ScreenReader.h"
#include "text/view/TextView.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A screen reader listening, as the desktop's accessibility bridge serves
// it: the texts of each change go out in a message, and on each caret move
// the reader asks for the caret's line. Counts the bytes that would cross.
qint64 listenedBytes = 0;

void Listen(QAccessibleEvent* event)
{
    auto bytes = [](const QString& s) { return static_cast<qint64>(s.toUtf8().size()); };
    switch (event->type()) {
    case QAccessible::TextInserted:
        listenedBytes += bytes(static_cast<QAccessibleTextInsertEvent*>(event)->textInserted());
        break;
    case QAccessible::TextRemoved:
        listenedBytes += bytes(static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved());
        break;
    case QAccessible::TextUpdated: {
        auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
        listenedBytes += bytes(update->textRemoved()) + bytes(update->textInserted());
        break;
    }
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
        if (QAccessibleInterface* iface = event->accessibleInterface()) {
            if (QAccessibleTextInterface* text = iface->textInterface()) {
                int start = 0;
                int end = 0;
                listenedBytes +=
                    bytes(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end));
            }
        }
        break;
    default:
        break;
    }
}

// After the open: the whole text cut and pasted back, each with its repaint.
void CutAndPaste(Driver& d)
{
    Key(d, Qt::Key_A, Qt::ControlModifier);
    Flush(d);
    auto start = Clock::now();
    Key(d, Qt::Key_X, Qt::ControlModifier);
    Flush(d);
    std::printf("cut %.1f\n", Ms(start));
    start = Clock::now();
    Key(d, Qt::Key_V, Qt::ControlModifier);
    Flush(d);
    std::printf("paste %.1f\n", Ms(start));
}

// `mode`: "open" only opens, "full" measures keys and saving too, "edits"
// cuts and pastes the whole text. A way ending in "+a11y" runs with a

// The Qt application of a child, without arguments.
struct ChildApplication {
    int argc = 1;
    char name[11] = "bench_memo";
    char* argv[2] = {name, nullptr};
    QApplication app{argc, argv};
};

// The file read, placed and painted, in ms.
double TimedOpen(Driver& d, const fs::path& file)
{
    const auto start = Clock::now();
    {
        OtwartyPlik plik;
        d.PlaceRead(WczytajTekst(file.string(), plik, TextBuffer::kMaxLength));
        plik.Close();
    }
    Flush(d);
    return Ms(start);
}

// The file read and placed, timed and its memory measured.
void Open(Driver& d, const fs::path& file, const std::string& mode)
{
    const long baseKb = StatusKb("VmRSS");
    ResetPeak();
    const double cpuStart = CpuMs();
    const auto start = Clock::now();
    double read = 0;
    double place = 0;
    {
        OtwartyPlik plik;
        EditorText text = WczytajTekst(file.string(), plik, TextBuffer::kMaxLength);
        read = Ms(start);
        d.PlaceRead(std::move(text));
        place = Ms(start) - read;
        plik.Close();
    }
    Flush(d);
    const double open = Ms(start);
    const long peakKb = StatusKb("VmHWM") - baseKb;
    std::printf("open %.1f\ncpu %.1f\nread %.1f\nplace %.1f\npeak %.1f\nindex %.1f\n", open, CpuMs() - cpuStart, read,
                place, static_cast<double>(peakKb) / 1000.0, d.IndexMb());
    std::printf("sent-open %.3f\n", static_cast<double>(listenedBytes) / 1e6);
    if (mode == "edits") {
        listenedBytes = 0;
        CutAndPaste(d);
        std::printf("peak-edits %.1f\nsent-edits %.3f\n", static_cast<double>(StatusKb("VmHWM") - baseKb) / 1000.0,
                    static_cast<double>(listenedBytes) / 1e6);
    }
}

// Keystrokes and moves, each the median of `runs`.
void Keys(Driver& d, int runs)
{
    auto middle = [&] { d.CaretToMiddle(); };
    // The end of the last line: the files end in a line break.
    auto end = [&] {
        Key(d, Qt::Key_End, Qt::ControlModifier);
        Key(d, Qt::Key_Left);
    };
    std::printf("key-end %.3f\n", Timed(d, runs, end, [&] { Key(d, Qt::Key_X, {}, QStringLiteral("x")); }));
    std::printf("key-middle %.3f\n", Timed(d, runs, middle, [&] { Key(d, Qt::Key_X, {}, QStringLiteral("x")); }));
    // Typing on from the middle, each key timed with its repaint: the
    // median and the worst.
    d.CaretToMiddle();
    Flush(d);
    const std::vector<double> typed = EachTimed(d, 200, [&] { Key(d, Qt::Key_X, {}, QStringLiteral("x")); });
    std::printf("typing-median %.3f\ntyping-worst %.3f\n", Median(typed), *std::max_element(typed.begin(), typed.end()));
    std::printf("left %.3f\n", Timed(d, runs, middle, [&] { Key(d, Qt::Key_Left); }));
    std::printf("end %.3f\n", Timed(d, runs, middle, [&] { Key(d, Qt::Key_End); }));
    std::printf("ctrl-end %.3f\n", Timed(d, runs, middle, [&] { Key(d, Qt::Key_End, Qt::ControlModifier); }));
    std::printf("page-down %.3f\n", Timed(d, runs, middle, [&] { Key(d, Qt::Key_PageDown); }));
}

// Saving through the lines, the median of three, next to the file.
void Save(Driver& d, const fs::path& file)
{
    const fs::path out = file.parent_path() / "saved.txt";
    std::vector<double> took;
    for (int i = 0; i < 3; ++i) {
        const auto s = Clock::now();
        d.Save(out);
        took.push_back(Ms(s));
    }
    fs::remove(out);
    std::printf("save %.1f\n", Median(took));
}

}  // namespace

int Child(std::string way, const fs::path& file, const std::string& mode)
{
    ChildApplication app;
    const std::string listening = "+a11y";
    const std::size_t plain = way.size() - std::min(way.size(), listening.size());
    if (way.size() > listening.size() && way.compare(plain, std::string::npos, listening) == 0) {
        way.resize(plain);
        if (!ListenAsScreenReader(Listen))
            throw std::runtime_error("accessibility stays off");
    }
    std::unique_ptr<Driver> d = MakeDriver(way);
    Show(*d);
    Open(*d, file, mode);
    if (mode != "full")
        return 0;
    Keys(*d, way.rfind("plain", 0) == 0 ? 3 : 7);
    if (d->CanSave())
        Save(*d, file);
    return 0;
}

int TabChild(const fs::path& file)
{
    ChildApplication app;
    MemoDriver d;
    Show(d);
    std::printf("open %.1f\n", TimedOpen(d, file));
    d.CaretToMiddle();
    Flush(d);

    const double cpu = CpuMs();
    const auto idleFrom = Clock::now();
    // A loop of its own: the application's quit would close the window.
    QEventLoop idle;
    QTimer::singleShot(3000, &idle, &QEventLoop::quit);
    idle.exec();
    std::printf("idle %.1f\n", 100.0 * (CpuMs() - cpu) / Ms(idleFrom));

    auto middle = [&] { d.CaretToMiddle(); };
    auto end = [&] { Key(d, Qt::Key_End); };
    auto type = [&] { Key(d, Qt::Key_X, {}, QStringLiteral("x")); };
    std::printf("key-middle %.3f\n", Timed(d, 7, middle, type));
    std::printf("key-end %.3f\n", Timed(d, 7, end, type));
    std::printf("end %.3f\n", Timed(d, 7, middle, [&] { Key(d, Qt::Key_End); }));
    return 0;
}

int WideChild(const fs::path& file)
{
    ChildApplication app;
    MemoDriver d;
    Show(d);
    // The line's columns, counted here: a tab to the next multiple of eight.
    std::int64_t columns = 0;
    for (char c : Slurp(file))
        columns = c == '\t' ? NextTabStop(columns) : columns + 1;
    std::printf("open %.1f\n", TimedOpen(d, file));
    auto* view = qobject_cast<TextView*>(d.Widget());
    const TextCore& core = d.Core();
    const std::int64_t end = core.Buffer().LineEnd(0);
    std::printf("width %.1f\n", static_cast<double>(columns) * view->Geometry().CharWidth() / 1e6);
    auto shown = [&] {
        return view->viewport()->rect().contains(view->CaretRect().center()) ? 1 : 0;
    };
    auto home = [&] { Key(d, Qt::Key_Home, Qt::ControlModifier); };
    std::printf("end %.3f\n", Timed(d, 3, home, [&] { Key(d, Qt::Key_End); }));
    std::printf("end-shown %d\n", core.Caret() == end && shown());
    std::printf("ctrl-end %.3f\n", Timed(d, 3, home, [&] { Key(d, Qt::Key_End, Qt::ControlModifier); }));
    std::printf("ctrl-end-shown %d\n", core.Caret() == end && shown());
    std::printf("key-end %.3f\n", Timed(d, 3, {}, [&] { Key(d, Qt::Key_X, {}, QStringLiteral("x")); }));
    std::printf("key-end-shown %d\n", shown());
    return 0;
}

// Large documents in the text area: open (read, recode, place, first paint),
// peak memory, a keystroke with its repaint, caret moves and save, on three
// files made at run time from the system's Polish word list:
//   - 50 MB of short lines (a word a line),
//   - 50 MB of 80-character lines,
//   - one line of 1,000,000 characters.
//
// Each measurement runs in a fresh process of its own so that the peak
// memory belongs to that file alone. The parent prints one table.
//
//   bench_memo              every way below, then the large files, accessibility
//                           off and on, and the tab line
//   bench_memo memo read    only those
//   bench_memo large        only the large files: 50 MB, 1 GiB and 3 GiB
//                           through the text area, open time and peak,
//                           accessibility off and on
//   bench_memo a11y         only accessibility off and on for 50 MB,
//                           with cutting and pasting
//   bench_memo tabs         only the tab line
//   bench_memo wide         only the wide line (never by default)
//   bench_memo peaks        only the peaks of a 200 MB paste, its cut and
//                           its undo, in the 50 MB document of short lines
//
// The tab line: one line of 100 MB holding a tab near its start and one
// every megabyte, in the real TMemo: idle CPU over 3 s with the caret
// blinking in the middle, and a keystroke there and at the end.
//
// The wide line: one line of 300 MB, its words parted by tabs, wider than an
// int of pixels; open, End, Ctrl+End and a keystroke there, each with
// whether the caret shows. Built with the undefined-behaviour sanitizer by
// scripts/wide-line.
//
// The ways: "read", the reader alone with nothing placed; "memo", the real
// TMemo; "view", the plain-text view filled with a copy of the text;
// "view-adopting", the view taking over the reader's string; "plain-detached" and
// "plain-chunked", a QPlainTextEdit whose document is built apart with its
// history off and attached once, filled whole or in 1 MB pieces.
//
// Last, the real TMemo with accessibility off and on, side by side: open,
// cutting the whole text and pasting it back, with what a listening screen
// reader would be sent.

#include "bench/BenchFiles.h"
#include "document/Wczytaj.h"
#include "document/ZapiszLinie.h"
#include "app/LiniePola.h"
#include "bench/memo/EditPeaks.h"
#include "bench/memo/MemoText.h"
#include "toolkit/TMemo.h"
#include "toolkit/view/TextView.h"
#include "tests/support/ScreenReader.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kWordList = "/usr/share/dict/polish";
constexpr std::size_t kSize = 50'000'000;
constexpr std::size_t kLongLine = 1'000'000;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Kilobytes of a field of /proc/self/status.
long StatusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// Kilobytes of a field of /proc/meminfo.
long MeminfoKb(const char* field)
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// Processor time of this process so far, user and system, in ms.
double CpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Lets the peak of the resident set start again from the present.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::vector<std::string> Words(const fs::path& folder)
{
    const fs::path converted = folder / "words.txt";
    const std::string command =
        "iconv -c -f UTF-8 -t CP1250 " + Quote(kWordList) + " > " + Quote(converted.string());
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot convert the word list");
    const std::string list = Slurp(converted);
    fs::remove(converted);
    std::vector<std::string> words;
    std::size_t from = 0;
    while (from < list.size()) {
        std::size_t at = list.find('\n', from);
        if (at == std::string::npos)
            at = list.size();
        if (at > from)
            words.emplace_back(list, from, at - from);
        from = at + 1;
    }
    return words;
}

// Words a line, up to the size, cut after a whole line.
std::string ShortLines(const std::vector<std::string>& words)
{
    std::string text;
    text.reserve(kSize + 64);
    for (std::size_t i = 0; text.size() < kSize; i = (i + 1) % words.size()) {
        if (text.size() + words[i].size() + 1 > kSize)
            break;
        text += words[i];
        text += '\n';
    }
    return text;
}

// Words joined by spaces into lines of exactly `width` characters.
std::string JoinedLines(const std::vector<std::string>& words, std::size_t width, std::size_t size)
{
    std::string text;
    text.reserve(size + width + 2);
    std::string line;
    for (std::size_t i = 0; text.size() < size; i = (i + 1) % words.size()) {
        if (!line.empty())
            line += ' ';
        line += words[i];
        if (line.size() >= width) {
            line.resize(width);
            text += line;
            text += '\n';
            line.clear();
        }
    }
    return text;
}

// ---------------------------------------------------------------------------
// The child: one file, one way of filling the widget.

// The widget under measurement, whichever it is.
class Driver {
public:
    virtual ~Driver() = default;
    virtual QWidget* Widget() = 0;
    virtual void Place(std::string&& text) = 0;
    // Caret to the middle of the middle line, outside the timing.
    virtual void CaretToMiddle() = 0;
    virtual void Save(const fs::path& path) = 0;
    virtual bool CanSave() const { return false; }
    // The memory of the text area's line index, or -1.
    virtual double IndexMb() const { return -1; }

    QWidget* Viewport()
    {
        auto* area = qobject_cast<QAbstractScrollArea*>(Widget());
        return area ? area->viewport() : Widget();
    }
};

void PlainCaretToMiddle(QPlainTextEdit& edit)
{
    // The block after a last line break is no line of the text.
    QTextDocument* doc = edit.document();
    int lines = doc->blockCount();
    if (lines > 1 && doc->lastBlock().length() <= 1)
        --lines;
    const QTextBlock block = doc->findBlockByNumber((lines - 1) / 2);
    QTextCursor c(block);
    c.setPosition(block.position() + block.length() / 2);
    edit.setTextCursor(c);
}

void ViewCaretToMiddle(TextView& view)
{
    const TextBuffer& b = view.Buffer();
    const qint64 line = std::max<qint64>(0, (b.TextLineCount() - 1) / 2);
    const qint64 at = b.LineStart(line) + (b.LineEnd(line) - b.LineStart(line)) / 2;
    view.Core().SetSelection(at, at);
}

// The real text area.
class MemoDriver : public Driver {
public:
    QWidget* Widget() override { return memo.Widget(); }
    // As the Open command does: the text read is handed over, not copied.
    void Place(std::string&& text) override { memo.SetText(std::move(text)); }
    void CaretToMiddle() override { ViewCaretToMiddle(*qobject_cast<TextView*>(memo.Widget())); }
    bool CanSave() const override { return true; }
    void Save(const fs::path& path) override { ZapiszLinie(path.string(), LiniePola(memo)); }
    double IndexMb() const override
    {
        return static_cast<double>(qobject_cast<TextView*>(memo.Widget())->Buffer().IndexBytes()) / 1e6;
    }

private:
    TMemo memo;
};

// The purpose-built view on its own, filled as TMemo would fill it.
class ViewDriver : public Driver {
public:
    explicit ViewDriver(bool adopt) : adopt(adopt) { view.setFont(QFont(QStringLiteral("Courier New"), 10)); }
    QWidget* Widget() override { return &view; }
    // Copied into the string handed over, as a caller keeping its own
    // string does; or the reader's string itself taken over, as Open does.
    void Place(std::string&& text) override
    {
        if (adopt)
            view.SetText(std::move(text));
        else
            view.SetText(std::string(text));
    }
    void CaretToMiddle() override { ViewCaretToMiddle(view); }
    bool CanSave() const override { return true; }
    void Save(const fs::path& path) override { ZapiszLinie(path.string(), Lines(view)); }

private:
    class Lines : public Linie {
    public:
        explicit Lines(const TextView& view) : view(view) {}
        std::size_t Count() const override { return static_cast<std::size_t>(view.Buffer().TextLineCount()); }
        std::string operator[](std::size_t index) const override
        {
            return view.Buffer().Line(static_cast<qint64>(index));
        }

    private:
        const TextView& view;
    };
    TextView view;
    bool adopt;
};

// Nothing placed: what reading the file alone costs.
class ReadOnlyDriver : public Driver {
public:
    QWidget* Widget() override { return &widget; }
    void Place(std::string&&) override {}
    void CaretToMiddle() override {}
    void Save(const fs::path&) override {}

private:
    QWidget widget;
};

// QPlainTextEdit as tuned as it goes: the document built apart from the
// widget with its history off, then attached once; whole or in chunks.
class PlainDriver : public Driver {
public:
    explicit PlainDriver(bool chunked) : chunked(chunked)
    {
        edit.setLineWrapMode(QPlainTextEdit::NoWrap);
        edit.setFont(QFont(QStringLiteral("Courier New"), 10));
    }
    QWidget* Widget() override { return &edit; }
    void Place(std::string&& text) override
    {
        auto* doc = new QTextDocument(&edit);
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
        doc->setDefaultFont(edit.font());
        doc->setUndoRedoEnabled(false);
        const QString unicode = MemoFromEditorText(text);
        if (chunked) {
            QTextCursor c(doc);
            constexpr qsizetype kChunk = 1 << 20;
            for (qsizetype at = 0; at < unicode.size(); at += kChunk)
                c.insertText(unicode.mid(at, kChunk));
        } else {
            doc->setPlainText(unicode);
        }
        doc->setUndoRedoEnabled(true);
        edit.setDocument(doc);
    }
    void CaretToMiddle() override { PlainCaretToMiddle(edit); }
    void Save(const fs::path&) override {}

private:
    QPlainTextEdit edit;
    bool chunked;
};

std::unique_ptr<Driver> MakeDriver(const std::string& way)
{
    if (way == "memo")
        return std::make_unique<MemoDriver>();
    if (way == "view")
        return std::make_unique<ViewDriver>(false);
    if (way == "view-adopting")
        return std::make_unique<ViewDriver>(true);
    if (way == "read")
        return std::make_unique<ReadOnlyDriver>();
    if (way == "plain-detached")
        return std::make_unique<PlainDriver>(false);
    if (way == "plain-chunked")
        return std::make_unique<PlainDriver>(true);
    throw std::runtime_error("unknown way: " + way);
}

void Flush(Driver& d)
{
    QCoreApplication::processEvents();
    d.Viewport()->repaint();
}

void Key(Driver& d, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(d.Widget(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(d.Widget(), &release);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of a few runs of `step` (timed, with its repaint) each after
// `prepare` (untimed).
double Timed(Driver& d, int runs, const std::function<void()>& prepare, const std::function<void()>& step)
{
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
        if (prepare) {
            prepare();
            Flush(d);
        }
        const auto start = Clock::now();
        step();
        Flush(d);
        took.push_back(Ms(start));
    }
    return Median(took);
}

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
// screen reader listening.
// The widget shown, focused and settled before anything is measured.
void Show(Driver& d)
{
    d.Widget()->resize(800, 600);
    d.Widget()->show();
    d.Widget()->activateWindow();
    d.Widget()->setFocus();
    for (int i = 0; i < 5; ++i)
        Flush(d);
}

int Child(std::string way, const fs::path& file, const std::string& mode)
{
    int argc = 1;
    char name[] = "bench_memo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const std::string listening = "+a11y";
    const std::size_t plain = way.size() - std::min(way.size(), listening.size());
    if (way.size() > listening.size() && way.compare(plain, std::string::npos, listening) == 0) {
        way.resize(plain);
        if (!ListenAsScreenReader(Listen))
            throw std::runtime_error("accessibility stays off");
    }
    const bool full = mode == "full";
    std::unique_ptr<Driver> d = MakeDriver(way);
    Show(*d);
    const long baseKb = StatusKb("VmRSS");
    ResetPeak();

    const double cpuStart = CpuMs();
    const auto start = Clock::now();
    double read = 0;
    double place = 0;
    {
        OtwartyPlik plik;
        std::string text = Wczytaj(file.string(), plik, TextBuffer::kMaxLength);
        read = Ms(start);
        d->Place(std::move(text));
        place = Ms(start) - read;
        plik.Close();
    }
    Flush(*d);
    const double open = Ms(start);
    const long peakKb = StatusKb("VmHWM") - baseKb;
    std::printf("open %.1f\ncpu %.1f\nread %.1f\nplace %.1f\npeak %.1f\nindex %.1f\n", open, CpuMs() - cpuStart, read,
                place, static_cast<double>(peakKb) / 1000.0, d->IndexMb());
    std::printf("sent-open %.3f\n", static_cast<double>(listenedBytes) / 1e6);
    if (mode == "edits") {
        listenedBytes = 0;
        CutAndPaste(*d);
        std::printf("peak-edits %.1f\nsent-edits %.3f\n", static_cast<double>(StatusKb("VmHWM") - baseKb) / 1000.0,
                    static_cast<double>(listenedBytes) / 1e6);
    }
    if (!full)
        return 0;

    const int runs = way.rfind("plain", 0) == 0 ? 3 : 7;
    auto middle = [&] { d->CaretToMiddle(); };
    // The end of the last line: the files end in a line break.
    auto end = [&] {
        Key(*d, Qt::Key_End, Qt::ControlModifier);
        Key(*d, Qt::Key_Left);
    };
    std::printf("key-end %.3f\n", Timed(*d, runs, end, [&] { Key(*d, Qt::Key_X, {}, QStringLiteral("x")); }));
    std::printf("key-middle %.3f\n",
                Timed(*d, runs, middle, [&] { Key(*d, Qt::Key_X, {}, QStringLiteral("x")); }));
    std::printf("left %.3f\n", Timed(*d, runs, middle, [&] { Key(*d, Qt::Key_Left); }));
    std::printf("end %.3f\n", Timed(*d, runs, middle, [&] { Key(*d, Qt::Key_End); }));
    std::printf("ctrl-end %.3f\n", Timed(*d, runs, middle, [&] { Key(*d, Qt::Key_End, Qt::ControlModifier); }));
    std::printf("page-down %.3f\n", Timed(*d, runs, middle, [&] { Key(*d, Qt::Key_PageDown); }));
    if (d->CanSave()) {
        const fs::path out = file.parent_path() / "saved.txt";
        std::vector<double> took;
        for (int i = 0; i < 3; ++i) {
            const auto s = Clock::now();
            d->Save(out);
            took.push_back(Ms(s));
        }
        fs::remove(out);
        std::printf("save %.1f\n", Median(took));
    }
    return 0;
}

// The tab line in the real text area: the editor left alone with its caret
// blinking, then typing.
int TabChild(const fs::path& file)
{
    int argc = 1;
    char name[] = "bench_memo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    MemoDriver d;
    Show(d);
    const auto start = Clock::now();
    {
        OtwartyPlik plik;
        d.Place(Wczytaj(file.string(), plik, TextBuffer::kMaxLength));
        plik.Close();
    }
    Flush(d);
    std::printf("open %.1f\n", Ms(start));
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

// The wide line in the real text area: its end reached by End, and by
// Ctrl+End from the start, the caret showing each time.
int WideChild(const fs::path& file)
{
    int argc = 1;
    char name[] = "bench_memo";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    MemoDriver d;
    Show(d);
    // The line's columns, counted here: a tab to the next multiple of eight.
    qint64 columns = 0;
    for (char c : Slurp(file))
        columns = c == '\t' ? (columns / 8 + 1) * 8 : columns + 1;
    const auto start = Clock::now();
    {
        OtwartyPlik plik;
        d.Place(Wczytaj(file.string(), plik, TextBuffer::kMaxLength));
        plik.Close();
    }
    Flush(d);
    std::printf("open %.1f\n", Ms(start));
    auto* view = qobject_cast<TextView*>(d.Widget());
    const qint64 end = view->Buffer().LineEnd(0);
    std::printf("width %.1f\n", static_cast<double>(columns) * view->CharWidth() / 1e6);
    auto shown = [&] {
        return view->viewport()->rect().contains(view->CaretRect().center()) ? 1 : 0;
    };
    auto home = [&] { Key(d, Qt::Key_Home, Qt::ControlModifier); };
    std::printf("end %.3f\n", Timed(d, 3, home, [&] { Key(d, Qt::Key_End); }));
    std::printf("end-shown %d\n", view->Core().Caret() == end && shown());
    std::printf("ctrl-end %.3f\n", Timed(d, 3, home, [&] { Key(d, Qt::Key_End, Qt::ControlModifier); }));
    std::printf("ctrl-end-shown %d\n", view->Core().Caret() == end && shown());
    std::printf("key-end %.3f\n", Timed(d, 3, {}, [&] { Key(d, Qt::Key_X, {}, QStringLiteral("x")); }));
    std::printf("key-end-shown %d\n", shown());
    return 0;
}

// ---------------------------------------------------------------------------
// The parent: makes the files, runs a child for each case, prints the table.

struct Figures {
    std::vector<std::pair<std::string, double>> values;
    double Get(const std::string& key) const
    {
        for (const auto& [k, v] : values)
            if (k == key)
                return v;
        return -1;
    }
};

Figures RunCommand(const std::string& command)
{
    Figures f;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return f;
    char key[64];
    double value = 0;
    while (std::fscanf(pipe, "%63s %lf", key, &value) == 2)
        f.values.emplace_back(key, value);
    ::pclose(pipe);
    return f;
}

Figures RunChild(const std::string& self, const std::string& way, const fs::path& file, const std::string& mode)
{
    return RunCommand(Quote(self) + " --child " + way + " " + Quote(file.string()) + " " + mode);
}

void Print(const char* label, double ms, const char* unit = "ms")
{
    if (ms < 0)
        std::printf("  %-44s %10s\n", label, "-");
    else
        std::printf("  %-44s %10.2f %s\n", label, ms, unit);
}

struct File {
    const char* label;
    fs::path path;
};

// The real text area with accessibility off and on, one column each, and
// on/off: a screen reader must not make the editor slower or bigger.
void AccessibilityTable(const std::string& self, const std::vector<File>& files)
{
    std::printf("\naccessibility off / on (memo, a screen reader listening)\n");
    std::printf("  %-36s %10s %10s %7s\n", "", "off", "on", "on/off");
    auto row = [](const char* label, double off, double on, const char* unit) {
        if (off < 0 || on < 0) {
            std::printf("  %-36s %10s %10s\n", label, "-", "-");
            return;
        }
        std::printf("  %-36s %7.1f %-2s %7.1f %-2s %7.2f\n", label, off, unit, on, unit, off > 0 ? on / off : 0.0);
    };
    // Off and on take turns, so that whatever else the machine does weighs
    // on both alike; each figure is the median of its runs.
    constexpr int kRuns = 3;
    auto median = [](const std::vector<Figures>& runs) {
        Figures m;
        for (const auto& [key, value] : runs.front().values) {
            std::vector<double> v;
            for (const Figures& r : runs)
                v.push_back(r.Get(key));
            m.values.emplace_back(key, Median(v));
        }
        return m;
    };
    for (const File& f : files) {
        std::vector<Figures> offRuns;
        std::vector<Figures> onRuns;
        for (int i = 0; i < kRuns; ++i) {
            offRuns.push_back(RunChild(self, "memo", f.path, "edits"));
            onRuns.push_back(RunChild(self, "memo+a11y", f.path, "edits"));
        }
        if (offRuns.front().values.empty() || onRuns.front().values.empty()) {
            std::printf(" %s: the measurement failed\n", f.label);
            continue;
        }
        const Figures off = median(offRuns);
        const Figures on = median(onRuns);
        std::printf(" %s (%.1f MB)\n", f.label, static_cast<double>(fs::file_size(f.path)) / 1e6);
        row("open", off.Get("open"), on.Get("open"), "ms");
        row("peak memory after the open", off.Get("peak"), on.Get("peak"), "MB");
        row("cut the whole text", off.Get("cut"), on.Get("cut"), "ms");
        row("paste it back", off.Get("paste"), on.Get("paste"), "ms");
        row("peak memory after cut and paste", off.Get("peak-edits"), on.Get("peak-edits"), "MB");
        std::printf("  %-36s %10s %7.3f MB\n", "sent to the reader: open", "", on.Get("sent-open"));
        std::printf("  %-36s %10s %7.3f MB\n", "sent to the reader: cut and paste", "", on.Get("sent-edits"));
    }
}

// ---------------------------------------------------------------------------
// Files of a gigabyte and more, made at run time where the machine can hold
// them, opened through the text area alone.

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

// MemAvailable in bytes, 0 when unknown.
std::uint64_t MemoryAvailable()
{
    return static_cast<std::uint64_t>(std::max(0L, MeminfoKb("MemAvailable"))) * 1024;
}

// `unit` (whole lines) repeated up to `size` bytes, cut after a whole line;
// written and on disk before anything is timed.
void SpillRepeated(const fs::path& path, const std::string& unit, std::uint64_t size)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::uint64_t written = 0;
        for (; written + unit.size() <= size; written += unit.size())
            out.write(unit.data(), static_cast<std::streamsize>(unit.size()));
        const std::size_t cut = size > written ? unit.rfind('\n', static_cast<std::size_t>(size - written - 1)) : std::string::npos;
        if (cut != std::string::npos)
            out.write(unit.data(), static_cast<std::streamsize>(cut + 1));
    }
    ::sync();
}

// Why a file of `size` bytes cannot be measured here, or nothing.
std::string NoRoomFor(const fs::path& folder, std::uint64_t size)
{
    const std::uint64_t memory = MemoryAvailable();
    if (memory < size + size / 2 + kGiB / 2)
        return "skipped: needs " + std::to_string((size + size / 2 + kGiB / 2) >> 20) + " MiB of memory available, has " +
               std::to_string(memory >> 20);
    const std::uintmax_t disk = fs::space(folder).available;
    if (disk < size + kGiB / 4)
        return "skipped: needs " + std::to_string((size + kGiB / 4) >> 20) + " MiB free in " + folder.string() +
               ", has " + std::to_string(disk >> 20);
    return {};
}

// One column of the table: a way of running the editor.
struct Condition {
    const char* label;
    const char* way;
};

void LargeFiles(const std::string& self, const fs::path& folder, const fs::path& fifty, const std::string& shortUnit,
                const std::string& wideUnit)
{
    struct Large {
        const char* label;
        const std::string* unit;   // null: the 50 MB file as made
        std::uint64_t size;
    };
    const std::vector<Large> files = {
        {"50 MB of short lines", nullptr, 0},
        {"1 GiB of 80-character lines", &wideUnit, kGiB},
        {"1 GiB of short lines", &shortUnit, kGiB},
        {"3 GiB of 80-character lines", &wideUnit, 3 * kGiB},
    };
    const std::vector<Condition> conditions = {{"accessibility off", "memo"}, {"accessibility on", "memo+a11y"}};

    std::printf("\nOpening through the text area, each in a fresh process: time and processor time (ms; on a busy "
                "machine the first grows, the second hardly), peak resident set above the empty editor's (MB) and "
                "its ratio to the file, memory of the line index (MB)\n");
    std::printf("  %-30s %10s", "file", "size MB");
    for (const Condition& c : conditions)
        std::printf(" | %-43s", c.label);
    std::printf("\n  %-30s %10s", "", "");
    for (std::size_t i = 0; i < conditions.size(); ++i)
        std::printf(" | %8s %8s %9s %6s %8s", "open", "cpu", "peak", "x", "index");
    std::printf("\n");
    for (const Large& f : files) {
        const fs::path path = f.unit ? folder / "large.txt" : fifty;
        if (f.unit) {
            const std::string reason = NoRoomFor(folder, f.size);
            if (!reason.empty()) {
                std::printf("  %-30s %10.1f   %s\n", f.label, static_cast<double>(f.size) / 1e6, reason.c_str());
                continue;
            }
            SpillRepeated(path, *f.unit, f.size);
        }
        const double size = static_cast<double>(fs::file_size(path)) / 1e6;
        std::printf("  %-30s %10.1f", f.label, size);
        for (const Condition& c : conditions) {
            const Figures r = RunChild(self, c.way, path, "open");
            if (r.Get("open") < 0)
                std::printf(" | %-43s", "failed");
            else
                std::printf(" | %8.0f %8.0f %9.1f %6.2f %8.1f", r.Get("open"), r.Get("cpu"), r.Get("peak"), r.Get("peak") / size,
                            r.Get("index"));
        }
        std::printf("\n");
        std::fflush(stdout);
        if (f.unit)
            fs::remove(path);
    }
}

// One line of 100 MB with a tab after its first word and one every megabyte.
void TabLine(const std::string& self, const fs::path& folder, const std::vector<std::string>& words)
{
    const fs::path path = folder / "tabs.txt";
    {
        std::string line = JoinedLines(words, 100'000'000, 1);
        line[line.find(' ')] = '\t';
        for (std::size_t at = 1'000'000; at < line.size() - 1; at += 1'000'000)
            line[at] = '\t';
        Spill(path, line);
    }
    (void)Slurp(path);
    const Figures r = RunCommand(Quote(self) + " --tabs " + Quote(path.string()));
    std::printf("\ntabs\n one line of 100 MB holding tabs (%.1f MB)\n", static_cast<double>(fs::file_size(path)) / 1e6);
    Print("open (read, recode, place, first paint)", r.Get("open"));
    Print("idle CPU over 3 s, caret blinking", r.Get("idle"), "%");
    Print("keystroke in the middle", r.Get("key-middle"));
    Print("keystroke at the end of the line", r.Get("key-end"));
    Print("End", r.Get("end"));
    fs::remove(path);
}

// One line of 300 MB, no line break, its words parted by tabs.
void WideLine(const std::string& self, const fs::path& folder, const std::vector<std::string>& words)
{
    const fs::path path = folder / "wide-line.txt";
    {
        std::string line = JoinedLines(words, 300'000'000, 1);
        line.pop_back();
        std::replace(line.begin(), line.end(), ' ', '\t');
        Spill(path, line);
    }
    (void)Slurp(path);
    const Figures r = RunCommand(Quote(self) + " --wide " + Quote(path.string()));
    std::printf("\nwide\n one line of 300 MB, words parted by tabs (%.1f MB)\n", static_cast<double>(fs::file_size(path)) / 1e6);
    Print("open (read, recode, place, first paint)", r.Get("open"));
    Print("width", r.Get("width"), "million px");
    Print("End from the start", r.Get("end"));
    Print("  caret shown (1 yes, 0 no)", r.Get("end-shown"), "");
    Print("Ctrl+End from the start", r.Get("ctrl-end"));
    Print("  caret shown (1 yes, 0 no)", r.Get("ctrl-end-shown"), "");
    Print("keystroke at the end", r.Get("key-end"));
    Print("  caret shown (1 yes, 0 no)", r.Get("key-end-shown"), "");
    fs::remove(path);
}

// A 200 MB paste into the open document, its cut and its undo: peak
// resident set above the state before each, and its ratio to the paste.
void EditPeaks(const std::string& self, const File& file)
{
    const Figures r = RunCommand(Quote(self) + " --peaks " + Quote(file.path.string()));
    std::printf("\npeaks\n %s (%.1f MB), %.0f MB pasted at its end, each step's peak above the state before it\n",
                file.label, r.Get("document"), r.Get("pasted"));
    const double pasted = r.Get("pasted");
    for (const char* step : {"paste", "cut", "undo"}) {
        // A step that frees what it replaces may peak below where it began.
        const double peak = std::max(0.0, r.Get(std::string(step) + "-peak"));
        if (r.Get(std::string(step) + "-ms") < 0) {
            std::printf("  %-10s %10s\n", step, "failed");
            continue;
        }
        std::printf("  %-10s %10.1f MB %6.2f x %10.1f ms\n", step, peak, peak / pasted, r.Get(std::string(step) + "-ms"));
    }
    if (r.Get("restored") == 0)
        std::printf("  the undo did not bring the pasted text back\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && (std::strcmp(argv[1], "--tabs") == 0 || std::strcmp(argv[1], "--wide") == 0)) {
        try {
            return argv[1][2] == 't' ? TabChild(argv[2]) : WideChild(argv[2]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "--peaks") == 0) {
        try {
            return EditPeaksChild(argv[2]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        try {
            return Child(argv[2], argv[3], argc > 4 ? argv[4] : "open");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    if (!fs::exists(kWordList)) {
        std::fprintf(stderr, "%s is missing (Debian package wpolish)\n", kWordList);
        return 1;
    }
    std::vector<std::string> ways = {"read", "memo", "view", "view-adopting", "plain-detached", "plain-chunked",
                                     "large", "a11y", "tabs", "peaks"};
    if (argc > 1)
        ways.assign(argv + 1, argv + argc);
    auto take = [&ways](const char* name) {
        const auto at = std::find(ways.begin(), ways.end(), name);
        if (at == ways.end())
            return false;
        ways.erase(at);
        return true;
    };
    const bool largeFiles = take("large");
    const bool accessibility = take("a11y");
    const bool tabs = take("tabs");
    const bool wide = take("wide");
    const bool peaks = take("peaks");

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "kartolin-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("temporary folder");
        return 1;
    }
    const fs::path folder = pattern;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    int status = 0;
    try {
        const std::vector<std::string> words = Words(folder);
        const std::vector<File> files = {
            {"50 MB of short lines", folder / "short.txt"},
            {"50 MB of 80-character lines", folder / "wide.txt"},
            {"one line of 1,000,000 characters", folder / "long.txt"},
        };
        const std::string shortUnit = ShortLines(words);
        const std::string wideUnit = JoinedLines(words, 80, kSize);
        Spill(files[0].path, shortUnit);
        Spill(files[1].path, wideUnit);
        Spill(files[2].path, JoinedLines(words, kLongLine, 1));
        for (const File& f : files)
            (void)Slurp(f.path);  // into the page cache

        std::printf("1 MB = 10^6 bytes; times in ms, medians; peak = resident set above the empty editor's\n");
        for (const std::string& way : ways) {
            std::printf("\n%s\n", way.c_str());
            for (std::size_t i = 0; i < files.size(); ++i) {
                const File& f = files[i];
                // The 80-character file is only opened: its typing costs are those
                // of the short lines.
                const Figures r = RunChild(self, way, f.path, i != 1 && way != "read" ? "full" : "open");
                std::printf(" %s (%.1f MB)\n", f.label, static_cast<double>(fs::file_size(f.path)) / 1e6);
                Print("open (read, recode, place, first paint)", r.Get("open"));
                Print("  of which read and recode", r.Get("read"));
                Print("  of which placing the text in the widget", r.Get("place"));
                Print("peak memory", r.Get("peak"), "MB");
                if (i == 1 || way == "read")
                    continue;
                Print(i == 0 ? "keystroke at the end" : "keystroke at the end of the line", r.Get("key-end"));
                Print(i == 0 ? "keystroke in the middle line" : "keystroke in the middle", r.Get("key-middle"));
                Print("Left", r.Get("left"));
                Print("End", r.Get("end"));
                Print("Ctrl+End", r.Get("ctrl-end"));
                Print("Page Down", r.Get("page-down"));
                Print("save through the lines", r.Get("save"));
            }
        }
        if (largeFiles)
            LargeFiles(self, folder, files[0].path, shortUnit, wideUnit);
        if (accessibility)
            AccessibilityTable(self, {files[0]});
        if (tabs)
            TabLine(self, folder, words);
        if (wide)
            WideLine(self, folder, words);
        if (peaks)
            EditPeaks(self, files[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(folder);
    return status;
}

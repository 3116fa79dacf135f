#pragma once
// The widgets measured, each filled and driven the same way: the real text
// area, the view on a core of its own, nothing at all (reading alone), and
// QPlainTextEdit as a yardstick.

#include "toolkit/TMemo.h"

#include <QAbstractScrollArea>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The widget under measurement, whichever it is.
class Driver {
public:
    virtual ~Driver() = default;
    virtual QWidget* Widget() = 0;
    virtual void Place(std::string&& text) = 0;
    // The text as the reader hands it over; by default copied into a
    // string, the reader's block let go first.
    virtual void PlaceRead(EditorText&& text)
    {
        std::string bytes(text.bytes.get(), text.length);
        text = EditorText();
        Place(std::move(bytes));
    }
    // Caret to the middle of the middle line, outside the timing.
    virtual void CaretToMiddle() = 0;
    virtual void Save(const std::filesystem::path& path) = 0;
    virtual bool CanSave() const { return false; }
    // The memory of the text area's line index, or -1.
    virtual double IndexMb() const { return -1; }

    QWidget* Viewport()
    {
        auto* area = qobject_cast<QAbstractScrollArea*>(Widget());
        return area ? area->viewport() : Widget();
    }
};

// The real text area.
class MemoDriver : public Driver {
public:
    QWidget* Widget() override { return memo.Widget(); }
    // As the Open command does: the text read is handed over, not copied.
    void Place(std::string&& text) override { memo.Load(std::move(text)); }
    void PlaceRead(EditorText&& text) override { memo.Load(std::move(text)); }
    void CaretToMiddle() override;
    bool CanSave() const override { return true; }
    void Save(const std::filesystem::path& path) override;
    double IndexMb() const override { return static_cast<double>(memo.Core().Buffer().IndexBytes()) / 1e6; }
    const TextCore& Core() const { return memo.Core(); }

private:
    TMemo memo;
};

// "memo", "view", "view-adopting", "read", "plain-detached", "plain-chunked".
std::unique_ptr<Driver> MakeDriver(const std::string& way);

// Pending events handled and the widget painted.
void Flush(Driver& d);
void Key(Driver& d, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {});
// The widget shown, focused and settled before anything is measured.
void Show(Driver& d);
// The median of a few runs of `step` (timed, with its repaint) each after
// `prepare` (untimed).
double Timed(Driver& d, int runs, const std::function<void()>& prepare, const std::function<void()>& step);
// Each of `runs` steps timed with its repaint, one after the other.
std::vector<double> EachTimed(Driver& d, int runs, const std::function<void()>& step);

#pragma once
// The menu bar and its items. Captions are plain text; access keys are
// chosen per level when the bar is built.

#include "toolkit/Classes.h"

#include <QString>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class TMainMenu;

class TMenuItem : public TObject {
public:
    TMenuItem() = default;
    explicit TMenuItem(const QString& caption) : Caption(caption) {}

    QString Caption;        // "-" makes a separator
    TNotifyEvent OnClick;

    TMenuItem* Add(std::unique_ptr<TMenuItem> item);
    const std::vector<std::unique_ptr<TMenuItem>>& Items() const { return items; }

    // Runs the item's handler, as choosing it does.
    void Click();

    bool IsSeparator() const { return Caption == QLatin1String("-"); }
    // The Qt action once the menu is built (nullptr for a separator or a submenu's parent before build).
    QAction* Action() const { return action; }
    QMenu* Submenu() const { return submenu; }

private:
    friend class TMainMenu;
    std::vector<std::unique_ptr<TMenuItem>> items;
    const TMainMenu* menu = nullptr;   // once built
    QAction* action = nullptr;
    QMenu* submenu = nullptr;
};

class TMainMenu : public TComponent {
public:
    TMenuItem* Add(std::unique_ptr<TMenuItem> item);
    const std::vector<std::unique_ptr<TMenuItem>>& Items() const { return items; }

    // Builds the Qt menu bar; the caller's window takes ownership of it.
    QMenuBar* Build();

private:
    void BuildLevel(const std::vector<std::unique_ptr<TMenuItem>>& level, QWidget* into);
    std::vector<std::unique_ptr<TMenuItem>> items;
};

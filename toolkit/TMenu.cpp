/*
 * Holds menu items as owned trees and turns them into a Qt menu bar. Build walks each level, picks
 * access keys across that level's captions, and makes a separator, a submenu or a plain action per
 * item, wiring plain actions to Click. Click raises OnClick through the host of the menu that
 * built the item.
 */
#include "toolkit/TMenu.h"

#include "toolkit/AccessKeys.h"
#include "toolkit/Dispatch.h"
#include "toolkit/FormHost.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

TMenuItem* TMenuItem::Add(std::unique_ptr<TMenuItem> item)
{
    items.push_back(std::move(item));
    return items.back().get();
}

void TMenuItem::Click()
{
    // Before Build the item has no menu, so the handler is raised with no host.
    Raise(menu ? menu->Host() : nullptr, OnClick, this);
}

TMenuItem* TMainMenu::Add(std::unique_ptr<TMenuItem> item)
{
    items.push_back(std::move(item));
    return items.back().get();
}

QMenuBar* TMainMenu::Build()
{
    auto* bar = new QMenuBar;
    BuildLevel(items, bar);
    return bar;
}

void TMainMenu::BuildLevel(const std::vector<std::unique_ptr<TMenuItem>>& level, QWidget* into)
{
    std::vector<QString> captions;
    for (const auto& item : level)
        captions.push_back(item->Caption);
    // keys[i] belongs to level[i], separators included.
    const std::vector<int> keys = AccessKeyPositions(captions);

    for (std::size_t i = 0; i < level.size(); ++i) {
        TMenuItem& item = *level[i];
        // An item learns its menu only here, at build time.
        item.menu = this;
        const QString shown = WithAccessKey(item.Caption, keys[i]);
        if (item.IsSeparator()) {
            auto* separator = new QAction(into);
            separator->setSeparator(true);
            into->addAction(separator);
            item.action = separator;
            continue;
        }
        QAction* action = nullptr;
        if (!item.Items().empty()) {
            item.submenu = new QMenu(shown, into);
            action = item.submenu->menuAction();
            BuildLevel(item.Items(), item.submenu);
        } else {
            action = new QAction(shown, into);
            // The action is the connection's context, so the link ends with it; the captured item
            // must outlive the built bar.
            QObject::connect(action, &QAction::triggered, action, [&item] { item.Click(); });
        }
        into->addAction(action);
        item.action = action;
    }
}

#pragma once
// A top-level window with a caption, a menu bar, a client control and a
// status bar, and the create and close events.

#include "toolkit/Classes.h"
#include "toolkit/FormHost.h"

#include <QString>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class QMainWindow;
class QWidget;
class TMainMenu;
class TStatusBar;
class FormWindow;

class TForm : public TObject {
public:
    TForm();
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    // The title bar shows the caption exactly, "[*]" included.
    QString Caption() const;
    void SetCaption(const QString& caption);

    // Outer place and size: frame, title bar and menu bar included.
    void SetBounds(int left, int top, int width, int height);

    void SetMenu(TMainMenu* menu);
    void SetClient(QWidget* control);       // fills what the status bar leaves
    void SetStatusBar(TStatusBar* bar);
    void SetActiveControl(QWidget* control); // takes the focus when shown

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;
    // The session is ending; clearing CanEnd asks to call it off.
    TCloseQueryEvent OnEndSessionQuery;
    // The session manager called the end of the session off.
    TNotifyEvent OnEndSessionCancelled;

    // Asks the window to close, as its close box does.
    void Close();
    void Show();

    QMainWindow* Window() const;

    // Called by the application that adopts the form, once it is built.
    void Created(IFormHost& adopter);
    // The application that adopted the form; none before.
    IFormHost* Host() const { return host; }

    // Components live exactly as long as their form.
    template <class Component, class... Args>
    Component* Own(Args&&... args)
    {
        auto owned = std::make_unique<Component>(std::forward<Args>(args)...);
        Component* component = owned.get();
        if constexpr (std::is_base_of_v<TComponent, Component>)
            component->host = host;
        components.push_back(std::move(owned));
        return component;
    }

private:
    friend class FormWindow;
    bool CloseRequested();   // true when the window may close

    std::unique_ptr<FormWindow> window;
    // Declared after the window, so components go before their widgets' parent.
    std::vector<std::unique_ptr<TObject>> components;
    QString caption;
    IFormHost* host = nullptr;
    QWidget* activeControl = nullptr;
    int designedWidth = 0;
    int designedHeight = 0;
    bool sized = false;
    void FitFrame();
};


#pragma once
// The basic types every component and event handler shares.

#include <functional>

class TObject {
public:
    virtual ~TObject() = default;
};

class IFormHost;

// A part of a form (the text area, the menu, a dialog). The form that owns it
// hands it the application once the form is adopted.
class TComponent : public TObject {
public:
    // The application the component's form was adopted by; none before.
    IFormHost* Host() const { return host; }

private:
    friend class TForm;
    IFormHost* host = nullptr;
};

// Every handler receives the object that raised the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanEnd)>;

// Binds a member function as a handler: Bind(this, &TFMain::Nowy1Click).
template <class Owner>
TNotifyEvent Bind(Owner* owner, void (Owner::*method)(TObject*))
{
    return [owner, method](TObject* sender) { (owner->*method)(sender); };
}

template <class Owner>
TCloseEvent Bind(Owner* owner, void (Owner::*method)(TObject*, TCloseAction&))
{
    return [owner, method](TObject* sender, TCloseAction& action) { (owner->*method)(sender, action); };
}

template <class Owner>
TCloseQueryEvent Bind(Owner* owner, void (Owner::*method)(TObject*, bool&))
{
    return [owner, method](TObject* sender, bool& flag) { (owner->*method)(sender, flag); };
}

#pragma once
// The basic types every component and event handler shares.

#include <functional>

class TObject {
public:
    virtual ~TObject() = default;
};

class TForm;

// A part of a form (the text area, the menu, a dialog). It reaches the
// application through the form that owns it, once that form is adopted.
class TComponent : public TObject {
public:
    TForm* Owner() const { return owner; }

private:
    friend class TForm;
    TForm* owner = nullptr;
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

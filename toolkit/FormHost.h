#pragma once
// What a form and its components are handed by the application that adopts
// the form: the modal seam, the report of an exception that left a handler,
// and word of the form's close and end.

#include "toolkit/Dispatch.h"
#include "toolkit/Modal.h"

class TForm;

class IFormHost : public IExceptionReport {
public:
    virtual IModal& Modal() = 0;
    // The form has closed; the main form's close ends the loop.
    virtual void FormClosed(TForm* form) = 0;
    // A form being destroyed leaves the application.
    virtual void Forget(TForm* form) = 0;

protected:
    ~IFormHost() = default;
};

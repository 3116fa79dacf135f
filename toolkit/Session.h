#pragma once
// The session manager's request to end the session (logout, shutdown).

class ISessionQuery {
public:
    virtual ~ISessionQuery() = default;
    // Asks for leave to talk to the user; false when the session forbids it.
    virtual bool AllowsInteraction() = 0;
    // Asks the session manager to call the end of the session off.
    virtual void Cancel() = 0;
};

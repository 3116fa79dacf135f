#pragma once
// A fresh application object over the test's Qt application, answering
// every box and dialog from a script.

#include "tests/support/ScriptedModal.h"
#include "toolkit/Session.h"
#include "toolkit/TApplication.h"

#include <QApplication>

#include <memory>

// The window tests keep off the session bus; the logout inhibition has tests
// of its own against a fake portal.
struct NoLogoutInhibitor : ILogoutInhibitor {
    void Hold(const QString&, quint32) override {}
    void Release() override {}
};

inline std::unique_ptr<TApplication> StartTestApplication(ScriptedModal*& modal)
{
    auto app = std::make_unique<TApplication>(*qApp);
    auto scripted = std::make_unique<ScriptedModal>();
    modal = scripted.get();
    app->SetModal(std::move(scripted));
    app->SetLogoutInhibitor(std::make_unique<NoLogoutInhibitor>());
    app->SetTitle(QStringLiteral("Kartolin"));
    return app;
}

// The session manager's side of a logout request.
struct FakeSession : ISessionQuery {
    bool interaction = true;
    bool cancelled = false;
    bool AllowsInteraction() override { return interaction; }
    void Cancel() override { cancelled = true; }
};

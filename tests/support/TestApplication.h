#pragma once
// A fresh application object over the test's Qt application, answering
// every box and dialog from a script.

#include "tests/support/ScriptedModal.h"
#include "toolkit/Session.h"
#include "toolkit/TApplication.h"

#include <QApplication>
#include <QtTest>

#include <functional>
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

// The end of every window test: `teardown` lets the application (and the
// script with it) go; then every question must have had its scripted
// answer, and every scripted answer and file must have been asked for.
inline void TearDownAnswered(ScriptedModal*& modal, const std::function<void()>& teardown)
{
    const int unscripted = modal->unscripted;
    const bool leftOver = !modal->answers.empty() || !modal->files.empty();
    modal = nullptr;
    teardown();
    QCOMPARE(unscripted, 0);
    QVERIFY(!leftOver);
}

// The session manager's side of a logout request.
struct FakeSession : ISessionQuery {
    bool interaction = true;
    bool cancelled = false;
    bool AllowsInteraction() override { return interaction; }
    void Cancel() override { cancelled = true; }
};

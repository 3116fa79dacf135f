// The logout hold as the desktop sees it: held exactly while the document is
// modified, released when it is saved, emptied, loaded or closed, on GNOME's
// session manager where that is on the bus and else on the portal, and
// nothing at all reported where neither answers. Runs on a private session
// bus with fakes of both. And the logout question: asked once per logout,
// its answer let go only by the session's own end, and taken back when the
// session calls its end off.

#include "app/Unit1.h"
#include "tests/app/FakePortal.h"
#include "tests/app/FakeSessionManager.h"
#include "tests/support/TestApplication.h"
#include "toolkit/PortalInhibitor.h"
#include "toolkit/TApplication.h"

#include <QApplication>
#include <QDBusPendingCall>
#include <QFile>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

const QString reason = QString::fromUtf8("Zawartość została zmieniona.");
const QString appId = QStringLiteral("kartolin");

// Which of the two services run on the bus.
enum Desk { SessionManagerOnly, PortalOnly, Both };

} // namespace

class TestLogout;
using LetGo = std::function<void(TestLogout*)>;
Q_DECLARE_METATYPE(LetGo)
Q_DECLARE_METATYPE(Desk)
Q_DECLARE_METATYPE(TModalResult)
Q_DECLARE_METATYPE(FakePortal::Response)

class TestLogout : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> app;
    ScriptedModal* modal = nullptr;
    std::unique_ptr<FakePortal> portal;
    std::unique_ptr<FakeSessionManager> manager;
    std::unique_ptr<QTemporaryDir> dir;

    std::string Path(const char* name) const { return dir->filePath(QString::fromUtf8(name)).toStdString(); }
    void Type(const QString& text) { QTest::keyClicks(FMain->Pole->Widget(), text); }

    // False with no bus or with a real service on it: the test belongs on a
    // private session bus (ctest runs it so).
    bool StartPortal()
    {
        portal = std::make_unique<FakePortal>();
        return portal->Start();
    }

    bool StartSessionManager()
    {
        manager = std::make_unique<FakeSessionManager>();
        return manager->Start();
    }

    bool StartDesk(Desk desk)
    {
        return (desk == PortalOnly || StartSessionManager()) && (desk == SessionManagerOnly || StartPortal());
    }

    // Lets the program send what it will and the fakes answer it, three
    // times over: the program's reaction to an answer is one more round, and
    // the portal is asked only once the session manager is found missing.
    void Settle()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            const std::pair<bool, std::pair<QString, QString>> fakes[] = {
                {bool(portal), {FakePortal::service, FakePortal::path}},
                {bool(manager), {FakeSessionManager::service, FakeSessionManager::path}},
            };
            for (const auto& [runs, address] : fakes) {
                if (!runs)
                    continue;
                QDBusPendingCall probe = QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
                    address.first, address.second, QStringLiteral("test.Fake"), QStringLiteral("Settle")));
                QTRY_VERIFY(probe.isFinished());
            }
            QCoreApplication::processEvents();
        }
    }

    // A logout question, answered so; the session goes on unless it is Cancel.
    void Ask(TModalResult answer)
    {
        modal->answers.push_back(answer);
        FakeSession session;
        app->QueryEndSession(session);
    }

    // Holds on whichever service takes them: the session manager wherever
    // it runs.
    int Held() const { return manager ? manager->Held() : portal->Held(); }
    std::size_t Holds() const { return manager ? manager->inhibitions.size() : portal->inhibitions.size(); }

    void VerifyOneHeld()
    {
        QTRY_COMPARE(Held(), 1);
        if (manager) {
            const FakeSessionManager::Inhibition& held = manager->inhibitions.back();
            QCOMPARE(held.appId, appId);
            QCOMPARE(held.window, 0u);   // no X11 window here
            QCOMPARE(held.flags, 1u);    // logout
            QCOMPARE(held.reason, reason);
        } else {
            const FakePortal::Inhibition& held = portal->inhibitions.back();
            QCOMPARE(held.window, QString());
            QCOMPARE(held.flags, 1u);   // logout
            QCOMPARE(held.reason, reason);
        }
    }

    // What the session manager holds, the portal is never asked for.
    void VerifyPortalUntouchedBesideSessionManager()
    {
        if (manager && portal)
            QVERIFY(portal->inhibitions.empty());
        if (manager)
            QVERIFY(manager->unknownCookies.empty());
    }

private slots:
    void initTestCase()
    {
        QGuiApplication::setDesktopFileName(appId);
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        app = StartTestApplication(modal);
        app->SetLogoutInhibitor(std::make_unique<PortalInhibitor>());
        app->CreateForm(FMain);
        FMain->Show();
    }

    void cleanup()
    {
        TearDownAnswered(modal, [this] {
            app.reset();
            FMain = nullptr;
            portal.reset();
            manager.reset();
            dir.reset();
        });
    }

    void heldWhileModified_data()
    {
        QTest::addColumn<Desk>("desk");
        QTest::addColumn<LetGo>("letGo");
        QTest::addColumn<bool>("closes");
        const std::vector<std::pair<const char*, std::pair<LetGo, bool>>> ways = {
            {"Save As", {[](TestLogout* t) {
                 t->modal->files.push_back(t->Path("a.txt"));
                 FMain->Zapiszjako1->Click();
             }, false}},
            {"New, Yes: saved", {[](TestLogout* t) {
                 t->modal->answers.push_back(mrYes);
                 t->modal->files.push_back(t->Path("a.txt"));
                 FMain->Nowy1->Click();
             }, false}},
            {"New, No", {[](TestLogout* t) {
                 t->modal->answers.push_back(mrNo);
                 FMain->Nowy1->Click();
             }, false}},
            {"Open", {[](TestLogout* t) {
                 QFile file(QString::fromStdString(t->Path("b.txt")));
                 QVERIFY(file.open(QIODevice::WriteOnly) && file.write("plik") == 4);
                 file.close();
                 t->modal->answers.push_back(mrNo);
                 t->modal->files.push_back(t->Path("b.txt"));
                 FMain->Otwrz1->Click();
                 QCOMPARE(FMain->Pole->Text(), std::string("plik"));
             }, false}},
            {"closing, No", {[](TestLogout* t) {
                 t->modal->answers.push_back(mrNo);
                 FMain->Zakocz1->Click();
                 QVERIFY(!FMain->Window()->isVisible());
             }, true}},
        };
        for (const auto& [desk, name] : {std::pair(Both, "session manager"), std::pair(PortalOnly, "portal")})
            for (const auto& [way, course] : ways)
                QTest::addRow("%s: %s", name, way) << desk << course.first << course.second;
    }

    // One inhibition however much is typed; released when the document is
    // let go; a new one with the next change.
    void heldWhileModified()
    {
        QFETCH(Desk, desk);
        QFETCH(LetGo, letGo);
        QFETCH(bool, closes);
        QVERIFY(StartDesk(desk));
        Type(QStringLiteral("x"));
        VerifyOneHeld();
        Type(QStringLiteral("yz"));
        Settle();
        QCOMPARE(Holds(), std::size_t(1));
        letGo(this);
        QVERIFY(!FMain->GetZmieniony());
        QTRY_COMPARE(Held(), 0);
        Settle();
        QCOMPARE(Holds(), std::size_t(1));   // Open puts its text in without a change
        VerifyPortalUntouchedBesideSessionManager();
        if (closes)
            return;
        Type(QStringLiteral("x"));
        VerifyOneHeld();
        QCOMPARE(Holds(), std::size_t(2));
        VerifyPortalUntouchedBesideSessionManager();
    }

    void cancelKeepsItHeld()
    {
        QVERIFY(StartDesk(SessionManagerOnly));
        Type(QStringLiteral("x"));
        VerifyOneHeld();
        modal->answers = {mrCancel, mrCancel, mrCancel};
        FMain->Nowy1->Click();
        FMain->Otwrz1->Click();
        FMain->Zakocz1->Click();
        Settle();
        QCOMPARE(Holds(), std::size_t(1));
        QCOMPARE(Held(), 1);
    }

    void openingUnmodifiedTellsTheDesktopNothing()
    {
        QVERIFY(StartDesk(Both));
        QFile file(QString::fromStdString(Path("b.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("plik") == 4);
        file.close();
        modal->files.push_back(Path("b.txt"));
        FMain->Otwrz1->Click();
        Settle();
        QVERIFY(portal->inhibitions.empty());
        QVERIFY(manager->inhibitions.empty());
    }

    // Saved before the portal has answered: the inhibition it then grants is
    // closed at once.
    void releasedWhileTheAnswerIsOnItsWay()
    {
        QVERIFY(StartPortal());
        portal->keepsAnswers = true;
        Type(QStringLiteral("x"));
        QTRY_COMPARE(portal->unanswered.size(), std::size_t(1));
        modal->files.push_back(Path("a.txt"));
        FMain->Zapiszjako1->Click();
        Type(QStringLiteral("y"));   // wanted again while the first answer is out
        FMain->Zapisz1->Click();
        Settle();
        QCOMPARE(portal->inhibitions.size(), std::size_t(1));
        portal->AnswerAll();
        QTRY_VERIFY(portal->inhibitions[0].closed);
        Settle();
        QCOMPARE(portal->inhibitions.size(), std::size_t(1));
    }

    void refusedInTheResponse_data()
    {
        QTest::addColumn<FakePortal::Response>("when");
        QTest::newRow("after the answer") << FakePortal::Response::AfterAnswer;
        QTest::newRow("before the answer") << FakePortal::Response::BeforeAnswer;
    }

    // A portal that hands out the request and then refuses in its Response
    // holds nothing: the editor keeps no handle to close, says so once, and
    // asks again with the next change only.
    void refusedInTheResponse()
    {
        QFETCH(FakePortal::Response, when);
        QVERIFY(StartPortal());
        portal->refusesInResponse = when;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused")));
        Type(QStringLiteral("x"));
        Settle();
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        Type(QStringLiteral("y"));
        Settle();
        QCOMPARE(portal->inhibitions.size(), std::size_t(1));
        modal->files.push_back(Path("a.txt"));
        FMain->Zapiszjako1->Click();
        Type(QStringLiteral("z"));
        Settle();
        QCOMPARE(portal->inhibitions.size(), std::size_t(2));
        FMain->Zapisz1->Click();
        Settle();
        QCOMPARE(portal->closedUnknown, 0);
        QCOMPARE(portal->Held(), 0);
    }

    void noPortalNoReport_data()
    {
        QTest::addColumn<bool>("portalRuns");
        QTest::addColumn<bool>("managerRuns");
        QTest::addColumn<bool>("refuses");
        QTest::newRow("no portal") << false << false << false;
        QTest::newRow("portal refuses") << true << false << true;
        QTest::newRow("session manager refuses") << true << true << true;
    }

    // The editor works on, asks nothing more, shows no box and writes no
    // warning; a refusing service is asked once per change, not per key,
    // and a refusing session manager is not gone round through the portal.
    void noPortalNoReport()
    {
        QFETCH(bool, portalRuns);
        QFETCH(bool, managerRuns);
        QFETCH(bool, refuses);
        if (portalRuns) {
            QVERIFY(StartPortal());
            portal->refuses = refuses;
        }
        if (managerRuns) {
            QVERIFY(StartSessionManager());
            manager->refuses = refuses;
        }
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        const auto typeAndSettle = [&](const char* key) {
            Type(QString::fromLatin1(key));
            Settle();
        };
        typeAndSettle("a");
        typeAndSettle("b");
        modal->files.push_back(Path("a.txt"));
        FMain->Zapisz1->Click();
        typeAndSettle("c");
        typeAndSettle("d");
        modal->answers.push_back(mrNo);
        FMain->Nowy1->Click();
        QCoreApplication::processEvents();
        QCOMPARE(modal->boxes.size(), std::size_t(1));   // the question alone
        QVERIFY(!FMain->GetZmieniony());
        if (portalRuns || managerRuns)
            QCOMPARE(Holds(), std::size_t(2));
        if (managerRuns)
            QVERIFY(portal->inhibitions.empty());
    }

    // The session's end: XSMP's Die, which Qt turns into a Quit of the
    // application; Qt closes the windows for it.
    static void SessionEnds()
    {
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
    }

    void answeredLogout_data()
    {
        QTest::addColumn<TModalResult>("answer");
        QTest::addColumn<bool>("endAllowed");
        QTest::addColumn<bool>("typedAfter");
        QTest::addColumn<bool>("bySession");
        QTest::addColumn<int>("askedAtClose");
        QTest::newRow("No: the session's end asks nothing") << mrNo << true << false << true << 0;
        QTest::newRow("No: the user's close asks") << mrNo << true << false << false << 1;
        QTest::newRow("Yes, saved: the closing asks nothing") << mrYes << true << false << false << 0;
        QTest::newRow("Cancel: the session's end asks") << mrCancel << false << false << true << 1;
        QTest::newRow("No, then typed: the session's end asks") << mrNo << true << true << true << 1;
    }

    // A question answered at the logout is not asked again when the session
    // ends the program by closing its window; until then the document is
    // as unsaved as it was: held (no cancel would be heard to take it
    // again), and a close by the user asks.
    void answeredLogout()
    {
        QFETCH(TModalResult, answer);
        QFETCH(bool, endAllowed);
        QFETCH(bool, typedAfter);
        QFETCH(bool, bySession);
        QFETCH(int, askedAtClose);
        QVERIFY(StartDesk(SessionManagerOnly));
        Type(QStringLiteral("abc"));
        VerifyOneHeld();
        modal->answers.push_back(answer);
        if (answer == mrYes)
            modal->files.push_back(Path("a.txt"));
        FakeSession session;
        app->QueryEndSession(session);
        QCOMPARE(session.cancelled, !endAllowed);
        QCOMPARE(modal->boxes.size(), std::size_t(1));
        Settle();
        QCOMPARE(Held(), answer == mrYes ? 0 : 1);
        if (typedAfter) {   // the logout was called off by someone else, and the user types on
            Type(QStringLiteral("d"));
            Settle();
            QCOMPARE(Held(), 1);
        }
        if (askedAtClose)
            modal->answers.push_back(mrNo);
        if (bySession)
            SessionEnds();
        else
            FMain->Zakocz1->Click();
        QVERIFY(!FMain->Window()->isVisible());
        QCOMPARE(modal->boxes.size(), std::size_t(1 + askedAtClose));
        QCOMPARE(QFile::exists(QString::fromStdString(Path("a.txt"))), answer == mrYes);
    }

    // The program, registered with the session manager, answers its
    // questions "go on" at once and leaves it on its way out.
    void aClientOfTheSession()
    {
        QVERIFY(StartDesk(SessionManagerOnly));
        app->ListenToSession();
        QTRY_VERIFY(app->HearsSessionCancel());
        QCOMPARE(manager->clients, std::vector<QString>{appId});
        manager->TellClients(QStringLiteral("QueryEndSession"), {0u});
        manager->TellClients(QStringLiteral("EndSession"), {0u});
        QTRY_COMPARE(manager->responses, (std::vector<bool>{true, true}));
        app.reset();
        FMain = nullptr;
        QTRY_COMPARE(manager->unregistered, 1);
    }

    void sessionCallsTheEndOff_data()
    {
        QTest::addColumn<LetGo>("course");
        QTest::addColumn<int>("heldAfter");
        QTest::addColumn<int>("askedAtEnd");
        const LetGo cancel = [](TestLogout* t) {
            t->manager->TellClients(QStringLiteral("CancelEndSession"));
            t->Settle();
        };
        QTest::newRow("while the question is up, then No: nothing let go")
            << LetGo([cancel](TestLogout* t) {
                   t->modal->whileAsked = [t, cancel] { cancel(t); };
                   t->Ask(mrNo);
               }) << 1 << 1;
        QTest::newRow("after No: held again, and the session's end asks")
            << LetGo([cancel](TestLogout* t) {
                   t->Ask(mrNo);
                   QTRY_COMPARE(t->Held(), 0);
                   cancel(t);
               }) << 1 << 1;
        QTest::newRow("none: after No the hold goes, and the session's end asks nothing")
            << LetGo([](TestLogout* t) { t->Ask(mrNo); }) << 0 << 0;
    }

    // Where the session manager tells of a cancel, the answer given at the
    // logout lasts only until the session calls its end off.
    void sessionCallsTheEndOff()
    {
        QFETCH(LetGo, course);
        QFETCH(int, heldAfter);
        QFETCH(int, askedAtEnd);
        QVERIFY(StartDesk(SessionManagerOnly));
        app->ListenToSession();
        QTRY_VERIFY(app->HearsSessionCancel());
        Type(QStringLiteral("abc"));
        VerifyOneHeld();
        course(this);
        Settle();
        QCOMPARE(Held(), heldAfter);
        QCOMPARE(FMain->GetZmieniony(), true);
        QCOMPARE(FMain->Pole->Text(), std::string("abc"));
        const std::size_t asked = modal->boxes.size();
        if (askedAtEnd)
            modal->answers.push_back(mrCancel);
        SessionEnds();
        QCOMPARE(modal->boxes.size(), asked + askedAtEnd);
        QCOMPARE(FMain->Window()->isVisible(), askedAtEnd == 1);
    }

    // Each logout asks for itself, even after one answered "No" was called
    // off by another program.
    void everyLogoutAsks()
    {
        Type(QStringLiteral("abc"));
        modal->answers = {mrNo, mrNo};
        FakeSession first;
        app->QueryEndSession(first);
        FakeSession second;
        app->QueryEndSession(second);
        QCOMPARE(modal->boxes.size(), std::size_t(2));
        QVERIFY(!first.cancelled && !second.cancelled);
        QVERIFY(FMain->GetZmieniony());
        QCOMPARE(FMain->Pole->Text(), std::string("abc"));
        SessionEnds();
        QVERIFY(!FMain->Window()->isVisible());
        QCOMPARE(modal->boxes.size(), std::size_t(2));
    }
};

QTEST_MAIN(TestLogout)
#include "tst_logout.moc"

// The logout hold as the desktop sees it: held exactly while the document is
// modified, released when it is saved, emptied, loaded or closed, on GNOME's
// session manager where that is on the bus and else on the portal, and
// nothing at all reported where neither answers. Runs on a private session
// bus with fakes of both. And the logout question: asked once per logout.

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

    void answeredLogout_data()
    {
        QTest::addColumn<TModalResult>("answer");
        QTest::addColumn<bool>("endAllowed");
        QTest::addColumn<bool>("typedAfter");
        QTest::addColumn<int>("askedAtClose");
        QTest::newRow("No: the closing asks nothing") << mrNo << true << false << 0;
        QTest::newRow("Yes, saved: the closing asks nothing") << mrYes << true << false << 0;
        QTest::newRow("Cancel: the closing asks") << mrCancel << false << false << 1;
        QTest::newRow("No, then typed: the closing asks") << mrNo << true << true << 1;
    }

    // The session manager ends the session by closing the window: a question
    // answered at the logout is not asked again then, nor does the desktop's
    // own logout screen name the document once more.
    void answeredLogout()
    {
        QFETCH(TModalResult, answer);
        QFETCH(bool, endAllowed);
        QFETCH(bool, typedAfter);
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
        QTRY_COMPARE(Held(), endAllowed ? 0 : 1);
        if (typedAfter) {   // the logout was called off by someone else, and the user types on
            Type(QStringLiteral("d"));
            VerifyOneHeld();
        }
        if (askedAtClose)
            modal->answers.push_back(mrNo);
        FMain->Zakocz1->Click();
        QVERIFY(!FMain->Window()->isVisible());
        QCOMPARE(modal->boxes.size(), std::size_t(1 + askedAtClose));
        QCOMPARE(QFile::exists(QString::fromStdString(Path("a.txt"))), answer == mrYes);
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
        FMain->Zakocz1->Click();   // the session's end
        QCOMPARE(modal->boxes.size(), std::size_t(2));
    }
};

QTEST_MAIN(TestLogout)
#include "tst_logout.moc"

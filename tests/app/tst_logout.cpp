// The logout inhibition as the desktop's portal sees it: held exactly while
// the document is modified, released when it is saved, emptied, loaded or
// closed, and nothing at all reported where no portal answers. Runs on a
// private session bus with a fake portal.

#include "app/Unit1.h"
#include "tests/app/FakePortal.h"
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

} // namespace

class TestLogout;
using LetGo = std::function<void(TestLogout*)>;
Q_DECLARE_METATYPE(LetGo)

class TestLogout : public QObject {
    Q_OBJECT

    std::unique_ptr<TApplication> app;
    ScriptedModal* modal = nullptr;
    std::unique_ptr<FakePortal> portal;
    std::unique_ptr<QTemporaryDir> dir;

    std::string Path(const char* name) const { return dir->filePath(QString::fromUtf8(name)).toStdString(); }
    void Type(const QString& text) { QTest::keyClicks(FMain->Pole->Widget(), text); }

    // False with no bus or with a portal of the desktop's on it: the test
    // belongs on a private session bus (ctest runs it so).
    bool StartPortal()
    {
        portal = std::make_unique<FakePortal>();
        return portal->Start();
    }

    // Lets the program send what it will and the portal answer it, twice
    // over: the program's reaction to an answer is one more round.
    void Settle()
    {
        for (int round = 0; round < 2; ++round) {
            QCoreApplication::processEvents();
            QDBusPendingCall probe = QDBusConnection::sessionBus().asyncCall(
                QDBusMessage::createMethodCall(FakePortal::service, FakePortal::path,
                                               QStringLiteral("test.Fake"), QStringLiteral("Settle")));
            QTRY_VERIFY(probe.isFinished());
            QCoreApplication::processEvents();
        }
    }

    void VerifyOneHeld()
    {
        QTRY_COMPARE(portal->Held(), 1);
        const FakePortal::Inhibition& held = portal->inhibitions.back();
        QCOMPARE(held.window, QString());
        QCOMPARE(held.flags, 1u);   // logout
        QCOMPARE(held.reason, reason);
    }

private slots:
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
            dir.reset();
        });
    }

    void heldWhileModified_data()
    {
        QTest::addColumn<LetGo>("letGo");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Save As") << LetGo([](TestLogout* t) {
            t->modal->files.push_back(t->Path("a.txt"));
            FMain->Zapiszjako1->Click();
        }) << false;
        QTest::newRow("New, Yes: saved") << LetGo([](TestLogout* t) {
            t->modal->answers.push_back(mrYes);
            t->modal->files.push_back(t->Path("a.txt"));
            FMain->Nowy1->Click();
        }) << false;
        QTest::newRow("New, No") << LetGo([](TestLogout* t) {
            t->modal->answers.push_back(mrNo);
            FMain->Nowy1->Click();
        }) << false;
        QTest::newRow("Open") << LetGo([](TestLogout* t) {
            QFile file(QString::fromStdString(t->Path("b.txt")));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("plik") == 4);
            file.close();
            t->modal->answers.push_back(mrNo);
            t->modal->files.push_back(t->Path("b.txt"));
            FMain->Otwrz1->Click();
            QCOMPARE(FMain->Pole->Text(), std::string("plik"));
        }) << false;
        QTest::newRow("closing, No") << LetGo([](TestLogout* t) {
            t->modal->answers.push_back(mrNo);
            FMain->Zakocz1->Click();
            QVERIFY(!FMain->Window()->isVisible());
        }) << true;
    }

    // One inhibition however much is typed; released when the document is
    // let go; a new one with the next change.
    void heldWhileModified()
    {
        QFETCH(LetGo, letGo);
        QFETCH(bool, closes);
        QVERIFY(StartPortal());
        Type(QStringLiteral("x"));
        VerifyOneHeld();
        Type(QStringLiteral("yz"));
        Settle();
        QCOMPARE(portal->inhibitions.size(), std::size_t(1));
        letGo(this);
        QVERIFY(!FMain->GetZmieniony());
        QTRY_COMPARE(portal->Held(), 0);
        Settle();
        QCOMPARE(portal->inhibitions.size(), std::size_t(1));   // Open's own change report stays inside
        if (closes)
            return;
        Type(QStringLiteral("x"));
        VerifyOneHeld();
        QCOMPARE(portal->inhibitions.size(), std::size_t(2));
    }

    void cancelKeepsItHeld()
    {
        QVERIFY(StartPortal());
        Type(QStringLiteral("x"));
        VerifyOneHeld();
        modal->answers = {mrCancel, mrCancel, mrCancel};
        FMain->Nowy1->Click();
        FMain->Otwrz1->Click();
        FMain->Zakocz1->Click();
        Settle();
        QCOMPARE(portal->inhibitions.size(), std::size_t(1));
        QCOMPARE(portal->Held(), 1);
    }

    void openingUnmodifiedTellsThePortalNothing()
    {
        QVERIFY(StartPortal());
        QFile file(QString::fromStdString(Path("b.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("plik") == 4);
        file.close();
        modal->files.push_back(Path("b.txt"));
        FMain->Otwrz1->Click();
        Settle();
        QVERIFY(portal->inhibitions.empty());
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
        QTest::addColumn<bool>("refuses");
        QTest::newRow("no portal") << false << false;
        QTest::newRow("portal refuses") << true << true;
    }

    // The editor works on, asks nothing more, shows no box and writes no
    // warning; a refusing portal is asked once per change, not per key.
    void noPortalNoReport()
    {
        QFETCH(bool, portalRuns);
        QFETCH(bool, refuses);
        if (portalRuns) {
            QVERIFY(StartPortal());
            portal->refuses = refuses;
        }
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        const auto typeAndSettle = [&](const char* key) {
            Type(QString::fromLatin1(key));
            if (portalRuns)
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
        if (portalRuns)
            QCOMPARE(portal->inhibitions.size(), std::size_t(2));
    }
};

QTEST_MAIN(TestLogout)
#include "tst_logout.moc"

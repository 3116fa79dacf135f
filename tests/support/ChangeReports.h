#pragma once
// One harness for the change-report tables of the core, the view and the
// text area. Each row is one thing done, from a starting text, with the
// number of change reports it raises (once per real change, none otherwise)
// and the text it leaves. A test class gives Start(text), with no undo
// history and nothing counted, Text(), and the count to check.

#include <QByteArray>
#include <QCoreApplication>
#include <QTest>

#include <functional>

template <class Test>
void AddChangeReportColumns()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<std::function<void(Test&)>>("action");
    QTest::addColumn<int>("reports");
    QTest::addColumn<QByteArray>("after");
}

// Runs the row on `test`: the reports come at once, and no more follow
// once the events are handled, where there is an event loop.
template <class Test>
void CheckChangeReports(Test& test, const int& counted)
{
    using Action = std::function<void(Test&)>;
    QFETCH(QByteArray, start);
    QFETCH(Action, action);
    QFETCH(int, reports);
    QFETCH(QByteArray, after);

    test.Start(start);
    action(test);
    QCOMPARE(counted, reports);
    if (QCoreApplication::instance()) {
        QCoreApplication::processEvents();
        QCOMPARE(counted, reports);
    }
    QCOMPARE(test.Text(), after);
}

// The real file dialog hands over whatever path the user confirms: Linux
// paths run to thousands of bytes, and what the file system rejects is for
// the reader and the writer to report. Its one type shows as the
// description alone.

#include "toolkit/QtModal.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestFileDialog : public QObject {
    Q_OBJECT

private slots:
    void handsOverThePathConfirmed_data();
    void handsOverThePathConfirmed();
    void showsTheTypeByItsDescription_data();
    void showsTheTypeByItsDescription();
    void tellsFilesByTheirNames();
};

namespace {

FileDialogRequest Request(FileDialogKind kind)
{
    FileDialogRequest request;
    request.Kind = kind;
    request.Title = QStringLiteral("Wybierz");
    request.FilterDescription = QStringLiteral("Wszystkie pliki");
    request.FilterPattern = QStringLiteral("*");
    return request;
}

} // namespace

void TestFileDialog::handsOverThePathConfirmed_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("depth");  // folders of 50 bytes
    QTest::newRow("save, short") << int(FileDialogKind::Save) << 1;
    QTest::newRow("save, 300 bytes and more") << int(FileDialogKind::Save) << 6;
    QTest::newRow("open, 300 bytes and more") << int(FileDialogKind::Open) << 6;
}

void TestFileDialog::handsOverThePathConfirmed()
{
    QFETCH(int, kind);
    QFETCH(int, depth);
    QTemporaryDir dir;
    QString folder = dir.path();
    for (int i = 0; i < depth; ++i)
        folder += '/' + QString(49, QChar('a' + i));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/plik.txt";

    // The dialog is found and answered once it runs its own loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QtModal modal;
    const auto chosen = modal.ExecuteFileDialog(Request(static_cast<FileDialogKind>(kind)));

    QVERIFY(chosen);
    QCOMPARE(QString::fromStdString(*chosen), path);
}

void TestFileDialog::showsTheTypeByItsDescription_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("open") << int(FileDialogKind::Open);
    QTest::newRow("save") << int(FileDialogKind::Save);
}

void TestFileDialog::showsTheTypeByItsDescription()
{
    QFETCH(int, kind);
    QStringList types;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(combo);
        for (int i = 0; i < combo->count(); ++i)
            types << combo->itemText(i);
        shown = combo->currentText();
        dialog->reject();
    });
    QtModal modal;
    QVERIFY(!modal.ExecuteFileDialog(Request(static_cast<FileDialogKind>(kind))));
    QCOMPARE(types, QStringList{QStringLiteral("Wszystkie pliki")});
    QCOMPARE(shown, QStringLiteral("Wszystkie pliki"));
}

// A script without an extension is a shell script to a reader of its
// first bytes; by its name it is just a file. (Reading a name such as
// /proc/kmsg waits for the kernel's next message.)
void TestFileDialog::tellsFilesByTheirNames()
{
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("skrypt")));
    QVERIFY(script.open(QIODevice::WriteOnly) && script.write("#!/bin/sh\necho\n") > 0);
    script.close();
    QString type;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        auto* model = dialog->findChild<QFileSystemModel*>();
        QVERIFY(model);
        const QModelIndex listed = model->index(script.fileName(), 2);
        QTRY_VERIFY(!model->data(listed).toString().isEmpty());
        type = model->data(listed).toString();
        dialog->reject();
    });
    FileDialogRequest request = Request(FileDialogKind::Open);
    request.FileName = script.fileName().toStdString();
    QtModal modal;
    QVERIFY(!modal.ExecuteFileDialog(request));
    const QMimeDatabase types;
    QVERIFY(types.mimeTypeForFile(script.fileName()).inherits(QStringLiteral("application/x-shellscript")));
    QCOMPARE(type, types.mimeTypeForName(QStringLiteral("application/octet-stream")).comment());
}

QTEST_MAIN(TestFileDialog)
#include "tst_filedialog.moc"

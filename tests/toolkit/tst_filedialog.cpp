// The real file dialog hands over whatever path the user confirms: Linux
// paths run to thousands of bytes, and what the file system rejects is for
// the reader and the writer to report.

#include "toolkit/QtModal.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestFileDialog : public QObject {
    Q_OBJECT

private slots:
    void handsOverThePathConfirmed_data();
    void handsOverThePathConfirmed();
};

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
    FileDialogRequest request;
    request.Kind = static_cast<FileDialogKind>(kind);
    request.Title = QStringLiteral("Wybierz");
    request.FilterDescription = QStringLiteral("Wszystkie pliki");
    request.FilterPattern = QStringLiteral("*");
    QtModal modal;
    const auto chosen = modal.ExecuteFileDialog(request);

    QVERIFY(chosen);
    QCOMPARE(QString::fromStdString(*chosen), path);
}

QTEST_MAIN(TestFileDialog)
#include "tst_filedialog.moc"

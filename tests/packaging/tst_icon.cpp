// The installed icons: the scalable drawing must show the same picture as
// the 16x16 one that the window uses, and stay a clean drawing when large.

#include <QImage>
#include <QImageReader>
#include <QtTest>

#ifndef KARTOLIN_SOURCE_DIR
#error "KARTOLIN_SOURCE_DIR must name the source tree"
#endif

namespace {

const QString pngPath = QStringLiteral(KARTOLIN_SOURCE_DIR "/app/icons/kartolin.png");
const QString svgPath = QStringLiteral(KARTOLIN_SOURCE_DIR "/packaging/kartolin.svg");

enum class Ink { Clear, Paper, Black };

Ink InkOf(QRgb pixel)
{
    // A pixel that is half transparent or more counts as clear. Otherwise gray below 128 is black
    // and the rest is paper, so antialiased shades round to one of three inks.
    if (qAlpha(pixel) < 128)
        return Ink::Clear;
    return qGray(pixel) < 128 ? Ink::Black : Ink::Paper;
}

char Letter(Ink ink)
{
    return ink == Ink::Clear ? '.' : ink == Ink::Black ? '#' : 'o';
}

QImage Render(int size)
{
    QImageReader reader(svgPath);
    reader.setScaledSize(QSize(size, size));
    QImage image = reader.read();
    if (image.isNull())
        qWarning() << "cannot render" << svgPath << reader.errorString();
    // A failed read gives a null image, and the size check in the test then fails.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QString Picture(const QImage& image, int scale)
{
    QString rows;
    for (int y = 0; y < image.height(); y += scale) {
        for (int x = 0; x < image.width(); x += scale)
            rows += QLatin1Char(Letter(InkOf(image.pixel(x + scale / 2, y + scale / 2))));
        rows += QLatin1Char('\n');
    }
    return rows;
}

// The folded corner's diagonal is drawn smooth, so its pixels shade.
bool InFold(int x, int y)
{
    // Cells in columns 10 to 15 of rows 0 to 3 are left out of the comparison.
    return x >= 10 && y <= 3;
}

} // namespace

class TestIcon : public QObject {
    Q_OBJECT

private slots:
    void scalableMatchesSmall_data()
    {
        QTest::addColumn<int>("scale");
        QTest::newRow("16x16, pixel for pixel") << 1;
        QTest::newRow("256x256, sampled in 16x16 cells") << 16;
    }

    void scalableMatchesSmall()
    {
        QFETCH(int, scale);
        const QImage small = QImage(pngPath).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(small.size(), QSize(16, 16));
        const QImage drawn = Render(16 * scale);
        QCOMPARE(drawn.size(), QSize(16 * scale, 16 * scale));

        QStringList differences;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QRgb cell = drawn.pixel(x * scale + scale / 2, y * scale + scale / 2);
                if (!InFold(x, y) && InkOf(cell) != InkOf(small.pixel(x, y)))
                    differences << QStringLiteral("(%1,%2)").arg(x).arg(y);
            }
        if (!differences.isEmpty())
            qInfo().noquote() << "16x16:\n" + Picture(small, 1) + "drawn:\n" + Picture(drawn, scale);
        // Comparing the joined list with an empty string puts the differing cells into the failure
        // message.
        QCOMPARE(differences.join(QLatin1Char(' ')), QString());
    }

    void foldShowsOnTheCorner()
    {
        // The folded-over triangle is paper, and the cut-off corner clear.
        const QImage drawn = Render(256);
        // Pixel (178,46) lies near the lower-left of cell (11,2) and (216,8) is the centre of cell
        // (13,0). Since 15*16-8 is 232, or 14*16+8, the third pixel is the centre of cell (13,14).
        QCOMPARE(InkOf(drawn.pixel(11 * 16 + 2, 2 * 16 + 14)), Ink::Paper);
        QCOMPARE(InkOf(drawn.pixel(13 * 16 + 8, 0 * 16 + 8)), Ink::Clear);
        QCOMPARE(InkOf(drawn.pixel(13 * 16 + 8, 15 * 16 - 8)), Ink::Black);
    }
};

QTEST_MAIN(TestIcon)
#include "tst_icon.moc"

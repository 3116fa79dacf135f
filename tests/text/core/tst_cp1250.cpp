// The Windows-1250 table: complete, one to one, equal to the system's
// codec on every byte that the code page defines; the one encoder and
// decoder over it; the letters that make words.

#include "text/core/Cp1250.h"
#include "text/core/TextBounds.h"

#include <QChar>

#include <QtTest>

#include <iconv.h>

#include <set>

namespace {

// UTF-8 to bytes, measured first and written into exactly that room.
QByteArray FromUtf8(const QByteArray& utf8)
{
    // The input is viewed in place as a std::string_view; the output array gets exactly the size
    // the measuring pass reports, zero-filled.
    const std::string_view in(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    QByteArray out(static_cast<qsizetype>(Cp1250MeasureUtf8(in).bytes), '\0');
    // The encoder returns where it stopped writing. Any gap or overrun against the measured size
    // returns a text no row expects, so the comparison in the test fails and shows it.
    if (Cp1250EncodeUtf8To(in, out.data()) != out.data() + out.size())
        return "measured amiss";
    return out;
}

}  // namespace

class TestCp1250 : public QObject {
    Q_OBJECT

private slots:
    // Decoding each of the 256 bytes and encoding the result must give the same byte back.
    void everyByteRoundTrips()
    {
        std::set<char16_t> seen;
        for (int b = 0; b < 256; ++b) {
            const char16_t c = Cp1250ToUnicode(static_cast<unsigned char>(b));
            QCOMPARE(Cp1250FromUnicode(c), b);
            seen.insert(c);
        }
        // 256 distinct characters from 256 bytes shows that no two bytes decode to the same
        // character.
        QCOMPARE(seen.size(), std::size_t{256});
        // The bytes the code page leaves undefined stand for the C1 controls.
        for (int b : {0x81, 0x83, 0x88, 0x90, 0x98})
            QCOMPARE(int(Cp1250ToUnicode(static_cast<unsigned char>(b))), b);
    }

    void agreesWithSystemCodec()
    {
        // The system codec writes UTF-16LE, so each character comes out as two bytes, low byte
        // first.
        iconv_t cd = iconv_open("UTF-16LE", "CP1250");
        if (cd == reinterpret_cast<iconv_t>(-1))
            QSKIP("the system has no Windows-1250 codec");
        int compared = 0;
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            unsigned char out[4] = {};
            char* inp = &in;
            char* outp = reinterpret_cast<char*>(out);
            std::size_t inLeft = 1, outLeft = sizeof out;
            // Resets the conversion state before each byte, so a byte the codec rejected cannot
            // affect the next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // iconv returns (size_t)-1 for a byte it cannot convert.
            if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1))
                continue;   // undefined there
            // The two bytes are put together low first: out = {0x34, 0x12} gives 0x1234.
            const char16_t expected = static_cast<char16_t>(out[0] | (out[1] << 8));
            QCOMPARE(int(Cp1250ToUnicode(static_cast<unsigned char>(b))), int(expected));
            ++compared;
        }
        iconv_close(cd);
        // At most five bytes may be skipped, and five bytes are listed as undefined above: 256 - 5
        // = 251.
        QVERIFY(compared >= 251);
    }

    // The reverse lookup knows exactly the table's characters, nothing else.
    void everyUtf16UnitMapsBackOrNot()
    {
        std::set<char16_t> image;
        for (int b = 0; b < 256; ++b)
            image.insert(Cp1250ToUnicode(static_cast<unsigned char>(b)));
        // Checks every 16-bit unit, lone surrogates included. Cp1250FromUnicode returns -1 for a
        // unit with no byte.
        for (int u = 0; u < 0x10000; ++u) {
            const char16_t c = static_cast<char16_t>(u);
            const int b = Cp1250FromUnicode(c);
            if (image.count(c))
                QCOMPARE(int(Cp1250ToUnicode(static_cast<unsigned char>(b))), u);
            else if (b != -1)
                QFAIL(qPrintable(QStringLiteral("U+%1 maps to a byte").arg(u, 4, 16, QLatin1Char('0'))));
        }
    }

    // Text to bytes (where a text is given) and bytes back to `back`, from
    // and to UTF-16 and UTF-8 alike.
    void strings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("back");
        QTest::newRow("Polish letters") << QString::fromUtf8("Zażółć gęślą jaźń ĄŚŹ")
                                        << QByteArray("Za\xBF\xF3\xB3\xE6 g\xEA\x9C\x6C\xB9 ja\x9F\xF1 \xA5\x8C\x8F")
                                        << QString::fromUtf8("Zażółć gęślą jaźń ĄŚŹ");
        QTest::newRow("punctuation and signs") << QString::fromUtf8("„€” – ™\u00A0") << QByteArray("\x84\x80\x94 \x96 \x99\xA0")
                                               << QString::fromUtf8("„€” – ™\u00A0");
        QTest::newRow("a letter the code page lacks") << QString::fromUtf8("Āb") << QByteArray("?b") << QStringLiteral("?b");
        QTest::newRow("a surrogate pair is one character") << QString::fromUtf8("a😀b") << QByteArray("a?b")
                                                           << QStringLiteral("a?b");
        QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) << QByteArray("?") << QStringLiteral("?");
        QTest::newRow("line breaks") << QString::fromUtf8("a\nb\r\nc\rd\u2028e\u2029f")
                                     << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\nf") << QStringLiteral("a\nb\nc\nd\ne\nf");
        QTest::newRow("a CR alone stays a character") << QString() << QByteArray("a\rb") << QStringLiteral("a\rb");
    }

    void strings()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, back);
        // Views the QString's UTF-16 units without copying; the length is counted in units, not
        // characters.
        const std::u16string_view view(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
        // A row with an empty text tests decoding only; the "a CR alone" row has no text.
        if (!text.isEmpty()) {
            QCOMPARE(QByteArray::fromStdString(Cp1250Encode(view)), bytes);
            QCOMPARE(FromUtf8(text.toUtf8()), bytes);
        }
        // Reserves one UTF-16 unit per byte, since a byte never decodes to more. Decode returns
        // how many units it wrote, and the string is cut to that; "a\r\nb" is 4 bytes but 3 units.
        std::u16string decoded(static_cast<std::size_t>(bytes.size()), u'\0');
        decoded.resize(Cp1250Decode(bytes.toStdString(), decoded.data()));
        QCOMPARE(QString::fromStdU16String(decoded), back);
        const std::string_view in(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // Measures the UTF-8 size first. The decoder must then stop exactly at the end of that
        // buffer.
        QByteArray utf8(static_cast<qsizetype>(Cp1250Utf8Size(in)), '\0');
        QCOMPARE(Cp1250DecodeUtf8To(in, utf8.data()), utf8.data() + utf8.size());
        QCOMPARE(QString::fromUtf8(utf8), back);
    }

    // UTF-8 as other programs may hand it over: a byte that starts no
    // character, or a character cut short, overlong, a surrogate or past
    // U+10FFFF, comes in as "?"; what it measures is what it writes, with
    // its line breaks counted.
    void fromUtf8_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("breaks");
        // The length 3 is given explicitly so the NUL stays in the array instead of ending the
        // literal.
        QTest::newRow("a NUL stays") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3) << 0;
        QTest::newRow("a lone continuation byte") << QByteArray("a\x80z") << QByteArray("a?z") << 0;
        QTest::newRow("a letter cut short") << QByteArray("a\xC5") << QByteArray("a?") << 0;
        // The broken lead byte becomes one "?", and the newline after it is still read and counted
        // as a break.
        QTest::newRow("a letter cut short before a break") << QByteArray("\xC5\n") << QByteArray("?\r\n") << 1;
        QTest::newRow("an overlong slash") << QByteArray("\xC0\xAF") << QByteArray("??") << 0;
        QTest::newRow("an overlong three bytes") << QByteArray("\xE0\x80\xAF") << QByteArray("???") << 0;
        QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80") << QByteArray("???") << 0;
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QByteArray("????") << 0;
        QTest::newRow("four bytes, one character") << QByteArray("\xF0\x9F\x98\x80!") << QByteArray("?!") << 0;
        // \n, \r\n, a lone \r, U+2028 and U+2029 are each written as \r\n, which makes five
        // breaks.
        QTest::newRow("every kind of break") << QByteArray("\n\r\n\r\xE2\x80\xA8\xE2\x80\xA9")
                                             << QByteArray("\r\n\r\n\r\n\r\n\r\n") << 5;
        // These bytes differ from U+2028's encoding only in the last byte, so they must not count
        // as a break.
        QTest::newRow("nearly a line separator") << QByteArray("\xE2\x80\xAA") << QByteArray("?") << 0;
    }

    void fromUtf8()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(int, breaks);
        // QTEST fetches the "bytes" column of the current row itself.
        QTEST(FromUtf8(utf8), "bytes");
        const Cp1250Size size = Cp1250MeasureUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        QCOMPARE(size.breaks, static_cast<std::size_t>(breaks));
    }

    // Word motions take Unicode's letters and digits for words, its blanks
    // for spaces.
    void wordKindsFollowUnicode()
    {
        for (int b = 0; b < 256; ++b) {
            const QChar c(Cp1250ToUnicode(static_cast<unsigned char>(b)));
            // Space and tab are always Space, and '_' is a Word in addition to Unicode's letters
            // and digits. Every other byte is Other.
            const CharKind expected = b == ' ' || b == '\t' || c.isSpace()                ? CharKind::Space
                                      : c.isLetterOrNumber() || b == '_'                   ? CharKind::Word
                                                                                           : CharKind::Other;
            // If the check fails, the message gives the byte in hex.
            QVERIFY2(KindOf(static_cast<unsigned char>(b)) == expected, qPrintable(QString::number(b, 16)));
        }
    }
};

// The tests use no widgets or event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestCp1250)
#include "tst_cp1250.moc"

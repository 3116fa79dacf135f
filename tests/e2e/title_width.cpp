// Prints how wide each argument is in the desktop's window-title font, as
// a Qt program of the session finds that font: the platform theme's title
// font where it names one, else the application font in bold. One width a
// line, in pixels.

#include <QApplication>
#include <QFontMetrics>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QFont font = QApplication::font("QTitleBar");
    if (font == QApplication::font())
        font.setBold(true);
    const QFontMetrics metrics(font);
    for (int i = 1; i < argc; ++i)
        std::printf("%d\n", metrics.horizontalAdvance(QString::fromLocal8Bit(argv[i])));
    return 0;
}

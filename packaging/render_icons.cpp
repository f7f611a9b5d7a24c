// Writes the program's icon as PNG files, one per size, for the install (hicolor theme):
//   ciku_render_icons FOLDER NAME SIZE...  ->  FOLDER/SIZExSIZE/NAME.png
// The picture is the one the window shows (app/toolbar_icons.cpp), so the desktop menu and
// the window's title bar agree and no artwork comes from elsewhere.
#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <string>

#include "app/toolbar_icons.h"

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc < 4) {
        std::fputs("usage: ciku_render_icons FOLDER NAME SIZE...\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > 1024) {
            std::fprintf(stderr, "ciku_render_icons: bad size %s\n", argv[i]);
            return 2;
        }
        const QString sized = QStringLiteral("%1x%1").arg(size);
        const QString file =
            folder + QLatin1Char('/') + sized + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir(folder).mkpath(sized) || !ciku::program_icon_image(size).save(file, "PNG")) {
            std::fprintf(stderr, "ciku_render_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

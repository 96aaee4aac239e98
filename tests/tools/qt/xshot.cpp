// Saves what the X screen shows, windows composed as a user sees them, as a PNG (or, for a file named
// *.ppm, as plain RGB that a test reads without an image library):
//   xshot <file.png|file.ppm> [<x> <y> <width> <height>]   (the whole screen without a rectangle)
// Page screenshots taken through DevTools show a page alone; this shows see-through windows over the desktop.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
  if (argc != 2 && argc != 6) {
    std::fprintf(stderr, "usage: xshot <file.png|file.ppm> [<x> <y> <width> <height>]\n");
    return 2;
  }
  int area[4] = {0, 0, -1, -1};
  for (int i = 0; argc == 6 && i < 4; ++i) area[i] = std::atoi(argv[2 + i]);
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QPixmap shot = screen ? screen->grabWindow(0, area[0], area[1], area[2], area[3]) : QPixmap();
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "xshot: could not grab the screen into %s\n", argv[1]);
    return 1;
  }
  return 0;
}

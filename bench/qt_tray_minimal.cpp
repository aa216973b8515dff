// The yardstick for the Linux version's footprint: the least a Qt 6 program with a tray icon and
// a one-item menu takes, and nothing else.
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int, char** argv) {
  int argc = 1;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::darkYellow);
  QSystemTrayIcon icon{QIcon(pixmap)};
  QMenu menu;
  QObject::connect(menu.addAction("Beenden"), &QAction::triggered, &app, &QApplication::quit);
  icon.setContextMenu(&menu);
  icon.setToolTip("minimal");
  icon.show();
  return QApplication::exec();
}

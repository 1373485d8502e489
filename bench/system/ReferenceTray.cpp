// The reference the running processes are measured against: the least a Qt 6 widgets program
// with a menu-bar item can cost. It puts an icon in the system tray and keeps a label whose text
// changes once a second; with --window the label's window is on screen, otherwise it is kept
// hidden. Once its event loop runs it prints "Ready." on standard output.
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool window = false;
    for (int i = 1; i < argc; ++i) window = window || std::strcmp(argv[i], "--window") == 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName("BareTray");
    QApplication::setQuitOnLastWindowClosed(false);

    QPixmap picture(22, 22);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(40, 160, 90));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(2, 6, 18, 10), 2, 2);
    }
    QSystemTrayIcon tray{QIcon(picture)};
    tray.show();

    QLabel label;
    label.setWindowTitle("BareTray");
    label.setMinimumSize(320, 120);
    label.setAlignment(Qt::AlignCenter);
    int seconds = 0;
    const auto tick = [&] { label.setText(QString("%1 s").arg(seconds++)); };
    tick();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &label, tick);
    timer.start(1000);
    if (window) label.show();

    QTimer::singleShot(0, &app, [] {
        std::printf("Ready.\n");
        std::fflush(stdout);
    });
    return QApplication::exec();
}

#pragma once

// Counts the paint events a widget and everything inside it receive, so that a test can tell
// whether a part of a view drew again, and which.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPainter>
#include <QWidget>
#include <map>
#include <string>

namespace tw::testing {

// A one-pixel opaque widget in a corner of a window, whose drawing a test can ask for and see:
// being opaque, it is drawn alone, without the window or any sibling under it.
class PaintProbe final : public QWidget {
  public:
    explicit PaintProbe(QWidget* window) : QWidget(window) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(0, 0, 1, 1);
        show();
        raise();
    }
    bool painted = false;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), palette().window());
        painted = true;
    }
};

// Lets the window of `widget` draw everything it has been asked to draw so far, however busy the
// machine is, and answers whether it did within `timeoutMs`. Each round marks a probe for drawing
// and runs events until it is drawn: Qt draws all that is marked in a window in one pass, after
// the events queued before it. What those events queue in turn (a layout after a widget shown)
// comes in a later round, so the rounds go on until two running drew nothing but the probe. A
// test that counts paints waits on this rather than on a time, which a loaded machine overruns.
inline bool drawPending(QWidget* widget, int timeoutMs = 10000) {
    QWidget* window = widget->window();
    PaintProbe* probe = nullptr;
    for (QObject* child : window->children()) {
        if (auto* found = dynamic_cast<PaintProbe*>(child)) probe = found;
    }
    if (!probe) probe = new PaintProbe(window);

    // Counts what else in the window draws during a round.
    class Others final : public QObject {
      public:
        Others(QWidget* window, PaintProbe* probe) : window_(window), probe_(probe) {}
        int painted = 0;

      protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && watched != probe_) {
                auto* w = qobject_cast<QWidget*>(watched);
                if (w && w->window() == window_) ++painted;
            }
            return false;
        }

      private:
        QWidget* window_;
        PaintProbe* probe_;
    } others(window, probe);
    QCoreApplication::instance()->installEventFilter(&others);

    QElapsedTimer timer;
    timer.start();
    int quietRounds = 0;
    bool done = false;
    while (!done && timer.elapsed() <= timeoutMs) {
        others.painted = 0;
        probe->painted = false;
        probe->update();
        while (!probe->painted && timer.elapsed() <= timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        quietRounds = probe->painted && others.painted == 0 ? quietRounds + 1 : 0;
        done = quietRounds == 2;
    }
    QCoreApplication::instance()->removeEventFilter(&others);
    return done;
}

class PaintCount final : public QObject {
  public:
    // Watches `root` and the widgets inside it now; widgets made later, and the probe of
    // drawPending, are not counted.
    explicit PaintCount(QWidget* root) {
        root->installEventFilter(this);
        for (QWidget* w : root->findChildren<QWidget*>()) {
            if (!dynamic_cast<PaintProbe*>(w)) w->installEventFilter(this);
        }
    }

    int total() const { return total_; }
    // The widgets painted, by class (the nearest with a meta-object) and object name, with their
    // counts, for a failure's message.
    std::string seen() const {
        std::string out;
        for (const auto& [name, count] : painted_) out += name + " " + std::to_string(count) + "; ";
        return out;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++total_;
            ++painted_[std::string(watched->metaObject()->className()) + " " +
                       watched->objectName().toStdString()];
        }
        return false;
    }

  private:
    int total_ = 0;
    std::map<std::string, int> painted_;
};

}  // namespace tw::testing

#pragma once

// Counts the paint events a widget and everything inside it receive, so that a test can tell
// whether a part of a view drew again, and which.

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <map>
#include <string>

namespace tw::testing {

class PaintCount final : public QObject {
  public:
    // Watches `root` and the widgets inside it now; widgets made later are not counted.
    explicit PaintCount(QWidget* root) {
        root->installEventFilter(this);
        for (QWidget* w : root->findChildren<QWidget*>()) w->installEventFilter(this);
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

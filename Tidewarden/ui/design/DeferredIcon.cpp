/*
 * Wraps a maker function in an icon engine that runs it on the first request needing real
 * pictures, then forwards painting and pixmap requests to the resulting icon. Clones hold the same
 * shared state, so a picture made through one copy serves the others. With a size function,
 * measuring and null checks are answered without making anything.
 */
#include "Tidewarden/ui/design/DeferredIcon.hpp"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <memory>
#include <utility>

namespace tw::design {

namespace {

class DeferredIconEngine final : public QIconEngine {
  public:
    struct State {
        QString key;
        std::function<QIcon()> make;
        std::function<QSize()> size;
        QIcon made;
    };

    explicit DeferredIconEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        made().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return made().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // The size arrives in device pixels while QIcon::pixmap takes a logical one: 64×64 at
        // scale 2 asks for 32×32 at ratio 2.
        return made().pixmap(size / scale, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        if (!state_->size) return made().actualSize(size, mode, state);
        QSize actual = state_->size();
        // Only shrinks: 40×20 asked to fit 20×20 gives 20×10.
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        if (state_->size) return {state_->size()};
        return made().availableSizes(mode, state);
    }
    bool isNull() override { return state_->size ? false : made().isNull(); }
    QIconEngine* clone() const override { return new DeferredIconEngine(state_); }
    QString key() const override { return state_->key; }

  private:
    const QIcon& made() {
        // The exchange empties the maker before calling it, so it runs at most once, even if it
        // throws or asks for this icon again.
        if (state_->make) state_->made = std::exchange(state_->make, nullptr)();
        return state_->made;
    }

    std::shared_ptr<State> state_;
};

}  // namespace

QIcon deferredIcon(QString key, std::function<QIcon()> make, std::function<QSize()> size) {
    return QIcon(new DeferredIconEngine(std::make_shared<DeferredIconEngine::State>(
        DeferredIconEngine::State{std::move(key), std::move(make), std::move(size), {}})));
}

}  // namespace tw::design

#pragma once

#include "platform/qt/ReduceMotion.hpp"

namespace tw::platform::qt {

// A setting that only changes when told; for tests and for rendering fixed pictures.
class FixedReduceMotion final : public ReduceMotion {
    Q_OBJECT
  public:
    explicit FixedReduceMotion(bool reduce = false, QObject* parent = nullptr)
        : ReduceMotion(parent), reduce_(reduce) {}
    bool reduceMotion() const override { return reduce_; }
    void set(bool reduce) {
        if (reduce == reduce_) return;
        reduce_ = reduce;
        Q_EMIT reduceMotionChanged();
    }

  private:
    bool reduce_;
};

}  // namespace tw::platform::qt

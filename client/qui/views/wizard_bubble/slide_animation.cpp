/*
 * Turns elapsed clock time into a value that a repeating timer updates and hands to the delegate.
 */
#include "client/qui/views/wizard_bubble/slide_animation.h"

#include <algorithm>

#include "platform/base/clock.h"

// At least 1, since Step divides by it.
SlideAnimation::SlideAnimation(Delegate* delegate, int duration_ms)
    : delegate_(delegate), duration_ms_(std::max(duration_ms, 1)) {}

void SlideAnimation::Start() {
  start_ms_ = platform::current_clock().now_ms();
  value_ = 0;
  delegate_->AnimationProgressed(this);
  if (!timer_.start(FROM_HERE, kFrameMs, [this] { Step(); })) {
    value_ = 1;
    delegate_->AnimationProgressed(this);
    delegate_->AnimationEnded(this);
  }
}

void SlideAnimation::Stop() {
  timer_.stop();
}

void SlideAnimation::Step() {
  const uint64_t elapsed = platform::current_clock().now_ms() - start_ms_;
  // After 120 of 500 ms this gives 0.24; a late frame is capped at 1.
  value_ = std::min(1.0, static_cast<double>(elapsed) / duration_ms_);
  // Stopped first, so is_animating() is already false in the last callbacks.
  if (value_ >= 1.0)
    timer_.stop();
  delegate_->AnimationProgressed(this);
  if (value_ >= 1.0)
    delegate_->AnimationEnded(this);
}

// A value that slides from 0 to 1 over a fixed time, stepped on the UI
// loop's clock (so tests drive it with the manual clock):
//
//   SlideAnimation fade(this, 500);     // told AnimationProgressed / Ended
//   fade.Start();                       // value 0 now, 1 after 500 ms
//
// The delegate hears the value 0 at once, then every frame (20 ms) and 1 at
// the end, followed by AnimationEnded. Starting again restarts from 0.
// Without a message loop on the thread the animation ends at once.
//
// Thread-safety: the thread whose loop it uses (the UI thread).
#pragma once

#include <cstdint>

#include "platform/base/timer.h"

class SlideAnimation {
 public:
  class Delegate {
   public:
    virtual void AnimationProgressed(const SlideAnimation* animation) = 0;
    virtual void AnimationEnded(const SlideAnimation* animation) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  static constexpr int kFrameMs = 20;

  SlideAnimation(Delegate* delegate, int duration_ms);

  void Start();
  // Stops where it is, without AnimationEnded.
  void Stop();
  bool is_animating() const { return timer_.is_running(); }
  double GetCurrentValue() const { return value_; }
  int duration_ms() const { return duration_ms_; }

 private:
  void Step();

  Delegate* delegate_;
  int duration_ms_;
  uint64_t start_ms_ = 0;
  double value_ = 0;
  platform::repeating_timer timer_;
};

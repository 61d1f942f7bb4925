// asyn_io_frame: a plugin's own handle on the framework's frame. Each plugin
// module has one instance, made on first use from the frame service its
// BaseComFactory fetched from the host, and destroyed in the plugin's Uninit.
// It keeps the frame pointer without a reference of its own (the factory
// holds one for as long as the plugin runs).
//
// Thread-safety: GetInstance and Destroy run on the thread of the plugin's
// Init and Uninit; the instance is not locked.
#pragma once

#include "interfaces/framework.h"

class asyn_io_frame {
 public:
  // The module's instance, made on first use from
  // BaseComFactory::GetAsynFrame (the factory must exist then).
  static asyn_io_frame* GetInstance();
  // Deletes the instance; no effect when there is none.
  static void Destroy();

  IAsynFrame* frame() const { return frame_; }

 private:
  explicit asyn_io_frame(IAsynFrame* frame) : frame_(frame) {}

  IAsynFrame* const frame_;
};

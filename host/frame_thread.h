// The frame thread as the host library knows it: recorded by the host object
// when the frame starts, read by the settings service to refuse change
// deliveries on any other thread.
#pragma once

namespace host {

// Records the calling thread as the frame thread.
void record_frame_thread();
// True once a frame thread has been recorded.
bool frame_thread_known();
// True when a frame thread is recorded and the caller is another thread.
bool is_other_than_frame_thread();

}  // namespace host

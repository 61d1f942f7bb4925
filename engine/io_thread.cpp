/*
 * Routes messages from engine threads to a handler through two process-wide atomic pointers.
 * PostMessage and SendMessage consult s_message_entry alone; s_instance_handler is just stored and
 * returned here.
 */
#include "engine/io_thread.h"

#include <atomic>

#include "common/asyn_io_frame/asyn_message_handler.h"

namespace engine {

namespace {
std::atomic<frame_client::asyn_message_handler*> s_instance_handler{nullptr};
std::atomic<frame_client::asyn_message_handler*> s_message_entry{nullptr};
}  // namespace

void io_thread::set_instance_handler(
    frame_client::asyn_message_handler* handler) {
  s_instance_handler.store(handler);
}

frame_client::asyn_message_handler* io_thread::instance_handler() {
  return s_instance_handler.load();
}

void io_thread::set_message_entry(frame_client::asyn_message_handler* handler) {
  s_message_entry.store(handler);
}

frame_client::asyn_message_handler* io_thread::message_entry() {
  return s_message_entry.load();
}

HRESULT io_thread::PostMessage(uint32_t code, uintptr_t first, void* second) {
  // Loaded once into a local, so a concurrent clear cannot turn the pointer null between the check
  // and the call.
  frame_client::asyn_message_handler* entry = s_message_entry.load();
  if (!entry)
    return E_UNEXPECTED;
  // The pointer travels as an integer, so the handler has to cast it back to the type the poster
  // used.
  return entry->post_message(code, first, reinterpret_cast<uintptr_t>(second));
}

HRESULT io_thread::SendMessage(uint32_t code, void* param, uintptr_t second) {
  frame_client::asyn_message_handler* entry = s_message_entry.load();
  if (!entry)
    return E_UNEXPECTED;
  return entry->send_message(code, reinterpret_cast<uintptr_t>(param), second);
}

}  // namespace engine

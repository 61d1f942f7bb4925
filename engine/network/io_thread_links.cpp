/*
 * Keeps one atomic process-wide links pointer, with a static object answering while it is null.
 */
#include "engine/network/io_thread_links.h"

#include <atomic>

#include "engine/network/neutral_io_thread_links.h"

namespace engine {

io_thread_links::~io_thread_links() = default;

namespace {

neutral_io_thread_links g_standalone;
std::atomic<io_thread_links*> g_links{nullptr};
}  // namespace

io_thread_links& get_io_thread_links() {
  // Pairs with the setter's release store, so a thread seeing the pointer also sees the object's
  // construction.
  io_thread_links* l = g_links.load(std::memory_order_acquire);
  return l ? *l : g_standalone;
}

void set_io_thread_links(io_thread_links* links) {
  g_links.store(links, std::memory_order_release);
}

}  // namespace engine

// not_joined: the one answer of a seam whose other side is a module the
// engine does not have yet.
//
// Each links method that waits for such a module calls
//   not_joined("selsync", "dispatcher_links::sel_sync_ready");
// from a file named for that module in this folder, then returns the
// neutral value its interface documents. The first call of each (module,
// method) pair writes one warning line to the log; later calls are counted
// only. docs/engine_assembly.md lists every such method with the module it
// waits for; the work that builds the module replaces the call.
//
// Thread-safety: callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Records that `method` was asked and `module` is not joined yet; logs the
// first time this (module, method) pair is seen.
void not_joined(std::string_view module, std::string_view method);

// One (module, method) pair seen so far, with how often it was called.
struct not_joined_use {
  std::string module;
  std::string method;
  uint64_t calls = 0;
};

// The pairs seen since the start (or the last reset), ordered by module,
// then method. For tests and diagnostics.
std::vector<not_joined_use> not_joined_uses();

// Forgets every pair seen, so the next call of each logs again. For tests.
void reset_not_joined_uses();

}  // namespace engine

// InstallThread: the worker thread "Install" that checks a downloaded update
// package against its expected MD5 and unpacks it into the folder that
// holds it (package_install.h), so that hashing and unpacking a large
// package never stall the frame thread.
//
// It reports to the update controller with exactly one posted frame message:
// kPackageUnverified (the package is missing, empty or its digest differs;
// nothing was unpacked), kPackageUnpackFailed (the archive cannot be read,
// its entries declare more than the package's listed size allows or the
// disk holds, an entry fails, or it holds no entry), or kPackageReady with a new
// std::u16string (the first unpacked path) that the receiver owns.
//
// Thread-safety: the owner (the controller, on the frame thread) starts and
// joins it; the thread reads only its own constant fields and reaches the
// controller only through the sender's PostMessage, which any thread may
// call. The owner joins it before deleting it.
#pragma once

#include <cstdint>
#include <string>

#include "common/utils/thread.h"

namespace plugin_client {
class asyn_message_sender;
}

namespace zembra_update {

// The controller's messages the install thread posts.
constexpr uint32_t kPackageUnverified = 204;
constexpr uint32_t kPackageUnpackFailed = 205;
constexpr uint32_t kPackageReady = 206;

class InstallThread : public ::thread {
 public:
  // `package`: the package's path (its folder is the destination);
  // `expected_md5` and `listed_size`: the digest and the size the version
  // list gave; `ceiling`: the most it may unpack to in bytes, whatever the
  // list says; `sender`: the controller's, which outlives the thread.
  InstallThread(std::string package,
                std::string expected_md5,
                uint64_t listed_size,
                uint64_t ceiling,
                plugin_client::asyn_message_sender* sender);
  ~InstallThread() override;

  // Waits for the body's end (no effect when never started).
  void join() { stop_and_wait(); }

 protected:
  void run() override;

 private:
  const std::string package_;
  const std::string expected_md5_;
  const uint64_t listed_size_;
  const uint64_t ceiling_;
  plugin_client::asyn_message_sender* const sender_;
};

}  // namespace zembra_update

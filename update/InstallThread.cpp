/*
 * Decides what becomes of one downloaded package, in two steps on a worker thread: the digest
 * check first, the unpacking only once it has passed. Both steps read through the same
 * package_file, and either failure ends the body at once, so no second message can follow the
 * first.
 */
#include "update/InstallThread.h"

#include <pthread.h>

#include <vector>

#include "common/asyn_io_frame/plugin/asyn_message_sender.h"
#include "platform/text/utf.h"
#include "update/package_install.h"

namespace zembra_update {

InstallThread::InstallThread(std::string package,
                             std::string expected_md5,
                             uint64_t listed_size,
                             uint64_t ceiling,
                             plugin_client::asyn_message_sender* sender)
    : package_(std::move(package)),
      expected_md5_(std::move(expected_md5)),
      listed_size_(listed_size),
      ceiling_(ceiling),
      sender_(sender) {}

InstallThread::~InstallThread() = default;

void InstallThread::run() {
  pthread_setname_np(pthread_self(), "Install");
  // The part before the last slash: "/a/b.zip" gives "/a", "/b.zip" gives "/", and "b.zip" gives
  // ".".
  const size_t slash = package_.rfind('/');
  const std::string destination = slash == std::string::npos ? std::string(".")
                                  : slash == 0               ? std::string("/")
                                               : package_.substr(0, slash);
  package_file file(package_);
  if (!verify_package(file, expected_md5_)) {
    sender_->PostMessage(kPackageUnverified, 0, 0);
    return;
  }
  std::vector<std::string> paths;
  if (!unzip_package(file, destination, listed_size_, ceiling_,
                     &paths) || paths.empty()) {
    sender_->PostMessage(kPackageUnpackFailed, 0, 0);
    return;
  }
  auto* first = new std::u16string(platform::utf8_to_utf16(paths.front()));
  // The receiver owns the string only if the post succeeded; otherwise it is freed here.
  if (FAILED(sender_->PostMessage(kPackageReady,
                                  reinterpret_cast<uintptr_t>(first), 0)))
    delete first;
}

}  // namespace zembra_update

// A file-I/O service for the download data tests that logs what it is
// asked ("create 4096", "write 10+3", ...) and answers from fields the test
// sets, or, when `backed`, holds the data written in memory; its notices are
// made by the test through `sink`, as the real service's would arrive on the
// frame thread.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/values/range_queue.h"
#include "interfaces/peerfetch.h"
#include "interfaces/stashwell.h"
#include "platform/com/object.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace fake {

// One `sink`, one `content` and one `valid` serve every handle: handle arguments are logged or
// ignored, so two files open at once would share their data.
class logging_service : public platform::com_object_root<IFileIoSystem> {
 public:
  HRESULT OpenFile(IFileIoSystemEvents* s,
                   uint64_t size,
                   uint32_t n,
                   const char16_t* path,
                   uint32_t count,
                   const file_io_range*,
                   uint8_t a,
                   uint32_t b,
                   int32_t* h) override {
    // A bare pointer with no reference added; the test keeps the events object alive. The latest
    // open or create wins.
    sink = s;
    // The path is taken by its length `n`, and the last two arguments are printed with no space
    // between them: size 100, path "a", count 0, a 1 and b 2 log "open 100 a 0 12".
    log.push_back("open " + std::to_string(size) + " " +
                  platform::utf16_to_utf8(std::u16string(path, n)) + " " +
                  std::to_string(count) + " " + std::to_string(a) +
                  std::to_string(b));
    *h = open_fails ? -1 : 7;
    return open_fails ? E_FAIL : S_OK;
  }
  HRESULT CreateFile(IFileIoSystemEvents* s,
                     uint64_t size,
                     int32_t* h) override {
    sink = s;
    log.push_back("create " + std::to_string(size));
    *h = 7;
    return S_OK;
  }
  HRESULT BindPath(int32_t h,
                   uint32_t n,
                   const char16_t* path,
                   uint32_t count,
                   const file_io_range*,
                   uint8_t,
                   uint32_t) override {
    log.push_back("bind " + std::to_string(h) + " " +
                  platform::utf16_to_utf8(std::u16string(path, n)) + " " +
                  std::to_string(count));
    return S_OK;
  }
  HRESULT FlushFile(int32_t h) override {
    log.push_back("flush " + std::to_string(h));
    return S_OK;
  }
  HRESULT CloseFile(int32_t h) override {
    log.push_back("close " + std::to_string(h));
    return S_OK;
  }
  HRESULT WriteFile(int32_t, const void* d, uint64_t p, uint64_t n) override {
    log.push_back("write " + std::to_string(p) + "+" + std::to_string(n));
    // Copied before the answer is looked at, so `bytes` also holds writes that were told to fail.
    bytes.emplace_back(static_cast<const char*>(d), static_cast<size_t>(n));
    if (backed && write_answer == S_OK) {
      // Writing 3 bytes at 10 into empty content grows it to 13, with zeros in 0 to 9. Only 10 to
      // 12 become valid, which is why reads go by `valid` and not by the size.
      if (content.size() < p + n)
        content.resize(static_cast<size_t>(p + n));
      content.replace(static_cast<size_t>(p), static_cast<size_t>(n),
                      bytes.back());
      valid.add_range(byte_range(p, n));
    }
    return write_answer;
  }
  HRESULT WithdrawRanges(int32_t,
                         uint32_t count,
                         const file_io_range*) override {
    log.push_back("withdraw " + std::to_string(count));
    return S_OK;
  }
  HRESULT GetValidRanges(int32_t, IRangesSetter* setter) override {
    // Without `backed` no write adds to `valid`, so the answer is then whatever the test put
    // there.
    const range_array a = range_queue_to_array(valid);
    return setter->Set(a.count, a.ranges);
  }
  HRESULT ReadFile(int32_t,
                   void*,
                   uint64_t p,
                   uint64_t n,
                   uint32_t flag,
                   int64_t* result) override {
    // The buffer is left untouched and the result is 5 whatever `n` is, even when backed.
    log.push_back("read " + std::to_string(p) + "+" + std::to_string(n) +
                  " flag " + std::to_string(flag));
    *result = 5;
    return S_OK;
  }
  HRESULT RequestRange(int32_t, uint64_t p, uint64_t n) override {
    log.push_back("request " + std::to_string(p) + "+" + std::to_string(n));
    return S_OK;
  }
  HRESULT ReadAvailable(int32_t,
                        void* buffer,
                        uint64_t p,
                        uint64_t n,
                        uint32_t* c) override {
    log.push_back("available " + std::to_string(p) + "+" + std::to_string(n));
    *c = 3;
    byte_range at;
    if (backed) {
      *c = 0;
      // Only data that starts right at `p` counts: with 10 to 12 valid, asking for 5 bytes at 10
      // gives 3, while asking at 8 gives 0 because the first overlap starts later.
      if (valid.first_overlap(byte_range(p, n), &at) && at.position == p) {
        std::memcpy(buffer, content.data() + p, static_cast<size_t>(at.length));
        *c = static_cast<uint32_t>(at.length);
      }
    }
    return S_OK;
  }

  std::vector<std::string> log;
  std::vector<std::string> bytes;  // of each write, in order
  IFileIoSystemEvents* sink = nullptr;
  range_queue valid;
  bool open_fails = false;
  // Anything but S_OK also keeps a backed write out of `content` and `valid`.
  HRESULT write_answer = S_OK;
  // Backed: writes land in `content` and count as valid at once (the test
  // still makes the notices), and ReadAvailable reads them back.
  bool backed = false;
  std::string content;
};

}  // namespace fake

}  // namespace p2sp

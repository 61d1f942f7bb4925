// The download progress text the update service shows the client while its
// package comes in:
//
//   " 1.50MB/s，37.50%，剩余时间：1分5秒"
//
// a blank, the speed, "，", the share of the expected size fetched so far
// and, when the remaining time is known and not zero, "，剩余时间：" and the
// time in hours ("小时"), minutes ("分") and seconds ("秒"), each part only
// when it is not zero.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace zembra_update {

// "%.2fGB/s" at 1000 × 2^20 bytes per second and above, "%.2fMB/s" at
// 1000 × 1024 and above, "%.1fKB/s" at 1000 and above (of the speed divided
// by 2^30, 2^20 or 2^10 as a single-precision number), else "< 1KB/s".
std::u16string format_speed(uint64_t bytes_per_second);

// The time text of `seconds`; empty for 0 or less.
std::u16string remaining_time_text(int64_t seconds);

// The remaining seconds at `speed` bytes per second, or -1 (unknown) when
// the speed is 0; at most INT32_MAX.
int32_t remaining_seconds(uint64_t total, uint64_t downloaded, uint32_t speed);

// The whole progress text. `remaining` is -1 when unknown; the share is of
// `expected` (the size the version list gave), "100%" when downloaded equals
// it.
std::u16string progress_text(uint64_t downloaded,
                             uint32_t speed,
                             int32_t remaining,
                             int64_t expected);

}  // namespace zembra_update

// The weak rolling checksum of byte blocks (as in rsync) and the block size
// chosen for a file of a given size, shared by the engine and the download
// manager.
//
// The checksum packs two 16-bit running sums: s1, the sum of the bytes, in
// the low half and s2, the sum of the running s1 values, in the high half.
// Every byte counts as a signed 8-bit value (0xFF adds -1), so the values
// match those the service and older clients computed. Rolling the window on
// by one byte needs only the outgoing and incoming bytes, which is what makes
// a search for matching blocks at every offset affordable.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

// The weak checksum of `count` bytes at `bytes`.
uint32_t rolling_checksum(const void* bytes, size_t count);

// The checksum of a window of `window_length` bytes moved on by one byte:
// `outgoing` leaves at the front, `incoming` joins at the back.
uint32_t rolling_checksum_roll(uint32_t checksum,
                               uint32_t window_length,
                               uint8_t outgoing,
                               uint8_t incoming);

// The block size in bytes for a file of `file_size` bytes: the size itself
// below 256 KiB, then 256 KiB up to 128 MiB, 512 KiB up to 256 MiB, 1 MiB up
// to 512 MiB and 2 MiB beyond.
uint32_t choose_block_size(uint64_t file_size);

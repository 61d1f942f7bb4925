// The transfer window's readings of what the engine hands it
// (client/qui/views/detail_list/): a history row's stored time as text, the
// status JSON's texts and file count, a transfer's percent from its sizes,
// and the rows' order on every column. Times outside the calendar show
// none, counts and percents stay within their range with no overflow, and
// each column's order is a strict weak order over any three rows (the sort
// needs one).
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "client/qui/views/detail_list/detail_list_item.h"
#include "client/qui/views/detail_list/sync_details_list_panel.h"
#include "client/qui/views/detail_list/sync_history_list_item.h"
#include "fuzz/fuzz_input.h"
#include "platform/text/utf.h"

namespace {

qui::LvItem ReadRow(fuzz_input& in) {
  const int status = static_cast<int8_t>(in.byte());
  const std::u16string path = platform::utf8_to_utf16(in.text());
  const int64_t size = static_cast<int64_t>(in.u64());
  const uint64_t bits = in.u64();
  double percent = 0;
  std::memcpy(&percent, &bits, sizeof percent);
  const int64_t speed = static_cast<int64_t>(in.u64());
  qui::LvItem row;
  BuildTransferRowCells(status, path, size, percent, speed, &row.sub_items);
  // The percent cell as any text (a number the row's writer never makes).
  if (in.flag())
    row.sub_items[3].data_ = platform::utf8_to_utf16(in.text());
  return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_input in(data, size);
  switch (in.byte() % 4) {
    case 0: {
      const int64_t time = static_cast<int64_t>(in.u64());
      const std::u16string text = FormatHistoryTime(time);
      FUZZ_CHECK(text.empty() || (text[0] >= u'1' && text[0] <= u'9'));
      FUZZ_CHECK(text.size() < 32);
      break;
    }
    case 1: {
      const TransferStatusTexts texts =
          ParseTransferStatus(platform::utf8_to_utf16(in.rest()));
      FUZZ_CHECK(texts.file_count >= 0);
      break;
    }
    case 2: {
      const int64_t total = static_cast<int64_t>(in.u64());
      const int64_t transferred = static_cast<int64_t>(in.u64());
      const bool whole = in.flag();
      const double percent = TransferPercent(total, transferred, whole);
      FUZZ_CHECK(percent >= 0 && percent <= 100);
      FUZZ_CHECK(!whole || percent == std::floor(percent));
      break;
    }
    default: {
      const int column = in.byte() % 5;
      const int direction = in.flag() ? 2 : 1;
      const std::array<qui::LvItem, 3> rows = {ReadRow(in), ReadRow(in),
                                               ReadRow(in)};
      auto less = [&](size_t x, size_t y) {
        return TransferRowPrecedes(column, rows[x], rows[y], direction);
      };
      for (size_t x = 0; x < 3; ++x) {
        FUZZ_CHECK(!less(x, x));
        for (size_t y = 0; y < 3; ++y) {
          FUZZ_CHECK(!(less(x, y) && less(y, x)));
          for (size_t z = 0; z < 3; ++z) {
            if (less(x, y) && less(y, z))
              FUZZ_CHECK(less(x, z));
            const bool tie_xy = !less(x, y) && !less(y, x);
            const bool tie_yz = !less(y, z) && !less(z, y);
            if (tie_xy && tie_yz)
              FUZZ_CHECK(!less(x, z) && !less(z, x));
          }
        }
      }
      break;
    }
  }
  return 0;
}

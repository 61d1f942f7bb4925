// A web command's reply on any text, read as vcmd reads it, and the JSON
// reader beneath it. What the reader accepts is shallow enough to copy and
// write (both recurse per level), and writes as text that reads back to a
// value writing the same text.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "common/cmd/vcmd.h"
#include "fuzz/fuzz_input.h"

namespace {

// Reads what a typical command reads: a few typed members of DATA.
class reply_reader : public vcmd {
 public:
  reply_reader() : vcmd("fuzz") {}

 protected:
  int build_para(nlohmann::ordered_json&) override { return 0; }
  int parse_data(const nlohmann::json& data) override {
    auto count = data.find("count");
    if (count != data.end() && count->is_number_integer())
      count->get<int64_t>();
    auto list = data.find("list");
    if (list != data.end() && list->is_array()) {
      for (const nlohmann::json& item : *list)
        if (item.is_object() && item.contains("name") &&
            item["name"].is_string())
          item["name"].get_ref<const std::string&>();
    }
    return data.empty() ? 1 : 0;
  }
  void clear_fields() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nlohmann::json value = read_json(text);
  if (!value.is_discarded()) {
    nlohmann::json copy = value;
    FUZZ_CHECK(copy == value);
    const std::string written = value.dump();
    nlohmann::json again = read_json(written);
    FUZZ_CHECK(!again.is_discarded());
    FUZZ_CHECK(again.dump() == written);
  }
  reply_reader cmd;
  int32_t error = 0;
  cmd.decode(std::string(text), error);
  nlohmann::json kept = cmd.data();
  return 0;
}

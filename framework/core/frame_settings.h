// The framework's own readers of the host's settings and statistics services.
// They are not the plugins' reader classes of the same names: one pair per
// frame, made by the frame's start and deleted by its stop, kept in the frame
// registry.
//
// Thread-safety: the host's services are free-threaded, so both wrappers may
// be used from any thread while the frame runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ISetting;
struct IStatDat;

namespace framework {

namespace asyn_frame {

class setting {
 public:
  // Keeps one reference to the service (may be null).
  explicit setting(ISetting* service);
  ~setting();
  setting(const setting&) = delete;
  setting& operator=(const setting&) = delete;

  // The low 32 bits of the stored 64-bit number; the default when the value
  // is absent or there is no service.
  uint32_t get_number(std::string_view section,
                      std::string_view key,
                      uint32_t default_value) const;
  // True only for a stored value of 1; the default when absent.
  bool get_bool(std::string_view section,
                std::string_view key,
                bool default_value) const;
  // The stored text; the default when absent or there is no service.
  std::string get_string(std::string_view section,
                         std::string_view key,
                         std::string default_value) const;

 private:
  // False (leaving *value alone) when absent or there is no service.
  bool read_int64(std::string_view section,
                  std::string_view key,
                  int64_t* value) const;

  ISetting* service_;
};

class stat_data {
 public:
  // Keeps one reference to the service (may be null: every read then
  // answers its default and writes do nothing).
  explicit stat_data(IStatDat* service);
  ~stat_data();
  stat_data(const stat_data&) = delete;
  stat_data& operator=(const stat_data&) = delete;

  int64_t get_int64(std::string_view section,
                    std::string_view key,
                    int64_t default_value) const;
  void set_int64(std::string_view section, std::string_view key, int64_t value);

 private:
  IStatDat* service_;
};

}  // namespace asyn_frame

}  // namespace framework

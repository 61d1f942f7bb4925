// http_response: one HTTP exchange of a download pipe, owning its parsed
// header and its body reader (either may be absent) and the start of the
// byte range the pipe asked for. drop_data ends the body reader alone.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "p2sp/httpresponse_data.h"
#include "p2sp/httpresponse_header.h"

namespace p2sp {

class http_response {
 public:
  http_response(std::unique_ptr<httpresponse_header> header,
                std::unique_ptr<httpresponse_data> data,
                uint64_t requested_start)
      : header_(std::move(header)),
        data_(std::move(data)),
        requested_start_(requested_start) {}
  virtual ~http_response() = default;

  httpresponse_header* header() const { return header_.get(); }
  httpresponse_data* data() const { return data_.get(); }
  uint64_t requested_start() const { return requested_start_; }
  void drop_data() { data_.reset(); }

 private:
  std::unique_ptr<httpresponse_header> header_;
  std::unique_ptr<httpresponse_data> data_;
  uint64_t requested_start_;
};

}  // namespace p2sp

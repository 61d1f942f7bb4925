// A body reader's surroundings for tests and fuzz targets: a receive buffer
// on the in-memory frame, a socket device that records the reads asked of
// it, and a pipe that records what it is told and collects what it writes.
//
//   p2sp::body_test::bench b(4096);
//   auto r = b.make<p2sp::httpresponse_chunked_data>("5\r\nhel", 0);
//   int result = b.run(*r, {"lo\r\n0\r\n\r\n"}, {0, byte_range::open_length});
//   b.pipe.written;  // "hello"
//
// Thread-safety: one thread.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "p2sp/asyn_io_handler.h"
#include "p2sp/asyn_socket_device.h"
#include "p2sp/fake_frame_test_util.h"
#include "p2sp/httpresponse_data.h"

namespace p2sp {

namespace body_test {

class reading_device : public asyn_socket_device {
 public:
  HRESULT read(asyn_io_operation*, uint32_t length, uint32_t offset) override {
    reads.push_back({length, offset});
    return S_OK;
  }
  HRESULT write(asyn_io_operation*, uint32_t, uint32_t) override {
    return E_NOTIMPL;
  }
  HRESULT close() override { return S_OK; }
  HRESULT connect(const std::string&,
                  uint32_t,
                  asyn_io_operation*,
                  uint32_t) override {
    return E_NOTIMPL;
  }
  HRESULT set_receive_buffer(uint32_t) override { return E_NOTIMPL; }
  HRESULT set_timeout(uint32_t) override { return E_NOTIMPL; }
  bool local_address(sockaddr_in*) override { return false; }
  bool peer_address(sockaddr_in*) override { return false; }
  IAsynTcpSocket* socket() override { return nullptr; }

  struct read_call {
    uint32_t length, offset;
  };
  std::vector<read_call> reads;
};

class recording_pipe : public httpresponse_pipe {
 public:
  void count_received(uint32_t length) override {
    log.push_back("count " + std::to_string(length));
  }
  void raise_beyond_range(const byte_range& r) override {
    log.push_back("beyond " + text(r));
  }
  void raise_data_received(const byte_range& r) override {
    log.push_back("received " + text(r));
  }
  void write_data(const byte_range& segment,
                  const uint8_t* data,
                  const std::string& source_id) override {
    log.push_back("write " + text(segment) + " " + source_id);
    segments.push_back(segment);
    written.append(reinterpret_cast<const char*>(data), segment.length);
  }
  bool output_can_write() override { return writable; }
  void wait_for_output() override { log.push_back("wait"); }

  static std::string text(const byte_range& r) {
    return std::to_string(r.position) + "+" + std::to_string(r.length);
  }
  std::vector<std::string> log;
  std::vector<byte_range> segments;
  std::string written;
  bool writable = true;
};

class owner : public asyn_io_handler {
 public:
  void on_operation_complete(asyn_io_operation*) override {}
};

class bench {
 public:
  explicit bench(uint32_t buffer_size) : op(io.new_operation(buffer_size)) {}

  // A reader whose buffer starts with `first`.
  template <class Reader>
  std::unique_ptr<Reader> make(const std::string& first, uint64_t position) {
    const size_t n = std::min<size_t>(first.size(), op->buffer_size());
    if (n)
      std::memcpy(op->buffer(), first.data(), n);
    return std::make_unique<Reader>(op, &device, &pipe, &transfer, "src",
                                    position, static_cast<uint32_t>(n));
  }
  // Queues `pieces` behind those not delivered yet, then consumes; while
  // the reader asks for more, the next piece arrives (at most what the read
  // asked for). The last result; pieces not needed stay queued.
  int run(httpresponse_data& r,
          const std::vector<std::string>& pieces,
          const byte_range& requested) {
    pending.insert(pending.end(), pieces.begin(), pieces.end());
    int result = r.consume(requested);
    while (result == 0 && !r.paused() && !pending.empty() &&
           !device.reads.empty()) {
      const reading_device::read_call call = device.reads.back();
      std::string& piece = pending.front();
      const size_t n = std::min<size_t>(piece.size(), call.length);
      if (n)
        std::memcpy(op->buffer() + call.offset, piece.data(), n);
      piece.erase(0, n);
      if (piece.empty())
        pending.pop_front();
      r.append_received(static_cast<uint32_t>(n));
      result = r.consume(requested);
    }
    return result;
  }

  fake::frame frame;
  owner io;
  asyn_io_operation* op;
  reading_device device;
  recording_pipe pipe;
  httpresponse_transfer transfer;
  std::deque<std::string> pending;
};

}  // namespace body_test

}  // namespace p2sp

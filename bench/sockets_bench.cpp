// Loopback TCP throughput through the frame beside a plain blocking socket
// pair, and 4 MiB file writes and reads through the file helper thread.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/CAsynFrame.h"
#include "interfaces/framework_sockets.h"
#include "platform/com/object.h"
#include "platform/sync/event.h"
#include "platform/text/utf.h"

namespace {

constexpr uint32_t kBlock = 4u << 20;

class runner : public platform::com_object_root<IAsynMessageEvents> {
 public:
  HRESULT OnMessage(uint32_t, uintptr_t first, uintptr_t) override {
    (*reinterpret_cast<std::function<void()>*>(first))();
    return S_OK;
  }
  HRESULT OnMessageDiscarded(uint32_t, uintptr_t, uintptr_t) override {
    return S_OK;
  }
};

// Signals an event on every completion and keeps the last result.
class signal_sink : public platform::com_object_root<IAsynIoOperationEvents> {
 public:
  HRESULT OnComplete(IAsynIoOperation* op) override {
    op->GetResult(&error, &bytes);
    done.set();
    return S_OK;
  }
  platform::event done{platform::event::auto_reset};
  int32_t error = 0;
  uint32_t bytes = 0;
};

// A started frame and a way to run code on its thread.
struct bench_frame {
  bench_frame() {
    frame = platform::make_com_object<CAsynFrame>();
    frame->Start(0, nullptr, nullptr, 0);
    itf = static_cast<IAsynFrame3*>(frame.get());
    run_sink = platform::make_com_object<runner>();
    itf->AdviseMessage(run_sink.get());
  }
  ~bench_frame() {
    itf->UnadviseMessage(run_sink.get());
    frame->Stop();
  }
  void on_frame(std::function<void()> fn) {
    itf->SendMessage(run_sink.get(), 1, reinterpret_cast<uintptr_t>(&fn), 0);
  }
  platform::com_ptr<IAsynIoOperation> op(IAsynIoOperationEvents* sink,
                                         uint32_t n) {
    platform::com_ptr<IAsynIoOperation> o;
    itf->CreateAsynIoOperation(sink, o.put());
    o->AllocBuffer(n);
    o->SetIoRange(0, n);
    o->SetUserData(0);
    return o;
  }
  platform::com_ptr<CAsynFrame> frame;
  IAsynFrame* itf = nullptr;
  platform::com_ptr<runner> run_sink;
};

int loopback_listener(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(fd, 4);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

void drain(int fd, size_t n, std::vector<char>& buf) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, buf.data(), std::min(buf.size(), n - got), 0);
    if (r <= 0)
      return;
    got += static_cast<size_t>(r);
  }
}

// The frame's socket writes 4 MiB blocks (WriteAll); a plain socket reads
// them on the benchmark's thread.
void BM_FrameTcpWrite(benchmark::State& state) {
  bench_frame f;
  uint16_t port = 0;
  int lfd = loopback_listener(&port);
  auto sink = platform::make_com_object<signal_sink>();
  platform::com_ptr<IAsynTcpSocket> s;
  platform::com_ptr<IAsynIoOperation> co, wr;
  f.on_frame([&] {
    f.itf->CreateTcpSocket(s.put());
    co = f.op(sink.get(), 1);
    wr = f.op(sink.get(), kBlock);
    static_cast<IAsynTcpSocketFull*>(s.get())->Connect(co.get(), 9, "127.0.0.1",
                                                       port, 0);
  });
  int peer = accept(lfd, nullptr, nullptr);
  sink->done.wait();
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    f.on_frame([&] { s->WriteAll(wr.get()); });
    drain(peer, kBlock, buf);
    sink->done.wait();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
  f.on_frame([&] {
    s->Close();
    s.reset();
    co.reset();
    wr.reset();
  });
  close(peer);
  close(lfd);
}
BENCHMARK(BM_FrameTcpWrite)->UseRealTime()->MinTime(2.0);

// The same transfer between two plain blocking sockets.
void BM_PlainTcpWrite(benchmark::State& state) {
  uint16_t port = 0;
  int lfd = loopback_listener(&port);
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  int peer = accept(lfd, nullptr, nullptr);
  std::vector<char> block(kBlock, 'x'), buf(1 << 20);
  for (auto _ : state) {
    std::thread writer([&] {
      size_t sent = 0;
      while (sent < block.size()) {
        ssize_t n = send(c, block.data() + sent, block.size() - sent, 0);
        if (n <= 0)
          return;
        sent += static_cast<size_t>(n);
      }
    });
    drain(peer, kBlock, buf);
    writer.join();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
  close(c);
  close(peer);
  close(lfd);
}
BENCHMARK(BM_PlainTcpWrite)->UseRealTime()->MinTime(2.0);

// 4 MiB writes (then reads) through the file helper thread over a 256 MiB
// file; the writes end with a flush to the disk.
void file_bench(benchmark::State& state, bool write) {
  bench_frame f;
  auto dir = std::filesystem::path(
      std::getenv("BENCH_DIR")
          ? std::getenv("BENCH_DIR")
          : std::filesystem::temp_directory_path().string());
  std::u16string path = platform::utf8_to_utf16(
      (dir / ("asyn_file_bench_" + std::to_string(getpid()))).string());
  auto sink = platform::make_com_object<signal_sink>();
  platform::com_ptr<IAsynFile> file;
  platform::com_ptr<IAsynIoOperation> io, fl;
  f.on_frame([&] {
    f.itf->CreateFile(file.put());
    static_cast<IAsynFileFull*>(file.get())
        ->Open(static_cast<uint32_t>(path.size()), path.data(),
               asyn_file_generic_read | asyn_file_generic_write, 0,
               asyn_file_open_always, 0);
    io = f.op(sink.get(), kBlock);
    fl = f.op(sink.get(), 1);
    uint8_t* b = nullptr;
    io->GetBuffer(&b, nullptr);
    std::memset(b, 'f', kBlock);
  });
  const uint64_t span = 256ull << 20;
  uint64_t position = 0;
  for (auto _ : state) {
    f.on_frame([&] {
      io->SetFilePosition(static_cast<uint32_t>(position),
                          static_cast<uint32_t>(position >> 32));
      if (write)
        file->WriteAll(io.get());
      else
        file->ReadAll(io.get());
    });
    sink->done.wait();
    if (sink->error != 0) {
      state.SkipWithError("file transfer failed");
      break;
    }
    position = (position + kBlock) % span;
    if (write && position == 0) {
      f.on_frame(
          [&] { static_cast<IAsynFileFull*>(file.get())->Flush(fl.get()); });
      sink->done.wait();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
  f.on_frame([&] {
    file->Close();
    file.reset();
    io.reset();
    fl.reset();
  });
  if (!write)
    std::filesystem::remove(platform::utf16_to_utf8(path));
}

void BM_FileWrite4MiB(benchmark::State& state) {
  file_bench(state, true);
}
void BM_FileRead4MiB(benchmark::State& state) {
  file_bench(state, false);
}
BENCHMARK(BM_FileWrite4MiB)->UseRealTime()->Iterations(128);
BENCHMARK(BM_FileRead4MiB)->UseRealTime()->Iterations(128);

}  // namespace

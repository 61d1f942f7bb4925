// Loopback TCP throughput through the frame beside a plain blocking socket
// pair, TLS reads through the frame's TLS socket beside a plain blocking
// OpenSSL client, TLS writes through it in a request body's pieces, and 4 MiB file writes and reads through the file helper
// thread beside plain pwrite/pread, in the same run: on the benchmark's thread, and handed
// block by block to a worker thread (the helper's thread hops without the
// frame). Beside each rate stands the CPU time the whole process spent per
// GiB moved (every thread counted: the frame's, the file helper's, a
// baseline's writer).
//
// The file benchmarks write in BENCH_DIR (else the system's temporary folder),
// one file per benchmark, removed when it ends. Reads are measured from the
// disk: the file's cached pages are dropped before each pass.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/CAsynFrame.h"
#include "interfaces/framework_sockets.h"
#include "interfaces/framework_tls.h"
#include "platform/com/object.h"
#include "platform/sync/event.h"
#include "platform/text/utf.h"

namespace framework {

namespace {

constexpr uint32_t kBlock = 4u << 20;

// CPU seconds the process has used so far, all threads together.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Started where the measured loop starts; report() adds the counter
// "cpu_s_per_GiB": the process's CPU time over the GiB moved since.
class cpu_per_gib {
 public:
  cpu_per_gib() : start_(process_cpu_seconds()) {}
  void report(benchmark::State& state, uint64_t bytes) const {
    const double gib = static_cast<double>(bytes) / double(1ull << 30);
    if (gib > 0)
      state.counters["cpu_s_per_GiB"] = (process_cpu_seconds() - start_) / gib;
  }

 private:
  double start_;
};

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
    // Written once, as the baseline's block is: never-touched memory would
    // spare the frame the page faults the baseline pays.
    uint8_t* b = nullptr;
    wr->GetBuffer(&b, nullptr);
    std::memset(b, 'x', kBlock);
    const std::string host = "127.0.0.1";
    static_cast<IAsynTcpSocketFull*>(s.get())->Connect(
        co.get(), static_cast<uint32_t>(host.size()), host.data(), port, 0);
  });
  int peer = accept(lfd, nullptr, nullptr);
  sink->done.wait();
  std::vector<char> buf(1 << 20);
  cpu_per_gib cpu;
  for (auto _ : state) {
    f.on_frame([&] { s->WriteAll(wr.get()); });
    drain(peer, kBlock, buf);
    sink->done.wait();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
  cpu.report(state, uint64_t(state.iterations()) * kBlock);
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

// The same transfer between two plain blocking sockets. As with the frame, one
// thread that lives as long as the connection writes each block when handed
// it, while the benchmark's thread reads.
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
  platform::event go{platform::event::auto_reset};
  platform::event sent{platform::event::auto_reset};
  std::atomic<bool> stop{false}, failed{false};
  std::thread writer([&] {
    for (;;) {
      go.wait();
      if (stop)
        return;
      size_t done = 0;
      while (done < block.size()) {
        ssize_t n = send(c, block.data() + done, block.size() - done, 0);
        if (n <= 0) {
          failed = true;
          break;
        }
        done += static_cast<size_t>(n);
      }
      sent.set();
    }
  });
  cpu_per_gib cpu;
  for (auto _ : state) {
    go.set();
    drain(peer, kBlock, buf);
    sent.wait();
    if (failed) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
  cpu.report(state, uint64_t(state.iterations()) * kBlock);
  stop = true;
  go.set();
  writer.join();
  close(c);
  close(peer);
  close(lfd);
}
BENCHMARK(BM_PlainTcpWrite)->UseRealTime()->MinTime(2.0);

// TLS reads: a TLS server on its own thread (OpenSSL, blocking) writes 4 MiB
// blocks in records of 16 KiB; the frame's TLS socket reads them with reads
// of 128 KiB, the next read started from the last one's completion on the
// frame thread, as the download's data pipe reads an answer's body. The
// baseline is a plain blocking OpenSSL client reading the same blocks with
// the same read size on the benchmark's thread (as curl reads). Besides the
// process's CPU per GiB, "reader_cpu_s_per_GiB" is the reading thread's own:
// the frame thread's, or the baseline's.
struct tls_key_and_cert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~tls_key_and_cert() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

void tls_bench_cert(tls_key_and_cert& out,
                    const char* san,
                    tls_key_and_cert* issuer) {
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), issuer ? 2 : 1);
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 86400);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME_add_entry_by_txt(
      X509_get_subject_name(out.cert), "CN", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>(issuer ? "server" : "bench CA"),
      -1, -1, 0);
  X509* signer = issuer ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(signer));
  auto add = [&](int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, signer, out.cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, const_cast<char*>(value));
    if (ext) {
      X509_add_ext(out.cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
  };
  if (!issuer) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
    add(NID_subject_key_identifier, "hash");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    add(NID_subject_alt_name, san);
    add(NID_authority_key_identifier, "keyid:always");
  }
  X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
}

// One CA for the process (the frame keeps its TLS context, with the trust
// it loaded, for the process's life): its certificate goes to a PEM file that
// SSL_CERT_FILE names, since the frame's TLS sockets trust the system's
// default paths here.
struct tls_bench_ca {
  tls_bench_ca() {
    tls_bench_cert(ca, "", nullptr);
    tls_bench_cert(leaf, "IP:127.0.0.1", &ca);
    file = (std::filesystem::temp_directory_path() /
            ("sockets_bench_ca_" + std::to_string(getpid()) + ".pem"))
               .string();
    FILE* f = std::fopen(file.c_str(), "w");
    if (f) {
      PEM_write_X509(f, ca.cert);
      std::fclose(f);
    }
    setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  ~tls_bench_ca() { std::remove(file.c_str()); }
  tls_key_and_cert ca, leaf;
  std::string file;
};

tls_bench_ca& bench_ca() {
  static tls_bench_ca instance;
  return instance;
}

// The server: one connection, a 4 MiB block for each go(): written in
// records of 16 KiB, or (`reads`) read with reads of 128 KiB, and done()
// set once it is in.
class tls_bench_server {
 public:
  explicit tls_bench_server(bool reads = false) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, bench_ca().leaf.cert);
    SSL_CTX_use_PrivateKey(ctx_, bench_ca().leaf.key);
    listener_ = loopback_listener(&port_);
    std::vector<char> block(kBlock, 'x');
    thread_ = std::thread([this, block, reads] {
      int fd = accept(listener_, nullptr, nullptr);
      SSL* ssl = fd >= 0 ? SSL_new(ctx_) : nullptr;
      if (ssl) {
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1)
          failed_ = true;
      }
      for (;;) {
        go_.wait();
        if (stop_ || failed_ || !ssl)
          break;
        if (reads) {
          std::vector<char> in(131072);
          size_t got = 0;
          while (got < block.size()) {
            const int n = SSL_read(ssl, in.data(), static_cast<int>(in.size()));
            if (n <= 0) {
              failed_ = true;
              break;
            }
            got += static_cast<size_t>(n);
          }
          done_.set();
          continue;
        }
        for (size_t at = 0; at < block.size(); at += 16384) {
          if (SSL_write(ssl, block.data() + at, 16384) != 16384) {
            failed_ = true;
            break;
          }
        }
      }
      if (ssl)
        SSL_free(ssl);
      if (fd >= 0)
        close(fd);
    });
  }
  ~tls_bench_server() {
    stop_ = true;
    go_.set();
    // A server still in accept ends when the listener goes.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return port_; }
  const std::string& ca_file() const { return bench_ca().file; }
  void go() { go_.set(); }
  // A reading server: waits until the block is in; false after a minute
  // without it.
  bool wait_done() { return done_.wait(60000); }
  bool failed() const { return failed_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  platform::event go_{platform::event::auto_reset};
  platform::event done_{platform::event::auto_reset};
  std::atomic<bool> stop_{false}, failed_{false};
  std::thread thread_;
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr uint32_t kTlsRead = 131073;

// Moves a block over the frame's TLS socket, each transfer started by the
// last completion: reads until a block has come, or (a writer) sends it in
// pieces of `piece` bytes with WriteAll.
class tls_block_sink
    : public platform::com_object_root<IAsynIoOperationEvents> {
 public:
  explicit tls_block_sink(uint32_t piece = 0) : piece_(piece) {}
  HRESULT OnComplete(IAsynIoOperation* op) override {
    int32_t error = 0;
    uint32_t bytes = 0;
    op->GetResult(&error, &bytes);
    if (error != 0 || bytes == 0) {
      failed = true;
      done.set();
      return S_OK;
    }
    moved += bytes;
    if (moved >= kBlock) {
      done.set();
      return S_OK;
    }
    HRESULT next = S_OK;
    if (piece_ == 0) {
      next = socket->Read(op);
    } else {
      op->SetIoRange(0, static_cast<uint32_t>(
                            std::min<uint64_t>(piece_, kBlock - moved)));
      next = socket->WriteAll(op);
    }
    if (FAILED(next)) {
      failed = true;
      done.set();
    }
    return S_OK;
  }
  IAsynTcpSocket* socket = nullptr;  // frame thread
  uint64_t moved = 0;                // frame thread; read after done
  bool failed = false;
  platform::event done{platform::event::auto_reset};

 private:
  const uint32_t piece_;  // 0: a reader
};

// The figures of a TLS read benchmark: the bytes read, the process's CPU
// per GiB and the reading thread's ("reader_cpu_s_per_GiB").
void report_tls_reads(benchmark::State& state,
                      const cpu_per_gib& cpu,
                      double reader_cpu_s) {
  const uint64_t bytes = uint64_t(state.iterations()) * kBlock;
  state.SetBytesProcessed(int64_t(bytes));
  cpu.report(state, bytes);
  state.counters["reader_cpu_s_per_GiB"] =
      reader_cpu_s / (static_cast<double>(bytes) / double(1ull << 30));
}

void BM_FrameTlsRead(benchmark::State& state) {
  tls_bench_server server;
  bench_frame f;
  auto connected = platform::make_com_object<signal_sink>();
  auto reads = platform::make_com_object<tls_block_sink>();
  platform::com_ptr<IAsynTcpSocket> tcp;
  platform::com_ptr<IAsynSSLSocket> s;
  platform::com_ptr<IAsynIoOperation> co, rd;
  f.on_frame([&] {
    f.itf->CreateTcpSocket(tcp.put());
    f.itf->CreateSSLSocket(tcp.get(), s.put());
    co = f.op(connected.get(), 1);
    rd = f.op(reads.get(), kTlsRead);
    reads->socket = s.get();
    const std::string host = "127.0.0.1";
    static_cast<IAsynSSLSocketFull*>(s.get())->Connect(
        co.get(), static_cast<uint32_t>(host.size()), host.data(),
        server.port(), 0);
  });
  connected->done.wait();
  if (connected->error != 0) {
    state.SkipWithError("TLS handshake failed");
  } else {
    double frame_cpu = 0;
    cpu_per_gib cpu;
    for (auto _ : state) {
      f.on_frame([&] {
        reads->moved = 0;
        const double before = thread_cpu_seconds();
        server.go();
        if (FAILED(s->Read(rd.get())))
          reads->failed = true;
        frame_cpu -= before;
      });
      if (!reads->failed)
        reads->done.wait();
      f.on_frame([&] { frame_cpu += thread_cpu_seconds(); });
      if (reads->failed || server.failed()) {
        state.SkipWithError("TLS read failed");
        break;
      }
    }
    report_tls_reads(state, cpu, frame_cpu);
  }
  f.on_frame([&] {
    if (s)
      s->Close();
    reads->socket = nullptr;
    s.reset();
    tcp.reset();
    co.reset();
    rd.reset();
  });
}
BENCHMARK(BM_FrameTlsRead)->UseRealTime()->MinTime(2.0);

void BM_PlainTlsRead(benchmark::State& state) {
  tls_bench_server server;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, server.ca_file().c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, c);
  SSL_set1_host(ssl, "127.0.0.1");
  if (SSL_connect(ssl) != 1) {
    state.SkipWithError("TLS handshake failed");
  } else {
    std::vector<char> buf(kTlsRead);
    const double before = thread_cpu_seconds();
    cpu_per_gib cpu;
    for (auto _ : state) {
      server.go();
      uint64_t got = 0;
      while (got < kBlock) {
        const int n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
        if (n <= 0)
          break;
        got += static_cast<uint64_t>(n);
      }
      if (got < kBlock) {
        state.SkipWithError("TLS read failed");
        break;
      }
    }
    report_tls_reads(state, cpu, thread_cpu_seconds() - before);
  }
  SSL_free(ssl);
  close(c);
  SSL_CTX_free(ctx);
}
BENCHMARK(BM_PlainTlsRead)->UseRealTime()->MinTime(2.0);

// TLS writes: the frame's TLS socket sends 4 MiB blocks in pieces of 64 KiB,
// each piece with WriteAll and the next one started from its completion on
// the frame thread, as a storage request's body goes out (an upload chunk);
// a TLS server on its own thread (OpenSSL, blocking) reads them. Besides
// the process's CPU per GiB (the server's reads among it),
// "writer_cpu_s_per_GiB" is the frame thread's own.
constexpr uint32_t kTlsPiece = 65535;

void BM_FrameTlsWrite(benchmark::State& state) {
  tls_bench_server server(true);
  bench_frame f;
  auto connected = platform::make_com_object<signal_sink>();
  auto writes = platform::make_com_object<tls_block_sink>(kTlsPiece);
  platform::com_ptr<IAsynTcpSocket> tcp;
  platform::com_ptr<IAsynSSLSocket> s;
  platform::com_ptr<IAsynIoOperation> co, wr;
  f.on_frame([&] {
    f.itf->CreateTcpSocket(tcp.put());
    f.itf->CreateSSLSocket(tcp.get(), s.put());
    co = f.op(connected.get(), 1);
    wr = f.op(writes.get(), kTlsPiece);
    uint8_t* buffer = nullptr;
    wr->GetBuffer(&buffer, nullptr);
    std::memset(buffer, 'x', kTlsPiece);
    writes->socket = s.get();
    const std::string host = "127.0.0.1";
    static_cast<IAsynSSLSocketFull*>(s.get())->Connect(
        co.get(), static_cast<uint32_t>(host.size()), host.data(),
        server.port(), 0);
  });
  connected->done.wait();
  if (connected->error != 0) {
    state.SkipWithError("TLS handshake failed");
  } else {
    double frame_cpu = 0;
    cpu_per_gib cpu;
    for (auto _ : state) {
      server.go();
      f.on_frame([&] {
        writes->moved = 0;
        frame_cpu -= thread_cpu_seconds();
        wr->SetIoRange(0, kTlsPiece);
        if (FAILED(s->WriteAll(wr.get()))) {
          writes->failed = true;
          writes->done.set();
        }
      });
      // The block is in at the server and its last write has completed.
      bool failed = !writes->done.wait(60000) || !server.wait_done();
      f.on_frame([&] {
        frame_cpu += thread_cpu_seconds();
        failed = failed || writes->failed;
      });
      if (failed || server.failed()) {
        state.SkipWithError("TLS write failed");
        break;
      }
    }
    const uint64_t bytes = uint64_t(state.iterations()) * kBlock;
    state.SetBytesProcessed(int64_t(bytes));
    cpu.report(state, bytes);
    state.counters["writer_cpu_s_per_GiB"] =
        frame_cpu / (static_cast<double>(bytes) / double(1ull << 30));
  }
  f.on_frame([&] {
    if (s)
      s->Close();
    writes->socket = nullptr;
    s.reset();
    tcp.reset();
    co.reset();
    wr.reset();
  });
}
BENCHMARK(BM_FrameTlsWrite)->UseRealTime()->MinTime(2.0);

// Each iteration of a file benchmark is one pass of 4 MiB blocks over one
// span of a file: a write pass ends with a flush to the disk; before a read
// pass, with the clock stopped, the file's cached pages are dropped.
constexpr uint64_t kSpan = 256ull << 20;

// A file of one benchmark's own in BENCH_DIR (else the temporary folder),
// removed however the benchmark ends.
struct scratch_file {
  explicit scratch_file(const char* name) {
    const char* dir = std::getenv("BENCH_DIR");
    path = (std::filesystem::path(
                dir ? dir : std::filesystem::temp_directory_path().string()) /
            (std::string(name) + "_" + std::to_string(getpid())))
               .string();
  }
  ~scratch_file() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::string path;
};

// Writes what is cached of the file to the disk and asks the kernel to drop
// those pages, so that the next reads go to the disk.
bool drop_cached_pages(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool ok = fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(fd);
  return ok;
}

// A span's worth of page cache written into a scratch file and freed again,
// untimed, before each file benchmark. Without it the first file benchmark of
// a process, whichever it was, paid about 0.4 CPU s per GiB more than those
// after it, all in the kernel's copies into fresh page-cache pages (on the
// virtual machines this was measured on, most likely the first touch of memory
// the guest's balloon driver had handed back to the host); the pages freed here
// are those the measured passes then use.
void warm_page_cache() {
  scratch_file warm("zembra_warm");
  int fd =
      open(warm.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  std::vector<char> block(kBlock, 'w');
  for (uint64_t at = 0; at < kSpan; at += kBlock)
    if (pwrite(fd, block.data(), kBlock, static_cast<off_t>(at)) != kBlock)
      break;
  close(fd);
}

// The whole span written with plain writes, for a read benchmark to read.
bool fill_span(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  std::vector<char> block(kBlock, 'f');
  bool ok = true;
  for (uint64_t at = 0; ok && at < kSpan; at += kBlock)
    ok = pwrite(fd, block.data(), kBlock, static_cast<off_t>(at)) == kBlock;
  close(fd);
  return ok;
}

// Before a read pass, with the clock stopped: the pages the last pass (or
// the filling) brought in are dropped.
bool drop_before_pass(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  bool ok = drop_cached_pages(path);
  state.ResumeTiming();
  return ok;
}

// One pass through the frame's file, run on the frame thread as the frame's
// callers run their transfers: each block's completion starts the next one
// (WriteAll or ReadAll on the helper thread), a write pass ends with Flush,
// and the benchmark's thread only waits for the end of the pass.
class file_pass : public platform::com_object_root<IAsynIoOperationEvents> {
 public:
  // Frame thread. The objects outlive the pass.
  void start(IAsynFile* file,
             IAsynIoOperation* io,
             IAsynIoOperation* flush,
             bool write) {
    file_ = file;
    io_ = io;
    flush_ = flush;
    write_ = write;
    position_ = 0;
    failed_ = false;
    next();
  }
  HRESULT OnComplete(IAsynIoOperation* op) override {
    int32_t error = 0;
    uint32_t bytes = 0;
    op->GetResult(&error, &bytes);
    if (op == flush_) {
      end(error != 0);
    } else if (error != 0 || bytes != kBlock) {
      end(true);
    } else if ((position_ += kBlock) < kSpan) {
      next();
    } else if (!write_) {
      end(false);
    } else if (FAILED(static_cast<IAsynFileFull*>(file_)->Flush(flush_))) {
      end(true);
    }
    return S_OK;
  }
  // Waits for the pass; false when a transfer or the flush failed.
  bool wait() {
    done_.wait();
    return !failed_;
  }

 private:
  void next() {
    io_->SetFilePosition(static_cast<uint32_t>(position_),
                         static_cast<uint32_t>(position_ >> 32));
    HRESULT hr = write_ ? file_->WriteAll(io_) : file_->ReadAll(io_);
    if (FAILED(hr))
      end(true);
  }
  // The event orders failed_ before the benchmark thread's read of it.
  void end(bool failed) {
    failed_ = failed;
    done_.set();
  }

  IAsynFile* file_ = nullptr;
  IAsynIoOperation* io_ = nullptr;
  IAsynIoOperation* flush_ = nullptr;
  bool write_ = false;
  uint64_t position_ = 0;
  bool failed_ = false;
  platform::event done_{platform::event::auto_reset};
};

// Through the frame's file and its helper thread.
void file_bench(benchmark::State& state, bool write) {
  scratch_file scratch(write ? "zembra_frame_write" : "zembra_frame_read");
  if (!write && !fill_span(scratch.path)) {
    state.SkipWithError("could not prepare the file");
    return;
  }
  bench_frame f;
  std::u16string path = platform::utf8_to_utf16(scratch.path);
  auto pass = platform::make_com_object<file_pass>();
  platform::com_ptr<IAsynFile> file;
  platform::com_ptr<IAsynIoOperation> io, fl;
  f.on_frame([&] {
    f.itf->CreateFile(file.put());
    static_cast<IAsynFileFull*>(file.get())
        ->Open(static_cast<uint32_t>(path.size()), path.data(),
               asyn_file_generic_read | asyn_file_generic_write, 0,
               asyn_file_open_always, 0);
    io = f.op(pass.get(), kBlock);
    fl = f.op(pass.get(), 1);
    // Written once, as the baseline's block is.
    uint8_t* b = nullptr;
    io->GetBuffer(&b, nullptr);
    std::memset(b, 'f', kBlock);
  });
  warm_page_cache();
  cpu_per_gib cpu;
  for (auto _ : state) {
    if (!write && !drop_before_pass(state, scratch.path)) {
      state.SkipWithError("could not drop the cached pages");
      break;
    }
    f.on_frame([&] { pass->start(file.get(), io.get(), fl.get(), write); });
    if (!pass->wait()) {
      state.SkipWithError("file transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSpan));
  cpu.report(state, uint64_t(state.iterations()) * kSpan);
  f.on_frame([&] {
    file->Close();
    file.reset();
    io.reset();
    fl.reset();
  });
}

// The same passes with plain pwrite/pread (and fsync). `handed`: each block
// is handed to one worker thread that lives as long as the file, and the
// benchmark's thread waits for it, so the blocks cross threads as through the
// helper but without the frame; otherwise the benchmark's thread does all.
void plain_file_bench(benchmark::State& state, bool write, bool handed) {
  scratch_file scratch(write ? "zembra_plain_write" : "zembra_plain_read");
  if (!write && !fill_span(scratch.path)) {
    state.SkipWithError("could not prepare the file");
    return;
  }
  int fd = open(scratch.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("could not open the file");
    return;
  }
  std::vector<char> block(kBlock, 'f');
  auto transfer = [&](uint64_t at) {
    ssize_t n = write ? pwrite(fd, block.data(), kBlock, off_t(at))
                      : pread(fd, block.data(), kBlock, off_t(at));
    return n == static_cast<ssize_t>(kBlock);
  };
  platform::event go{platform::event::auto_reset};
  platform::event moved{platform::event::auto_reset};
  uint64_t handed_at = 0;  // written before go, read after it
  bool handed_ok = false;  // written before moved, read after it
  std::atomic<bool> stop{false};
  std::thread worker;
  if (handed) {
    worker = std::thread([&] {
      for (;;) {
        go.wait();
        if (stop)
          return;
        handed_ok = transfer(handed_at);
        moved.set();
      }
    });
  }
  warm_page_cache();
  cpu_per_gib cpu;
  for (auto _ : state) {
    if (!write && !drop_before_pass(state, scratch.path)) {
      state.SkipWithError("could not drop the cached pages");
      break;
    }
    bool ok = true;
    for (uint64_t at = 0; ok && at < kSpan; at += kBlock) {
      if (handed) {
        handed_at = at;
        go.set();
        moved.wait();
        ok = handed_ok;
      } else {
        ok = transfer(at);
      }
    }
    if (ok && write)
      ok = fsync(fd) == 0;
    if (!ok) {
      state.SkipWithError("file transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSpan));
  cpu.report(state, uint64_t(state.iterations()) * kSpan);
  if (handed) {
    stop = true;
    go.set();
    worker.join();
  }
  close(fd);
}

void BM_FileWrite4MiB(benchmark::State& state) {
  file_bench(state, true);
}
void BM_PlainFileWrite4MiB(benchmark::State& state) {
  plain_file_bench(state, true, false);
}
void BM_HandedFileWrite4MiB(benchmark::State& state) {
  plain_file_bench(state, true, true);
}
void BM_FileRead4MiB(benchmark::State& state) {
  file_bench(state, false);
}
void BM_PlainFileRead4MiB(benchmark::State& state) {
  plain_file_bench(state, false, false);
}
void BM_HandedFileRead4MiB(benchmark::State& state) {
  plain_file_bench(state, false, true);
}
// Two passes (512 MiB) per run, five runs each: the load of a shared machine
// moves single runs by a third and more; compare the medians (and pass
// --benchmark_enable_random_interleaving=true so that each pair sees the same
// load).
BENCHMARK(BM_FileWrite4MiB)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_PlainFileWrite4MiB)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_HandedFileWrite4MiB)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_FileRead4MiB)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_PlainFileRead4MiB)->UseRealTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_HandedFileRead4MiB)->UseRealTime()->Iterations(2)->Repetitions(5);

}  // namespace

}  // namespace framework

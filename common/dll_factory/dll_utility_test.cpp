/*
 * Exercises the plugin utilities through their public header, on the edges where a result changes:
 * unit switches, field carries, malformed addresses, stream ends and output caps. Tables of inputs
 * and expected results drive the text, time, address and file-name checks. The gzip cases feed
 * packed bytes back through the inflater, and the GUID cases use a forked child to show that
 * random bytes are not shared between processes.
 */
#include "common/dll_factory/dll_utility.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <set>
#include <string>

#include "platform/text/utf.h"

namespace dll_factory {

namespace {

std::string narrow(const std::u16string& s) {
  return platform::utf16_to_utf8(s);
}

// Units switch at 1000 of the smaller one, but the divisors are powers of 1024, so a value just
// past a switch reads below one: 1000 / 1024 = 0.977 gives "0.98 KB". The speed text keeps one
// decimal in the KB range, so the same value reads "1.0 KB/s" there.
TEST(DllUtility, SizeAndSpeedTexts) {
  struct {
    uint64_t value;
    const char* size;
    const char* speed;
  } cases[] = {
      {0, "0 B", "< 1 KB/s"},
      {999, "999 B", "< 1 KB/s"},
      {1000, "0.98 KB", "1.0 KB/s"},
      {1024, "1.00 KB", "1.0 KB/s"},
      {1023999, "1000.00 KB", "1000.0 KB/s"},
      {1000ull * 1024, "0.98 MB", "0.98 MB/s"},
      {1000ull * 1024 * 1024, "0.98 GB", "0.98 GB/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(narrow(format_size(c.value)), c.size) << c.value;
    EXPECT_EQ(narrow(format_speed(c.value)), c.speed) << c.value;
  }
}

TEST(DllUtility, SplitSecondsPrivateAddressesAndImageNames) {
  // Both sides of each carry, then all three fields at once: 3725 = 1 * 3600 + 2 * 60 + 5.
  struct {
    uint32_t in, h, m, s;
  } times[] = {{59, 0, 0, 59},
               {60, 0, 1, 0},
               {3599, 0, 59, 59},
               {3600, 1, 0, 0},
               {3725, 1, 2, 5}};
  for (const auto& t : times) {
    split_time r = split_seconds(t.in);
    EXPECT_EQ(r.hours, t.h) << t.in;
    EXPECT_EQ(r.minutes, t.m) << t.in;
    EXPECT_EQ(r.seconds, t.s) << t.in;
  }
  struct {
    const char* address;
    bool is_private;
  } addresses[] = {{"10.1.2.3", true},     {"172.16.0.1", true},
                   {"172.31.255.1", true}, {"172.32.0.1", false},
                   {"192.168.1.1", true},  {"192.169.1.1", false},
                   {"8.8.8.8", false},     {"10.1.2", false},
                   {"10.1.2.3x", false},   {"", false}};
  for (const auto& a : addresses)
    EXPECT_EQ(is_private_ipv4(a.address), a.is_private) << a.address;
  // The folder part is cut off before the last dot is sought, so "/a.png/b" has no extension, and
  // "a.bmp.txt" counts as .txt.
  struct {
    const char16_t* path;
    bool image;
  } names[] = {{u"/a/b.JPG", true},  {u"x.jpeg", true},    {u"x.gif", true},
               {u"x.tiff", false},   {u"/a.png/b", false}, {u"noext", false},
               {u"a.bmp.txt", false}};
  for (const auto& n : names)
    EXPECT_EQ(is_image_extension(n.path), n.image) << narrow(n.path);
}

TEST(DllUtility, GzipRoundTripsAndRejectsTruncation) {
  const std::string input = "hello hello hello hello, zembra";
  std::string packed;
  ASSERT_EQ(gzip_compress(input.data(), input.size(), &packed), 0);
  const unsigned char header[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 2, 0xFF};
  EXPECT_EQ(packed.substr(0, 10),
            std::string(reinterpret_cast<const char*>(header), 10));
  std::string unpacked;
  ASSERT_EQ(gzip_decompress(packed.data(), packed.size(), &unpacked), 0);
  EXPECT_EQ(unpacked, input);
  // A zlib stream reads too.
  unsigned char zbuf[256];
  // In and out: the room in zbuf before the call, the length of the stream after it.
  uLongf zlen = sizeof(zbuf);
  ASSERT_EQ(compress(zbuf, &zlen, reinterpret_cast<const Bytef*>(input.data()),
                     input.size()),
            Z_OK);
  ASSERT_EQ(gzip_decompress(zbuf, zlen, &unpacked), 0);
  EXPECT_EQ(unpacked, input);
  // Cut short: a data error.
  EXPECT_EQ(gzip_decompress(packed.data(), packed.size() / 2, &unpacked), -3);
  // A body of more than one 1024-byte step.
  std::string big(100000, 'z');
  // The run packs to far less than 2048 bytes, so the inflater's result starts at its 4096-byte
  // minimum and must double five times, to 131072, before 100000 bytes fit.
  ASSERT_EQ(gzip_compress(big.data(), big.size(), &packed), 0);
  ASSERT_EQ(gzip_decompress(packed.data(), packed.size(), &unpacked), 0);
  EXPECT_EQ(unpacked, big);
  // Capped: exactly the cap inflates; one byte less refuses and leaves the
  // output alone.
  unpacked.clear();
  // The text was cleared so that a match proves this call wrote it. The last growth is clipped
  // from 131072 to the cap of 100000, which is just enough.
  ASSERT_EQ(
      gzip_decompress(packed.data(), packed.size(), &unpacked, big.size()), 0);
  EXPECT_EQ(unpacked, big);
  // With 99999 bytes full, the last 'z' lands in the one-byte probe, which turns the result into
  // the buffer error. The text from the call before must survive.
  EXPECT_EQ(
      gzip_decompress(packed.data(), packed.size(), &unpacked, big.size() - 1),
      -5);
  EXPECT_EQ(unpacked, big);
}

TEST(DllUtility, GzipPackerGivesTheSameMembersAsGzipCompress) {
  gzip_packer packer;
  // One packer takes all four, so each buffer after the first goes through deflateReset. The empty
  // and the long buffer sit between short ones to show that neither leaves state behind in the
  // next member.
  for (const std::string& input :
       {std::string("first buffer, first buffer"), std::string(),
        std::string(70000, 'q'), std::string("third")}) {
    std::string once, reused, unpacked;
    ASSERT_EQ(gzip_compress(input.data(), input.size(), &once), 0);
    ASSERT_EQ(packer.pack(input.data(), input.size(), &reused), 0);
    EXPECT_EQ(once, reused);
    ASSERT_EQ(gzip_decompress(reused.data(), reused.size(), &unpacked), 0);
    EXPECT_EQ(unpacked, input);
  }
}

TEST(DllUtility, DigestsAndGuids) {
  // The length is given because the sixth digest byte is zero, where a plain C string would end.
  EXPECT_EQ(md5_digest_of(""),
            std::string("\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04\xe9\x80\x09\x98"
                        "\xec\xf8\x42\x7e",
                        16));
  std::string a = new_guid_bytes(), b = new_guid_bytes();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
}

// GUIDs come from a reserve of the kernel's random bytes: many in a row are
// all different version-4 GUIDs, and a child process does not hand out the
// bytes its parent holds in reserve.
TEST(DllUtility, GuidsInARowAndInAChildAreAllDifferent) {
  std::set<std::string> seen;
  // A 512-byte reserve holds 32 GUIDs, so 1000 of them cross many refills as well as the steps
  // within one reserve.
  for (int i = 0; i < 1000; ++i) {
    const std::string g = new_guid_bytes();
    ASSERT_EQ(g.size(), 16u);
    EXPECT_EQ(static_cast<unsigned char>(g[7]) & 0xF0, 0x40);
    EXPECT_EQ(static_cast<unsigned char>(g[8]) & 0xC0, 0x80);
    EXPECT_TRUE(seen.insert(g).second) << "GUID " << i << " repeated";
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The fork comes while the parent's reserve is partly used, so the child inherits a copy of the
  // unused bytes. Only the generation counted up by the fork handler makes it drop them.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string g = new_guid_bytes();
    const bool written = write(fds[1], g.data(), g.size()) == 16;
    // _exit keeps the child from running the test runner's exit handlers or flushing output
    // buffers copied from the parent; its status tells whether the write was whole.
    _exit(written ? 0 : 1);
  }
  // With the parent's write end closed, the read below meets end of file instead of blocking if
  // the child dies before it writes.
  close(fds[1]);
  std::string from_child(16, '\0');
  EXPECT_EQ(read(fds[0], from_child.data(), 16), 16);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's next GUID comes from the bytes the child had copied, so it is what a child
  // reusing them would have sent. The set alone would miss that, since it holds only GUIDs made
  // before the fork.
  const std::string next = new_guid_bytes();
  EXPECT_NE(from_child, next);
  EXPECT_EQ(seen.count(from_child), 0u);
}

}  // namespace

}  // namespace dll_factory

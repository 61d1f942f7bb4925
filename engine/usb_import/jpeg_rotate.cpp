/*
 * Finds a JPEG's orientation with its own segment and directory parser, reads the text fields
 * through libexif, and leaves the pixel work to a child process. Both path-based entries take
 * g_rotate_lock and go through read_picture, which checks the path, loads the bytes and has
 * read_jpeg_header fill the info. A picture that needs turning goes on to auto_rotate, which
 * builds a finished copy beside it and changes the picture itself only by the closing rename. The
 * stat result taken before reading travels along, so that the copy can be given the old mode and
 * time.
 */
#include "engine/usb_import/jpeg_rotate.h"

#include <fcntl.h>
#include <libexif/exif-data.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/log/log.h"
#include "platform/process/process.h"

namespace engine {

namespace {

// Paths of this many characters or more are refused, as the import's other
// path checks do.
constexpr size_t kMaxPathChars = 259;

// The reader's state is one picture at a time.
std::mutex g_rotate_lock;

// Atomic because set_rotation_time_limit stores it without taking g_rotate_lock. It is loaded once
// for each program run, so a change does not affect a wait already going on.
std::atomic<int64_t> g_time_limit_ms{120000};

// The Exif fields may be filled although is_jpeg is false, when the walk breaks off after the Exif
// segment; test is_jpeg first.
struct jpeg_layout {
  bool is_jpeg = false;
  size_t exif_begin = 0;  // of the APP1 payload ("Exif\0\0" onward)
  size_t exif_size = 0;   // 0 when there is none
};

uint16_t be16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint16_t get16(const unsigned char* p, bool little) {
  return little ? static_cast<uint16_t>(p[1] << 8 | p[0]) : be16(p);
}

// The bytes are widened before shifting because a byte of 0x80 or more, promoted to int, would
// overflow when shifted by 24. The caller must have checked that four bytes are there.
uint32_t get32(const unsigned char* p, bool little) {
  return little ? (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 |
                   uint32_t{p[1]} << 8 | p[0])
                : (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                   uint32_t{p[2]} << 8 | p[3]);
}

// Walks the segments from the start-of-image marker to the start of scan.
jpeg_layout walk_segments(std::string_view bytes) {
  jpeg_layout layout;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  if (size < 4 || b[0] != 0xFF || b[1] != 0xD8)
    return layout;
  size_t pos = 2;
  while (pos < size) {
    if (b[pos] != 0xFF)
      return layout;
    while (pos < size && b[pos] == 0xFF)
      ++pos;  // fill bytes
    if (pos >= size)
      return layout;
    const unsigned char marker = b[pos++];
    if (marker == 0xDA) {
      layout.is_jpeg = true;
      return layout;
    }
    if (marker == 0xD9 || marker == 0xD8)
      return layout;  // an image without data, or a second start
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
      continue;  // markers without a length
    // pos is never past size here, so the subtraction cannot wrap.
    if (size - pos < 2)
      return layout;
    const size_t length = be16(b + pos);
    // The length counts its own two bytes but not the marker, so less than 2 is malformed. A
    // length of 16 at pos 4 means a payload of 14 bytes from 6, with the next marker at 20.
    if (length < 2 || length > size - pos)
      return layout;
    // The test for a size of 0 keeps the first Exif segment when several follow. The minimum of 8
    // keeps memcmp inside the segment.
    if (marker == 0xE1 && layout.exif_size == 0 && length >= 2 + 6 &&
        std::memcmp(b + pos + 2, "Exif\0\0", 6) == 0) {
      layout.exif_begin = pos + 2;
      layout.exif_size = length - 2;
    }
    pos += length;
  }
  // Reached when the segments end exactly with the data and no start of scan came, so is_jpeg is
  // still false.
  return layout;
}

bool read_whole(const std::string& path, std::string* out) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. The stat in read_picture does
  // follow links, so a link to a regular file ends as kRotateReadFailed, not kRotateNoFile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  out->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      ::close(fd);
      // *out keeps what was read so far, so callers must go by the return value.
      return false;
    }
    if (got == 0)
      break;
    out->append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

std::string entry_text(ExifData* data, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
  if (!e || !e->data || e->format != EXIF_FORMAT_ASCII)
    return {};
  // Exif text need not end in a NUL, so the search for one is bounded by the entry's size.
  std::string text(reinterpret_cast<const char*>(e->data),
                   strnlen(reinterpret_cast<const char*>(e->data), e->size));
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// Make, model, date and orientation from the Exif segment of `bytes`.
void fill_exif_fields(std::string_view bytes,
                      const jpeg_layout& layout,
                      jpeg_image_info* info) {
  exif_orientation_place place;
  // The orientation comes from the same search that set_orientation_upright uses, so the value
  // acted on is the one patched later. It is not checked for range here; transformation_for
  // ignores what it does not know.
  if (find_exif_orientation(bytes, &place))
    info->orientation = place.value;
  if (layout.exif_size == 0)
    return;
  ExifData* data = exif_data_new_from_data(
      reinterpret_cast<const unsigned char*>(bytes.data()) + layout.exif_begin,
      static_cast<unsigned int>(layout.exif_size));
  if (!data)
    return;
  info->camera_make = entry_text(data, EXIF_IFD_0, EXIF_TAG_MAKE);
  info->camera_model = entry_text(data, EXIF_IFD_0, EXIF_TAG_MODEL);
  info->date_time =
      entry_text(data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
  if (info->date_time.empty())
    info->date_time = entry_text(data, EXIF_IFD_0, EXIF_TAG_DATE_TIME);
  // entry_text has returned copies, so nothing in *info points into the data released here.
  exif_data_unref(data);
}

// Reads and checks the picture; the result code.
int read_picture(const std::string& path,
                 std::string* bytes,
                 jpeg_image_info* info,
                 struct stat* st) {
  *info = jpeg_image_info();
  if (path.size() >= kMaxPathChars)
    return kRotatePathTooLong;
  if (::stat(path.c_str(), st) != 0)
    return kRotateNoFile;
  // The file fields are set before the content is looked at, so they are valid even when the
  // picture is then refused.
  info->file_size = static_cast<uint64_t>(st->st_size);
  info->file_mtime_ns =
      int64_t{st->st_mtim.tv_sec} * 1000000000 + st->st_mtim.tv_nsec;
  // The check for a regular file comes before the open, because opening a FIFO could block while
  // the caller holds the lock.
  if (!S_ISREG(st->st_mode) || !read_whole(path, bytes))
    return kRotateReadFailed;
  return read_jpeg_header(*bytes, info) ? kRotateDone : kRotateReadFailed;
}

// The rotation program's arguments for an orientation; empty for none.
std::vector<std::string> transformation_for(int orientation) {
  switch (orientation) {
    case 2:
      return {"-flip", "horizontal"};
    case 3:
      return {"-rotate", "180"};
    case 4:
      return {"-flip", "vertical"};
    case 5:
      return {"-transpose"};
    case 6:
      return {"-rotate", "90"};
    case 7:
      return {"-transverse"};
    case 8:
      return {"-rotate", "270"};
    // Covers 1 (upright), 0 (no tag) and values above 8. process_jpeg_file takes the empty list as
    // nothing to do.
    default:
      return {};
  }
}

// Waits for our child `pid` at most `limit_ms`; kills it on time-out. True
// when it ended by itself with exit status 0.
bool wait_for_child(pid_t pid, int64_t limit_ms) {
  // A pidfd becomes readable when the process ends, which lets poll wait with a time limit and
  // without a SIGCHLD handler.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int64_t left = limit_ms;
    // poll takes an int; long limits are waited for in pieces.
    while (left > 0) {
      // A limit of 1500000 ms is waited for as 600000, 600000 and 300000.
      const int slice = static_cast<int>(left > 600000 ? 600000 : left);
      const int r = ::poll(&p, 1, slice);
      if (r > 0) {
        ended = true;
        break;
      }
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0)
        break;
      left -= slice;
    }
    ::close(pidfd);
  }
  if (!ended) {
    // Still unreaped, so the id is still our child's.
    ZLOG_WARNING("rotation program did not end in time; ending it");
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  // Runs after a normal end as well as after the kill, so no zombie is left behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the rotation program on `path`, writing into `output`.
bool run_rotation_command(const std::string& program_folder,
                          const std::vector<std::string>& transformation,
                          const std::string& path,
                          const std::string& output) {
  const std::string program = program_folder + "/" + kRotationProgram;
  if (::access(program.c_str(), X_OK) != 0)
    return false;
  // "-copy all" carries the Exif segment over, which set_orientation_upright needs to find in the
  // output. "-trim" drops edge blocks that cannot be turned without loss, so a picture whose sides
  // are no multiple of the block size can come out slightly smaller.
  std::vector<std::string> argv = {program, "-copy", "all", "-trim"};
  argv.insert(argv.end(), transformation.begin(), transformation.end());
  // jpegtran expects its options first and the input file last.
  argv.insert(argv.end(), {"-outfile", output, path});
  platform::spawn_options options;
  options.working_dir = program_folder;
  options.detached = false;
  std::string error;
  const pid_t pid = platform::spawn_process(program, argv, options, &error);
  if (pid < 0) {
    ZLOG_WARNING("rotation program not started: " + error);
    return false;
  }
  return wait_for_child(pid, g_time_limit_ms.load());
}

bool set_orientation_upright(const std::string& path) {
  std::string bytes;
  exif_orientation_place place;
  if (!read_whole(path, &bytes) || !find_exif_orientation(bytes, &place))
    return false;
  // The value 1 as a 16-bit number in the file's own byte order: 01 00 when little-endian, 00 01
  // otherwise.
  const unsigned char one[2] = {
      static_cast<unsigned char>(place.little_endian ? 1 : 0),
      static_cast<unsigned char>(place.little_endian ? 0 : 1)};
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return false;
  // fsync comes before the rename in auto_rotate, so that the copy's content is on disk before it
  // takes the picture's name.
  const bool ok = ::pwrite(fd, one, 2, static_cast<off_t>(place.offset)) == 2 &&
                  ::fsync(fd) == 0;
  // close stands first so that it runs even when the write failed.
  return ::close(fd) == 0 && ok;
}

// The folder part of `path` ("." when it has none).
std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int auto_rotate(const std::string& path,
                const std::string& program_folder,
                int orientation,
                const struct stat& original) {
  const std::vector<std::string> transformation =
      transformation_for(orientation);
  // The copy is made in the picture's folder because rename works only within one file system.
  std::string output = folder_of(path) + "/.rotXXXXXX";
  // The added part has 11 characters, so a folder of 248 gives 259 and is refused here, even if
  // the picture's own path was short enough for read_picture.
  if (output.size() >= kMaxPathChars)
    return kRotatePathTooLong;
  // mkstemp writes the chosen name into its argument, so it needs a writable, NUL-terminated
  // buffer.
  std::vector<char> name(output.begin(), output.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0)
    return kRotateWriteFailed;
  ::close(fd);
  output = name.data();
  int result = kRotateDone;
  struct stat made {};
  // mkstemp has already created an empty file, so its existence proves nothing; a size of 0 means
  // the program wrote no picture.
  if (!run_rotation_command(program_folder, transformation, path, output) ||
      ::stat(output.c_str(), &made) != 0 || made.st_size == 0) {
    result = kRotateProgramFailed;
  } else {
    const timespec times[2] = {original.st_mtim, original.st_mtim};
    // The order matters. The orientation is patched first, since it needs write access that the
    // original's mode may not grant and since writing would renew the modification time. The
    // rename comes last, when the copy is complete.
    if (!set_orientation_upright(output) ||
        ::chmod(output.c_str(), original.st_mode & 07777) != 0 ||
        ::utimensat(AT_FDCWD, output.c_str(), times, 0) != 0 ||
        ::rename(output.c_str(), path.c_str()) != 0)
      result = kRotateWriteFailed;
  }
  if (result != kRotateDone)
    ::unlink(output.c_str());
  return result;
}

}  // namespace

// True also for a JPEG without Exif data; *info then keeps the values it came with.
bool read_jpeg_header(std::string_view bytes, jpeg_image_info* info) {
  const jpeg_layout layout = walk_segments(bytes);
  if (!layout.is_jpeg)
    return false;
  fill_exif_fields(bytes, layout, info);
  return true;
}

bool find_exif_orientation(std::string_view jpeg,
                           exif_orientation_place* out,
                           bool* is_jpeg) {
  const jpeg_layout layout = walk_segments(jpeg);
  if (is_jpeg)
    *is_jpeg = layout.is_jpeg;
  // Six bytes of "Exif\0\0" and the eight of the TIFF header must be there before they are read.
  if (!layout.is_jpeg || layout.exif_size < 6 + 8)
    return false;
  // Offsets inside Exif data count from the TIFF header, not from the start of the file.
  const auto* tiff = reinterpret_cast<const unsigned char*>(jpeg.data()) +
                     layout.exif_begin + 6;
  const size_t tiff_size = layout.exif_size - 6;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I')
    little = true;
  else if (tiff[0] == 'M' && tiff[1] == 'M')
    little = false;
  else
    return false;
  if (get16(tiff + 2, little) != 42)
    return false;
  const uint32_t ifd = get32(tiff + 4, little);
  // A directory below 8 would overlap the header. The two remaining bytes are for the entry count.
  if (ifd < 8 || ifd > tiff_size || tiff_size - ifd < 2)
    return false;
  const size_t count = get16(tiff + ifd, little);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    // Checked for each entry instead of trusting count, so a tag found before the data runs out is
    // still accepted.
    if (entry > tiff_size || tiff_size - entry < 12)
      return false;
    if (get16(tiff + entry, little) != 0x0112)
      continue;
    // SHORT, at least one value: the value sits in the entry itself.
    if (get16(tiff + entry + 2, little) != 3 ||
        get32(tiff + entry + 4, little) < 1)
      return false;
    // An entry is tag (2), type (2), count (4), value (4), so the value lies 8 bytes in. With
    // exif_begin 6 and entry 10 the offset is 6 + 6 + 10 + 8 = 30. *out is written only on
    // success.
    out->offset = layout.exif_begin + 6 + entry + 8;
    out->little_endian = little;
    out->value = get16(tiff + entry + 8, little);
    return true;
  }
  return false;
}

void read_exif_info(const std::string& path,
                    jpeg_image_info* info,
                    int* result) {
  std::lock_guard<std::mutex> hold(g_rotate_lock);
  std::string bytes;
  struct stat st {};
  *result = read_picture(path, &bytes, info, &st);
}

namespace {

// Must be called with g_rotate_lock held, as rotate_jpeg_file does.
int process_jpeg_file(const std::string& path,
                      const std::string& program_folder) {
  std::string bytes;
  jpeg_image_info info;
  struct stat st {};
  const int result = read_picture(path, &bytes, &info, &st);
  if (result != kRotateDone)
    return result;
  if (transformation_for(info.orientation).empty())
    return kRotateDone;  // upright already, or nothing says otherwise
  return auto_rotate(path, program_folder, info.orientation, st);
}

}  // namespace

void rotate_jpeg_file(const std::string& path,
                      const std::string& program_folder,
                      int* result) {
  std::lock_guard<std::mutex> hold(g_rotate_lock);
  *result = process_jpeg_file(path, program_folder);
}

// Takes no lock, so it does not wait for a running rotation. With a limit of zero or less the wait
// loop is never entered and the program is killed right after its start.
void set_rotation_time_limit(std::chrono::milliseconds limit) {
  g_time_limit_ms.store(limit.count());
}

}  // namespace engine

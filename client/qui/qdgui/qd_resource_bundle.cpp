/*
 * Finds the bytes of a skin file by name and turns images into cached bitmaps that callers use by
 * reference. A request runs from GetBitmapNamed through GetImageNamed to the cache and, on a miss,
 * through LoadImage and LoadResourceBytes to ReadSkinFile, which checks the name and picks the
 * source. That source is process-wide state: once an archive name is set the archive is used,
 * otherwise the folder. The zip library reads the archive through the Mem callbacks over g_memory,
 * so the buffer behind it must outlive the open handle.
 */
#include "client/qui/qdgui/qd_resource_bundle.h"

#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>

#include <algorithm>
#include <cstring>

#include "client/common/check.h"
#include "platform/fs/whole_file.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace {

// The skin source. Written on the UI thread at start-up and by the first XML
// window; read afterwards.
std::string g_skin_module;
std::u16string g_skin_folder;
// Empty until an archive is taken. It stays set even when the archive fails to open, so lookups
// then fail rather than fall back to the folder.
std::u16string g_archive_name;
bool g_archive_held = false;
unzFile g_archive = nullptr;

CQDResourceBundle* g_shared_instance_ = nullptr;

// The open archive has one read position: one reader at a time. Decoding
// runs outside this lock, as it does outside the bundle's.
std::mutex g_archive_lock;

// The zip reader's view of the in-memory archive.
struct MemoryArchive {
  const unsigned char* data = nullptr;
  uLong size = 0;
  // Never exceeds size: MemRead and MemSeek both subtract on that assumption, and the type is
  // unsigned.
  uLong pos = 0;
};
// Its address goes to the zip reader as the opaque pointer, so it has to be a lasting object.
MemoryArchive g_memory;
// The skin module's archive bytes, read once and kept for the process's life.
std::string* g_module_bytes = nullptr;

// Hands the opaque archive back as the stream, rewound to its start; the file name and mode play
// no part.
voidpf ZCALLBACK MemOpen(voidpf opaque, const char*, int) {
  auto* m = static_cast<MemoryArchive*>(opaque);
  m->pos = 0;
  return m;
}
uLong ZCALLBACK MemRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<MemoryArchive*>(stream);
  // Clamped to what is left: with size 100 and pos 90, a request for 64 bytes gives 10, and the
  // next one gives 0.
  const uLong n = std::min<uLong>(size, m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return n;
}
uLong ZCALLBACK MemWrite(voidpf, voidpf, const void*, uLong) {
  return 0;
}
long ZCALLBACK MemTell(voidpf, voidpf stream) {
  return static_cast<long>(static_cast<MemoryArchive*>(stream)->pos);
}
long ZCALLBACK MemSeek(voidpf, voidpf stream, uLong offset, int origin) {
  auto* m = static_cast<MemoryArchive*>(stream);
  uLong base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = m->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = m->size;
      break;
    default:
      return -1;
  }
  // Compared with the room left rather than by adding, so a huge offset cannot wrap round. With
  // size 100 and base 90, offset 10 lands exactly at the end and 11 is refused, leaving pos as it
  // was.
  if (offset > m->size - base)
    return -1;
  m->pos = base + offset;
  return 0;
}
// Nothing to free: the stream is g_memory itself and the bytes belong to whoever supplied them.
int ZCALLBACK MemClose(voidpf, voidpf) {
  return 0;
}
int ZCALLBACK MemError(voidpf, voidpf) {
  return 0;
}

// Only `name` is folded, and only A to Z, so `tail` must be given in lower case: "BK.PNG" matches
// u".png".
bool EndsWithNoCase(const std::u16string& name, std::u16string_view tail) {
  if (name.size() < tail.size())
    return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char16_t c = name[name.size() - tail.size() + i];
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != tail[i])
      return false;
  }
  return true;
}

bool ReadArchiveEntry(const std::string& name,
                      std::unique_ptr<unsigned char[]>* buffer,
                      size_t* length) {
  // Held from the lookup to the close, because the handle remembers the selected entry and another
  // reader would move it in between.
  std::lock_guard<std::mutex> hold(g_archive_lock);
  if (!g_archive_held || !g_archive)
    return false;
  // 2: the archive's names are compared without regard to case.
  if (unzLocateFile(g_archive, name.c_str(), 2) != UNZ_OK)
    return false;
  unz_file_info info{};
  if (unzGetCurrentFileInfo(g_archive, &info, nullptr, 0, nullptr, 0, nullptr,
                            0) != UNZ_OK)
    return false;
  if (info.uncompressed_size == 0)
    return false;
  // The size comes from the archive, so it is checked before that much memory is allocated.
  if (info.uncompressed_size > kMaxSkinFileSize) {
    ZLOG_WARNING("Skin entry too large: " + name);
    return false;
  }
  if (unzOpenCurrentFile(g_archive) != UNZ_OK)
    return false;
  const size_t size = info.uncompressed_size;
  auto bytes = std::make_unique<unsigned char[]>(size);
  size_t got = 0;
  bool ok = true;
  // One call may deliver less than was asked for. A result of 0 or below before `size` bytes means
  // the entry is shorter than declared or damaged.
  while (got < size) {
    const int n = unzReadCurrentFile(g_archive, bytes.get() + got,
                                     static_cast<unsigned>(size - got));
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<size_t>(n);
  }
  // Reports a CRC mismatch now that the whole entry is read.
  if (unzCloseCurrentFile(g_archive) != UNZ_OK)
    ok = false;
  // The outputs are assigned only after this point, so a failed read leaves the caller's buffer
  // and length untouched.
  if (!ok)
    return false;
  *buffer = std::move(bytes);
  *length = size;
  return true;
}

bool ReadFolderFile(const std::string& name,
                    std::unique_ptr<unsigned char[]>* buffer,
                    size_t* length) {
  const std::string folder = platform::utf16_to_utf8(g_skin_folder);
  const int fd =
      platform::open_file_beneath(folder.empty() ? "." : folder, name);
  if (fd < 0)
    return false;
  struct stat st {};
  // Checked on the open descriptor, so the answers describe the very file that is read next.
  // Directories, other special files and empty files are refused.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<uint64_t>(st.st_size) <= kMaxSkinFileSize;
  std::unique_ptr<unsigned char[]> bytes;
  const size_t size = ok ? static_cast<size_t>(st.st_size) : 0;
  if (ok) {
    bytes = std::make_unique<unsigned char[]>(size);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, bytes.get() + got, size - got);
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
    // Fails when the file ended early, for instance because it shrank after the size was taken.
    ok = got == size;
  }
  ::close(fd);
  if (!ok)
    return false;
  *buffer = std::move(bytes);
  *length = size;
  return true;
}

}  // namespace

void SetSkinResourceModule(const std::string& archive_path) {
  g_skin_module = archive_path;
}
const std::string& GetSkinResourceModule() {
  return g_skin_module;
}
void SetSkinFolder(const std::u16string& folder) {
  g_skin_folder = folder;
}
const std::u16string& GetSkinFolder() {
  return g_skin_folder;
}
const std::u16string& GetSkinArchiveName() {
  return g_archive_name;
}
bool IsSkinArchiveHeld() {
  return g_archive_held;
}
void* GetSkinArchiveHandle() {
  return g_archive;
}

// Walks the name one '/'-separated part at a time. "img/bk.png" passes as "img" and "bk.png";
// "img//bk.png" and "img/" fail on an empty part.
bool IsSafeSkinName(const std::string& name) {
  if (name.empty() || name.front() == '/')
    return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    // For the last part `slash` is npos, and substr cuts the oversized count down to the end of
    // the name.
    const std::string part = name.substr(start, slash - start);
    // An embedded NUL is refused because the archive lookup takes a C string, which would end
    // there and name a different file.
    if (part.empty() || part == "." || part == ".." ||
        part.find('\\') != std::string::npos ||
        part.find('\0') != std::string::npos)
      return false;
    if (slash == std::string::npos)
      return true;
    start = slash + 1;
  }
}

bool CQDResourceBundle::InitSharedInstance() {
  if (!ZDCHECK_MSG(g_shared_instance_ == NULL,
                   "CQDResourceBundle initialized twice"))
    return true;
  g_shared_instance_ = new CQDResourceBundle();
  return true;
}

CQDResourceBundle* CQDResourceBundle::GetSharedInstance() {
  ZCHECK(g_shared_instance_ != NULL);
  return g_shared_instance_;
}

bool CQDResourceBundle::ReadSkinFile(const std::u16string& name,
                                     std::unique_ptr<unsigned char[]>* buffer,
                                     size_t* length) {
  const std::string utf8 = platform::utf16_to_utf8(name);
  if (!IsSafeSkinName(utf8)) {
    ZLOG_WARNING("Skin name refused: " + utf8);
    return false;
  }
  if (!g_archive_name.empty())
    return ReadArchiveEntry(utf8, buffer, length);
  return ReadFolderFile(utf8, buffer, length);
}

std::shared_ptr<const std::vector<unsigned char>>
CQDResourceBundle::LoadResourceBytes(const std::u16string& name) {
  std::unique_ptr<unsigned char[]> buffer;
  size_t length = 0;
  if (!ReadSkinFile(name, &buffer, &length))
    return nullptr;
  return std::make_shared<const std::vector<unsigned char>>(
      buffer.get(), buffer.get() + length);
}

// The decoder is chosen by the name's ending, not by the content, and the result is converted so
// that each bitmap returned has the same premultiplied format.
std::unique_ptr<QImage> CQDResourceBundle::LoadImage(
    const std::u16string& name) {
  auto bytes = LoadResourceBytes(name);
  if (!bytes)
    return nullptr;
  const auto* data = reinterpret_cast<const uchar*>(bytes->data());
  // Fits an int, as ReadSkinFile refuses anything above kMaxSkinFileSize (33,554,432 bytes).
  const int size = static_cast<int>(bytes->size());
  QImage image;
  if (EndsWithNoCase(name, u".png")) {
    if (!image.loadFromData(data, size, "PNG")) {
      ZNOTREACHED("Unable to decode theme image resource " +
                  platform::utf16_to_utf8(name));
      return nullptr;
    }
  } else if (EndsWithNoCase(name, u".jpg")) {
    if (!image.loadFromData(data, size, "JPEG"))
      return nullptr;
  } else {
    return nullptr;
  }
  return std::make_unique<QImage>(
      image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

const QDImage& CQDResourceBundle::GetImageNamed(const std::u16string& name) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = images_.find(name);
    if (it != images_.end())
      return *it->second;
  }
  std::unique_ptr<QImage> bitmap = LoadImage(name);
  if (bitmap) {
    std::lock_guard<std::mutex> hold(lock_);
    // Looked up again because the lock was released while decoding: another thread may have stored
    // the same image. The stored one wins, since references to it may already be in use, and this
    // copy is dropped.
    auto it = images_.find(name);
    if (it != images_.end())
      return *it->second;
    auto& slot = images_[name];
    slot = std::make_unique<QDImage>(std::move(*bitmap));
    return *slot;
  }
  ZLOG_WARNING("Unable to load image with id " + platform::utf16_to_utf8(name));
  ZNOTREACHED("");
  return GetEmptyImage();
}

const QImage* CQDResourceBundle::GetBitmapNamed(const std::u16string& name) {
  return GetImageNamed(name).bitmap();
}

// Takes lock_ itself, so it must not be called with lock_ held; std::mutex is not recursive.
// GetImageNamed calls it after its locked blocks have ended.
const QDImage& CQDResourceBundle::GetEmptyImage() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!empty_image_) {
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0, 255));
    empty_image_ = std::make_unique<QDImage>(std::move(red));
  }
  return *empty_image_;
}

void CQDResourceBundle::SetSkinArchiveBuffer(const unsigned char* buffer,
                                             size_t length) {
  if (g_archive_name == u"membuffer")
    return;
  if (g_archive_held && g_archive) {
    unzClose(g_archive);
    g_archive = nullptr;
  }
  g_archive_name = u"membuffer";
  g_archive_held = true;
  // Filled before unzOpen2, which already reads the archive's directory through the callbacks
  // while opening.
  g_memory = MemoryArchive{buffer, static_cast<uLong>(length), 0};
  zlib_filefunc_def funcs{};
  funcs.zopen_file = MemOpen;
  funcs.zread_file = MemRead;
  funcs.zwrite_file = MemWrite;
  funcs.ztell_file = MemTell;
  funcs.zseek_file = MemSeek;
  funcs.zclose_file = MemClose;
  funcs.zerror_file = MemError;
  funcs.opaque = &g_memory;
  g_archive = unzOpen2("membuffer", &funcs);
  if (!g_archive)
    ZLOG_WARNING("The skin archive cannot be opened");
}

bool CQDResourceBundle::LoadSkinArchiveFromModule() {
  // Also false when an archive has been taken already, so the file is not read a second time.
  if (g_skin_module.empty() || !g_archive_name.empty())
    return false;
  std::string bytes;
  if (!platform::read_whole_file(g_skin_module, &bytes) || bytes.empty()) {
    ZLOG_WARNING("The skin archive cannot be read: " + g_skin_module);
    return false;
  }
  // Kept until the process ends, as the archive reads from it.
  g_module_bytes = new std::string(std::move(bytes));
  SetSkinArchiveBuffer(
      reinterpret_cast<const unsigned char*>(g_module_bytes->data()),
      g_module_bytes->size());
  return true;
}

void CQDResourceBundle::ResetForTesting() {
  // Closed first, because closing still goes through the callbacks on g_memory; only then are the
  // view and the bytes under it dropped. Image references handed out earlier die with the bundle.
  if (g_archive)
    unzClose(g_archive);
  g_archive = nullptr;
  g_archive_held = false;
  g_archive_name.clear();
  g_skin_folder.clear();
  g_skin_module.clear();
  g_memory = MemoryArchive{};
  delete g_module_bytes;
  g_module_bytes = nullptr;
  delete g_shared_instance_;
  g_shared_instance_ = nullptr;
}

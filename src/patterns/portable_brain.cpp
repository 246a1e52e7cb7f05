#include "patterns/portable_brain.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>
#include <utility>

#include "base/fs.h"
#include "base/json/value.h"
#include "base/log.h"
#include "base/time.h"
#include "base/utf8.h"
#include "patterns/brain_vision.h"
#include "store/data_dir.h"
#include "store/ids.h"

namespace orvela::patterns {
namespace {

namespace stdfs = std::filesystem;
using Path = stdfs::path;

// ---------------------------------------------------------------------------------------------
// Little-endian fields.

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}
const unsigned char* bytes(const std::string& s, size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(s.data()) + at;
}
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8 = 0x0800;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodBzip2 = 12;
constexpr uint16_t kMethodLzma = 14;
constexpr uint16_t kMethodZstd = 93;
constexpr uint16_t kMethodXz = 95;

bool method_supported(uint16_t m) {
  return m == kMethodStored || m == kMethodDeflate || m == kMethodBzip2 || m == kMethodLzma ||
         m == kMethodZstd || m == kMethodXz;
}

class FdHolder {
 public:
  explicit FdHolder(int fd) : fd_(fd) {}
  ~FdHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdHolder(const FdHolder&) = delete;
  FdHolder& operator=(const FdHolder&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly len bytes at off; false on a read error or a short file.
bool read_at(int fd, void* buf, size_t len, uint64_t off) {
  auto* p = static_cast<char*>(buf);
  while (len > 0) {
    const ssize_t n = ::pread(fd, p, len, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
    off += static_cast<uint64_t>(n);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Entry names as text: UTF-8 when the entry says so (invalid sequences become U+FFFD), else code
// page 437, the ZIP format's original character set.

constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string decode_name(std::string_view raw, uint16_t flags) {
  if (flags & kFlagUtf8) return utf8::is_valid(raw) ? std::string(raw) : utf8::encode(utf8::decode(raw));
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      utf8::append(out, static_cast<char32_t>(kCp437High[b - 0x80]));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The archive's directory, read by us so that the entry count, the names (with every byte, NUL
// included), the declared sizes and the order are exactly those that the archive states.

struct ZipEntry {
  std::string name;  // decoded text
  uint16_t flags = 0;
  uint16_t method = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;          // declared uncompressed size
  uint64_t local_offset = 0;  // of the local header, in the file
  size_t record_begin = 0;    // the central record within ZipDirectory::records
  size_t record_end = 0;
};

struct ZipDirectory {
  int fd = -1;
  uint64_t cd_start = 0;         // where the central directory begins in the file
  uint32_t cd_offset_field = 0;  // the directory offset as the end record states it
  std::string records;           // the central directory's bytes
  std::vector<ZipEntry> entries;
};

Result<ZipDirectory> read_directory(int fd, uint64_t file_size) {
  if (file_size < kEndSize) return err("the file is too short to be a ZIP archive");
  const uint64_t tail_len = std::min<uint64_t>(file_size, kEndSize + 0xffff);
  std::string tail(tail_len, '\0');
  if (!read_at(fd, tail.data(), tail.size(), file_size - tail_len))
    return err("the file cannot be read");

  // The end record: the last signature whose comment fits in the file.
  size_t at = tail.size() - kEndSize;
  for (;; --at) {
    if (le32(bytes(tail, at)) == kEndSig && at + kEndSize + le16(bytes(tail, at + 20)) <= tail.size())
      break;
    if (at == 0) return err("no end of the ZIP directory was found");
  }
  const uint64_t end_pos = file_size - tail_len + at;
  const unsigned char* e = bytes(tail, at);
  uint64_t disk = le16(e + 4), cd_disk = le16(e + 6), count_disk = le16(e + 8);
  uint64_t count = le16(e + 10), cd_size = le32(e + 12), cd_offset = le32(e + 16);
  uint64_t dir_end = end_pos;

  if (count == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    unsigned char loc[kZip64LocatorSize];
    if (end_pos >= kZip64LocatorSize &&
        read_at(fd, loc, sizeof loc, end_pos - kZip64LocatorSize) &&
        le32(loc) == kZip64LocatorSig) {
      const uint64_t rec_pos = le64(loc + 8);
      unsigned char rec[kZip64EndSize];
      if (rec_pos > end_pos - kZip64LocatorSize ||
          end_pos - kZip64LocatorSize - rec_pos < kZip64EndSize ||
          !read_at(fd, rec, sizeof rec, rec_pos) || le32(rec) != kZip64EndSig)
        return err("invalid ZIP64 end of the directory");
      disk = le32(rec + 16);
      cd_disk = le32(rec + 20);
      count_disk = le64(rec + 24);
      count = le64(rec + 32);
      cd_size = le64(rec + 40);
      cd_offset = le64(rec + 48);
      dir_end = rec_pos;
    }
  }
  if (disk != 0 || cd_disk != 0 || count_disk != count)
    return err("archives split over several disks are not supported");
  if (cd_size > dir_end) return err("invalid ZIP directory size");
  const uint64_t cd_start = dir_end - cd_size;
  if (cd_offset > cd_start) return err("invalid ZIP directory offset");
  // A brain archive within the limits is far below 4 GiB; larger ones are not read.
  if (cd_offset >= 0xffffffff) return err("archives of 4 GiB or more are not supported");
  const uint64_t shift = cd_start - cd_offset;  // bytes in front of the archive, if any

  ZipDirectory dir;
  dir.fd = fd;
  dir.cd_start = cd_start;
  dir.cd_offset_field = static_cast<uint32_t>(cd_offset);
  dir.records.resize(cd_size);
  if (!read_at(fd, dir.records.data(), dir.records.size(), cd_start))
    return err("the ZIP directory cannot be read");
  dir.entries.reserve(std::min<uint64_t>(count, kMaxArchiveEntries + 1));

  size_t pos = 0;
  const std::string& cd = dir.records;
  for (uint64_t k = 0; k < count; ++k) {
    if (cd.size() - pos < kCentralHeaderSize || le32(bytes(cd, pos)) != kCentralHeaderSig)
      return err("invalid ZIP directory entry");
    const unsigned char* h = bytes(cd, pos);
    ZipEntry entry;
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    entry.compressed_size = le32(h + 20);
    entry.size = le32(h + 24);
    const size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    uint64_t local = le32(h + 42);
    const size_t end = pos + kCentralHeaderSize + name_len + extra_len + comment_len;
    if (end > cd.size()) return err("invalid ZIP directory entry");
    entry.name = decode_name(std::string_view(cd).substr(pos + kCentralHeaderSize, name_len),
                             entry.flags);

    // The ZIP64 extra field holds, in this order, each of the three values that is saturated.
    size_t x = pos + kCentralHeaderSize + name_len;
    const size_t x_end = x + extra_len;
    while (x_end - x >= 4) {
      const uint16_t id = le16(bytes(cd, x)), len = le16(bytes(cd, x + 2));
      if (x_end - x - 4 < len) break;
      if (id == 0x0001) {
        size_t p = x + 4;
        const size_t lim = p + len;
        auto take = [&](uint64_t& v) {
          if (v == 0xffffffff && lim - p >= 8) {
            v = le64(bytes(cd, p));
            p += 8;
          }
        };
        take(entry.size);
        take(entry.compressed_size);
        take(local);
      }
      x += 4 + len;
    }
    if (local > UINT64_MAX - shift) return err("invalid ZIP directory entry");
    entry.local_offset = local + shift;
    entry.record_begin = pos;
    entry.record_end = end;
    dir.entries.push_back(std::move(entry));
    pos = end;
  }
  return dir;
}

// Opening an entry: what the directory and the local header say must allow reading it.
Status open_entry(const ZipDirectory& dir, const ZipEntry& e) {
  if (e.flags & kFlagEncrypted) return err("encrypted entries are not supported");
  if (!method_supported(e.method))
    return err("unsupported compression method " + std::to_string(e.method));
  unsigned char h[kLocalHeaderSize];
  if (e.local_offset > dir.cd_start || dir.cd_start - e.local_offset < kLocalHeaderSize ||
      !read_at(dir.fd, h, sizeof h, e.local_offset) || le32(h) != kLocalHeaderSig)
    return err("invalid local header of entry '" + e.name + "'");
  const uint64_t data = e.local_offset + kLocalHeaderSize + le16(h + 26) + le16(h + 28);
  if (data > dir.cd_start || dir.cd_start - data < e.compressed_size)
    return err("the data of entry '" + e.name + "' runs past the ZIP directory");
  return {};
}

// The reader's view of one entry: the file up to its central directory, followed by a directory
// holding only that entry's record and an end record. The decoder (libarchive) then reads exactly
// the entry we name, whatever the rest of the directory holds.
struct EntryView {
  int fd = -1;
  uint64_t prefix = 0;  // bytes of the file shown first
  std::string tail;     // the one-record directory and its end record
  uint64_t pos = 0;
  std::vector<char> buf;

  uint64_t size() const { return prefix + tail.size(); }
};

la_ssize_t view_read(struct archive* a, void* data, const void** out) {
  auto& v = *static_cast<EntryView*>(data);
  if (v.pos >= v.size()) return 0;
  size_t n;
  if (v.pos < v.prefix) {
    n = static_cast<size_t>(std::min<uint64_t>(v.buf.size(), v.prefix - v.pos));
    if (!read_at(v.fd, v.buf.data(), n, v.pos)) {
      archive_set_error(a, EIO, "the archive cannot be read");
      return -1;
    }
  } else {
    const size_t at = static_cast<size_t>(v.pos - v.prefix);
    n = std::min(v.buf.size(), v.tail.size() - at);
    std::memcpy(v.buf.data(), v.tail.data() + at, n);
  }
  v.pos += n;
  *out = v.buf.data();
  return static_cast<la_ssize_t>(n);
}

la_int64_t view_seek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto& v = *static_cast<EntryView*>(data);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(v.pos);
  if (whence == SEEK_END) base = static_cast<int64_t>(v.size());
  const int64_t target = base + offset;
  if (target < 0) return ARCHIVE_FATAL;
  v.pos = std::min<uint64_t>(static_cast<uint64_t>(target), v.size());
  return static_cast<la_int64_t>(v.pos);
}

la_int64_t view_skip(struct archive*, void* data, la_int64_t request) {
  auto& v = *static_cast<EntryView*>(data);
  if (request <= 0) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(request), v.size() - v.pos);
  v.pos += n;
  return static_cast<la_int64_t>(n);
}

std::string archive_text(struct archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr && *s != '\0' ? s : "unknown archive error";
}

// The decompressed data of an entry, read up to its declared size. Data that is longer or shorter
// than declared, a damaged stream and a CRC mismatch are errors.
Result<std::string> read_entry_data(const ZipDirectory& dir, const ZipEntry& e) {
  EntryView view;
  view.fd = dir.fd;
  view.prefix = dir.cd_start;
  const size_t record_len = e.record_end - e.record_begin;
  view.tail.assign(dir.records, e.record_begin, record_len);
  put32(view.tail, kEndSig);
  put16(view.tail, 0);
  put16(view.tail, 0);
  put16(view.tail, 1);
  put16(view.tail, 1);
  put32(view.tail, static_cast<uint32_t>(record_len));
  put32(view.tail, dir.cd_offset_field);
  put16(view.tail, 0);
  view.buf.resize(256 * 1024);

  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(),
                                                                  &archive_read_free);
  if (!a) return err("out of memory");
  archive_read_support_format_zip_seekable(a.get());
  archive_read_set_callback_data(a.get(), &view);
  archive_read_set_read_callback(a.get(), view_read);
  archive_read_set_seek_callback(a.get(), view_seek);
  archive_read_set_skip_callback(a.get(), view_skip);
  if (archive_read_open1(a.get()) != ARCHIVE_OK) return err(archive_text(a.get()));
  struct archive_entry* ae = nullptr;
  // A warning here concerns only the name's character set; the name we use is our own.
  if (archive_read_next_header(a.get(), &ae) < ARCHIVE_WARN) return err(archive_text(a.get()));

  std::string out;
  out.reserve(e.size);
  for (;;) {
    const void* block = nullptr;
    size_t len = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(a.get(), &block, &len, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return err(archive_text(a.get()));
    if (offset < 0 || static_cast<uint64_t>(offset) < out.size() ||
        static_cast<uint64_t>(offset) > e.size || len > e.size - static_cast<uint64_t>(offset))
      return err("the data of entry '" + e.name + "' is longer than its declared size");
    out.resize(static_cast<size_t>(offset), '\0');
    out.append(static_cast<const char*>(block), len);
  }
  if (out.size() != e.size)
    return err("the data of entry '" + e.name + "' is shorter than its declared size");
  return out;
}

std::string manifest_version(const ZipDirectory& dir) {
  const std::string unknown = "unknown";
  for (const ZipEntry& e : dir.entries) {
    if (e.name != kManifestName) continue;
    if (e.size > kMaxManifestBytes || !open_entry(dir, e).ok()) return unknown;
    auto data = read_entry_data(dir, e);
    if (!data.ok() || !fs::is_utf8(*data)) return unknown;
    auto v = json::parse(*data);
    if (!v.ok()) return unknown;
    const json::Value* version = v->find("zorvik_version");
    return version != nullptr && version->is_string() ? version->as_string() : unknown;
  }
  return unknown;
}

// ---------------------------------------------------------------------------------------------
// Entry names.

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> split_name(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The data folder joined with the name's components (empty ones dropped, as in a path).
Path target_of(const Path& root, std::string_view name) {
  Path target = root;
  for (std::string_view part : split_name(name)) {
    if (!part.empty()) target /= Path(std::string(part));
  }
  return target;
}

bool starts_with_path(const Path& path, const Path& prefix) {
  auto p = path.begin();
  for (const Path& part : prefix) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// Whether the target lies in the data folder, compared component by component, and still does
// once the links among the folders that exist are followed.
bool within_data_folder(const Path& root, const Path& target) {
  if (!starts_with_path(target, root)) return false;
  std::error_code ec;
  const Path real_root = stdfs::canonical(root, ec);
  if (ec) return true;  // no folder yet, so no link to follow
  const Path real_target = stdfs::weakly_canonical(target, ec);
  return !ec && starts_with_path(real_target, real_root);
}

bool is_id_file(std::string_view file) {
  constexpr std::string_view kExt = ".json";
  return file.size() > kExt.size() && file.ends_with(kExt) &&
         store::is_safe_id(file.substr(0, file.size() - kExt.size()));
}

// ---------------------------------------------------------------------------------------------
// The export's ZIP writer: Deflate entries with sizes in the local headers, one modification time
// for all entries (the UTC time at the start, as a DOS date and time), default attributes of a
// regular file. It writes to a temporary file beside the target and renames it into place only
// when the archive is complete.

class ZipWriter {
 public:
  ~ZipWriter() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(temp_.c_str());
    }
  }

  Status create(const Path& target) {
    static std::atomic<uint64_t> counter{0};
    struct stat st{};
    const std::string file = target.filename().string();
    if (file.empty() || (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
      return err(fs::os_error_text(EISDIR));
    target_ = target;
    temp_ = target.parent_path() / ("." + file + ".tmp-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(counter.fetch_add(1)));
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return err(fs::os_error_text(errno));

    const int64_t secs = clock()->wall_ns() / 1000000000;
    const time_t t = static_cast<time_t>(secs);
    struct tm tm{};
    if (gmtime_r(&t, &tm) != nullptr && tm.tm_year >= 80 && tm.tm_year <= 207) {
      dos_time_ = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
      dos_date_ =
          static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    }
    return {};
  }

  // Adds one entry; a failure is kept and reported by finish.
  void add(std::string_view name, std::string_view data) {
    if (error_) return;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    std::string packed;
    if (!deflate_raw(data, packed)) {
      error_ = "Deflate failed for " + std::string(name);
      return;
    }
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const uint16_t flags = ascii ? 0 : kFlagUtf8;
    if (offset_ + kLocalHeaderSize + name.size() + packed.size() >= 0xffffffff) {
      error_ = "the archive would reach 4 GiB";
      return;
    }
    const auto offset = static_cast<uint32_t>(offset_);

    std::string header;
    put32(header, kLocalHeaderSig);
    put16(header, 20);  // version needed: Deflate
    put16(header, flags);
    put16(header, kMethodDeflate);
    put16(header, dos_time_);
    put16(header, dos_date_);
    put32(header, crc);
    put32(header, static_cast<uint32_t>(packed.size()));
    put32(header, static_cast<uint32_t>(data.size()));
    put16(header, static_cast<uint16_t>(name.size()));
    put16(header, 0);
    header += name;
    write(header);
    write(packed);

    put32(central_, kCentralHeaderSig);
    put16(central_, (3 << 8) | 20);  // made by: Unix, version 2.0
    put16(central_, 20);
    put16(central_, flags);
    put16(central_, kMethodDeflate);
    put16(central_, dos_time_);
    put16(central_, dos_date_);
    put32(central_, crc);
    put32(central_, static_cast<uint32_t>(packed.size()));
    put32(central_, static_cast<uint32_t>(data.size()));
    put16(central_, static_cast<uint16_t>(name.size()));
    put16(central_, 0);  // extra
    put16(central_, 0);  // comment
    put16(central_, 0);  // disk
    put16(central_, 0);  // internal attributes
    put32(central_, 0100644u << 16);
    put32(central_, offset);
    central_ += name;
    ++count_;
  }

  // Writes the directory and the end record, flushes, and renames the file into place.
  Status finish() {
    if (!error_) {
      const auto cd_offset = static_cast<uint32_t>(offset_);
      std::string end;
      put32(end, kEndSig);
      put16(end, 0);
      put16(end, 0);
      put16(end, static_cast<uint16_t>(count_));
      put16(end, static_cast<uint16_t>(count_));
      put32(end, static_cast<uint32_t>(central_.size()));
      put32(end, cd_offset);
      put16(end, 0);
      write(central_);
      write(end);
    }
    if (!error_ && ::fsync(fd_) != 0) error_ = fs::os_error_text(errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && !error_) error_ = fs::os_error_text(errno);
    if (!error_ && ::rename(temp_.c_str(), target_.c_str()) != 0)
      error_ = fs::os_error_text(errno);
    if (error_) {
      ::unlink(temp_.c_str());
      return err(*error_);
    }
    return {};
  }

 private:
  static bool deflate_raw(std::string_view data, std::string& out) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
      return false;
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return r == Z_STREAM_END;
  }

  void write(std::string_view s) {
    if (error_) return;
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = fs::os_error_text(errno);
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    offset_ += s.size();
  }

  int fd_ = -1;
  Path target_;
  Path temp_;
  uint64_t offset_ = 0;
  uint32_t count_ = 0;
  std::string central_;
  std::optional<std::string> error_;
  uint16_t dos_time_ = 0;
  uint16_t dos_date_ = (1 << 5) | 1;  // 1980-01-01
};

struct Source {
  const char* prefix;  // entry name, or the prefix of the names of a folder's files
  const char* path;    // inside the data folder
};

constexpr Source kSources[] = {
    {"patterns/", "patterns"},
    {"brain1/activities_merged.jsonl", "brain1/activities_merged.jsonl"},
    {"brain1/training_data.jsonl", "brain1/training_data.jsonl"},
    {"brain1/replay_memory/", "brain1/replay_memory"},
    {"brain1/adapter/adapter_meta.json", "brain1/adapter/adapter_meta.json"},
    {"brain.json", "brain.json"},
    {"boxes.json", "boxes.json"},
};

std::string refused_export(const std::string& why) {
  return "Cannot export brain: " + why + ", which an import would refuse";
}

}  // namespace

bool is_unsafe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return true;
  if (!name.empty() && is_separator(name[0])) return true;  // root, network or device path
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return true;  // drive prefix
  int64_t depth = 0;
  for (std::string_view part : split_name(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return true;
    } else {
      ++depth;
    }
  }
  return false;
}

std::optional<Path> carried_path(std::string_view name) {
  const std::vector<std::string_view> parts = split_name(name);
  for (std::string_view part : parts) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
  }
  const auto is = [&](std::initializer_list<std::string_view> want) {
    return parts.size() == want.size() && std::equal(parts.begin(), parts.end(), want.begin());
  };
  if (is({"brain.json"}) || is({"boxes.json"}) || is({"brain1", "activities_merged.jsonl"}) ||
      is({"brain1", "training_data.jsonl"}) || is({"brain1", "adapter", "adapter_meta.json"}) ||
      (parts.size() == 2 && parts[0] == "patterns" && is_id_file(parts[1])) ||
      (parts.size() == 3 && parts[0] == "brain1" && parts[1] == "replay_memory" &&
       is_id_file(parts[2]))) {
    Path rel;
    for (std::string_view part : parts) rel /= Path(std::string(part));
    return rel;
  }
  return std::nullopt;
}

Result<std::string> export_brain(const Path& export_path) {
  const Path root = store::data_dir();
  ZipWriter zip;
  if (auto s = zip.create(export_path); !s.ok()) return err("Cannot create export file: " + s.error());

  uint32_t files = 0;
  uint64_t total = 0;
  // Adds one data file, unless the archive would then break an import limit.
  const auto add = [&](const std::string& name, const std::string& data) -> Status {
    if (data.size() > kMaxEntryBytes) return err(refused_export("'" + name + "' is larger than 64 MiB"));
    total += data.size();
    if (total > kMaxTotalBytes) return err(refused_export("the files add up to more than 512 MiB"));
    if (files + 1 >= kMaxArchiveEntries)
      return err(refused_export("it would hold more than 10000 entries"));
    zip.add(name, data);
    ++files;
    return {};
  };
  const auto too_big = [](const Path& p) {
    std::error_code ec;
    const auto size = stdfs::file_size(p, ec);
    return !ec && size > kMaxEntryBytes;
  };

  for (const Source& source : kSources) {
    const Path path = root / source.path;
    std::error_code ec;
    if (stdfs::is_directory(path, ec)) {
      auto items = fs::list_sorted(path);
      if (!items.ok()) continue;
      for (const Path& item : *items) {
        if (!stdfs::is_regular_file(item, ec)) continue;
        std::string file = item.filename().string();
        if (!fs::is_utf8(file)) file = "file";
        const std::string name = source.prefix + file;
        if (too_big(item)) return err(refused_export("'" + name + "' is larger than 64 MiB"));
        auto data = fs::read_file(item);
        if (!data.ok()) continue;
        if (auto s = add(name, *data); !s.ok()) return err(s.error());
      }
    } else if (stdfs::exists(path, ec)) {
      if (too_big(path)) return err(refused_export("'" + std::string(source.prefix) + "' is larger than 64 MiB"));
      auto data = fs::read_file(path);
      if (!data.ok()) continue;
      if (auto s = add(source.prefix, *data); !s.ok()) return err(s.error());
    }
  }

  json::Object manifest;
  manifest.emplace("exported_at", local_now("%Y-%m-%dT%H:%M:%S"));
  manifest.emplace("files_count", json::Value(static_cast<int32_t>(files)));
  manifest.emplace("version", kManifestVersion);
  manifest.emplace("zorvik_version", kManifestVersion);
  zip.add(kManifestName, json::to_pretty(json::Value(std::move(manifest))));

  if (auto s = zip.finish(); !s.ok()) return err("Failed to create zip: " + s.error());
  log_line("Brain exported: " + std::to_string(files) + " files to " + export_path.string());
  return "Brain exported — " + std::to_string(files) + " files";
}

Result<std::string> import_brain(const Path& import_path) {
  const Path root = store::data_dir();
  const FdHolder fd(::open(import_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return err("Cannot open import file: " + fs::os_error_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return err("Invalid brain file: " + fs::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err("Invalid brain file: " + fs::os_error_text(EISDIR));

  auto dir = read_directory(fd.get(), static_cast<uint64_t>(st.st_size));
  if (!dir.ok()) return err("Invalid brain file: " + dir.error());

  log_line("Importing brain from version: " + manifest_version(*dir));
  if (dir->entries.size() > kMaxArchiveEntries) {
    return err("Brain file rejected: " + std::to_string(dir->entries.size()) + " entries (max " +
               std::to_string(kMaxArchiveEntries) + ")");
  }

  uint32_t files = 0;
  uint64_t total = 0;
  for (const ZipEntry& e : dir->entries) {
    if (auto s = open_entry(*dir, e); !s.ok()) return err("Archive error: " + s.error());
    const std::string& name = e.name;
    if (name == kManifestName) continue;
    if (is_unsafe_entry_name(name)) {
      log_line("Skipped unsafe entry in brain file: " + name);
      continue;
    }
    if (!within_data_folder(root, target_of(root, name))) {
      log_line("Skipped out-of-bounds entry in brain file: " + name);
      continue;
    }
    const bool folder = name.ends_with('/');
    std::optional<Path> rel;
    if (!folder) {
      rel = carried_path(name);
      if (!rel) {
        log_line("Skipped unsafe entry in brain file: " + name);
        continue;
      }
    }
    if (e.size > kMaxEntryBytes)
      return err("Brain file rejected: entry '" + name + "' is too large");
    total += e.size;
    if (total > kMaxTotalBytes) return err("Brain file rejected: total size too large");
    if (folder) continue;  // folder entries write nothing

    const Path target = root / *rel;
    (void)fs::create_dirs(target.parent_path());
    auto data = read_entry_data(*dir, e);
    if (!data.ok()) return err("Archive error: " + data.error());
    {
      const auto lock = fs::lock_path(target);
      if (auto w = fs::write_file_atomic(target, *data); !w.ok())
        return err("Failed to write " + name + ": " + w.error());
    }
    ++files;
  }

  (void)rebuild_brain_rules();
  log_line("Brain imported: " + std::to_string(files) + " files from " + import_path.string());
  return "Brain imported — " + std::to_string(files) + " files. Ready to use!";
}

void register_archive_commands(ipc::CommandTable& table) {
  const auto reply = [](const Result<std::string>& r) {
    return r.ok() ? ipc::reply_value(json::Value(*r)) : ipc::Reply::reject(r.error());
  };
  table.add("export_brain", ipc::Run::Sync, [reply](const ipc::Call& call) {
    std::string path;
    ipc::Args args(call);
    args.take("exportPath", path);
    if (!args.ok()) return args.rejection();
    return reply(export_brain(path));
  });
  table.add("import_brain", ipc::Run::Sync, [reply](const ipc::Call& call) {
    std::string path;
    ipc::Args args(call);
    args.take("importPath", path);
    if (!args.ok()) return args.rejection();
    return reply(import_brain(path));
  });
}

}  // namespace orvela::patterns

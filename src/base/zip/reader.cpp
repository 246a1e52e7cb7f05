#include "base/zip/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "base/fs.h"
#include "base/utf8.h"
#include "base/zip/archive_api.h"
#include "base/zip/file_io.h"
#include "base/zip/format.h"

namespace orvela::zip {
namespace {

using namespace detail;
using Path = std::filesystem::path;


// Decoded data is handed on in pieces of at most this size, and a whole-entry read reserves no
// more than this up front, whatever the entry declares.
constexpr size_t kPiece = 256 * 1024;
constexpr size_t kMaxReserve = 16 * 1024 * 1024;

// ---------------------------------------------------------------------------------------------
// Entry names as text.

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

OpenResult invalid(std::string text) { return {OpenFailure::kInvalid, std::move(text), 0}; }

// ---------------------------------------------------------------------------------------------
// The decoder's view of one entry: the file up to its central directory, followed by a directory
// holding only that entry's record and an end record. libarchive then reads exactly the entry we
// name, whatever the rest of the directory holds.

struct EntryView {
  const archive_api::Api* api = nullptr;
  int fd = -1;
  uint64_t prefix = 0;  // bytes of the file shown first
  std::string tail;     // the one-record directory and its end record
  uint64_t pos = 0;
  // Filled by each read before it is handed on, so it is never cleared.
  std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kPiece);
  size_t buf_size = kPiece;

  uint64_t size() const { return prefix + tail.size(); }
};

la_ssize_t view_read(struct archive* a, void* data, const void** out) {
  auto& v = *static_cast<EntryView*>(data);
  if (v.pos >= v.size()) return 0;
  size_t n;
  if (v.pos < v.prefix) {
    n = static_cast<size_t>(std::min<uint64_t>(v.buf_size, v.prefix - v.pos));
    if (!read_at(v.fd, v.buf.get(), n, v.pos)) {
      v.api->set_error(a, EIO, "the archive cannot be read");
      return -1;
    }
  } else {
    const size_t at = static_cast<size_t>(v.pos - v.prefix);
    n = std::min(v.buf_size, v.tail.size() - at);
    std::memcpy(v.buf.get(), v.tail.data() + at, n);
  }
  v.pos += n;
  *out = v.buf.get();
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

std::string archive_text(const archive_api::Api& api, struct archive* a) {
  const char* s = api.error_string(a);
  return s != nullptr && *s != '\0' ? s : "unknown archive error";
}

}  // namespace

bool Entry::is_encrypted() const { return (flags & kFlagEncrypted) != 0; }

bool method_supported(uint16_t m) {
  return m == kMethodStored || m == kMethodDeflate || m == kMethodBzip2 || m == kMethodLzma ||
         m == kMethodZstd || m == kMethodXz;
}

OpenResult Reader::open(const Path& path, const ReadLimits& limits) {
  *this = Reader();
  fs::UniqueFd fd(fs::open_retry(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {OpenFailure::kCannotOpen, fs::os_error_text(errno), 0};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return invalid(fs::os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return invalid(fs::os_error_text(EISDIR));
  const auto file_size = static_cast<uint64_t>(st.st_size);

  if (file_size < kEndSize) return invalid("the file is too short to be a ZIP archive");
  const uint64_t tail_len = std::min<uint64_t>(file_size, kEndSize + kMaxCommentSize);
  std::string tail(tail_len, '\0');
  if (!read_at(fd.get(), tail.data(), tail.size(), file_size - tail_len))
    return invalid("the file cannot be read");

  // The end record: the last signature whose comment fits in the file.
  size_t at = tail.size() - kEndSize;
  for (;; --at) {
    if (le32(bytes(tail, at)) == kEndSig && at + kEndSize + le16(bytes(tail, at + 20)) <= tail.size())
      break;
    if (at == 0) return invalid("no end of the ZIP directory was found");
  }
  const uint64_t end_pos = file_size - tail_len + at;
  const unsigned char* e = bytes(tail, at);
  uint64_t disk = le16(e + 4), cd_disk = le16(e + 6), count_disk = le16(e + 8);
  uint64_t count = le16(e + 10), cd_size = le32(e + 12), cd_offset = le32(e + 16);
  uint64_t dir_end = end_pos;

  if (count == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    unsigned char loc[kZip64LocatorSize];
    if (end_pos >= kZip64LocatorSize &&
        read_at(fd.get(), loc, sizeof loc, end_pos - kZip64LocatorSize) &&
        le32(loc) == kZip64LocatorSig) {
      const uint64_t rec_pos = le64(loc + 8);
      unsigned char rec[kZip64EndSize];
      if (rec_pos > end_pos - kZip64LocatorSize ||
          end_pos - kZip64LocatorSize - rec_pos < kZip64EndSize ||
          !read_at(fd.get(), rec, sizeof rec, rec_pos) || le32(rec) != kZip64EndSig)
        return invalid("invalid ZIP64 end of the directory");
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
    return invalid("archives split over several disks are not supported");
  // The declared numbers are checked before any record is parsed or any byte of the directory is
  // held: the count against the limit, the size against the limit and against the file.
  if (count > limits.max_entries) return {OpenFailure::kTooManyEntries, {}, count};
  if (cd_size > limits.max_directory_bytes)
    return invalid("the ZIP directory is larger than " +
                   std::to_string(limits.max_directory_bytes) + " bytes");
  if (cd_size > dir_end) return invalid("invalid ZIP directory size");
  if (cd_size / kCentralHeaderSize < count) return invalid("invalid ZIP directory size");
  const uint64_t cd_start = dir_end - cd_size;
  if (cd_offset > cd_start) return invalid("invalid ZIP directory offset");
  // The decoder is shown the directory's offset in a classic end record.
  if (cd_offset >= 0xffffffff) return invalid("archives of 4 GiB or more are not supported");
  const uint64_t shift = cd_start - cd_offset;  // bytes in front of the archive, if any

  std::string cd(static_cast<size_t>(cd_size), '\0');
  if (!read_at(fd.get(), cd.data(), cd.size(), cd_start))
    return invalid("the ZIP directory cannot be read");
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(count));

  size_t pos = 0;
  for (uint64_t k = 0; k < count; ++k) {
    if (cd.size() - pos < kCentralHeaderSize || le32(bytes(cd, pos)) != kCentralHeaderSig)
      return invalid("invalid ZIP directory entry");
    const unsigned char* h = bytes(cd, pos);
    Entry entry;
    entry.flags = le16(h + 8);
    entry.method = le16(h + 10);
    entry.crc = le32(h + 16);
    entry.compressed_size = le32(h + 20);
    entry.size = le32(h + 24);
    const size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    uint64_t local = le32(h + 42);
    // The three lengths lie within the directory's bytes before any of them is used.
    if (cd.size() - pos - kCentralHeaderSize < name_len + extra_len + comment_len)
      return invalid("invalid ZIP directory entry");
    const size_t end = pos + kCentralHeaderSize + name_len + extra_len + comment_len;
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
    if (local > UINT64_MAX - shift) return invalid("invalid ZIP directory entry");
    entry.local_offset = local + shift;
    entry.record_begin = pos;
    entry.record_end = end;
    entries.push_back(std::move(entry));
    pos = end;
  }

  fd_ = std::move(fd);
  cd_start_ = cd_start;
  cd_offset_field_ = static_cast<uint32_t>(cd_offset);
  records_ = std::move(cd);
  entries_ = std::move(entries);
  return {};
}

const Entry* Reader::find(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

Status Reader::check(const Entry& e) const {
  if (e.is_encrypted()) return err("encrypted entries are not supported");
  if (!method_supported(e.method))
    return err("unsupported compression method " + std::to_string(e.method));
  unsigned char h[kLocalHeaderSize];
  if (e.local_offset > cd_start_ || cd_start_ - e.local_offset < kLocalHeaderSize ||
      !read_at(fd_.get(), h, sizeof h, e.local_offset) || le32(h) != kLocalHeaderSig)
    return err("invalid local header of entry '" + e.name + "'");
  const uint64_t data = e.local_offset + kLocalHeaderSize + le16(h + 26) + le16(h + 28);
  if (data > cd_start_ || cd_start_ - data < e.compressed_size)
    return err("the data of entry '" + e.name + "' runs past the ZIP directory");
  return {};
}

Status Reader::read(const Entry& e, uint64_t max_bytes, const Sink& sink) const {
  if (e.size > max_bytes)
    return err("entry '" + e.name + "' declares " + std::to_string(e.size) +
               " bytes, more than " + std::to_string(max_bytes));
  if (e.record_end < e.record_begin || e.record_end > records_.size())
    return err("entry '" + e.name + "' is not of this archive");
  if (auto s = check(e); !s.ok()) return s;

  Result<const archive_api::Api*> loaded = archive_api::get();
  if (!loaded.ok()) return err(loaded.error());
  const archive_api::Api& api = **loaded;

  EntryView view;
  view.api = &api;
  view.fd = fd_.get();
  view.prefix = cd_start_;
  const size_t record_len = e.record_end - e.record_begin;
  view.tail.assign(records_, e.record_begin, record_len);
  put32(view.tail, kEndSig);
  put16(view.tail, 0);
  put16(view.tail, 0);
  put16(view.tail, 1);
  put16(view.tail, 1);
  put32(view.tail, static_cast<uint32_t>(record_len));
  put32(view.tail, cd_offset_field_);
  put16(view.tail, 0);

  std::unique_ptr<struct archive, decltype(api.read_free)> a(api.read_new(), api.read_free);
  if (!a) return err("out of memory");
  api.read_support_format_zip_seekable(a.get());
  api.read_set_callback_data(a.get(), &view);
  api.read_set_read_callback(a.get(), view_read);
  api.read_set_seek_callback(a.get(), view_seek);
  api.read_set_skip_callback(a.get(), view_skip);
  if (api.read_open1(a.get()) != ARCHIVE_OK) return err(archive_text(api, a.get()));
  struct archive_entry* ae = nullptr;
  // A warning here concerns only the name's character set; the name we use is our own.
  if (api.read_next_header(a.get(), &ae) < ARCHIVE_WARN) return err(archive_text(api, a.get()));

  static const std::string kZeros(kPiece, '\0');
  uint64_t done = 0;
  for (;;) {
    const void* block = nullptr;
    size_t len = 0;
    la_int64_t offset = 0;
    const int r = api.read_data_block(a.get(), &block, &len, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return err(archive_text(api, a.get()));
    if (offset < 0 || static_cast<uint64_t>(offset) < done ||
        static_cast<uint64_t>(offset) > e.size || len > e.size - static_cast<uint64_t>(offset))
      return err("the data of entry '" + e.name + "' is longer than its declared size");
    // A block that starts further on leaves a hole of zero bytes.
    while (done < static_cast<uint64_t>(offset)) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, offset - done));
      if (auto s = sink(std::string_view(kZeros.data(), n)); !s.ok()) return s;
      done += n;
    }
    if (len > 0) {
      if (auto s = sink(std::string_view(static_cast<const char*>(block), len)); !s.ok()) return s;
    }
    done += len;
  }
  if (done != e.size)
    return err("the data of entry '" + e.name + "' is shorter than its declared size");
  return {};
}

Result<std::string> Reader::read_all(const Entry& e, uint64_t max_bytes) const {
  std::string out;
  if (e.size <= max_bytes) out.reserve(static_cast<size_t>(std::min<uint64_t>(e.size, kMaxReserve)));
  const Status s = read(e, max_bytes, [&out](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  if (!s.ok()) return err(s.error());
  return out;
}

ExtractResult Reader::extract(const Entry& e, uint64_t max_bytes, const Path& dest,
                              std::string* copy) const {
  if (e.size > max_bytes) {
    const Status refused = read(e, max_bytes, [](std::string_view) -> Status { return {}; });
    return {ExtractFailure::kRead, refused.error()};
  }
  fs::UniqueFd out(fs::open_retry(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) return {ExtractFailure::kWrite, fs::os_error_text(errno)};
  int write_error = 0;
  if (copy != nullptr) {
    copy->clear();
    copy->reserve(static_cast<size_t>(std::min<uint64_t>(e.size, kMaxReserve)));
  }
  const Status s = read(e, max_bytes, [&](std::string_view piece) -> Status {
    write_error = fs::write_all(out.get(), piece);
    if (write_error != 0) return err(fs::os_error_text(write_error));
    if (copy != nullptr) copy->append(piece);
    return {};
  });
  ExtractResult result;
  if (!s.ok()) {
    result = {write_error != 0 ? ExtractFailure::kWrite : ExtractFailure::kRead, s.error()};
  } else {
    // The disk starts on the file now; the caller's flush then mostly waits for what is under way.
    (void)::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (const int rc = out.close(); rc != 0) result = {ExtractFailure::kWrite, fs::os_error_text(rc)};
  }
  if (!result.ok()) {
    out.close();
    ::unlink(dest.c_str());
  }
  return result;
}

}  // namespace orvela::zip

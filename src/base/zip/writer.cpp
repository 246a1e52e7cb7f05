#include "base/zip/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <utility>

#include "base/fs.h"
#include "base/zip/format.h"

namespace orvela::zip {
namespace {

using namespace detail;
using Path = std::filesystem::path;

constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kMadeByUnix = 3 << 8;
constexpr uint32_t kRegularFileAttributes = 0100644u << 16;
// The classic end record counts entries in 16 bits and offsets in 32 bits.
constexpr uint32_t kMaxEntries = 0xfffe;
constexpr uint64_t kMaxOffset = 0xffffffff;

bool deflate_raw(std::string_view data, std::string& out) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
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

}  // namespace

Writer::~Writer() {
  if (fd_.valid()) {
    fd_.close();
    ::unlink(temp_.c_str());
  }
}

Status Writer::create(const Path& target, int64_t unix_seconds) {
  static std::atomic<uint64_t> counter{0};
  if (fd_.valid() || !temp_.empty()) return err("the archive was already created");
  struct stat st{};
  const std::string file = target.filename().string();
  if (file.empty() || (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return err(fs::os_error_text(EISDIR));
  target_ = target;
  temp_ = target.parent_path() / ("." + file + ".tmp-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter.fetch_add(1)));
  fd_ = fs::UniqueFd(fs::open_retry(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd_.valid()) {
    const int e = errno;
    temp_.clear();
    return err(fs::os_error_text(e));
  }

  const auto t = static_cast<time_t>(unix_seconds);
  struct tm tm{};
  if (gmtime_r(&t, &tm) != nullptr && tm.tm_year >= 80 && tm.tm_year <= 207) {
    dos_time_ = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    dos_date_ =
        static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  }
  return {};
}

void Writer::add(std::string_view name, std::string_view data) {
  if (!fd_.valid() && !error_) error_ = "the archive is not open";
  if (error_) return;
  if (count_ >= kMaxEntries) {
    error_ = "the archive would hold more than " + std::to_string(kMaxEntries) + " entries";
    return;
  }
  if (name.size() > 0xffff) {
    error_ = "the entry name is longer than 65535 bytes";
    return;
  }
  if (data.size() >= kMaxOffset) {
    error_ = "the archive would reach 4 GiB";
    return;
  }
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
  if (offset_ + kLocalHeaderSize + name.size() + packed.size() >= kMaxOffset) {
    error_ = "the archive would reach 4 GiB";
    return;
  }
  const auto offset = static_cast<uint32_t>(offset_);

  std::string header;
  put32(header, kLocalHeaderSig);
  put16(header, kVersionDeflate);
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
  put16(central_, kMadeByUnix | kVersionDeflate);
  put16(central_, kVersionDeflate);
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
  put32(central_, kRegularFileAttributes);
  put32(central_, offset);
  central_ += name;
  ++count_;
}

Status Writer::finish() {
  if (!fd_.valid() && !error_) error_ = "the archive is not open";
  if (!error_ && offset_ + central_.size() + kEndSize >= kMaxOffset)
    error_ = "the archive would reach 4 GiB";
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
  if (!fd_.valid()) return err(*error_);
  if (!error_ && ::fsync(fd_.get()) != 0) error_ = fs::os_error_text(errno);
  if (const int rc = fd_.close(); rc != 0 && !error_) error_ = fs::os_error_text(rc);
  if (!error_ && ::rename(temp_.c_str(), target_.c_str()) != 0) error_ = fs::os_error_text(errno);
  if (error_) {
    ::unlink(temp_.c_str());
    return err(*error_);
  }
  return {};
}

void Writer::write(std::string_view s) {
  if (error_) return;
  if (const int rc = fs::write_all(fd_.get(), s); rc != 0) {
    error_ = fs::os_error_text(rc);
    return;
  }
  offset_ += s.size();
}

}  // namespace orvela::zip

// Builds ZIP archives in memory for the ZIP and brain-archive tests: every compression method the
// reader decodes, entries whose directory lies about their size or checksum, and hand-made end
// records (ZIP64 included) that declare whatever a test needs.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvela::testing {

enum ZipMethod : uint16_t {
  kStored = 0,
  kDeflate = 8,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

struct ZipItem {
  std::string name;  // raw bytes, NUL and backslashes included
  std::string data;
  uint16_t method = kDeflate;
  uint16_t flags = 0;
  std::optional<uint64_t> declared_size;  // written as the uncompressed size instead of the real one
  std::optional<uint32_t> crc;            // written instead of the real CRC
  std::optional<uint64_t> zip64_size;     // declared in a ZIP64 extra field of the directory
};

namespace zipdetail {

inline void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}
inline void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v & 0xffffffff));
  put32(out, static_cast<uint32_t>(v >> 32));
}

inline std::string deflate_raw(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string bzip2(const std::string& in) {
  unsigned int len = static_cast<unsigned int>(in.size() + in.size() / 100 + 600);
  std::string out(len, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(in.data()),
                               static_cast<unsigned int>(in.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(len);
  return out;
}

// The ZIP form of LZMA: version (2 bytes), properties size (2 bytes), the 5 property bytes, then
// the raw LZMA stream with its end marker.
inline std::string lzma_zip(const std::string& in) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[5];
  if (lzma_properties_encode(filters, props) != LZMA_OK) throw std::runtime_error("lzma props");
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma init");
  std::string raw(in.size() + in.size() / 2 + 1024, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(in.data());
  s.avail_in = in.size();
  s.next_out = reinterpret_cast<uint8_t*>(raw.data());
  s.avail_out = raw.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) throw std::runtime_error("lzma");
  raw.resize(s.total_out);
  lzma_end(&s);
  std::string out = {'\x09', '\x14', '\x05', '\x00'};
  out.append(reinterpret_cast<const char*>(props), 5);
  return out + raw;
}

inline std::string xz(const std::string& in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                              reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("xz");
  out.resize(pos);
  return out;
}

inline std::string zstd(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

}  // namespace zipdetail

// The archive bytes: local headers with their data in order, the central directory, the end
// record. Times are 2025-03-14 09:30:00.
inline std::string build_zip(const std::vector<ZipItem>& items) {
  using namespace zipdetail;
  std::string out;
  std::string central;
  for (const ZipItem& item : items) {
    std::string packed;
    uint16_t version = 20;
    uint16_t flags = item.flags;
    switch (item.method) {
      case kStored: packed = item.data; break;
      case kDeflate: packed = deflate_raw(item.data); break;
      case kBzip2: packed = bzip2(item.data); version = 46; break;
      case kLzma: packed = lzma_zip(item.data); version = 63; flags |= 0x0002; break;
      case kZstd: packed = zstd(item.data); version = 63; break;
      case kXz: packed = xz(item.data); version = 63; break;
      default: packed = item.data; break;
    }
    const uint32_t crc = item.crc.value_or(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(item.data.data()),
              static_cast<uInt>(item.data.size()))));
    const auto size = static_cast<uint32_t>(item.declared_size.value_or(item.data.size()));
    std::string extra;
    if (item.zip64_size) {
      put16(extra, 0x0001);
      put16(extra, 8);
      put32(extra, static_cast<uint32_t>(*item.zip64_size & 0xffffffff));
      put32(extra, static_cast<uint32_t>(*item.zip64_size >> 32));
    }
    const auto offset = static_cast<uint32_t>(out.size());
    const uint16_t time = (9 << 11) | (30 << 5);
    const uint16_t date = ((2025 - 1980) << 9) | (3 << 5) | 14;

    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, flags);
    put16(out, item.method);
    put16(out, time);
    put16(out, date);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(packed.size()));
    put32(out, size);
    put16(out, static_cast<uint16_t>(item.name.size()));
    put16(out, 0);
    out += item.name;
    out += packed;

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | version);
    put16(central, version);
    put16(central, flags);
    put16(central, item.method);
    put16(central, time);
    put16(central, date);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(packed.size()));
    put32(central, item.zip64_size ? 0xffffffff : size);
    put16(central, static_cast<uint16_t>(item.name.size()));
    put16(central, static_cast<uint16_t>(extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, (item.name.ends_with("/") ? 040755u : 0100644u) << 16);
    put32(central, offset);
    central += item.name;
    central += extra;
  }
  const auto cd_offset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint16_t>(items.size()));
  put16(out, static_cast<uint16_t>(items.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// A damaged copy of an archive for round `round` of a fuzz loop: some bytes overwritten, the end
// cut off, or bytes inserted, in turn.
inline std::string mangle(const std::string& good, int round, std::mt19937& rng) {
  std::string bytes = good;
  switch (round % 3) {
    case 0:
      for (int k = 0; k < 1 + static_cast<int>(rng() % 8); ++k) {
        bytes[rng() % bytes.size()] = static_cast<char>(rng() & 0xFF);
      }
      break;
    case 1: bytes.resize(rng() % bytes.size()); break;
    default: bytes.insert(rng() % bytes.size(), std::string(1 + rng() % 64, static_cast<char>(rng())));
  }
  return bytes;
}


// What an end of the directory declares. With zip64, a ZIP64 end record and its locator come
// first and the classic end record that follows holds saturated values.
struct EndRecord {
  uint64_t entries = 0;
  uint64_t cd_size = 0;
  uint64_t cd_offset = 0;
  bool zip64 = false;
  std::string comment;
  std::optional<uint16_t> comment_length;  // written instead of the real length
};

// The end of the directory as bytes, for placing at file offset `at`.
inline std::string end_of_directory(const EndRecord& r, uint64_t at) {
  using namespace zipdetail;
  std::string out;
  if (r.zip64) {
    put32(out, 0x06064b50);
    put64(out, 44);  // size of the rest of the record
    put16(out, (3 << 8) | 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, r.entries);
    put64(out, r.entries);
    put64(out, r.cd_size);
    put64(out, r.cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, at);
    put32(out, 1);
  }
  const auto sat16 = [&](uint64_t v) { return r.zip64 ? uint16_t{0xffff} : static_cast<uint16_t>(v); };
  const auto sat32 = [&](uint64_t v) {
    return r.zip64 ? uint32_t{0xffffffff} : static_cast<uint32_t>(v);
  };
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, sat16(r.entries));
  put16(out, sat16(r.entries));
  put32(out, sat32(r.cd_size));
  put32(out, sat32(r.cd_offset));
  put16(out, r.comment_length.value_or(static_cast<uint16_t>(r.comment.size())));
  out += r.comment;
  return out;
}

// Makes a file of `size` bytes that holds `tail` at its end and nothing but a hole before it, so
// no real gigabytes are written. False when the file system refuses the size.
inline bool write_sparse_file(const std::filesystem::path& path, uint64_t size,
                              const std::string& tail) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = size >= tail.size() && ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
            ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) ==
                static_cast<ssize_t>(tail.size());
  ok = ::close(fd) == 0 && ok;
  return ok;
}

}  // namespace orvela::testing

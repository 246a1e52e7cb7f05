// Reads ZIP archives.
//
// The reader reads the archive's own end record and central directory, so the entry count, the
// names (every byte, NUL included), the declared sizes and the order are exactly those that the
// archive states. Every number taken from the archive is checked before it is used to allocate or
// to read: the declared entry count and the directory's size against the caller's limits, names,
// extra fields and comments against the directory's bytes, and entry data against the part of the
// file in front of the directory. Entry data is decoded by libarchive (Stored, Deflate, bzip2,
// LZMA, XZ, Zstandard), up to the entry's declared size only, with its CRC checked; encrypted
// entries are refused. Archives of 4 GiB or more and archives split over several disks are not
// read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/fd.h"

namespace orvela::zip {

// The most that an archive may declare; checked before the directory is read or parsed.
struct ReadLimits {
  uint64_t max_entries = 0;          // entries in the directory, as the end record declares them
  uint64_t max_directory_bytes = 0;  // bytes of the central directory
};

struct Entry {
  std::string name;  // as text: UTF-8 when the entry says so (invalid sequences become U+FFFD),
                     // else code page 437, the format's original character set
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;  // the declared uncompressed size

  bool is_encrypted() const;

  // Where the entry lies in the file; the reader's own.
  uint64_t local_offset = 0;
  size_t record_begin = 0;  // the entry's record within the directory's bytes
  size_t record_end = 0;
};

// Why an archive could not be opened.
enum class OpenFailure {
  kNone,
  kCannotOpen,      // the file cannot be opened; the text is the system's error text
  kInvalid,         // not a readable ZIP archive, or beyond the directory limit
  kTooManyEntries,  // the end record declares more entries than the limit; see declared_entries
};

struct OpenResult {
  OpenFailure failure = OpenFailure::kNone;
  std::string text;
  uint64_t declared_entries = 0;

  bool ok() const { return failure == OpenFailure::kNone; }
};

// Why an entry could not be extracted into a file.
enum class ExtractFailure {
  kNone,
  kRead,   // the entry cannot be read or decoded, or its data does not match its record
  kWrite,  // the file cannot be created or written; the text is the system's error text
};

struct ExtractResult {
  ExtractFailure failure = ExtractFailure::kNone;
  std::string text;

  bool ok() const { return failure == ExtractFailure::kNone; }
};

class Reader {
 public:
  // Receives the decoded data of an entry in order, piece by piece; an error stops the read.
  using Sink = std::function<Status(std::string_view)>;

  // Opens the file and reads its directory within the limits.
  OpenResult open(const std::filesystem::path& path, const ReadLimits& limits);

  // The entries in the directory's order.
  const std::vector<Entry>& entries() const { return entries_; }

  // The first entry of that name, or nullptr.
  const Entry* find(std::string_view name) const;

  // Whether the entry can be read: not encrypted, a supported method, a valid local header, and
  // its data within the file in front of the directory.
  Status check(const Entry& entry) const;

  // Decodes the entry's data into the sink. An entry that declares more than max_bytes is refused
  // before anything is read; data longer or shorter than declared, a damaged stream and a CRC
  // mismatch are errors.
  Status read(const Entry& entry, uint64_t max_bytes, const Sink& sink) const;

  // The entry's whole data, read as above.
  Result<std::string> read_all(const Entry& entry, uint64_t max_bytes) const;

  // Decodes the entry's data into a new file (created exclusively, mode 0600). The file is not
  // flushed to disk: the caller flushes its files together (fs::flush_to_disk) before it relies
  // on them. On any failure the file is removed again. When `copy` is given, it receives the data
  // written as well (the caller then need not read the file back).
  // Entries may be extracted side by side from several threads.
  ExtractResult extract(const Entry& entry, uint64_t max_bytes, const std::filesystem::path& dest,
                        std::string* copy = nullptr) const;

 private:
  fs::UniqueFd fd_;
  uint64_t cd_start_ = 0;         // where the central directory begins in the file
  uint32_t cd_offset_field_ = 0;  // the directory's offset as the end record states it
  std::string records_;           // the central directory's bytes
  std::vector<Entry> entries_;
};

// Whether the method is one that the reader decodes.
bool method_supported(uint16_t method);

}  // namespace orvela::zip

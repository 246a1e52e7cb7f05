#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/zip/archive_api.h"
#include "base/zip/reader.h"
#include "base/zip/writer.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace orvela::zip {
namespace {

namespace stdfs = std::filesystem;
using testing::build_zip;
using testing::EndRecord;
using testing::ZipItem;

constexpr ReadLimits kLimits{100, 64 * 1024};
constexpr uint64_t kTiB = 1ull << 40;
constexpr int64_t kMarch14 = 1741944600;  // 2025-03-14 09:30:00 UTC

uint32_t crc_of(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

uint16_t field16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

class ZipTest : public ::testing::Test {
 protected:
  stdfs::path path(const std::string& name = "a.zip") const { return dir_ / name; }

  void put(const std::string& bytes, const std::string& name = "a.zip") const {
    ASSERT_TRUE(fs::write_file_atomic(path(name), bytes).ok());
  }

  OpenResult open(Reader& r, const ReadLimits& limits = kLimits) const {
    return r.open(path(), limits);
  }

  testing::TempDir dir_;
};

// ---------------------------------------------------------------------------------------------
// Writing and reading back.

TEST_F(ZipTest, WhatTheWriterWritesTheReaderReadsBack) {
  std::mt19937 rng(11);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const std::vector<std::pair<std::string, std::string>> items = {
      {"a.json", "{\"a\":1}"},
      {"folder/empty.txt", ""},
      {"folder/noise.bin", noise},
      {"folder/same.txt", std::string(100000, 'x')},
      {"é/ü.json", "unicode name"},
      {"back\\slash", "kept as written"},
  };
  Writer w;
  ASSERT_TRUE(w.create(path(), kMarch14).ok());
  for (const auto& [name, data] : items) w.add(name, data);
  ASSERT_TRUE(w.finish().ok());

  const std::string bytes = fs::read_file(path()).value();
  // The local header: version 2.0, no flags, Deflate, 09:30:00 on 2025-03-14.
  EXPECT_EQ(field16(bytes, 4), 20);
  EXPECT_EQ(field16(bytes, 6), 0);
  EXPECT_EQ(field16(bytes, 8), 8);
  EXPECT_EQ(field16(bytes, 10), (9 << 11) | (30 << 5));
  EXPECT_EQ(field16(bytes, 12), ((2025 - 1980) << 9) | (3 << 5) | 14);

  Reader r;
  ASSERT_TRUE(open(r, {100, 1 << 20}).ok());
  ASSERT_EQ(r.entries().size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const Entry& e = r.entries()[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, items[i].first);
    EXPECT_EQ(e.size, items[i].second.size());
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.crc, crc_of(items[i].second));
    EXPECT_EQ((e.flags & 0x0800) != 0, i == 4);  // UTF-8 marked only where needed
    EXPECT_FALSE(e.is_encrypted());
    EXPECT_TRUE(r.check(e).ok());
    auto data = r.read_all(e, 1 << 20);
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, items[i].second);
  }
  EXPECT_LT(r.entries()[3].compressed_size, 1000u);
  EXPECT_EQ(r.find("folder/noise.bin"), &r.entries()[2]);
  EXPECT_EQ(r.find("nothing"), nullptr);
}

TEST_F(ZipTest, TimesOutsideTheDosRangeBecome1980) {
  for (const int64_t t : {int64_t{0}, int64_t{-5}, int64_t{9000000000}}) {
    Writer w;
    ASSERT_TRUE(w.create(path(), t).ok());
    w.add("a", "b");
    ASSERT_TRUE(w.finish().ok());
    const std::string bytes = fs::read_file(path()).value();
    EXPECT_EQ(field16(bytes, 10), 0);
    EXPECT_EQ(field16(bytes, 12), (1 << 5) | 1);
  }
}

TEST_F(ZipTest, WriterReplacesTheTargetOnlyWhenFinished) {
  put("old archive");
  {
    Writer w;
    ASSERT_TRUE(w.create(path(), kMarch14).ok());
    w.add("a", "b");
    EXPECT_TRUE(stdfs::exists(w.temporary_path()));
    EXPECT_EQ(w.temporary_path().parent_path(), dir_.path());
    EXPECT_EQ(fs::read_file(path()).value(), "old archive");
  }  // not finished: the temporary file goes, the target stays
  EXPECT_EQ(fs::read_file(path()).value(), "old archive");
  EXPECT_EQ(fs::list_sorted(dir_.path()).value().size(), 1u);

  Writer w;
  ASSERT_TRUE(w.create(path(), kMarch14).ok());
  w.add("a", "b");
  ASSERT_TRUE(w.finish().ok());
  EXPECT_EQ(fs::list_sorted(dir_.path()).value().size(), 1u);
  struct stat st{};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Reader r;
  ASSERT_TRUE(open(r).ok());
  EXPECT_EQ(r.entries().at(0).name, "a");
}

TEST_F(ZipTest, WriterFailures) {
  Writer in_folder;
  EXPECT_EQ(in_folder.create(dir_.path(), kMarch14).error(), "Is a directory (os error 21)");
  Writer missing;
  EXPECT_EQ(missing.create(dir_ / "missing" / "a.zip", kMarch14).error(),
            "No such file or directory (os error 2)");
  Writer never_created;
  never_created.add("a", "b");
  EXPECT_FALSE(never_created.finish().ok());
  EXPECT_TRUE(fs::list_sorted(dir_.path()).value().empty());
}

// ---------------------------------------------------------------------------------------------
// Reading what other writers write.

TEST_F(ZipTest, ReaderDecodesEveryMethod) {
  const std::string text = "{\"id\":\"m\",\"steps\":[" + std::string(5000, ' ') + "]}";
  for (const auto method : {testing::kStored, testing::kDeflate, testing::kBzip2, testing::kLzma,
                            testing::kXz, testing::kZstd}) {
    SCOPED_TRACE(method);
    put(build_zip({{"m.json", text, method}, {"b", "b", method}}));
    Reader r;
    ASSERT_TRUE(open(r).ok());
    ASSERT_EQ(r.entries().size(), 2u);
    EXPECT_EQ(r.entries()[0].method, method);
    auto data = r.read_all(r.entries()[0], text.size());
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, text);
    data = r.read_all(r.entries()[1], 1);
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, "b");
  }
}

TEST_F(ZipTest, NamesAreDecodedAsTheEntryStates) {
  put(build_zip({{"caf\x82", "1", testing::kStored},                      // code page 437
                 {"caf\xc3\xa9", "2", testing::kStored, 0x0800},          // UTF-8 by the flag
                 {"bad\xff", "3", testing::kStored, 0x0800},              // invalid UTF-8
                 {std::string("a\0b", 3), "4", testing::kStored}}));      // every byte kept
  Reader r;
  ASSERT_TRUE(open(r).ok());
  ASSERT_EQ(r.entries().size(), 4u);
  EXPECT_EQ(r.entries()[0].name, "café");
  EXPECT_EQ(r.entries()[1].name, "café");
  EXPECT_EQ(r.entries()[2].name, "bad\xef\xbf\xbd");
  EXPECT_EQ(r.entries()[3].name, std::string("a\0b", 3));
}

TEST_F(ZipTest, ArchiveBehindOtherBytesIsRead) {
  put(std::string(1000, 'S') + build_zip({{"a", "one"}, {"b", "two", testing::kBzip2}}));
  Reader r;
  ASSERT_TRUE(open(r).ok());
  EXPECT_EQ(*r.read_all(r.entries()[1], 100), "two");
}

// The decoder is loaded when an entry is first read. A library that does not load, or one without
// libarchive's functions, fails every read saying which library and why; the directory is still
// listed (it is read without the decoder).
TEST_F(ZipTest, ADecoderThatCannotBeLoadedFailsEveryRead) {
  struct Case {
    const char* library;
    const char* reason;  // a part of the loader's reason
  };
  const Case cases[] = {
      {"libdoesnotexist.so", "cannot open shared object file"},
      {"libz.so.1", "undefined symbol: archive_"},
  };
  struct RealLibraryAfterwards {
    ~RealLibraryAfterwards() { archive_api::load_for_test(archive_api::kLibrary); }
  } restore;
  put(build_zip({{"a", "one"}, {"b", "two", testing::kBzip2}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    archive_api::load_for_test(c.library);
    Reader r;
    ASSERT_TRUE(open(r).ok());
    ASSERT_EQ(r.entries().size(), 2u);
    for (const Entry& e : r.entries()) {
      const Result<std::string> data = r.read_all(e, 100);
      ASSERT_FALSE(data.ok());
      EXPECT_EQ(data.error().rfind(std::string("the archive library ") + c.library +
                                       " could not be loaded: ",
                                   0),
                0u)
          << data.error();
      EXPECT_NE(data.error().find(c.reason), std::string::npos) << data.error();
    }
  }
  archive_api::load_for_test(archive_api::kLibrary);
  Reader r;
  ASSERT_TRUE(open(r).ok());
  EXPECT_EQ(*r.read_all(r.entries()[1], 100), "two");
}

// ---------------------------------------------------------------------------------------------
// Bounds: every number of the archive is checked before it is used.

TEST_F(ZipTest, FilesThatCannotBeOpened) {
  Reader r;
  OpenResult o = r.open(dir_ / "missing.zip", kLimits);
  EXPECT_EQ(o.failure, OpenFailure::kCannotOpen);
  EXPECT_EQ(o.text, "No such file or directory (os error 2)");
  o = r.open(dir_.path(), kLimits);
  EXPECT_EQ(o.failure, OpenFailure::kInvalid);
  EXPECT_EQ(o.text, "Is a directory (os error 21)");
  EXPECT_TRUE(r.entries().empty());
}

// The end of the directory declares sizes, counts and offsets; the file is made sparse where the
// declared numbers need it, so no real gigabytes are written and none may be allocated.
TEST_F(ZipTest, DeclaredNumbersAreBoundedBeforeAnythingIsHeld) {
  struct Case {
    const char* what;
    uint64_t hole;  // bytes in front of the end records
    EndRecord end;
    OpenFailure failure;
    std::string text;
    uint64_t declared_entries = 0;
  };
  const std::vector<Case> cases = {
      {"ZIP64 directory of a terabyte", kTiB, {1, kTiB, 0, true}, OpenFailure::kInvalid,
       "the ZIP directory is larger than 65536 bytes"},
      {"directory of 4 GiB", 0xfffffff0, {1, 0xfffffff0, 0}, OpenFailure::kInvalid,
       "the ZIP directory is larger than 65536 bytes"},
      {"directory one byte above the limit", 65537, {1, 65537, 0}, OpenFailure::kInvalid,
       "the ZIP directory is larger than 65536 bytes"},
      {"ZIP64 count of 2^40", 4096, {kTiB, 4096, 0, true}, OpenFailure::kTooManyEntries, "",
       kTiB},
      {"count above the limit", 101 * 46, {101, 101 * 46, 0}, OpenFailure::kTooManyEntries, "",
       101},
      {"count 65535 without ZIP64 records", 4096, {0xffff, 4096, 0},
       OpenFailure::kTooManyEntries, "", 0xffff},
      {"directory larger than the file", 10, {1, 4000, 0}, OpenFailure::kInvalid,
       "invalid ZIP directory size"},
      {"more entries than the directory holds", 100, {3, 100, 0}, OpenFailure::kInvalid,
       "invalid ZIP directory size"},
      {"directory offset past its start", 100, {1, 50, 60}, OpenFailure::kInvalid,
       "invalid ZIP directory offset"},
      {"ZIP64 directory offset of 4 GiB", 0x100000100, {1, 64, 0x100000000 - 64 + 256, true},
       OpenFailure::kInvalid, "archives of 4 GiB or more are not supported"},
      {"comment longer than the file", 100, {0, 0, 0, false, "", 0xffff}, OpenFailure::kInvalid,
       "no end of the ZIP directory was found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tail = testing::end_of_directory(c.end, c.hole);
    if (!testing::write_sparse_file(path(), c.hole + tail.size(), tail))
      GTEST_SKIP() << "the file system refuses a sparse file of " << c.hole << " bytes";
    Reader r;
    const OpenResult o = open(r);
    EXPECT_EQ(o.failure, c.failure);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.declared_entries, c.declared_entries);
    EXPECT_TRUE(r.entries().empty());
  }
}

TEST_F(ZipTest, EntryCountUpToTheLimitIsRead) {
  for (const uint64_t count : {uint64_t{100}, uint64_t{101}}) {
    SCOPED_TRACE(count);
    put(build_zip(std::vector<ZipItem>(count, ZipItem{"d/", "", testing::kStored})));
    Reader r;
    const OpenResult o = open(r, {100, 1 << 20});
    if (count == 100) {
      EXPECT_TRUE(o.ok()) << o.text;
      EXPECT_EQ(r.entries().size(), 100u);
    } else {
      EXPECT_EQ(o.failure, OpenFailure::kTooManyEntries);
      EXPECT_EQ(o.declared_entries, 101u);
    }
  }
}

// Records whose lengths run past what holds them.
TEST_F(ZipTest, RecordLengthsAreBoundedByTheirRecords) {
  const std::string good = build_zip({{"name.json", "data", testing::kStored}});
  const size_t central = good.find("PK\x01\x02");
  const size_t end = good.find("PK\x05\x06");
  struct Case {
    const char* what;
    size_t at;  // a 16-bit field to set to 0xffff
    std::string text;
  };
  const std::vector<Case> cases = {
      {"name length", central + 28, "invalid ZIP directory entry"},
      {"extra length", central + 30, "invalid ZIP directory entry"},
      {"comment length", central + 32, "invalid ZIP directory entry"},
      {"disk number", end + 4, "archives split over several disks are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes[c.at] = bytes[c.at + 1] = '\xff';
    put(bytes);
    Reader r;
    const OpenResult o = open(r);
    EXPECT_EQ(o.failure, OpenFailure::kInvalid);
    EXPECT_EQ(o.text, c.text);
  }

  // The ZIP64 locator pointing past itself.
  std::string bytes = good.substr(0, end);
  const std::string tail = testing::end_of_directory({1, end - central, central, true}, end);
  bytes += tail;
  bytes[end + 56 + 15] = '\x7f';  // the record's position in the locator, far past the file
  put(bytes);
  Reader r;
  EXPECT_EQ(open(r).text, "invalid ZIP64 end of the directory");
}

TEST_F(ZipTest, EntryDataIsBoundedByItsDeclaredSizeAndTheFile) {
  const std::string good = build_zip({{"a", "0123456789", testing::kStored}});
  // Declared above the caller's limit: refused before anything is read.
  {
    put(good);
    Reader r;
    ASSERT_TRUE(open(r).ok());
    bool called = false;
    const Status s = r.read(r.entries()[0], 9, [&](std::string_view) -> Status {
      called = true;
      return {};
    });
    EXPECT_EQ(s.error(), "entry 'a' declares 10 bytes, more than 9");
    EXPECT_FALSE(called);
    EXPECT_EQ(*r.read_all(r.entries()[0], 10), "0123456789");
  }
  // A terabyte declared in a ZIP64 field, with no limit from the caller: nothing that size is
  // held, and the data that is there does not match.
  {
    ZipItem item{"a", "0123456789", testing::kStored};
    item.zip64_size = kTiB;
    put(build_zip({item}));
    Reader r;
    ASSERT_TRUE(open(r).ok());
    EXPECT_EQ(r.entries()[0].size, kTiB);
    EXPECT_FALSE(r.read_all(r.entries()[0], UINT64_MAX).ok());
  }
  // Compressed data or a local name running into the directory.
  for (const size_t at : {size_t{18}, size_t{26}}) {
    SCOPED_TRACE(at);
    std::string bytes = good;
    bytes[at] = bytes[at + 1] = '\x7f';
    if (at == 18) {  // the directory's copy of the compressed size
      const size_t central = bytes.find("PK\x01\x02");
      bytes[central + 20] = bytes[central + 21] = '\x7f';
    }
    put(bytes);
    Reader r;
    ASSERT_TRUE(open(r).ok());
    EXPECT_EQ(r.check(r.entries()[0]).error(), "the data of entry 'a' runs past the ZIP directory");
    EXPECT_FALSE(r.read_all(r.entries()[0], 100).ok());
  }
}

// ---------------------------------------------------------------------------------------------
// Damaged entries.

TEST_F(ZipTest, DamagedEntriesAreErrors) {
  struct Case {
    const char* what;
    ZipItem item;
    std::string error_start;
    bool break_local_header = false;
  };
  const std::vector<Case> cases = {
      {"checksum mismatch", {"b", "{\"x\":1}", testing::kDeflate, 0, std::nullopt, 1234},
       "ZIP bad CRC"},
      {"more data than declared", {"b", "{\"x\":1}", testing::kDeflate, 0, 3},
       "ZIP uncompressed data is wrong size"},
      {"less data than declared", {"b", "{\"x\":1}", testing::kXz, 0, 100},
       "ZIP uncompressed data is wrong size"},
      {"bad local header", {"b", "{}", testing::kStored}, "invalid local header of entry 'b'", true},
      {"encrypted", {"b", "{}", testing::kStored, 0x0001}, "encrypted entries are not supported"},
      {"unknown method", {"b", "{}", 98}, "unsupported compression method 98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = build_zip({c.item});
    if (c.break_local_header) bytes[0] = 'X';
    put(bytes);
    Reader r;
    ASSERT_TRUE(open(r).ok());
    auto data = r.read_all(r.entries()[0], 1000);
    ASSERT_FALSE(data.ok());
    EXPECT_TRUE(data.error().starts_with(c.error_start)) << data.error();

    // Extracting it leaves no file behind.
    const ExtractResult x = r.extract(r.entries()[0], 1000, dir_ / "out");
    EXPECT_EQ(x.failure, ExtractFailure::kRead);
    EXPECT_TRUE(x.text.starts_with(c.error_start)) << x.text;
    EXPECT_FALSE(stdfs::exists(dir_ / "out"));
  }
}

TEST_F(ZipTest, ExtractWritesANewPrivateFile) {
  const std::string text(300000, 'e');
  put(build_zip({{"e", text, testing::kZstd}}));
  Reader r;
  ASSERT_TRUE(open(r).ok());
  ASSERT_TRUE(r.extract(r.entries()[0], text.size(), dir_ / "out").ok());
  EXPECT_EQ(fs::read_file(dir_ / "out").value(), text);
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing file is never written over; a missing folder is an error of the file.
  ExtractResult x = r.extract(r.entries()[0], text.size(), dir_ / "out");
  EXPECT_EQ(x.failure, ExtractFailure::kWrite);
  EXPECT_EQ(x.text, "File exists (os error 17)");
  EXPECT_EQ(fs::read_file(dir_ / "out").value(), text);
  x = r.extract(r.entries()[0], text.size(), dir_ / "missing" / "out");
  EXPECT_EQ(x.failure, ExtractFailure::kWrite);
  EXPECT_EQ(x.text, "No such file or directory (os error 2)");
  // Above the caller's limit: nothing is created.
  x = r.extract(r.entries()[0], text.size() - 1, dir_ / "out2");
  EXPECT_EQ(x.failure, ExtractFailure::kRead);
  EXPECT_FALSE(stdfs::exists(dir_ / "out2"));
}

// Archives with bytes changed, cut short or grown end in a value or an error, never in a crash.
TEST_F(ZipTest, MangledArchivesNeverCrashTheReader) {
  const std::string good = build_zip({
      {"manifest.json", R"({"version":"0.1.2"})", testing::kStored},
      {"a.json", std::string(300, 'a'), testing::kDeflate},
      {"b.json", std::string(700, 'b'), testing::kBzip2},
      {"c.jsonl", std::string(2000, 'x') + "\n", testing::kXz},
      {"d.json", std::string(900, 'd'), testing::kZstd},
  });
  std::mt19937 rng(7);
  for (int round = 0; round < 600; ++round) {
    const std::string bytes = testing::mangle(good, round, rng);
    put(bytes);
    Reader r;
    const OpenResult o = open(r);
    if (!o.ok()) {
      EXPECT_FALSE(o.text.empty() && o.failure != OpenFailure::kTooManyEntries);
      continue;
    }
    for (const Entry& e : r.entries()) {
      auto data = r.read_all(e, 1 << 20);
      if (data.ok()) {
        EXPECT_EQ(data->size(), e.size);
      } else {
        EXPECT_FALSE(data.error().empty());
      }
    }
  }
}

}  // namespace
}  // namespace orvela::zip

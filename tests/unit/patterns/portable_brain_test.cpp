#include "own_services.h"
#include "patterns/portable_brain.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/rt.h"
#include "base/text.h"
#include "patterns/brain_vision.h"
#include "patterns/commands.h"
#include "store/pattern.h"
#include "store/pattern_store.h"
#include "store/replay_memory.h"
#include "support/data_folder.h"
#include "support/open_watch.h"
#include "support/zip_builder.h"

namespace orvela::patterns {
namespace {

namespace stdfs = std::filesystem;
using testing::build_zip;
using testing::DataFolderTest;
using testing::EndRecord;
using testing::ZipItem;

constexpr uint64_t kMiB = 1024 * 1024;

struct ReadEntry {
  std::string name;
  std::string data;
  int64_t mtime = 0;
};

// The entries of an archive as an independent reader (libarchive's streaming ZIP reader) sees them.
std::vector<ReadEntry> read_archive(const std::string& bytes) {
  std::vector<ReadEntry> out;
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  struct archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    ReadEntry r;
    r.name = archive_entry_pathname(e);
    r.mtime = archive_entry_mtime(e);
    char buf[4096];
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) r.data.append(buf, n);
    out.push_back(std::move(r));
  }
  archive_read_free(a);
  return out;
}

class PortableBrainTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    (void)data();  // create the data folder
  }

  // The replays that the imports look at.
  store::RunningReplays running_;

  std::string archive_path(const std::string& name = "brain.zip") const {
    return (home() / name).string();
  }

  void put_archive(const std::vector<ZipItem>& items, const std::string& name = "brain.zip") {
    ASSERT_TRUE(fs::write_file_atomic(archive_path(name), build_zip(items)).ok());
  }

  // The import, and then the removal of its staging folder that goes on after the reply.
  Result<std::string> import(const std::string& name = "brain.zip") {
    Result<std::string> r = import_brain(*pattern_store_, running_, archive_path(name));
    EXPECT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(30)));
    return r;
  }

  // Log lines other than the version line and the final summary.
  std::vector<std::string> skip_lines() {
    std::vector<std::string> out;
    for (const auto& line : log_lines()) {
      if (line.starts_with("Skipped")) out.push_back(line);
    }
    return out;
  }

  // Everything below the data folder: each path with its kind and mode, and for a file its inode,
  // modification time and contents.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(data())) {
      struct stat st{};
      EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
      std::string what = S_ISDIR(st.st_mode) ? "folder" : S_ISREG(st.st_mode) ? "file" : "other";
      what += " " + std::to_string(st.st_mode & 07777);
      if (S_ISREG(st.st_mode)) {
        what += " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                std::to_string(st.st_mtim.tv_nsec) + " " + fs::read_file(e.path()).value_or("?");
      }
      out[stdfs::relative(e.path(), data()).string()] = what;
    }
    return out;
  }

  // A folder entry with a declared size; folder entries are checked but never read.
  static ZipItem folder(const std::string& name, uint64_t declared) {
    return ZipItem{name, "", testing::kStored, 0, declared, std::nullopt};
  }
};

TEST_F(PortableBrainTest, LimitsAreThoseOfTheArchiveFormat) {
  EXPECT_EQ(kMaxArchiveEntries, 10000u);
  EXPECT_EQ(kMaxEntryBytes, 67108864u);
  EXPECT_EQ(kMaxTotalBytes, 536870912u);
}

TEST_F(PortableBrainTest, ExportCarriesTheFixedSelectionAndImportRestoresIt) {
  const std::vector<std::pair<std::string, std::string>> carried = {
      {"patterns/20250314093000000.json", "{\"id\":\"a\"}"},
      {"patterns/20250314093500000.json", std::string(100000, 'x')},
      {"brain1/activities_merged.jsonl", "{\"event_type\":\"Click\"}\n"},
      {"brain1/training_data.jsonl", ""},
      {"brain1/replay_memory/20250314093000000.json", "{\"run_count\":3}"},
      {"brain1/adapter/adapter_meta.json", "{\"step\":19}"},
      {"brain.json", "{\"rules\":[]}"},
      {"boxes.json", "[]"},
  };
  for (const auto& [rel, text] : carried) put(rel, text);
  // Not carried.
  put("config.json", "{}");
  put("group_meta.json", "{}");
  put("sessions/20250314_093000/events.jsonl", "{}\n");
  put("brain1/task_memory.jsonl", "{}\n");
  put("brain1/experience/Word.jsonl", "{}\n");
  put("brain1/.stopped", "");
  put("patterns/sub/inner.json", "{}");
  put("brain1/replay_memory/sub/inner.json", "{}");
  put("brain1/adapter/other.json", "{}");

  auto r = export_brain(archive_path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain exported — 8 files");
  EXPECT_EQ(log_lines().back(), "Brain exported: 8 files to " + archive_path());

  const std::string bytes = fs::read_file(archive_path()).value();
  // Deflate entries, no data descriptor.
  EXPECT_EQ(bytes[6] | (bytes[7] << 8), 0);
  EXPECT_EQ(bytes[8] | (bytes[9] << 8), 8);
  const auto entries = read_archive(bytes);
  ASSERT_EQ(entries.size(), carried.size() + 1);
  for (size_t i = 0; i < carried.size(); ++i) {
    EXPECT_EQ(entries[i].name, carried[i].first);
    EXPECT_EQ(entries[i].data, carried[i].second);
    EXPECT_EQ(entries[i].mtime, testing::kTestStartNs / 1000000000);  // one time for all
  }
  EXPECT_EQ(entries.back().name, "manifest.json");
  EXPECT_EQ(entries.back().data,
            "{\n"
            "  \"exported_at\": \"2025-03-14T09:30:00\",\n"
            "  \"files_count\": 8,\n"
            "  \"version\": \"0.1.2\",\n"
            "  \"zorvik_version\": \"0.1.2\"\n"
            "}");

  // Into a fresh data folder on another machine.
  stdfs::remove_all(data());
  ASSERT_TRUE(fs::create_dirs(data()).ok());
  r = import();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain imported — 8 files. Ready to use!");
  for (const auto& [rel, text] : carried) {
    if (rel != "brain.json") {
      EXPECT_EQ(get(rel), text) << rel;
    }
  }
  EXPECT_NE(get("brain.json").find("\"last_updated\""), std::string::npos);  // rebuilt
  EXPECT_FALSE(has("manifest.json"));
  EXPECT_FALSE(has("config.json"));
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Importing brain from version: 0.1.2"),
            lines.end());
  EXPECT_EQ(lines.back(), "Brain imported: 8 files from " + archive_path());
  EXPECT_TRUE(skip_lines().empty());

  // The same archive again writes the same files.
  EXPECT_EQ(*import(), "Brain imported — 8 files. Ready to use!");
}

TEST_F(PortableBrainTest, ExportOfAnEmptyDataFolderHoldsOnlyTheManifest) {
  auto r = export_brain(archive_path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain exported — 0 files");
  const auto entries = read_archive(fs::read_file(archive_path()).value());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "manifest.json");
  EXPECT_NE(entries[0].data.find("\"files_count\": 0"), std::string::npos);
  EXPECT_EQ(*import(), "Brain imported — 0 files. Ready to use!");
}

TEST_F(PortableBrainTest, ExportNamesAFileWithAnUndecodableNameFile) {
  put("patterns/\xff\xfe.json", "{}");
  ASSERT_TRUE(export_brain(archive_path()).ok());
  const auto entries = read_archive(fs::read_file(archive_path()).value());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "patterns/file");
}

TEST_F(PortableBrainTest, ExportFailures) {
  EXPECT_EQ(export_brain(home() / "missing" / "brain.zip").error(),
            "Cannot create export file: No such file or directory (os error 2)");
  EXPECT_EQ(export_brain(home()).error(), "Cannot create export file: Is a directory (os error 21)");

  // A file above the entry limit: the export refuses, and the old archive stays as it was.
  ASSERT_TRUE(fs::write_file_atomic(archive_path(), "old archive").ok());
  put("brain1/activities_merged.jsonl", "");
  ASSERT_EQ(::truncate((data() / "brain1/activities_merged.jsonl").c_str(), kMaxEntryBytes + 1), 0);
  EXPECT_EQ(export_brain(archive_path()).error(),
            "Cannot export brain: 'brain1/activities_merged.jsonl' is larger than 64 MiB, which "
            "an import would refuse");
  EXPECT_EQ(fs::read_file(archive_path()).value(), "old archive");
  EXPECT_EQ(fs::list_sorted(home()).value().size(), 2u);  // no temporary file left behind
}

TEST_F(PortableBrainTest, ImportReadsEveryCompressionMethod) {
  const std::string text = "{\"id\":\"m\",\"steps\":[" + std::string(5000, ' ') + "]}";
  for (const auto method : {testing::kStored, testing::kDeflate, testing::kBzip2,
                            testing::kLzma, testing::kXz, testing::kZstd}) {
    SCOPED_TRACE(method);
    stdfs::remove_all(data() / "patterns");
    put_archive({{"patterns/m.json", text, method}, {"boxes.json", "[]", method}});
    auto r = import();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "Brain imported — 2 files. Ready to use!");
    EXPECT_EQ(get("patterns/m.json"), text);
    EXPECT_EQ(get("boxes.json"), "[]");
  }
}

TEST_F(PortableBrainTest, ArchiveBehindOtherBytesIsRead) {
  // A self-extracting stub in front: the directory's offsets do not count it.
  const std::string zip = build_zip({{"boxes.json", "[1]"}, {"patterns/p.json", "{}", testing::kBzip2}});
  ASSERT_TRUE(fs::write_file_atomic(archive_path(), std::string(1000, 'S') + zip).ok());
  EXPECT_EQ(*import(), "Brain imported — 2 files. Ready to use!");
  EXPECT_EQ(get("boxes.json"), "[1]");
  EXPECT_EQ(get("patterns/p.json"), "{}");
}

TEST_F(PortableBrainTest, ArchiveOfAnotherWriterIsRead) {
  // libarchive's writer: data descriptors after the data, extra fields, a folder entry.
  std::string bytes(1 << 16, '\0');
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_memory(a, bytes.data(), bytes.size(), &used), ARCHIVE_OK);
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"patterns/", ""}, {"patterns/w.json", std::string(3000, 'w')}, {"brain.json", "{}"}}) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, name.ends_with("/") ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    if (!name.ends_with("/")) archive_entry_set_size(e, static_cast<la_int64_t>(text.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    if (!text.empty()) archive_write_data(a, text.data(), text.size());
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
  bytes.resize(used);
  ASSERT_TRUE(fs::write_file_atomic(archive_path(), bytes).ok());

  EXPECT_EQ(*import(), "Brain imported — 2 files. Ready to use!");
  EXPECT_EQ(get("patterns/w.json"), std::string(3000, 'w'));
}

TEST_F(PortableBrainTest, ImportFailsOnFilesThatAreNoArchive) {
  EXPECT_EQ(import("missing.zip").error(),
            "Cannot open import file: No such file or directory (os error 2)");
  for (const std::string& bytes : {std::string(), std::string("PK\x03\x04 not really a zip"),
                                  std::string(100, 'x')}) {
    ASSERT_TRUE(fs::write_file_atomic(archive_path(), bytes).ok());
    auto r = import();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Invalid brain file: ")) << r.error();
  }
  EXPECT_FALSE(has("brain.json"));  // nothing rebuilt
}

TEST_F(PortableBrainTest, EntryCountLimit) {
  for (const size_t count : {kMaxArchiveEntries, kMaxArchiveEntries + 1}) {
    SCOPED_TRACE(count);
    std::vector<ZipItem> items = {{"boxes.json", "[]"}};
    while (items.size() < count) items.push_back(folder("patterns/", 0));
    put_archive(items);
    stdfs::remove(data() / "boxes.json");
    auto r = import();
    if (count == kMaxArchiveEntries) {
      EXPECT_EQ(*r, "Brain imported — 1 files. Ready to use!");
      EXPECT_TRUE(has("boxes.json"));
    } else {
      EXPECT_EQ(r.error(), "Brain file rejected: 10001 entries (max 10000)");
      EXPECT_FALSE(has("boxes.json"));  // nothing written
    }
  }
}

TEST_F(PortableBrainTest, EntrySizeLimit) {
  // Exactly the limit passes.
  put_archive({folder("patterns/", kMaxEntryBytes), {"boxes.json", "[]"}});
  EXPECT_EQ(*import(), "Brain imported — 1 files. Ready to use!");

  // One byte more rejects the import at that entry, and nothing of the archive is written.
  stdfs::remove(data() / "boxes.json");
  stdfs::remove(data() / "brain.json");
  put_archive({{"boxes.json", "[]"},
               {"patterns/big.json", "{}", testing::kStored, 0, kMaxEntryBytes + 1},
               {"brain.json", "{}"}});
  EXPECT_EQ(import().error(), "Brain file rejected: entry 'patterns/big.json' is too large");
  EXPECT_FALSE(has("boxes.json"));
  EXPECT_FALSE(has("patterns/big.json"));
  EXPECT_FALSE(has("brain.json"));  // not written, and no rebuild
}

TEST_F(PortableBrainTest, TotalSizeLimit) {
  // Eight folder entries of 64 MiB make exactly 512 MiB; a file of 0 bytes still fits.
  std::vector<ZipItem> items;
  for (int i = 0; i < 8; ++i) items.push_back(folder("brain1/", kMaxEntryBytes));
  items.push_back({"boxes.json", ""});
  put_archive(items);
  EXPECT_EQ(*import(), "Brain imported — 1 files. Ready to use!");

  // One byte more is too much. Skipped entries and the manifest do not count.
  items.back() = {"boxes.json", "1"};
  items.insert(items.begin(), {"config.json", std::string(10, 'x')});
  items.insert(items.begin(), {"manifest.json", "{\"zorvik_version\":\"9\"}"});
  put_archive(items);
  stdfs::remove(data() / "boxes.json");
  EXPECT_EQ(import().error(), "Brain file rejected: total size too large");
  EXPECT_FALSE(has("boxes.json"));
}

TEST_F(PortableBrainTest, UnsafeNamesAreSkippedAndTheImportGoesOn) {
  const std::vector<std::string> unsafe = {
      "../evil.json",
      "..\\evil.json",
      "/etc/evil.json",
      "\\evil.json",
      "C:evil.json",
      "c:/evil.json",
      "//server/share/evil.json",
      "\\\\?\\C:\\evil.json",
      "patterns/../../evil.json",
      "patterns\\..\\..\\evil.json",
      "brain1/./../../evil.json",
      std::string("patterns/a\0b.json", 17),
      std::string("patterns/a.json\0../../evil", 26),
      "../",
  };
  std::vector<ZipItem> items;
  for (const auto& name : unsafe) items.push_back({name, "evil"});
  items.push_back({"brain.json", "{}"});
  put_archive(items);

  auto r = import();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain imported — 1 files. Ready to use!");
  std::vector<std::string> want;
  // Each name on its line of the log, its control characters escaped.
  for (const auto& name : unsafe) {
    want.push_back("Skipped unsafe entry in brain file: " + text::escape_controls(name));
  }
  EXPECT_EQ(skip_lines(), want);
  EXPECT_FALSE(stdfs::exists(home() / "evil.json"));
  EXPECT_FALSE(stdfs::exists(data() / "patterns" / "a.json"));
}

TEST_F(PortableBrainTest, OnlyNamesThatAnExportProducesAreWritten) {
  struct Case {
    std::string name;
    std::string written;  // relative path written, empty when skipped with the unsafe line
    uint16_t flags = 0;
    std::string shown = name;  // the name as the archive's text
  };
  const std::vector<Case> cases = {
      {"patterns/p-1_a.b.json", "patterns/p-1_a.b.json"},
      {"patterns\\win.json", "patterns/win.json"},
      {"brain1\\replay_memory\\r.json", "brain1/replay_memory/r.json"},
      {"brain1/replay_memory/r2.json", "brain1/replay_memory/r2.json"},
      {"brain1/adapter/adapter_meta.json", "brain1/adapter/adapter_meta.json"},
      {"brain1/activities_merged.jsonl", "brain1/activities_merged.jsonl"},
      {"brain1/training_data.jsonl", "brain1/training_data.jsonl"},
      {"boxes.json", "boxes.json"},
      {"config.json", ""},
      {"group_meta.json", ""},
      {"sessions/20250314_093000/events.jsonl", ""},
      {"brain1/task_memory.jsonl", ""},
      {"brain1/.stopped", ""},
      {"brain1/adapter/other.json", ""},
      {"patterns/.hidden.json", ""},
      {"patterns/.json", ""},
      {"patterns/a b.json", ""},
      {"patterns/a.txt", ""},
      {"patterns/sub/a.json", ""},
      {"patterns/a/../b.json", ""},
      {"patterns//c.json", ""},
      {"./boxes.json", ""},
      {"patterns/" + std::string(129, 'i') + ".json", ""},
      {"patterns/é.json", "", 0x0800},             // UTF-8 by the entry's flag
      {"patterns/\x82.json", "", 0, "patterns/é.json"},  // code page 437 otherwise
      {"sub/manifest.json", ""},
      {"shimmy.exe", ""},
  };
  std::vector<ZipItem> items;
  for (const auto& c : cases) items.push_back({c.name, "data of " + c.name, testing::kDeflate, c.flags});
  put_archive(items);

  auto r = import();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain imported — 8 files. Ready to use!");
  std::vector<std::string> want;
  for (const auto& c : cases) {
    if (c.written.empty()) {
      want.push_back("Skipped unsafe entry in brain file: " + c.shown);
    } else {
      EXPECT_EQ(get(c.written), "data of " + c.name);
    }
  }
  EXPECT_EQ(skip_lines(), want);
  EXPECT_FALSE(has("config.json"));
  EXPECT_FALSE(has("sessions"));
  EXPECT_FALSE(has("sub"));
  EXPECT_FALSE(has("patterns\\win.json"));
}

// Whatever acts on a pattern by its id must find that pattern's own file, so a pattern file is
// carried only under the name of the id it holds.
TEST_F(PortableBrainTest, PatternFilesAreCarriedOnlyUnderTheirOwnId) {
  const auto pattern = [](const std::string& id) {
    store::BehaviorPattern p;
    p.id = id;
    p.task_type = "Email";
    p.dominant_app = "Mail";
    return store::serialize_pattern(p);
  };
  put_archive({{"patterns/mine.json", pattern("mine"), testing::kDeflate},
               {"patterns/other.json", pattern("victim"), testing::kDeflate},
               {"patterns/notes.json", "not a pattern", testing::kDeflate}});

  auto r = import();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain imported — 2 files. Ready to use!");
  EXPECT_TRUE(has("patterns/mine.json"));
  EXPECT_FALSE(has("patterns/other.json"));
  EXPECT_EQ(get("patterns/notes.json"), "not a pattern");
  EXPECT_EQ(skip_lines(),
            std::vector<std::string>{"Skipped unsafe entry in brain file: patterns/other.json"});
}

// The id check works on the bytes decoded: the staged file is not read back, so what happens to
// it after its entry was decoded does not change what was decided.
void rewrite_as_other_id(const stdfs::path& staged) {
  store::BehaviorPattern p;
  p.id = "other";
  ASSERT_TRUE(fs::write_file_atomic(staged, store::serialize_pattern(p)).ok());
}

TEST_F(PortableBrainTest, PatternIdIsCheckedOnTheDecodedBytes) {
  store::BehaviorPattern p;
  p.id = "mine";
  put_archive({{"patterns/mine.json", store::serialize_pattern(p), testing::kDeflate}});
  set_decode_hook_for_tests(&rewrite_as_other_id);
  const Result<std::string> r = import();
  set_decode_hook_for_tests(nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain imported — 1 files. Ready to use!");
  EXPECT_TRUE(has("patterns/mine.json"));
  EXPECT_TRUE(skip_lines().empty());
}

// Entries are decoded side by side: each decode waits (for a bounded time) in the hook until a
// second one is under way.
struct Overlap {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  int most = 0;
};
Overlap* g_overlap = nullptr;

void meet_another_decode(const stdfs::path&) {
  std::unique_lock<std::mutex> lock(g_overlap->mu);
  g_overlap->most = std::max(g_overlap->most, ++g_overlap->running);
  g_overlap->cv.notify_all();
  g_overlap->cv.wait_for(lock, std::chrono::seconds(10), [] { return g_overlap->most >= 2; });
  --g_overlap->running;
}

TEST_F(PortableBrainTest, EntriesAreDecodedSideBySideAndTheOutcomeKeepsTheirOrder) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
  const auto pattern = [](const std::string& id) {
    store::BehaviorPattern p;
    p.id = id;
    return store::serialize_pattern(p);
  };
  put_archive({{"brain1/replay_memory/1.json", "{\"run_count\":1}", testing::kDeflate},
               {"../outside.json", "x"},
               {"patterns/a.json", pattern("b"), testing::kDeflate},
               {"notes.txt", "x"},
               {"brain1/replay_memory/2.json", "{\"run_count\":2}", testing::kStored}});
  Overlap overlap;
  g_overlap = &overlap;
  set_decode_hook_for_tests(&meet_another_decode);
  const Result<std::string> r = import();
  set_decode_hook_for_tests(nullptr);
  g_overlap = nullptr;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_GE(overlap.most, 2);
  EXPECT_EQ(*r, "Brain imported — 2 files. Ready to use!");
  EXPECT_EQ(get("brain1/replay_memory/1.json"), "{\"run_count\":1}");
  EXPECT_EQ(get("brain1/replay_memory/2.json"), "{\"run_count\":2}");
  EXPECT_FALSE(has("patterns/a.json"));
  // The log names the skipped entries in the archive's order.
  EXPECT_EQ(skip_lines(), (std::vector<std::string>{"Skipped unsafe entry in brain file: ../outside.json",
                                                    "Skipped unsafe entry in brain file: patterns/a.json",
                                                    "Skipped unsafe entry in brain file: notes.txt"}));
}

// The brain rules are rebuilt from the patterns as the import decoded them: no pattern file is
// read again for it, and the rules are those of the imported steps.
TEST_F(PortableBrainTest, RebuildAfterTheImportReadsNoPatternFileAgain) {
  const auto pattern = [](const std::string& id, const std::string& label) {
    store::BehaviorPattern p;
    p.id = id;
    p.confidence = 1;
    store::BehaviorStep step;
    step.window_title = "Book1 - Excel";
    step.action_type = "click";
    step.click_labels = {label};
    p.steps = {step};
    return store::serialize_pattern(p);
  };
  ASSERT_TRUE(pattern_store_->snapshot()->empty());
  put_archive({{"patterns/20250314093000000.json", pattern("20250314093000000", "Save"), testing::kDeflate},
               {"patterns/20250314093500000.json", pattern("20250314093500000", "Print"), testing::kDeflate},
               {"brain.json", "{\"rules\":[]}"}});
  const uint64_t reads = pattern_store_->stats().files_read;
  const Result<std::string> r = import();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(pattern_store_->stats().files_read, reads);

  std::vector<std::string> targets;
  for (const BrainRule& rule : load_brain().rules) targets.push_back(rule.action_target.value_or("-"));
  EXPECT_EQ(targets, (std::vector<std::string>{"Save", "Print"}));
  // Later calls see the imported files as the files are.
  put("patterns/20250314093500000.json", pattern("20250314093500000", "Close"));
  const auto snapshot = pattern_store_->snapshot();
  ASSERT_EQ(snapshot->size(), 2u);
  EXPECT_EQ((*snapshot)[0].steps.at(0).click_labels, std::vector<std::string>{"Save"});
  EXPECT_EQ((*snapshot)[1].steps.at(0).click_labels, std::vector<std::string>{"Close"});
}

// The reply does not wait for the removal of the staging folder, which then holds only the earlier
// files of the replaced targets: the removal waits (for a bounded time) in the hook until the
// import has replied.
struct ReplyFirst {
  std::mutex mu;
  std::condition_variable cv;
  bool replied = false;
  bool removal_waited_for_reply = false;
  std::vector<std::string> left;  // what the staging folder held
};
ReplyFirst* g_reply_first = nullptr;

void wait_for_the_reply(const stdfs::path& staging) {
  std::unique_lock<std::mutex> lock(g_reply_first->mu);
  for (const auto& e : stdfs::directory_iterator(staging)) {
    g_reply_first->left.push_back(fs::read_file(e.path()).value_or("?"));
  }
  g_reply_first->removal_waited_for_reply =
      g_reply_first->cv.wait_for(lock, std::chrono::seconds(10), [] { return g_reply_first->replied; });
}

TEST_F(PortableBrainTest, TheReplyDoesNotWaitForTheRemovalOfTheReplacedFiles) {
  put("boxes.json", "[\"old\"]");
  put_archive({{"boxes.json", "[]"}, {"brain1/replay_memory/1.json", "{\"run_count\":1}"}});
  ReplyFirst reply_first;
  g_reply_first = &reply_first;
  set_cleanup_hook_for_tests(&wait_for_the_reply);
  const Result<std::string> r = import_brain(*pattern_store_, running_, archive_path());
  {
    std::lock_guard<std::mutex> lock(reply_first.mu);
    reply_first.replied = true;
  }
  reply_first.cv.notify_all();
  ASSERT_TRUE(rt::background_work().wait_idle(std::chrono::seconds(30)));
  set_cleanup_hook_for_tests(nullptr);
  g_reply_first = nullptr;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(reply_first.removal_waited_for_reply);
  EXPECT_EQ(reply_first.left, std::vector<std::string>{"[\"old\"]"});
  // Then nothing of the import is left beside the data.
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(data())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"boxes.json", "brain.json", "brain1", "patterns"}));
  EXPECT_EQ(get("boxes.json"), "[]");
}

// What each flush of an import held, and what the data folder's brain.json held at that moment.
struct ImportFlush {
  std::vector<std::string> files;    // relative to the data folder
  std::vector<std::string> folders;  // relative to the data folder
  std::string brain;
};
std::vector<ImportFlush>* g_flushes = nullptr;
stdfs::path g_root;

void note_flush(const std::vector<stdfs::path>& files, const std::vector<stdfs::path>& folders) {
  ImportFlush f;
  const auto rel = [](const stdfs::path& p) {
    std::string r = p.lexically_relative(g_root).string();
    // The staging folder's name holds the process id and a counter.
    if (r.starts_with(".brain-import.tmp-")) r = "<staging>" + r.substr(std::min(r.find('/'), r.size()));
    return r;
  };
  for (const auto& p : files) f.files.push_back(rel(p));
  for (const auto& p : folders) f.folders.push_back(rel(p));
  std::sort(f.folders.begin(), f.folders.end());
  f.brain = fs::read_file(g_root / "brain.json").value_or("");
  g_flushes->push_back(std::move(f));
}

TEST_F(PortableBrainTest, StagedFilesGoToTheDiskTogetherBeforeAnyTargetAndTheNamesBeforeTheReply) {
  put("brain.json", "{\"rules\":[\"old\"]}");
  put("patterns/20250314093000000.json", "old");
  put_archive({{"patterns/20250314093000000.json", "{}"},
               {"brain1/replay_memory/20250314093000000.json", "{\"run_count\":3}"},
               {"brain.json", "{\"rules\":[]}"},
               {"boxes.json", "[]"}});
  std::vector<ImportFlush> flushes;
  g_flushes = &flushes;
  g_root = data();
  fs::set_flush_hook_for_tests(&note_flush);
  const Result<std::string> r = import();
  fs::set_flush_hook_for_tests(nullptr);
  g_flushes = nullptr;
  ASSERT_TRUE(r.ok()) << r.error();

  ASSERT_GE(flushes.size(), 2u);
  // One flush for every staged file, while the data folder is still as it was...
  EXPECT_EQ(flushes[0].files, (std::vector<std::string>{"<staging>/0", "<staging>/1", "<staging>/2", "<staging>/3"}));
  EXPECT_EQ(flushes[0].folders, std::vector<std::string>{"<staging>"});
  EXPECT_EQ(flushes[0].brain, "{\"rules\":[\"old\"]}");
  // ...and one for the folders that received the files, and those made for them, once every
  // file is in place.
  EXPECT_TRUE(flushes[1].files.empty());
  EXPECT_EQ(flushes[1].folders, (std::vector<std::string>{".", "brain1", "brain1/replay_memory", "patterns"}));
  EXPECT_EQ(flushes[1].brain, "{\"rules\":[]}");
  EXPECT_EQ(get("brain1/replay_memory/20250314093000000.json"), "{\"run_count\":3}");
}

TEST_F(PortableBrainTest, ManifestAndFolderEntriesWriteNothing) {
  put_archive({{"manifest.json", "{\"zorvik_version\":\"0.2.0\",\"files_count\":99}"},
               folder("patterns/", 0),
               folder("brain1/replay_memory/", 0),
               folder("sessions/", 0),
               {"patterns/a.json", "{}"}});
  EXPECT_EQ(*import(), "Brain imported — 1 files. Ready to use!");
  EXPECT_FALSE(has("manifest.json"));
  EXPECT_FALSE(has("sessions"));
  EXPECT_FALSE(has("brain1/replay_memory"));
  EXPECT_TRUE(skip_lines().empty());
  const auto lines = log_lines();
  EXPECT_EQ(lines.front(), "Importing brain from version: 0.2.0");
}

TEST_F(PortableBrainTest, VersionIsUnknownWithoutAReadableManifest) {
  const std::vector<std::vector<ZipItem>> archives = {
      {{"boxes.json", "[]"}},
      {{"manifest.json", "{\"version\":\"0.1.2\"}"}, {"boxes.json", "[]"}},
      {{"manifest.json", "{\"zorvik_version\":12}"}, {"boxes.json", "[]"}},
      {{"manifest.json", "not json"}, {"boxes.json", "[]"}},
      {{"manifest.json", std::string(kMaxManifestBytes + 1, ' ')}, {"boxes.json", "[]"}},
  };
  for (const auto& items : archives) {
    put_archive(items);
    EXPECT_EQ(*import(), "Brain imported — 1 files. Ready to use!");
    EXPECT_EQ(log_lines()[log_lines().size() - 2], "Importing brain from version: unknown");
  }
}

TEST_F(PortableBrainTest, DamagedEntriesRejectTheImportAtThatEntry) {
  struct Case {
    const char* what;
    ZipItem bad;
    std::string error_start;
    bool break_local_header = false;
  };
  const std::vector<Case> cases = {
      {"checksum mismatch", {"patterns/b.json", "{\"x\":1}", testing::kDeflate, 0, std::nullopt, 1234},
       "Archive error: ZIP bad CRC"},
      {"more data than declared", {"patterns/b.json", "{\"x\":1}", testing::kDeflate, 0, 3},
       "Archive error: ZIP uncompressed data is wrong size"},
      {"less data than declared", {"patterns/b.json", "{\"x\":1}", testing::kXz, 0, 100},
       "Archive error: ZIP uncompressed data is wrong size"},
      {"bad local header", {"patterns/b.json", "{}", testing::kStored, 0, std::nullopt, std::nullopt},
       "Archive error: invalid local header of entry 'patterns/b.json'", true},
      {"encrypted", {"patterns/b.json", "{}", testing::kStored, 0x0001},
       "Archive error: encrypted entries are not supported"},
      {"unknown method", {"patterns/b.json", "{}", 98},
       "Archive error: unsupported compression method 98"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(data() / "patterns");
    put_archive({{"patterns/a.json", "{}"}, c.bad, {"patterns/c.json", "{}"}});
    if (c.break_local_header) {
      std::string bytes = fs::read_file(archive_path()).value();
      bytes[bytes.find("PK\x03\x04", 4)] = 'X';
      ASSERT_TRUE(fs::write_file_atomic(archive_path(), bytes).ok());
    }
    auto r = import();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_FALSE(has("patterns/a.json"));  // the entries before it are not written either
    EXPECT_FALSE(has("patterns/b.json"));
    EXPECT_FALSE(has("patterns/c.json"));
  }
  EXPECT_FALSE(has("brain.json"));  // no rebuild after a failed import
}

// A rejection at any entry, or a file that cannot be replaced, leaves the data folder exactly as
// it was: every entry is checked and staged before anything is replaced, and the staging goes.
TEST_F(PortableBrainTest, RejectedImportLeavesTheDataFolderAsItWas) {
  put("boxes.json", "old boxes");
  put("brain.json", "old brain");
  put("patterns/old.json", "old pattern");
  put("brain1/activities_merged.jsonl", "old\n");
  put("brain1/adapter/adapter_meta.json/inside", "a folder where a file is carried");
  const std::vector<ZipItem> good = {
      {"boxes.json", "new boxes"},
      {"patterns/new.json", "new pattern"},
      {"brain1/replay_memory/r.json", "{}"},  // in a folder that is not there yet
      {"patterns/old.json", "replaced pattern", testing::kStored},
      {"boxes.json", "newer boxes", testing::kBzip2},  // the same file twice
  };
  struct Case {
    const char* what;
    std::vector<ZipItem> bad;
    std::string error_start;
  };
  std::vector<ZipItem> too_much;
  for (int i = 0; i < 9; ++i) too_much.push_back(folder("brain1/", kMaxEntryBytes));
  std::vector<ZipItem> too_many(kMaxArchiveEntries + 1 - good.size(), folder("patterns/", 0));
  const std::vector<Case> cases = {
      {"too large",
       {{"patterns/big.json", "{}", testing::kStored, 0, kMaxEntryBytes + 1}},
       "Brain file rejected: entry 'patterns/big.json' is too large"},
      {"total too large", too_much, "Brain file rejected: total size too large"},
      {"CRC mismatch",
       {{"patterns/b.json", "{\"x\":1}", testing::kDeflate, 0, std::nullopt, 1234}},
       "Archive error: ZIP bad CRC"},
      {"wrong size",
       {{"patterns/b.json", "{\"x\":1}", testing::kXz, 0, 100}},
       "Archive error: ZIP uncompressed data is wrong size"},
      {"unknown method",
       {{"patterns/b.json", "{}", 98}},
       "Archive error: unsupported compression method 98"},
      {"encrypted",
       {{"patterns/b.json", "{}", testing::kStored, 0x0001}},
       "Archive error: encrypted entries are not supported"},
      {"entry count", too_many, "Brain file rejected: 10001 entries (max 10000)"},
      {"cannot be written",
       {{"brain1/adapter/adapter_meta.json", "{}"}},
       "Failed to write brain1/adapter/adapter_meta.json: Is a directory (os error 21)"},
  };
  const auto before = snapshot();
  for (const Case& c : cases) {
    for (const size_t at : {size_t{1}, good.size()}) {
      SCOPED_TRACE(std::string(c.what) + " at entry " + std::to_string(at + 1));
      std::vector<ZipItem> items = good;
      items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), c.bad.begin(), c.bad.end());
      put_archive(items);
      const size_t lines_before = log_lines().size();
      auto r = import();
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
      EXPECT_EQ(snapshot(), before);
      const auto lines = log_lines();
      ASSERT_GT(lines.size(), lines_before);
      EXPECT_TRUE(lines.back().starts_with("Importing brain from version: ")) << lines.back();
    }
  }

  // Without the bad entry the same archive is written whole, and no staging is left behind.
  put_archive(good);
  EXPECT_EQ(*import(), "Brain imported — 5 files. Ready to use!");
  EXPECT_EQ(get("boxes.json"), "newer boxes");
  EXPECT_EQ(get("patterns/new.json"), "new pattern");
  EXPECT_EQ(get("patterns/old.json"), "replaced pattern");
  EXPECT_EQ(get("brain1/replay_memory/r.json"), "{}");
  EXPECT_EQ(get("brain1/activities_merged.jsonl"), "old\n");
  for (const auto& [rel, what] : snapshot()) {
    EXPECT_EQ(rel.find(".tmp-"), std::string::npos) << rel;
    if (what.starts_with("file")) {
      EXPECT_TRUE(what.starts_with("file 384 ")) << rel;  // mode 0600
    }
  }
}

TEST_F(PortableBrainTest, AnImportWhileAnyReplayRunsIsRefusedAndWritesNothing) {
  put("brain1/replay_memory/20250314093000000.json", "{\"run_count\":3}");
  put_archive({{"brain1/replay_memory/20250314093000000.json", "{\"run_count\":9}"},
               {"boxes.json", "[]"}});
  const auto before = snapshot();
  {
    // The run of another pattern than the one the archive carries: its next save of its own
    // memory would not touch this one, but the import is refused all the same.
    const auto running = running_.mark("20250101120000000");
    const size_t lines_before = log_lines().size();
    const Result<std::string> r = import();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "A replay is running");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(log_lines().size(), lines_before) << "refused before the archive is opened";
  }
  const Result<std::string> r = import();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain imported — 2 files. Ready to use!");
  EXPECT_EQ(get("brain1/replay_memory/20250314093000000.json"), "{\"run_count\":9}");
}

// Numbers in the end of the directory that would make the import allocate gigabytes are refused
// before anything is read or held. The archives are sparse files: no real gigabytes are written.
TEST_F(PortableBrainTest, ArchiveDeclaringHugeNumbersIsRefusedBeforeAnythingIsHeld) {
  constexpr uint64_t kTiB = 1ull << 40;
  struct Case {
    const char* what;
    uint64_t hole;  // bytes in front of the end records
    EndRecord end;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ZIP64 directory of a terabyte", kTiB, {1, kTiB, 0, true},
       "Invalid brain file: the ZIP directory is larger than 67108864 bytes"},
      {"directory of 4 GiB", 0xfffffff0, {1, 0xfffffff0, 0},
       "Invalid brain file: the ZIP directory is larger than 67108864 bytes"},
      {"ZIP64 count of 2^40", 4096, {kTiB, 4096, 0, true},
       "Brain file rejected: 1099511627776 entries (max 10000)"},
      {"count of 65534", 65534 * 46, {65534, 65534 * 46, 0},
       "Brain file rejected: 65534 entries (max 10000)"},
  };
  put("boxes.json", "[]");
  const auto before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tail = testing::end_of_directory(c.end, c.hole);
    if (!testing::write_sparse_file(archive_path(), c.hole + tail.size(), tail))
      GTEST_SKIP() << "the file system refuses a sparse file of " << c.hole << " bytes";
    auto r = import();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(PortableBrainTest, ExportNeverCarriesTemporaryFiles) {
  put("patterns/a.json", "{}");
  put("patterns/a.json.tmp-4242-0", "half written");
  put("patterns/.b.json.tmp-1-17", "half written");
  put("patterns/a.json.unreadable-1741944600000", "set aside");  // carried like any other file
  put("patterns/a.tmp-1.json", "{}");                            // no temporary name
  put("brain1/replay_memory/r.json", "{}");
  put("brain1/replay_memory/r.json.tmp-77-3", "half written");
  // An archive written into a carried folder: its own temporary file lies there while it is made.
  const stdfs::path target = data() / "patterns" / "brain.zip";
  auto r = export_brain(target);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain exported — 4 files");
  std::vector<std::string> names;
  for (const auto& e : read_archive(fs::read_file(target).value())) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"patterns/a.json",
                                             "patterns/a.json.unreadable-1741944600000",
                                             "patterns/a.tmp-1.json",
                                             "brain1/replay_memory/r.json", "manifest.json"}));
}

// A resume point names a step of a run on this machine: the export leaves it behind, an import
// never writes one, and a replay memory that an import replaces speaks for its resume point again.
TEST_F(PortableBrainTest, ResumePointsStayOnTheirMachine) {
  const char* const kMemory =
      R"({"pattern_id":"a","run_count":1,"failures":[],"successes":[],"last_run":"","risk_level":"Standard","last_incomplete_step":3})";
  put("brain1/replay_memory/a.json", kMemory);
  ASSERT_TRUE(store::save_resume_point("a", 8).ok());
  ASSERT_TRUE(store::save_resume_point("b", 5).ok());  // no memory file of its own
  auto r = export_brain(archive_path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain exported — 1 files");
  std::vector<std::string> names;
  for (const auto& e : read_archive(fs::read_file(archive_path()).value())) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"brain1/replay_memory/a.json", "manifest.json"}));

  // Back into the same data folder, with a resume-point entry made by hand.
  put_archive({{"brain1/replay_memory/a.json", kMemory}, {"brain1/replay_memory/c.resume", R"({"last_incomplete_step":1})"}});
  r = import();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain imported — 1 files. Ready to use!");
  EXPECT_EQ(skip_lines(), std::vector<std::string>{"Skipped unsafe entry in brain file: brain1/replay_memory/c.resume"});
  EXPECT_FALSE(has("brain1/replay_memory/c.resume"));
  EXPECT_FALSE(has("brain1/replay_memory/a.resume")) << "the imported memory replaced it";
  EXPECT_EQ(store::load_resume_point("a"), 3u);
  EXPECT_EQ(store::load_resume_point("b"), 5u) << "no memory of b was imported";
}

TEST_F(PortableBrainTest, ExportNeverCarriesWhatALinkPointsTo) {
  const stdfs::path outside = home() / "outside";
  ASSERT_TRUE(fs::create_dirs(outside / "folder").ok());
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n";
  ASSERT_TRUE(fs::write_file_atomic(outside / "id_ed25519", key).ok());
  ASSERT_TRUE(fs::write_file_atomic(outside / "folder" / "r.json", key).ok());
  put("patterns/a.json", "{}");
  stdfs::create_symlink(outside / "id_ed25519", data() / "patterns" / "key.json");
  stdfs::create_symlink(outside / "id_ed25519", data() / "brain.json");
  ASSERT_TRUE(fs::create_dirs(data() / "brain1").ok());
  stdfs::create_directory_symlink(outside / "folder", data() / "brain1" / "replay_memory");
  const testing::OpenWatch key_watch(outside / "id_ed25519");
  const testing::OpenWatch folder_watch(outside / "folder" / "r.json");

  auto r = export_brain(archive_path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Brain exported — 1 files");
  const std::string archive = fs::read_file(archive_path()).value();
  std::vector<std::string> names;
  for (const auto& e : read_archive(archive)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"patterns/a.json", "manifest.json"}));
  EXPECT_EQ(archive.find("PRIVATE KEY"), std::string::npos);
  EXPECT_FALSE(key_watch.touched());
  EXPECT_FALSE(folder_watch.touched());
}

// Damaged archives of every kind (bytes changed, cut short, grown) end in a reply or a rejection,
// never in a crash, and never write outside the data folder.
TEST_F(PortableBrainTest, MangledArchivesNeverCrashTheImport) {
  const std::string good = build_zip({
      ZipItem{"manifest.json", R"({"version":"0.1.2"})", testing::kStored},
      ZipItem{"patterns/a.json", std::string(300, 'a'), testing::kDeflate},
      ZipItem{"boxes.json", "[]", testing::kStored},
      ZipItem{"brain1/training_data.jsonl", std::string(2000, 'x') + "\n", testing::kDeflate},
  });
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const std::string bytes = testing::mangle(good, round, rng);
    ASSERT_TRUE(fs::write_file_atomic(archive_path(), bytes).ok());
    auto r = import();
    if (r.ok()) {
      EXPECT_FALSE(r.value().empty());
    } else {
      EXPECT_FALSE(r.error().empty());
    }
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(home())) {
    const std::string rel = std::filesystem::relative(e.path(), home()).string();
    EXPECT_TRUE(rel == "brain.zip" || rel.rfind("Orvela", 0) == 0) << rel;
  }
}

TEST_F(PortableBrainTest, EntriesReachingOutThroughALinkAreOutOfBounds) {
  const stdfs::path outside = home() / "outside";
  ASSERT_TRUE(fs::create_dirs(outside).ok());
  stdfs::create_directory_symlink(outside, data() / "patterns");
  put_archive({{"patterns/a.json", "{}"}, {"boxes.json", "[]"}});
  EXPECT_EQ(*import(), "Brain imported — 1 files. Ready to use!");
  EXPECT_EQ(skip_lines(),
            std::vector<std::string>{"Skipped out-of-bounds entry in brain file: patterns/a.json"});
  EXPECT_FALSE(stdfs::exists(outside / "a.json"));
}

TEST_F(PortableBrainTest, NameRules) {
  EXPECT_FALSE(is_unsafe_entry_name("patterns/a.json"));
  EXPECT_FALSE(is_unsafe_entry_name("a/../b"));
  EXPECT_FALSE(is_unsafe_entry_name("a/./b/.."));
  EXPECT_FALSE(is_unsafe_entry_name("1:x"));
  EXPECT_TRUE(is_unsafe_entry_name("a/../../b"));
  EXPECT_TRUE(is_unsafe_entry_name("Z:"));
  EXPECT_EQ(carried_path("patterns\\x.json"), stdfs::path("patterns/x.json"));
  EXPECT_EQ(carried_path("brain.json/"), std::nullopt);
  EXPECT_EQ(carried_path("patterns/" + std::string(128, 'i') + ".json"),
            stdfs::path("patterns/" + std::string(128, 'i') + ".json"));
}

TEST_F(PortableBrainTest, CommandsTakeThePathArguments) {
  ipc::CommandTable table;
  register_training_and_archive_commands(table, own_services());
  const auto call = [&](const std::string& name, json::Object args) {
    return table.find(name)->handler(ipc::Call{name, json::Value(std::move(args))});
  };
  ipc::Reply r = call("export_brain", {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body,
            "invalid args `exportPath` for command `export_brain`: command export_brain missing "
            "required key exportPath");
  r = call("import_brain", {{"importPath", json::Value(3)}});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.body.starts_with("invalid args `importPath` for command `import_brain`: "));

  r = call("export_brain", {{"exportPath", archive_path()}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "\"Brain exported — 0 files\"");
  r = call("import_brain", {{"importPath", archive_path()}});
  EXPECT_EQ(r.body, "\"Brain imported — 0 files. Ready to use!\"");
  r = call("import_brain", {{"importPath", archive_path("nope.zip")}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "Cannot open import file: No such file or directory (os error 2)");
}

TEST_F(PortableBrainTest, TheImportCommandLooksAtTheReplaysOfItsServices) {
  Services services = own_services();
  ipc::CommandTable table;
  register_training_and_archive_commands(table, services);
  const auto import_call = [&] {
    const json::Object args{{"importPath", json::Value(archive_path("nope.zip"))}};
    return table.find("import_brain")->handler(ipc::Call{"import_brain", json::Value(args)});
  };
  {
    const auto elsewhere = running_.mark("20250101120000000");
    EXPECT_EQ(import_call().body, "Cannot open import file: No such file or directory (os error 2)")
        << "a replay marked elsewhere is not one of the services'";
  }
  const auto running = services.running_replays->mark("20250101120000000");
  const ipc::Reply r = import_call();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "A replay is running");
}

}  // namespace
}  // namespace orvela::patterns

// The patterns held in memory: changes made by hand are seen at the next call, the program's own
// writes and deletions update what is held, unchanged files are not read again, and concurrent
// callers get consistent snapshots. Every case runs twice: with the kernel's change notices, and
// with the full listing on every call.
#include "store/pattern_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/pattern.h"
#include "support/data_folder.h"
#include "support/open_watch.h"
#include "support/temp_dir.h"

namespace orvela::store {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

BehaviorPattern pattern(const std::string& id, const std::string& name) {
  BehaviorPattern p;
  p.id = id;
  p.auto_name = name;
  p.recorded_at = "14 Mar 2025, 09:30";
  p.time_of_day = "Morning";
  p.confidence = 0.8f;
  p.task_type = "email";
  BehaviorStep s;
  s.window_title = "Inbox - Mail";
  s.action_type = "click";
  s.typed_text = "hello";
  p.steps = {s, s};
  return p;
}

// Writes a file in place (same inode, truncated and rewritten), as an editor may save it.
void write_in_place(const stdfs::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

class PatternStoreTest : public testing::DataFolderTest,
                         public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    start(kPatternSettleTime);
  }
  // A new store, as a process makes one, with this settle time, with or without change notices
  // (the parameter), on a real clock that the test can move on.
  void start(std::chrono::nanoseconds settle) {
    store_ = std::make_shared<PatternStore>(PatternStoreOptions{
        .settle = settle, .watch = GetParam(), .now_ns = [this] {
          return fs::real_now_ns() + ahead_ns_.load();
        }});
  }
  // Moves the store's clock on by the settle time: every stamp seen so far is trusted from now on.
  void let_settle() { ahead_ns_ += std::chrono::nanoseconds(kPatternSettleTime).count(); }

  static stdfs::path file(const std::string& name) { return patterns_dir() / name; }

  // "file=id:auto name" for each held pattern, in order.
  std::vector<std::string> held() const {
    std::vector<std::string> out;
    const auto s = store_->snapshot();
    for (size_t i = 0; i < s->size(); ++i) {
      out.push_back(s->file(i).file.filename().string() + "=" + (*s)[i].id + ":" +
                    (*s)[i].auto_name);
    }
    return out;
  }

  // "id:auto name" for each pattern head, in order.
  std::vector<std::string> heads() const {
    std::vector<std::string> out;
    const auto h = store_->heads();
    for (size_t i = 0; i < h->size(); ++i) out.push_back((*h)[i].id + ":" + (*h)[i].auto_name);
    return out;
  }
  // The same of a list that held() gives.
  static std::vector<std::string> without_files(std::vector<std::string> held) {
    for (std::string& e : held) e.erase(0, e.find('=') + 1);
    return held;
  }

  uint64_t reads() const { return store_->stats().files_read; }

  std::shared_ptr<PatternStore> store_;

 private:
  std::atomic<int64_t> ahead_ns_{0};
};

INSTANTIATE_TEST_SUITE_P(Checks, PatternStoreTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Notices") : std::string("Listing");
                         });

using Held = std::vector<std::string>;

TEST_P(PatternStoreTest, ChangesByHandAreSeenAtTheNextCall) {
  // Trusting stamps at once: what is seen here is seen through the stamp or the notice.
  start(0ns);
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One")));
  write_in_place(file("b.json"), serialize_pattern(pattern("2", "Two")));
  EXPECT_EQ(held(), (Held{"a.json=1:One", "b.json=2:Two"}));

  struct Step {
    const char* what;
    std::function<void()> change;
    Held expected;
  };
  const Step steps[] = {
      {"edited in place, longer",
       [] { write_in_place(file("a.json"), serialize_pattern(pattern("1", "One edited"))); },
       {"a.json=1:One edited", "b.json=2:Two"}},
      {"added", [] { write_in_place(file("c.json"), serialize_pattern(pattern("3", "Three"))); },
       {"a.json=1:One edited", "b.json=2:Two", "c.json=3:Three"}},
      {"deleted", [] { ASSERT_EQ(::unlink(file("b.json").c_str()), 0); },
       {"a.json=1:One edited", "c.json=3:Three"}},
      {"replaced by a rename",
       [] {
         write_in_place(file("c.json.new"), serialize_pattern(pattern("3", "Three renamed")));
         ASSERT_EQ(::rename(file("c.json.new").c_str(), file("c.json").c_str()), 0);
       },
       {"a.json=1:One edited", "c.json=3:Three renamed"}},
      {"made unreadable", [] { write_in_place(file("a.json"), "{ not a pattern"); },
       {"c.json=3:Three renamed"}},
      {"fixed", [] { write_in_place(file("a.json"), serialize_pattern(pattern("1", "Back"))); },
       {"a.json=1:Back", "c.json=3:Three renamed"}},
      {"not UTF-8", [] { write_in_place(file("a.json"), "{\"id\": \"\xff\"}"); },
       {"c.json=3:Three renamed"}},
      {"not UTF-8 in a member that nothing reads",
       [] {
         write_in_place(file("a.json"),
                        "{\"note\": \"\xff\"," + serialize_pattern(pattern("1", "Bad")).substr(1));
       },
       {"c.json=3:Three renamed"}},
      {"fixed again",
       [] { write_in_place(file("a.json"), serialize_pattern(pattern("1", "Again"))); },
       {"a.json=1:Again", "c.json=3:Three renamed"}},
      {"moved to another name",
       [] { ASSERT_EQ(::rename(file("a.json").c_str(), file("d.json").c_str()), 0); },
       {"c.json=3:Three renamed", "d.json=1:Again"}},
      {"renamed away from json",
       [] { ASSERT_EQ(::rename(file("c.json").c_str(), file("c.txt").c_str()), 0); },
       {"d.json=1:Again"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    // Heads first (files read for their heads), then the whole patterns (those files read again,
    // whole), then the heads of what is now held whole.
    EXPECT_EQ(heads(), without_files(s.expected));
    EXPECT_EQ(held(), s.expected);
    EXPECT_EQ(heads(), without_files(s.expected));
  }
}

TEST_P(PatternStoreTest, HeadsLeaveTheStepsUnkeptUntilASnapshotAsks) {
  start(0ns);
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One")));
  write_in_place(file("b.json"), serialize_pattern(pattern("2", "Two")));
  // A file whose steps do not read holds no pattern, for a listing as for a snapshot.
  std::string bad_steps = serialize_pattern(pattern("3", "Three"));
  const size_t at = bad_steps.find("\"click_count\": 0");
  ASSERT_NE(at, std::string::npos);
  bad_steps.replace(at, 16, "\"click_count\": -1");
  write_in_place(file("c.json"), bad_steps);
  const Held expected = {"1:One", "2:Two"};

  EXPECT_EQ(heads(), expected);
  EXPECT_EQ(store_->stats().files_read, 3u);
  EXPECT_EQ(store_->stats().steps_kept, 0u);
  EXPECT_EQ(heads(), expected);
  EXPECT_EQ(store_->stats().files_read, 3u);

  // A snapshot reads the two patterns again, whole, and hands them out with their steps.
  const auto s = store_->snapshot();
  ASSERT_EQ(s->size(), 2u);
  for (size_t i = 0; i < s->size(); ++i) {
    EXPECT_EQ((*s)[i].steps.size(), 2u);
    EXPECT_EQ(s->texts(i).steps(), 2u);
  }
  EXPECT_EQ(store_->stats().files_read, 5u);
  EXPECT_EQ(store_->stats().steps_kept, 2u);
  // From then on both are served from memory.
  EXPECT_EQ(store_->snapshot().get(), s.get());
  EXPECT_EQ(heads(), expected);
  EXPECT_EQ(store_->stats().files_read, 5u);
}

TEST_P(PatternStoreTest, ChangesAfterTheHeadsAreSeenByTheSnapshot) {
  start(0ns);
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One")));
  write_in_place(file("b.json"), serialize_pattern(pattern("2", "Two")));
  EXPECT_EQ(heads(), (Held{"1:One", "2:Two"}));
  // Changed and removed by hand after the heads were read: the snapshot reads the file as it is
  // now, and the heads follow.
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One, longer now")));
  EXPECT_EQ(held(), (Held{"a.json=1:One, longer now", "b.json=2:Two"}));
  EXPECT_EQ(heads(), (Held{"1:One, longer now", "2:Two"}));
  ASSERT_EQ(::unlink(file("b.json").c_str()), 0);
  EXPECT_EQ(held(), (Held{"a.json=1:One, longer now"}));
  EXPECT_EQ(heads(), (Held{"1:One, longer now"}));
}

TEST_P(PatternStoreTest, SameSizeRewriteWithinOneTickIsSeen) {
  // Two versions of equal length; the second keeps the first one's modification time, as a
  // rewrite within one tick of the file system's clock would. Only the settle rule (a file
  // changed within the last seconds is read again) keeps the stale version from being served
  // when the change time did not move either.
  const std::string v1 = serialize_pattern(pattern("1", "Version A"));
  const std::string v2 = serialize_pattern(pattern("1", "Version B"));
  ASSERT_EQ(v1.size(), v2.size());
  write_in_place(file("a.json"), v1);
  EXPECT_EQ(held(), (Held{"a.json=1:Version A"}));
  struct stat before{};
  ASSERT_EQ(::stat(file("a.json").c_str(), &before), 0);
  write_in_place(file("a.json"), v2);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file("a.json").c_str(), times, 0), 0);
  EXPECT_EQ(held(), (Held{"a.json=1:Version B"}));
}

TEST_P(PatternStoreTest, RecentFilesAreReadAgainUntilTheirStampHasSettled) {
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One")));
  EXPECT_EQ(held().size(), 1u);
  const uint64_t first = reads();
  EXPECT_EQ(held().size(), 1u);
  EXPECT_EQ(reads(), first + 1);  // just written: not trusted yet
  let_settle();
  EXPECT_EQ(held().size(), 1u);
  EXPECT_EQ(reads(), first + 2);  // read once more, now settled
  EXPECT_EQ(held().size(), 1u);
  EXPECT_EQ(reads(), first + 2);  // from memory
}

TEST_P(PatternStoreTest, UnchangedFilesAreServedFromMemoryAsTheSameSnapshot) {
  start(0ns);
  for (int i = 0; i < 20; ++i) {
    write_in_place(file(std::to_string(100 + i) + ".json"),
                   serialize_pattern(pattern(std::to_string(i), "P")));
  }
  const auto first = store_->snapshot();
  EXPECT_EQ(first->size(), 20u);
  const uint64_t after_first = reads();
  EXPECT_EQ(after_first, 20u);
  const auto second = store_->snapshot();
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(reads(), after_first);
  // A change makes a new snapshot; the one held by a caller stays as it was.
  write_in_place(file("105.json"), serialize_pattern(pattern("5", "Changed")));
  const auto third = store_->snapshot();
  EXPECT_NE(third.get(), first.get());
  EXPECT_EQ(reads(), after_first + 1);
  EXPECT_EQ((*third)[5].auto_name, "Changed");
  EXPECT_EQ((*first)[5].auto_name, "P");
}

TEST_P(PatternStoreTest, OwnWritesAndDeletionsAreHeldWithoutReadingTheFolder) {
  start(0ns);
  ASSERT_TRUE(write_pattern_file(*store_, pattern("1", "One")).ok());
  EXPECT_EQ(held(), (Held{"1.json=1:One"}));
  const uint64_t before = reads();

  ASSERT_TRUE(write_pattern_file(*store_, pattern("2", "Two")).ok());
  ASSERT_TRUE(write_pattern_file(*store_, pattern("1", "One again")).ok());
  EXPECT_EQ(held(), (Held{"1.json=1:One again", "2.json=2:Two"}));
  ASSERT_TRUE(store_->remove_file(pattern_file("1")).ok());
  EXPECT_EQ(held(), (Held{"2.json=2:Two"}));
  EXPECT_EQ(reads(), before);

  // A removal that fails reports the system's text and holds nothing for the name.
  const Status gone = store_->remove_file(pattern_file("1"));
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().find("os error 2"), std::string::npos) << gone.error();
  EXPECT_EQ(held(), (Held{"2.json=2:Two"}));
}

// Two stores over the same folder (a test's and the application's): each holds what it read or
// wrote itself and counts its own work; a write through one is read from its file by the other.
TEST_P(PatternStoreTest, EachStoreHoldsItsOwnPatternsAndCounters) {
  start(0ns);
  EXPECT_TRUE(held().empty());
  ASSERT_TRUE(write_pattern_file(*store_, pattern("1", "One")).ok());
  EXPECT_EQ(held(), (Held{"1.json=1:One"}));
  EXPECT_EQ(reads(), 0u);

  PatternStore other({.settle = 0ns, .watch = GetParam()});
  ASSERT_EQ(other.snapshot()->size(), 1u);
  EXPECT_EQ(other.stats().files_read, 1u);
  ASSERT_TRUE(write_pattern_file(other, pattern("1", "One again")).ok());
  EXPECT_EQ((*other.snapshot())[0].auto_name, "One again");
  EXPECT_EQ(other.stats().files_read, 1u);

  EXPECT_EQ(held(), (Held{"1.json=1:One again"}));
  EXPECT_EQ(reads(), 1u);
}

TEST_P(PatternStoreTest, AForgottenFileIsReadAgainEvenWithATrustedStamp) {
  start(0ns);
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One")));
  EXPECT_EQ(held().size(), 1u);
  const uint64_t before = reads();
  store_->forget_file(file("a.json"));
  store_->forget_file(data() / "brain.json");  // outside the folder: nothing to forget
  EXPECT_EQ(held(), (Held{"a.json=1:One"}));
  EXPECT_EQ(reads(), before + 1);
}

TEST_P(PatternStoreTest, PlacedFilesAreTakenOnceAsDecodedThenLookedAtAsAfterAWrite) {
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One")));
  EXPECT_EQ(held(), (Held{"a.json=1:One"}));
  // Put in place by a writer that decoded them: a file replacing a.json, a new one, and one that
  // holds no pattern.
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "Placed")));
  write_in_place(file("b.json"), serialize_pattern(pattern("2", "Two")));
  write_in_place(file("c.json"), "not a pattern");
  std::vector<std::pair<stdfs::path, std::optional<BehaviorPattern>>> placed;
  placed.emplace_back(file("a.json"), pattern("1", "Placed"));
  placed.emplace_back(file("b.json"), pattern("2", "Two"));
  placed.emplace_back(file("c.json"), std::nullopt);
  placed.emplace_back(data() / "brain.json", pattern("9", "Outside"));  // ignored
  const uint64_t before = reads();
  store_->note_files_placed(std::move(placed));
  EXPECT_EQ(held(), (Held{"a.json=1:Placed", "b.json=2:Two"}));
  EXPECT_EQ(reads(), before);
  // Not settled yet: the next call reads them, as after any write, and sees a later change.
  write_in_place(file("b.json"), serialize_pattern(pattern("2", "Two edited")));
  EXPECT_EQ(held(), (Held{"a.json=1:Placed", "b.json=2:Two edited"}));
  EXPECT_EQ(reads(), before + 3);
}

TEST_P(PatternStoreTest, FilesPlacedBeforeTheFirstCallAreNotReadByIt) {
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One")));
  write_in_place(file("b.json"), serialize_pattern(pattern("2", "Placed")));
  std::vector<std::pair<stdfs::path, std::optional<BehaviorPattern>>> placed;
  placed.emplace_back(file("b.json"), pattern("2", "Placed"));
  store_->note_files_placed(std::move(placed));
  const uint64_t before = reads();
  EXPECT_EQ(held(), (Held{"a.json=1:One", "b.json=2:Placed"}));
  EXPECT_EQ(reads(), before + 1);  // a.json only
}

TEST_P(PatternStoreTest, ALinkInTheFolderIsLeftOutAndItsTargetNeverOpened) {
  start(0ns);
  testing::TempDir elsewhere;
  const stdfs::path target = elsewhere / "p.json";
  // Dangling at first, then pointing at a valid pattern, then at one that changed: always left out.
  ASSERT_EQ(::symlink(target.c_str(), file("a.json").c_str()), 0);
  write_in_place(file("b.json"), serialize_pattern(pattern("2", "Plain")));
  EXPECT_EQ(held(), (Held{"b.json=2:Plain"}));
  write_in_place(target, serialize_pattern(pattern("1", "Linked")));
  const testing::OpenWatch watch(target);
  EXPECT_EQ(held(), (Held{"b.json=2:Plain"}));
  write_in_place(target, serialize_pattern(pattern("1", "Linked and edited")));
  (void)watch.touched();  // the test's own write
  EXPECT_EQ(held(), (Held{"b.json=2:Plain"}));
  EXPECT_FALSE(watch.touched());
}

TEST_P(PatternStoreTest, TheFolderRemovedAndMadeAgainIsListedAfresh) {
  start(0ns);
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One")));
  EXPECT_EQ(held(), (Held{"a.json=1:One"}));
  stdfs::remove_all(patterns_dir());
  EXPECT_EQ(held(), Held{});  // patterns_dir makes it again, empty
  write_in_place(file("b.json"), serialize_pattern(pattern("2", "Two")));
  EXPECT_EQ(held(), (Held{"b.json=2:Two"}));
}

TEST_P(PatternStoreTest, LostNoticesLeadToAFullListing) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  uint64_t limit = 0;
  if (!(limit_file >> limit) || limit > 200000) GTEST_SKIP() << "no short notice queue to fill";
  start(0ns);
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One")));
  write_in_place(file("b.json"), serialize_pattern(pattern("2", "Two")));
  EXPECT_EQ(held(), (Held{"a.json=1:One", "b.json=2:Two"}));
  EXPECT_EQ(held(), (Held{"a.json=1:One", "b.json=2:Two"}));
  const uint64_t listings = store_->stats().full_listings;

  // More notices than the kernel keeps (alternating files, so that none merge), then an edit
  // whose notice is lost with them.
  const int a = ::open(file("a.json").c_str(), O_RDONLY | O_CLOEXEC);
  const int b = ::open(file("b.json").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (uint64_t i = 0; i <= limit; ++i) ASSERT_EQ(::futimens(i % 2 ? a : b, nullptr), 0);
  ::close(a);
  ::close(b);
  write_in_place(file("b.json"), serialize_pattern(pattern("2", "Two edited")));

  EXPECT_EQ(held(), (Held{"a.json=1:One", "b.json=2:Two edited"}));
  EXPECT_EQ(store_->stats().full_listings, listings + 1);
}

TEST_P(PatternStoreTest, AFolderThatCannotBeListedGivesNothing) {
  start(0ns);
  write_in_place(file("a.json"), serialize_pattern(pattern("1", "One")));
  EXPECT_EQ(held().size(), 1u);
  stdfs::remove_all(data() / "patterns");
  write_in_place(data() / "patterns", "a file where the folder should be");
  EXPECT_EQ(held(), Held{});
}

TEST_P(PatternStoreTest, WarmCallsGiveWhatAFirstCallGives) {
  // The odd files of the loader's own test: the same list on the first and on later calls.
  const std::string text = serialize_pattern(pattern("1", "One"));
  write_in_place(file("b.json"), text);
  write_in_place(file("a.json"), serialize_pattern(pattern("0", "Zero")));
  write_in_place(file("notes.txt"), text);
  write_in_place(file("upper.JSON"), text);
  write_in_place(file(".json"), text);
  write_in_place(file("bom.json"), "\xEF\xBB\xBF" + text);
  write_in_place(file("two.json"), text + "\n" + text);
  ASSERT_TRUE(stdfs::create_directory(file("folder.json")));
  const Held expected = {"a.json=0:Zero", "b.json=1:One"};
  EXPECT_EQ(held(), expected);
  let_settle();
  EXPECT_EQ(held(), expected);
  EXPECT_EQ(held(), expected);
}

TEST_P(PatternStoreTest, ConcurrentCallsSeeWholeConsistentSnapshots) {
  start(0ns);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(write_pattern_file(*store_, pattern(std::to_string(i), "P")).ok());
  }
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      while (!stop) {
        if (r % 2 == 1) {  // the listing's heads, between the snapshots of the others
          const auto h = store_->heads();
          for (size_t i = 0; i < h->size(); ++i) {
            // Ids of digits sort as their files' names do.
            if (i > 0 && !((*h)[i - 1].id < (*h)[i].id)) ++faults;
            if ((*h)[i].auto_name.empty()) ++faults;
          }
        }
        const auto s = store_->snapshot();
        for (size_t i = 0; i < s->size(); ++i) {
          // Name order, and every file holds the pattern of its own id.
          if (i > 0 && !(s->file(i - 1).file.filename() < s->file(i).file.filename())) ++faults;
          if (s->file(i).file.filename() != (*s)[i].id + ".json") ++faults;
          if ((*s)[i].steps.size() != 2) ++faults;
        }
        // A short pause between snapshots: a write takes far longer (it is flushed to the disk),
        // so each one is still seen half-way many times, without four threads spinning.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  threads.emplace_back([&] {  // the program's own writer and deleter
    for (int k = 0; k < 200; ++k) {
      const std::string id = std::to_string(k % 20);
      if (k % 3 == 0) {
        (void)store_->remove_file(pattern_file(id));
      } else if (!write_pattern_file(*store_, pattern(id, "W" + std::to_string(k))).ok()) {
        ++faults;
      }
    }
  });
  threads.emplace_back([&] {  // a person's edits: whole-file replacements by rename
    for (int k = 0; k < 200; ++k) {
      const std::string id = std::to_string(20 + k % 10);
      const stdfs::path temp = file(id + ".tmp");
      write_in_place(temp, serialize_pattern(pattern(id, "H" + std::to_string(k))));
      if (::rename(temp.c_str(), file(id + ".json").c_str()) != 0) ++faults;
    }
  });
  for (size_t t = 4; t < threads.size(); ++t) threads[t].join();
  stop = true;
  for (size_t t = 0; t < 4; ++t) threads[t].join();
  EXPECT_EQ(faults.load(), 0);

  // What is held in the end is what the folder holds.
  Held expected;
  for (const auto& e : stdfs::directory_iterator(patterns_dir())) {
    const auto p = deserialize_pattern(get("patterns/" + e.path().filename().string()));
    if (e.path().extension() == ".json" && p.ok())
      expected.push_back(e.path().filename().string() + "=" + p->id + ":" + p->auto_name);
  }
  std::sort(expected.begin(), expected.end());
  Held now = held();
  EXPECT_EQ(now, expected);
  EXPECT_EQ(heads(), without_files(expected));
  start(0ns);  // nothing held, as in a new process
  EXPECT_EQ(heads(), without_files(expected));
  EXPECT_EQ(held(), expected);
}

// A pattern file is read into a steps list of exactly its length: also after a read that failed
// part-way, and for more steps than a thread keeps room for between reads.
TEST(PatternFileRead, TheStepsListHoldsNoSpareRoom) {
  const BehaviorPattern base = pattern("1", "One");
  for (const size_t n : {0u, 1u, 5u, 20u, 1500u}) {
    SCOPED_TRACE(n);
    BehaviorPattern p = base;
    p.steps.assign(n, base.steps[0]);
    for (size_t i = 0; i < n; ++i) p.steps[i].ts = i;
    const std::string text = serialize_pattern(p);
    EXPECT_FALSE(deserialize_pattern(text.substr(0, text.size() / 2)).ok());
    Result<BehaviorPattern> read = deserialize_pattern(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->steps.size(), n);
    EXPECT_EQ(read->steps.capacity(), n);
    EXPECT_EQ(serialize_pattern(*read), text);
  }
}

TEST(StepTexts, PacksDistinctTextsAndStepIndexes) {
  BehaviorPattern p = pattern("1", "P");
  p.confidence = 0.3f;
  p.steps[0].window_title = "Inbox - Mail";
  p.steps[0].typed_text = "Inbox - Mail";
  p.steps[1].window_title = "";
  p.steps[1].typed_text.reset();
  BehaviorStep third;
  third.window_title = "Réglages";
  p.steps.push_back(third);
  const std::vector<uint32_t> packed = StepTexts::pack(p);
  const StepTexts t(packed.data());
  EXPECT_EQ(t.confidence(), 0.3f);
  ASSERT_EQ(t.steps(), 3u);
  ASSERT_EQ(t.distinct(), 3u);
  EXPECT_EQ(t.at(t.title(0)), "Inbox - Mail");
  EXPECT_EQ(t.typed(0), t.title(0));
  EXPECT_EQ(t.at(t.title(1)), "");
  EXPECT_EQ(t.typed(1), StepTexts::kNone);
  EXPECT_EQ(t.at(t.title(2)), "Réglages");
  EXPECT_EQ(t.typed(2), StepTexts::kNone);

  const std::vector<uint32_t> none = StepTexts::pack(BehaviorPattern{});
  EXPECT_EQ(StepTexts(none.data()).steps(), 0u);
  EXPECT_EQ(StepTexts(none.data()).distinct(), 0u);
}

}  // namespace
}  // namespace orvela::store

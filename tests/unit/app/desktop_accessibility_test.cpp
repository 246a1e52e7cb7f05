#include "app/desktop_accessibility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "platform/sim/sim_accessibility_switch.h"
#include "support/data_folder.h"

namespace orvela::app {
namespace {

// What stands at the note's place before the start.
enum class Note { none, off, on, garbage, link_to_on, folder };

struct Case {
  const char* name;
  bool person;                 // the switch before the start
  Note note;
  bool bus;                    // the switch answers at the start
  bool person_turns_it_off;    // while the program runs
  bool bus_at_end;             // the switch answers at the end
  // What the test expects.
  bool on_while_running;
  int sets_at_start;
  bool after;                  // the switch after the end
  bool note_after;             // a note is left for the next start
  std::vector<std::string> lines;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr const char* kTurnedOn = "Orvela: the desktop's accessibility is on while Orvela runs (it was off)";
constexpr const char* kPutBack = "Orvela: the desktop's accessibility is put back off";
constexpr const char* kLeftByKill =
    "Orvela: the last run did not put the desktop's accessibility back; the person's value (off) is put back "
    "at exit";
constexpr const char* kNoBus = "Orvela: the desktop's accessibility cannot be turned on: no accessibility bus";

class DesktopAccessibilityTest : public testing::DataFolderTest,
                                 public ::testing::WithParamInterface<Case> {
 protected:
  std::filesystem::path note() { return data() / kAccessibilityNoteName; }
};

TEST_P(DesktopAccessibilityTest, IsHeldOnAndThePersonsValuePutBack) {
  const Case& c = GetParam();
  auto sw = std::make_shared<platform::sim::MemoryAccessibilitySwitch>(c.person);
  const std::filesystem::path elsewhere = home() / "elsewhere.json";
  switch (c.note) {
    case Note::none:
      break;
    case Note::off:
      put(kAccessibilityNoteName, "{\"enabled_before\":false}\n");
      break;
    case Note::on:
      put(kAccessibilityNoteName, "{\"enabled_before\":true}\n");
      break;
    case Note::garbage:
      put(kAccessibilityNoteName, "{\"enabled_before\":");
      break;
    case Note::link_to_on:
      ASSERT_TRUE(fs::write_file_atomic(elsewhere, "{\"enabled_before\":true}\n").ok());
      std::filesystem::create_symlink(elsewhere, note());
      break;
    case Note::folder:
      std::filesystem::create_directories(note());
      break;
  }
  sw->set_failing(!c.bus);

  hold_desktop_accessibility_on(sw, note());
  EXPECT_EQ(sw->value(), c.on_while_running);
  EXPECT_EQ(sw->sets(), c.sets_at_start);
  if (c.person_turns_it_off) sw->set_value(false);
  sw->set_failing(!c.bus_at_end);
  put_desktop_accessibility_back();
  // A second end (another thread's) finds nothing held.
  sw->set_failing(false);
  const int sets = sw->sets();
  put_desktop_accessibility_back();
  EXPECT_EQ(sw->sets(), sets);

  EXPECT_EQ(sw->value(), c.after);
  EXPECT_EQ(fs::something_at(note()) && !std::filesystem::is_directory(note()), c.note_after);
  if (c.note == Note::link_to_on) {
    EXPECT_EQ(fs::read_file(elsewhere).value(), "{\"enabled_before\":true}\n") << "the link's target was touched";
  }
  if (!c.lines.empty()) {
    EXPECT_EQ(log_lines(), c.lines);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopAccessibilityTest,
    ::testing::Values(
        Case{"OffIsTurnedOnAndPutBack", false, Note::none, true, false, true, true, 1, false, false,
             {kTurnedOn, kPutBack}},
        Case{"OnIsLeftAsItIs", true, Note::none, true, false, true, true, 0, true, false, {}},
        Case{"ANoteOfAKilledRunKeepsThePersonsValue", true, Note::off, true, false, true, true, 1, false, false,
             {kLeftByKill, kPutBack}},
        Case{"APersonWhoTurnsItOffKeepsIt", false, Note::none, true, true, true, true, 1, false, false,
             {kTurnedOn, "Orvela: the desktop's accessibility stays as the person set it (off)"}},
        Case{"APersonWhoHadItOnAndTurnsItOffKeepsIt", true, Note::none, true, true, true, true, 0, false, false,
             {}},
        Case{"NoBusLogsOneLineAndGoesOn", false, Note::none, false, false, false, false, 0, false, false,
             {kNoBus}},
        Case{"NoBusKeepsTheNoteOfAKilledRun", true, Note::off, false, false, false, true, 0, true, true, {}},
        Case{"AnUnreadableNoteCountsAsNone", false, Note::garbage, true, false, true, true, 1, false, false, {}},
        Case{"ANoteThatIsALinkIsNotFollowed", false, Note::link_to_on, true, false, true, true, 1, false, false,
             {}},
        Case{"ANoteThatCannotBeWrittenLeavesTheSwitchAlone", false, Note::folder, true, false, true, false, 0,
             false, false, {}},
        Case{"ABusGoneAtTheEndLeavesTheNoteForTheNextStart", false, Note::none, true, false, false, true, 1,
             true, true, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class DesktopAccessibilityRunsTest : public testing::DataFolderTest {};

TEST_F(DesktopAccessibilityRunsTest, WithoutASwitchNothingIsTouched) {
  hold_desktop_accessibility_on(nullptr, data() / kAccessibilityNoteName);
  put_desktop_accessibility_back();
  EXPECT_FALSE(fs::something_at(data() / kAccessibilityNoteName));
  EXPECT_TRUE(log_lines().empty());
}

// A note left by a put-back that failed is taken up by the next start, which puts the value back.
TEST_F(DesktopAccessibilityRunsTest, LeftOnIsPutBackByTheNextRun) {
  auto sw = std::make_shared<platform::sim::MemoryAccessibilitySwitch>(false);
  const std::filesystem::path note = data() / kAccessibilityNoteName;
  hold_desktop_accessibility_on(sw, note);
  sw->set_failing(true);
  put_desktop_accessibility_back();
  ASSERT_TRUE(sw->value());
  ASSERT_TRUE(fs::something_at(note));
  sw->set_failing(false);
  hold_desktop_accessibility_on(sw, note);
  EXPECT_TRUE(sw->value());
  put_desktop_accessibility_back();
  EXPECT_FALSE(sw->value());
  EXPECT_FALSE(fs::something_at(note));
}

}  // namespace
}  // namespace orvela::app

// A person types a password the very moment the focus arrives in the password field: right after
// the Tab that moves it there, and right after the click into it, with no pause at all. GTK tells
// of the new focus only milliseconds later (GTK 3 a few, GTK 4 up to some 14), so a key judged at
// once would be judged against the name field the focus left. Recorded through orvela-ipc --x11 in
// zenity's forms (GTK 3) and in a GTK 4 window: the name is kept, no key of the password is in any
// file of the data folder nor in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/value.h"
#include "child_process.h"
#include "ipc_lines.h"
#include "person.h"
#include "platform/linux/desktop/facilities.h"
#include "scenario/driver_process.h"
#include "scenario/scenario_text.h"
#include "support/temp_dir.h"
#include "test_app.h"

namespace orvela::desktop_test {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The keyboard and mouse that play the person: the test's Person, a master device of its own, which
// the input hook counts as a person's. (Input through XTest on the core pair is the injector's, and
// a recording never records it.)
class Hands {
 public:
  virtual ~Hands() = default;
  virtual void move(int x, int y) = 0;
  virtual void press(uint8_t button) = 0;
  virtual void release(uint8_t button) = 0;
  virtual bool tap(xcb_keysym_t sym) = 0;
  virtual bool type(std::string_view text) = 0;
};

class PersonHands final : public Hands {
 public:
  explicit PersonHands(Person& p) : p_(p) {}
  void move(int x, int y) override { p_.move(x, y); }
  void press(uint8_t b) override { p_.press(b); }
  void release(uint8_t b) override { p_.release(b); }
  bool tap(xcb_keysym_t sym) override { return p_.tap(sym); }
  bool type(std::string_view text) override { return p_.type(text); }

 private:
  Person& p_;
};

void click(Hands& person, platform::Point p) {
  person.move(p.x, p.y);
  person.press(1);
  person.release(1);
}

struct Program {
  const char* name;
  std::vector<std::string> argv;
  bool reports_length = false;  // our GTK 4 window writes how long its password is
};

enum class Into { tab, click };

class LateFocusX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("GSK_RENDERER", "cairo", 1);  // GTK 4 on a screen without GL
    d_.emplace(x11_driver_start(home_.path().string()), logs_.path() / "stderr");
    accessibility_ = platform::x11::make_accessibility();
  }

  void TearDown() override {
    if (d_) end_driver(*d_);
  }

  json::Value ask(const std::string& line) {
    return ask_driver(*d_, line);
  }
  json::Value cmd(const std::string& name, const std::string& args = "{}") { return ask(command_line(name, args)); }
  void wait_ms(int ms) { ask(R"({"sim":"wait","args":{"ms":)" + std::to_string(ms) + "}}"); }

  // The first showing text field of the process, password or not.
  std::optional<platform::Element> field(pid_t pid, bool password) {
    Found<platform::Element> e =
        accessibility_->find_first(platform::kWholeTree, [&](const platform::Element& el) {
          return el.process_id == static_cast<uint32_t>(pid) &&
                 el.control_type == platform::control_type::kEdit && el.is_password == password &&
                 el.rect.width() > 4 && el.rect.height() > 4;
        });
    if (!e.found()) return std::nullopt;
    return e.value();
  }

  TempDir home_;
  TempDir logs_;
  std::optional<DriverProcess> d_;
  std::shared_ptr<platform::Accessibility> accessibility_;
};

TEST_F(LateFocusX11, APasswordTypedTheMomentTheFocusArrivesIsNotRecorded) {
  Person someone;
  ASSERT_TRUE(someone.start()) << someone.error();
  PersonHands person(someone);
  const Program programs[] = {
      {"GTK 3", {"zenity", "--forms", "--title=Sign in", "--add-entry=Name", "--add-password=Password"}},
      {"GTK 4", {ORVELA_GTK4_SIGN_IN}, true},
  };
  const char* const secrets[] = {"qzxjvk", "wqpzyx", "jkqvzx", "zvqxkj"};
  int run = 0;
  for (const Program& program : programs) {
    for (const Into into : {Into::tab, Into::click}) {
      const std::string secret = secrets[run++];
      SCOPED_TRACE(std::string(program.name) + (into == Into::tab ? ", Tab" : ", click"));
      const std::filesystem::path report = logs_.path() / ("sign-in-" + std::to_string(run));
      ::setenv("ORVELA_SIGN_IN_REPORT", report.c_str(), 1);
      Child app(program.argv);
      ASSERT_GT(app.pid(), 0) << "cannot start " << program.argv[0];
      std::optional<platform::Element> name;
      std::optional<platform::Element> password;
      ASSERT_TRUE(eventually([&] {
        name = field(app.pid(), false);
        password = field(app.pid(), true);
        return name && password;
      })) << "the fields did not show";
      cmd("start_session", R"({"taskHint":"Sign in"})");
      wait_ms(500);
      click(person, centre(name->rect));
      ASSERT_TRUE(eventually([&] {
        const Found<platform::Element> f = accessibility_->focused_element();
        return f.found() && f.value().process_id == static_cast<uint32_t>(app.pid()) && !f.value().is_password;
      })) << "the name field did not get the focus: "
          << describe(accessibility_->focused_element());
      std::this_thread::sleep_for(300ms);
      ASSERT_TRUE(person.type("alice"));
      std::this_thread::sleep_for(300ms);
      // The password follows the Tab or the click at once, as fast as the server takes the keys.
      if (into == Into::tab) {
        ASSERT_TRUE(person.tap(XK_Tab));
      } else {
        click(person, centre(password->rect));
      }
      ASSERT_TRUE(person.type(secret));
      // The keys went to the password field: GTK 3 tells the focus, our GTK 4 window the length.
      if (program.reports_length) {
        const bool reached = eventually([&] {
          // After a click GTK 4 may hand the first keys to the field the focus leaves.
          const size_t wanted = into == Into::tab ? secret.size() : 1;
          const std::string got = read_file(report);
          return got.rfind("password_length ", 0) == 0 && std::stoul(got.substr(16)) >= wanted;
        });
        if (into == Into::tab) {
          EXPECT_TRUE(reached) << "the password did not reach the password field: " << read_file(report);
        } else if (!reached) {
          // On a loaded machine GTK 4 may take all the keys before the click's focus: they then
          // went into the name field, and this case tells nothing about keys that reach a password
          // field. Nothing of them may be logged all the same (the focus asked for is the password
          // field).
          std::printf("[note] GTK 4 took the keys before the click moved its focus: this case is inconclusive\n");
        }
      } else {
        EXPECT_TRUE(eventually([&] {
          const Found<platform::Element> f = accessibility_->focused_element();
          return f.found() && f.value().is_password;
        })) << "the password field did not get the focus: "
            << describe(accessibility_->focused_element());
      }
      wait_ms(1000);
      const json::Value stopped = cmd("stop_session", R"({"title":null})");
      const std::filesystem::path session = stopped.find("session_dir")->as_string();
      for (int i = 0; i < 240 && cmd("get_processing_status").as_bool(); ++i) wait_ms(500);

      // The name's characters are in the log, none of the password's.
      const std::string typed = typed_chars(session);
      EXPECT_EQ(typed, "alice") << read_file(session / "events.jsonl");
      for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(read_file(entry.path()).find(secret), std::string::npos) << entry.path();
      }
      EXPECT_EQ(read_file(logs_.path() / "stderr").find(secret), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orvela::desktop_test

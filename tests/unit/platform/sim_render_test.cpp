// The simulated framebuffer and OCR: the font, what a frame shows, and the words the OCR reads
// back from a capture and from a recorded (resized, JPEG-compressed) copy of it.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/image/image.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_font.h"
#include "platform/sim/sim_ocr.h"
#include "platform/sim/sim_render.h"

namespace orvela::platform::sim {
namespace {

image::Image to_image(const Bitmap& b) {
  image::Image img;
  img.width = b.width;
  img.height = b.height;
  img.pixels = b.pixels;
  return img;
}

Bitmap to_bitmap(const image::Image& img) {
  Bitmap b;
  b.width = img.width;
  b.height = img.height;
  b.layout = PixelLayout::rgba8;
  b.pixels = img.pixels;
  return b;
}

// A recorded frame of a capture: 1280×720 by the triangle filter, JPEG quality 75, decoded.
Bitmap recorded_copy(const Bitmap& capture) {
  const image::Image small = image::resize_triangle(to_image(capture), 1280, 720).value();
  const std::vector<uint8_t> jpeg = image::encode_jpeg(small, 75).value();
  return to_bitmap(image::decode_jpeg(jpeg, image::DecodeLimits{}).value());
}

std::vector<std::string> texts(const std::vector<OcrWord>& words) {
  std::vector<std::string> out;
  for (const OcrWord& w : words) out.push_back(w.text);
  return out;
}

// Control rectangles here are Rects (left, top, right, bottom) relative to the client area.
Control edit(std::string id, Rect rect, std::string text = {}) {
  Control c{.control_type = control_type::kEdit, .automation_id = std::move(id), .rect = rect};
  c.text = std::move(text);
  return c;
}

Control label(std::string text, Rect rect) {
  Control c{.control_type = control_type::kText, .automation_id = "total", .rect = rect};
  c.text = std::move(text);
  return c;
}

WindowSpec window(std::string title, Rect rect, std::vector<Control> controls = {}) {
  WindowSpec w{.info = {.title = std::move(title), .process_id = 7, .visible = true, .rect = rect}};
  w.controls = std::move(controls);
  return w;
}

// ---- The font -----------------------------------------------------------------------------------

TEST(SimFont, EveryPrintableCharacterHasItsOwnGlyphAndOthersTheBox) {
  std::set<font::Glyph> seen;
  const font::Glyph blank{};
  const font::Glyph& box = font::glyph(U'\u00E9');
  for (char32_t c = 0x21; c < 0x7F; ++c) {
    const font::Glyph& g = font::glyph(c);
    EXPECT_NE(g, blank) << static_cast<char>(c);
    EXPECT_NE(g, box) << static_cast<char>(c);
    EXPECT_TRUE(seen.insert(g).second) << "the glyph of " << static_cast<char>(c) << " is another's";
    for (const uint8_t row : g) EXPECT_EQ(row & ~0x1F, 0);
  }
  EXPECT_EQ(font::glyph(U' '), blank);
  EXPECT_EQ(font::glyph(0x1F600), box);
  EXPECT_EQ(font::glyph(U'\t'), box);
}

// ---- Frames -------------------------------------------------------------------------------------

class SimFrameTest : public ::testing::Test {
 protected:
  // A notes window: an edit field (focused), a label and a password field.
  void SetUp() override {
    Control pw = edit("pw", {10, 90, 310, 120}, "hunter2");
    pw.password = true;
    notes = desktop.open_window(window("Untitled - Notes", {100, 100, 900, 700},
                                       {edit("body", {10, 10, 510, 40}, "Hello world"),
                                        label("Total: 42 items", {10, 50, 310, 74}), pw}));
    desktop.focus(notes);
  }
  Bitmap capture() { return desktop.capture_first_display().value(); }

  SimDesktop desktop;
  WindowHandle notes = 0;
};

TEST_F(SimFrameTest, TheSameDesktopGivesTheSamePixelsAndAChangedTextOthers) {
  const Bitmap first = capture();
  EXPECT_EQ(capture().pixels, first.pixels);
  ASSERT_TRUE(desktop.set_control_text(notes, "body", "Hello worle"));
  const Bitmap changed = capture();
  ASSERT_NE(changed.pixels, first.pixels);
  // Only the pixels of the changed character differ.
  size_t differing = 0;
  for (size_t i = 0; i < first.pixels.size(); i += 4) {
    if (std::memcmp(&first.pixels[i], &changed.pixels[i], 4) == 0) continue;
    ++differing;
    const size_t x = (i / 4) % first.width;
    const size_t y = (i / 4) / first.width;
    EXPECT_GE(x, 101u + 10 + 4 + 10 * 6) << y;
    EXPECT_LT(x, 101u + 10 + 4 + 11 * 6) << y;
  }
  EXPECT_GT(differing, 0u);
  ASSERT_TRUE(desktop.set_control_text(notes, "body", "Hello world"));
  EXPECT_EQ(capture().pixels, first.pixels);
  // The foreground changes the title bar; another window covers the one behind.
  desktop.clear_foreground();
  EXPECT_NE(capture().pixels, first.pixels);
  desktop.focus(notes);
  EXPECT_EQ(capture().pixels, first.pixels);
  desktop.focus(desktop.open_window(window("Cover", {0, 0, 600, 400})));
  EXPECT_NE(capture().pixels, first.pixels);
}

TEST_F(SimFrameTest, APasswordFieldDrawsExactlyWhatItsMaskWould) {
  const Bitmap masked_frame = capture();
  // The same window with a plain field that holds the mask itself.
  desktop.close_window(notes);
  notes = desktop.open_window(window("Untitled - Notes", {100, 100, 900, 700},
                                     {edit("body", {10, 10, 510, 40}, "Hello world"),
                                      label("Total: 42 items", {10, 50, 310, 74}),
                                      edit("pw", {10, 90, 310, 120}, "*******")}));
  desktop.focus(notes);
  EXPECT_EQ(capture().pixels, masked_frame.pixels);
  ASSERT_TRUE(desktop.set_control_text(notes, "pw", "hunter2"));
  EXPECT_NE(capture().pixels, masked_frame.pixels);
}

TEST_F(SimFrameTest, OcrReadsTheRenderedWordsInReadingOrderWithTheirBoxes) {
  const Bitmap frame = capture();
  const std::vector<OcrWord> words = desktop.recognize(frame).value();
  EXPECT_EQ(texts(words), (std::vector<std::string>{"Untitled", "-", "Notes", "Hello", "world", "Total:", "42",
                                                    "items", "*******"}));
  // Lines from the top: the title, the edit field, the label, the second field.
  const std::vector<uint32_t> lines = {0, 0, 0, 1, 1, 2, 2, 2, 3};
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i].line, lines[i]) << words[i].text;
  // "Hello" starts 4 pixels into the field at (111, 131), vertically centred: a 6×12 cell per
  // character, the glyph one row below the cell's top and nine rows high; the box leaves out
  // the spacing column after the last character.
  const OcrWord& hello = words[3];
  EXPECT_EQ(hello.x, 115.0f);
  EXPECT_EQ(hello.y, 131.0f + 9 + 1);
  EXPECT_EQ(hello.width, 5.0f * 6 - 1);
  EXPECT_EQ(hello.height, 9.0f);
  EXPECT_EQ(words[4].x, 115.0f + 6 * 6);
}

TEST_F(SimFrameTest, OcrReadsARecordedCopyWithBoxesScaledToItsSize) {
  const Bitmap frame = capture();
  const std::vector<OcrWord> full = desktop.recognize(frame).value();
  const Bitmap copy = recorded_copy(frame);
  ASSERT_EQ(copy.width, 1280u);
  const std::vector<OcrWord> scaled = desktop.recognize(copy).value();
  ASSERT_EQ(texts(scaled), texts(full));
  for (size_t i = 0; i < full.size(); ++i) {
    EXPECT_FLOAT_EQ(scaled[i].x, full[i].x * 1280.0f / 1920.0f) << full[i].text;
    EXPECT_FLOAT_EQ(scaled[i].y, full[i].y * 720.0f / 1080.0f) << full[i].text;
    EXPECT_FLOAT_EQ(scaled[i].width, full[i].width * 1280.0f / 1920.0f) << full[i].text;
    EXPECT_EQ(scaled[i].line, full[i].line);
  }
  // An RGB copy reads the same.
  Bitmap rgb;
  rgb.width = copy.width;
  rgb.height = copy.height;
  rgb.layout = PixelLayout::rgb8;
  for (size_t i = 0; i < copy.pixels.size(); i += 4) rgb.pixels.insert(rgb.pixels.end(), &copy.pixels[i], &copy.pixels[i + 3]);
  EXPECT_EQ(texts(desktop.recognize(rgb).value()), texts(full));
}

TEST_F(SimFrameTest, EachRecordedCopyReadsAsItsOwnFrameWhileTextIsTyped) {
  // Frames that differ by one typed character each, recorded and then read back in any order.
  std::vector<Bitmap> copies;
  std::vector<std::string> typed;
  std::string text = "Hello world";
  for (const char c : std::string("abcdefghij")) {
    text += c;
    ASSERT_TRUE(desktop.set_control_text(notes, "body", text));
    copies.push_back(recorded_copy(capture()));
    typed.push_back(text);
  }
  for (size_t i = copies.size(); i-- > 0;) {
    const std::vector<OcrWord> words = desktop.recognize(copies[i]).value();
    ASSERT_GE(words.size(), 5u);
    EXPECT_EQ(words[3].text + " " + words[4].text, typed[i]) << i;
  }
}

TEST_F(SimFrameTest, AnImageThatIsNoCaptureReadsAsNoWords) {
  (void)capture();
  image::Image red = image::Image::blank(1280, 720);
  for (size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i] = 0xFF, red.pixels[i + 3] = 0xFF;
  EXPECT_TRUE(desktop.recognize(to_bitmap(red)).value().empty());
  // A crop of a capture is no capture either.
  const image::Image anchor = image::crop(to_image(capture()), image::Rect{100, 100, 80, 80});
  EXPECT_TRUE(desktop.recognize(to_bitmap(anchor)).value().empty());
  // A fresh desktop remembers nothing.
  SimDesktop other;
  EXPECT_TRUE(other.recognize(capture()).value().empty());
}

TEST_F(SimFrameTest, CoveredAndCutWordsAreNotRead) {
  // A window over the field's first word; a label too narrow for its second word.
  desktop.open_window(window("Cover", {0, 120, 150, 165}));
  ASSERT_TRUE(desktop.set_control_text(notes, "total",
                                       "fits overflowing-beyond-the-edge-of-the-label-which-is-three-hundred-pixels"));
  const std::vector<OcrWord> words = desktop.recognize(capture()).value();
  EXPECT_EQ(texts(words), (std::vector<std::string>{"Untitled", "-", "Notes", "Cover", "world", "fits", "*******"}));
  EXPECT_EQ(words[3].line, 1u);
  EXPECT_EQ(words[4].line, 2u);
}

TEST_F(SimFrameTest, PasswordTextIsReadAsItsMaskNeverTheSecret) {
  desktop.close_window(notes);
  Control pw = edit("pw", {10, 90, 310, 120}, "hunter2 secret");
  pw.password = true;
  notes = desktop.open_window(window("Sign in", {100, 100, 900, 700}, {pw}));
  desktop.focus(notes);
  const Bitmap frame = capture();
  for (const Bitmap& image : {frame, recorded_copy(frame)}) {
    const std::vector<std::string> words = texts(desktop.recognize(image).value());
    EXPECT_EQ(words, (std::vector<std::string>{"Sign", "in", "**************"}));
  }
  EXPECT_EQ(desktop.find_control(notes, "pw")->text, "hunter2 secret");  // the model keeps it
}

TEST_F(SimFrameTest, ExplicitWordsWinUntilClearedAndTheMemoryIsBounded) {
  const Bitmap frame = capture();
  const std::vector<OcrWord> words = {{"Override", 1, 2, 3, 4, 0}};
  desktop.set_ocr_words(words);
  EXPECT_EQ(desktop.recognize(frame).value(), words);
  desktop.set_ocr_words({});
  EXPECT_EQ(desktop.recognize(frame).value().front().text, "Untitled");

  // An unchanged screen is remembered once.
  EXPECT_EQ(desktop.remembered_frames(), 1u);
  (void)capture();
  EXPECT_EQ(desktop.remembered_frames(), 1u);

  desktop.set_screen_size(320, 180);
  for (size_t i = 0; i < FrameMemory::kCapacity + 20; ++i) {
    ASSERT_TRUE(desktop.set_control_text(notes, "body", std::to_string(i)));
    (void)capture();
  }
  EXPECT_EQ(desktop.remembered_frames(), FrameMemory::kCapacity);
}

TEST(SimRender, TextScaleEnlargesGlyphsAndTheTitleBar) {
  RenderInput in{.width = 400, .height = 300, .text_scale = 2};
  RenderWindow w{.rect = {10, 10, 390, 290}, .title = "Big", .foreground = true};
  ControlView c{.control_type = control_type::kText, .text = "Hi", .rect = {0, 0, 0, 0}};
  const Rect client = client_rect(w.rect, 2);
  EXPECT_EQ(client.top, 10 + 1 + 12 * 2 + 8);
  c.rect = Rect{client.left + 10, client.top + 10, client.left + 200, client.top + 40};
  w.controls.push_back(c);
  in.windows.push_back(w);
  const RenderedFrame frame = render(in);
  ASSERT_EQ(frame.words.size(), 2u);
  EXPECT_EQ(frame.words[1].text, "Hi");
  EXPECT_EQ(frame.words[1].box.width(), 2 * 6 * 2 - 2);
  EXPECT_EQ(frame.words[1].box.height(), 9 * 2);
  EXPECT_EQ(frame.words[1].box.left, client.left + 10 + 4);
}

TEST(SimOcrFingerprint, SmallImagesAndEveryCellCount) {
  Bitmap tiny;
  tiny.width = 3;
  tiny.height = 2;
  tiny.layout = PixelLayout::rgb8;
  tiny.pixels.assign(3 * 2 * 3, 0xFF);
  const Fingerprint fp = fingerprint(tiny);
  for (const uint8_t cell : fp.cells) EXPECT_EQ(cell, 255);
  Bitmap black = tiny;
  std::fill(black.pixels.begin(), black.pixels.end(), 0);
  EXPECT_DOUBLE_EQ(fingerprint_distance(fp, fingerprint(black)), 255.0);
}

}  // namespace
}  // namespace orvela::platform::sim

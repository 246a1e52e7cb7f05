#include "platform/sim/sim_render.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"
#include "platform/sim/sim_font.h"

namespace orvela::platform::sim {
namespace {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

constexpr Rgb kBackground{0x00, 0x4C, 0x70};
constexpr Rgb kFrame{0x40, 0x40, 0x40};
constexpr Rgb kTitleActive{0x1F, 0x4E, 0x9A};
constexpr Rgb kTitleInactive{0xC8, 0xC8, 0xC8};
constexpr Rgb kTitleTextActive{0xFF, 0xFF, 0xFF};
constexpr Rgb kTitleTextInactive{0x40, 0x40, 0x40};
constexpr Rgb kClient{0xF0, 0xF0, 0xF0};
constexpr Rgb kText{0x10, 0x10, 0x10};
constexpr Rgb kDisabledText{0xA0, 0xA0, 0xA0};
constexpr Rgb kLink{0x00, 0x66, 0xCC};
constexpr Rgb kFocus{0x00, 0x78, 0xD7};
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};

// How a control type looks.
struct Style {
  bool fill = false;
  Rgb background;
  bool border = false;
  Rgb border_colour;
  Rgb text = kText;
  bool centred = false;     // text centred in the control, else from the left
  bool caption = false;     // shows its name when it has no text
  bool check_box = false;   // a box at the left, filled when checked
  bool underline = false;
};

Style style_of(int32_t type) {
  Style s;
  switch (type) {
    case control_type::kButton:
    case control_type::kSplitButton:
      s.fill = true, s.background = {0xE1, 0xE1, 0xE1}, s.border = true, s.border_colour = {0xAD, 0xAD, 0xAD};
      s.centred = true, s.caption = true;
      break;
    case control_type::kEdit:
    case control_type::kDocument:
    case control_type::kComboBox:
      s.fill = true, s.background = kWhite, s.border = true, s.border_colour = {0x7A, 0x7A, 0x7A};
      break;
    case control_type::kText:
      s.caption = true;
      break;
    case control_type::kHyperlink:
      s.caption = true, s.text = kLink, s.underline = true;
      break;
    case control_type::kCheckBox:
    case control_type::kRadioButton:
      s.caption = true, s.check_box = true;
      break;
    case control_type::kListItem:
      s.fill = true, s.background = kWhite, s.caption = true;
      break;
    case control_type::kMenuItem:
      s.fill = true, s.background = {0xF8, 0xF8, 0xF8}, s.caption = true;
      break;
    case control_type::kTabItem:
      s.fill = true, s.background = {0xE8, 0xE8, 0xE8}, s.border = true, s.border_colour = {0xB0, 0xB0, 0xB0};
      s.caption = true;
      break;
    case 50024:  // TreeItem
    case 50029:  // DataItem
    case 50035:  // HeaderItem
      s.caption = true;
      break;
    default:  // panes, groups, lists, tool bars and the rest: a plain area
      s.fill = true, s.background = {0xE8, 0xE8, 0xE8}, s.border = true, s.border_colour = {0xC8, 0xC8, 0xC8};
      break;
  }
  return s;
}

constexpr int32_t kPictureBlock = 8;

// The mix of splitmix64: every input bit reaches every output bit.
uint64_t mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t picture_hash(uint32_t seed, uint32_t column, uint32_t row) { return mix(mix(mix(seed) ^ column) ^ row); }

Rect inset(const Rect& r, int32_t by) { return Rect{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

bool inside(const Rect& inner, const Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool meets(const Rect& a, const Rect& b) { return !is_empty(intersect(a, b)); }

class Painter {
 public:
  Painter(const RenderInput& in, RenderedFrame& out)
      : out_(out), scale_(std::clamp<uint32_t>(in.text_scale, 1, 4)) {
    Bitmap& img = out_.image;
    img.width = in.width;
    img.height = in.height;
    img.layout = PixelLayout::rgba8;
    img.pixels.resize(img.expected_bytes());
    screen_ = Rect{0, 0, static_cast<int32_t>(in.width), static_cast<int32_t>(in.height)};
  }

  void paint(const RenderInput& in) {
    fill(screen_, kBackground);
    for (const RenderWindow& w : in.windows) paint_window(w);
    order_words();
  }

 private:
  int32_t s() const { return static_cast<int32_t>(scale_); }
  int32_t cell_w() const { return static_cast<int32_t>(font::kCellWidth * scale_); }
  int32_t cell_h() const { return static_cast<int32_t>(font::kCellHeight * scale_); }

  // Fills the rectangle (cut to the screen): one row is made, then copied to every row.
  void fill(Rect r, Rgb c) {
    r = intersect(r, screen_);
    if (is_empty(r)) return;
    const size_t w = static_cast<size_t>(r.right - r.left);
    if (row_.size() < w * 4) row_.resize(w * 4);
    for (size_t i = 0; i < w; ++i) {
      row_[i * 4] = c.r;
      row_[i * 4 + 1] = c.g;
      row_[i * 4 + 2] = c.b;
      row_[i * 4 + 3] = 0xFF;
    }
    Bitmap& img = out_.image;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      uint8_t* dst = img.pixels.data() + (static_cast<size_t>(y) * img.width + static_cast<size_t>(r.left)) * 4;
      std::memcpy(dst, row_.data(), w * 4);
    }
  }

  // A one-pixel outline of the rectangle, drawn only inside the clip.
  void outline(const Rect& r, Rgb c, const Rect& clip) {
    fill(intersect(Rect{r.left, r.top, r.right, r.top + 1}, clip), c);
    fill(intersect(Rect{r.left, r.bottom - 1, r.right, r.bottom}, clip), c);
    fill(intersect(Rect{r.left, r.top, r.left + 1, r.bottom}, clip), c);
    fill(intersect(Rect{r.right - 1, r.top, r.right, r.bottom}, clip), c);
  }

  // Takes away the words that the rectangle covers.
  void cover(const Rect& r) {
    std::erase_if(out_.words, [&](const RenderedWord& w) { return meets(w.box, r); });
  }

  int32_t text_width(size_t chars) const { return static_cast<int32_t>(chars) * cell_w(); }

  // Draws one line of text with its top-left cell corner at (x, y), inside the clip, and notes its
  // words that lie wholly inside the clip.
  void text_line(std::u32string_view chars, int32_t x, int32_t y, Rgb colour, const Rect& clip) {
    const Rect area = intersect(clip, screen_);
    if (is_empty(area)) return;
    for (size_t i = 0; i < chars.size(); ++i) {
      const int32_t cx = x + static_cast<int32_t>(i) * cell_w();
      if (cx >= area.right) break;
      if (cx + cell_w() <= area.left || chars[i] == U' ') continue;
      glyph(cx, y, chars[i], colour, area);
    }
    // The words: runs of characters other than spaces and tabs.
    size_t i = 0;
    while (i < chars.size()) {
      while (i < chars.size() && (chars[i] == U' ' || chars[i] == U'\t')) ++i;
      const size_t start = i;
      while (i < chars.size() && chars[i] != U' ' && chars[i] != U'\t') ++i;
      if (i == start) break;
      const Rect box{x + static_cast<int32_t>(start) * cell_w(), y + static_cast<int32_t>(font::kGlyphTop) * s(),
                     x + static_cast<int32_t>(i) * cell_w() - s(),
                     y + static_cast<int32_t>(font::kGlyphTop + font::kGlyphHeight) * s()};
      if (!inside(box, area)) continue;
      out_.words.push_back(RenderedWord{utf8::encode(chars.substr(start, i - start)), box, 0});
    }
  }

  void glyph(int32_t x, int32_t y, char32_t c, Rgb colour, const Rect& area) {
    const font::Glyph& g = font::glyph(c);
    for (uint32_t row = 0; row < font::kGlyphHeight; ++row) {
      const uint8_t bits = g[row];
      if (bits == 0) continue;
      const int32_t py = y + static_cast<int32_t>(font::kGlyphTop + row) * s();
      for (uint32_t col = 0; col < font::kGlyphWidth; ++col) {
        if ((bits & (0x10 >> col)) == 0) continue;
        const int32_t px = x + static_cast<int32_t>(col) * s();
        fill(intersect(Rect{px, py, px + s(), py + s()}, area), colour);
      }
    }
  }

  void paint_window(const RenderWindow& w) {
    cover(w.rect);
    fill(w.rect, kFrame);
    const int32_t th = title_bar_height(scale_);
    const Rect bar = intersect(Rect{w.rect.left + 1, w.rect.top + 1, w.rect.right - 1, w.rect.top + 1 + th},
                               inset(w.rect, 1));
    fill(bar, w.foreground ? kTitleActive : kTitleInactive);
    const std::u32string title = utf8::decode(w.title);
    text_line(title, bar.left + 6, bar.top + (th - cell_h()) / 2,
              w.foreground ? kTitleTextActive : kTitleTextInactive, Rect{bar.left + 2, bar.top, bar.right - 2, bar.bottom});
    const Rect client = client_rect(w.rect, scale_);
    fill(client, kClient);
    for (const ControlView& c : w.controls) paint_control(c, client);
  }

  // A picture: blocks of kPictureBlock pixels from the control's top-left corner, each of a colour
  // drawn from the seed and the block's place in the control.
  void picture(const ControlView& c, const Rect& area) {
    cover(area);
    // From the first block that meets the area: a large control may lie mostly off screen.
    const int32_t first_top = c.rect.top + (area.top - c.rect.top) / kPictureBlock * kPictureBlock;
    const int32_t first_left = c.rect.left + (area.left - c.rect.left) / kPictureBlock * kPictureBlock;
    for (int32_t top = first_top; top < area.bottom; top += kPictureBlock) {
      for (int32_t left = first_left; left < area.right; left += kPictureBlock) {
        const uint64_t h = picture_hash(c.picture, static_cast<uint32_t>((left - c.rect.left) / kPictureBlock),
                                        static_cast<uint32_t>((top - c.rect.top) / kPictureBlock));
        const Rgb colour{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h >> 16)};
        fill(intersect(Rect{left, top, left + kPictureBlock, top + kPictureBlock}, area), colour);
      }
    }
  }

  void paint_control(const ControlView& c, const Rect& parent_clip) {
    if (!c.visible) return;
    const Rect area = intersect(c.rect, parent_clip);
    if (is_empty(area)) return;
    if (c.picture != 0) {
      picture(c, area);
      if (c.focused) outline(inset(c.rect, 2), kFocus, area);
      for (const ControlView& child : c.children) paint_control(child, area);
      return;
    }
    const Style st = style_of(c.control_type);
    if (st.fill) {
      fill(area, st.background);
      cover(area);
    }
    const bool editable = is_editable_type(c.control_type);
    if (st.border) outline(c.rect, c.focused && editable ? kFocus : st.border_colour, parent_clip);

    std::string shown = c.text;
    if (shown.empty() && st.caption && !editable) shown = c.name;
    if (c.password) shown = masked(shown);
    const std::u32string chars = utf8::decode(shown);
    const Rgb colour = c.enabled ? st.text : kDisabledText;
    const Rect text_clip = intersect(inset(c.rect, 1), parent_clip);

    int32_t left = c.rect.left + 4;
    if (st.check_box) {
      const int32_t box = cell_h() - 2 * s();
      const int32_t top = c.rect.top + (static_cast<int32_t>(c.rect.height()) - box) / 2;
      const Rect square{c.rect.left + 2, top, c.rect.left + 2 + box, top + box};
      fill(intersect(square, area), kWhite);
      outline(square, kFrame, area);
      if (c.checked) fill(intersect(inset(square, 3), area), kText);
      left = square.right + 4;
    }

    const bool lines = c.multiline || c.control_type == control_type::kDocument;
    if (lines) {
      int32_t y = c.rect.top + 3;
      size_t start = 0;
      for (size_t i = 0; i <= chars.size(); ++i) {
        if (i < chars.size() && chars[i] != U'\n') continue;
        text_line(std::u32string_view(chars).substr(start, i - start), left, y, colour, text_clip);
        if (c.focused && editable && c.caret >= start && c.caret <= i) caret(left, y, c.caret - start, text_clip);
        start = i + 1;
        y += cell_h();
      }
    } else {
      const int32_t y = c.rect.top + (static_cast<int32_t>(c.rect.height()) - cell_h()) / 2;
      int32_t x = left;
      if (st.centred) {
        x = c.rect.left + (static_cast<int32_t>(c.rect.width()) - text_width(chars.size()) + s()) / 2;
      } else if (editable && c.focused) {
        // An edit field scrolls its text so that the caret stays inside it.
        const int32_t room = text_clip.right - left - 2;
        const int32_t caret_x = text_width(std::min(c.caret, chars.size()));
        if (caret_x > room && room > 0) x -= caret_x - room;
      }
      text_line(chars, x, y, colour, text_clip);
      if (st.underline && !chars.empty()) {
        const int32_t uy = y + static_cast<int32_t>(font::kGlyphTop + 8) * s();
        fill(intersect(Rect{x, uy, x + text_width(chars.size()) - s(), uy + s()}, text_clip), colour);
      }
      if (c.focused && editable) caret(x, y, std::min(c.caret, chars.size()), text_clip);
    }
    if (c.focused && !editable) outline(inset(c.rect, 2), kFocus, area);

    for (const ControlView& child : c.children) paint_control(child, area);
  }

  void caret(int32_t x, int32_t y, size_t index, const Rect& clip) {
    const int32_t cx = x + text_width(index) - 1;
    fill(intersect(Rect{cx, y, cx + 1, y + cell_h()}, clip), kText);
  }

  void order_words() {
    std::vector<RenderedWord>& words = out_.words;
    std::stable_sort(words.begin(), words.end(), [](const RenderedWord& a, const RenderedWord& b) {
      return a.box.top != b.box.top ? a.box.top < b.box.top : a.box.left < b.box.left;
    });
    uint32_t line = 0;
    size_t first = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > first) {
        const Rect& head = words[first].box;
        if ((words[i].box.top - head.top) * 2 >= head.bottom - head.top) {
          ++line;
          first = i;
        }
      }
      words[i].line = line;
    }
    std::stable_sort(words.begin(), words.end(), [](const RenderedWord& a, const RenderedWord& b) {
      return a.line != b.line ? a.line < b.line : a.box.left < b.box.left;
    });
  }

  RenderedFrame& out_;
  uint32_t scale_;
  Rect screen_;
  std::vector<uint8_t> row_;
};

}  // namespace

RenderedFrame render(const RenderInput& input) {
  RenderedFrame frame;
  Painter painter(input, frame);
  painter.paint(input);
  return frame;
}

}  // namespace orvela::platform::sim

// Images with text drawn by Pango on cairo, for the OCR tests and benchmark: each word is drawn on
// its own so that its ink box is known exactly.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace desktop_test {

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// A word as drawn: its text and its ink box in image pixels.
struct DrawnWord {
  std::string text;
  int x = 0, y = 0, width = 0, height = 0;
};

class TextImage {
 public:
  TextImage(int width, int height, Rgb background)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)), cr_(cairo_create(surface_)) {
    fill(0, 0, width, height, background);
  }
  ~TextImage() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  TextImage(const TextImage&) = delete;
  TextImage& operator=(const TextImage&) = delete;

  void fill(int x, int y, int width, int height, Rgb colour) {
    cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
    cairo_rectangle(cr_, x, y, width, height);
    cairo_fill(cr_);
  }

  // Draws a small icon-like shape of the given size: 0 a filled square, 1 a filled circle, 2 an
  // outlined box (a check box), 3 three bars (a menu button), 4 a triangle (a play button).
  void icon(int x, int y, int size, int kind, Rgb colour) {
    cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
    cairo_set_line_width(cr_, 1.5);
    const double s = size;
    switch (kind % 5) {
      case 0: cairo_rectangle(cr_, x, y, s, s); cairo_fill(cr_); break;
      case 1: cairo_arc(cr_, x + s / 2, y + s / 2, s / 2, 0, 6.2832); cairo_fill(cr_); break;
      case 2: cairo_rectangle(cr_, x + 0.5, y + 0.5, s - 1, s - 1); cairo_stroke(cr_); break;
      case 3:
        for (int i = 0; i < 3; ++i) cairo_rectangle(cr_, x, y + i * s / 3, s, s / 6);
        cairo_fill(cr_);
        break;
      case 4:
        cairo_move_to(cr_, x, y);
        cairo_line_to(cr_, x + s, y + s / 2);
        cairo_line_to(cr_, x, y + s);
        cairo_close_path(cr_);
        cairo_fill(cr_);
        break;
    }
  }

  // Draws the words of a line with one space between them, the line's top-left at (x, y), in
  // DejaVu Sans at the given pixel size. Returns the words with their ink boxes.
  std::vector<DrawnWord> line(int x, int y, const std::vector<std::string>& words, int pixel_size, Rgb colour) {
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, pixel_size * PANGO_SCALE);
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, " ", -1);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    const int space = logical.width;
    std::vector<DrawnWord> out;
    cairo_set_source_rgb(cr_, colour.r, colour.g, colour.b);
    for (const std::string& w : words) {
      pango_layout_set_text(layout, w.c_str(), -1);
      pango_layout_get_pixel_extents(layout, &ink, &logical);
      cairo_move_to(cr_, x, y);
      pango_cairo_show_layout(cr_, layout);
      out.push_back(DrawnWord{w, x + ink.x, y + ink.y, ink.width, ink.height});
      x += logical.width + space;
    }
    g_object_unref(layout);
    pango_font_description_free(font);
    return out;
  }

  // The pixels as a bitmap in the given layout (alpha 255).
  orvela::platform::Bitmap bitmap(orvela::platform::PixelLayout layout) {
    cairo_surface_flush(surface_);
    const int width = cairo_image_surface_get_width(surface_);
    const int height = cairo_image_surface_get_height(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    orvela::platform::Bitmap b;
    b.width = static_cast<uint32_t>(width);
    b.height = static_cast<uint32_t>(height);
    b.layout = layout;
    b.pixels.reserve(b.expected_bytes());
    for (int row = 0; row < height; ++row) {
      const auto* px = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(row) * stride);
      for (int col = 0; col < width; ++col) {
        b.pixels.push_back(static_cast<uint8_t>(px[col] >> 16));
        b.pixels.push_back(static_cast<uint8_t>(px[col] >> 8));
        b.pixels.push_back(static_cast<uint8_t>(px[col]));
        if (layout == orvela::platform::PixelLayout::rgba8) b.pixels.push_back(255);
      }
    }
    return b;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

}  // namespace desktop_test

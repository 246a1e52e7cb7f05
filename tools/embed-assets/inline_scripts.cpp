#include "inline_scripts.h"

#include <cctype>
#include <map>
#include <string>

#include "base/base64.h"
#include "base/sha256.h"

namespace orvela::embed {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the text at pos starts with the word (case-insensitive).
bool starts_with_nocase(std::string_view s, size_t pos, std::string_view word) {
  if (pos + word.size() > s.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(s[pos + i]) != word[i]) return false;
  }
  return true;
}

// Whether a tag name ends at pos: the next character may not continue the name.
bool name_ends(std::string_view s, size_t pos) {
  return pos >= s.size() || is_space(s[pos]) || s[pos] == '>' || s[pos] == '/';
}

struct StartTag {
  bool has_src = false;
  size_t end = std::string_view::npos;  // just after the closing '>'
};

// Reads the attributes of a start tag from pos (just after its name) to its '>'.
StartTag read_start_tag(std::string_view s, size_t pos) {
  StartTag tag;
  while (pos < s.size()) {
    while (pos < s.size() && (is_space(s[pos]) || s[pos] == '/')) ++pos;
    if (pos >= s.size()) break;
    if (s[pos] == '>') {
      tag.end = pos + 1;
      return tag;
    }
    const size_t name_start = pos;
    while (pos < s.size() && !is_space(s[pos]) && s[pos] != '=' && s[pos] != '>' && s[pos] != '/') {
      ++pos;
    }
    std::string name;
    for (size_t i = name_start; i < pos; ++i) name.push_back(lower(s[i]));
    if (name == "src") tag.has_src = true;
    while (pos < s.size() && is_space(s[pos])) ++pos;
    if (pos < s.size() && s[pos] == '=') {
      ++pos;
      while (pos < s.size() && is_space(s[pos])) ++pos;
      if (pos < s.size() && (s[pos] == '"' || s[pos] == '\'')) {
        const size_t close = s.find(s[pos], pos + 1);
        if (close == std::string_view::npos) return tag;
        pos = close + 1;
      } else {
        while (pos < s.size() && !is_space(s[pos]) && s[pos] != '>') ++pos;
      }
    }
  }
  return tag;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    if (html.compare(pos, 4, "<!--") == 0) {
      const size_t end = html.find("-->", pos + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    if (!starts_with_nocase(html, pos + 1, "script") || !name_ends(html, pos + 7)) {
      ++pos;
      continue;
    }
    const StartTag tag = read_start_tag(html, pos + 7);
    if (tag.end == std::string_view::npos) break;
    // The element's text runs to the first "</script" that ends a tag name.
    size_t close = tag.end;
    for (;;) {
      close = html.find("</", close);
      if (close == std::string_view::npos) break;
      if (starts_with_nocase(html, close + 2, "script") && name_ends(html, close + 8)) break;
      close += 2;
    }
    if (close == std::string_view::npos) break;
    if (!tag.has_src) out.emplace_back(html.substr(tag.end, close - tag.end));
    pos = close + 8;
  }
  return out;
}

std::string sha256_source(std::string_view bytes) {
  return "'sha256-" + base64_encode(sha256(bytes)) + "'";
}

std::string mime_of(std::string_view ext) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".map", "application/json"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},     {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},     {".woff", "font/woff"},      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},        {".txt", "text/plain"},
      {".wasm", "application/wasm"}};
  std::string key;
  for (char c : ext) key.push_back(lower(c));
  auto it = kTypes.find(key);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace orvela::embed

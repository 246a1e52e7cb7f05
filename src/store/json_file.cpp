#include "store/json_file.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "base/log.h"
#include "store/data_dir.h"

namespace orvela::store {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto r = fs::read_regular_text_file(path);
  if (!r.ok()) return std::nullopt;
  return std::move(r.value());
}

Status write_failure(std::string_view what, Status written) {
  if (written.ok()) return written;
  return err("Failed to write " + std::string(what) + ": " + written.error());
}

void set_aside_if_unreadable(const std::filesystem::path& path,
                             bool (*readable)(const std::string& text)) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return;
  // A link in the file's place is never read, nor replaced without a trace: it is set aside as it
  // is (the file it points to stays untouched).
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return;
  if (S_ISREG(st.st_mode)) {
    if (auto text = read_text(path); text && readable(*text)) return;
  }
  if (auto aside = fs::set_aside_unreadable(path, now_ms())) {
    log_line("Orvela: kept unreadable " + path.filename().string() + " as " +
             aside->filename().string());
  }
}

}  // namespace orvela::store

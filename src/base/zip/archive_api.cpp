#include "base/zip/archive_api.h"

#include "base/lazy_library.h"

namespace orvela::zip::archive_api {
namespace {

using lazy_library::symbol;

Status load(const std::string& library, Api& a) {
  return lazy_library::open(
      "archive", library,
      {symbol("archive_read_new", a.read_new), symbol("archive_read_free", a.read_free),
       symbol("archive_read_support_format_zip_seekable", a.read_support_format_zip_seekable),
       symbol("archive_read_set_callback_data", a.read_set_callback_data),
       symbol("archive_read_set_read_callback", a.read_set_read_callback),
       symbol("archive_read_set_seek_callback", a.read_set_seek_callback),
       symbol("archive_read_set_skip_callback", a.read_set_skip_callback),
       symbol("archive_read_open1", a.read_open1),
       symbol("archive_read_next_header", a.read_next_header),
       symbol("archive_read_data_block", a.read_data_block),
       symbol("archive_error_string", a.error_string), symbol("archive_set_error", a.set_error)});
}

lazy_library::Lazy<Api>& lazy() { return lazy_library::process_wide<Api>(kLibrary, &load); }

}  // namespace

Result<const Api*> get() { return lazy().get(); }

void load_for_test(const std::string& library) { lazy().load_for_test(library); }

}  // namespace orvela::zip::archive_api

// libarchive, loaded the first time an archive is read rather than at the start of every program
// that can read one: it brings the XML, ACL and compression libraries, whose loading would slow
// each start. The types come from archive.h; the functions are called through the table.
#pragma once

#include <archive.h>

#include <string>

#include "base/result.h"

namespace orvela::zip::archive_api {

// The run-time name of the library (Debian's libarchive13).
inline constexpr const char* kLibrary = "libarchive.so.13";

// The functions we call.
struct Api {
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_format_zip_seekable) read_support_format_zip_seekable = nullptr;
  decltype(&::archive_read_set_callback_data) read_set_callback_data = nullptr;
  decltype(&::archive_read_set_read_callback) read_set_read_callback = nullptr;
  decltype(&::archive_read_set_seek_callback) read_set_seek_callback = nullptr;
  decltype(&::archive_read_set_skip_callback) read_set_skip_callback = nullptr;
  decltype(&::archive_read_open1) read_open1 = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_data_block) read_data_block = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_set_error) set_error = nullptr;
};

// The table, with libarchive loaded (once per process, whichever thread asks first). Failed, every
// time, when the library or one of its functions could not be loaded: the error names the library
// and the loader's reason.
Result<const Api*> get();

// Tests only: loads `library` in place of libarchive for every later get().
void load_for_test(const std::string& library);

}  // namespace orvela::zip::archive_api

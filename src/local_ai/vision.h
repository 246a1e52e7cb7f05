// Screen descriptions by a local vision model: the interface that the session analysis uses to
// describe its frames. The local model servers fill it in; until they do, no vision model is
// available and no screen is described.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvela::local_ai {

// The name of the local vision model, looked up once per process; nothing when no vision model is
// available. Now: always nothing.
std::optional<std::string> cached_vision_model();

// A short description of the visible buttons, menus, input fields and clickable elements of an
// image file by the named model; nothing when the file cannot be read, the server cannot be
// reached, the answer holds no text or 30 seconds pass. Now: always nothing.
std::optional<std::string> describe_screen(const std::filesystem::path& image, const std::string& model);

}  // namespace orvela::local_ai

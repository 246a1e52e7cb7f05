// Screen descriptions by a local vision model: which vision model the local servers offer (found
// once, at the first question, and then kept), and a short description of an image file by that
// model through Ollama's generation API. Nothing here starts a server or fetches a model; without
// a suitable model no screen is described.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_ai/servers.h"

namespace orvela::local_ai {

// The vision models looked for, best first.
inline constexpr std::array<const char*, 4> kVisionModelPreference = {"moondream", "llava:7b",
                                                                       "llava:13b", "llava"};

// The question sent with every image.
inline constexpr const char* kDescribePrompt =
    "Describe what UI elements are visible on this screen. Focus on buttons, menus, input fields, "
    "and clickable elements. Be brief and specific.";

// The most of an image file that describe_screen reads; a larger file counts as unreadable.
inline constexpr uint64_t kDescribeImageCap = uint64_t{16} << 20;

// The first preference name (in preference order, not list order) that some listed model name
// contains, byte for byte and case-sensitively; the preference name itself is the answer.
std::optional<std::string> pick_vision_model(const std::vector<std::string>& listed);

// The one-time detection: the local servers' models (list_local_models; nothing counts as no
// models) and the preferred vision model among them. On a match it logs
// "Vision model cached: {name}"; otherwise it logs nothing.
std::optional<std::string> detect_vision_model(const LocalServers& servers);

// A vision-model name that is found once and then kept: the first get runs the detection on the
// calling thread (concurrent first callers wait for it); every later get copies the kept answer.
// Nothing resets it. The application makes one for a run, shared by everything that asks for the
// vision model.
class VisionModelOnce {
 public:
  using Detect = std::function<std::optional<std::string>()>;
  std::optional<std::string> get(const Detect& detect);

 private:
  std::once_flag once_;
  std::optional<std::string> name_;
};

// The name of the local vision model kept in `once`, found through the servers of its first call
// (which blocks up to about three listing limits); nothing when no vision model was offered at
// that first call, for as long as `once` lives.
std::optional<std::string> cached_vision_model(VisionModelOnce& once, const LocalServers& servers);

// A short description of the visible buttons, menus, input fields and clickable elements of an
// image file by the named model: the file whole, in standard Base64, POSTed with the fixed prompt
// to Ollama's generation API as {"images":[...],"model":...,"prompt":...,"stream":false}, and the
// reply's "response" text unchanged (an empty text included). Nothing, without a message, when
// the file cannot be read, is not a regular file (a link is refused, its target never opened) or
// does not start as a JPEG (no request is sent then), no reply comes within the description limit,
// the reply is over kDescriptionReplyCap or not JSON, or it holds no "response" text; the status
// is not looked at. Blocks its caller until it ends.
std::optional<std::string> describe_screen(const std::filesystem::path& image, const std::string& model,
                                           const LocalServers& servers);

// What a description request came to: the text as describe_screen gives it, and whether nothing
// came because no reply arrived within the description limit (the connection included), as
// opposed to a refused connection or a reply without text.
struct ScreenDescription {
  std::optional<std::string> text;
  bool timed_out = false;
};
ScreenDescription describe_screen_outcome(const std::filesystem::path& image, const std::string& model,
                                          const LocalServers& servers);

// The request body of a description, as sent.
std::string describe_request_body(std::string_view image_bytes, const std::string& model);

}  // namespace orvela::local_ai

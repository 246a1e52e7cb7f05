// The status of the local model servers (check_ollama) against stand-in servers on 127.0.0.1:
// with nothing listening on either port, with Shimmy answering, and with Shimmy refusing (503) so
// that Ollama answers; and one screen description of a 200 KB image by a stand-in Ollama.
#include <benchmark/benchmark.h>

#include <string>

#include "base/fs.h"
#include "local_ai/models.h"
#include "local_ai/vision.h"
#include "support/temp_dir.h"
#include "unit/local_ai/model_servers.h"

namespace orvela {
namespace {

using local_ai::LocalServers;

constexpr const char* kShimmyModels = R"({"object":"list","data":[{"id":"phi3-mini"},{"id":"moondream2"}]})";
constexpr const char* kOllamaTags =
    R"({"models":[{"name":"llava:7b","size":4700000000},{"name":"qwen2.5:3b","size":1900000000}]})";

// check_ollama against the two servers, once per iteration.
void check_repeatedly(benchmark::State& state, std::string shimmy_url, std::string ollama_url) {
  LocalServers s;
  s.shimmy_base_url = std::move(shimmy_url);
  s.ollama_base_url = std::move(ollama_url);
  for (auto _ : state) {
    local_ai::LocalAiStatus status = local_ai::check_ollama(s);
    benchmark::DoNotOptimize(status);
  }
}

void BM_CheckOllamaNothingListening(benchmark::State& state) {
  testing::ClosedPort shimmy;
  testing::ClosedPort ollama;
  check_repeatedly(state, shimmy.url(), ollama.url());
}
BENCHMARK(BM_CheckOllamaNothingListening)->Unit(benchmark::kMicrosecond);

void BM_CheckOllamaShimmyAnswers(benchmark::State& state) {
  testing::FakeModelServer shimmy;
  testing::FakeModelServer ollama;
  shimmy.answer_json("/v1/models", kShimmyModels);
  ollama.answer_json("/api/tags", kOllamaTags);
  check_repeatedly(state, shimmy.url(), ollama.url());
}
BENCHMARK(BM_CheckOllamaShimmyAnswers)->Unit(benchmark::kMicrosecond);

void BM_CheckOllamaFallsBackToOllama(benchmark::State& state) {
  testing::FakeModelServer shimmy;
  testing::FakeModelServer ollama;
  shimmy.answer_json("/v1/models", "{}", 503);
  ollama.answer_json("/api/tags", kOllamaTags);
  check_repeatedly(state, shimmy.url(), ollama.url());
}
BENCHMARK(BM_CheckOllamaFallsBackToOllama)->Unit(benchmark::kMicrosecond);

void BM_DescribeScreen200KB(benchmark::State& state) {
  testing::TempDir dir;
  std::string image(200 * 1024, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 2654435761u) >> 13);
  const auto path = dir.path() / "frame.jpg";
  if (!fs::write_file_atomic(path, image).ok()) state.SkipWithError("cannot write the image");
  testing::FakeModelServer ollama;
  ollama.answer_json("/api/generate", R"({"response":"A toolbar with Save and Open buttons."})");
  LocalServers s;
  s.ollama_base_url = ollama.url();
  for (auto _ : state) {
    std::optional<std::string> text = local_ai::describe_screen(path, "llava:7b", s);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_DescribeScreen200KB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvela

BENCHMARK_MAIN();

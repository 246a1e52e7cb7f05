// Stand-in until the updater lands: every operation reports that updates are not available here.
#include "app/updater.h"

#include <utility>

namespace orvela::app {

namespace {
constexpr const char* kUnavailable = "updates are not available in this build";
}

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}

Result<std::optional<UpdateInfo>> Updater::check() const { return err(kUnavailable); }

Result<DownloadedUpdate> Updater::download(const UpdateInfo&) const { return err(kUnavailable); }

Status Updater::install(const DownloadedUpdate&) const { return err(kUnavailable); }

}  // namespace orvela::app

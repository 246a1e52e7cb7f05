// The install id and the launch ping: once per start of the main page, unless analytics is
// switched off, the installation gets an anonymous install id in config.json (created once, then
// kept for good) and a small description of the machine is posted to the analytics endpoint's
// "/ping", without waiting for the outcome.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace orvela::local_ai {

// The path of the analytics endpoint that receives the launch ping.
inline constexpr const char* kPingPath = "/ping";
// The whole post, connection included, is given up after this long.
inline constexpr std::chrono::milliseconds kPingTimeout{5000};
// The most of the endpoint's answer that is read (and dropped).
inline constexpr size_t kMaxPingAnswerBytes = 64 * 1024;

// What the launch ping needs from the application.
struct PingServices {
  // The analytics endpoint without a trailing slash, asked at each ping.
  std::function<std::string()> analytics_url;
  // The application's version.
  std::string version;
  // Starts a task that runs detached until it ends; none: a detached thread of its own.
  std::function<void(std::function<void()>)> spawn;
  std::chrono::milliseconds timeout = kPingTimeout;
};

// "qx-" and the 32 lower-case hexadecimal digits of the version-4 UUID made of the 16 bytes (the
// version and variant bits set over them), without hyphens: 35 characters.
std::string install_id_from_bytes(std::array<uint8_t, 16> bytes);

// A new install id from 16 bytes of the operating system's random source.
std::string new_install_id();

// The compact JSON body {"event":"launch","install_id","os","ram_gb","version"} (keys sorted).
std::string launch_ping_body(const std::string& install_id, const std::string& os, uint64_t ram_gb,
                             const std::string& version);

// Whole gibibytes of a memory size, the remainder dropped; 0 when unknown.
uint64_t ram_gb(std::optional<uint64_t> total_memory_bytes);

// The send_ping command: reads config.json (nothing readable counts as the default settings);
// with analytics switched off it does nothing more. Otherwise it creates the install id when none
// is stored (a failed write is ignored: the new id is still sent), and starts the post of the
// launch ping as a detached task. The machine's figures come from the platform bundle's system
// facility. Never fails.
void send_ping(const platform::Platform& p, const PingServices& services);

// The post itself: one JSON POST to the url, bounded by the time-out; the outcome is dropped.
void send_launch_ping(const std::string& url, const std::string& body,
                      std::chrono::milliseconds timeout);

}  // namespace orvela::local_ai

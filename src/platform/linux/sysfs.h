// Reading the kernel's sysfs, procfs and device nodes from roots that tests point at fixture
// trees. Every value read is bounded: an attribute is read up to one page, as the kernel
// writes at most that much.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx::platform::linux_backend {

// Where the Linux backends find the kernel's views.
struct LinuxRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path proc = "/proc";
  std::filesystem::path dev = "/dev";
};

constexpr size_t kAttributeMax = 4096;

// An attribute's text without its trailing line end; nullopt when it cannot be read.
std::optional<std::string> ReadAttribute(const std::filesystem::path& file);
std::optional<long> ReadDecimal(const std::filesystem::path& file);
std::optional<uint16_t> ReadHex16(const std::filesystem::path& file);

// "8:16" from a "dev" attribute as the kernel's own 32-bit device number (major << 20 | minor).
std::optional<uint32_t> ParseDevNumber(std::string_view text);
std::optional<uint32_t> ReadDevNumber(const std::filesystem::path& dir);

// The mount point of the first mount of a device number in a mountinfo file (the kernel's escapes
// of blanks and backslashes undone), or nullopt.
std::optional<std::string> MountPointOf(const std::filesystem::path& mountinfo, uint32_t dev);

// The names in a folder, sorted; empty when it cannot be read.
std::vector<std::string> ListNames(const std::filesystem::path& dir);
// The last part of a symlink's target ("usb-storage" for a driver link); empty when none.
std::string LinkTargetName(const std::filesystem::path& link);
std::optional<std::filesystem::path> Canonical(const std::filesystem::path& path);

// USB device names: "usb1" (root hub), "1-2", "1-2.4.1"; interfaces add ":<config>.<number>".
bool IsRootHubName(std::string_view name);
bool IsUsbDeviceName(std::string_view name);
bool IsUsbInterfaceName(std::string_view name);

// A USB device's instance: bus number << 16 | device number. The kernel gives every new
// connection a new device number, so an instance kept from before a re-plug finds nothing.
std::optional<uint32_t> UsbDeviceInstance(const std::filesystem::path& deviceDir);

}  // namespace kx::platform::linux_backend

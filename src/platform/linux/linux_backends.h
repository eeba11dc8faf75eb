// The program's start-up: installs the Linux backend of every platform interface for the life
// of the process. main() calls it before anything else touches the platform.
#pragma once

namespace kx::platform {

void InstallLinuxBackends();

}  // namespace kx::platform

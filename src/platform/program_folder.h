// Start-up checks of where the program runs: whether a folder lies on a network file system
// (a station runs from its own disk), and the one-station-per-user lock.
#pragma once

#include <string>

namespace kx::platform {

// True when the folder lies on NFS, SMB/CIFS or SMB2 (by the file system's magic number).
// A folder that cannot be asked is taken as local: the check must not stop a station that
// runs from its own disk. A folder not made yet is asked about its nearest existing parent.
bool OnNetworkFileSystem(const std::string& folder);

// The folder for per-user locks: $XDG_RUNTIME_DIR, else the system's temporary folder.
std::string UserRuntimeFolder();

}  // namespace kx::platform

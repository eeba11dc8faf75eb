// Start-up checks of where the program runs: whether a folder lies on a network file system
// (a station runs from its own disk), and the folder of the one-station-per-user lock.
#pragma once

#include <string>

namespace kx::platform {

// True when the folder lies on NFS, SMB/CIFS or SMB2 (by the file system's magic number).
// A folder that cannot be asked is taken as local: the check must not stop a station that
// runs from its own disk. A folder not made yet is asked about its nearest existing parent.
bool OnNetworkFileSystem(const std::string& folder);

// Where this user's locks lie. Whatever is there decides whether another station of this user
// runs, so the folder must be this user's alone: a folder (not a link) that the user owns and
// nobody else may enter.
struct UserRuntimeFolderChoice {
  // The folder; empty when no safe one can be had (`error` says why, naming it).
  std::string path;
  std::string error;
  // $XDG_RUNTIME_DIR set but not used: why (naming it). Not an error: `path` is the folder
  // in the temporary folder then.
  std::string passedOver;
};

// $XDG_RUNTIME_DIR when it is such a folder (an absolute path); otherwise, also when it is
// unset, "kxstation-<uid>" in the system's temporary folder ($TMPDIR, else /tmp), made with
// mode 0700 when missing. An existing one that is a link, not a folder, another user's, or
// open to others is refused, never used: in a shared /tmp anyone may have put it there.
UserRuntimeFolderChoice UserRuntimeFolder();

}  // namespace kx::platform

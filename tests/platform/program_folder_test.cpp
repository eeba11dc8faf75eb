/*
 * Checks the choice of the per-user lock folder, the test for a network file system, and password
 * hashing. The folder test changes state of the whole process, so a scope guard puts each
 * environment variable back and the umask is restored before the folder on disk is looked at.
 * Several rows ask for the same per-user path, so both making it and finding it again are covered.
 */
#include "platform/program_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/password_hash.h"
#include "support/temp_dir.h"

namespace kx::platform {
namespace {

TEST(ProgramFolder, LocalAndUnknownFoldersAreNotOnTheNetwork) {
  EXPECT_FALSE(OnNetworkFileSystem(::testing::TempDir()));
  EXPECT_FALSE(OnNetworkFileSystem("/no/such/folder/at/all"));  // cannot be asked: local
}

// Sets an environment variable (or, with no value, unsets it) for the scope.
class ScopedVariable {
 public:
  // The old value is copied, since setenv may invalidate what getenv returned. An empty saved_
  // means the variable was unset, which differs from one set to an empty string. The name is kept
  // as a pointer and must outlive the guard.
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// The user's runtime folder when it is the user's own; otherwise a folder named with the uid in
// the temporary folder, made for this user alone whatever the umask.
TEST(ProgramFolder, TheLockFolderIsTheUsersOwnRuntimeFolderElseOneNamedByTheUid) {
  const kx::testing::TempDir dir("runtime_folder");
  const std::string temp = dir.File("tmp");
  std::filesystem::create_directories(temp);
  const ScopedVariable tmpdir("TMPDIR", temp);
  const std::string own = dir.File("own");
  const std::string open = dir.File("open");
  for (const std::string& folder : {own, open}) std::filesystem::create_directories(folder);
  // The umask acts on newly made folders, so both modes are set explicitly afterwards.
  std::filesystem::permissions(own, std::filesystem::perms::owner_all);
  ::chmod(open.c_str(), 0755);
  const std::string perUser = temp + "/kxstation-" + std::to_string(::geteuid());
  // Passing over a runtime folder is not an error: error stays empty and passedOver gives the
  // reason. Unset and empty count as no choice and give no reason.
  const struct {
    const char* name;
    std::optional<std::string> runtime;  // XDG_RUNTIME_DIR
    std::string path;
    std::string passedOver;
  } cases[] = {
      {"unset", std::nullopt, perUser, ""},
      {"the user's own", own, own, ""},
      {"empty", "", perUser, ""},
      {"relative", "run/user", perUser,
       "XDG_RUNTIME_DIR run/user is not used: it is not an absolute path"},
      {"missing", dir.File("none"), perUser,
       "XDG_RUNTIME_DIR " + dir.File("none") + " is not used: it does not exist"},
      {"open to others", open, perUser,
       "XDG_RUNTIME_DIR " + open + " is not used: others may use it (mode 0755)"},
  };
  // With this umask a folder asked for with 0700 would come out as 0500, so the 0700 expected
  // below needs a mode set whatever the umask.
  const mode_t savedUmask = ::umask(0277);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
    const UserRuntimeFolderChoice choice = UserRuntimeFolder();
    EXPECT_EQ(choice.path, c.path);
    EXPECT_EQ(choice.error, "");
    EXPECT_EQ(choice.passedOver, c.passedOver);
  }
  ::umask(savedUmask);
  struct stat info {};
  // lstat does not follow links, so a symbolic link at this path would fail the folder check.
  ASSERT_EQ(::lstat(perUser.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// The salt makes two hashes of one password differ, so a stored hash can be checked only through
// VerifyPassword. Stored text that is not a hash gives false.
TEST(PasswordHash, OnlyThePasswordVerifiesAndEveryHashIsSalted) {
  const auto first = HashPassword("pelmorx");
  const auto second = HashPassword("pelmorx");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->find("pelmorx"), std::string::npos);
  EXPECT_TRUE(VerifyPassword(*first, "pelmorx"));
  EXPECT_TRUE(VerifyPassword(*second, "pelmorx"));
  for (const char* wrong : {"", "Pelmorx", "pelmorx ", "pelmor"})
    EXPECT_FALSE(VerifyPassword(*first, wrong)) << wrong;
  EXPECT_FALSE(VerifyPassword("", "pelmorx"));
  EXPECT_FALSE(VerifyPassword("pelmorx", "pelmorx"));  // a clear text is no hash
  EXPECT_FALSE(VerifyPassword(std::string(300, '$'), "pelmorx"));
}

}  // namespace
}  // namespace kx::platform

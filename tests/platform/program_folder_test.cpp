#include "platform/program_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/password_hash.h"

namespace kx::platform {
namespace {

TEST(ProgramFolder, LocalAndUnknownFoldersAreNotOnTheNetwork) {
  EXPECT_FALSE(OnNetworkFileSystem(::testing::TempDir()));
  EXPECT_FALSE(OnNetworkFileSystem("/no/such/folder/at/all"));  // cannot be asked: local
}

TEST(ProgramFolder, TheRuntimeFolderFollowsTheUsersSetting) {
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = before != nullptr ? before : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(UserRuntimeFolder(), "/run/user/4242");
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_FALSE(UserRuntimeFolder().empty());
  if (before != nullptr)
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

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

// The process tests' child launcher: what environment a child sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link_process.h"

namespace {

// A variable the test adds replaces one the test's own environment has: the
// child must see the test's HOME (a sound server's clients must not find a
// user's), not the inherited one that getenv would find first.
TEST(StartProgram, AddedVariablesReplaceInheritedOnes) {
  const std::string directory = MakeTempDirectory();
  ASSERT_EQ(setenv("LINKCTL_TEST_INHERITED", "inherited", 1), 0);
  LinkProcess child;
  // env lists the environment as the child got it (a shell would tidy it).
  ASSERT_TRUE(
      StartProgram({"/usr/bin/env"}, {"LINKCTL_TEST_INHERITED=added"}, directory, "child", &child));
  EXPECT_EQ(FinishLink(&child, 5000), 0);
  const std::string listing = ReadFile(child.outputPath);
  std::vector<std::string> found;
  for (size_t at = listing.find("LINKCTL_TEST_INHERITED="); at != std::string::npos;
       at = listing.find("LINKCTL_TEST_INHERITED=", at + 1)) {
    found.push_back(listing.substr(at, listing.find('\n', at) - at));
  }
  EXPECT_EQ(found, std::vector<std::string>{"LINKCTL_TEST_INHERITED=added"});
  unsetenv("LINKCTL_TEST_INHERITED");
  std::filesystem::remove_all(directory);
}

}  // namespace

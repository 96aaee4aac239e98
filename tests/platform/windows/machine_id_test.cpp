// The machine identifier read from the registry that Wine's prefix set up, compared with what reg.exe reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "platform/machine_id.h"

namespace vocadra::platform {
namespace {

std::string regQuery() {
  std::string out;
  if (FILE* pipe = _popen("reg query HKLM\\SOFTWARE\\Microsoft\\Cryptography /v MachineGuid /reg:64", "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    _pclose(pipe);
  }
  return out;
}

TEST(WindowsMachineId, IsTheMachineGuidOfThe64BitRegistryAsStored) {
  const auto id = readMachineIdentifier();
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(
      std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
      << *id;
  EXPECT_NE(regQuery().find(*id), std::string::npos) << regQuery();
}

}  // namespace
}  // namespace vocadra::platform

#include "engine/api/host_error.h"

#include <gtest/gtest.h>

namespace kelt_pcdn::main_access {
namespace {

TEST(HostError, InnerCodesMapToTheHostsCodes) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x10008, 0x20003}, {0x10005, 0x10005}, {0x41000, 0x30008}, {0x417D6, 0x30008}, {0x20001, 0x20002},
      {0x20007, 0x20007}, {0x21001, 0x21001}, {0x42001, 0x42001}, {0x50002, 0x10002}, {0x80009, 0x80009},
  };
  for (const auto& [inner, host] : cases) EXPECT_EQ(mapErrorCode(inner), host) << std::hex << inner;
}

}  // namespace
}  // namespace kelt_pcdn::main_access

// Replays every kept fuzz input (fuzz/corpus and fuzz/regressions) through
// the fuzz target's own checks, which abort on a fault.
#include <gtest/gtest.h>

#include <cstdint>

#include "Support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tidora::server::test {
namespace {

TEST(FuzzRegressionTest, KeptInputsPassTheFuzzChecks) {
  size_t replayed = 0;
  for (const char* folder : {"/fuzz/corpus", "/fuzz/regressions"})
    replayed += ReplayFuzzInputs(std::string(TIDORA_SERVER_SOURCE) + folder, LLVMFuzzerTestOneInput);
  EXPECT_GE(replayed, 4u);
}

}  // namespace
}  // namespace tidora::server::test

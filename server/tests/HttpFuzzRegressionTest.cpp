// Replays every kept HTTP fuzz input (fuzz/http-corpus) through the fuzz
// target's own checks, which abort on a fault.
#include <gtest/gtest.h>

#include <cstdint>

#include "Support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace tidora::server::test {
namespace {

TEST(HttpFuzzRegressionTest, KeptInputsPassTheFuzzChecks) {
  EXPECT_GE(ReplayFuzzInputs(std::string(TIDORA_SERVER_SOURCE) + "/fuzz/http-corpus",
                             LLVMFuzzerTestOneInput),
            4u);
}

}  // namespace
}  // namespace tidora::server::test

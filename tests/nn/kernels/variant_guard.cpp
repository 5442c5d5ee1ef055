// Skips every test when this CPU cannot run the instruction set the kernels were built for.
// The test code itself is built for plain x86-64, so listing and skipping run anywhere.
#include <gtest/gtest.h>

namespace {

class RequireInstructionSet : public ::testing::Environment {
public:
    void SetUp() override
    {
        __builtin_cpu_init();
        const std::string arch = NN_TEST_ARCH;
        const bool runs = arch == "x86-64" || (arch == "x86-64-v3" && __builtin_cpu_supports("x86-64-v3"))
                          || (arch == "x86-64-v4" && __builtin_cpu_supports("x86-64-v4"));
        if (!runs)
            GTEST_SKIP() << "this CPU does not run " << arch;
    }
};

const auto* const kGuard = ::testing::AddGlobalTestEnvironment(new RequireInstructionSet);

} // namespace

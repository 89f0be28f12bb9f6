#include "platform/host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace calyndra::platform {
namespace {

// A name nothing else in the test process uses, removed again at the end of each test.
const std::string kVariable = "CALYNDRA_HOST_TEST_VARIABLE";

class SystemEnvironmentTest : public ::testing::Test {
protected:
    SystemEnvironmentTest() { ::unsetenv(kVariable.c_str()); }
    ~SystemEnvironmentTest() override { ::unsetenv(kVariable.c_str()); }

    SystemEnvironment environment;
};

TEST_F(SystemEnvironmentTest, TellsAnUnsetVariableFromAnEmptyOne) {
    EXPECT_EQ(environment.variable(kVariable), std::nullopt);
    ASSERT_TRUE(environment.setVariable(kVariable, ""));
    EXPECT_EQ(environment.variable(kVariable), "");
    ASSERT_TRUE(environment.setVariable(kVariable, "a;b"));
    EXPECT_EQ(environment.variable(kVariable), "a;b");
    EXPECT_STREQ(std::getenv(kVariable.c_str()), "a;b");
}

TEST_F(SystemEnvironmentTest, RefusesANameTheSystemRejects) {
    EXPECT_FALSE(environment.setVariable("", "x"));
    EXPECT_FALSE(environment.setVariable("A=B", "x"));
}

// The platform is linked statically into this test, so its module is the executable.
TEST_F(SystemEnvironmentTest, ModulePathIsTheExecutableThatHoldsThePlatform) {
    const std::optional<std::string> path = environment.modulePath();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(std::filesystem::path(*path).is_absolute()) << *path;
    EXPECT_TRUE(std::filesystem::equivalent(*path, "/proc/self/exe")) << *path;
}

}  // namespace
}  // namespace calyndra::platform

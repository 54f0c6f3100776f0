// One application for the whole test program, created before any test runs.
#include <gtest/gtest.h>

#include <vnuser.h>

int main(int argc, char** argv) {
    vnui::InitApplication(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

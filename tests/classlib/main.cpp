// One application for the whole run, created before any test, as the host creates it.
#include <gtest/gtest.h>
#include <vnuser.h>

int main(int argc, char** argv) {
    vnui::InitApplication(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

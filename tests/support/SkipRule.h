#pragma once

// What a test does when something it needs is missing here (a server, a
// program, an emulator): it skips, loudly. Under CI, which installs
// everything the suite needs, it fails instead, so a missing piece never
// passes by skipping. The test programs' main tells ctest about a skip
// through its exit status (tests/CMakeLists.txt), so ctest shows it as
// skipped, not as passed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace testsupport {

inline bool UnderCi()
{
    return std::getenv("CI") != nullptr;
}

} // namespace testsupport

// Skips the current test because `missing` (a text saying what is not
// here); under CI fails it. Use in a test body or SetUp().
#define SKIP_OR_FAIL_UNDER_CI(missing)                                                                                 \
    do {                                                                                                               \
        const std::string velmoraMissing = (missing);                                                                  \
        if (testsupport::UnderCi())                                                                                    \
            FAIL() << "CI must run this test, but: " << velmoraMissing;                                                \
        std::cerr << "\n*** NOT TESTED: " << velmoraMissing << " ***\n\n";                                             \
        GTEST_SKIP() << velmoraMissing;                                                                                \
    } while (false)

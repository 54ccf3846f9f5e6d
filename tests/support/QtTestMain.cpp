// GoogleTest main for tests that need a QApplication (widgets, events,
// timers). Runs offscreen unless the caller chose a platform.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    // Nothing failed but something was skipped: ctest shows the program as
    // skipped (its SKIP_RETURN_CODE), not as passed. A failure still fails.
    if (failed == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return VELMORA_TEST_SKIPPED_EXIT;
    return failed;
}

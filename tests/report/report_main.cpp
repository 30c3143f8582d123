// Test entry of the report's tests: the application that the charts are
// drawn in, as halyard-cli makes it (offscreen unless QT_QPA_PLATFORM says).
#include "report/report_application.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    halyard::ReportApplication application;
    return RUN_ALL_TESTS();
}

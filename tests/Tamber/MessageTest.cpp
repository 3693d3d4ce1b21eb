#include "Tamber/Message.h"

#include <gtest/gtest.h>

TEST(MessageTest, ComposesThreeLines) {
  EXPECT_EQ(Orvel::ComposeMessage("[WARNING]", "Tamber/CmdLineParser", 151, "Orvel::CmdLineParse",
                                  "Invalid option: ", "--x"),
            "[WARNING] Tamber/CmdLineParser (Line 151)\n          Orvel::CmdLineParse\n          Invalid "
            "option: --x");
}

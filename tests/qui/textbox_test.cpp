#include <gtest/gtest.h>

#include "qui/textbox.h"

using qui::Text_Edit_Action;

TEST(Textbox, OnlyLineBreaksAndLineMovesNeedSeveralLines) {
  std::vector<int64_t> multi;
  for (int64_t c = -1; c <= int64_t(Text_Edit_Action::COUNT) + 1; ++c)
    if (qui::is_multi_line_text_command(c)) multi.push_back(c);
  EXPECT_EQ(multi, (std::vector<int64_t>{10, 13, 14, 23, 24}));
  EXPECT_EQ(int64_t(Text_Edit_Action::New_Line), 10);
  EXPECT_EQ(int64_t(Text_Edit_Action::Select_Down), 24);
}

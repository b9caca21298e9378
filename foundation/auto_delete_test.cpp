// The holder frees what it holds as it was made: one object of the scalar
// new, its destructor run (under the sanitizers a mismatched delete shows).
#include <gtest/gtest.h>

#include "foundation/auto_delete.h"
#include "foundation/cnx_string.h"

namespace {

int destroyed = 0;
struct Counted {
  ~Counted() { ++destroyed; }
};

TEST(CnxAutoDelete3, FreesTheOneObjectItHolds) {
  destroyed = 0;
  {
    CnxAutoDelete3<Counted> held(new Counted);
    EXPECT_NE(nullptr, held.Get());
  }
  EXPECT_EQ(1, destroyed);
  {
    CnxAutoDelete3<CnxString> text(new CnxString);
    text.Get()->Set("held");
    EXPECT_STREQ("held", text.Get()->GetString());
  }
  CnxAutoDelete3<Counted> none(nullptr);
  EXPECT_EQ(nullptr, none.Get());
}

}  // namespace

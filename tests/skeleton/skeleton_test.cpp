// The library skeleton, reached through the shared library as a C++ host reaches it.
#include <gtest/gtest.h>

#include "norvex40.h"

TEST(LibrarySkeleton, FunctionVariableAndClass) {
    EXPECT_EQ(fnKestrelApi(), 42);
    EXPECT_EQ(nKestrelApi, 0);
    CKestrelApi a;
    CKestrelApi b;
    EXPECT_EQ(&(a = b), &a);
}

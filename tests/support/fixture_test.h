// A GoogleTest base class for suites that fetch: the shared fixture server, reset before each
// test so that routes, recorded requests and connections never leak from one test into the
// next.
//
//     class page_fetch : public ciku::testing::fixture_test {};
//     TEST_F(page_fetch, follows_redirects) { server().on("/a", ...); ... }
#pragma once

#include <gtest/gtest.h>

#include "tests/support/fixture_server.h"

namespace ciku::testing
{

class fixture_test : public ::testing::Test
{
protected:
    void SetUp() override { server().reset(); }
    static fixture_server& server() { return fixture_server::shared(); }
};

} // namespace ciku::testing

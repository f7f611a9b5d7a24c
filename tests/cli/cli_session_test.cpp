// The session: a signal asks for the stop once, on the session's own thread.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>

#include "cli/cli_session.h"

namespace ciku::cli
{
namespace
{

TEST(cli_session, sigterm_requests_the_stop_once_and_gives_status_130)
{
    cli_session session;
    std::promise<void> stopped;
    int calls = 0;
    cli_session::stop_scope scope(session, [&] {
        if (++calls == 1)
            stopped.set_value();
    });
    EXPECT_EQ(session.exit_status(0), 0);
    EXPECT_EQ(session.exit_status(1), 1);

    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(session.stopped());
    EXPECT_EQ(session.exit_status(0), 130);
    session.request_stop(); // e.g. a closed output as well
    EXPECT_EQ(calls, 1);
}

TEST(cli_session, a_stop_requested_before_the_run_is_bound_reaches_it)
{
    cli_session session;
    session.request_stop();
    bool called = false;
    cli_session::stop_scope scope(session, [&] { called = true; });
    EXPECT_TRUE(called);
}

} // namespace
} // namespace ciku::cli

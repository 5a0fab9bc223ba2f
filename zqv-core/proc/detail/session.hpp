#pragma once
// The processes of a session. A child started in a session of its own
// (Command::own_session) takes along what it started and left behind once it
// ends, whichever process group those moved to: a program that gives each of
// its children a group of its own (the agent with its tool servers) keeps
// them all in its session.

#include <sys/types.h>

namespace zqv::proc::detail {

// Kills (SIGKILL) every process still in session `session`, but never the
// calling process. Sound after the session's leader has been reaped: its id
// is not given to another process while any process is still in its session.
void end_session(pid_t session);

}  // namespace zqv::proc::detail

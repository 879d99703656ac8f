#pragma once
// A forked child of a test that becomes a user of the test's own under a
// real process limit, so that a thread start is refused by the system as a
// user's job near its limit sees it (the superuser is not held to it).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "qts/thread.h"

namespace test_support {

// Becomes `uid` (its group too) and, with `more`, lowers the process limit
// so that exactly `more` threads are left to start; without, the limit is
// only wide. Ends the child with status 2 to 5 when it cannot, so that a
// test's expected status 0 cannot come from a set-up that failed.
inline void become_user_with_threads_left(uid_t uid, std::optional<long> more) {
  if (::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0) std::_Exit(2);
  constexpr rlim_t WIDE = 4096;
  const rlimit wide{WIDE, WIDE};
  if (::setrlimit(RLIMIT_NPROC, &wide) != 0) std::_Exit(3);
  const std::optional<long> left = qts::threads_left_under_process_limit();
  if (!left || *left <= 0) std::_Exit(4);
  if (!more) return;
  const rlimit tight{rlim_t(long(WIDE) - *left + *more), WIDE};
  if (::setrlimit(RLIMIT_NPROC, &tight) != 0) std::_Exit(5);
}

}  // namespace test_support

#pragma once
// Starting the program's own threads. Every thread of the program starts
// through here, so that a start the system refuses (a process limit of the
// user, of the system or of a control group; no memory for a stack) comes
// back to its caller as an error number to handle, never as an exception
// that ends the process.
#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace qts {

// Starts a joinable thread running `body` into `*thread`. 0 when it runs,
// else the error number of the refusal (EAGAIN: a limit was reached) and
// `*thread` is left as it was.
int start_thread(std::thread* thread, std::function<void()> body);
// The same for a thread on the system's own interface.
int start_thread(pthread_t* handle, void* (*entry)(void*), void* arg);

// A refused start in words, for the user: "cannot start a thread: the
// user's process limit is reached".
std::string thread_start_error_text(int error);
// Why a thread or a process could not be started, from the error number
// of the refusal: which limit stopped it, or the system's word for it.
std::string start_refusal_reason(int error);

// How many more threads this process's user may start before the user's
// process limit (RLIMIT_NPROC, which counts every thread of every process
// of the real user) refuses them: 0 once it is reached. None when the limit
// does not hold (none is set, or the superuser, whom it does not stop) or
// the system does not say how many the user runs.
std::optional<long> threads_left_under_process_limit();

}  // namespace qts

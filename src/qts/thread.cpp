#include "qts/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace qts {

int (*g_thread_start_fault)() = nullptr;

namespace {

int fault() { return g_thread_start_fault != nullptr ? g_thread_start_fault() : 0; }

}  // namespace

int start_thread(std::thread* thread, std::function<void()> body) {
  if (const int error = fault()) return error;
  try {
    *thread = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return e.code().value() != 0 ? e.code().value() : EAGAIN;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

int start_thread(pthread_t* handle, void* (*entry)(void*), void* arg) {
  if (const int error = fault()) return error;
  return ::pthread_create(handle, nullptr, entry, arg);
}

std::string start_refusal_reason(int error) {
  if (error == EAGAIN) {
    // The per-user limit counts every process and thread of the real user;
    // it does not hold the superuser back.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && ::geteuid() != 0)
      return "the user's process limit is reached";
    return "the system's limit of processes and threads is reached";
  }
  if (error == ENOMEM) return "there is not enough memory";
  if (error == E2BIG) return "the argument list is too long";
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

std::string thread_start_error_text(int error) { return "cannot start a thread: " + start_refusal_reason(error); }

}  // namespace qts

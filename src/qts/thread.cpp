#include "qts/thread.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string_view>
#include <system_error>

namespace qts {

int start_thread(std::thread* thread, std::function<void()> body) {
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
  return ::pthread_create(handle, nullptr, entry, arg);
}

std::optional<long> threads_left_under_process_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || ::getuid() == 0)
    return std::nullopt;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  const std::string uid = std::to_string(::getuid());
  long running = 0;
  while (const dirent* e = ::readdir(proc)) {
    const std::string_view name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    // "Uid:" gives the real, effective, saved and file system user; the
    // limit counts by the real one. A process gone meanwhile counts for
    // nothing.
    std::ifstream status("/proc/" + std::string(name) + "/status");
    bool ours = false;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Uid:")) {
        const size_t first = line.find_first_not_of(" \t", 4);
        ours = first != std::string::npos && line.compare(first, uid.size(), uid) == 0 &&
               (first + uid.size() == line.size() || line[first + uid.size()] == '\t' ||
                line[first + uid.size()] == ' ');
        if (!ours) break;
      } else if (ours && line.starts_with("Threads:")) {
        running += std::atol(line.c_str() + 8);
        break;
      }
    }
  }
  ::closedir(proc);
  if (running == 0) return std::nullopt;  // not even this process: /proc says nothing of ours
  const long left = long(limit.rlim_cur) - running;
  return left > 0 ? left : 0;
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

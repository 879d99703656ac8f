/*
 * Runs a Python server as a child process and talks to it through pipes and files in one
 * directory. `start` spawns the child and reads both ports from its first output line; `stop`
 * closes the child's input and then reaps it. Answers set with `set_route` go out through
 * routes.tsv, and received requests come back through requests.log, which is read afresh on each
 * query. `start` has to run first, since it sets the directory and the ports that the other
 * methods use.
 */
#include "http/test_server.h"
#include "support/test_support.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace test_http {

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  // `getline` yields nothing after a trailing tab, so the empty last field is added here: "a\tb\t"
  // gives "a", "b" and "". Without it `requests` would drop each line whose sixth field is empty.
  if (!line.empty() && line.back() == '\t') out.push_back("");
  return out;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace

bool Server::start(const std::filesystem::path& dir) {
  dir_ = dir;
  int in[2], out[2];
  // Close-on-exec leaves the child only the copies made for descriptors 0 and 1. If it also
  // inherited `in[1]`, the write end of its own input, it would never see end of file and `stop`
  // would hang.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string script = test_support::source_dir() + "/tests/http/tls_server.py";
  std::string folder = dir.string();
  char* argv[] = {const_cast<char*>("python3"), script.data(), folder.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here as well; with `out[1]` still open, the read below would wait
  // forever if the child died without printing.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  pid_ = pid;
  stdin_fd_ = in[1];

  // The first line names the ports; end of file means the server failed.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  if (std::sscanf(line.c_str(), "PORTS %d %d", &https_port_, &http_port_) != 2) {
    // The child is already recorded in `pid_` and `stdin_fd_`, so `stop` can end and reap it.
    stop();
    return false;
  }
  return true;
}

void Server::stop() {
  // Closing comes before waiting, as end of input is what ends the server. The -1 marks make a
  // second call, such as the destructor's, do nothing.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
    }
  }
  pid_ = -1;
}

std::string Server::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + std::string(path);
}

void Server::set_route(std::string_view path, int code, std::string_view body, const std::vector<std::string>& headers) {
  std::string line = std::string(path) + "\t" + std::to_string(code) + "\t";
  static const char* HEX = "0123456789abcdef";
  // Hex keeps tabs and line breaks in the body from splitting the table line. `unsigned char`
  // keeps the index in range: byte 0xc3 gives "c3", where a signed char could be negative.
  for (unsigned char c : body) {
    line.push_back(HEX[c >> 4]);
    line.push_back(HEX[c & 15]);
  }
  for (const std::string& h : headers) line += "\t" + h;
  std::string prefix = std::string(path) + "\t";
  // The tab in the prefix ends the path, so replacing "/s/a" leaves "/s/ab" alone.
  std::erase_if(routes_, [&](const std::string& r) { return r.starts_with(prefix); });
  routes_.push_back(line);
  // Written beside and moved over, so the server never reads half a table.
  std::filesystem::path tmp = dir_ / "routes.tsv.tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(tmp);
    for (const std::string& r : routes_) out << r << "\n";
  }
  std::filesystem::rename(tmp, dir_ / "routes.tsv");
}

std::vector<Logged_Request> Server::requests() const {
  std::vector<Logged_Request> out;
  std::ifstream in(dir_ / "requests.log");
  std::string line;
  while (std::getline(in, line)) {
    auto f = split_tabs(line);
    // Skips a line that does not have all six fields, such as one still being written; a later
    // call reads it again.
    if (f.size() != 6) continue;
    out.push_back({f[0], f[1], f[2], f[3], from_hex(f[4]), f[5]});
  }
  return out;
}

std::vector<Logged_Request> Server::requests_for(std::string_view path) const {
  std::vector<Logged_Request> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

bool Server::wait_for(std::string_view path) const {
  for (int i = 0; i < 1000; ++i) {
    if (!requests_for(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace test_http

#pragma once
// Runs tests/http/tls_server.py: an HTTPS server (and a plain HTTP one) on
// 127.0.0.1 with its own test certificate authority, logging every request.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_http {

struct Logged_Request {
  std::string scheme;  // "https" or "http"
  std::string method;
  std::string path;    // with its query
  std::string cookie;  // the Cookie header, empty when absent
  std::string body;
  std::string if_modified_since;  // the header's value, empty when absent
};

class Server {
 public:
  // Starts the server with its certificates and log in `dir`; false when it
  // did not come up.
  bool start(const std::filesystem::path& dir);
  // Closes its standard input, which ends it, and waits for it.
  void stop();
  ~Server() { stop(); }

  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }
  // "https://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;

  // Sets the answer of a path below "/s/" (replacing an earlier one);
  // headers are "Name: value" lines.
  void set_route(std::string_view path, int code, std::string_view body, const std::vector<std::string>& headers = {});

  std::vector<Logged_Request> requests() const;
  // Requests logged for `path`.
  std::vector<Logged_Request> requests_for(std::string_view path) const;
  // Polls the log (at most about ten seconds) until `path` was requested.
  bool wait_for(std::string_view path) const;

 private:
  std::filesystem::path dir_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int https_port_ = 0;
  int http_port_ = 0;
  std::vector<std::string> routes_;
};

}  // namespace test_http

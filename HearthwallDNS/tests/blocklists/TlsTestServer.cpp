#include "TlsTestServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hearthwall {

namespace {

// Runs a program with its output discarded (or sent to `logFile`), in `directory` when given.
// Waits for it unless `wait` is false; gives the child's pid then.
pid_t runProgram(const std::vector<std::string>& arguments, const std::string& directory = {},
                 const std::string& logFile = {}, bool wait = true) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(logFile.empty() ? "/dev/null" : logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (!wait) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + arguments[0] + " " + arguments[1]);
  return pid;
}

void makeAuthority(const TemporaryDirectory& directory, const std::string& name) {
  runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", directory.file(name + ".key"), "-out", directory.file(name + ".pem"), "-days", "2", "-subj",
              "/CN=Hearthwall test authority " + name});
}

}  // namespace

TlsTestServer::TlsTestServer() {
  makeAuthority(directory_, "ca");
  makeAuthority(directory_, "stranger");
  runProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              directory_.file("server.key"), "-out", directory_.file("server.csr"), "-subj", "/CN=127.0.0.1"});
  writeFile(directory_.file("server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  runProgram({"openssl", "x509", "-req", "-in", directory_.file("server.csr"), "-CA", directory_.file("ca.pem"),
              "-CAkey", directory_.file("ca.key"), "-CAcreateserial", "-out", directory_.file("server.pem"), "-days",
              "2", "-extfile", directory_.file("server.ext")});
  std::filesystem::create_directory(directory_.path() / "www");

  const std::string log = directory_.file("server.log");
  pid_ = runProgram({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", directory_.file("server.pem"), "-key",
                     directory_.file("server.key"), "-HTTP"},
                    directory_.file("www"), log, false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
    if (const auto text = readFile(log)) {
      static constexpr std::string_view marker = "ACCEPT 127.0.0.1:";
      if (const auto at = text->find(marker); at != std::string::npos) {
        const auto end = text->find('\n', at);
        if (end != std::string::npos) port_ = static_cast<std::uint16_t>(std::stoi(text->substr(at + marker.size())));
      }
    }
    if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (port_ == 0) throw std::runtime_error("openssl s_server did not start");
}

TlsTestServer::~TlsTestServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void TlsTestServer::serve(const std::string& name, std::string_view rawResponse) {
  writeFile((directory_.path() / "www" / name).string(), rawResponse);
}

void TlsTestServer::serveBody(const std::string& name, std::string_view body, bool announceLength) {
  std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n";
  if (announceLength) response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response += "\r\n";
  response += body;
  serve(name, response);
}

std::string TlsTestServer::url(std::string_view name) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(name);
}

}  // namespace hearthwall

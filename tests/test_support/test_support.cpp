/*
 * Gives tests scratch folders, file helpers and a way to run a program as a child process and
 * capture what it prints. ScratchRepo fills its root with files, and its run passes a subcommand
 * with that root to run_binary, which hands over to run_program. There the child is forked, fed
 * and drained, and its text and exit code come back in a RunResult for the test to judge.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto candidate = base / ("quor-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    // Returns false when the folder already exists, so a name that is taken leads to another try
    // and a folder is never shared.
    if (std::filesystem::create_directory(candidate, ec)) {
      path = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create temporary directory");
}

TempDir::~TempDir() {
  // Errors go into ec because an exception leaving a destructor would end the process.
  std::error_code ec;
  // Restore write permission so that tests of read-only folders clean up.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Done before the increment steps into the entry, so a locked folder is opened up before it is
    // listed.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

namespace {
// Takes over fd and closes it. End of file comes only once every write end of the pipe is closed.
std::string drain(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return out;
}
}  // namespace

RunResult run_binary(const std::vector<std::string>& args, const std::string& input,
                     const std::vector<std::string>& env) {
  return run_program(binary_path(), args, input, env);
}

// An env entry "NAME=value" replaces a variable and a bare "NAME" removes it. SIGPIPE stays
// ignored for the whole process, so writing to a child that has stopped reading fails instead of
// killing the test.
RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& input, const std::vector<std::string>& env) {
  ::signal(SIGPIPE, SIG_IGN);
  // Close-on-exec: a child that another thread starts meanwhile must not
  // hold these pipes open (dup2 leaves the child's own ends open).
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe");
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool drop = false;
    for (const auto& x : env) {
      auto name = x.substr(0, x.find('='));
      // The "=" is part of the comparison, so an entry for HOME does not drop HOMEDIR.
      if (entry.compare(0, name.size() + 1, name + "=") == 0) drop = true;
    }
    if (!drop) envs.push_back(entry);
  }
  for (const auto& x : env)
    if (x.find('=') != std::string::npos) envs.push_back(x);
  // Built before the fork, since a child of a threaded process should not allocate. The pointers
  // borrow from program, args and envs, which must not change until execve.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held a write end, drain would never see the end of the output.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Input, output and errors move at the same time; otherwise a full pipe could leave parent and
  // child waiting on each other.
  std::thread writer([fd = in_pipe[1], &input] {
    std::size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(fd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  RunResult r;
  std::thread err_reader([&] { r.err = drain(err_pipe[0]); });
  r.out = drain(out_pipe[0]);
  // Both threads use locals and arguments of this call, so they must finish before it returns.
  err_reader.join();
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 128 + 9 = 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

support::json::Value parse_json_output(const RunResult& r) {
  auto v = support::json::parse(r.out);
  EXPECT_TRUE(v.ok()) << r.out << r.err;
  // After a parse failure the test is marked failed but goes on with a default Value.
  return v.ok() ? *v : support::json::Value();
}

ScratchRepo::ScratchRepo(const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, text] : files) write_file(root / path, text);
}

RunResult ScratchRepo::run(const std::string& subcommand, std::vector<std::string> extra,
                           const std::vector<std::string>& env) const {
  std::vector<std::string> args{subcommand, "--repo", root.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_binary(args, "", env);
}

void ScratchRepo::index() const {
  auto r = run("index-sql");
  // ASSERT leaves only this function; the calling test carries on.
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

std::filesystem::path binary_path() {
#ifndef QUOR_BINARY
  // Without the macro the code still builds, and only a call to this function fails.
  throw std::runtime_error("QUOR_BINARY not defined");
#else
  return QUOR_BINARY;
#endif
}

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(QUOR_SANITIZE)
  return true;
#else
  return false;
#endif
}

}  // namespace test_support

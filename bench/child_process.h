// Running a child process from a benchmark: its standard output and error
// go to files (by default /dev/null), and the caller waits for it. Header-only, for the benchmark executables.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Starts `args` (found on PATH) without waiting; its pid, or -1 when it
// could not start.
inline pid_t spawn_process(const std::vector<std::string>& args, const char* out_path = "/dev/null",
                           const char* err_path = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for `pid`; its exit status, or -1 when it did not exit normally.
inline int wait_process(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `args` and returns its exit status, or -1 when it could not start or
// did not exit normally.
inline int run_process(const std::vector<std::string>& args, const char* out_path = "/dev/null",
                       const char* err_path = "/dev/null") {
  return wait_process(spawn_process(args, out_path, err_path));
}

}  // namespace bench

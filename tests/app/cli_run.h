// Runs the built converter in a scratch folder and captures what it prints.
#ifndef VANDREL_TESTS_APP_CLI_RUN_H
#define VANDREL_TESTS_APP_CLI_RUN_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cli_test {

namespace fs = std::filesystem;

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh folder per test under the test tree's scratch area.
inline fs::path scratch_dir(const std::string& name) {
  fs::path dir = fs::path(VANDREL_TEST_TMPDIR) / ("cli_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return fs::canonical(dir);
}

// Runs the converter with args in cwd; env entries "NAME=value" are added,
// "NAME" alone removes the variable. `in_child`, when given, runs in the
// converter's process right before the converter starts.
inline RunResult run_vandrel(const std::vector<std::string>& args, const fs::path& cwd,
                             const std::vector<std::string>& env = {},
                             void (*in_child)() = nullptr) {
  fs::path out_file = cwd / ".stdout", err_file = cwd / ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("POSIXLY_CORRECT");
    for (const std::string& e : env) {
      size_t eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    if (chdir(cwd.c_str()) != 0) _exit(250);
    int o = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int r = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || r < 0) _exit(251);
    dup2(o, 1);
    dup2(r, 2);
    if (in_child) in_child();
    std::vector<char*> argv;
    std::string binary = VANDREL_BINARY;
    argv.push_back(&binary[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(252);
  }
  RunResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  result.out = read_file(out_file);
  result.err = read_file(err_file);
  fs::remove(out_file);
  fs::remove(err_file);
  return result;
}

// The log lines' messages: everything after the location part of each line.
inline std::vector<std::string> log_messages(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

inline bool has_line_ending(const std::string& err, const std::string& text) {
  for (const std::string& line : log_messages(err))
    if (line.size() >= text.size() &&
        line.compare(line.size() - text.size(), text.size(), text) == 0)
      return true;
  return false;
}

}  // namespace cli_test

#endif

#pragma once
// Runs the built zvtool as a person does: arguments, standard input, and what it prints and
// answers. Each test gets a temporary directory for state files and data, removed afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvtooltest {

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeWhole(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A temporary directory that also serves as XDG_DATA_HOME of the runs.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/zvtool-test-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Starts zvtool with its standard input from a file and its output into files, without a
// controlling terminal, so that a PIN can only come from --pin-stdin.
class Process {
 public:
  Process(const std::vector<std::string>& arguments, const std::string& input, const Scratch& scratch)
      : outPath_(scratch / ("out." + std::to_string(counter()))), errPath_(outPath_ + ".err") {
    const std::string inPath = outPath_ + ".in";
    writeWhole(inPath, input);
    std::vector<std::string> argv = {ZVTOOL_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setsid();  // no controlling terminal
      const int in = ::open(inPath.c_str(), O_RDONLY);
      const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) ::_exit(125);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
      std::vector<char*> pointers;
      for (std::string& a : argv) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      ::execv(pointers[0], pointers.data());
      ::_exit(126);
    }
  }
  ~Process() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  void signal(int number) { ::kill(pid_, number); }
  // Waits for the end; a run that outlives the limit is killed and reported as status -1.
  ToolRun wait(int seconds = 60) {
    ToolRun run;
    int status = 0;
    for (int waited = 0; waited < seconds * 100; ++waited) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        break;
      }
      ::usleep(10000);
    }
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
    } else {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = readWhole(outPath_);
    run.err = readWhole(errPath_);
    return run;
  }
  std::string errorsSoFar() const { return readWhole(errPath_); }

 private:
  static int counter() {
    static int next = 0;
    return next++;
  }
  std::string outPath_;
  std::string errPath_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

inline ToolRun zvtool(const Scratch& scratch, const std::vector<std::string>& arguments, const std::string& input = {}) {
  return Process(arguments, input, scratch).wait();
}

// "status 1\nstdout: ...\nstderr: ..." for failure messages.
inline std::string describe(const ToolRun& run) {
  return "status " + std::to_string(run.status) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

}  // namespace zvtooltest

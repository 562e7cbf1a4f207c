#pragma once
// Runs the built zvtool as a person does: arguments, standard input, and what it prints and
// answers. Each test gets a temporary directory for state files and data, removed afterwards.
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvtooltest {

// The built zvtool (zvtool_path.cpp).
const char* zvtoolPath();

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

// In a child about to run a program: a root process gives up the capabilities that let it
// ignore file permissions, so that a read-only directory is read-only for it too.
inline void dropFileOverride() {
    if (::geteuid() != 0) return;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        const unsigned bit = 1u << (capability % 32);
        data[capability / 32].effective &= ~bit;
        data[capability / 32].permitted &= ~bit;
        data[capability / 32].inheritable &= ~bit;
    }
    ::syscall(SYS_capset, &header, data);
}

// Whether a child that dropped those capabilities is refused a new file in directory.
inline bool writesAreRefusedIn(const std::string& directory) {
    const pid_t child = ::fork();
    if (child == 0) {
        dropFileOverride();
        const int fd = ::open((directory + "/probe").c_str(), O_WRONLY | O_CREAT, 0600);
        ::_exit(fd < 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::remove((directory + "/probe").c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts zvtool with its standard input from a file and its output into files, without a
// controlling terminal, so that a PIN can only come from --pin-stdin. withoutFileOverride: as a
// user that file permissions bind (see dropFileOverride).
class Process {
public:
    Process(const std::vector<std::string>& arguments, const std::string& input, const Scratch& scratch,
            bool withoutFileOverride = false)
        : outPath_(scratch / ("out." + std::to_string(counter()))), errPath_(outPath_ + ".err") {
        const std::string inPath = outPath_ + ".in";
        writeWhole(inPath, input);
        std::vector<std::string> argv = {zvtoolPath()};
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
            if (withoutFileOverride) dropFileOverride();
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
        static std::atomic<int> next{0};
        return next++;
    }
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

inline ToolRun zvtool(const Scratch& scratch, const std::vector<std::string>& arguments,
                      const std::string& input = {}) {
    return Process(arguments, input, scratch).wait();
}

// "status 1\nstdout: ...\nstderr: ..." for failure messages.
inline std::string describe(const ToolRun& run) {
    return "status " + std::to_string(run.status) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

}  // namespace zvtooltest

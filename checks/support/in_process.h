// Runs the program in this process, one request at a time, for the fuzzer and the kit's own
// checks: sharper failures and thousands of requests a second, with no change to the program.
//
// The program (kit/main.cpp, which reads the plugin named by PLUGIN_SOURCE) is included as it is.
// Three names are redirected before it is read: its `main` becomes plugin_main, `writev` (the one
// call by which it writes an answer) appends to the answer captured in memory, and `exit` (which
// the gate calls after a refusal) jumps back here instead of ending this process.

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

static std::string captured_output;
static size_t captured_writes;
static jmp_buf exit_point;
static int captured_exit_status;

static ssize_t captured_writev(int, const struct iovec *vectors, int count)
{
    size_t written = 0;
    for (int i = 0; i < count; i++) {
        captured_output.append(static_cast<const char *>(vectors[i].iov_base), vectors[i].iov_len);
        written += vectors[i].iov_len;
    }
    captured_writes++;
    return static_cast<ssize_t>(written);
}

[[noreturn]] static void captured_exit(int status)
{
    captured_exit_status = status;
    longjmp(exit_point, 1);
}

#define main plugin_main
#define writev captured_writev
#define exit(status) captured_exit(status)
#include "main.cpp"
#undef exit
#undef writev
#undef main

struct Answer {
    int status;
    std::string output;
    size_t writes;
};

// Runs the program's main once with exactly these environment variables ("NAME=value") and, unless
// it is null, this first argument. The environment is swapped whole rather than changed with
// setenv, which would keep every old value alive for the rest of the run.
static Answer run_in_process(std::vector<std::string> variables, const char *argument = nullptr)
{
    std::vector<char *> environment;
    for (std::string &variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string program_name = "plugin_" PLUGIN_NAME, first = argument ? argument : "";
    char *argv[] = {program_name.data(), argument ? first.data() : nullptr, nullptr};

    captured_output.clear();
    captured_writes = 0;
    char **saved_environment = environ;
    environ = environment.data();
    int status;
    if (setjmp(exit_point) == 0)
        status = plugin_main(argument ? 2 : 1, argv);
    else
        status = captured_exit_status;
    environ = saved_environment;
    return {status, captured_output, captured_writes};
}

// The platform layer on Windows (x86-64, built with MinGW-w64): included by platform.h.

#define WIN32_LEAN_AND_MEAN
#include <cstdint>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

constexpr char target_os[] = "windows";
constexpr char target_libc[] = "native";

// Windows keeps the environment in UTF-16, and the C runtime's getenv would hand it over through
// the ANSI code page, which differs from node to node and cannot hold most of Unicode. Each
// variable is read in UTF-16 instead and converted to UTF-8 once, so that every build sees the same
// bytes for the same text. A variable holds at most 32,767 UTF-16 units, its NUL included, and a
// unit is at most three bytes of UTF-8.
constexpr size_t variable_units = 32767;
// The plugin reads five variables, each once; a fork may read three more.
constexpr size_t variable_capacity = 8;

static char variable_values[variable_capacity][variable_units * 3];
static size_t variables_read;

// The variable's value in UTF-8, or nullptr when it is not set. A value longer than Windows allows
// (only Wine passes one on, from Linux), or a variable past the capacity, cannot be read whole and
// gives unreadable_value, which matches no secret; or with `cut`, a value longer than Windows
// allows gives its first 32,766 units. The value and its length are read from the environment
// block itself, NUL to NUL: GetEnvironmentVariableW reports the length of such a value cut to the
// remainder by 32,768 under Wine, which a gate must not rest on. Names are compared as Windows
// compares them, without regard to case; the first that matches is the variable.
static const char *environment_variable(const char *name, bool cut = false)
{
    wchar_t wide_name[64];
    const int name_units =
        MultiByteToWideChar(CP_UTF8, 0, name, -1, wide_name, std::size(wide_name)) - 1;
    wchar_t *block = GetEnvironmentStringsW();
    if (block == nullptr || name_units <= 0)
        return unreadable_value;
    const char *found = nullptr;
    for (const wchar_t *entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        // A name may start with '=' (the current folder of each drive, "=C:=C:\\"): its own '='
        // is after that.
        const wchar_t *equals = wcschr(entry + 1, L'=');
        if (equals == nullptr || equals - entry != name_units ||
            CompareStringOrdinal(entry, name_units, wide_name, name_units, TRUE) != CSTR_EQUAL)
            continue;
        const wchar_t *value = equals + 1;
        size_t units = wcslen(value);
        if (cut && units >= variable_units)
            units = variable_units - 1;
        if (units >= variable_units || variables_read == variable_capacity) {
            found = unreadable_value;
            break;
        }
        char *converted = variable_values[variables_read++];
        const int size = WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(units), converted,
                                             sizeof variable_values[0] - 1, nullptr, nullptr);
        converted[size] = '\0';
        found = converted;
        break;
    }
    FreeEnvironmentStringsW(block);
    return found;
}

// The stack protector's canary, which the compiler checks on leaving every function with an array
// or an address taken (-fstack-protector-strong), and what ends the run when it finds it changed.
// They are the program's own, and not GCC's libssp, whose canary comes from ADVAPI32.dll: this one
// comes from rand_s, the C runtime's (msvcrt.dll) own random numbers, before main and its callers
// read it. FORTIFY's checks (-D_FORTIFY_SOURCE=2) end the run the same way.
extern "C" {
uintptr_t __stack_chk_guard;

[[noreturn]] void __stack_chk_fail()
{
    TerminateProcess(GetCurrentProcess(), 0xC0000409); // STATUS_STACK_BUFFER_OVERRUN
    for (;;)
        ;
}

[[noreturn]] void __chk_fail() { __stack_chk_fail(); }
}

__attribute__((constructor(101), no_stack_protector)) static void make_canary()
{
    unsigned halves[2] = {};
    rand_s(&halves[0]);
    rand_s(&halves[1]);
    __stack_chk_guard = (static_cast<uintptr_t>(halves[1]) << 32 | halves[0]) & ~uintptr_t{0xFF};
}

// The C runtime starts standard output in text mode, which would turn every "\r\n" of a header
// block into "\r\r\n", a malformed CGI header line. Binary mode sends the bytes as written, and
// without a buffer of the stream's own each piece goes straight to the descriptor.
static void prepare_output()
{
    _setmode(_fileno(stdout), _O_BINARY);
    setvbuf(stdout, nullptr, _IONBF, 0);
}

// Writes the pieces to standard output in order, one write each. Returns false when part of them
// could not be delivered for any reason but the reader having gone (a pipe closed at its far end,
// which Windows reports in one of three ways) or standard output not being open (EBADF).
static bool write_pieces(const std::string_view *pieces, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (fwrite(pieces[i].data(), 1, pieces[i].size(), stdout) != pieces[i].size())
            return errno == EBADF || _doserrno == ERROR_BROKEN_PIPE || _doserrno == ERROR_NO_DATA ||
                   _doserrno == ERROR_PIPE_NOT_CONNECTED;
    return true;
}

// The computer's name in UTF-8, or "unknown".
[[maybe_unused]] static void read_host_name(char (&name)[host_name_capacity])
{
    wchar_t wide[host_name_capacity];
    DWORD units = host_name_capacity;
    const int size =
        GetComputerNameW(wide, &units)
            ? WideCharToMultiByte(CP_UTF8, 0, wide, units, name, sizeof name - 1, nullptr, nullptr)
            : 0;
    if (size == 0)
        strcpy(name, "unknown");
    else
        name[size] = '\0';
}

[[maybe_unused]] static unsigned long long current_process_id() { return GetCurrentProcessId(); }

static time_t current_time() { return time(nullptr); }

// The platform layer of the static Linux builds (x86-64, arm64, armhf), which start without a C
// library: included by platform.h when the build defines PLATFORM_NO_LIBC. A run is the kernel's
// own work and the plugin's: exec, the plugin's few system calls, one write, exit. Nothing of a C
// library's start-up (its initialisation, thread area, the pages its data touches) comes between.
//
// From top to bottom: each architecture's system call and entry point, a few lines each; the
// start of the process, which reads the environment from the initial stack; the system calls the
// plugin makes; and the string and memory functions that the plugin and the compiler call. The C
// library's headers still declare those functions and name the system calls' numbers; nothing of
// the library itself is linked (the build links with -nostdlib, and libgcc for the arithmetic the
// processor lacks).

#include <sys/syscall.h>

constexpr char target_os[] = "linux";
constexpr char target_libc[] = "none";

/* ==== Each architecture: a system call, and the entry point ==== */
// A system call takes its number and up to four arguments in registers and returns a result, or
// a negative error number (-EAGAIN). The kernel starts the process at _start, with no frame and
// nothing set up; it hands the initial stack (argc, the arguments, a null, the environment, a
// null) to start_process, with the stack aligned as calls expect.

#if defined(__x86_64__)
static long system_call(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long r10 asm("r10") = d;
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}
asm(".pushsection .text\n"
    ".global _start\n"
    "_start:\n"
    "    xor %ebp, %ebp\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call start_process\n"
    ".popsection\n");
constexpr bool moves_its_stack = true; // to the room above the tables, where there is one
#elif defined(__aarch64__)
static long system_call(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}
asm(".pushsection .text\n"
    ".global _start\n"
    "_start:\n"
    "    mov x29, #0\n"
    "    mov x30, #0\n"
    "    mov x0, sp\n"
    "    bl start_process\n"
    ".popsection\n");
// The ARM builds are checked under qemu-user, which leaves no room above the tables: they stay
// where the kernel starts them rather than move their stack untried.
constexpr bool moves_its_stack = false;
#elif defined(__arm__) && defined(__ARM_EABI__)
static long system_call(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long r7 asm("r7") = number;
    register long r0 asm("r0") = a;
    register long r1 asm("r1") = b;
    register long r2 asm("r2") = c;
    register long r3 asm("r3") = d;
    asm volatile("svc #0" : "+r"(r0) : "r"(r7), "r"(r1), "r"(r2), "r"(r3) : "memory");
    return r0;
}
// In ARM code, whichever the compiler uses: the linker makes the call reach Thumb code.
asm(".pushsection .text\n"
    ".arm\n"
    ".global _start\n"
    "_start:\n"
    "    mov r0, sp\n"
    "    bic r1, r0, #7\n"
    "    mov sp, r1\n"
    "    bl start_process\n"
    ".popsection\n");
constexpr bool moves_its_stack = false; // as on arm64
// libgcc's 64-bit division raises SIGFPE through raise() on a division by zero.
extern "C" int raise(int signal) { return system_call(SYS_kill, system_call(SYS_getpid), signal); }
#else
#error "the build without a C library is made for x86-64, arm64 and armhf Linux only"
#endif

/* ==== The start of the process ==== */
// A run writes nothing outside its stack: the program has no writable segment for the kernel to
// map and the run to fault in (docs/performance.md). What it keeps while it lives (the
// environment, the answer's state, the stack protector's canary) is a process_state near the top
// of its stack, and the thread pointer, which no C library claims here, points at it. The canary
// comes from the 16 random bytes the kernel hands every process (AT_RANDOM in the auxiliary
// vector, after the environment), its lowest byte zero, as a C library makes it, so that a string
// copied over it ends there; the compiler checks it on leaving every function with an array or an
// address taken (-fstack-protector-strong), reading it at the thread pointer (GUARD in the
// Makefile).
//
// The kernel starts a process with, from the stack pointer up: the tables it reads (argc, the
// arguments, the environment, the auxiliary vector), the few bytes the auxiliary vector points to
// (the random bytes, the platform's name), a gap of random size (up to 8 KiB on x86-64) that
// nothing uses, and the strings the tables point to. The page where the tables and their bytes end
// is the run's already, the part of the gap in it too. Where that room holds them, the run keeps
// its state and a copy of the tables' pointers at its top and moves its stack just below them:
// its frames then start above the tables, not below, and a JSON answer, made in 1 KiB of stack,
// seldom reaches a page the kernel has yet to give (docs/performance.md). Otherwise the run stays
// where the kernel started it.

struct process_state {
    unsigned long canary; // at the thread pointer
    process_state *self;  // x86-64 reads the thread pointer through it
    char **environment;
    output_state output;
};

// The state, through the thread pointer; volatile, so that the compiler reads it only after
// start_process has set it, wherever it inlines a caller.
static process_state &process()
{
    process_state *state;
#if defined(__x86_64__)
    asm volatile("mov %%fs:%c1, %0" : "=r"(state) : "i"(offsetof(process_state, self)));
#elif defined(__aarch64__)
    asm volatile("mrs %0, tpidr_el0" : "=r"(state));
#else
    asm volatile("mrc p15, 0, %0, c13, c0, 3" : "=r"(state));
#endif
    return *state;
}

static output_state &output() { return process().output; }

// The plugin's main, called by its own name (C++ does not let a program call main directly).
extern "C" int plugin_main(int argc, char **argv) asm("main");

extern "C" [[noreturn]] void exit(int status)
{
    for (;;)
        system_call(SYS_exit_group, status);
}

// Where a function found its canary overwritten: the run ends at once, as abort() ends it, with
// nothing written.
extern "C" [[noreturn]] void __stack_chk_fail()
{
    system_call(SYS_kill, system_call(SYS_getpid), SIGABRT);
    exit(127);
}

// What the linker gathers of the constructors of static objects that need code to start, if a
// plugin ever has one; nothing else runs them without a C library.
extern "C" void (*__init_array_start[])(), (*__init_array_end[])();

// The run, once its state is set: the constructors, then main.
extern "C" [[noreturn]] __attribute__((used)) void run_process(int argc, char **argv)
{
    for (auto constructor = __init_array_start; constructor != __init_array_end; constructor++)
        (*constructor)();
    exit(plugin_main(argc, argv));
}

// Not itself protected: its canary would be read before there is one.
extern "C" [[noreturn]] __attribute__((used, no_stack_protector)) void start_process(long *stack)
{
    const int argc = static_cast<int>(stack[0]);
    char **argv = reinterpret_cast<char **>(stack + 1);
    char **environment = argv + argc + 1;
    unsigned long strings = ~0UL; // the lowest string a table points to
    const auto lower = [&strings](const void *pointer) {
        const auto address = reinterpret_cast<unsigned long>(pointer);
        strings = address < strings ? address : strings;
    };
    for (int i = 0; i < argc; i++)
        lower(argv[i]);
    char **end = environment;
    for (; *end != nullptr; end++)
        lower(*end);
    // The auxiliary vector: pairs of a type and a value, up to AT_NULL. Without AT_RANDOM (a
    // kernel older than 2.6.29), the canary is the stack's address, which the kernel places at
    // random.
    unsigned long canary = reinterpret_cast<unsigned long>(stack);
    [[maybe_unused]] unsigned long more_capabilities = 0;
    auto entry = reinterpret_cast<unsigned long *>(end + 1);
    unsigned long data_end = 0; // where the bytes the vector points to end
    for (; entry[0] != 0; entry += 2) {
        const unsigned long type = entry[0], value = entry[1];
        unsigned long bytes = 0;
        if (type == 25 /* AT_RANDOM */) {
            __builtin_memcpy(&canary, reinterpret_cast<const void *>(value), sizeof canary);
            bytes = 16;
        } else if (type == 15 /* AT_PLATFORM */ || type == 24 /* AT_BASE_PLATFORM */) {
            bytes = strlen(reinterpret_cast<const char *>(value)) + 1;
        } else if (type == 31 /* AT_EXECFN */) {
            lower(reinterpret_cast<const void *>(value));
        } else if (type == 26 /* AT_HWCAP2 */) {
            more_capabilities = value;
        }
        if (value + bytes > data_end && bytes > 0)
            data_end = value + bytes;
    }
    const auto tables_end = reinterpret_cast<unsigned long>(entry + 2);
    data_end = data_end > tables_end ? data_end : tables_end;

    // The room, up to the end of its page (of the smallest page size there is) or to the strings.
    const unsigned long page_end = ((data_end - 1) | 4095) + 1;
    const unsigned long room_end = (strings < page_end ? strings : page_end) & ~15UL;
    // The pointers to copy: the arguments', then the environment's, each list ended by a null.
    const size_t pointers = static_cast<size_t>(end - argv) + 1;
    process_state here;
    process_state *state = &here;
    unsigned long stack_top = 0;
    if (moves_its_stack && room_end > data_end &&
        room_end - data_end >= sizeof(process_state) + pointers * sizeof(char *) + 16) {
        state = reinterpret_cast<process_state *>((room_end - sizeof(process_state)) & ~15UL);
        char **copy = reinterpret_cast<char **>(state) - pointers;
        for (size_t i = 0; i < pointers; i++)
            copy[i] = argv[i];
        argv = copy;
        environment = copy + argc + 1;
        stack_top = reinterpret_cast<unsigned long>(copy) & ~15UL;
    }
    state->canary = canary & ~0xFFUL;
    state->self = state;
    state->environment = environment;
    state->output = {};

    // The thread pointer. On x86-64 the kernel lets a process set it with an instruction of its
    // own (wrfsbase) where it says so in AT_HWCAP2 (Linux 5.9 and later), a system call fewer.
#if defined(__x86_64__)
    if (more_capabilities & 2 /* HWCAP2_FSGSBASE */)
        asm volatile("wrfsbase %0" : : "r"(state) : "memory");
    else
        system_call(SYS_arch_prctl, 0x1002 /* ARCH_SET_FS */, reinterpret_cast<long>(state));
#elif defined(__aarch64__)
    asm volatile("msr tpidr_el0, %0" : : "r"(state) : "memory");
#else
    system_call(__ARM_NR_set_tls, reinterpret_cast<long>(state));
#endif
    asm volatile("" : : : "memory");
    if (stack_top == 0)
        run_process(argc, argv);
#if defined(__x86_64__)
    // The run goes on from the new top of its stack; this frame, below it, is not returned to.
    asm volatile("mov %0, %%rsp\n"
                 "call run_process"
                 :
                 : "r"(stack_top), "D"(argc), "S"(argv)
                 : "memory");
#endif
    __builtin_unreachable();
}

/* ==== The system calls of the plugin ==== */

// The value of the variable, as the environment holds its bytes, or nullptr when it is not set.
// Every value is read whole: unreadable_value never comes from here, nor a cut value.
static const char *environment_variable(const char *name, bool = false)
{
    for (char **entry = process().environment; *entry != nullptr; entry++) {
        const char *text = *entry;
        const char *wanted = name;
        while (*wanted != '\0' && *text == *wanted) {
            text++;
            wanted++;
        }
        if (*wanted == '\0' && *text == '=')
            return text + 1;
    }
    return nullptr;
}

// A host that stops reading early must not kill the process with SIGPIPE: the write fails quietly.
// The kernel's own struct sigaction, which it reads whole: on every architecture here it has the
// restorer, and its signal mask is 64 bits (the system call's last argument), so 20 bytes on
// 32-bit ARM and 32 on the others.
struct kernel_sigaction {
    unsigned long handler, flags, restorer;
    unsigned mask[2];
};
static_assert(sizeof(kernel_sigaction) == 3 * sizeof(long) + 8);

static void prepare_output()
{
    const kernel_sigaction ignore = {1 /* SIG_IGN */, 0, 0, {0, 0}};
    system_call(SYS_rt_sigaction, SIGPIPE, reinterpret_cast<long>(&ignore), 0, sizeof ignore.mask);
}

struct output_vector {
    const void *base;
    size_t length;
};

// Writes the pieces to descriptor 1 in one writev, going on where a short write stopped, and
// waiting when the descriptor is non-blocking and full. Returns false when part of them could not
// be delivered for any reason but the reader having gone (EPIPE) or descriptor 1 not being open
// for writing (EBADF): no space, a file-size limit, an I/O error.
static bool write_pieces(const std::string_view *pieces, size_t count)
{
    // Filled from the end, next to the caller's frame: a run touches only the stack it uses.
    output_vector vectors[piece_capacity];
    output_vector *next = vectors + piece_capacity - count;
    for (size_t i = 0; i < count; i++)
        next[i] = {pieces[i].data(), pieces[i].size()};
    while (count > 0) {
        const long written =
            system_call(SYS_writev, 1, reinterpret_cast<long>(next), static_cast<long>(count));
        if (written == -EAGAIN) {
            struct {
                int descriptor;
                short events, returned;
            } output = {1, 4 /* POLLOUT */, 0};
            system_call(SYS_ppoll, reinterpret_cast<long>(&output), 1, 0, 0);
            continue;
        }
        if (written == -EINTR)
            continue;
        if (written < 0)
            return written == -EPIPE || written == -EBADF;
        size_t left = static_cast<size_t>(written);
        while (count > 0 && left >= next->length) {
            left -= next->length;
            next++;
            count--;
        }
        if (count > 0) {
            next->base = static_cast<const char *>(next->base) + left;
            next->length -= left;
        }
    }
    return true;
}

// The computer's name as uname gives it (at most 64 bytes), or "unknown".
[[maybe_unused]] static void read_host_name(char (&name)[host_name_capacity])
{
    struct {
        char system[65], node[65], release[65], version[65], machine[65], domain[65];
    } names;
    if (system_call(SYS_uname, reinterpret_cast<long>(&names)) != 0)
        strcpy(name, "unknown");
    else
        memcpy(name, names.node, sizeof names.node);
    name[sizeof name - 1] = '\0';
}

[[maybe_unused]] static unsigned long long current_process_id()
{
    return static_cast<unsigned long long>(system_call(SYS_getpid));
}

// The seconds since 1970, or -1.
static time_t current_time()
{
#if defined(__x86_64__)
    // x86-64 still has the system call that gives the seconds alone, the cheapest of the clocks.
    return static_cast<time_t>(system_call(SYS_time));
#else
    constexpr long realtime = 0; // CLOCK_REALTIME
    struct {
        long long seconds, nanoseconds;
    } now;
#if defined(SYS_clock_gettime64)
    // 32-bit ARM: the 64-bit clock of Linux 5.1 and later, or else the one that ends in 2038.
    long got = system_call(SYS_clock_gettime64, realtime, reinterpret_cast<long>(&now));
    if (got == -ENOSYS) {
        struct {
            long seconds, nanoseconds;
        } old;
        got = system_call(SYS_clock_gettime32, realtime, reinterpret_cast<long>(&old));
        now.seconds = old.seconds;
    }
#else
    const long got = system_call(SYS_clock_gettime, realtime, reinterpret_cast<long>(&now));
#endif
    return got == 0 ? static_cast<time_t>(now.seconds) : time_t(-1);
#endif
}

/* ==== String and memory functions ==== */
// The few the plugin and the compiler call, plainly: the strings they see are short. The empty asm
// in each byte loop keeps the compiler from turning the loop back into a call to itself.

// Copies `size` bytes, from sizeof(piece) to twice that many, as two pieces: one at the start and
// one at the end, overlapping where there are fewer than twice.
template <typename piece> static void copy_ends(char *to, const char *from, size_t size)
{
    piece first, last;
    __builtin_memcpy(&first, from, sizeof first);
    __builtin_memcpy(&last, from + size - sizeof last, sizeof last);
    __builtin_memcpy(to, &first, sizeof first);
    __builtin_memcpy(to + size - sizeof last, &last, sizeof last);
}

// A word at a time, the last word ending where the bytes end: the answers are copied into the
// output buffer here, most of them a short text at a time.
extern "C" void *memcpy(void *to, const void *from, size_t size)
{
    char *out = static_cast<char *>(to);
    const char *in = static_cast<const char *>(from);
    if (size >= sizeof(long)) {
        for (; size > 2 * sizeof(long);
             size -= sizeof(long), in += sizeof(long), out += sizeof(long))
            copy_ends<unsigned long>(out, in, sizeof(long));
        copy_ends<unsigned long>(out, in, size);
    } else if (size >= 4) {
        copy_ends<unsigned>(out, in, size);
    } else if (size >= 2) {
        copy_ends<unsigned short>(out, in, size);
    } else if (size == 1) {
        *out = *in;
    }
    return to;
}

// Byte by byte, in the direction that reads each byte before it is written over: memcpy's last
// word, read after the words before it are written, would not be.
extern "C" void *memmove(void *to, const void *from, size_t size)
{
    char *out = static_cast<char *>(to);
    const char *in = static_cast<const char *>(from);
    if (out < in) {
        for (size_t i = 0; i < size; i++) {
            asm("");
            out[i] = in[i];
        }
    } else {
        for (size_t i = size; i > 0; i--) {
            asm("");
            out[i - 1] = in[i - 1];
        }
    }
    return to;
}

extern "C" void *memset(void *to, int byte, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        asm("");
        static_cast<char *>(to)[i] = static_cast<char>(byte);
    }
    return to;
}

extern "C" int memcmp(const void *left, const void *right, size_t size)
{
    const unsigned char *a = static_cast<const unsigned char *>(left);
    const unsigned char *b = static_cast<const unsigned char *>(right);
    for (size_t i = 0; i < size; i++)
        if (a[i] != b[i])
            return a[i] - b[i];
    return 0;
}

extern "C" size_t strlen(const char *text)
{
    size_t length = 0;
    while (text[length] != '\0')
        length++;
    return length;
}

extern "C" int strncmp(const char *left, const char *right, size_t most)
{
    for (size_t i = 0; i < most; i++) {
        const unsigned char a = left[i], b = right[i];
        if (a != b || a == '\0')
            return a - b;
    }
    return 0;
}

extern "C" int strcmp(const char *left, const char *right) { return strncmp(left, right, -1); }

extern "C" char *strcpy(char *to, const char *from)
{
    return static_cast<char *>(memcpy(to, from, strlen(from) + 1));
}

extern "C" char *strchr(const char *text, int wanted)
{
    for (;; text++) {
        if (*text == static_cast<char>(wanted))
            return const_cast<char *>(text);
        if (*text == '\0')
            return nullptr;
    }
}

extern "C" char *strstr(const char *text, const char *wanted)
{
    const size_t length = strlen(wanted);
    for (; *text != '\0'; text++)
        if (strncmp(text, wanted, length) == 0)
            return const_cast<char *>(text);
    return length == 0 ? const_cast<char *>(text) : nullptr;
}

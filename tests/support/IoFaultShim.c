// A library preloaded (LD_PRELOAD) into a process under test that counts the operations which change files
// below given folders, and makes one of them fail as a full, broken or read-only disk would. Set by the
// environment:
//
//   IO_FAULT_PATHS    the folders, absolute, joined with ':'. An operation counts when the path it names
//                     (resolved against its folder descriptor or the working folder) lies below one of them,
//                     or when it works on a descriptor opened below one of them. Unset: nothing counts.
//   IO_FAULT_COUNTER  a file holding the count (8 bytes, native order), shared through a mapping, so that
//                     threads, child processes and a program started with exec in the same process go on
//                     with the same count; after the run it holds the total. Created when missing.
//   IO_FAULT_AT       the number (from 1) of the operation that fails; unset or 0 counts only.
//   IO_FAULT_ERRNO    the error of the failing operation (a number; ENOSPC when unset).
//   IO_FAULT_TRACE    when set, a file to which a line "NUMBER OPERATION PATH" is appended for every counted
//                     operation, and " <- FAILED" after the one made to fail.
//
// Counted: opening with O_CREAT, O_TRUNC or write access (open, openat, creat, the mkstemp family),
// write, pwrite, writev, pwritev, sendfile and copy_file_range into such a descriptor, fsync, fdatasync,
// ftruncate, truncate, fallocate, posix_fallocate, rename, renameat, renameat2, unlink, unlinkat, rmdir,
// remove, mkdir, mkdirat, link, linkat, symlink, symlinkat, chmod, fchmod, fchmodat. Descriptors stay
// known through dup, dup2 and dup3, not through fcntl(F_DUPFD).
//
// Not seen: what the C library does inside itself. Writes through a FILE* (fwrite, fprintf, fputs,
// fflush, fclose) reach the system through the library's internal write, and fopen opens through its
// internal open: those files are neither counted nor failed. The same holds for system calls made without
// the library (syscall(2)).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

// Descriptors from this number on are not tracked, so operations on them are not counted.
#define MAX_DESCRIPTORS 65536
// Folders after the eighth usable one in IO_FAULT_PATHS are ignored.
#define MAX_PREFIXES 8

// 1 for a descriptor opened below a prefix, indexed by its number. Atomic because threads open and
// close at the same time. A forked child starts with a copy; a program started with exec starts
// with zeros, so descriptors it inherits are unknown to it.
static atomic_uchar knownDescriptor[MAX_DESCRIPTORS];
static char prefixes[MAX_PREFIXES][PATH_MAX];
static size_t prefixCount;
// Points into the shared mapping of the counter file. While it is NULL, nothing is counted or
// failed, whatever the prefixes say.
static _Atomic(uint64_t)* counter;
static uint64_t failAt;
static int failErrno = ENOSPC;
// Stays -1 without a trace file, which also spares the path lookup in descriptorFails().
static int traceDescriptor = -1;
// Set once by setUp(). Calls made earlier, for instance by constructors of other libraries, go
// straight to the real functions.
static atomic_int ready;

// Declares a pointer to the real function and a resolver that fills it on first use. RTLD_NEXT
// finds the next definition after this library, where a plain lookup would find the wrapper again
// and recurse. The pointer is copied with memcpy because ISO C defines no conversion from void* to
// a function pointer. Each wrapper calls its resolver first, since it may run before setUp().
#define DECLARE_REAL(ret, name, ...)                                                                             \
    static ret (*real_##name)(__VA_ARGS__);                                                                      \
    static void resolve_##name(void)                                                                             \
    {                                                                                                            \
        if (real_##name == NULL)                                                                                 \
        {                                                                                                        \
            void* found = dlsym(RTLD_NEXT, #name);                                                               \
            memcpy(&real_##name, &found, sizeof found);                                                          \
        }                                                                                                        \
    }

// Each exported variant needs its own entry. Programs built with large file support call the 64
// names, and those built with _FORTIFY_SOURCE may call __open_2 and its relatives, so wrapping
// open alone would miss them.
DECLARE_REAL(int, open, const char*, int, ...)
DECLARE_REAL(int, open64, const char*, int, ...)
DECLARE_REAL(int, openat, int, const char*, int, ...)
DECLARE_REAL(int, openat64, int, const char*, int, ...)
DECLARE_REAL(int, __open_2, const char*, int)
DECLARE_REAL(int, __open64_2, const char*, int)
DECLARE_REAL(int, __openat_2, int, const char*, int)
DECLARE_REAL(int, __openat64_2, int, const char*, int)
DECLARE_REAL(int, creat, const char*, mode_t)
DECLARE_REAL(int, creat64, const char*, mode_t)
DECLARE_REAL(int, mkstemp, char*)
DECLARE_REAL(int, mkstemp64, char*)
DECLARE_REAL(int, mkostemp, char*, int)
DECLARE_REAL(int, mkostemp64, char*, int)
DECLARE_REAL(int, mkstemps, char*, int)
DECLARE_REAL(int, mkostemps, char*, int, int)
DECLARE_REAL(ssize_t, write, int, const void*, size_t)
DECLARE_REAL(ssize_t, pwrite, int, const void*, size_t, off_t)
DECLARE_REAL(ssize_t, pwrite64, int, const void*, size_t, off_t)
DECLARE_REAL(ssize_t, writev, int, const struct iovec*, int)
DECLARE_REAL(ssize_t, pwritev, int, const struct iovec*, int, off_t)
DECLARE_REAL(ssize_t, pwritev64, int, const struct iovec*, int, off_t)
DECLARE_REAL(ssize_t, pwritev2, int, const struct iovec*, int, off_t, int)
DECLARE_REAL(ssize_t, sendfile, int, int, off_t*, size_t)
DECLARE_REAL(ssize_t, sendfile64, int, int, off_t*, size_t)
DECLARE_REAL(ssize_t, copy_file_range, int, off_t*, int, off_t*, size_t, unsigned int)
DECLARE_REAL(int, fsync, int)
DECLARE_REAL(int, fdatasync, int)
DECLARE_REAL(int, ftruncate, int, off_t)
DECLARE_REAL(int, ftruncate64, int, off_t)
DECLARE_REAL(int, truncate, const char*, off_t)
DECLARE_REAL(int, truncate64, const char*, off_t)
DECLARE_REAL(int, fallocate, int, int, off_t, off_t)
DECLARE_REAL(int, fallocate64, int, int, off_t, off_t)
DECLARE_REAL(int, posix_fallocate, int, off_t, off_t)
DECLARE_REAL(int, posix_fallocate64, int, off_t, off_t)
DECLARE_REAL(int, rename, const char*, const char*)
DECLARE_REAL(int, renameat, int, const char*, int, const char*)
DECLARE_REAL(int, renameat2, int, const char*, int, const char*, unsigned int)
DECLARE_REAL(int, unlink, const char*)
DECLARE_REAL(int, unlinkat, int, const char*, int)
DECLARE_REAL(int, rmdir, const char*)
DECLARE_REAL(int, remove, const char*)
DECLARE_REAL(int, mkdir, const char*, mode_t)
DECLARE_REAL(int, mkdirat, int, const char*, mode_t)
DECLARE_REAL(int, link, const char*, const char*)
DECLARE_REAL(int, linkat, int, const char*, int, const char*, int)
DECLARE_REAL(int, symlink, const char*, const char*)
DECLARE_REAL(int, symlinkat, const char*, int, const char*)
DECLARE_REAL(int, chmod, const char*, mode_t)
DECLARE_REAL(int, fchmod, int, mode_t)
DECLARE_REAL(int, fchmodat, int, const char*, mode_t, int)
DECLARE_REAL(int, dup, int)
DECLARE_REAL(int, dup2, int, int)
DECLARE_REAL(int, dup3, int, int, int)
DECLARE_REAL(int, close, int)

// ---- set-up -------------------------------------------------------------------------------------------

static int rawOpen(const char* path, int flags, mode_t mode)
{
    // Goes to the real open, so the shim's own files are neither counted nor marked as known.
    // O_CLOEXEC keeps them out of programs started with exec, which open their own when the shim
    // is loaded there.
    resolve_open();
    return real_open(path, flags | O_CLOEXEC, mode);
}

static void readPrefixes(const char* list)
{
    // Takes one entry per round. "/tmp/a/:b:/tmp/c" gives the prefixes "/tmp/a" and "/tmp/c": the
    // relative "b" is skipped without using up a place.
    while (list != NULL && *list != '\0' && prefixCount < MAX_PREFIXES)
    {
        const char* end = strchr(list, ':');
        const size_t length = end != NULL ? (size_t)(end - list) : strlen(list);
        // Drops empty entries, the bare "/" (length 1), relative paths and paths that would not
        // fit with their terminator.
        if (length > 1 && length < PATH_MAX && list[0] == '/')
        {
            memcpy(prefixes[prefixCount], list, length);
            // A trailing slash would keep the folder itself from matching.
            prefixes[prefixCount][list[length - 1] == '/' ? length - 1 : length] = '\0';
            ++prefixCount;
        }
        list = end != NULL ? end + 1 : NULL;
    }
}

// Leaves `counter` NULL when the file cannot be opened or mapped; the process then runs as if
// nothing were to be counted.
static void mapCounter(const char* path)
{
    const int descriptor = rawOpen(path, O_RDWR | O_CREAT, 0600);
    if (descriptor < 0)
        return;
    struct stat info;
    resolve_ftruncate();
    // A new file is empty and grows to eight zero bytes, so the count starts at 0. A file that
    // already has them keeps its count, which lets a child or an exec'd program go on from there.
    // Touching a mapping of an empty file would raise SIGBUS.
    if (fstat(descriptor, &info) == 0 && info.st_size < (off_t)sizeof(uint64_t))
        real_ftruncate(descriptor, sizeof(uint64_t));
    void* shared = mmap(NULL, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    resolve_close();
    // The mapping outlives the descriptor, so no extra descriptor stays open in the tested
    // process.
    real_close(descriptor);
    if (shared != MAP_FAILED)
        counter = (_Atomic(uint64_t)*)shared;
}

// Runs when the library is loaded, and again in each program started with exec that still has
// LD_PRELOAD set. The exchange lets just the first call in a process through.
__attribute__((constructor)) static void setUp(void)
{
    if (atomic_exchange(&ready, 1) != 0)
        return;
    // The prefixes come first because the counter is mapped only when there is at least one.
    readPrefixes(getenv("IO_FAULT_PATHS"));
    const char* at = getenv("IO_FAULT_AT");
    // Text that is not a number gives 0, which means counting without a failure.
    failAt = at != NULL ? strtoull(at, NULL, 10) : 0;
    const char* error = getenv("IO_FAULT_ERRNO");
    // Zero, negative numbers and text leave ENOSPC in place; errno 0 would be no error at all.
    if (error != NULL && atoi(error) > 0)
        failErrno = atoi(error);
    const char* counterPath = getenv("IO_FAULT_COUNTER");
    if (counterPath != NULL && prefixCount > 0)
        mapCounter(counterPath);
    const char* trace = getenv("IO_FAULT_TRACE");
    // O_APPEND puts each line at the current end of the file, so processes that share the trace do
    // not overwrite each other.
    if (trace != NULL)
        traceDescriptor = rawOpen(trace, O_WRONLY | O_CREAT | O_APPEND, 0600);
}

// ---- paths and descriptors ----------------------------------------------------------------------------

static int belowPrefix(const char* path)
{
    for (size_t i = 0; i < prefixCount; ++i)
    {
        const size_t length = strlen(prefixes[i]);
        // The character after the prefix decides: "/tmp/a" covers "/tmp/a" and "/tmp/a/f" but not
        // "/tmp/ab". The comparison is of text alone, so the folders must be given in the form in
        // which the process comes to name them.
        if (strncmp(path, prefixes[i], length) == 0 && (path[length] == '\0' || path[length] == '/'))
            return 1;
    }
    return 0;
}

// Whether `path`, relative to the folder of `folder` (or AT_FDCWD), lies below a prefix; its full form is
// left in `full` for the trace.
static int pathCounts(int folder, const char* path, char* full, size_t size)
{
    // Set first, so that `full` is a valid string on each early return.
    full[0] = '\0';
    // A NULL path is not judged here; the real function receives it and gives its own error.
    if (!ready || prefixCount == 0 || path == NULL)
        return 0;
    if (path[0] == '/')
        snprintf(full, size, "%s", path);
    else
    {
        char base[PATH_MAX];
        ssize_t length = -1;
        // getcwd fails, for example, when the working folder has been removed. The operation is
        // then not counted and goes to the real function.
        if (folder == AT_FDCWD)
            length = getcwd(base, sizeof base) != NULL ? (ssize_t)strlen(base) : -1;
        else
        {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
            // The link of a folder descriptor names the folder. readlink writes no terminator, so
            // one byte is kept free for the one added below.
            length = readlink(link, base, sizeof base - 1);
        }
        if (length <= 0)
            return 0;
        base[length] = '\0';
        // With working folder "/tmp/a" and path "f" this gives "/tmp/a/f".
        snprintf(full, size, "%s/%s", base, path);
    }
    return belowPrefix(full);
}

static int descriptorCounts(int descriptor)
{
    // The range is tested before the array is read, so -1 and large numbers simply do not count.
    return ready && descriptor >= 0 && descriptor < MAX_DESCRIPTORS && atomic_load(&knownDescriptor[descriptor]);
}

static void remember(int descriptor, int known)
{
    // Storing 0 matters as much as storing 1: the system reuses descriptor numbers, and a mark
    // left over would count operations on an unrelated file.
    if (descriptor >= 0 && descriptor < MAX_DESCRIPTORS)
        atomic_store(&knownDescriptor[descriptor], (unsigned char)(known ? 1 : 0));
}

static void descriptorPath(int descriptor, char* full, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, full, size - 1);
    // Empty when the link cannot be read. readlink returns -1 then, which must not be used as an
    // index.
    full[length > 0 ? length : 0] = '\0';
}

// ---- counting and failing -----------------------------------------------------------------------------

static void trace(uint64_t number, const char* operation, const char* path, int failed)
{
    // The 128 bytes beyond the path leave room for the number, the operation and the failure mark.
    char line[PATH_MAX + 128];
    const int length = snprintf(line, sizeof line, "%llu %s %s%s\n", (unsigned long long)number, operation, path,
                                failed ? " <- FAILED" : "");
    // The line goes out through the real write, as the wrapper would come back to the counting
    // code. One call per line keeps lines from different processes whole.
    resolve_write();
    // snprintf returns the length the whole line would have had, so a shortened line is cut to
    // what the buffer really holds.
    if (length > 0)
        (void)real_write(traceDescriptor, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
}

// Counts one operation; nonzero (with errno set) when it is the one to fail.
static int fails(const char* operation, const char* path)
{
    // Operations reach this point only after their path or descriptor was found below a prefix.
    if (counter == NULL)
        return 0;
    // The addition returns the old count, so the first operation gets 1. Being atomic on shared
    // memory, it gives each operation of all the processes its own number. With failAt 3, the one
    // that finds 2 fails; the fourth and later ones work again.
    const uint64_t number = atomic_fetch_add(counter, 1) + 1;
    const int failing = failAt != 0 && number == failAt;
    if (traceDescriptor >= 0)
        trace(number, operation, path, failing);
    // Set after the trace line is written, since that write may itself change errno.
    if (failing)
        errno = failErrno;
    return failing;
}

static int descriptorFails(const char* operation, int descriptor)
{
    if (!descriptorCounts(descriptor))
        return 0;
    char full[PATH_MAX];
    full[0] = '\0';
    // Looking up the name costs a readlink per operation and serves only the trace; without one
    // the path stays empty.
    if (traceDescriptor >= 0)
        descriptorPath(descriptor, full, sizeof full);
    return fails(operation, full);
}

static int pathFails(const char* operation, int folder, const char* path)
{
    char full[PATH_MAX];
    // The order matters: pathCounts() fills `full`, which fails() then passes to the trace.
    return pathCounts(folder, path, full, sizeof full) && fails(operation, full);
}

static int changesFile(int flags)
{
    // O_RDONLY is 0 and cannot be tested as a bit, so the access mode is masked out and compared.
    // O_RDONLY | O_CREAT counts, as it may create a file; plain O_RDONLY does not.
    return (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_ACCMODE) != O_RDONLY;
}

// ---- opening ------------------------------------------------------------------------------------------

static int opened(int descriptor, int below)
{
    // A failed open leaves the table alone. A descriptor outside the prefixes is stored as 0,
    // which clears what its number stood for before.
    if (descriptor >= 0)
        remember(descriptor, below);
    return descriptor;
}

static mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

// Body of the opening wrappers; it returns from the function that uses it. `call` is pasted in
// after the check, so an operation made to fail does not reach the system and creates or empties
// no file. An open for reading is not counted, yet its descriptor is remembered, so that a later
// fsync or fchmod on it counts.
#define OPEN_AT(folder, path, flags, call)                                                                       \
    do                                                                                                           \
    {                                                                                                            \
        char full[PATH_MAX];                                                                                     \
        const int below = pathCounts(folder, path, full, sizeof full);                                           \
        if (below && changesFile(flags) && fails("open", full))                                                  \
            return -1;                                                                                           \
        return opened(call, below);                                                                              \
    } while (0)

// The mode has to be taken from the variable arguments here, because a variadic call cannot be
// handed on as it came.
int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    resolve_open();
    OPEN_AT(AT_FDCWD, path, flags, real_open(path, flags, mode));
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    resolve_open64();
    OPEN_AT(AT_FDCWD, path, flags, real_open64(path, flags, mode));
}

// `folder` matters only for a relative path; pathCounts() resolves it through the descriptor, or
// through the working folder for AT_FDCWD.
int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    resolve_openat();
    OPEN_AT(folder, path, flags, real_openat(folder, path, flags, mode));
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    resolve_openat64();
    OPEN_AT(folder, path, flags, real_openat64(folder, path, flags, mode));
}

// Has no mode parameter: fortified headers route opens here when the caller gave no mode.
int __open_2(const char* path, int flags)
{
    resolve___open_2();
    OPEN_AT(AT_FDCWD, path, flags, real___open_2(path, flags));
}

int __open64_2(const char* path, int flags)
{
    resolve___open64_2();
    OPEN_AT(AT_FDCWD, path, flags, real___open64_2(path, flags));
}

int __openat_2(int folder, const char* path, int flags)
{
    resolve___openat_2();
    OPEN_AT(folder, path, flags, real___openat_2(folder, path, flags));
}

int __openat64_2(int folder, const char* path, int flags)
{
    resolve___openat64_2();
    OPEN_AT(folder, path, flags, real___openat64_2(folder, path, flags));
}

// creat has no flags of its own. The ones given here are those it stands for, so changesFile()
// holds and each call below a prefix counts.
int creat(const char* path, mode_t mode)
{
    resolve_creat();
    OPEN_AT(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, real_creat(path, mode));
}

int creat64(const char* path, mode_t mode)
{
    resolve_creat64();
    OPEN_AT(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, real_creat64(path, mode));
}

// The mkstemp family creates its file through the library's internal open: it is counted as it is called.
#define MAKE_TEMPORARY(call)                                                                                     \
    do                                                                                                           \
    {                                                                                                            \
        char full[PATH_MAX];                                                                                     \
        const int below = pathCounts(AT_FDCWD, pattern, full, sizeof full);                                      \
        if (below && fails("mkstemp", full))                                                                     \
            return -1;                                                                                           \
        return opened(call, below);                                                                              \
    } while (0)

// Judged before the real call fills in the pattern, so the trace shows the name with its X
// characters. When it is made to fail, the caller's pattern stays unchanged.
int mkstemp(char* pattern)
{
    resolve_mkstemp();
    MAKE_TEMPORARY(real_mkstemp(pattern));
}

int mkstemp64(char* pattern)
{
    resolve_mkstemp64();
    MAKE_TEMPORARY(real_mkstemp64(pattern));
}

int mkostemp(char* pattern, int flags)
{
    resolve_mkostemp();
    MAKE_TEMPORARY(real_mkostemp(pattern, flags));
}

int mkostemp64(char* pattern, int flags)
{
    resolve_mkostemp64();
    MAKE_TEMPORARY(real_mkostemp64(pattern, flags));
}

int mkstemps(char* pattern, int suffix)
{
    resolve_mkstemps();
    MAKE_TEMPORARY(real_mkstemps(pattern, suffix));
}

// Traced as "mkstemp", like the other members of the family.
int mkostemps(char* pattern, int suffix, int flags)
{
    resolve_mkostemps();
    MAKE_TEMPORARY(real_mkostemps(pattern, suffix, flags));
}

// Copying a descriptor changes no file and is not counted, but the copy takes over the mark, so
// writes through it count as well.
int dup(int descriptor)
{
    resolve_dup();
    return opened(real_dup(descriptor), descriptorCounts(descriptor));
}

// The target takes the mark of the source, whichever it is. That also replaces the mark of a file
// the system closes when `target` was already open, which does not pass through close() here.
int dup2(int descriptor, int target)
{
    resolve_dup2();
    return opened(real_dup2(descriptor, target), descriptorCounts(descriptor));
}

int dup3(int descriptor, int target, int flags)
{
    resolve_dup3();
    return opened(real_dup3(descriptor, target, flags), descriptorCounts(descriptor));
}

int close(int descriptor)
{
    // Cleared before the real close. Afterwards another thread could already have been given the
    // same number by open, and clearing it then would wipe that thread's mark. close itself is not
    // counted.
    remember(descriptor, 0);
    resolve_close();
    return real_close(descriptor);
}

// ---- writing to descriptors ---------------------------------------------------------------------------

#define ON_DESCRIPTOR(operation, descriptor, call)                                                               \
    do                                                                                                           \
    {                                                                                                            \
        if (descriptorFails(operation, descriptor))                                                              \
            return -1;                                                                                           \
        return call;                                                                                             \
    } while (0)

// Counts calls, not bytes: one large write is one operation, the same data in ten calls is ten. A
// failing write passes nothing on, so the file gets no part of the data. Pipes, sockets and files
// outside the prefixes are unmarked and pass through.
ssize_t write(int descriptor, const void* bytes, size_t size)
{
    resolve_write();
    ON_DESCRIPTOR("write", descriptor, real_write(descriptor, bytes, size));
}

ssize_t pwrite(int descriptor, const void* bytes, size_t size, off_t offset)
{
    resolve_pwrite();
    ON_DESCRIPTOR("pwrite", descriptor, real_pwrite(descriptor, bytes, size, offset));
}

// Shares the trace name with pwrite, so a trace reads the same whichever variant the program was
// built to call.
ssize_t pwrite64(int descriptor, const void* bytes, size_t size, off_t offset)
{
    resolve_pwrite64();
    ON_DESCRIPTOR("pwrite", descriptor, real_pwrite64(descriptor, bytes, size, offset));
}

// All the pieces together are one operation, so a failure loses them as a whole.
ssize_t writev(int descriptor, const struct iovec* pieces, int count)
{
    resolve_writev();
    ON_DESCRIPTOR("writev", descriptor, real_writev(descriptor, pieces, count));
}

ssize_t pwritev(int descriptor, const struct iovec* pieces, int count, off_t offset)
{
    resolve_pwritev();
    ON_DESCRIPTOR("pwritev", descriptor, real_pwritev(descriptor, pieces, count, offset));
}

ssize_t pwritev64(int descriptor, const struct iovec* pieces, int count, off_t offset)
{
    resolve_pwritev64();
    ON_DESCRIPTOR("pwritev", descriptor, real_pwritev64(descriptor, pieces, count, offset));
}

// Traced as "pwritev"; the flags matter to the real call alone.
ssize_t pwritev2(int descriptor, const struct iovec* pieces, int count, off_t offset, int flags)
{
    resolve_pwritev2();
    ON_DESCRIPTOR("pwritev", descriptor, real_pwritev2(descriptor, pieces, count, offset, flags));
}

// The target decides. Reading from a file below a prefix changes nothing there, so `from` is not
// looked at.
ssize_t sendfile(int to, int from, off_t* offset, size_t size)
{
    resolve_sendfile();
    ON_DESCRIPTOR("sendfile", to, real_sendfile(to, from, offset, size));
}

ssize_t sendfile64(int to, int from, off_t* offset, size_t size)
{
    resolve_sendfile64();
    ON_DESCRIPTOR("sendfile", to, real_sendfile64(to, from, offset, size));
}

// The target is the third parameter here, unlike in sendfile, and it alone is checked.
ssize_t copy_file_range(int from, off_t* fromOffset, int to, off_t* toOffset, size_t size, unsigned int flags)
{
    resolve_copy_file_range();
    ON_DESCRIPTOR("copy_file_range", to, real_copy_file_range(from, fromOffset, to, toOffset, size, flags));
}

// Changes no bytes but is counted, because a disk may report the failure of earlier writes only
// here. It also applies to a folder opened for reading below a prefix.
int fsync(int descriptor)
{
    resolve_fsync();
    ON_DESCRIPTOR("fsync", descriptor, real_fsync(descriptor));
}

int fdatasync(int descriptor)
{
    resolve_fdatasync();
    ON_DESCRIPTOR("fdatasync", descriptor, real_fdatasync(descriptor));
}

// mapCounter() uses real_ftruncate instead of this wrapper, so growing the counter file is not
// counted.
int ftruncate(int descriptor, off_t size)
{
    resolve_ftruncate();
    ON_DESCRIPTOR("ftruncate", descriptor, real_ftruncate(descriptor, size));
}

int ftruncate64(int descriptor, off_t size)
{
    resolve_ftruncate64();
    ON_DESCRIPTOR("ftruncate", descriptor, real_ftruncate64(descriptor, size));
}

// Reports failure through -1 and errno, unlike posix_fallocate below, and so can use the common
// macro.
int fallocate(int descriptor, int mode, off_t offset, off_t size)
{
    resolve_fallocate();
    ON_DESCRIPTOR("fallocate", descriptor, real_fallocate(descriptor, mode, offset, size));
}

int fallocate64(int descriptor, int mode, off_t offset, off_t size)
{
    resolve_fallocate64();
    ON_DESCRIPTOR("fallocate", descriptor, real_fallocate64(descriptor, mode, offset, size));
}

// posix_fallocate returns its error rather than setting errno.
int posix_fallocate(int descriptor, off_t offset, off_t size)
{
    // descriptorFails() has just set errno to the chosen error, which is read at once as the
    // return value. Returning -1 as elsewhere would not be a valid error number.
    resolve_posix_fallocate();
    return descriptorFails("posix_fallocate", descriptor) ? errno : real_posix_fallocate(descriptor, offset, size);
}

int posix_fallocate64(int descriptor, off_t offset, off_t size)
{
    resolve_posix_fallocate64();
    return descriptorFails("posix_fallocate", descriptor) ? errno : real_posix_fallocate64(descriptor, offset, size);
}

// The descriptor need not be open for writing; a read-only one below a prefix is marked too.
int fchmod(int descriptor, mode_t mode)
{
    resolve_fchmod();
    ON_DESCRIPTOR("fchmod", descriptor, real_fchmod(descriptor, mode));
}

// ---- changing names -----------------------------------------------------------------------------------

#define ON_PATH(operation, folder, path, call)                                                                   \
    do                                                                                                           \
    {                                                                                                            \
        if (pathFails(operation, folder, path))                                                                  \
            return -1;                                                                                           \
        return call;                                                                                             \
    } while (0)

// Either name below a prefix counts the operation once.
#define ON_TWO_PATHS(operation, fromFolder, from, toFolder, to, call)                                            \
    do                                                                                                           \
    {                                                                                                            \
        char full[PATH_MAX];                                                                                     \
        const int below = pathCounts(toFolder, to, full, sizeof full) || pathCounts(fromFolder, from, full,      \
                                                                                     sizeof full);               \
        if (below && fails(operation, full))                                                                     \
            return -1;                                                                                           \
        return call;                                                                                             \
    } while (0)

// Works on a name without opening a descriptor the caller sees, so the path is checked rather than
// the table.
int truncate(const char* path, off_t size)
{
    resolve_truncate();
    ON_PATH("truncate", AT_FDCWD, path, real_truncate(path, size));
}

int truncate64(const char* path, off_t size)
{
    resolve_truncate64();
    ON_PATH("truncate", AT_FDCWD, path, real_truncate64(path, size));
}

// The new name is checked first, and the old one only if that lies outside. The trace therefore
// shows the target when it is below a prefix. With the prefix "/in", moving "/in/a" to "/out/b"
// still counts and is traced as "/in/a".
int rename(const char* from, const char* to)
{
    resolve_rename();
    ON_TWO_PATHS("rename", AT_FDCWD, from, AT_FDCWD, to, real_rename(from, to));
}

// Each name is resolved against its own folder descriptor, as the two may differ.
int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    resolve_renameat();
    ON_TWO_PATHS("rename", fromFolder, from, toFolder, to, real_renameat(fromFolder, from, toFolder, to));
}

// The flags go to the real call unchanged; whether it replaces or exchanges the names, it is one
// operation traced as "rename".
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    resolve_renameat2();
    ON_TWO_PATHS("rename", fromFolder, from, toFolder, to, real_renameat2(fromFolder, from, toFolder, to, flags));
}

int unlink(const char* path)
{
    resolve_unlink();
    ON_PATH("unlink", AT_FDCWD, path, real_unlink(path));
}

// Traced as "unlink" even when AT_REMOVEDIR makes it remove a folder.
int unlinkat(int folder, const char* path, int flags)
{
    resolve_unlinkat();
    ON_PATH("unlink", folder, path, real_unlinkat(folder, path, flags));
}

int rmdir(const char* path)
{
    resolve_rmdir();
    ON_PATH("rmdir", AT_FDCWD, path, real_rmdir(path));
}

// Needs its own wrapper because the C library's remove deletes through its internal calls, which
// the wrappers of unlink and rmdir do not see. For the same reason it is counted once, not twice.
int remove(const char* path)
{
    resolve_remove();
    ON_PATH("remove", AT_FDCWD, path, real_remove(path));
}

// Counted before the real call, so an attempt on a folder that already exists uses up a number
// too.
int mkdir(const char* path, mode_t mode)
{
    resolve_mkdir();
    ON_PATH("mkdir", AT_FDCWD, path, real_mkdir(path, mode));
}

int mkdirat(int folder, const char* path, mode_t mode)
{
    resolve_mkdirat();
    ON_PATH("mkdir", folder, path, real_mkdirat(folder, path, mode));
}

// Only the new name is checked, since that is where an entry appears. Linking a file from below a
// prefix to a place outside is not counted.
int link(const char* from, const char* to)
{
    resolve_link();
    ON_PATH("link", AT_FDCWD, to, real_link(from, to));
}

// `toFolder` belongs to the new name; `fromFolder` and the flags concern the existing file and go
// to the real call alone.
int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    resolve_linkat();
    ON_PATH("link", toFolder, to, real_linkat(fromFolder, from, toFolder, to, flags));
}

// The target is merely text stored in the link and need not exist, so the place of the link
// decides.
int symlink(const char* target, const char* path)
{
    resolve_symlink();
    ON_PATH("symlink", AT_FDCWD, path, real_symlink(target, path));
}

// `folder` applies to the link's path, not to the target text.
int symlinkat(const char* target, int folder, const char* path)
{
    resolve_symlinkat();
    ON_PATH("symlink", folder, path, real_symlinkat(target, folder, path));
}

// Judged by the path as given, even if it is a symbolic link and the mode of a file elsewhere
// changes.
int chmod(const char* path, mode_t mode)
{
    resolve_chmod();
    ON_PATH("chmod", AT_FDCWD, path, real_chmod(path, mode));
}

// Traced as "chmod"; the flags have no part in deciding whether it counts.
int fchmodat(int folder, const char* path, mode_t mode, int flags)
{
    resolve_fchmodat();
    ON_PATH("chmod", folder, path, real_fchmodat(folder, path, mode, flags));
}

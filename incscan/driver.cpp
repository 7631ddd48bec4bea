// driver.cpp: the entry routine of incscan. Reads the command line (or the argument
// file that replaces it) into the run settings, creates the run's records (the macro
// store, the include registry, the dependency writer), has the Makefile prepared, then
// reads, interprets and lists each source file in turn.
#include "driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "diag.h"
#include "directive.h"
#include "exact.h"
#include "macro.h"
#include "makefile.h"
#include "options.h"
#include "registry.h"
#include "source.h"

// SIGTERM is what a build system or a time limit sends first.
static const int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGILL, SIGBUS, SIGSEGV,
                                    SIGSYS};

// The writer whose temporary a fatal signal or a fatal error removes, or whose pending
// output to the standard output it still writes out.
static dependency_writer* volatile signal_writer = nullptr;

static void write_text(const char* text) { (void)!write(2, text, strlen(text)); }

// Only async-signal-safe calls: the interrupted code may be inside stdio or malloc.
void handle_signal(int signo)
{
    if (dependency_writer* w = signal_writer) {
        // Held off until the result was in place, the signal ends a completed run.
        if (w->committed)
            _exit(0);
        writer_abandon_on_signal(*w);
    }
    char digits[12];
    char* p = digits + sizeof digits;
    *--p = '\0';
    unsigned v = unsigned(signo);   // signal numbers are positive
    do
        *--p = char('0' + v % 10);
    while (v /= 10);
    write_text(program_name);
    write_text(": error:  got signal ");
    write_text(p);
    write_text("\n");
    _exit(1);
}

// A fatal error ends the run through exit(): the Makefile stays as it was, and what
// was written so far to the standard output still goes out.
static void abandon_at_exit()
{
    if (dependency_writer* w = signal_writer)
        writer_abandon(*w);
}

namespace {
// A failed allocation unwinds out of the run before it is reported: the writer is
// abandoned (its temporary removed) while it still exists, and neither the exit handler
// nor the signal path looks at it afterwards.
struct abandon_when_unwound {
    dependency_writer& writer;
    explicit abandon_when_unwound(dependency_writer& w) : writer(w) {}
    ~abandon_when_unwound()
    {
        writer_abandon(writer);
        signal_writer = nullptr;
    }
    abandon_when_unwound(const abandon_when_unwound&) = delete;
    abandon_when_unwound& operator=(const abandon_when_unwound&) = delete;
};
}  // namespace

static void install_signal_handler()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handle_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : fatal_signals)
        sigaddset(&sa.sa_mask, s);
    sigaddset(&sa.sa_mask, SIGPIPE);
    for (int s : fatal_signals)
        sigaction(s, &sa, nullptr);
}

void predefine_macros(macro_store& store, const std::vector<std::string>& defines)
{
    insert_defn(store, "__GNUC__", "1", &store.predefined);
    insert_defn(store, "__STDC__", "1", &store.predefined);
    for (const std::string& text : defines)
        define_from_text(store, text.c_str(), &store.predefined);
}

#ifndef INCSCAN_VERSION
#define INCSCAN_VERSION "unknown"
#endif

static const char usage_text[] =
    "usage: %s [options] source.c ...\n"
    "       %s @argfile          the words of argfile are the arguments\n"
    "  -Dname[=value]   define a macro (value 1 when none is given)\n"
    "  -Idir            append a directory to the include path\n"
    "  -Ydir            the only system include directory; -Y alone: none\n"
    "  -fmakefile       the Makefile to rewrite (default Makefile, else makefile); -f- stdout\n"
    "  -pprefix         put before every object name\n"
    "  -osuffix         object suffix (default .o)\n"
    "  -sline           delimiter line (default \"# DO NOT DELETE\"); starts with #\n"
    "  -wwidth          line width (default 78); 0 or less: one entry a line\n"
    "  -a               keep the old dependency lines after the delimiter\n"
    "  -v               add comments listing what each header includes\n"
    "  -m               warn when a file includes the same header twice\n"
    "  -O..., -g...     accepted and ignored\n"
    "  -x               exact mode: the headers the compiler reads, as gcc -MM -MG lists them\n"
    "  -xcc=compiler    the compiler -x asks (default cc); implies -x, as do the next four\n"
    "  -xsys            list system headers too, as gcc -M -MG does\n"
    "  -xphony          add a line \"header:\" for every header listed\n"
    "  -xd              also write object.d for every source\n"
    "  -xjN             scan with N threads (default 1); the same output for any N\n"
    "  -- ... --        option bracket for compiler flags (also --END ... END)\n"
    "  --help           this summary; --version: the version\n"
    "The manual: man incscan\n";

static int run(int argc, char** argv)
{
    program_name = argc > 0 && argv[0] ? argv[0] : "incscan";
    // Alone on the command line, these touch nothing.
    bool help = argc == 2 && strcmp(argv[1], "--help") == 0;
    if (help || (argc == 2 && strcmp(argv[1], "--version") == 0)) {
        if (help)
            printf(usage_text, program_name, program_name);
        else
            printf("incscan %s\n", INCSCAN_VERSION);
        if (fflush(stdout) != 0 || ferror(stdout))
            report_fatal("cannot write \"%s\"\n", "-");
        return 0;
    }
    // Checked first, so that a bad value ends the run before the Makefile is touched.
    size_t max_files = read_record_limit(getenv("INCSCAN_MAXFILES"), MAXFILES);
    long lock_timeout_ms = read_lock_timeout(getenv("INCSCAN_LOCK_TIMEOUT"), 60) * 1000;

    std::vector<std::string> args;
    if (argc == 2 && argv[1][0] == '@') {
        args = read_argument_file(argv[1] + 1);
    } else {
        args.push_back(program_name);
        for (int i = 1; i < argc; ++i)
            args.emplace_back(argv[i]);
    }
    run_settings settings = read_arguments(args);
    // The compiler is asked before the Makefile is touched, so that a failure leaves it be.
    exact_run* exact = settings.exact.on ? exact_start(settings) : nullptr;
    // A file-size limit then makes the write fail, which puts the old Makefile back,
    // rather than killing the run halfway.
    signal(SIGXFSZ, SIG_IGN);

    macro_store macros;
    predefine_macros(macros, settings.defines);
    include_registry registry;
    registry.max_files = max_files;
    registry.search_path = settings.include_dirs;
    dependency_writer writer;
    writer.layout = settings.layout;
    writer.lock_timeout_ms = lock_timeout_ms;

    // Armed before the Makefile is touched, so that a signal at any point after removes
    // the temporary (or leaves whole lines on the standard output).
    signal_writer = &writer;
    abandon_when_unwound unwound{writer};
    atexit(abandon_at_exit);
    install_signal_handler();
    prepare_makefile(writer, settings.has_makefile_name ? settings.makefile_name.c_str() : nullptr);

    if (exact)
        exact_scan_all(exact, settings, writer);
    for (const std::string& name : exact ? std::vector<std::string>{} : settings.source_files) {
        struct stat st;
        if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            report_warning("\"%s\" is a directory, not a source\n", name.c_str());
            continue;
        }
        source_buffer* buffer = open_source(name.c_str());
        include_record* record = register_file(registry, name.c_str(), nullptr);
        scan_file(registry, macros, buffer, record, record, 0, settings.warn_multiple);
        close_source(buffer);
        std::string base = object_base_name(name.c_str());
        list_dependencies(writer, record, record, base.c_str());
        clear_listing_marks(writer.listed);
    }
    finish_makefile(writer);
    // The records die with the process: freeing them one by one costs more than
    // listing a source does.
    std::exit(0);
}

int incscan_main(int argc, char** argv)
{
    // The one place a failed allocation anywhere in the run is reported.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        report_fatal("cannot allocate mem\n");
    }
}

// Runs charsearch and the straightforward baseline side by side on large
// generated inputs, from a file and through a pipe, and prints how their wall
// time and peak memory compare, and how charsearch's time compares with its
// floor: for a file, the file mapped and every byte touched on every
// processor; through a pipe, the pipe read in 128 KiB reads that touch every
// byte; each writing as many bytes as the report has. A file also runs with
// charsearch on one thread beside the main one at most
// (CHARSEARCH_THREADS=1), for the speedup of its threads. A tiny input shows
// what starting costs, against EMPTY, a static program that does nothing.
// Dense reports from a file (a match in 4, in 2, in every character) run
// with the default threads and with CHARSEARCH_THREADS=1 in alternated
// pairs. A summary of the ratios to the floors ends the run.
//
//   charsearch_bench [--size N] [--pairs K] [--quick]
//                    [--windows WINE WINESERVER PROGRAM.EXE BASELINE.EXE]
//                    [--windows-empty EMPTY.EXE] [--windows-floor FLOOR.EXE]
//                    LAUNCHER FLOOR EMPTY PROGRAM BASELINE WORKDIR
//
// Every program is started by LAUNCHER, which is small, so that the peak
// memory reported is the program's own. A count of 3 with ten times N blanks
// before its last character follows. --quick leaves out the growth, the
// billion characters and the lying count, and runs the tiny input fewer
// times. --windows runs the file and pipe cases once more with the Windows
// builds under Wine; with --windows-empty, each time also above Wine's own
// start, the time of EMPTY.EXE; with --windows-floor, the pipe cases beside
// FLOOR.EXE, the floor built for Windows, under Wine. Exits 1 when two programs' outputs differ or
// the blanks' output is wrong, and never judges a time.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Measure
{
    double seconds = 0;
    long peak_kib = 0;
    int exit_status = -1;
};

// A peak as the launcher gives it, in KiB, in MiB.
double mib(long kib)
{
    return static_cast<double>(kib) / 1024;
}

std::string launcher;

// One run of `command` through the launcher, with standard input from
// `input` (a file, or a pipe that it fills) and standard output to `output`.
Measure run(const std::vector<std::string>& command, const std::string& input, bool piped,
            const std::string& output)
{
    std::vector<std::string> words = {launcher};
    if (piped) {
        words.push_back("--pipe");
    }
    words.insert(words.end(), {input, output});
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // Read to its end: closed on exec, so that only the launcher's standard
    // output holds it, and no program that the launcher starts (nor a Wine
    // server that one starts) keeps it open.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ends[1]);
    char line[128] = {};
    std::size_t got = 0;
    for (ssize_t n;
         got + 1 < sizeof line && (n = read(ends[0], line + got, sizeof line - 1 - got)) > 0;) {
        got += static_cast<std::size_t>(n);
    }
    close(ends[0]);
    waitpid(pid, nullptr, 0);
    Measure m;
    if (std::sscanf(line, "%lf %ld %d", &m.seconds, &m.peak_kib, &m.exit_status) != 3) {
        m.exit_status = -1;
    }
    return m;
}

Measure run(const std::string& program, const std::string& input, bool piped,
            const std::string& output)
{
    return run(std::vector<std::string>{program}, input, piped, output);
}

long file_size(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : 0;
}

// Compares two files a block at a time, so that the driver itself stays small
// and the peak memory of the programs it starts is theirs alone.
bool same_contents(const std::string& a, const std::string& b)
{
    std::ifstream one(a, std::ios::binary), other(b, std::ios::binary);
    std::vector<char> x(1 << 16), y(1 << 16);
    while (one && other) {
        one.read(x.data(), static_cast<std::streamsize>(x.size()));
        other.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (one.gcount() != other.gcount() ||
            !std::equal(x.begin(), x.begin() + one.gcount(), y.begin())) {
            return false;
        }
    }
    return one.eof() && other.eof();
}

long count_lines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return static_cast<long>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// `size` characters in lines of 100, drawn from the 25 letters a to y, then
// the target. With target 'z', `plant` positions are set to it; else the
// letters' own matches (about one in 25) are the report.
void generate(const std::string& path, long size, char target, long plant)
{
    std::ofstream out(path, std::ios::binary);
    out << size << "\n";
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    const long step = plant > 0 ? size / plant : 0;
    char line[101];
    line[100] = '\n';
    for (long i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        char c = static_cast<char>('a' + (state >> 32) % 25);
        if (step > 0 && i % step == step / 2) {
            c = target;
        }
        line[i % 100] = c;
        if (i % 100 == 99 || i == size - 1) {
            out.write(line, i % 100 + 1);
            out.put('\n');
        }
    }
    out << target << "\n";
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The processors this process may run on: the floor of a file reads with
// every one of them.
int processors()
{
    cpu_set_t set;
    const int available = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(available, 1);
}

// The floor: reading the input, touching every byte, then writing
// `report_bytes` bytes. A file is mapped and touched on every processor; a
// pipe is read 128 KiB at a time.
std::vector<std::string> floor_command(const std::string& floor, bool piped, long report_bytes)
{
    std::vector<std::string> command = {floor};
    if (!piped) {
        command.insert(command.end(), {"--map", std::to_string(processors())});
    }
    command.push_back(std::to_string(report_bytes));
    return command;
}

const char* floor_name(bool piped)
{
    return piped ? "the pipe read in 128 KiB reads, every byte touched"
                 : "the file mapped, every byte touched on every processor";
}

// The same run with the program on one thread: its file's passes and its
// report.
Measure run_on_one_thread(const std::string& program, const std::string& input,
                          const std::string& output)
{
    setenv("CHARSEARCH_THREADS", "1", 1);
    const Measure m = run(program, input, false, output);
    unsetenv("CHARSEARCH_THREADS");
    return m;
}

double gigabytes_per_second(long bytes, double seconds)
{
    return static_cast<double>(bytes) / seconds / 1e9;
}

struct Case
{
    const char* name;
    std::string input;
    bool piped;
    long size;
};

// What a case measured, for the summary.
struct Result
{
    bool same = false;
    double seconds = 0;     // charsearch's median time
    double floor_ratio = 0; // its median ratio to the floor
};

// A file is searched in constant memory; a pipe's sequence is stored.
double memory_bound_mib(bool piped, long size)
{
    return piped ? static_cast<double>(size) / (1 << 20) + 8 : 16;
}

Result compare_pairs(const Case& c, const std::string& program, const std::string& baseline,
                     const std::string& floor, const std::string& dir, int pairs)
{
    const std::string ours_out = dir + "/charsearch.out";
    const std::string expected = dir + "/expected.out";
    // A first run of each warms the page cache and checks the outputs; the
    // timed runs write to /dev/null, so that the disk's own pace is no part
    // of any figure.
    const bool ours_ok = run(program, c.input, c.piped, ours_out).exit_status == 0;
    const bool theirs_ok = run(baseline, c.input, c.piped, expected).exit_status == 0;
    const bool same = ours_ok && theirs_ok && same_contents(ours_out, expected);
    const long lines = count_lines(expected) - 1;
    const std::vector<std::string> floor_run =
        floor_command(floor, c.piped, lines > 1000 ? file_size(expected) : 0);

    const std::string null = "/dev/null";
    std::vector<double> ratios, floor_ratios, ours, theirs, floors, alone, speedups;
    long ours_peak = 0, theirs_peak = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        Measure a, b;
        if (pair % 2 == 0) {
            a = run(program, c.input, c.piped, null);
            b = run(baseline, c.input, c.piped, null);
        } else {
            b = run(baseline, c.input, c.piped, null);
            a = run(program, c.input, c.piped, null);
        }
        const Measure f = run(floor_run, c.input, c.piped, null);
        if (!c.piped) {
            alone.push_back(run_on_one_thread(program, c.input, null).seconds);
            speedups.push_back(alone.back() / a.seconds);
        }
        ratios.push_back(b.seconds / a.seconds);
        floor_ratios.push_back(a.seconds / f.seconds);
        ours.push_back(a.seconds);
        theirs.push_back(b.seconds);
        floors.push_back(f.seconds);
        ours_peak = std::max(ours_peak, a.peak_kib);
        theirs_peak = std::max(theirs_peak, b.peak_kib);
    }
    const double bound_mib = memory_bound_mib(c.piped, c.size);
    std::printf("%-5s %s: %ld characters, %ld report lines, %d pairs\n", c.name,
                c.piped ? "through a pipe" : "from a file", c.size, lines, pairs);
    std::printf("      charsearch %8.3f s  peak %7.1f MiB (bound %.1f MiB: %s)\n", median(ours),
                mib(ours_peak), bound_mib, mib(ours_peak) <= bound_mib ? "within" : "OVER");
    std::printf("      baseline   %8.3f s  peak %7.1f MiB\n", median(theirs), mib(theirs_peak));
    std::printf("      floor      %8.3f s  (%s%s)\n", median(floors), floor_name(c.piped),
                lines > 1000 ? ", writing as much as the report" : "");
    if (!c.piped) {
        const long bytes = file_size(c.input);
        std::printf("      charsearch on 1 thread %8.3f s: the default threads' speedup %.2f\n",
                    median(alone), median(speedups));
        std::printf("      GB/s: charsearch %.2f, floor %.2f\n",
                    gigabytes_per_second(bytes, median(ours)),
                    gigabytes_per_second(bytes, median(floors)));
    }
    std::printf("      median ratio %.1f times faster than the baseline, %.2f times the floor; "
                "checked outputs %s\n",
                median(ratios), median(floor_ratios), same ? "identical" : "DIFFER");
    return {same, median(ours), median(floor_ratios)};
}

// The report expected of an input from generate() with a match every
// `every` characters: the prompt, then one line a match.
void write_dense_report(const std::string& path, long size, long every)
{
    std::ofstream out(path, std::ios::binary);
    out << "enter the character you want to look for ... \n";
    for (long i = every / 2; i < size; i += every) {
        out << "the index is " << i << '\n';
    }
}

// A dense report from a file: `size` characters with a match in every
// `every`, with the default threads and on one thread in alternated pairs,
// each pair beside the floor. The baseline, which flushes every line, runs
// once. Returns the median ratio of the default's time to one thread's, or
// a negative one when an output was wrong.
double show_dense(const std::string& program, const std::string& baseline, const std::string& floor,
                  const std::string& dir, long size, long every, int pairs)
{
    const std::string input = dir + "/dense.in";
    const std::string out = dir + "/charsearch.out";
    const std::string expected = dir + "/expected.out";
    generate(input, size, 'z', size / every);
    write_dense_report(expected, size, every);
    const bool ours_ok = run(program, input, false, out).exit_status == 0;
    bool same = ours_ok && same_contents(out, expected);
    same = run_on_one_thread(program, input, out).exit_status == 0 &&
           same_contents(out, expected) && same;
    std::remove(out.c_str());
    const Measure b = run(baseline, input, false, "/dev/null");
    const std::vector<std::string> floor_run = floor_command(floor, false, file_size(expected));

    const std::string null = "/dev/null";
    std::vector<double> ours, alone, floors, over_one, floor_ratios;
    long ours_peak = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        Measure a, one;
        if (pair % 2 == 0) {
            a = run(program, input, false, null);
            one = run_on_one_thread(program, input, null);
        } else {
            one = run_on_one_thread(program, input, null);
            a = run(program, input, false, null);
        }
        const Measure f = run(floor_run, input, false, null);
        ours.push_back(a.seconds);
        alone.push_back(one.seconds);
        floors.push_back(f.seconds);
        over_one.push_back(a.seconds / one.seconds);
        floor_ratios.push_back(a.seconds / f.seconds);
        ours_peak = std::max(ours_peak, a.peak_kib);
    }
    const double bound_mib = memory_bound_mib(false, size);
    const std::string in_every = every > 1 ? "in " + std::to_string(every) : "in every character";
    std::printf("dense from a file: %ld characters, a match %s (%ld report lines), %d pairs\n",
                size, in_every.c_str(), (size - every / 2 + every - 1) / every, pairs);
    std::printf("      charsearch %8.3f s  peak %7.1f MiB (bound %.1f MiB: %s)\n", median(ours),
                mib(ours_peak), bound_mib, mib(ours_peak) <= bound_mib ? "within" : "OVER");
    std::printf("      on 1 thread %7.3f s\n", median(alone));
    std::printf("      baseline   %8.3f s  (one run)\n", b.seconds);
    std::printf("      floor      %8.3f s  (%s, writing as much as the report)\n", median(floors),
                floor_name(false));
    std::printf("      median ratio %.2f times the time on 1 thread, %.2f times the floor, %.1f "
                "times faster than the baseline; checked outputs %s\n",
                median(over_one), median(floor_ratios), b.seconds / median(ours),
                same ? "identical" : "DIFFER");
    for (const std::string& path : {input, expected}) {
        std::remove(path.c_str());
    }
    return same ? median(over_one) : -1;
}

// What a run on the few characters a person types costs: mostly starting.
// Each round runs charsearch, the baseline and the empty program in turn;
// the figures are medians per run.
// Returns the median ratios to the empty program, from a file and through a
// pipe.
std::pair<double, double> show_tiny(const std::string& program, const std::string& baseline,
                                    const std::string& empty, const std::string& dir, int runs)
{
    double over_empty[2] = {};
    const std::string input = dir + "/tiny.in";
    std::ofstream(input) << "5 hello l\n";
    for (bool piped : {false, true}) {
        std::vector<double> ours, theirs, nothing, ratios, empty_ratios;
        for (int i = 0; i < runs; ++i) {
            const double a = run(program, input, piped, "/dev/null").seconds;
            const double b = run(baseline, input, piped, "/dev/null").seconds;
            const double e = run(empty, input, piped, "/dev/null").seconds;
            ours.push_back(a);
            theirs.push_back(b);
            nothing.push_back(e);
            ratios.push_back(a / b);
            empty_ratios.push_back(a / e);
        }
        std::printf("tiny  %s: \"5 hello l\", %d runs\n", piped ? "through a pipe" : "from a file",
                    runs);
        std::printf("      charsearch %.3f ms, baseline %.3f ms, empty static program %.3f ms\n",
                    median(ours) * 1e3, median(theirs) * 1e3, median(nothing) * 1e3);
        std::printf("      median ratio %.2f times the baseline's time, %.2f times the floor "
                    "(the empty program)\n",
                    median(ratios), median(empty_ratios));
        over_empty[piped] = median(empty_ratios);
    }
    std::remove(input.c_str());
    return {over_empty[0], over_empty[1]};
}

void show_growth(const std::string& program, const std::string& dir, long largest)
{
    std::printf("growth (charsearch, few matches, median of 3):\n");
    for (long size = largest / 100; size <= largest; size *= 10) {
        const std::string input = dir + "/growth.in";
        generate(input, size, 'z', 1000);
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            times.push_back(run(program, input, false, "/dev/null").seconds);
        }
        std::printf("      %10ld characters %8.4f s  %5.2f ns per character\n", size, median(times),
                    median(times) * 1e9 / static_cast<double>(size));
    }
}

void show_lying_count(const std::string& program, const std::string& dir)
{
    const std::string input = dir + "/lying.in";
    std::ofstream(input) << "2147483647\nabcdefghij";
    const Measure m = run(program, input, false, dir + "/lying.out");
    std::printf("lying count 2147483647 with 10 characters: exit %d in %.4f s, peak %.1f MiB\n",
                m.exit_status, m.seconds, mib(m.peak_kib));
}

// A billion characters from a file: the time against the hundred million's
// and the floor's, and memory that must not grow with the count. Returns the
// median ratio to the floor.
double show_billion(const std::string& program, const std::string& floor, const std::string& dir,
                    long size)
{
    const std::string input = dir + "/billion.in";
    generate(input, size * 10, 'z', 1000);
    std::vector<double> times, floors, alone, floor_ratios;
    long peak = 0;
    run(program, input, false, "/dev/null");
    for (int i = 0; i < 3; ++i) {
        const Measure m = run(program, input, false, "/dev/null");
        times.push_back(m.seconds);
        peak = std::max(peak, m.peak_kib);
        alone.push_back(run_on_one_thread(program, input, "/dev/null").seconds);
        floors.push_back(run(floor_command(floor, false, 0), input, false, "/dev/null").seconds);
        floor_ratios.push_back(m.seconds / floors.back());
    }
    std::printf("%ld characters from a file (median of 3): %.3f s, peak %.1f MiB; floor %.3f s "
                "(%.2f times it); on 1 thread %.3f s (%.2f times as long)\n",
                size * 10, median(times), mib(peak), median(floors), median(floor_ratios),
                median(alone), median(alone) / median(times));
    std::remove(input.c_str());
    return median(floor_ratios);
}

// A count of 3 with `blanks` bytes of white space between the second and
// the third character: once fewer characters are wanted than a word or a
// step holds, the white space must still go as fast as it is read. Returns
// false when an output is not the one expected.
bool show_long_white_space(const std::string& program, const std::string& floor,
                           const std::string& dir, long blanks)
{
    const std::string input = dir + "/blanks.in";
    {
        std::ofstream out(input, std::ios::binary);
        out << "3\nab";
        const std::string chunk(1 << 20, ' ');
        for (long left = blanks; left > 0; left -= static_cast<long>(chunk.size())) {
            out.write(chunk.data(), std::min<long>(left, static_cast<long>(chunk.size())));
        }
        out << "c\nc\n";
    }
    const std::string out = dir + "/blanks.out";
    const std::string expected = dir + "/blanks.expected";
    std::ofstream(expected, std::ios::binary)
        << "enter the character you want to look for ... \nthe index is 2\n";
    bool same = true;
    for (bool piped : {false, true}) {
        same = run(program, input, piped, out).exit_status == 0 && same_contents(out, expected) &&
               same;
        std::vector<double> times, floors;
        for (int i = 0; i < 3; ++i) {
            times.push_back(run(program, input, piped, "/dev/null").seconds);
            floors.push_back(
                run(floor_command(floor, piped, 0), input, piped, "/dev/null").seconds);
        }
        std::printf("%ld blanks before the last of 3 characters %s (median of 3): %.3f s; "
                    "floor %.3f s; output %s\n",
                    blanks, piped ? "through a pipe" : "from a file", median(times), median(floors),
                    same ? "as expected" : "WRONG");
    }
    for (const std::string& path : {input, out, expected}) {
        std::remove(path.c_str());
    }
    return same;
}

// The Windows build under Wine, where it is installed.
struct Windows
{
    std::string wine, server, program, baseline, empty, floor;
};

// Runs a Wine tool to its end, its output thrown away.
void run_wine_tool(const std::vector<std::string>& command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
}

// Whether two outputs hold the same lines, whatever their line ends.
bool same_lines(const std::string& a, const std::string& b)
{
    std::ifstream one(a, std::ios::binary), other(b, std::ios::binary);
    std::string x, y;
    for (;;) {
        const bool more = static_cast<bool>(std::getline(one, x));
        if (more != static_cast<bool>(std::getline(other, y))) {
            return false;
        }
        if (!more) {
            return true;
        }
        for (std::string* line : {&x, &y}) {
            if (!line->empty() && line->back() == '\r') {
                line->pop_back();
            }
        }
        if (x != y) {
            return false;
        }
    }
}

// charsearch.exe against the stream program built for Windows with the same
// compiler, both under Wine, in alternated pairs, from a file and through a
// pipe; then a billion characters from a file, checked against the native
// program, and a count of a billion with ten characters piped. One Wine
// server is kept running throughout, so that no run pays for starting it.
bool compare_under_wine(const Windows& windows, const std::string& program, const std::string& dir,
                        long size, int pairs, bool quick)
{
    const std::string prefix = dir + "/wineprefix";
    mkdir(prefix.c_str(), 0755);
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    run_wine_tool({windows.server, "-p"});
    run_wine_tool({windows.wine, "cmd", "/c", "exit"});
    const std::vector<std::string> ours_command = {windows.wine, windows.program};
    const std::vector<std::string> theirs_command = {windows.wine, windows.baseline};

    bool same = true;
    const std::string input = dir + "/windows.in";
    const std::string ours_out = dir + "/charsearch.out";
    const std::string expected = dir + "/expected.out";
    // Timed runs write to a file: Wine takes /dev/null for a device and
    // makes each write to it cost a fraction of a millisecond.
    const std::string timed_out = dir + "/windows.out";
    // Wine's own start, as the empty program takes it with a small input;
    // the times above it are each program's own work.
    double start = 0;
    if (!windows.empty.empty()) {
        std::ofstream(input) << "5 hello l\n";
        std::vector<double> starts;
        for (int i = 0; i < 11; ++i) {
            starts.push_back(run({windows.wine, windows.empty}, input, false, timed_out).seconds);
        }
        start = median(starts);
        std::printf("Wine's start (an empty static program, median of 11): %.3f s\n", start);
    }
    const auto above = [start](double seconds) { return std::max(seconds - start, 1e-4); };
    for (const auto& [name, target, plant] : {std::tuple{"few", 'z', 1000L}, {"many", 'e', 0L}}) {
        generate(input, size, target, plant);
        for (bool piped : {false, true}) {
            const bool ok = run(ours_command, input, piped, ours_out).exit_status == 0 &&
                            run(theirs_command, input, piped, expected).exit_status == 0 &&
                            same_contents(ours_out, expected);
            same = same && ok;
            // Through a pipe, the floor too: what reading the pipe under Wine
            // costs any program, writing as much as the report.
            const bool floored = piped && !windows.floor.empty();
            const std::vector<std::string> floor_run = {windows.wine, windows.floor,
                                                        std::to_string(file_size(expected))};
            std::vector<double> ratios, ratios_above, ours, theirs, floors, floor_ratios;
            long ours_peak = 0, theirs_peak = 0;
            for (int pair = 0; pair < pairs; ++pair) {
                Measure a, b;
                if (pair % 2 == 0) {
                    a = run(ours_command, input, piped, timed_out);
                    b = run(theirs_command, input, piped, timed_out);
                } else {
                    b = run(theirs_command, input, piped, timed_out);
                    a = run(ours_command, input, piped, timed_out);
                }
                if (floored) {
                    const Measure f = run(floor_run, input, piped, timed_out);
                    floors.push_back(f.seconds);
                    floor_ratios.push_back(above(a.seconds) / above(f.seconds));
                }
                ratios.push_back(b.seconds / a.seconds);
                ratios_above.push_back(above(b.seconds) / above(a.seconds));
                ours.push_back(a.seconds);
                theirs.push_back(b.seconds);
                ours_peak = std::max(ours_peak, a.peak_kib);
                theirs_peak = std::max(theirs_peak, b.peak_kib);
            }
            std::printf("%-5s %s under Wine: %ld characters, %d pairs\n", name,
                        piped ? "through a pipe" : "from a file", size, pairs);
            // Above Wine's start, when it was timed; a run that takes that
            // start and hardly more has no ratio above it worth printing.
            const bool timed_start = start > 0;
            const auto above_text = [&](double seconds) {
                char text[48] = "";
                if (timed_start) {
                    std::snprintf(text, sizeof text, "  (%.3f s above Wine's start)",
                                  seconds - start);
                }
                return std::string(text);
            };
            std::printf("      charsearch.exe %8.3f s%s  peak %7.1f MiB\n", median(ours),
                        above_text(median(ours)).c_str(), mib(ours_peak));
            std::printf("      stream program %8.3f s%s  peak %7.1f MiB\n", median(theirs),
                        above_text(median(theirs)).c_str(), mib(theirs_peak));
            if (floored) {
                std::printf("      floor.exe      %8.3f s%s  (%s, writing as much as the report)\n",
                            median(floors), above_text(median(floors)).c_str(), floor_name(true));
                if (!timed_start) {
                    std::printf("      charsearch.exe over the floor: %.2f\n",
                                median(floor_ratios));
                } else if (median(floors) - start >= 0.01) {
                    std::printf("      charsearch.exe over the floor, above Wine's start: %.2f\n",
                                median(floor_ratios));
                }
            }
            char ratio_above[64] = "";
            if (timed_start && median(ours) - start >= 0.01) {
                std::snprintf(ratio_above, sizeof ratio_above, ", %.1f above Wine's start",
                              median(ratios_above));
            } else if (timed_start) {
                std::snprintf(ratio_above, sizeof ratio_above,
                              ", too near Wine's start for a ratio above it");
            }
            std::printf("      median ratio %.1f times faster%s; checked outputs %s\n",
                        median(ratios), ratio_above, ok ? "identical" : "DIFFER");
        }
    }
    if (!quick) {
        generate(input, size * 10, 'z', 1000);
        run(program, input, false, expected);
        std::vector<double> times;
        long peak = 0;
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            const Measure m = run(ours_command, input, false, ours_out);
            ok = ok && m.exit_status == 0 && same_lines(ours_out, expected);
            times.push_back(m.seconds);
            peak = std::max(peak, m.peak_kib);
        }
        same = same && ok;
        std::printf("%ld characters from a file under Wine (median of 3): %.3f s, peak %.1f MiB; "
                    "report %s the native one\n",
                    size * 10, median(times), mib(peak), ok ? "the same as" : "DIFFERENT from");
        std::ofstream(input) << "1000000000\nabcdefghij";
        const Measure m = run(ours_command, input, true, ours_out);
        std::printf("count 1000000000 with 10 characters piped under Wine: exit %d in %.3f s, "
                    "peak %.1f MiB\n",
                    m.exit_status, m.seconds, mib(m.peak_kib));
    }
    for (const std::string& path : {input, timed_out}) {
        std::remove(path.c_str());
    }
    run_wine_tool({windows.server, "-k"});
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    long size = 100000000;
    int pairs = 5;
    bool quick = false;
    Windows windows;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            size = std::atol(argv[++i]);
        } else if (arg == "--pairs" && i + 1 < argc) {
            pairs = std::atoi(argv[++i]);
        } else if (arg == "--quick") {
            quick = true;
        } else if (arg == "--windows" && i + 4 < argc) {
            windows.wine = argv[i + 1];
            windows.server = argv[i + 2];
            windows.program = argv[i + 3];
            windows.baseline = argv[i + 4];
            i += 4;
        } else if (arg == "--windows-empty" && i + 1 < argc) {
            windows.empty = argv[++i];
        } else if (arg == "--windows-floor" && i + 1 < argc) {
            windows.floor = argv[++i];
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.size() != 6 || size < 1000 || pairs < 1) {
        std::fprintf(stderr, "usage: charsearch_bench [--size N>=1000] [--pairs K] [--quick] "
                             "[--windows WINE WINESERVER PROGRAM.EXE BASELINE.EXE] "
                             "[--windows-empty EMPTY.EXE] [--windows-floor FLOOR.EXE] "
                             "LAUNCHER FLOOR EMPTY PROGRAM BASELINE WORKDIR\n");
        return 2;
    }
    // Each figure shows as soon as it is known.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    launcher = paths[0];
    const std::string& floor = paths[1];
    const std::string& empty = paths[2];
    const std::string& program = paths[3];
    const std::string& baseline = paths[4];
    const std::string& dir = paths[5];

    const auto [tiny_file, tiny_pipe] = show_tiny(program, baseline, empty, dir, quick ? 5 : 301);
    bool same = true;
    Result results[2][2]; // [many][piped]
    for (const bool dense : {false, true}) {
        const std::string input = dir + (dense ? "/many.in" : "/few.in");
        generate(input, size, dense ? 'e' : 'z', dense ? 0 : 1000);
        for (const bool piped : {false, true}) {
            results[dense][piped] = compare_pairs({dense ? "many" : "few", input, piped, size},
                                                  program, baseline, floor, dir, pairs);
            same = results[dense][piped].same && same;
        }
        std::remove(input.c_str());
    }
    // Dense reports, on half as many characters: with a line for every
    // character, the report is still 23 times the input.
    double over_one[3] = {};
    const long every[3] = {4, 2, 1};
    for (int i = 0; i < 3; ++i) {
        over_one[i] = show_dense(program, baseline, floor, dir, size / 2, every[i], pairs);
        same = over_one[i] >= 0 && same;
    }
    same = show_long_white_space(program, floor, dir, size * 10) && same;
    double billion = 0;
    if (!quick) {
        billion = show_billion(program, floor, dir, size);
        show_growth(program, dir, size);
        show_lying_count(program, dir);
    }
    std::printf("summary, medians:\n");
    std::printf("      tiny over the empty static program: %.2f from a file, %.2f through a pipe\n",
                tiny_file, tiny_pipe);
    for (const bool piped : {false, true}) {
        std::printf("      %s over the floor: few %.2f, many %.2f\n",
                    piped ? "through a pipe" : "from a file", results[0][piped].floor_ratio,
                    results[1][piped].floor_ratio);
    }
    std::printf("      many from a file over few from a file: %.2f\n",
                results[1][0].seconds / results[0][0].seconds);
    if (!quick) {
        std::printf("      %ld characters from a file over the floor: %.2f\n", size * 10, billion);
    }
    std::printf("      dense from a file, the default threads over 1 thread: a match in 4 %.2f, "
                "in 2 %.2f, in every character %.2f\n",
                over_one[0], over_one[1], over_one[2]);
    if (!windows.wine.empty()) {
        same = compare_under_wine(windows, program, dir, size, pairs, quick) && same;
    }
    for (const char* name :
         {"charsearch.out", "expected.out", "growth.in", "lying.in", "lying.out"}) {
        std::remove((dir + "/" + name).c_str());
    }
    return same ? 0 : 1;
}

// Runs charsearch and the straightforward baseline side by side on large
// generated inputs and prints how their wall time and peak memory compare.
//
//   charsearch_bench [--size N] [--pairs K] [--quick] PROGRAM BASELINE WORKDIR
//
// --quick leaves out the growth and lying-count figures. Exits 1 when the
// two programs' outputs differ, and never judges a time.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Measure
{
    double seconds = 0;
    long peak_kib = 0;
    int exit_status = -1;
};

Measure run(const std::string& program, const std::string& input, const std::string& output)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peak_kib = usage.ru_maxrss;
    m.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m;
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

bool compare_pairs(const char* name, const std::string& input, const std::string& program,
                   const std::string& baseline, const std::string& dir, int pairs, long size)
{
    const std::string ours_out = dir + "/charsearch.out";
    const std::string theirs_out = dir + "/baseline.out";
    // A first run of each warms the page cache and checks the outputs.
    run(program, input, ours_out);
    run(baseline, input, theirs_out);
    const std::string expected = dir + "/expected.out";
    std::rename(theirs_out.c_str(), expected.c_str());
    bool same = same_contents(ours_out, expected);

    std::vector<double> ratios, ours, theirs;
    long ours_peak = 0, theirs_peak = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        Measure a, b;
        if (pair % 2 == 0) {
            a = run(program, input, ours_out);
            b = run(baseline, input, theirs_out);
        } else {
            b = run(baseline, input, theirs_out);
            a = run(program, input, ours_out);
        }
        same = same && a.exit_status == 0 && b.exit_status == 0 &&
               same_contents(ours_out, expected) && same_contents(theirs_out, expected);
        ratios.push_back(b.seconds / a.seconds);
        ours.push_back(a.seconds);
        theirs.push_back(b.seconds);
        ours_peak = std::max(ours_peak, a.peak_kib);
        theirs_peak = std::max(theirs_peak, b.peak_kib);
    }
    const long lines = count_lines(expected) - 1;
    const double bound_mib = static_cast<double>(size) / (1 << 20) + 8;
    std::printf("%-5s %ld characters, %ld report lines, %d pairs\n", name, size, lines, pairs);
    std::printf("      charsearch %8.3f s  peak %7.1f MiB (bound %.1f MiB: %s)\n", median(ours),
                ours_peak / 1024.0, bound_mib, ours_peak / 1024.0 <= bound_mib ? "within" : "OVER");
    std::printf("      baseline   %8.3f s  peak %7.1f MiB\n", median(theirs), theirs_peak / 1024.0);
    std::printf("      median ratio %.1f times faster; outputs %s\n", median(ratios),
                same ? "identical" : "DIFFER");
    return same;
}

void show_growth(const std::string& program, const std::string& dir, long largest)
{
    std::printf("growth (charsearch, few matches, median of 3):\n");
    for (long size = largest / 100; size <= largest; size *= 10) {
        const std::string input = dir + "/growth.in";
        generate(input, size, 'z', 1000);
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            times.push_back(run(program, input, dir + "/growth.out").seconds);
        }
        std::printf("      %10ld characters %8.4f s  %5.2f ns per character\n", size, median(times),
                    median(times) * 1e9 / static_cast<double>(size));
    }
}

void show_lying_count(const std::string& program, const std::string& dir)
{
    const std::string input = dir + "/lying.in";
    std::ofstream(input) << "2147483647\nabcdefghij";
    const Measure m = run(program, input, dir + "/lying.out");
    std::printf("lying count 2147483647 with 10 characters: exit %d in %.4f s, peak %.1f MiB\n",
                m.exit_status, m.seconds, m.peak_kib / 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    long size = 100000000;
    int pairs = 5;
    bool quick = false;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc) {
            size = std::atol(argv[++i]);
        } else if (arg == "--pairs" && i + 1 < argc) {
            pairs = std::atoi(argv[++i]);
        } else if (arg == "--quick") {
            quick = true;
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.size() != 3 || size < 1000 || pairs < 1) {
        std::fprintf(stderr, "usage: charsearch_bench [--size N>=1000] [--pairs K] [--quick] "
                             "PROGRAM BASELINE WORKDIR\n");
        return 2;
    }
    const std::string& program = paths[0];
    const std::string& baseline = paths[1];
    const std::string& dir = paths[2];

    bool same = true;
    const std::string few = dir + "/few.in";
    generate(few, size, 'z', 1000);
    same = compare_pairs("few", few, program, baseline, dir, pairs, size) && same;
    std::remove(few.c_str());
    const std::string many = dir + "/many.in";
    generate(many, size, 'e', 0);
    same = compare_pairs("many", many, program, baseline, dir, pairs, size) && same;
    std::remove(many.c_str());
    if (!quick) {
        show_growth(program, dir, size);
        show_lying_count(program, dir);
    }
    for (const char* name :
         {"charsearch.out", "baseline.out", "growth.in", "growth.out", "lying.in", "lying.out"}) {
        std::remove((dir + "/" + name).c_str());
    }
    return same ? 0 : 1;
}

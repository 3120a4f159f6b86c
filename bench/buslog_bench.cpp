// Writes a synthetic logger file of N frames (classic CAN and CAN FD mixed),
// plain and DZ-compressed, converts each with the built converter and prints
// frames per second and the converter's peak memory against the input size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/logger_file_writer.h"

namespace {

namespace fs = std::filesystem;

// Three classic frames, then one CAN FD frame with 64 bytes; 10 kHz.
fixture::LogFrame FrameAt(uint64_t i) {
    fixture::LogFrame f;
    f.time = (double)i * 1e-4;
    f.bus = (uint8_t)(1 + (i & 1));
    f.id = (uint32_t)(0x100 + (i * 7) % 0x600);
    f.ide = (i % 16) == 5;
    if (f.ide) f.id |= 0x18000000u;
    f.edl = (i % 4) == 3;
    f.brs = f.edl;
    f.dlc = f.edl ? 15 : 8;
    f.data.resize(f.edl ? 64 : 8);
    for (size_t k = 0; k < f.data.size(); ++k) f.data[k] = (uint8_t)((i >> (k % 4 * 8)) + k);
    return f;
}

struct RunStats {
    double seconds = 0;
    long peak_kib = 0;
    int code = -1;
};

RunStats Convert(const fs::path& input, const fs::path& out_dir) {
    RunStats stats;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::string out = out_dir.string();
        std::string in = input.string();
        execl(VANDREL_BINARY, VANDREL_BINARY, "--verbosity=0", "-O", out.c_str(), in.c_str(),
              (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stats.peak_kib = usage.ru_maxrss;
    stats.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return stats;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::path(VANDREL_BENCH_DIR);
    fs::create_directories(dir);
    for (bool compressed : {false, true}) {
        fs::path input = dir / (compressed ? "bench_dz.mf4" : "bench_dt.mf4");
        fs::path out_dir = dir / "out";
        fs::remove_all(out_dir);
        fs::create_directories(out_dir);
        if (!fixture::WriteLargeLoggerFile(input.string(), frames, FrameAt, compressed)) {
            std::fprintf(stderr, "cannot write %s\n", input.c_str());
            return 1;
        }
        double input_mib = (double)fs::file_size(input) / (1024.0 * 1024.0);
        RunStats s = Convert(input, out_dir);
        double peak_mib = (double)s.peak_kib / 1024.0;
        std::printf("%-5s frames %llu  input %.1f MiB  exit %d  %.2f s  %.0f frames/s  "
                    "peak %.1f MiB (%.2f x input)\n",
                    compressed ? "DZ" : "DT", (unsigned long long)frames, input_mib, s.code,
                    s.seconds, (double)frames / s.seconds, peak_mib, peak_mib / input_mib);
        fs::remove(input);
        fs::remove_all(out_dir);
    }
    return 0;
}

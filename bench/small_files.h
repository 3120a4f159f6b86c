// The many-small-files run of the benchmark: 2,000 inputs of 500 frames in one folder, each
// converter converting the folder without and with deleting its inputs ("-d"), the inputs made
// again before each run that deletes them. Every trace is checked against the trace its
// frames must give, and after "-d" every input must be gone.
#pragma once

#include <filesystem>
#include <vector>

#include "bench/bench_convert.h"

// Prints the table of the runs; false when the inputs or references cannot be written.
bool RunSmallFiles(const std::filesystem::path& dir, const std::vector<Converter>& converters,
                   int runs, int cpu, double timeout);

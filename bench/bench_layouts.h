// The files the conversion benchmark converts: synthetic logger layouts written at any frame
// count (with, for the many-group layouts, the trace their frames must give), small hostile
// files, each of a fixed shape, and the inputs of the many-small-files run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct BenchLayout {
  const char* name;
  const char* description;
  // "" for the layouts run by default; else the name that selects the layout with its family.
  const char* family;
  std::function<bool(const std::string& path, uint64_t frames)> write;
  // Writes <dir>/<base>_CAN.trc, the trace of the layout's frames merged whole; null when the
  // layout has none.
  std::function<bool(const std::string& dir, const std::string& base, uint64_t frames)> reference;
  // Most CPU time against the family's first layout; 0 for none.
  double time_bound;
  // The frames of a layout of a fixed shape, written at this count only; 0 for the counts asked
  // for.
  uint64_t frames = 0;
};

const std::vector<BenchLayout>& BenchLayouts();

struct HostileFile {
  const char* name;
  const char* description;
  std::function<std::vector<uint8_t>()> build;
  uint64_t valid_frames;  // every frame a valid file holds; 0 for a hostile file
  double seconds;         // most time a run may take (besides 256 MiB plus the file's size)
};

const std::vector<HostileFile>& HostileFiles();

// Input `index` of the many-small-files run: frames index * frames on of the 4-group layout
// (`frames` a multiple of 4), so that each input has a trace of its own.
bool WriteSmallInput(const std::string& path, uint64_t index, uint64_t frames);
// Writes <dir>/<base>_CAN.trc, the trace of input `index`.
bool WriteSmallInputReference(const std::string& dir, const std::string& base, uint64_t index,
                              uint64_t frames);

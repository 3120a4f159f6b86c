// The example logger file shipped in examples/ is exactly what the fixture
// writer builds from the recipe below, so it can always be rebuilt: run this
// test with VANDREL_WRITE_EXAMPLE=1 to write it again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_run.h"
#include "support/logger_file_writer.h"

namespace {

using namespace cli_test;
using fixture::LogFrame;
using fixture::LogFrameKind;

LogFrame Frame(double time, uint8_t bus, uint32_t id, uint8_t dlc, std::vector<uint8_t> data) {
  LogFrame f;
  f.time = time;
  f.bus = bus;
  f.id = id;
  f.dlc = dlc;
  f.data = std::move(data);
  return f;
}

// A short drive: engine and body messages on bus 1, a CAN FD sensor on bus 2
// with bit-rate switching, a remote request, and LIN frames of a door module.
fixture::LoggerRecipe ExampleRecipe() {
  std::vector<LogFrame> can;
  for (int i = 0; i < 6; ++i) {
    const uint8_t k = (uint8_t)i;
    can.push_back(Frame(0.010 * i, 1, 0x0C8, 8, {0x10, k, 0x00, 0x7D, 0x20, 0x4E, 0x00, k}));
    LogFrame body = Frame(0.010 * i + 0.004, 1, 0x18FEF100, 8,
                          {0xFF, 0xFF, (uint8_t)(0x30 + k), 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    body.ide = true;
    can.push_back(body);
    std::vector<uint8_t> fd(16);
    for (size_t b = 0; b < fd.size(); ++b) fd[b] = (uint8_t)(b * 16 + k);
    LogFrame sensor = Frame(0.010 * i + 0.007, 2, 0x310, 10, fd);
    sensor.edl = sensor.brs = true;
    can.push_back(sensor);
  }
  LogFrame command = Frame(0.052, 1, 0x7E0, 8, {0x02, 0x01, 0x0D, 0, 0, 0, 0, 0});
  command.dir = true;
  can.push_back(command);

  LogFrame request = Frame(0.025, 1, 0x3A0, 4, {});
  request.dir = true;
  std::vector<LogFrame> lin;
  for (int i = 0; i < 3; ++i) {
    LogFrame f = Frame(0.020 * i + 0.002, 1, 0x23, 0, {0x01, (uint8_t)i, 0x00, 0x80});
    f.received = 4;
    lin.push_back(f);
  }

  fixture::LoggerRecipe recipe;
  recipe.serial = "0001E240";
  recipe.session = "12";
  recipe.split = "1";
  recipe.data_groups.push_back({0, {{LogFrameKind::CanData, can}}, fixture::Storage::Dt});
  recipe.data_groups.push_back(
      {1, {{LogFrameKind::CanRemote, {request}}, {LogFrameKind::Lin, lin}}, fixture::Storage::Dt});
  return recipe;
}

TEST(BusLogExample, ShippedFileIsTheWritersOutput) {
  const std::vector<uint8_t> image = fixture::BuildLoggerImage(ExampleRecipe());
  const fs::path path = fs::path(VANDREL_SOURCE_DIR) / "examples" / "logger_can_lin.mf4";
  const char* write = std::getenv("VANDREL_WRITE_EXAMPLE");
  if (write != nullptr && *write != '\0') {
    ASSERT_TRUE(fixture::WriteImage(image, path.string()));
  }
  const std::string shipped = read_file(path);
  EXPECT_EQ(shipped, std::string(image.begin(), image.end()));
  EXPECT_LT(image.size(), 12u * 1024);
}

}  // namespace

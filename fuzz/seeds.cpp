// Writes the seed corpora of the fuzz targets, built with the byte-level fixture writers of the
// tests: `fuzz_seeds DIR` fills DIR/<target>/ for every target.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "seed_mdf.h"
#include "seed_password.h"
#include "support/container_writer.h"
#include "support/logger_file_writer.h"
#include "support/mdf3_writer.h"
#include "support/mdf4_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Every seed is built with the test fixture writers.
using namespace fixture;

// brs always follows edl, so a frame has both flags or neither.
LogFrame Frame(double time, uint32_t id, uint8_t dlc, Bytes data, bool ide = false,
               bool edl = false) {
  LogFrame f;
  f.time = time;
  f.id = id;
  f.dlc = dlc;
  f.data = std::move(data);
  f.ide = ide;
  f.edl = edl;
  f.brs = edl;
  return f;
}

// Three classic frames: a standard id, an extended id flagged with ide, and an empty frame. The
// fourth, with edl set and 12 bytes behind a dlc of 9, is added only when with_fd is true.
std::vector<LogFrame> CanFrames(bool with_fd) {
  std::vector<LogFrame> frames = {
      Frame(0.000, 0x123, 4, {0x11, 0x22, 0x33, 0x44}),
      Frame(0.001, 0x18FEF100, 2, {0x55, 0x66}, true),
      Frame(0.002, 0x7FF, 0, {}),
  };
  if (with_fd) frames.push_back(Frame(0.003, 0x100, 9, Bytes(12, 0x30), false, true));
  return frames;
}

// The frame with edl set is left out only for Payload::Record. record_id_size defaults to 0, and
// only vlsd_group passes 1.
LoggerRecipe OneGroup(Storage storage, Payload payload, uint8_t record_id_size = 0) {
  LoggerRecipe logger;
  LogGroup can{LogFrameKind::CanData, CanFrames(payload != Payload::Record), payload};
  logger.data_groups.push_back({record_id_size, {can}, storage});
  return logger;
}

// Every kind of group in one data group with one-byte record ids.
LoggerRecipe Mixed(Storage storage) {
  // The first data group has one-byte record ids because it mixes four frame kinds. The sensor
  // sits in a second data group of its own with no record id, always stored as Dt whatever storage
  // is asked for.
  LoggerRecipe logger;
  LogFrame remote = Frame(0.0015, 0x321, 2, {});
  LogFrame error = Frame(0.0025, 0x0, 0, {});
  error.error_type = 2;
  LogFrame lin = Frame(0.0035, 0x21, 2, {0xA1, 0xB2});
  lin.received = 2;
  LogFrame sensor;
  sensor.time = 0.004;
  sensor.value = 42;
  logger.data_groups.push_back({1,
                                {{LogFrameKind::CanData, CanFrames(true)},
                                 {LogFrameKind::CanRemote, {remote}},
                                 {LogFrameKind::CanError, {error}},
                                 {LogFrameKind::Lin, {lin}}},
                                storage});
  logger.data_groups.push_back({0, {{LogFrameKind::Sensor, {sensor}}}, Storage::Dt});
  return logger;
}

// A logger file with attachments, a channel hierarchy, an event, a sample reduction and a
// channel array.
Bytes WithAuxiliaryBlocks() {
  Bytes image = fixture::BuildLoggerImage(Mixed(Storage::Dt));
  fixture::AddAuxiliaryBlocks(image, 64);
  return image;
}

// main looks up "minimal", "mixed_dt", "mixed_dl" and "logger_conversions" by name, so renaming
// these entries makes fuzz_seeds exit with status 2.
std::vector<std::pair<std::string, Bytes>> LoggerFiles() {
  LoggerRecipe unfinalized = OneGroup(Storage::Dt, Payload::Record);
  unfinalized.unfinalized = true;
  LoggerRecipe version_420 = Mixed(Storage::Dt);
  version_420.version = 420;
  return {
      {"minimal", fixture::BuildLoggerFile().writer.Image()},
      {"mixed_dt", fixture::BuildLoggerImage(Mixed(Storage::Dt))},
      {"mixed_dl", fixture::BuildLoggerImage(Mixed(Storage::DtList))},
      {"mixed_dz", fixture::BuildLoggerImage(Mixed(Storage::Dz))},
      {"mixed_hl", fixture::BuildLoggerImage(Mixed(Storage::HlOverDl))},
      {"mixed_420", fixture::BuildLoggerImage(version_420)},
      {"transposed", fixture::BuildLoggerImage(OneGroup(Storage::DzTransposed, Payload::Record))},
      {"signal_data", fixture::BuildLoggerImage(OneGroup(Storage::Dt, Payload::SignalData))},
      {"vlsd_group", fixture::BuildLoggerImage(OneGroup(Storage::Dt, Payload::VlsdGroup, 1))},
      {"unfinalized", fixture::BuildLoggerImage(unfinalized)},
      {"auxiliary", WithAuxiliaryBlocks()},
      {"conversions", seeds::Mdf4Conversions()},
      {"logger_conversions", seeds::LoggerWithConversions()},
  };
}

// Linear search that returns the first seed with the name. An unknown name prints a message and
// ends the process with status 2 instead of returning.
const Bytes& Named(const std::vector<std::pair<std::string, Bytes>>& seeds,
                   const std::string& name) {
  for (const auto& seed : seeds)
    if (seed.first == name) return seed.second;
  fprintf(stderr, "fuzz_seeds: no seed named %s\n", name.c_str());
  exit(2);
}

std::vector<std::pair<std::string, Bytes>> Mdf3Files() {
  return {
      {"mdf3_little", fixture::BuildMdf3Sample(false).image},
      {"mdf3_big", fixture::BuildMdf3Sample(true).image},
      {"mdf3_conversions_little", seeds::Mdf3Conversions(false)},
      {"mdf3_conversions_big", seeds::Mdf3Conversions(true)},
  };
}

Bytes Encrypted(const Bytes& payload) {
  testsupport::EncryptedOptions options;
  options.iterations = 10;  // cheap to derive: the runs go to decoding, not to the hash
  return testsupport::make_encrypted_container(payload, kSeedPassword, options);
}

// encrypted_compressed encrypts the already compressed container, so opening it takes both steps
// in turn.
std::vector<std::pair<std::string, Bytes>> Containers(const Bytes& payload) {
  testsupport::CompressedOptions no_crc;
  no_crc.crc_footer = false;
  testsupport::CompressedOptions small_window;
  small_window.window_bits = 8;
  small_window.lookahead_bits = 3;
  const Bytes compressed = testsupport::make_compressed_container(payload);
  return {
      {"compressed", compressed},
      {"compressed_no_crc", testsupport::make_compressed_container(payload, no_crc)},
      {"compressed_small_window", testsupport::make_compressed_container(payload, small_window)},
      {"encrypted", Encrypted(payload)},
      {"encrypted_compressed", Encrypted(compressed)},
  };
}

// Containers in containers: two levels of each order, three levels, and one level more than
// the converter unwraps.
std::vector<std::pair<std::string, Bytes>> NestedContainers(const Bytes& payload) {
  const Bytes compressed = testsupport::make_compressed_container(payload);
  Bytes too_deep = payload;
  // Seventeen rounds of compression, each wrapping the previous result.
  for (int level = 0; level < 17; ++level)
    too_deep = testsupport::make_compressed_container(too_deep);
  return {
      {"compressed_compressed", testsupport::make_compressed_container(compressed)},
      {"compressed_encrypted", testsupport::make_compressed_container(Encrypted(payload))},
      {"compressed_encrypted_compressed",
       testsupport::make_compressed_container(Encrypted(compressed))},
      {"nested_too_deep", too_deep},
  };
}

// The convert target picks its read buffer from the input's length: copies of a file with 2 to
// 14 bytes appended after its blocks reach every buffer size with the seed's trace format.
std::vector<std::pair<std::string, Bytes>> BufferSizes(
    const std::vector<std::pair<std::string, Bytes>>& files, const std::string& name) {
  // Padding by an even count keeps the length's parity and so the trace format, while it raises
  // size / 2 by 1 to 7. With the unpadded file the eight copies cover all eight buffer indexes: if
  // the file's size / 2 % 8 is 5, the pads give 6, 7, 0, 1, 2, 3 and 4.
  const Bytes& file = Named(files, name);
  std::vector<std::pair<std::string, Bytes>> seeds;
  for (size_t extra = 2; extra <= 14; extra += 2) {
    Bytes padded = file;
    padded.resize(file.size() + extra, 0);
    seeds.emplace_back(name + "_pad" + std::to_string(extra), padded);
  }
  return seeds;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// NUL-separated parts after a first byte.
Bytes Joined(uint8_t first, const std::vector<std::string>& parts) {
  // The first byte is stored as is, with NULs only between parts and none at the end, so the last
  // part runs to the end of the input.
  Bytes bytes{first};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) bytes.push_back(0);
    bytes.insert(bytes.end(), parts[i].begin(), parts[i].end());
  }
  return bytes;
}

std::vector<std::pair<std::string, Bytes>> XmlTexts() {
  return {
      {"header", Text(fixture::LoggerHeaderComment("0000ABCD", "3", "7"))},
      {"history", Text(fixture::FileHistoryComment(VANDREL_LOGGER_ID, "vendor"))},
      {"plain", Text("a plain comment")},
      {"channel",
       Text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CNcomment><TX>speed &amp; more</TX>"
            "<names><name "
            "xml:lang=\"en\">Speed</name></names><unit_spec><unit>km/h</unit></unit_spec>"
            "<formula><syntax>X * 2</syntax></formula><linker_name>v</linker_name>"
            "<common_properties><e name=\"a\" type=\"integer\">1</e>"
            "<tree name=\"t\"><e name=\"b\" ro=\"true\">x</e><list "
            "name=\"l\"><li>1</li></list></tree>"
            "</common_properties></CNcomment>")},
      {"constants",
       Text("<HDcomment><TX>t</TX><constants><const name=\"PI\">3.14</const></constants>"
            "<UNIT-SPEC><HW/></UNIT-SPEC><![CDATA[x]]></HDcomment>")},
      {"units", Text(seeds::ListedComment())},
  };
}

// The first byte is the rexp target's flag byte, and the parts are pattern, text and template in
// that order.
std::vector<std::pair<std::string, Bytes>> Expressions() {
  return {
      {"literal", Joined(0, {"serial", "the serial number", "[$0]"})},
      {"classes", Joined(2, {"^([[:alpha:]]+)\\s*=\\s*(\\d+)$", "Key = 42", "$2;$1"})},
      {"unicode", Joined(1, {"\\p{Lu}\\w*|\\x{e9}+", "Ébc éé", "<$0>"})},
      {"groups", Joined(0x64, {"(a|b)*(?i)C\\b.", "abbac c\nd", "$1"})},
      {"quoted", Joined(0x24, {"\\Q.*\\E|\\A[^\\]x-z]+\\z", "ab.*", "$$"})},
      {"passwords", Joined(0, {"\"([0-9A-Fa-f]+|default)\"\\s*:\\s*\"([^\"]*)\"",
                               "{\"default\": \"x\", \"0000ABCD\": \"y\"}", ""})},
  };
}

std::vector<std::pair<std::string, Bytes>> CommandLines() {
  return {
      {"convert", Joined(0, {"-O", "/tmp", "-f", "version1", "--verbosity=3", "in.mf4"})},
      {"flags", Joined(0, {"-dX", "--non-interactive", "-b", "0x10KB", "a.mf4", "b.mf4"})},
      {"help", Joined(0, {"--help"})},
      {"bad", Joined(0, {"--trace-format", "v3", "--buffer", "12GB", "--unknown", "-q"})},
      {"scan", Joined(1, {"ab:c::", "-a", "-bvalue", "-c", "--verb", "x", "--", "-a"})},
      {"scan_long_only",
       Joined(3, {":W;x", "-help", "-buffer=1", "-he", "-x", "-W", "verbosity=2"})},
  };
}

// "00c0ffee" and "DEFAULT" would fail the passwords target's key check if stored as written.
// "broken" has an unclosed string and a missing colon, and "repeated" names "default" twice.
std::vector<std::pair<std::string, Bytes>> PasswordFiles() {
  return {
      {"pairs", Text("{\n  \"default\": \"secret\",\n  \"0000ABCD\": \"fuzz-password\",\n"
                     "  \"00c0ffee\": \"lower case key\"\n}\n")},
      {"escapes", Text("{\"1234ABCD\": \"a \\\"quoted\\\" word\\\\\", \"\": \"empty key\",\n"
                       "\"default\":\"\"}")},
      {"repeated", Text("\"default\": \"first\"\n\"default\": \"second\"\n"
                        "\"ABC\" : \"x\" ,\r\n\"DEFAULT\": \"not a key\"\n")},
      {"broken", Text("\"0000ABCD\": \"no end\n\"default\" \"no colon\"\n")},
  };
}

// Reports false when the file cannot be opened or the write fails, since both leave the stream
// failed.
bool WriteSeed(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  return (bool)out;
}

bool WriteCorpus(const std::filesystem::path& dir,
                 const std::vector<std::pair<std::string, Bytes>>& seeds) {
  // create_directories throws on failure rather than returning false, and an existing directory is
  // not an error.
  std::filesystem::create_directories(dir);
  // Stops at the first seed that cannot be written, so later seeds of that corpus are not written.
  for (const auto& [name, bytes] : seeds)
    if (!WriteSeed(dir, name, bytes)) return false;
  return true;
}

template <typename T>
void Append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const auto loggers = LoggerFiles();
  const auto mdf3 = Mdf3Files();

  // The convert corpus is the logger files, containers around "minimal", nested containers around
  // "mixed_dt", the MDF 3 files, and padded copies of "mixed_dl" and "logger_conversions".
  auto convert = loggers;
  Append(convert, Containers(Named(loggers, "minimal")));
  Append(convert, NestedContainers(Named(loggers, "mixed_dt")));
  Append(convert, mdf3);
  Append(convert, BufferSizes(loggers, "mixed_dl"));
  Append(convert, BufferSizes(loggers, "logger_conversions"));
  auto mdf = loggers;
  Append(mdf, mdf3);

  const Bytes payload = testsupport::sample_payload(300);
  // The container corpus wraps a plain sample payload instead of an MDF file, so the openers are
  // fed bytes with no MDF structure.
  auto containers = Containers(payload);
  Append(containers, NestedContainers(payload));

  // The && chain stops at the first corpus that fails, so the corpora after it are not written.
  bool ok = WriteCorpus(root / "convert", convert) && WriteCorpus(root / "mdf_reader", mdf) &&
            WriteCorpus(root / "container", containers) && WriteCorpus(root / "xml", XmlTexts()) &&
            WriteCorpus(root / "rexp", Expressions()) &&
            WriteCorpus(root / "args", CommandLines()) &&
            WriteCorpus(root / "passwords", PasswordFiles());
  if (!ok) fprintf(stderr, "%s: could not write the seeds below %s\n", argv[0], argv[1]);
  return ok ? 0 : 1;
}

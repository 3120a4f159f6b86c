/*
 * Tests the behaviour MdfFile and IHeader supply on top of their pure virtual members: version
 * numbers parsed from the Version text, the short name fixed by the first non-empty path, and the
 * defaults of the optional header setters and factories. VersionFile and BareHeader give every
 * pure member an empty answer, so only the base-class code is exercised. Log lines are collected
 * through fixture::MdfLogCapture to count parse errors.
 */
#include "mdf/mdffile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "support/mdf_log_capture.h"

namespace {

// A file object that only answers its version text.
class VersionFile : public mdf::MdfFile {
 public:
  // The only state: the text Version returns, which the base class parses.
  explicit VersionFile(std::string version) : version_(std::move(version)) {}
  void Attachments(std::vector<mdf::IAttachment*>&) const override {}
  void DataGroups(std::vector<mdf::IDataGroup*>&) const override {}
  std::string Version() const override { return version_; }
  void MinorVersion(int) override {}
  void ProgramId(const std::string&) override {}
  std::string ProgramId() const override { return {}; }
  mdf::IHeader* Header() const override { return nullptr; }
  mdf::IDataGroup* CreateDataGroup() override { return nullptr; }
  bool IsMdf4() const override { return true; }
  void ReadHeader(std::streambuf&) override {}
  void ReadMeasurementInfo(std::streambuf&) override {}
  void ReadEverythingButData(std::streambuf&) override {}
  bool Write(std::streambuf&) override { return false; }
  void IsFinalized(bool, std::streambuf&, uint16_t, uint16_t) override {}
  bool IsFinalized(uint16_t&, uint16_t&) const override { return true; }
  mdf::IDataGroup* FindParentDataGroup(const mdf::IBlock&) const override { return nullptr; }
  using mdf::MdfFile::MinorVersion;

 private:
  std::string version_;
};

TEST(MdfFile, VersionNumbers) {
  struct Case {
    const char* text;
    int main;
    int minor;
    size_t errors;
  };
  // Main and minor numbers come from the text on each side of the dot. "4." gives minor 0 with one
  // logged error, and an empty text gives 0 and 0 with two errors.
  const Case cases[] = {{"4.20", 4, 20, 0}, {"4.11", 4, 11, 0}, {"3.30", 3, 30, 0},
                        {"4.1", 4, 1, 0},   {"4.", 4, 0, 1},    {"", 0, 0, 2}};
  for (const auto& c : cases) {
    // A new capture for each case keeps each case's error count separate.
    const fixture::MdfLogCapture log;
    const VersionFile file(c.text);
    EXPECT_EQ(file.MainVersion(), c.main) << c.text;
    EXPECT_EQ(file.MinorVersion(), c.minor) << c.text;
    EXPECT_EQ(log.lines.size(), c.errors) << c.text;
  }
  // The base class defaults create no attachment and do not report a successful finalize.
  EXPECT_EQ(VersionFile("4.20").CreateAttachment(), nullptr);
  EXPECT_FALSE(VersionFile("4.20").FinalizeSucceeded());
}

TEST(MdfFile, ShortNameComesFromTheFirstPath) {
  VersionFile file("4.20");
  // An empty path leaves the name empty and does not fix it.
  file.FileName("");
  EXPECT_EQ(file.Name(), "");
  file.FileName("/data/run7.mf4");
  // The name is the path's file stem, with folder and extension removed.
  EXPECT_EQ(file.Name(), "run7");
  file.FileName("/data/other.mf4");
  // Once a name exists, later paths change FileName only.
  EXPECT_EQ(file.Name(), "run7");
  EXPECT_EQ(file.FileName(), "/data/other.mf4");
}

// A header that implements only what every header must.
class BareHeader : public mdf::IHeader {
 public:
  int64_t FilePosition() const override { return 0; }
  std::string BlockType() const override { return "HD"; }
  void Author(const std::string&) override {}
  std::string Author() const override { return {}; }
  void Department(const std::string&) override {}
  std::string Department() const override { return {}; }
  void Project(const std::string&) override {}
  std::string Project() const override { return {}; }
  void Subject(const std::string&) override {}
  std::string Subject() const override { return {}; }
  void Description(const std::string&) override {}
  std::string Description() const override { return {}; }
  void StartTime(uint64_t) override {}
  void StartTime(const mdf::ITimestamp&) override {}
  uint64_t StartTime() const override { return 0; }
  const mdf::IMdfTimestamp* StartTimestamp() const override { return nullptr; }
  mdf::IDataGroup* CreateDataGroup() override { return nullptr; }
  std::vector<mdf::IDataGroup*> DataGroups() const override { return {}; }
  mdf::IDataGroup* LastDataGroup() const override { return nullptr; }
};

TEST(IHeader, DefaultsIgnoreSettersAndCreateNothing) {
  BareHeader header;
  // Every setter below is a base-class default that stores nothing, so each getter must still
  // return its empty value or no value.
  header.MeasurementUuid("1234");
  header.RecorderUuid("5678");
  header.RecorderFileIndex(7);
  header.StartAngle(1.5);
  header.StartDistance(2.5);
  EXPECT_EQ(header.MeasurementUuid(), "");
  EXPECT_EQ(header.RecorderUuid(), "");
  EXPECT_EQ(header.RecorderFileIndex(), 0);
  EXPECT_FALSE(header.StartAngle().has_value());
  EXPECT_FALSE(header.StartDistance().has_value());
  // The default factories create nothing and the default lists are empty.
  EXPECT_EQ(header.CreateMetaData(), nullptr);
  EXPECT_EQ(header.CreateAttachment(), nullptr);
  EXPECT_EQ(header.CreateFileHistory(), nullptr);
  EXPECT_EQ(header.CreateEvent(), nullptr);
  EXPECT_EQ(header.CreateChannelHierarchy(), nullptr);
  EXPECT_TRUE(header.Attachments().empty());
  EXPECT_TRUE(header.FileHistories().empty());
  EXPECT_TRUE(header.Events().empty());
  EXPECT_TRUE(header.ChannelHierarchies().empty());
}

}  // namespace

// Channel observers: the value type the factory picks, what each instance stores and gives
// back, VLSD values from signal data and from VLSD groups, and physical values.
#include "channelobserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelobserver.h"
#include "mdf/mdfreader.h"
#include "record_fixture.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf4_writer.h"
#include "support/mdf_log_capture.h"
#include "support/memory_streambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::ConversionType;
using mdf::IChannel;
using mdf::IChannelGroup;
using mdf::IChannelObserver;
using mdf::detail::ChannelObserver;
using mdf::detail::Dg4Block;
using records_fixture::Bytes;
using records_fixture::Concat;
using records_fixture::Record;
using records_fixture::VlsdRecord;

// True when the observer is a ChannelObserver of exactly value type T, checked with dynamic_cast;
// a null observer gives false.
template <typename T>
bool Is(const IChannelObserver* observer) {
  return dynamic_cast<const ChannelObserver<T>*>(observer) != nullptr;
}

// Turns an observer into the name of its value type so the factory table can compare names. A null
// pointer gives "none", and a value type not listed here gives "?".
std::string TypeName(const IChannelObserver* observer) {
  if (observer == nullptr) return "none";
  if (Is<uint8_t>(observer)) return "uint8";
  if (Is<uint16_t>(observer)) return "uint16";
  if (Is<uint32_t>(observer)) return "uint32";
  if (Is<uint64_t>(observer)) return "uint64";
  if (Is<int8_t>(observer)) return "int8";
  if (Is<int16_t>(observer)) return "int16";
  if (Is<int32_t>(observer)) return "int32";
  if (Is<int64_t>(observer)) return "int64";
  if (Is<float>(observer)) return "float";
  if (Is<double>(observer)) return "double";
  if (Is<std::string>(observer)) return "string";
  if (Is<Bytes>(observer)) return "bytes";
  return "?";
}

// Value positions an observer's lists hold, whatever its value type.
template <typename... T>
uint64_t PositionsHeldAs(const IChannelObserver& observer) {
  // The fold adds PositionsHeld from each listed ChannelObserver<T> the observer is, and 0 for
  // every other type, so an observer of an unlisted type yields 0.
  uint64_t held = 0;
  ((held +=
    Is<T>(&observer) ? dynamic_cast<const ChannelObserver<T>&>(observer).PositionsHeld() : 0),
   ...);
  return held;
}

uint64_t PositionsHeld(const IChannelObserver& observer) {
  // Lists the same twelve value types as TypeName, so each type the factory table can produce is
  // counted.
  return PositionsHeldAs<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t,
                         float, double, std::string, Bytes>(observer);
}

// One data group with one channel group of `samples` samples.
struct ObservedGroup : ::testing::Test {
  // Each call appends one more channel to the one shared group, so a later
  // MakeDataGroupChannelObservers sees every channel a test has added. The byte offset defaults to
  // 0, so channels in one test read the same record bytes.
  IChannel& AddChannel(uint8_t data_type, uint32_t bits, uint32_t byte_offset = 0,
                       ChannelType type = ChannelType::FixedLength) {
    IChannel& channel = *group.CreateChannel();
    channel.DataType(static_cast<ChannelDataType>(data_type));
    channel.BitCount(bits);
    channel.ByteOffset(byte_offset);
    channel.Type(type);
    return channel;
  }
  // Sets the group's sample count; the tests below rely on it to bound which sample positions an
  // observer keeps.
  void Samples(uint64_t count) { group.NofSamples(count); }

  // dg must be declared before group, because group's initialiser calls CreateChannelGroup on dg;
  // with the order swapped, group would bind into a block not yet constructed.
  Dg4Block dg;
  IChannelGroup& group = *dg.CreateChannelGroup();
};

// Each case adds a channel and checks which ChannelObserver<T> the factory builds from data type,
// bit count and array size. For arrays the bits are shared among the values, e.g. 64 bits over 4
// values gives 16-bit elements.
TEST_F(ObservedGroup, FactoryPicksTheValueType) {
  struct Case {
    uint8_t data_type;
    uint32_t bits;
    uint64_t array_size;
    const char* type;
  } const cases[] = {
      {0, 8, 1, "uint8"},    {1, 16, 1, "uint16"}, {0, 32, 1, "uint32"}, {0, 24, 1, "uint64"},
      {0, 0, 1, "uint64"},   {2, 0, 1, "int8"},    {3, 16, 1, "int16"},  {2, 24, 1, "int32"},
      {2, 40, 1, "int64"},   {4, 16, 1, "float"},  {5, 32, 1, "float"},  {4, 64, 1, "double"},
      {0, 64, 4, "uint16"},  {2, 64, 4, "int16"},  {4, 64, 4, "float"},  {7, 64, 1, "string"},
      {9, 8, 1, "string"},   {10, 8, 1, "bytes"},  {12, 0, 1, "bytes"},  {13, 56, 1, "uint64"},
      {14, 48, 1, "uint64"}, {15, 64, 1, "none"},
  };
  // With no samples the group would give no observers at all, as the end of this test shows.
  Samples(2);
  for (const auto& c : cases) {
    IChannel& channel = AddChannel(c.data_type, c.bits);
    if (c.array_size > 1) channel.CreateChannelArray()->DimensionSizes({c.array_size});
    const auto observer = mdf::MakeChannelObserver(dg, group, channel);
    EXPECT_EQ(TypeName(observer.get()), c.type)
        << +c.data_type << " " << c.bits << " bits x" << c.array_size;
  }
  mdf::ObserverList all;
  mdf::MakeDataGroupChannelObservers(dg, all);
  // Each case added one channel, so the list has one entry per case in channel order.
  EXPECT_EQ(all.size(), std::size(cases));
  EXPECT_EQ(all.back(), nullptr) << "an empty entry keeps the channel's place";
  // With zero samples the group adds no entries, not even null ones.
  Samples(0);
  all.clear();
  mdf::MakeDataGroupChannelObservers(dg, all);
  EXPECT_TRUE(all.empty()) << "groups without samples are left out";
}

TEST_F(ObservedGroup, EveryInstanceGivesItsValuesBackInEveryForm) {
  Samples(2);
  // Stores the record as sample 0 only, so position 1 stays unread for the checks at the end.
  auto stored = [&](uint8_t data_type, uint32_t bits, const Bytes& record) {
    auto observer = mdf::MakeChannelObserver(dg, group, AddChannel(data_type, bits));
    observer->OnSample(0, 0, record);
    return observer;
  };
  uint64_t u = 0;
  int64_t s = 0;
  double f = 0.0;
  std::string text;
  // Starts non-empty so the check below shows that SampleAsBytes clears the list for a channel
  // that is not a byte channel.
  Bytes bytes{1};

  const auto letter = stored(0, 8, {65});
  EXPECT_TRUE(letter->SampleAsText(0, text, 0));
  EXPECT_EQ(text, "A") << "8-bit values read as one character";
  EXPECT_TRUE(letter->SampleAsUnsigned(0, u, 0));
  EXPECT_EQ(u, 65u);
  EXPECT_TRUE(letter->SampleAsBytes(0, bytes));
  EXPECT_TRUE(bytes.empty());

  // A signed 8-bit 0xFF is -1; read as unsigned it gives UINT64_MAX, so the sign is extended to 64
  // bits first.
  const auto minus_one = stored(2, 8, {0xFF});
  EXPECT_TRUE(minus_one->SampleAsUnsigned(0, u, 0));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_TRUE(minus_one->SampleAsSigned(0, s, 0));
  EXPECT_EQ(s, -1);
  EXPECT_TRUE(minus_one->SampleAsFloat(0, f, 0));
  EXPECT_EQ(f, -1.0);

  // Signed reads truncate 2.5 to 2, while the text form is short and switches to exponent notation
  // for 1e7.
  const auto real = stored(4, 64, {0, 0, 0, 0, 0, 0, 0x04, 0x40});  // 2.5
  real->OnSample(1, 0, {0, 0, 0, 0, 0xD0, 0x12, 0x63, 0x41});       // 1e7
  EXPECT_TRUE(real->SampleAsSigned(0, s, 0));
  EXPECT_EQ(s, 2);
  EXPECT_TRUE(real->SampleAsText(0, text, 0));
  EXPECT_EQ(text, "2.5");
  EXPECT_TRUE(real->SampleAsText(1, text, 0));
  EXPECT_EQ(text, "1e+07");

  // Byte values turn into uppercase hex, two digits per byte, and an unsigned read of them gives
  // 0.
  const auto blob = stored(10, 16, {0x0A, 0xFF});
  EXPECT_TRUE(blob->SampleAsText(0, text, 0));
  EXPECT_EQ(text, "0AFF");
  EXPECT_TRUE(blob->SampleAsUnsigned(0, u, 0));
  EXPECT_EQ(u, 0u);
  EXPECT_TRUE(blob->SampleAsBytes(0, bytes));
  EXPECT_EQ(bytes, (Bytes{0x0A, 0xFF}));

  // "12abc" gives its leading digits, 12. A text with no leading digit throws
  // std::invalid_argument instead of returning false.
  const auto digits = stored(7, 40, {'1', '2', 'a', 'b', 'c'});
  EXPECT_TRUE(digits->SampleAsUnsigned(0, u, 0));
  EXPECT_EQ(u, 12u);
  digits->OnSample(1, 0, {'a', 'b', 'c', 0, 0});
  EXPECT_THROW(digits->SampleAsUnsigned(1, u, 0), std::invalid_argument);

  // A position never stored returns false and resets the output, 0 for numbers and empty for text.
  EXPECT_FALSE(letter->SampleAsUnsigned(1, u, 0)) << "a sample never read";
  EXPECT_EQ(u, 0u);
  EXPECT_FALSE(letter->SampleAsText(5, text, 0));
  EXPECT_EQ(text, "");
}

TEST_F(ObservedGroup, ArraysVirtualChannelsAndForeignRecords) {
  // 301 samples let the counter below go past 255, so its 8-bit truncation shows.
  Samples(301);
  IChannel& array = AddChannel(0, 8);
  array.CreateChannelArray()->DimensionSizes({3});
  const auto values = mdf::MakeChannelObserver(dg, group, array);
  EXPECT_EQ(values->ArrayDimensions(), std::vector<uint64_t>{3});
  // Array values are kept flat: sample 2, value 1 sits at 2 x 3 + 1 = 7, which holds 8 from this
  // record.
  values->OnSample(2, 0, {7, 8, 9});
  double f = 0.0;
  EXPECT_TRUE(values->SampleAsFloat(2, f, 1));
  EXPECT_EQ(f, 8.0) << "position 2 x 3 + 1";
  EXPECT_EQ(values->NofSamples(), 3u);

  // The virtual master takes its value from the sample position, not from the record, so empty
  // records are enough.
  IChannel& counter = AddChannel(0, 8, 0, ChannelType::VirtualMaster);
  const auto number = mdf::MakeChannelObserver(dg, group, counter);
  auto text = std::make_unique<ChannelObserver<std::string>>(dg, group, counter);
  // Runs to 302 so that one record arrives past the 301 samples.
  for (uint64_t sample = 0; sample < 302; ++sample) {
    number->OnSample(sample, 0, {});
    text->OnSample(sample, 0, {});
    number->OnSample(sample, 9, {1});  // another group's record changes nothing
  }
  uint64_t u = 0;
  // 300 in 8 bits is 300 - 256 = 44. The string observer of the same channel keeps the full "300".
  EXPECT_TRUE(number->SampleAsUnsigned(300, u, 0));
  EXPECT_EQ(u, 44u) << "300 cut to 8 bits";
  std::string decimal;
  EXPECT_TRUE(text->SampleAsText(300, decimal, 0));
  EXPECT_EQ(decimal, "300");
  EXPECT_EQ(number->NofSamples(), 301u) << "records beyond the sample count are dropped";
  EXPECT_FALSE(number->SampleAsUnsigned(301, u, 0));
}

// The record holds one value of an array stored in channel-group or data-group templates, and
// never more values than it has bits: a file's array size costs nothing per sample.
TEST_F(ObservedGroup, ArraysTakeNoMoreValuesPerSampleThanTheRecordHolds) {
  Samples(3);
  struct Case {
    const char* name;
    uint8_t storage;
    uint64_t dimension;
    uint64_t values_per_sample;
    bool read;
  } const cases[] = {
      {"channel-group template", mdf::ArrayStorage::CgTemplate, 100000, 1, true},
      {"data-group template", mdf::ArrayStorage::DgTemplate, 100000, 1, true},
      {"two values in a record of two", mdf::ArrayStorage::CnTemplate, 2, 2, true},
      {"three values in a record of two", mdf::ArrayStorage::CnTemplate, 3, 3, false},
      {"2^40 values in a record of two", mdf::ArrayStorage::CnTemplate, uint64_t{1} << 40,
       uint64_t{1} << 40, false},
  };
  for (const auto& c : cases) {
    IChannel& channel = AddChannel(0, 8);
    mdf::IChannelArray* array = channel.CreateChannelArray();
    array->Storage(c.storage);
    array->DimensionSizes({c.dimension});
    const auto observer = mdf::MakeChannelObserver(dg, group, channel);
    // Channel-group and data-group templates count one value per sample whatever their dimension.
    // Channel templates report the full dimension even when the record cannot hold it.
    EXPECT_EQ(observer->ArraySize(), c.values_per_sample) << c.name;
    // Captures error-level log lines. A case that cannot be read logs exactly one line for its
    // three samples.
    fixture::MdfLogCapture log(mdf::MdfLogSeverity::Error);
    for (uint8_t sample = 0; sample < 3; ++sample) {
      // Each record has two bytes, 10 + sample and 20, so sample 2's first value is 12.
      observer->OnSample(sample, 0, {static_cast<uint8_t>(10 + sample), 20});
    }
    // Three samples of at most the two values a record holds.
    EXPECT_LE(PositionsHeld(*observer), 3 * std::min<uint64_t>(c.values_per_sample, 2)) << c.name;
    // When the dimension exceeds the values the record holds, no sample counts as read.
    EXPECT_EQ(observer->AllSamplesRead(), c.read) << c.name;
    EXPECT_EQ(log.Texts().size(), c.read ? 0u : 1u) << c.name;
    uint64_t value = 0;
    EXPECT_EQ(observer->SampleAsUnsigned(2, value, 0), c.read) << c.name;
    EXPECT_EQ(observer->IsSampleRead(2), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(value, 12u) << c.name;
    }
  }
}

TEST_F(ObservedGroup, PhysicalValuesThroughTheConversion) {
  Samples(1);
  IChannel& raw = AddChannel(0, 8);
  // Each call makes a fresh 8-bit unsigned channel and sets the parameters by index. The linear
  // case {10, 2} turns raw 5 into 10 + 2 x 5 = 20.
  auto convert = [&](ConversionType type, std::vector<double> parameters) -> IChannel& {
    IChannel& channel = AddChannel(0, 8);
    mdf::IChannelConversion* conversion = channel.CreateChannelConversion();
    conversion->Type(type);
    for (uint16_t i = 0; i < parameters.size(); ++i) conversion->Parameter(i, parameters[i]);
    return channel;
  };
  struct Case {
    const char* name;
    IChannel& channel;
    double value;
    bool valid;
  } const cases[] = {
      {"no conversion", raw, 5.0, true},
      {"linear", convert(ConversionType::Linear, {10, 2}), 20.0, true},
      {"algebraic is not evaluated", convert(ConversionType::Algebraic, {}), 0.0, false},
      {"text to value leaves numbers raw", convert(ConversionType::TextToValue, {1, 2}), 5.0, true},
  };
  for (const auto& c : cases) {
    const auto observer = mdf::MakeChannelObserver(dg, group, c.channel);
    observer->OnSample(0, 0, {5});
    // Starts at -1 so the algebraic case shows that a conversion left unevaluated still writes 0.
    double value = -1.0;
    EXPECT_EQ(observer->GetPhysicalValue(0, value), c.valid) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    // Starts with three entries. GetPhysicalValues replaces them with one per sample, and here
    // there is one sample.
    std::vector<double> all{1, 2, 3};
    EXPECT_EQ(observer->GetPhysicalValues(all), std::vector<bool>{c.valid}) << c.name;
    EXPECT_EQ(all, std::vector<double>{c.value}) << c.name;
  }
  // 0.9 + 1.4 x 5 = 7.9, which a uint8 result truncates toward zero to 7.
  const auto truncated =
      mdf::MakeChannelObserver(dg, group, convert(ConversionType::Linear, {0.9, 1.4}));
  truncated->OnSample(0, 0, {5});
  uint8_t small = 0;
  EXPECT_TRUE(truncated->GetPhysicalValue(0, small));
  EXPECT_EQ(small, 7) << "7.9 truncated";

  IChannel& text = AddChannel(7, 32);
  const auto texts = mdf::MakeChannelObserver(dg, group, text);
  texts->OnSample(0, 0, {'3', '.', '2', '5'});
  double real = 0.0;
  uint32_t whole = 0;
  uint8_t code = 0;
  // The double result parses the whole text as 3.25, uint32 stops at the '.', and uint8 takes the
  // first character's code.
  EXPECT_TRUE(texts->GetPhysicalValue(0, real));
  EXPECT_TRUE(texts->GetPhysicalValue(0, whole));
  EXPECT_TRUE(texts->GetPhysicalValue(0, code));
  EXPECT_EQ(real, 3.25);
  EXPECT_EQ(whole, 3u);
  EXPECT_EQ(code, '3');
  // Starts non-empty to show that a failed GetRawValue still clears the list.
  Bytes none{1};
  EXPECT_FALSE(texts->GetRawValue(0, none)) << "byte lists only from byte channels";
  EXPECT_TRUE(none.empty());
}

TEST_F(ObservedGroup, TextValues) {
  Samples(1);
  // The factory can return no observer, so a null one is returned without storing a sample.
  auto observe = [&](IChannel& channel, const Bytes& record) {
    auto observer = mdf::MakeChannelObserver(dg, group, channel);
    if (observer) observer->OnSample(0, 0, record);
    return observer;
  };
  // Physical value = offset + factor x raw, so the case below turns 3 into 0 + 0.5 x 3 = 1.5.
  auto linear = [&](IChannel& channel, double offset, double factor) -> IChannel& {
    mdf::IChannelConversion* conversion = channel.CreateChannelConversion();
    conversion->Type(ConversionType::Linear);
    conversion->Parameter(0, offset);
    conversion->Parameter(1, factor);
    return channel;
  };
  // Even a NoConversion conversion changes text results: only the first word of the text is kept,
  // as the case below shows.
  auto identity = [&](IChannel& channel) -> IChannel& {
    channel.CreateChannelConversion()->Type(ConversionType::NoConversion);
    return channel;
  };
  struct Case {
    const char* name;
    std::unique_ptr<IChannelObserver> observer;
    std::string text;
    bool valid;
  } cases[] = {
      {"largest unsigned", observe(AddChannel(0, 64), Bytes(8, 0xFF)), "18446744073709551615",
       true},
      {"negative", observe(AddChannel(2, 8), {static_cast<uint8_t>(-42)}), "-42", true},
      {"float without decimals", observe(AddChannel(4, 32), {0, 0, 0x20, 0x40}), "2.5", true},
      {"linear", observe(linear(AddChannel(0, 8), 0, 0.5), {3}), "1.5", true},
      {"text, first word of the physical text",
       observe(identity(AddChannel(7, 48)), {' ', 'a', 'b', ' ', 'c', 0}), "ab", true},
      {"text without conversion", observe(AddChannel(7, 32), {'a', ' ', 'b', 0}), "a b", true},
  };
  // GetPhysicalValue and PhysicalValueText must agree for each case. Position 1 is past the single
  // sample, so its text is "*".
  for (auto& c : cases) {
    std::string text = "old";
    EXPECT_EQ(c.observer->GetPhysicalValue(0, text), c.valid) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(c.observer->PhysicalValueText(0), c.text) << c.name;
    EXPECT_EQ(c.observer->PhysicalValueText(1), "*") << c.name << ": beyond the samples";
  }
  // A value-to-text conversion on a text channel makes the call succeed, yet it leaves the text
  // empty.
  IChannel& text_channel = AddChannel(7, 16);
  text_channel.CreateChannelConversion()->Type(ConversionType::ValueToText);
  const auto texts = observe(text_channel, {'o', 'k'});
  std::string text = "old";
  EXPECT_TRUE(texts->GetPhysicalValue(0, text)) << "the flag of the stored text";
  EXPECT_EQ(text, "");
}

// A file whose group 1 holds a VLSD text channel in signal data and a VLSD byte channel in
// the VLSD group 2.
struct VlsdFile {
  // Group 1's two channels get their VLSD values from two places: text through an SD block linked
  // as its data, and blob from the records of group 2.
  VlsdFile() : writer("VL") {
    fixture::CnFields text_fields;
    text_fields.type = 1;
    text_fields.data_type = 7;
    text_fields.bit_count = 32;
    // The SD block holds the entries "hi\0" and "yo"; the offsets stored in group 1's records pick
    // one of them.
    const int64_t sd = writer.AddBlock("##SD", {}, fixture::SdEntries({{'h', 'i', 0}, {'y', 'o'}}));
    // blob copies the text channel's fields, then changes its data type and moves its offset field
    // to byte 4 of the 8-byte record.
    fixture::CnFields blob_fields = text_fields;
    blob_fields.data_type = 10;
    blob_fields.byte_offset = 4;
    fixture::CnLinks blob_links;
    blob_links.name = writer.AddTx("blob");
    // blob is written first so the text channel can link it as its next channel, making text
    // channel 0 and blob channel 1.
    const int64_t blob = writer.AddCn(blob_links, blob_fields);
    fixture::CnLinks text_links;
    text_links.name = writer.AddTx("text");
    text_links.next = blob;
    text_links.data = sd;
    const int64_t text = writer.AddCn(text_links, text_fields);
    // Group 2 has the VLSD flag and record id 2; its records carry blob's values in order.
    fixture::CgFields vlsd_group;
    vlsd_group.record_id = 2;
    vlsd_group.cycle_count = 2;
    vlsd_group.flags = mdf::ChannelGroupFlag::VlsdChannel;
    const int64_t cg2 = writer.AddCg(0, 0, 0, 0, 0, vlsd_group);
    fixture::CgFields fields;
    fields.record_id = 1;
    fields.cycle_count = 2;
    fields.data_bytes = 8;
    // cg1 links cg2 as its next group and text as its first channel. Its 8 data bytes hold the two
    // 4-byte offset fields.
    const int64_t cg1 = writer.AddCg(cg2, text, 0, 0, 0, fields);
    // Sets link 5 of the blob channel to cg2; the test below reads blob's values from group 2's
    // records.
    writer.SetLink(blob, 5, cg2);
    // The text offset is 7 in the first group-1 record and 0 in the second, so sample 0 reads "yo"
    // and sample 1 reads "hi". The two VLSD records give blob's two byte values.
    const Bytes stream =
        Concat({Record(1, 1, {7, 0, 0, 0, 0, 0, 0, 0}), VlsdRecord(1, 2, {0xAB}),
                Record(1, 1, {0, 0, 0, 0, 5, 0, 0, 0}), VlsdRecord(1, 2, {0xCD, 0xEF})});
    dg = writer.AddDg(0, cg1, writer.AddDt(stream), 0, 1);
    buffer = std::make_unique<fixture::MemoryStreambuf>(writer.Image());
    // The block tree is loaded from the in-memory image, so the tests read it as they would a
    // file.
    data_group = records_fixture::LoadDataGroup(*buffer, dg);
  }
  fixture::Mdf4Writer writer;
  int64_t dg = 0;
  std::unique_ptr<fixture::MemoryStreambuf> buffer;
  std::unique_ptr<Dg4Block> data_group;
};

TEST(ChannelObserverVlsd, ValuesFromSignalDataAndFromVlsdGroups) {
  VlsdFile file;
  mdf::ObserverList observers;
  mdf::MakeDataGroupChannelObservers(*file.data_group, observers);
  // One entry per channel of group 1: text at index 0 and blob at index 1.
  ASSERT_EQ(observers.size(), 2u);
  ASSERT_TRUE(file.data_group->ReadData(*file.buffer));
  // Reading again must leave the same values, not append a second set.
  ASSERT_TRUE(file.data_group->ReadData(*file.buffer)) << "a second read stores in place";
  std::string text;
  EXPECT_TRUE(observers[0]->SampleAsText(0, text, 0));
  EXPECT_EQ(text, "yo");
  EXPECT_TRUE(observers[0]->SampleAsText(1, text, 0));
  EXPECT_EQ(text, "hi");
  Bytes bytes;
  EXPECT_TRUE(observers[1]->GetPhysicalValue(0, bytes));
  EXPECT_EQ(bytes, Bytes{0xAB});
  EXPECT_TRUE(observers[1]->GetPhysicalValue(1, bytes));
  EXPECT_EQ(bytes, (Bytes{0xCD, 0xEF}));
  // After the read, the text channel keeps no signal data.
  EXPECT_TRUE(file.data_group->Cg4List()[0]->ChannelList()[0]->VlsdData().empty())
      << "signal data is dropped after the read";
}

TEST(ChannelObserverVlsd, WithoutVlsdDataOnlyOffsetsAreKept) {
  VlsdFile file;
  mdf::ObserverList observers;
  mdf::MakeDataGroupChannelObservers(*file.data_group, observers);
  // With VLSD reading off, the observers keep only the offsets from the records.
  observers[0]->ReadVlsdData(false);
  observers[1]->ReadVlsdData(false);
  // blob's observer then listens only to group 1's record id, not to group 2's id 2.
  EXPECT_EQ(observers[1]->RecordIds(), std::set<uint64_t>{1});
  ASSERT_TRUE(file.data_group->ReadData(*file.buffer));
  std::string text = "x";
  // The offset counts as read, yet the text comes back empty.
  EXPECT_TRUE(observers[0]->SampleAsText(0, text, 0)) << "the offset was read";
  EXPECT_EQ(text, "");
  Bytes bytes{1};
  EXPECT_TRUE(observers[1]->GetRawValue(1, bytes));
  EXPECT_TRUE(bytes.empty());
}

// The whole path as the converter takes it: reader, observers for every channel, one read,
// physical values.
TEST(ChannelObserverReader, LoggerFileValuesThroughTheReader) {
  fixture::LoggerOptions options;
  options.frames = {{0.5, 1, 0x123, false, 2, {0xA1, 0xA2}},
                    {1.25, 2, 0x1ABCDEF0, true, 8, {1, 2, 3, 4, 5, 6, 7, 8}}};
  const auto file = fixture::BuildLoggerFile(options);
  auto buffer = std::make_shared<fixture::MemoryStreambuf>(file.writer.Image());
  mdf::MdfReader reader(buffer);
  // The block tree is read first, and the observers are made before ReadData so that they collect
  // values during that one read.
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* data_group = reader.DataGroup(0);
  ASSERT_NE(data_group, nullptr);
  mdf::ObserverList observers;
  mdf::MakeDataGroupChannelObservers(*data_group, observers);
  ASSERT_TRUE(reader.ReadData(*data_group));
  // Skips null entries, which the observer list can hold, and throws when no observer has the
  // name, so the test fails.
  auto find = [&](const std::string& name) -> const IChannelObserver& {
    for (const auto& observer : observers) {
      if (observer && observer->Name() == name) return *observer;
    }
    throw std::runtime_error("no observer " + name);
  };
  std::vector<double> times;
  // times starts empty and is filled with one value per frame.
  EXPECT_EQ(find("Timestamp").GetPhysicalValues(times), (std::vector<bool>{true, true}));
  EXPECT_EQ(times, (std::vector<double>{0.5, 1.25}));
  uint32_t id = 0;
  EXPECT_TRUE(find("CAN_DataFrame.ID").GetPhysicalValue(1, id));
  EXPECT_EQ(id, 0x1ABCDEF0u);
  Bytes data;
  EXPECT_TRUE(find("CAN_DataFrame.DataBytes").GetPhysicalValue(0, data));
  // Only the two bytes the first frame was given are compared.
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 2), (Bytes{0xA1, 0xA2}));
  EXPECT_EQ(find("CAN_DataFrame.DLC").NofSamples(), 2u);
}

}  // namespace

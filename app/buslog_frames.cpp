// Frame extraction: reads every data group's samples through channel
// observers, maps the bus-logging channels by name onto frame fields and
// merges each channel group's frames by time into the list.
#include <stdint.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/buslog.h"
#include "app/buslog_file.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "runtime/msglog.h"

struct BusFrameList {
    std::vector<BusFrame> frames;
    size_t cursor = 0;
    bool complete = true;
};

namespace {

// The frame field a channel feeds; the value type follows from it.
enum class Field {
    Ignored,
    Time,          // double
    Id,            // uint32
    DataBytes,     // raw bytes
    BusChannel,    // the rest: uint8
    Ide,
    Dlc,
    CanDir,
    Edl,
    Brs,
    Esi,
    ErrorType,
    LinDir,
    ReceivedCount,
    Checksum,
    ChecksumModel,
};

const std::unordered_map<std::string, Field>& FieldTable() {
    static const std::unordered_map<std::string, Field> table = {
        {"Timestamp", Field::Time},
        {"CAN_DataFrame", Field::Ignored},
        {"CAN_RemoteFrame", Field::Ignored},
        {"CAN_ErrorFrame", Field::Ignored},
        {"LIN_Frame", Field::Ignored},
        {"LIN_ChecksumError", Field::Ignored},
        {"LIN_ReceiveError", Field::Ignored},
        {"LIN_SyncError", Field::Ignored},
        {"LIN_TransmissionError", Field::Ignored},
        {"CAN_DataFrame.DataLength", Field::Ignored},
        {"CAN_RemoteFrame.DataLength", Field::Ignored},
        {"LIN_ChecksumError.DataLength", Field::Ignored},
        {"LIN_Frame.DataLength", Field::Ignored},
        {"CAN_DataFrame.BusChannel", Field::BusChannel},
        {"CAN_RemoteFrame.BusChannel", Field::BusChannel},
        {"CAN_ErrorFrame.BusChannel", Field::BusChannel},
        {"LIN_Frame.BusChannel", Field::BusChannel},
        {"LIN_ChecksumError.BusChannel", Field::BusChannel},
        {"LIN_ReceiveError.BusChannel", Field::BusChannel},
        {"LIN_SyncError.BusChannel", Field::BusChannel},
        {"LIN_TransmissionError.BusChannel", Field::BusChannel},
        {"CAN_DataFrame.ID", Field::Id},
        {"CAN_RemoteFrame.ID", Field::Id},
        {"LIN_Frame.ID", Field::Id},
        {"LIN_ChecksumError.ID", Field::Id},
        {"LIN_ReceiveError.ID", Field::Id},
        {"LIN_TransmissionError.ID", Field::Id},
        {"CAN_DataFrame.IDE", Field::Ide},
        {"CAN_RemoteFrame.IDE", Field::Ide},
        {"CAN_DataFrame.DLC", Field::Dlc},
        {"CAN_RemoteFrame.DLC", Field::Dlc},
        {"CAN_DataFrame.Dir", Field::CanDir},
        {"CAN_RemoteFrame.Dir", Field::CanDir},
        {"CAN_DataFrame.EDL", Field::Edl},
        {"CAN_DataFrame.BRS", Field::Brs},
        {"CAN_DataFrame.ESI", Field::Esi},
        {"CAN_DataFrame.DataBytes", Field::DataBytes},
        {"LIN_Frame.DataBytes", Field::DataBytes},
        {"LIN_ChecksumError.DataBytes", Field::DataBytes},
        {"CAN_ErrorFrame.ErrorType", Field::ErrorType},
        {"LIN_Frame.Dir", Field::LinDir},
        {"LIN_ChecksumError.Dir", Field::LinDir},
        {"LIN_Frame.ReceivedDataByteCount", Field::ReceivedCount},
        {"LIN_ChecksumError.ReceivedDataByteCount", Field::ReceivedCount},
        {"LIN_ChecksumError.Checksum", Field::Checksum},
        {"LIN_ChecksumError.ChecksumModel", Field::ChecksumModel},
    };
    return table;
}

BusFrameType GroupType(const std::string& prefix) {
    static const std::unordered_map<std::string, BusFrameType> types = {
        {"CAN_DataFrame", BusFrameType::CanDataFrame},
        {"CAN_RemoteFrame", BusFrameType::CanRemoteFrame},
        {"CAN_ErrorFrame", BusFrameType::CanErrorFrame},
        {"LIN_Frame", BusFrameType::LinFrame},
        {"LIN_ChecksumError", BusFrameType::LinChecksumError},
        {"LIN_ReceiveError", BusFrameType::LinReceiveError},
        {"LIN_TransmissionError", BusFrameType::LinTransmissionError},
        {"LIN_SyncError", BusFrameType::LinSyncError},
    };
    auto it = types.find(prefix);
    return it == types.end() ? BusFrameType::None : it->second;
}

// The frame kind of a channel group: the one prefix (text before the first
// dot) shared by all its non-master channels, when it names a kind.
BusFrameType ChannelGroupType(const mdf::IChannelGroup& group) {
    std::set<std::string> prefixes;
    for (const mdf::IChannel* channel : group.Channels()) {
        if (channel == nullptr || channel->Type() == mdf::ChannelType::Master) continue;
        std::string name = channel->Name();
        size_t dot = name.find('.');
        if (dot != std::string::npos) prefixes.insert(name.substr(0, dot));
    }
    return prefixes.size() == 1 ? GroupType(*prefixes.begin()) : BusFrameType::None;
}

// A channel that converts numbers to texts ("Rx", "Tx") stores the number we
// want: its text must never be read back as one.
bool ConvertsToText(const mdf::IChannel& channel) {
    const mdf::IChannelConversion* conversion = channel.ChannelConversion();
    if (conversion == nullptr) return false;
    mdf::ConversionType type = conversion->Type();
    return type == mdf::ConversionType::ValueToText ||
           type == mdf::ConversionType::ValueRangeToText;
}

// Hands value i of the observed channel to apply(frame i) for the first n frames.
template <typename T, typename Apply>
void ApplyColumn(mdf::IChannelObserver& observer, BusFrame* frames, size_t n, Apply apply) {
    if (ConvertsToText(observer.Channel())) {
        size_t count = std::min<uint64_t>(n, observer.NofSamples());
        for (size_t i = 0; i < count; ++i) {
            T value{};
            observer.GetRawValue(i, value, 0);
            apply(frames[i], value);
        }
        return;
    }
    std::vector<T> values;
    observer.GetPhysicalValues(values);
    size_t count = std::min(n, values.size());
    for (size_t i = 0; i < count; ++i) apply(frames[i], values[i]);
}

void ApplyDataBytes(mdf::IChannelObserver& observer, BusFrame* frames, size_t n) {
    std::vector<uint8_t> bytes;
    size_t count = std::min<uint64_t>(n, observer.NofSamples());
    for (size_t i = 0; i < count; ++i) {
        observer.GetRawValue(i, bytes, 0);
        const char* data = reinterpret_cast<const char*>(bytes.data());
        if (sstr_assign(&frames[i].data, data, (int64_t)bytes.size()) == nullptr) {
            throw std::bad_alloc();
        }
    }
}

void ApplyField(Field field, mdf::IChannelObserver& observer, BusFrame* frames, size_t n) {
    auto flag = [](uint8_t value) { return (uint8_t)(value != 0); };
    switch (field) {
    case Field::Ignored:
        break;
    case Field::Time:
        ApplyColumn<double>(observer, frames, n, [](BusFrame& f, double v) { f.time = v; });
        break;
    case Field::Id:
        ApplyColumn<uint32_t>(observer, frames, n, [](BusFrame& f, uint32_t v) { f.id |= v; });
        break;
    case Field::DataBytes:
        ApplyDataBytes(observer, frames, n);
        break;
    case Field::BusChannel:
        ApplyColumn<uint8_t>(observer, frames, n, [](BusFrame& f, uint8_t v) { f.channel = v; });
        break;
    case Field::Ide:
        ApplyColumn<uint8_t>(observer, frames, n, [&](BusFrame& f, uint8_t v) {
            f.can.ide = flag(v);
            if (v != 0) f.id |= 0x80000000u;
        });
        break;
    case Field::Dlc:
        ApplyColumn<uint8_t>(observer, frames, n, [](BusFrame& f, uint8_t v) { f.can.dlc = v; });
        break;
    case Field::CanDir:
        ApplyColumn<uint8_t>(observer, frames, n, [&](BusFrame& f, uint8_t v) { f.can.dir = flag(v); });
        break;
    case Field::Edl:
        ApplyColumn<uint8_t>(observer, frames, n, [&](BusFrame& f, uint8_t v) { f.can.edl = flag(v); });
        break;
    case Field::Brs:
        ApplyColumn<uint8_t>(observer, frames, n, [&](BusFrame& f, uint8_t v) { f.can.brs = flag(v); });
        break;
    case Field::Esi:
        ApplyColumn<uint8_t>(observer, frames, n, [&](BusFrame& f, uint8_t v) { f.can.esi = flag(v); });
        break;
    case Field::ErrorType:
        ApplyColumn<uint8_t>(observer, frames, n,
                             [](BusFrame& f, uint8_t v) { f.error_type = v <= 5 ? v : 0; });
        break;
    case Field::LinDir:
        ApplyColumn<uint8_t>(observer, frames, n, [&](BusFrame& f, uint8_t v) { f.lin.dir = flag(v); });
        break;
    case Field::ReceivedCount:
        ApplyColumn<uint8_t>(observer, frames, n,
                             [](BusFrame& f, uint8_t v) { f.lin.received_count = v; });
        break;
    case Field::Checksum:
        ApplyColumn<uint8_t>(observer, frames, n, [](BusFrame& f, uint8_t v) { f.lin.checksum = v; });
        break;
    case Field::ChecksumModel:
        ApplyColumn<uint8_t>(observer, frames, n,
                             [](BusFrame& f, uint8_t v) { f.lin.checksum_model = v; });
        break;
    }
}

// Payload length of a CAN frame. A classic frame never carries more than 8
// bytes, whatever its DLC says.
int64_t CanDataLength(const BusFrame& frame) {
    static const uint8_t fd_lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    if (frame.can.edl) return fd_lengths[frame.can.dlc & 15];
    return std::min<int64_t>(frame.can.dlc, 8);
}

void ResizeData(BusFrame& frame, int64_t length) {
    if (sstr_len(&frame.data) == length) return;
    if (sstr_resize(&frame.data, length, '\0') == nullptr) throw std::bad_alloc();
}

void FinishFrame(BusFrame& frame, BusFrameType type, double base_time) {
    frame.time += base_time;
    frame.type = type;
    switch (type) {
    case BusFrameType::CanDataFrame:
        ResizeData(frame, CanDataLength(frame));
        break;
    case BusFrameType::CanRemoteFrame:
        ResizeData(frame, CanDataLength(frame));
        frame.can.rtr = 1;
        break;
    case BusFrameType::LinFrame:
    case BusFrameType::LinChecksumError:
        ResizeData(frame, frame.lin.received_count);
        break;
    default:
        ResizeData(frame, 0);
        break;
    }
}

// One bus-logging channel group of a data group: its frame kind and the
// observers of its channels that feed frame fields.
struct GroupPlan {
    const mdf::IChannelGroup* group;
    BusFrameType type;
    size_t first_observer;
    size_t end_observer;
    size_t count;  // samples read
};

// Observers only for the channels that fill a field: the composition parent
// (the whole record again) and the ignored fields would cost a copy of every
// record for nothing.
void PlanGroup(mdf::IDataGroup& data_group, const mdf::IChannelGroup& group, BusFrameType type,
               mdf::ObserverList& observers, std::vector<Field>& fields,
               std::vector<GroupPlan>& plans) {
    const auto& table = FieldTable();
    GroupPlan plan{&group, type, observers.size(), 0, 0};
    for (const mdf::IChannel* channel : group.Channels()) {
        if (channel == nullptr) continue;
        std::string name = channel->Name();
        auto field = table.find(name);
        if (field == table.end()) {
            if (msglog_output_level <= 4) msglog_write(4, "", "Unmapped key: %s\n", name.c_str());
            continue;
        }
        if (field->second == Field::Ignored) continue;
        std::unique_ptr<mdf::IChannelObserver> observer =
            mdf::MakeChannelObserver(data_group, group, *channel);
        if (!observer) continue;
        observers.push_back(std::move(observer));
        fields.push_back(field->second);
    }
    plan.end_observer = observers.size();
    plans.push_back(plan);
}

// Fills the frames of one channel group from its observers and merges them
// by time into the frames of the groups before it.
void AddGroupFrames(std::vector<BusFrame>& frames, const GroupPlan& plan,
                    mdf::ObserverList& observers, const std::vector<Field>& fields,
                    double base_time) {
    size_t first = frames.size();
    frames.resize(first + plan.count);
    BusFrame* group_frames = frames.data() + first;
    for (size_t i = plan.first_observer; i < plan.end_observer; ++i) {
        ApplyField(fields[i], *observers[i], group_frames, plan.count);
    }
    for (size_t i = 0; i < plan.count; ++i) FinishFrame(group_frames[i], plan.type, base_time);

    // Earlier groups first on equal times, each range in its own order.
    std::inplace_merge(frames.begin(), frames.begin() + first, frames.end(),
                       [](const BusFrame& a, const BusFrame& b) { return a.time < b.time; });
}

// Reads one data group and adds the frames of its bus-logging channel groups.
// False when some of their samples could not be read.
bool AddDataGroupFrames(mdf::MdfReader& reader, mdf::IDataGroup& data_group,
                        std::vector<BusFrame>& frames, double base_time) {
    mdf::ObserverList observers;
    std::vector<Field> fields;
    std::vector<GroupPlan> plans;
    for (const mdf::IChannelGroup* group : data_group.ChannelGroups()) {
        if (group == nullptr || group->NofSamples() == 0) continue;
        if ((group->Flags() & mdf::ChannelGroupFlag::VlsdChannel) != 0) continue;
        BusFrameType type = ChannelGroupType(*group);
        if (type != BusFrameType::None) PlanGroup(data_group, *group, type, observers, fields, plans);
    }
    if (plans.empty()) return true;
    bool complete = reader.ReadData(data_group);

    // Only samples that were read become frames; missing ones fail the file.
    size_t total = frames.size();
    for (GroupPlan& plan : plans) {
        uint64_t samples = plan.group->NofSamples();
        uint64_t read = std::min(plan.group->SampleIndex(), samples);
        if (read < samples) complete = false;
        plan.count = (size_t)read;
        total += plan.count;
    }
    // One allocation per data group; more room only when later groups need it.
    if (frames.capacity() < total) {
        frames.reserve(std::max(total, frames.capacity() + frames.capacity() / 2));
    }
    for (const GroupPlan& plan : plans) {
        if (plan.count > 0) AddGroupFrames(frames, plan, observers, fields, base_time);
    }
    return complete;
}

}  // namespace

BusFrameList* BusLogFileReadFrames(BusLogFile* file) {
    if (file == nullptr) return nullptr;
    try {
        mdf::MdfReader& reader = *file->reader;
        const mdf::IHeader* header = reader.Header();
        if (header == nullptr) throw std::runtime_error("No header");
        double base_time = (double)header->StartTime() * 1e-9;
        std::unique_ptr<BusFrameList> list(new BusFrameList);
        for (mdf::IDataGroup* data_group : header->DataGroups()) {
            if (data_group == nullptr) continue;
            if (!AddDataGroupFrames(reader, *data_group, list->frames, base_time)) {
                list->complete = false;
            }
        }
        return list.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

BusFrame* BusFrameListNext(BusFrameList* list) {
    if (list == nullptr || list->cursor >= list->frames.size()) return nullptr;
    return &list->frames[list->cursor++];
}

bool BusFrameListComplete(const BusFrameList* list) {
    return list != nullptr && list->complete;
}

void BusFrameListFree(BusFrameList* list) {
    delete list;
}

/*
 * Builds MDF4 test images of bus-logging data in memory through Mdf4Writer. BuildLoggerImage turns
 * each data group of a LoggerRecipe into channel groups, records and signal data, then adds all
 * data blocks after the metadata in the storage each recipe asks for. LayoutOf gives the channels'
 * byte positions and RecordOf writes each frame's bytes at those same positions, so the two must
 * change together. AddAuxiliaryBlocks appends attachments, a channel hierarchy, an event, a sample
 * reduction and an array block to a finished image, and WriteImage saves an image.
 * WriteLargeLoggerFile streams a two-group CAN file to disk block by block and patches its data
 * group's data link at the end.
 */
#include "support/logger_file_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/mdf4_aux_writer.h"
#include "support/mdf4_data_writer.h"
#include "support/mdf4_writer.h"

namespace fixture {
namespace {

// One channel of a group's record layout (byte positions without record id).
struct ChannelDef {
  std::string name;
  // MDF4 data type: 0 for the unsigned integer fields, 10 for the byte array of DataBytes.
  uint8_t data_type = 0;
  // Counted from the record's start after any record id; bytes 0 to 7 always hold the F64 time.
  uint32_t byte_offset = 0;
  uint8_t bit_offset = 0;
  uint32_t bit_count = 0;
  // Bit count 64 then covers the 8-byte offset that RecordOf stores in place of the bytes.
  bool vlsd = false;      // variable-length channel: the record holds an offset
  bool dir_text = false;  // value-to-text conversion 0 -> "Rx", 1 -> "Tx"
};

struct Layout {
  std::string prefix;  // name of the composition parent
  std::vector<ChannelDef> members;
  uint32_t record_bytes = 0;  // without record id
  // Also picks the SI block and the CG flags 0x6; 0 gives neither.
  uint8_t source_bus = 2;     // 2 CAN, 3 LIN, 0 none
};

// One EDL frame is enough to widen the whole group's data field.
bool HasFd(const LogGroup& group) {
  return std::any_of(group.frames.begin(), group.frames.end(),
                     [](const LogFrame& f) { return f.edl; });
}

// Classic CAN 8 bytes, CAN FD 64; RecordOf pads or cuts every frame's data to this width.
uint32_t PayloadWidth(const LogGroup& group) { return HasFd(group) ? 64 : 8; }

// The positions here must match what RecordOf writes: time at 0, bus at 8, ID at 9 with IDE in bit
// 7 of byte 12, DLC at 13, data length at 14, the Dir, EDL, BRS and ESI bits in byte 15 and data
// from 16.
Layout LayoutOf(const LogGroup& group) {
  Layout l;
  switch (group.kind) {
    case LogFrameKind::CanData: {
      l.prefix = "CAN_DataFrame";
      const bool vlsd = group.payload != Payload::Record;
      // Signal-data and VLSD payloads keep only an 8-byte offset in the record.
      const uint32_t width = vlsd ? 8 : PayloadWidth(group);
      l.members = {
          {"CAN_DataFrame.BusChannel", 0, 8, 0, 8},
          {"CAN_DataFrame.ID", 0, 9, 0, 29},
          {"CAN_DataFrame.IDE", 0, 12, 7, 1},
          {"CAN_DataFrame.DLC", 0, 13, 0, 4},
          {"CAN_DataFrame.DataLength", 0, 14, 0, 8},
          {"CAN_DataFrame.Dir", 0, 15, 0, 1, false, group.dir_as_text},
          {"CAN_DataFrame.EDL", 0, 15, 1, 1},
          {"CAN_DataFrame.BRS", 0, 15, 2, 1},
          {"CAN_DataFrame.ESI", 0, 15, 3, 1},
          {"CAN_DataFrame.DataBytes", 10, 16, 0, vlsd ? 64 : width * 8, vlsd},
      };
      // For example 24 bytes for classic or offset-only records, 80 for an FD group.
      l.record_bytes = 16 + width;
      break;
    }
    case LogFrameKind::CanRemote:
      l.prefix = "CAN_RemoteFrame";
      l.members = {
          {"CAN_RemoteFrame.BusChannel", 0, 8, 0, 8},
          {"CAN_RemoteFrame.ID", 0, 9, 0, 29},
          {"CAN_RemoteFrame.IDE", 0, 12, 7, 1},
          {"CAN_RemoteFrame.DLC", 0, 13, 0, 4},
          {"CAN_RemoteFrame.DataLength", 0, 14, 0, 8},
          {"CAN_RemoteFrame.Dir", 0, 15, 0, 1, false, group.dir_as_text},
      };
      // Time 8, bus 1, ID 4, DLC 1, data length 1 and Dir 1 make these 16 bytes.
      l.record_bytes = 16;
      break;
    case LogFrameKind::CanError:
      l.prefix = "CAN_ErrorFrame";
      l.members = {
          {"CAN_ErrorFrame.BusChannel", 0, 8, 0, 8},
          {"CAN_ErrorFrame.ErrorType", 0, 9, 0, 8},
      };
      // Time, bus and error type, then 6 zero bytes fill the 16.
      l.record_bytes = 16;
      break;
    case LogFrameKind::Lin:
      l.prefix = "LIN_Frame";
      l.source_bus = 3;
      l.members = {
          {"LIN_Frame.BusChannel", 0, 8, 0, 8},
          {"LIN_Frame.ID", 0, 9, 0, 6},
          {"LIN_Frame.Dir", 0, 10, 0, 1, false, group.dir_as_text},
          {"LIN_Frame.ReceivedDataByteCount", 0, 11, 0, 8},
          {"LIN_Frame.DataLength", 0, 12, 0, 8},
          {"LIN_Frame.DataBytes", 10, 13, 0, 64},
      };
      // 13 header bytes, 8 data bytes and 3 zero bytes make these 24.
      l.record_bytes = 24;
      break;
    case LogFrameKind::Sensor:
      l.source_bus = 0;
      // No prefix: no composition parent, and the CG is named "Sensor".
      l.members = {{"Sensor.Value", 0, 9, 0, 16}};
      l.record_bytes = 16;
      break;
  }
  // Reads byte 14 of whatever the frame kind stores there; the record does not grow.
  if (!group.extra_channel.empty()) l.members.push_back({group.extra_channel, 0, 14, 0, 8});
  return l;
}

// resize both zero-fills and cuts, so a 12-byte payload in an 8-byte field keeps its first 8
// bytes.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

// The fixed record of one frame; vlsd_offset is stored for variable-length payloads, and
// `payload_width` is the group's PayloadWidth, found once per group.
std::vector<uint8_t> RecordOf(const LogGroup& group, const LogFrame& f, uint64_t vlsd_offset,
                              uint32_t payload_width) {
  // Each case writes exactly the bytes of record_bytes from LayoutOf.
  BlockData r;
  r.F64(f.time).U8(f.bus);
  switch (group.kind) {
    case LogFrameKind::CanData: {
      // ID masked to 29 bits and IDE put in bit 31, which is bit 7 of byte 12.
      r.U32((f.id & 0x1FFFFFFFu) | (f.ide ? 0x80000000u : 0u)).U8(f.dlc & 15);
      const bool vlsd = group.payload != Payload::Record;
      // With an offset the data length holds the whole size, e.g. 20; in the record it is capped,
      // e.g. 12 bytes in an 8-byte field give 8.
      const size_t width = vlsd ? f.data.size() : payload_width;
      r.U8(static_cast<uint8_t>(std::min(f.data.size(), width)));
      r.U8((f.dir ? 1 : 0) | (f.edl ? 2 : 0) | (f.brs ? 4 : 0) | (f.esi ? 8 : 0));
      if (vlsd) {
        r.U64(vlsd_offset);
      } else {
        r.Raw(Padded(f.data, width));
      }
      break;
    }
    case LogFrameKind::CanRemote:
      r.U32((f.id & 0x1FFFFFFFu) | (f.ide ? 0x80000000u : 0u)).U8(f.dlc & 15);
      // The data length of a remote frame is its DLC; no data bytes follow.
      r.U8(f.dlc).U8(f.dir ? 1 : 0);
      break;
    case LogFrameKind::CanError: r.U8(f.error_type).Zeros(6); break;
    case LogFrameKind::Lin:
      r.U8(f.id & 0x3F).U8(f.dir ? 1 : 0).U8(f.received);
      // LIN data is capped at 8 bytes, matching the 64-bit DataBytes channel.
      r.U8(static_cast<uint8_t>(std::min<size_t>(f.data.size(), 8)));
      r.Raw(Padded(f.data, 8)).Zeros(3);
      break;
    case LogFrameKind::Sensor: r.U16(f.value).Zeros(5); break;
  }
  return r.Bytes();
}

void PutRecordId(std::vector<uint8_t>& out, uint64_t id, uint8_t size) {
  // Little-endian; id 258 with size 2 gives 0x02 0x01, and size 0 writes nothing.
  for (uint8_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

// Channels of one group, written as "Timestamp" master followed by the composition
// parent with its members; returns the first channel and the positions by name.
struct GroupChannels {
  int64_t first = 0;
  int64_t data_bytes = 0;  // the DataBytes member, whose data link may be patched
};

GroupChannels AddGroupChannels(Mdf4Writer& w, const Layout& layout) {
  GroupChannels out;
  int64_t next = 0;
  // Members are added last to first, so each channel's next link points at one already written and
  // the chain runs in member order.
  for (auto it = layout.members.rbegin(); it != layout.members.rend(); ++it) {
    CnLinks links;
    links.next = next;
    links.name = w.AddTx(it->name);
    if (it->dir_text) {
      CcLinks cc_links;
      // Value-to-text conversion (CC type 7): 0 to "Rx", 1 to "Tx", no default text.
      cc_links.references = {w.AddTx("Rx"), w.AddTx("Tx"), 0};
      CcFields cc;
      cc.type = 7;
      cc.values = {0.0, 1.0};
      links.conversion = w.AddCc(cc_links, cc);
    }
    CnFields fields;
    fields.type = it->vlsd ? 1 : 0;
    fields.data_type = it->data_type;
    fields.byte_offset = it->byte_offset;
    fields.bit_offset = it->bit_offset;
    fields.bit_count = it->bit_count;
    next = w.AddCn(links, fields);
    // Matches LIN_Frame.DataBytes as well as the CAN one.
    if (it->name.size() > 10 && it->name.compare(it->name.size() - 10, 10, ".DataBytes") == 0) {
      out.data_bytes = next;
    }
  }
  if (!layout.prefix.empty()) {
    // The parent spans every byte after the time, e.g. (24 - 8) * 8 = 128 bits for a classic CAN
    // record.
    next = w.AddFrameChannel(layout.prefix, next, (layout.record_bytes - 8) * 8);
  }
  // The time channel heads the chain, so it is the group's first channel.
  out.first = w.AddTimeChannel(next);
  return out;
}

// Cuts the bytes into three pieces of about equal size (never aligned to records).
std::vector<std::vector<uint8_t>> ThreePieces(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> pieces;
  // The +1 keeps pieces from landing on record borders by chance: 24 bytes give step 9 and pieces
  // of 9, 9 and 6. Fewer than three pieces come out of tiny inputs.
  const size_t step = bytes.size() / 3 + 1;
  for (size_t at = 0; at < bytes.size(); at += step) {
    const size_t end = std::min(bytes.size(), at + step);
    pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  // An empty input still yields one empty block, so the DL has a member.
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

int64_t AddDl(Mdf4Writer& w, const std::vector<int64_t>& blocks,
              const std::vector<std::vector<uint8_t>>& pieces) {
  ListFields fields;
  // Each DL offset is the running sum of the earlier pieces' sizes.
  uint64_t offset = 0;
  for (const auto& piece : pieces) {
    fields.offsets.push_back(offset);
    offset += piece.size();
  }
  // Link 0 is the next DL, left empty.
  std::vector<int64_t> links = {0};
  links.insert(links.end(), blocks.begin(), blocks.end());
  return w.AddBlock("##DL", links, DlBody(fields, blocks.size()));
}

// The bytes cut at the given offsets.
std::vector<std::vector<uint8_t>> CutAt(const std::vector<uint8_t>& bytes,
                                        const std::vector<size_t>& cuts) {
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t i = 0; i < cuts.size(); ++i) {
    // Cuts must ascend; the last piece runs to the end, and bytes before the first cut are left
    // out.
    const size_t end = i + 1 < cuts.size() ? cuts[i + 1] : bytes.size();
    pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  if (pieces.empty()) pieces.emplace_back();
  return pieces;
}

// `group_starts`: where the records of a group follow those of another.
// `block_bytes`: bytes per block of DzBlocks and DzTransposedBlocks.
int64_t AddStorage(Mdf4Writer& w, const std::vector<uint8_t>& records, Storage storage,
                   uint32_t record_bytes, const char* type = "DT",
                   const std::vector<size_t>& group_starts = {}, size_t block_bytes = 4096) {
  const std::string block_id = std::string("##") + type;
  switch (storage) {
    // Storage kinds without a list return the single block itself.
    case Storage::Dt: return w.AddBlock(block_id, {}, records);
    case Storage::DtList: {
      const auto pieces = ThreePieces(records);
      std::vector<int64_t> blocks;
      for (const auto& piece : pieces) blocks.push_back(w.AddBlock(block_id, {}, piece));
      return AddDl(w, blocks, pieces);
    }
    // Zip type 0; the transposed case below passes 1 with the record width as its column count.
    case Storage::Dz: return w.AddBlock("##DZ", {}, DzBody(DzOf(records, type)));
    case Storage::DzTransposed:
      return w.AddBlock("##DZ", {}, DzBody(DzOf(records, type, 1, record_bytes)));
    case Storage::HlOverDl: {
      const auto pieces = ThreePieces(records);
      std::vector<int64_t> blocks;
      for (const auto& piece : pieces) {
        blocks.push_back(w.AddBlock("##DZ", {}, DzBody(DzOf(piece, type))));
      }
      const int64_t dl = AddDl(w, blocks, pieces);
      return w.AddBlock("##HL", {dl}, HlBody(0, 0));
    }
    case Storage::DzPerGroup: {
      const auto pieces = CutAt(records, group_starts);
      std::vector<int64_t> blocks;
      for (const auto& piece : pieces) {
        blocks.push_back(w.AddBlock("##DZ", {}, DzBody(DzOf(piece, type))));
      }
      return AddDl(w, blocks, pieces);
    }
    case Storage::DzBlocks:
    case Storage::DzTransposedBlocks: {
      const bool transposed = storage == Storage::DzTransposedBlocks;
      // Transposed blocks hold whole records: block_bytes 4096 with 24-byte records gives 170 * 24
      // = 4080 bytes each.
      const size_t step = transposed
                              ? std::max<size_t>(1, block_bytes / record_bytes) * record_bytes
                              : std::max<size_t>(1, block_bytes);
      std::vector<size_t> cuts;
      for (size_t at = 0; at < records.size(); at += step) cuts.push_back(at);
      const auto pieces = CutAt(records, cuts);
      std::vector<int64_t> blocks;
      for (const auto& piece : pieces) {
        const DzFields dz = transposed ? DzOf(piece, type, 1, record_bytes) : DzOf(piece, type);
        blocks.push_back(w.AddBlock("##DZ", {}, DzBody(dz)));
      }
      return AddDl(w, blocks, pieces);
    }
  }
  // Reached only for a value outside the Storage enum.
  throw std::logic_error("unknown storage");
}

struct Event {
  double time;
  size_t group;
  size_t frame;
};

}  // namespace

std::vector<uint8_t> BuildLoggerImage(const LoggerRecipe& recipe) {
  // Unfinalized flags: cycle counters (bit 0) and the last DT length (bit 2) need updates.
  Mdf4Writer w(recipe.program_id, recipe.version, recipe.unfinalized ? "UnFinMF " : "MDF     ",
               recipe.unfinalized ? 0x5 : 0);
  HdFields hd_fields;
  hd_fields.start_ns = recipe.start_ns;
  // All links zero for now: the comment, file history and first DG are set after they exist.
  const int64_t hd = w.AddHd({0, 0, 0, 0, 0, 0}, hd_fields);
  w.SetLink(hd, 5,
            w.AddMd(recipe.header_comment.empty()
                        ? LoggerHeaderComment(recipe.serial, recipe.session, recipe.split)
                        : recipe.header_comment));
  int64_t next_fh = 0;
  // Each FH links to the one made before it, so the last one made heads the chain.
  for (int i = 0; i < recipe.file_histories; ++i) {
    next_fh = w.AddFh(next_fh, w.AddMd(FileHistoryComment(recipe.tool_id, recipe.tool_vendor)));
  }
  w.SetLink(hd, 1, next_fh);

  // Data is kept back until every data group's metadata is written, so all data blocks follow the
  // metadata.
  struct PendingData {
    int64_t dg;
    std::vector<uint8_t> records;
    Storage storage;
    uint32_t record_bytes;
    int64_t last_cg;
    std::vector<size_t> group_starts;
    size_t block_bytes;
  };
  std::vector<PendingData> pending;
  struct PendingSignalData {
    int64_t channel;
    std::vector<uint8_t> entries;
    Storage storage;
    size_t block_bytes;
  };
  std::vector<PendingSignalData> signal_data;

  int64_t previous_dg = 0;
  for (size_t d = 0; d < recipe.data_groups.size(); ++d) {
    const LogDataGroup& dg = recipe.data_groups[d];
    const bool last = d + 1 == recipe.data_groups.size();
    const uint8_t id_size = dg.record_id_size;

    // Record ids: the groups 1..n, then one VLSD group per group that needs one.
    std::vector<uint64_t> vlsd_ids(dg.groups.size(), 0);
    // For example three groups, the second a VLSD group: records use ids 1 to 3 and its VLSD
    // records id 4.
    uint64_t next_id = dg.groups.size() + 1;
    for (size_t g = 0; g < dg.groups.size(); ++g) {
      if (dg.groups[g].kind == LogFrameKind::CanData &&
          dg.groups[g].payload == Payload::VlsdGroup) {
        vlsd_ids[g] = next_id++;
      }
    }

    // Records of all groups (by time unless asked otherwise), each frame's VLSD record after it.
    std::vector<Event> events;
    for (size_t g = 0; g < dg.groups.size(); ++g) {
      for (size_t i = 0; i < dg.groups[g].frames.size(); ++i) {
        events.push_back({dg.groups[g].frames[i].time, g, i});
      }
    }
    // stable_sort keeps group order among equal times; without it the events stay group after
    // group, which group_starts and DzPerGroup depend on.
    if (dg.records_by_time) {
      std::stable_sort(events.begin(), events.end(),
                       [](const Event& a, const Event& b) { return a.time < b.time; });
    }
    // Values (signal data or VLSD records) in the order of the records unless set apart, each
    // frame's offset among them.
    std::vector<std::vector<size_t>> value_order(dg.groups.size());
    // Each group's frames in the order their records will appear.
    for (const Event& e : events) value_order[e.group].push_back(e.frame);
    std::vector<std::vector<std::vector<uint8_t>>> values(dg.groups.size());
    std::vector<std::vector<uint64_t>> value_offsets(dg.groups.size());
    for (size_t g = 0; g < dg.groups.size(); ++g) {
      const LogGroup& group = dg.groups[g];
      if (group.kind != LogFrameKind::CanData || group.payload == Payload::Record) continue;
      std::vector<size_t>& order = value_order[g];
      if (group.values_apart) {
        std::vector<size_t> apart;
        // Five frames 0 to 4 become 0, 2, 4, 1, 3.
        for (size_t k = 0; k < order.size(); k += 2) apart.push_back(order[k]);
        for (size_t k = 1; k < order.size(); k += 2) apart.push_back(order[k]);
        order = apart;
      }
      if (group.values_shuffled) {
        std::mt19937 random(static_cast<uint32_t>(17 + g));
        std::shuffle(order.begin(), order.end(), random);
      }
      value_offsets[g].resize(group.frames.size());
      // Each value takes 4 bytes plus its data: sizes 8 and 12 give offsets 0 and 12.
      uint64_t offset = 0;
      for (size_t i : order) {
        value_offsets[g][i] = offset;
        offset += 4 + group.frames[i].data.size();
        values[g].push_back(group.frames[i].data);
      }
    }
    std::vector<uint8_t> records;
    std::vector<size_t> group_starts;
    std::vector<size_t> values_written(dg.groups.size(), 0);
    std::vector<uint32_t> widths;
    for (const LogGroup& group : dg.groups) widths.push_back(PayloadWidth(group));
    for (const Event& e : events) {
      const LogGroup& group = dg.groups[e.group];
      const LogFrame& frame = group.frames[e.frame];
      // A new piece starts at the first event and wherever the group changes from the event
      // before.
      if (&e == events.data() || e.group != (&e - 1)->group) group_starts.push_back(records.size());
      PutRecordId(records, e.group + 1, id_size);
      const bool vlsd = group.kind == LogFrameKind::CanData && group.payload != Payload::Record;
      const auto record =
          RecordOf(group, frame, vlsd ? value_offsets[e.group][e.frame] : 0, widths[e.group]);
      records.insert(records.end(), record.begin(), record.end());
      if (vlsd && group.payload == Payload::VlsdGroup) {
        // The VLSD records follow the frames' records, in the order of the values.
        PutRecordId(records, vlsd_ids[e.group], id_size);
        // The counter takes values in stored order, so with values set apart or shuffled a VLSD
        // record need not hold its own frame's value; the record's offset still finds it.
        const auto entry = SdEntries({values[e.group][values_written[e.group]++]});
        records.insert(records.end(), entry.begin(), entry.end());
      }
    }

    // Channel groups, chained in reverse so each knows its successor.
    int64_t next_cg = 0;
    int64_t last_cg = 0;
    std::vector<int64_t> vlsd_cgs(dg.groups.size(), 0);
    // Made before the regular groups so they end the CG chain, after groups 1 to n, in the order
    // of their ids.
    for (size_t g = dg.groups.size(); g-- > 0;) {
      if (vlsd_ids[g] != 0) {
        CgFields vlsd;
        vlsd.record_id = vlsd_ids[g];
        // An unfinalized file leaves the last data group's counts at zero.
        vlsd.cycle_count = recipe.unfinalized && last ? 0 : dg.groups[g].frames.size();
        // Flag 0x1 marks a VLSD channel group; its data_bytes holds the total of its values'
        // bytes.
        vlsd.flags = 0x1;
        uint64_t value_bytes = 0;
        for (const auto& value : values[g]) value_bytes += 4 + value.size();
        vlsd.data_bytes = static_cast<uint32_t>(value_bytes);
        next_cg = vlsd_cgs[g] = w.AddCg(next_cg, 0, 0, 0, 0, vlsd);
      }
    }
    for (size_t g = dg.groups.size(); g-- > 0;) {
      const LogGroup& group = dg.groups[g];
      const Layout layout = LayoutOf(group);
      const GroupChannels channels = AddGroupChannels(w, layout);
      // The DataBytes channel's data link points at its VLSD group.
      if (vlsd_cgs[g] != 0) w.SetLink(channels.data_bytes, 5, vlsd_cgs[g]);
      if (group.kind == LogFrameKind::CanData && group.payload == Payload::SignalData) {
        signal_data.push_back(
            {channels.data_bytes, SdEntries(values[g]), group.signal_storage, dg.block_bytes});
      }
      int64_t source = 0;
      if (layout.source_bus != 0) {
        const std::string bus = layout.source_bus == 2 ? "CAN" : "LIN";
        source = w.AddSi(w.AddTx(bus + "1"), w.AddTx(bus + "1"), 0, 2, layout.source_bus, 0);
      }
      CgFields cg;
      // With no record ids every group's id is 0.
      cg.record_id = id_size == 0 ? 0 : g + 1;
      cg.cycle_count = recipe.unfinalized && last ? 0 : group.frames.size();
      cg.flags = layout.source_bus != 0 ? 0x6 : 0;
      cg.data_bytes = layout.record_bytes;
      const int64_t name = w.AddTx(layout.prefix.empty() ? "Sensor" : layout.prefix);
      next_cg = w.AddCg(next_cg, channels.first, name, source, 0, cg);
      // Made in reverse, so the first CG made is the data group's last.
      if (last_cg == 0) last_cg = next_cg;
    }
    const int64_t dg_pos = w.AddDg(0, next_cg, 0, 0, id_size);
    // Data groups are chained in recipe order, the first from the HD.
    if (previous_dg == 0) {
      w.SetLink(hd, 0, dg_pos);
    } else {
      w.SetLink(previous_dg, 0, dg_pos);
    }
    previous_dg = dg_pos;
    const uint32_t record_bytes =
        dg.groups.empty() ? 0 : id_size + LayoutOf(dg.groups.front()).record_bytes;
    // Records past records_end are dropped, even in the middle of a record.
    if (records.size() > dg.records_end) records.resize(dg.records_end);
    pending.push_back({dg_pos, std::move(records), dg.storage, record_bytes, last_cg,
                       std::move(group_starts), dg.block_bytes});
  }

  // Data at the end of the file, so an unfinalized last DT block runs to its end.
  for (const PendingSignalData& sd : signal_data) {
    // Signal data never uses the transposed-by-record kinds here: it passes no record width.
    w.SetLink(sd.channel, 5, AddStorage(w, sd.entries, sd.storage, 0, "SD", {}, sd.block_bytes));
  }
  for (const PendingData& data : pending) {
    const bool last = &data == &pending.back();
    int64_t block;
    // Only the last data group of an unfinalized file gets a raw DT block, whatever its storage.
    if (recipe.unfinalized && last) {
      block = w.AddBlockWithLength("##DT", {}, data.records, 24, 0);
    } else {
      block = AddStorage(w, data.records, data.storage, data.record_bytes, "DT", data.group_starts,
                         data.block_bytes);
    }
    w.SetLink(data.dg, 2, block);
  }
  return w.Image();
}

void AddAuxiliaryBlocks(std::vector<uint8_t>& image, size_t attachment_bytes) {
  // The HD follows the 64-byte identification block.
  const int64_t hd = 64;
  const std::vector<size_t> dgs = BlocksOf(image, "##DG");
  const std::vector<size_t> cgs = BlocksOf(image, "##CG");
  // The image needs at least one CG; the first one gets the hierarchy, event and sample reduction.
  const auto first_cg = static_cast<int64_t>(cgs.front());

  std::vector<uint8_t> content(attachment_bytes);
  // Each byte is i * 7 modulo 256, a pattern that differs across the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  AtFields packed;
  // AT flags: embedded, compressed and MD5 valid; the plain one below leaves out compressed.
  packed.flags = 1 | 2 | 4;
  packed.md5 = Md5Of(content);
  packed.original_size = content.size();
  packed.embedded = ZlibStream(content);
  packed.file_name = AppendTx(image, "packed.bin");
  const int64_t at2 = AppendAuxBlock(image, AtBlock(packed));
  AtFields embedded;
  embedded.next = at2;
  embedded.flags = 1 | 4;
  embedded.md5 = Md5Of(content);
  embedded.original_size = content.size();
  embedded.embedded = content;
  embedded.file_name = AppendTx(image, "plain.bin");
  // The plain attachment comes first and links to the packed one; HD link 3 holds the first.
  const int64_t at1 = AppendAuxBlock(image, AtBlock(embedded));
  SetAuxLink(image, hd, 3, at1);

  ChFields ch;
  ch.name = AppendTx(image, "Bus");
  // The element points at the first DG, the first CG and that CG's first channel.
  ch.elements = {{static_cast<int64_t>(dgs.front()), first_cg, LinkOf(image, first_cg, 1)}};
  SetAuxLink(image, hd, 2, AppendAuxBlock(image, ChBlock(ch)));

  EvFields ev;
  ev.name = AppendTx(image, "Start");
  ev.scopes = {first_cg};
  ev.attachments = {at1};
  SetAuxLink(image, hd, 4, AppendAuxBlock(image, EvBlock(ev)));

  // One reduced sample: mean, minimum and maximum records of the group.
  uint32_t data_bytes = 0, invalid_bytes = 0;
  // The CG's record byte count and invalid byte count sit at these body offsets.
  std::memcpy(&data_bytes, image.data() + first_cg + 96, 4);
  std::memcpy(&invalid_bytes, image.data() + first_cg + 100, 4);
  SrFields sr;
  sr.samples = 1;
  sr.interval = 1.0;
  // Three zeroed records, for mean, minimum and maximum.
  sr.data = AppendAuxBlock(
      image, RawDataBlock("##RD", std::vector<uint8_t>(3 * (data_bytes + invalid_bytes), 0)));
  SetAuxLink(image, first_cg, 4, AppendAuxBlock(image, SrBlock(sr)));

  // The sensor group lists its time channel first, then the value.
  const int64_t value_cn = LinkOf(image, LinkOf(image, static_cast<int64_t>(cgs.back()), 1), 0);
  CaFields ca;
  ca.dimensions = {1};
  SetAuxLink(image, value_cn, 1, AppendAuxBlock(image, CaBlock(ca)));
}

bool WriteImage(const std::vector<uint8_t>& image, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  // False when the file could not be opened or written.
  return static_cast<bool>(out);
}

}  // namespace fixture

namespace fixture {

bool WriteLargeLoggerFile(const std::string& path, uint64_t frames,
                          const std::function<LogFrame(uint64_t)>& frame_at, bool compressed,
                          size_t block_bytes) {
  uint64_t fd_frames = 0;
  // frame_at is called twice per frame, here and when writing, and must give the same frame both
  // times.
  for (uint64_t i = 0; i < frames; ++i) fd_frames += frame_at(i).edl ? 1 : 0;

  // Group shapes: the FD group's one EDL frame gives it the 64-byte field.
  LogGroup classic;
  LogGroup fd;
  LogFrame fd_shape;
  fd_shape.edl = true;
  fd.frames.push_back(fd_shape);
  const LogGroup* groups[2] = {&classic, &fd};
  // Classic frames get an 8-byte field and FD frames 64 bytes.
  const uint32_t widths[2] = {PayloadWidth(classic), PayloadWidth(fd)};
  const uint64_t counts[2] = {frames - fd_frames, fd_frames};

  LoggerRecipe recipe;
  Mdf4Writer w(recipe.program_id, recipe.version);
  HdFields hd_fields;
  hd_fields.start_ns = recipe.start_ns;
  const int64_t hd = w.AddHd({0, 0, 0, 0, 0, 0}, hd_fields);
  w.SetLink(hd, 5, w.AddMd(LoggerHeaderComment(recipe.serial, recipe.session, recipe.split)));
  w.SetLink(hd, 1, w.AddFh(0, w.AddMd(FileHistoryComment(recipe.tool_id))));
  int64_t next_cg = 0;
  // Made in reverse so the chain runs id 1 (classic) then id 2 (FD).
  for (int g = 1; g >= 0; --g) {
    const Layout layout = LayoutOf(*groups[g]);
    const GroupChannels channels = AddGroupChannels(w, layout);
    CgFields cg;
    cg.record_id = static_cast<uint64_t>(g + 1);
    cg.cycle_count = counts[g];
    cg.flags = 0x6;
    cg.data_bytes = layout.record_bytes;
    // Each group gets its own SI block.
    const int64_t source = w.AddSi(w.AddTx("CAN1"), w.AddTx("CAN1"), 0, 2, 2, 0);
    next_cg = w.AddCg(next_cg, channels.first, w.AddTx(layout.prefix), source, 0, cg);
  }
  // Record id size 1; the data link is left empty until the DL is written.
  const int64_t dg = w.AddDg(0, next_cg, 0, 0, 1);
  w.SetLink(hd, 0, dg);
  std::vector<uint8_t> image = w.Image();
  while (image.size() % 8 != 0) image.push_back(0);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  uint64_t position = image.size();
  std::vector<int64_t> blocks;
  ListFields list;
  uint64_t data_offset = 0;

  // Returns the block's start position, then pads with zeros to an 8-byte boundary.
  auto put_block = [&](const std::string& id, const std::vector<int64_t>& links,
                       const std::vector<uint8_t>& body) {
    BlockData block;
    block.Text(id, 4).Zeros(4).U64(24 + 8 * links.size() + body.size()).U64(links.size());
    for (int64_t link : links) block.I64(link);
    out.write(reinterpret_cast<const char*>(block.Bytes().data()),
              static_cast<std::streamsize>(block.Bytes().size()));
    out.write(reinterpret_cast<const char*>(body.data()),
              static_cast<std::streamsize>(body.size()));
    const int64_t at = static_cast<int64_t>(position);
    position += block.Bytes().size() + body.size();
    for (; position % 8 != 0; ++position) out.put('\0');
    return at;
  };
  std::vector<uint8_t> chunk;
  auto flush = [&]() {
    if (chunk.empty()) return;
    // Compressed blocks are DZ under a plain DL, with no HL.
    blocks.push_back(compressed ? put_block("##DZ", {}, DzBody(DzOf(chunk, "DT")))
                                : put_block("##DT", {}, chunk));
    list.offsets.push_back(data_offset);
    data_offset += chunk.size();
    chunk.clear();
  };
  for (uint64_t i = 0; i < frames; ++i) {
    const LogFrame frame = frame_at(i);
    // EDL decides the group, and the group's id is written before the record.
    const int g = frame.edl ? 1 : 0;
    chunk.push_back(static_cast<uint8_t>(g + 1));
    const auto record = RecordOf(*groups[g], frame, 0, widths[g]);
    chunk.insert(chunk.end(), record.begin(), record.end());
    // A block is flushed only after a whole record, so it may pass block_bytes by less than one
    // record.
    if (chunk.size() >= block_bytes) flush();
  }
  flush();
  std::vector<int64_t> links = {0};
  links.insert(links.end(), blocks.begin(), blocks.end());
  const int64_t dl = put_block("##DL", links, DlBody(list, blocks.size()));

  // The data group's data link (link 2) points at the list.
  BlockData link;
  link.I64(dl);
  out.seekp(dg + 24 + 16);
  out.write(reinterpret_cast<const char*>(link.Bytes().data()), 8);
  return static_cast<bool>(out);
}

}  // namespace fixture

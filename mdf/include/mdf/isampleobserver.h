// Sample observers: attached to a data group, they receive the records of the channel groups
// they subscribe to while the data group is read.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace mdf {

class IDataGroup;

// Called with the sample index, the record id and the record bytes; false stops the read.
using SampleCallback =
    std::function<bool(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record)>;

class ISampleObserver {
 public:
  // Attaches itself to the data group and subscribes every channel group's record id.
  explicit ISampleObserver(IDataGroup& data_group);
  ISampleObserver(const ISampleObserver&) = delete;
  ISampleObserver& operator=(const ISampleObserver&) = delete;
  virtual ~ISampleObserver();

  virtual void Attach();
  virtual void Detach();
  // Hands the record to the callback; true without one. False asks the reader to stop.
  virtual bool OnSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record);

  // Called by the data group when a read begins and after its last record. A value the
  // observer could not read makes AllSamplesRead false until the next read begins.
  virtual void ReadBegins() { all_read_ = true; }
  virtual void ReadEnded() {}
  // Whether every value handed to the observer in the read could be read (an invalidation bit
  // is no fault); true for observers that decode no values.
  bool AllSamplesRead() const { return all_read_; }

  void DoOnSample(const SampleCallback& callback) { callback_ = callback; }
  const std::set<uint64_t>& RecordIds() const { return record_ids_; }
  bool IsAttached() const { return attached_; }
  const IDataGroup& DataGroup() const { return data_group_; }

 protected:
  SampleCallback callback_;
  std::set<uint64_t> record_ids_;
  IDataGroup& data_group_;
  bool attached_ = false;
  bool all_read_ = true;
};

}  // namespace mdf

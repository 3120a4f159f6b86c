/*
 * Default data group behaviour: description, record id size and metadata are empty, and a sample
 * index reset passes down to each non-null channel group.
 */
#include "mdf/idatagroup.h"

#include "mdf/ichannelgroup.h"

namespace mdf {

void IDataGroup::Description(const std::string&) {}
std::string IDataGroup::Description() const { return {}; }
void IDataGroup::RecordIdSize(uint8_t) {}
uint8_t IDataGroup::RecordIdSize() const { return 0; }
IMetaData* IDataGroup::CreateMetaData() { return nullptr; }
IMetaData* IDataGroup::MetaData() const { return nullptr; }

void IDataGroup::ResetSampleIndex() const {
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr) group->ResetSampleIndex();
  }
}

}  // namespace mdf

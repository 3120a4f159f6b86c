/*
 * Default behaviour for channel groups: flags, source information and metadata report nothing, and
 * name lookups scan Channels() in order. CreateChannel(name) reuses a channel with exactly that
 * name before it creates a new one through the unnamed overload.
 */
#include "mdf/ichannelgroup.h"

#include "mdf/ichannel.h"

namespace mdf {

uint16_t IChannelGroup::Flags() const { return 0; }
void IChannelGroup::Flags(uint16_t) {}
char16_t IChannelGroup::PathSeparator() const { return u'/'; }
void IChannelGroup::PathSeparator(char16_t) {}
ISourceInformation* IChannelGroup::CreateSourceInformation() { return nullptr; }
ISourceInformation* IChannelGroup::SourceInformation() const { return nullptr; }
IMetaData* IChannelGroup::CreateMetaData() { return nullptr; }
IMetaData* IChannelGroup::MetaData() const { return nullptr; }
void IChannelGroup::ResetSampleIndex() const { sample_ = 0; }

IChannel* IChannelGroup::CreateChannel(const std::string& name) {
  for (IChannel* channel : Channels()) {
    if (channel != nullptr && channel->Name() == name) return channel;
  }
  IChannel* channel = CreateChannel();
  if (channel != nullptr) channel->Name(name);
  return channel;
}

IChannel* IChannelGroup::GetChannel(const std::string& name) const {
  for (IChannel* channel : Channels()) {
    // This matches on containment, not equality: the first channel whose name holds the text wins,
    // so an empty name matches the first non-null channel.
    if (channel != nullptr && channel->Name().find(name) != std::string::npos) return channel;
  }
  return nullptr;
}

}  // namespace mdf

/*
 * Captures a channel group's record id and sample buffer, stamped with NowNs().
 */
#include "mdf/capturedsample.h"

#include "mdf/ichannelgroup.h"
#include "mdfhelper.h"

namespace mdf {

CapturedSample::CapturedSample(const IChannelGroup& group)
    : capture_time(NowNs()), record_id(group.RecordId()), record(group.SampleBuffer()) {}

}  // namespace mdf

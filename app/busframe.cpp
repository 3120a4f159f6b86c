/*
 * Copy and move operations of BusFrame, which owns its data string. Copies duplicate the bytes
 * through sstr_assign and throw std::bad_alloc when that fails; moves hand the string over and
 * leave the source with an empty one.
 */
#include "app/busframe.h"

#include <string.h>

#include <new>

// copy_plain_members copies the union through the CAN view, so that view must cover every other
// member.
static_assert(sizeof(BusFrameCan) >= sizeof(int32_t) && sizeof(BusFrameCan) >= sizeof(BusFrameLin),
              "the CAN view spans the whole kind-specific part");

static void copy_data(sstr* dst, const sstr* src) {
  if (!sstr_assign(dst, sstr_cstr(src), sstr_len(src))) throw std::bad_alloc();
}

// Every member but the data bytes, which are copied or moved by the caller.
static void copy_plain_members(BusFrame* dst, const BusFrame& src) {
  dst->time = src.time;
  dst->channel = src.channel;
  dst->id = src.id;
  dst->type = src.type;
  memcpy(&dst->can, &src.can, sizeof dst->can);
}

BusFrame::BusFrame(const BusFrame& other) {
  copy_plain_members(this, other);
  copy_data(&data, &other.data);
}

// The string is taken first and then cleared in the source, so only one frame ever drops the
// buffer.
BusFrame::BusFrame(BusFrame&& other) noexcept : data(other.data) {
  copy_plain_members(this, other);
  other.data = sstr{};
}

// Data is copied before the plain members, so a throwing copy leaves them unchanged.
BusFrame& BusFrame::operator=(const BusFrame& other) {
  if (this != &other) {
    copy_data(&data, &other.data);
    copy_plain_members(this, other);
  }
  return *this;
}

BusFrame& BusFrame::operator=(BusFrame&& other) noexcept {
  if (this != &other) {
    sstr_drop(&data);
    data = other.data;
    other.data = sstr{};
    copy_plain_members(this, other);
  }
  return *this;
}

BusFrame::~BusFrame() { sstr_drop(&data); }

#include "app/busframe.h"

#include <string.h>

#include <new>

static_assert(sizeof(BusFrameCan) >= sizeof(int32_t) && sizeof(BusFrameCan) >= sizeof(BusFrameLin),
              "the CAN view spans the whole kind-specific part");

static void copy_data(sstr* dst, const sstr* src) {
  if (!sstr_assign(dst, sstr_cstr(src), sstr_len(src))) throw std::bad_alloc();
}

BusFrame::BusFrame(const BusFrame& other)
    : time(other.time), channel(other.channel), id(other.id), type(other.type) {
  memcpy(&can, &other.can, sizeof can);
  copy_data(&data, &other.data);
}

BusFrame::BusFrame(BusFrame&& other) noexcept
    : time(other.time), channel(other.channel), id(other.id), data(other.data), type(other.type) {
  memcpy(&can, &other.can, sizeof can);
  other.data = sstr{};
}

BusFrame& BusFrame::operator=(const BusFrame& other) {
  if (this != &other) {
    copy_data(&data, &other.data);
    time = other.time;
    channel = other.channel;
    id = other.id;
    type = other.type;
    memcpy(&can, &other.can, sizeof can);
  }
  return *this;
}

BusFrame& BusFrame::operator=(BusFrame&& other) noexcept {
  if (this != &other) {
    sstr_drop(&data);
    data = other.data;
    other.data = sstr{};
    time = other.time;
    channel = other.channel;
    id = other.id;
    type = other.type;
    memcpy(&can, &other.can, sizeof can);
  }
  return *this;
}

BusFrame::~BusFrame() { sstr_drop(&data); }

/*
 * Keeps the unread bytes of the read-ahead buffer as a window between begin_ and end_, and
 * collects one part in a growing block of task memory. A part buffer goes through Make, then
 * appends or direct writes with Commit, then Release, which gives up ownership. Until then the
 * destructor frees the block, also after a PartStop.
 */
#include "net/PartBuffers.h"

#include <objbase.h>

#include <cstring>

#include "net/StreamFormat.h"

size_t StreamBuffer::Compact() {
  size_t n = Available();
  if (n && begin_) std::memmove(data_.data(), data_.data() + begin_, n);
  begin_ = 0;
  end_ = n;
  return n;
}

size_t StreamBuffer::Find(const BYTE* needle, size_t length, size_t from) const {
  size_t available = Available();
  // Checked by subtraction, since from + length could wrap around.
  if (length == 0 || from > available || available - from < length) return npos;
  const BYTE* base = Unread();
  for (size_t i = from; i + length <= available; ++i) {
    if (base[i] == needle[0] && std::memcmp(base + i, needle, length) == 0) return i;
  }
  return npos;
}

PartBuffer::~PartBuffer() {
  if (data_) CoTaskMemFree(data_);
}

bool PartBuffer::Make(size_t capacity) {
  if (capacity == 0 || capacity > kMaxPartLength) capacity = capacity ? kMaxPartLength : 1;
  data_ = static_cast<BYTE*>(CoTaskMemAlloc(capacity));
  if (!data_) return false;
  capacity_ = capacity;
  used_ = 0;
  return true;
}

void PartBuffer::Reserve(size_t n, size_t limit) {
  // Written so that the sum cannot overflow: with limit 100 and used_ 60, n = 50 is refused
  // because 60 > 50.
  if (n > limit || used_ > limit - n) throw PartStop::WithResult(kBadContentLength);
  if (used_ + n <= capacity_) return;
  BYTE* grown = static_cast<BYTE*>(CoTaskMemRealloc(data_, used_ + n));
  if (!grown) throw PartStop::NoMemory();
  data_ = grown;
  capacity_ = used_ + n;
}

void PartBuffer::Append(const BYTE* bytes, size_t n, size_t limit) {
  if (!n) return;
  Reserve(n, limit);
  std::memcpy(data_ + used_, bytes, n);
  used_ += n;
}

void PartBuffer::DropFramingLineBreak() {
  if (used_ >= 2 && data_[used_ - 2] == '\r' && data_[used_ - 1] == '\n') used_ -= 2;
}

BYTE* PartBuffer::Release() {
  if (used_ == 0) throw PartStop::NoMemory();
  if (used_ != capacity_) {
    // A failed realloc leaves the old block in data_, so the destructor still frees it.
    BYTE* shrunk = static_cast<BYTE*>(CoTaskMemRealloc(data_, used_));
    if (!shrunk) throw PartStop::NoMemory();
    data_ = shrunk;
    capacity_ = used_;
  }
  BYTE* out = data_;
  data_ = nullptr;
  used_ = capacity_ = 0;
  return out;
}

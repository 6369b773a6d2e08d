// Buffers of the part readers: the read-ahead buffer over the body, and the buffer a part is
// collected in (task-allocator memory, handed to the receiver without a further copy).
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

// Why a part could not be collected. The reads and the part buffer raise it; the reader catches it
// in one place per part (PartReader::TakePart) and turns it into the call's result.
struct PartStop {
  enum class Reason {
    Result,        // a read failed, the body ended or a length was refused: `result` says which
    PartMemory,    // the part buffer could not grow or shrink, or the part came out empty
    NoPartHeader,  // no end of a part header in a full read-ahead buffer
  };
  Reason reason;
  HRESULT result;

  static PartStop WithResult(HRESULT hr) { return PartStop{Reason::Result, hr}; }
  static PartStop NoMemory() { return PartStop{Reason::PartMemory, E_OUTOFMEMORY}; }
  static PartStop NoHeader() { return PartStop{Reason::NoPartHeader, E_FAIL}; }
};

// Bytes read ahead from the body. Its size is fixed when it is first filled.
class StreamBuffer {
 public:
  bool Allocated() const { return !data_.empty(); }
  void Allocate(size_t size) {
    data_.assign(size, 0);
    begin_ = end_ = 0;
  }
  void Release() {
    data_.clear();
    data_.shrink_to_fit();
    begin_ = end_ = 0;
  }
  size_t Size() const { return data_.size(); }
  size_t Available() const { return end_ - begin_; }
  const BYTE* Unread() const { return data_.data() + begin_; }
  BYTE* Data() { return data_.data(); }
  void Advance(size_t n) { begin_ += n < Available() ? n : Available(); }
  void Clear() { begin_ = end_ = 0; }
  // Moves the unread bytes to the start; returns their number.
  size_t Compact();
  void SetFilled(size_t n) {
    begin_ = 0;
    end_ = n;
  }
  // Offset of `needle` in the unread bytes from `from` on, or npos; never reads past the end.
  size_t Find(const BYTE* needle, size_t length, size_t from = 0) const;

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  std::vector<BYTE> data_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// A part being collected, in memory from the COM task allocator.
class PartBuffer {
 public:
  PartBuffer() = default;
  ~PartBuffer();
  PartBuffer(const PartBuffer&) = delete;
  PartBuffer& operator=(const PartBuffer&) = delete;

  bool Make(size_t capacity);
  // Room for n more bytes; the length is refused above `limit`. Raise PartStop.
  void Reserve(size_t n, size_t limit);
  void Append(const BYTE* bytes, size_t n, size_t limit);
  BYTE* End() { return data_ + used_; }
  void Commit(size_t n) { used_ += n; }
  size_t Used() const { return used_; }
  // Drops one CR LF at the end (the line break that frames a part before its boundary).
  void DropFramingLineBreak();
  // Reallocates to the used length and hands the memory out; an empty part cannot be handed out.
  BYTE* Release();

 private:
  BYTE* data_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

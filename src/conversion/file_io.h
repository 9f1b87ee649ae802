// The codec's source and sink over open files, in blocks of 128 KiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/lzw.h"
#include "platform/error.h"
#include "platform/file.h"

namespace conversion {

#if WALLROT_DOS
// The data segment holds no such block on DOS: the small codec's requests
// of 8 KiB go straight to the file, and only the header's bytes use this.
inline constexpr std::size_t kBlockSize = 512;
#else
using lzw::kBlockSize;
#endif

// Reads a file for the codec. Large requests go straight to the file;
// smaller ones are served from a block read ahead. error() tells why a read
// returned -1.
class FileSource final : public lzw::Source {
 public:
  explicit FileSource(platform::File& file) : file_(file) {}
  std::ptrdiff_t read(std::uint8_t* buf, std::size_t n) override;
  const platform::Error& error() const { return error_; }

 private:
  platform::File& file_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t pos_ = 0, end_ = 0;
  platform::Error error_;
};

// Writes the codec's output to a file. Large writes go straight to it;
// small ones are gathered into a block, which flush() writes. After the
// first failure every write fails, and error() tells why.
class FileSink final : public lzw::Sink {
 public:
  explicit FileSink(platform::File& file) : file_(file) {}
  bool write(const std::uint8_t* buf, std::size_t n) override;
  bool flush();
  const platform::Error& error() const { return error_; }

 private:
  bool put(const std::uint8_t* buf, std::size_t n);
  platform::File& file_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t used_ = 0;
  bool failed_ = false;
  platform::Error error_;
};

}  // namespace conversion

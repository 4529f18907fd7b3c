#pragma once
// FFmpeg's I/O over our byte sources, shared by the general and MP4 roads.
#include <memory>
#include <optional>
#include <string>

#include "audio/steps.hpp"

struct AVIOContext;
struct AVFormatContext;
struct AVInputFormat;

namespace lav::audio {

// An AVIO context reading a ByteSource. It tells a real end of data
// (at_end) from a failed read (failure, the system's text), which FFmpeg
// itself reports alike.
struct AvioSource {
  AvioSource(ByteSource& source, std::size_t buffer_size);
  ~AvioSource();
  AvioSource(const AvioSource&) = delete;
  AvioSource& operator=(const AvioSource&) = delete;

  ByteSource* source;
  AVIOContext* ctx = nullptr;
  bool at_end = false;
  std::optional<std::string> failure;
};

struct FormatCloser {
  void operator()(AVFormatContext* f) const;
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// Opens a demuxer on the source; format null probes by content with the
// extension of url as hint. The error is FFmpeg's message.
Result<FormatPtr, std::string> open_format(AvioSource& io, const AVInputFormat* format, const std::string& url);

std::string av_error_text(int err);

}  // namespace lav::audio

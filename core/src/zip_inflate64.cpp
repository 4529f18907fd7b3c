// Deflate64 ("enhanced deflate", ZIP method 9): the Deflate format with a
// 64 KiB window, distance codes 30 and 32769-65536 bytes back, and length
// code 285 meaning base 3 plus 16 extra bits (3 to 65538 bytes). zlib does
// not read it, so it is decoded here.
//
// The decoder pulls compressed bytes from its source as it needs them and
// stops whenever the caller's buffer is full, also in the middle of a copy.
#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>

#include "core/zip.hpp"

namespace lav::zip_detail {
namespace {

// A power of two, so that masking wraps a position and also brings pos_ - copy_dist_ back into
// range when the unsigned subtraction goes below zero.
constexpr std::size_t kWindow = std::size_t{1} << 16;
constexpr std::size_t kWindowMask = kWindow - 1;
constexpr int kMaxBits = 15;
constexpr int kFastBits = 9;

// Indexed by symbol - 257. Symbol 265 has base 11 and one extra bit, so it stands for length 11 or
// 12.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Indexed by the distance symbol. Code 30 has base 32769 and 14 extra bits, so it reaches 49152,
// one below the base of code 31.
constexpr std::array<std::uint32_t, 32> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                     49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                     2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Each base follows the range of the code before it.
constexpr bool tables_consistent() {
  for (std::size_t i = 0; i + 1 < kDistBase.size(); ++i)
    if (kDistBase[i + 1] != kDistBase[i] + (1u << kDistExtra[i])) return false;
  // Stops before the last entry, whose base of 3 does not follow on from 227 + 32.
  for (std::size_t i = 0; i + 2 < kLengthBase.size(); ++i)
    if (kLengthBase[i + 1] != kLengthBase[i] + (1u << kLengthExtra[i])) return false;
  return kDistBase[31] + (1u << kDistExtra[31]) == 65537 && kLengthBase[27] + (1u << kLengthExtra[27]) - 1 == 258 &&
         kLengthExtra[28] == 16;
}
static_assert(tables_consistent());
// The order in which a dynamic block sends the lengths of its code-length code. Places that are
// not sent keep length 0.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: a table for codes of up to kFastBits bits, and
// the counts and sorted symbols for the longer ones.
struct Huffman {
  struct Fast {
    std::uint16_t symbol = 0;
    std::uint8_t length = 0;  // 0: not a complete short code
  };
  std::array<Fast, 1u << kFastBits> fast{};
  std::array<std::uint16_t, kMaxBits + 1> count{};
  // Symbols sorted by code length, then by value, which is the order in which canonical codes are
  // handed out. count says how many belong to each length.
  std::array<std::uint16_t, 288> symbol{};

  // False when the lengths over-subscribe the code space. An incomplete
  // code is accepted; its unused bit patterns fail when met.
  bool build(const std::uint8_t* lengths, std::size_t n) {
    count.fill(0);
    fast.fill({});
    for (std::size_t s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    // left is the number of codes still free at this length, and it doubles with each added bit.
    // Lengths {2, 1, 3, 3} leave 1, 1 and 0, a complete code; three codes of length 1 leave -1 and
    // are refused.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left <<= 1;
      left -= count[len];
      if (left < 0) return false;
    }
    // offs[len] is where the symbols of that length start in symbol. For lengths {2, 1, 3, 3} the
    // sorted list becomes 1, 0, 2, 3.
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
    for (std::size_t s = 0; s < n; ++s)
      if (lengths[s] != 0) symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);
    // Short codes into the table, indexed by their bits in stream order.
    std::uint32_t code = 0;
    std::size_t index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
      for (unsigned k = 0; k < count[len]; ++k, ++code, ++index) {
        std::uint32_t rev = 0;
        // The first bit of a code is the lowest in the bit buffer, so the code is reversed for the
        // lookup. Code 110 becomes 011 and fills entries 3, 11, 19 and so on, because the higher
        // index bits belong to whatever follows it.
        for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
        for (std::uint32_t fill = rev; fill < fast.size(); fill += 1u << len)
          fast[fill] = {symbol[index], static_cast<std::uint8_t>(len)};
      }
      code <<= 1;
    }
    return true;
  }
};

// A state machine over the blocks: Header leads to Stored or Codes, Codes goes to Copy and back
// for each match, and a finished block returns to Header. Progress is kept in members, so read can
// return after any output byte and the next call goes on from there.
class Inflate64 final : public Decoder {
 public:
  Inflate64(ByteSource source, std::string what)
      : source_(std::move(source)), what_(std::move(what)), input_(kInputChunk), window_(kWindow) {}

  // Returns fewer than n bytes only once the final block has ended. A call that is filled exactly
  // by the last byte does not see the end yet; the next one finds it and returns 0.
  Result<std::size_t> read(char* out, std::size_t n) override {
    std::size_t done = 0;
    while (done < n) {
      switch (state_) {
        case State::Header: {
          // final_ was set by the block that has just ended, so it is tested before another header
          // is read.
          if (final_) {
            state_ = State::End;
            break;
          }
          LAV_TRY_STATUS(block_header());
          break;
        }
        case State::Stored: {
          if (stored_left_ == 0) {
            state_ = State::Header;
            break;
          }
          std::size_t want = std::min<std::size_t>(stored_left_, n - done);
          LAV_TRY(got, stored_bytes(reinterpret_cast<unsigned char*>(out) + done, want));
          done += got;
          stored_left_ -= static_cast<std::uint32_t>(got);
          break;
        }
        case State::Copy: {
          std::size_t count = std::min<std::size_t>(copy_left_, n - done);
          // Byte by byte, because source and target may overlap: distance 1 with length 5 repeats
          // the last byte five times. At distance 65536 the masked index is pos_ itself, and the
          // old byte is read before put overwrites it.
          for (std::size_t i = 0; i < count; ++i) out[done + i] = static_cast<char>(put(window_[(pos_ - copy_dist_) & kWindowMask]));
          done += count;
          copy_left_ -= static_cast<std::uint32_t>(count);
          if (copy_left_ == 0) state_ = State::Codes;
          break;
        }
        case State::Codes: {
          LAV_TRY(sym, decode(lit_));
          if (sym < 256) {
            out[done++] = static_cast<char>(put(static_cast<std::uint8_t>(sym)));
          } else if (sym == 256) {
            state_ = State::Header;
          } else {
            // The fixed code also assigns codes to 286 and 287, which would index past the 29
            // length entries.
            if (sym > 285) return damaged("invalid length code");
            std::size_t li = sym - 257;
            LAV_TRY(extra, bits(kLengthExtra[li]));
            std::uint32_t length = kLengthBase[li] + extra;
            LAV_TRY(dsym, decode(dist_));
            if (dsym >= 32) return damaged("invalid distance code");
            LAV_TRY(dextra, bits(kDistExtra[dsym]));
            std::uint32_t distance = kDistBase[dsym] + dextra;
            // The window holds only what has been written so far: after three output bytes, a
            // distance of 4 is refused. From 65536 bytes on, the window size is the limit.
            if (distance > std::min<std::uint64_t>(total_, kWindow)) return damaged("distance beyond the start of the data");
            copy_left_ = length;
            copy_dist_ = distance;
            state_ = State::Copy;
          }
          break;
        }
        case State::End:
          return done;
      }
    }
    return done;
  }

 private:
  static constexpr std::size_t kInputChunk = 64 * 1024;
  enum class State { Header, Stored, Codes, Copy, End };

  Unexpected<Error> damaged(std::string_view why) const {
    return fail_text(fmt::format("invalid Zip archive: damaged Deflate64 data in \"{}\" ({})", what_, why));
  }

  // Output of all three kinds, literal, copied and stored, goes through here, so a later match can
  // reach back into any of them, across block borders too.
  std::uint8_t put(std::uint8_t b) {
    window_[pos_] = b;
    pos_ = (pos_ + 1) & kWindowMask;
    ++total_;
    return b;
  }

  // Tops the bit buffer up to at least `need` bits while input lasts.
  Status fill(int need) {
    while (bitcnt_ < need) {
      if (in_pos_ == in_len_) {
        // Running out of input is not an error here; callers compare bitcnt_ with what they need.
        if (eof_) return {};
        LAV_TRY(got, source_(reinterpret_cast<char*>(input_.data()), input_.size()));
        in_pos_ = 0;
        in_len_ = got;
        if (got == 0) {
          eof_ = true;
          return {};
        }
      }
      // Loads as long as a whole byte fits: at 56 bits one more makes exactly 64. Bits above
      // bitcnt_ stay zero, so the new byte can simply be ORed in.
      while (bitcnt_ <= 56 && in_pos_ < in_len_) {
        bitbuf_ |= std::uint64_t{input_[in_pos_++]} << bitcnt_;
        bitcnt_ += 8;
      }
    }
    return {};
  }

  // Takes the next n bits as a number, lowest bit first. With n = 0, as for codes without extra
  // bits, no input is touched.
  Result<std::uint32_t> bits(int n) {
    if (n == 0) return 0u;
    LAV_TRY_STATUS(fill(n));
    if (bitcnt_ < n) return damaged("data ends early");
    auto v = static_cast<std::uint32_t>(bitbuf_ & ((std::uint64_t{1} << n) - 1));
    bitbuf_ >>= n;
    bitcnt_ -= n;
    return v;
  }

  Result<std::uint32_t> decode(const Huffman& h) {
    // Asks for the longest possible code, but the last code of the data may be shorter, so fewer
    // bits are accepted and checked against the actual length below.
    LAV_TRY_STATUS(fill(kMaxBits));
    const auto& f = h.fast[bitbuf_ & ((1u << kFastBits) - 1)];
    // Past the end of input the index is padded with zero bits, so an entry can match on bits that
    // were not there. The comparison with bitcnt_ rules that out.
    if (f.length != 0 && f.length <= bitcnt_) {
      bitbuf_ >>= f.length;
      bitcnt_ -= f.length;
      return f.symbol;
    }
    // Longer codes, one bit at a time from the first.
    int code = 0, first = 0, index = 0;
    // first is the lowest code of length len, and index is the place of its symbol. With lengths
    // {2, 1, 3, 3} and bits 1, 1, 0, code is 1, then 3, then 6; at length 3 first is 6 and index
    // is 2, giving symbol[2], which is 2.
    for (int len = 1; len <= kMaxBits; ++len) {
      if (len > bitcnt_) return damaged("data ends early");
      code |= static_cast<int>((bitbuf_ >> (len - 1)) & 1u);
      int count = h.count[len];
      if (code - first < count) {
        bitbuf_ >>= len;
        bitcnt_ -= len;
        return h.symbol[index + (code - first)];
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return damaged("invalid Huffman code");
  }

  Status block_header() {
    LAV_TRY(head, bits(3));
    final_ = (head & 1u) != 0;
    switch (head >> 1) {
      case 0: {
        // Stored: skip to the byte boundary, then LEN and its complement.
        bitbuf_ >>= (bitcnt_ & 7);
        bitcnt_ &= ~7;
        LAV_TRY(len, bits(16));
        LAV_TRY(nlen, bits(16));
        // A length of 5 must be followed by 0xFFFA.
        if ((len ^ 0xFFFFu) != nlen) return damaged("stored block length does not match its complement");
        stored_left_ = len;
        state_ = State::Stored;
        return {};
      }
      case 1:
        fixed_tables();
        state_ = State::Codes;
        return {};
      case 2:
        LAV_TRY_STATUS(dynamic_tables());
        state_ = State::Codes;
        return {};
      default:
        return damaged("invalid block type");
    }
  }

  // Both sets of lengths fill their code space exactly (24/128 + 152/256 + 112/512 = 1, and
  // 32/32), so build cannot fail here.
  void fixed_tables() {
    std::array<std::uint8_t, 288> l{};
    std::fill(l.begin(), l.begin() + 144, 8);
    std::fill(l.begin() + 144, l.begin() + 256, 9);
    std::fill(l.begin() + 256, l.begin() + 280, 7);
    std::fill(l.begin() + 280, l.end(), 8);
    lit_.build(l.data(), l.size());
    std::array<std::uint8_t, 32> d{};
    d.fill(5);
    dist_.build(d.data(), d.size());
  }

  // Works in two stages: 3-bit lengths build clh, and clh then decodes the lengths for lit_ and
  // dist_.
  Status dynamic_tables() {
    LAV_TRY(hlit, bits(5));
    LAV_TRY(hdist, bits(5));
    LAV_TRY(hclen, bits(4));
    std::size_t nlen = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
    // This bound also keeps nlen + ndist within the 318 entries of lengths.
    if (nlen > 286) return damaged("too many length codes");
    std::array<std::uint8_t, 19> cl{};
    for (std::size_t i = 0; i < ncode; ++i) {
      LAV_TRY(v, bits(3));
      cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
    }
    Huffman clh;
    if (!clh.build(cl.data(), cl.size())) return damaged("invalid code-length code");
    std::array<std::uint8_t, 286 + 32> lengths{};
    std::size_t i = 0;
    // Literal and distance lengths form one sequence, so a repeat may run from the first set into
    // the second.
    while (i < nlen + ndist) {
      LAV_TRY(sym, decode(clh));
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      std::uint32_t repeat = 0;
      // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18 writes
      // 11 to 138 zeros.
      if (sym == 16) {
        if (i == 0) return damaged("repeat with no previous length");
        value = lengths[i - 1];
        LAV_TRY(r, bits(2));
        repeat = 3 + r;
      } else if (sym == 17) {
        LAV_TRY(r, bits(3));
        repeat = 3 + r;
      } else {
        LAV_TRY(r, bits(7));
        repeat = 11 + r;
      }
      if (i + repeat > nlen + ndist) return damaged("too many code lengths");
      std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(i), repeat, value);
      i += repeat;
    }
    // nlen is at least 257, so this entry is a literal/length one. Without a code for 256 the
    // block could not end.
    if (lengths[256] == 0) return damaged("no end-of-block code");
    if (!lit_.build(lengths.data(), nlen)) return damaged("invalid literal/length code");
    // A block of literals alone may have no distance codes at all; build accepts that, and decode
    // fails if a match then asks for one.
    if (!dist_.build(lengths.data() + nlen, ndist)) return damaged("invalid distance code lengths");
    return {};
  }

  // Copies up to n bytes of a stored block, first from the bit buffer
  // (whole bytes after the alignment), then straight from the input.
  Result<std::size_t> stored_bytes(unsigned char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n && bitcnt_ >= 8) {
      out[got++] = put(static_cast<std::uint8_t>(bitbuf_ & 0xFFu));
      bitbuf_ >>= 8;
      bitcnt_ -= 8;
    }
    // bitcnt_ is a multiple of 8 after the alignment, so the bit buffer is empty by now and the
    // input continues at the right byte.
    while (got < n) {
      if (in_pos_ == in_len_) {
        // Unlike in fill, the end of input is an error, since the block length promised more
        // bytes.
        if (eof_) return damaged("data ends early");
        LAV_TRY(r, source_(reinterpret_cast<char*>(input_.data()), input_.size()));
        in_pos_ = 0;
        in_len_ = r;
        if (r == 0) {
          eof_ = true;
          return damaged("data ends early");
        }
      }
      std::size_t take = std::min(n - got, in_len_ - in_pos_);
      for (std::size_t k = 0; k < take; ++k) out[got + k] = put(input_[in_pos_ + k]);
      in_pos_ += take;
      got += take;
    }
    return got;
  }

  ByteSource source_;
  std::string what_;
  std::vector<std::uint8_t> input_;
  std::size_t in_pos_ = 0, in_len_ = 0;
  bool eof_ = false;
  std::uint64_t bitbuf_ = 0;
  int bitcnt_ = 0;

  std::vector<std::uint8_t> window_;
  std::size_t pos_ = 0;
  // Counts all output and does not wrap with pos_, so it can tell a window that is still filling
  // from a full one.
  std::uint64_t total_ = 0;

  State state_ = State::Header;
  bool final_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_dist_ = 0;
  Huffman lit_, dist_;
};

}  // namespace

std::unique_ptr<Decoder> make_inflate64(ByteSource source, std::string what) {
  return std::make_unique<Inflate64>(std::move(source), std::move(what));
}

}  // namespace lav::zip_detail

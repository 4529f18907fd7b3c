/*
 * Checks that archives are listed and decompressed correctly, and that damaged, encrypted or
 * oversized entries are refused with the same message whether they are read whole or as a stream.
 * Ordinary archives are made by the programs 7zz and zip, which have to be installed. Unusual ones
 * are put together byte by byte: RawEntry values go through write_raw_zip, with data from zlib,
 * liblzma, Zstandard or BitWriter. Each ZipTest case works in a temporary folder of its own,
 * created in SetUp and removed in TearDown, and writes its archives completely before opening
 * them.
 */
#include <gtest/gtest.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/zip.hpp"
#include "testsupport/files.hpp"

using namespace lav;
namespace fs = std::filesystem;

namespace {

// Text, random bytes and repeats 40 000 and 50 000 bytes back (beyond
// Deflate's 32 KiB window) and a long run, so every codec meets long matches.
std::string sample_data() {
  std::string random;
  // The start value is fixed and the unsigned arithmetic wraps at 32 bits, so every run gets the
  // same bytes.
  std::uint32_t x = 12345;
  for (int i = 0; i < 50000; ++i) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods
    // and would not look random to a compressor.
    random.push_back(static_cast<char>(x >> 24));
  }
  std::string out = random;
  for (int i = 0; i < 2000; ++i) out += "linha " + std::to_string(i) + " da conversa\n";
  out += random;
  // This repeats the block just written at a distance of exactly 50 000 bytes: too far for
  // Deflate, within the 64 KiB window of Deflate64.
  out += random.substr(0, 40000);
  // 70 000 equal bytes are more than the longest Deflate64 match of 65 538, so the run cannot be
  // coded as one match.
  out += std::string(70000, 'z');
  out += random.substr(10000, 30000);
  return out;
}

using testsupport::read_whole;
using testsupport::write_whole;

// The command runs in a shell of its own, so a cd inside it does not move the test process. ASSERT
// leaves only this function: after a failed command the calling test goes on and usually fails
// again when it opens the archive. The output of the tool is thrown away, so finding the cause
// means running the printed command by hand.
void run(const std::string& cmd) {
  ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

std::string deflate_raw(std::string_view in) {
  z_stream z{};
  // Negative window bits ask zlib for raw Deflate with a 32 KiB window and without the zlib header
  // and checksum, which is the form that a ZIP entry stores.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound depends on the settings of the stream and so comes after deflateInit2. With that
  // much room a single deflate call with Z_FINISH can end the stream.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // total_out belongs to the stream and is read before deflateEnd releases it.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string zstd_frame(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  // The returned number is either a size or an error code, and only ZSTD_isError tells them apart.
  std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// ZIP's LZMA form: version, properties size, properties, raw LZMA1 data,
// here without the end marker (the size comes from the directory).
std::string zip_lzma_without_end_marker(std::string_view in) {
  lzma_options_lzma opt{};
  EXPECT_FALSE(lzma_lzma_preset(&opt, 6));
  // With no extension flags the encoder writes no end marker. The plain LZMA1 filter would always
  // write one, hence LZMA_FILTER_LZMA1EXT in the list below.
  opt.ext_flags = 0;
  // The entry with LZMA_VLI_UNKNOWN ends the list; liblzma reads filters until it meets it.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&strm, filters), LZMA_OK);
  // Half as much again and 4096 bytes leave room for data that does not shrink, so one lzma_code
  // call can finish.
  std::string data(in.size() + in.size() / 2 + 4096, '\0');
  strm.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  strm.avail_in = in.size();
  strm.next_out = reinterpret_cast<std::uint8_t*>(data.data());
  strm.avail_out = data.size();
  EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
  data.resize(strm.total_out);
  lzma_end(&strm);
  std::uint8_t props[5];
  // The properties have to come from the same options as the data, as the decoder sets itself up
  // from these five bytes alone.
  lzma_filter lzma1 = {LZMA_FILTER_LZMA1, &opt};
  EXPECT_EQ(lzma_properties_encode(&lzma1, props), LZMA_OK);
  // The length 4 is given because the header ends in a zero byte, which a plain C string would
  // lose. 05 00 is the size of the properties, low byte first. The properties thus start at offset
  // 4, which the dictionary test below counts on.
  return std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<char*>(props), 5) + data;
}

// ZIP entries and .xz block headers use the same CRC-32, so this serves write_raw_zip as well as
// xz_with_dictionary.
std::uint32_t crc_of(std::string_view s) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// A small archive writer, for what the tools do not write: Zstandard
// entries, CP437 names, hand-made Deflate64 streams and damaged entries.
struct RawEntry {
  std::string name;  // bytes as stored
  std::uint16_t method = 0;
  // The writer compresses nothing: the payload has to be in the form that the method names
  // already, unless the damage is intended.
  std::string payload;  // compressed bytes as stored
  std::string plain;    // gives the CRC and size unless overridden
  std::uint16_t flags = 0;
  // The upper 16 bits hold the Unix mode, which is how an entry is marked as a symbolic link.
  std::uint32_t external = 0;
  // Left unset, crc and size are computed from plain and the entry is consistent. Once set, the
  // false value goes into the local header and the directory alike, so the two do not contradict
  // each other.
  std::optional<std::uint32_t> crc;
  std::optional<std::uint32_t> size;
};

RawEntry raw(std::string name, std::uint16_t method, std::string payload, std::string plain) {
  RawEntry e;
  e.name = std::move(name);
  e.method = method;
  e.payload = std::move(payload);
  e.plain = std::move(plain);
  return e;
}
// Like raw and declaring, this takes an entry by value and returns the changed copy, so the calls
// can be nested inside a list of entries.
RawEntry with(RawEntry e, std::uint16_t flags, std::uint32_t external = 0) {
  e.flags = flags;
  e.external = external;
  return e;
}
// A nullopt keeps the computed value: declaring(e, std::nullopt, size + 1) gives a false length
// and leaves the CRC right.
RawEntry declaring(RawEntry e, std::optional<std::uint32_t> crc, std::optional<std::uint32_t> size = std::nullopt) {
  e.crc = crc;
  e.size = size;
  return e;
}

// Writes the low byte first, as ZIP requires, and drops everything above 16 bits. Lengths and
// counts passed in have to stay below 65 536.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// Local headers and data collect in body, directory records in central, and both are written with
// the end record in one go. The body opens the file, so its length at any moment is also a file
// offset. Sizes and offsets have 32 bits and no ZIP64 fields are written.
void write_raw_zip(const fs::path& path, const std::vector<RawEntry>& entries) {
  std::string body, central;
  for (const auto& e : entries) {
    std::uint32_t crc = e.crc.value_or(crc_of(e.plain));
    std::uint32_t size = e.size.value_or(static_cast<std::uint32_t>(e.plain.size()));
    // Taken before the local header is appended, so the directory points at its signature and not
    // at the data.
    auto offset = static_cast<std::uint32_t>(body.size());
    // Both kinds of header hold this run of fields in the same order, so one lambda fills both and
    // they cannot differ.
    auto common = [&](std::string& s) {
      put16(s, 63);  // version needed
      put16(s, e.flags);
      put16(s, e.method);
      put16(s, 0);     // time
      put16(s, 0x21);  // date: 1980-01-01
      put32(s, crc);
      put32(s, static_cast<std::uint32_t>(e.payload.size()));
      put32(s, size);
      put16(s, static_cast<std::uint32_t>(e.name.size()));
      put16(s, 0);  // extra field length
    };
    put32(body, 0x04034b50);
    common(body);
    body += e.name;
    body += e.payload;

    put32(central, 0x02014b50);
    // The 3 in the upper byte names Unix as the system of origin, which tells a reader to take the
    // upper half of the external attributes as a file mode.
    put16(central, (3u << 8) | 63);  // made by Unix
    common(central);
    put16(central, 0);  // comment length
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, e.external);
    put32(central, offset);
    central += e.name;
  }
  std::string eocd;
  put32(eocd, 0x06054b50);
  put16(eocd, 0);
  put16(eocd, 0);
  // The count is written twice, once for this disk and once for the whole archive. The size of the
  // directory follows, and then its offset, which equals the length of body.
  put16(eocd, static_cast<std::uint32_t>(entries.size()));
  put16(eocd, static_cast<std::uint32_t>(entries.size()));
  put32(eocd, static_cast<std::uint32_t>(central.size()));
  put32(eocd, static_cast<std::uint32_t>(body.size()));
  put16(eocd, 0);
  write_whole(path, body + central + eocd);
}

// Deflate64 bit stream writer: fixed-Huffman and stored blocks.
struct BitWriter {
  std::string out;
  // Between calls acc holds the n bits that do not fill a byte yet, with n from 0 to 7. They are
  // missing from out until align is called.
  std::uint32_t acc = 0;
  int n = 0;
  // Values go in with their lowest bit first and fill each byte from its low end. bits(1, 1)
  // followed by bits(1, 2), the start of a final fixed-Huffman block, gives the low bits 011 of
  // the first byte. A count of 0 writes nothing.
  void bits(std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        out.push_back(static_cast<char>(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  void code(std::uint32_t c, int len) {  // Huffman codes go most significant bit first
    for (int i = len - 1; i >= 0; --i) bits((c >> i) & 1u, 1);
  }
  // Fills up with zero bits and does nothing on a byte boundary. It is needed before the length of
  // a stored block, which starts on a whole byte, and at the end, to push out the last bits.
  void align() {
    if (n > 0) bits(0, 8 - n);
  }
  // Maps a symbol to its fixed Huffman code. 'a' is 97 and becomes 0x30 + 97 = 0x91 in eight bits,
  // the end of block 256 becomes seven zero bits, and 285 becomes 0xC5 in eight bits. 286 gets a
  // code as well although it stands for no length, which the damage test uses.
  void fixed_symbol(int s) {
    if (s < 144) code(0x30 + s, 8);
    else if (s < 256) code(0x190 + (s - 144), 9);
    else if (s < 280) code(s - 256, 7);
    else code(0xC0 + (s - 280), 8);
  }
};

// A read of 0 bytes means the end, so chunk has to be at least 1. A small chunk makes the decoder
// stop and resume in the middle of its work.
std::string read_all(ZipEntryStream& s, std::size_t chunk) {
  std::string out;
  std::vector<char> buf(chunk);
  for (;;) {
    auto r = s.read(buf.data(), buf.size());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    if (!r.ok() || *r == 0) break;
    out.append(buf.data(), *r);
  }
  return out;
}

// The error that streaming the entry ends with, after any data before it.
std::string stream_error(const ZipArchive& z, std::uint64_t index) {
  auto s = z.open_entry(index);
  // A refusal on opening counts as well, so callers need not know whether a fault shows on opening
  // or on reading. An empty result means that the stream ended without a fault.
  if (!s) return s.error().text;
  std::vector<char> buf(1000);
  for (;;) {
    auto r = s->read(buf.data(), buf.size());
    if (!r) {
      // After a fault the stream has to keep failing, or a caller that reads on could take a later
      // 0 for a proper end.
      auto again = s->read(buf.data(), buf.size());
      EXPECT_FALSE(again.ok());
      return r.error().text;
    }
    if (*r == 0) return "";
  }
}

// Gives the first entry of that name or nullptr. The pointer leads into the entries of the archive
// and is good only while the archive lives.
const ZipEntry* find(const ZipArchive& z, std::string_view name) {
  for (const auto& e : z.entries())
    if (e.name == name) return &e;
  return nullptr;
}

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep cases apart when they run at the same time in several
    // processes. What an earlier process with the same id left behind is removed first.
    dir_ = fs::temp_directory_path() /
           ("lav_zip_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Single quotes let the shell take a path with blanks as one word; the path itself must not hold
  // a single quote.
  std::string q(const fs::path& p) const { return "'" + p.string() + "'"; }
  fs::path dir_;
};

TEST_F(ZipTest, ReadsEveryMethodWholeAndStreamed) {
  const std::string data = sample_data();
  write_whole(dir_ / "data.bin", data);
  struct Case {
    std::string label;
    std::uint16_t method;
  };
  std::vector<Case> cases = {{"Copy", 0},       {"Deflate", 8}, {"Deflate64", 9},
                             {"BZip2", 12},     {"LZMA", 14},   {"XZ", 95}};
  // The label does three jobs: method name for 7zz, file name of the archive and trace text on a
  // failure.
  for (const auto& c : cases)
    run("cd " + q(dir_) + " && 7zz a -tzip -mm=" + c.label + " " + c.label + ".zip data.bin");
  write_raw_zip(dir_ / "Zstd.zip", {raw("data.bin", 93, zstd_frame(data), data)});
  // Two frames in one entry, under the older method number.
  write_raw_zip(dir_ / "ZstdOld.zip",
                {raw("data.bin", 20, zstd_frame(data.substr(0, 1000)) + zstd_frame(data.substr(1000)), data)});
  write_raw_zip(dir_ / "LzmaNoEnd.zip", {raw("data.bin", 14, zip_lzma_without_end_marker(data), data)});
  // The archives written by hand join the list only now, after the loop that calls 7zz for each
  // case.
  cases.push_back({"LzmaNoEnd", 14});
  cases.push_back({"Zstd", 93});
  // The data of this entry go on after the first frame. A decoder that stopped at the end of that
  // frame would return 1000 bytes.
  cases.push_back({"ZstdOld", 20});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto z = ZipArchive::open(dir_ / (c.label + ".zip"));
    ASSERT_TRUE(z.ok()) << z.error().text;
    ASSERT_EQ(z->entries().size(), 1u);
    const ZipEntry& e = z->entries()[0];
    EXPECT_EQ(e.name, "data.bin");
    EXPECT_EQ(e.method, c.method);
    EXPECT_EQ(e.size, data.size());
    EXPECT_TRUE(e.is_file());
    EXPECT_FALSE(e.encrypted);
    EXPECT_TRUE(z->check_entry(0).ok());

    auto whole = z->read_whole(0);
    ASSERT_TRUE(whole.ok()) << whole.error().text;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of nearly 285 000
    // bytes each.
    EXPECT_TRUE(*whole == data);

    // An odd chunk size cuts matches and blocks at arbitrary places.
    auto s = z->open_entry(0);
    ASSERT_TRUE(s.ok()) << s.error().text;
    EXPECT_TRUE(read_all(*s, 777) == data);
    EXPECT_EQ(s->bytes_read(), data.size());
    char b;
    // Reading at the end is no error: the stream answers 0 again, even though read_all has already
    // met the end.
    auto after = s->read(&b, 1);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(*after, 0u);
  }
}

// Lengths of 16 extra bits, distances of codes 30 and 31, stored blocks.
TEST_F(ZipTest, Deflate64LongLengthsAndFarDistances) {
  std::string random;
  std::uint32_t x = 7;
  for (int i = 0; i < 50000; ++i) {
    x = x * 1664525u + 1013904223u;
    random.push_back(static_cast<char>(x >> 24));
  }
  BitWriter w;
  w.bits(0, 1);  // stored block, not final
  w.bits(0, 2);
  w.align();
  // A stored block gives its length and then the complement, 16 bits each. The 50 000 bytes fit
  // into one block, whose limit is 65 535.
  w.bits(static_cast<std::uint32_t>(random.size()), 16);
  w.bits(static_cast<std::uint32_t>(random.size()) ^ 0xFFFFu, 16);
  for (char c : random) w.bits(static_cast<unsigned char>(c), 8);
  w.bits(1, 1);  // fixed block, final
  w.bits(1, 2);

  std::string expected = random;
  // Writes one match to the stream and makes the same copy in expected. The copy goes byte by byte
  // because a match may overlap its own output: with distance 1 each byte read is the one just
  // appended.
  auto match = [&](int lsym, std::uint32_t lextra, int lbits, std::uint32_t length, int dsym, std::uint32_t dextra,
                   int dbits, std::uint32_t distance) {
    w.fixed_symbol(lsym);
    w.bits(lextra, lbits);
    w.code(static_cast<std::uint32_t>(dsym), 5);
    w.bits(dextra, dbits);
    for (std::uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
  };
  // In Deflate64 code 285 has the base 3 and 16 extra bits: 297 + 3 = 300. Distance code 31 begins
  // at 49 153, so the extra value 847 leads to 50 000.
  match(285, 297, 16, 300, 31, 50000 - 49153, 14, 50000);  // 300 bytes from 50 000 back
  match(285, 65535, 16, 65538, 0, 0, 0, 1);                // longest length
  match(264, 0, 0, 10, 30, 40000 - 32769, 14, 40000);       // code 30
  // 49 153 + 16 383 is 65 536, the farthest distance there is. By now 115 848 bytes have been
  // written, so the copy starts inside the data.
  match(285, 0, 16, 3, 31, 16383, 14, 65536);               // the whole window back
  w.fixed_symbol('Z');
  expected.push_back('Z');
  w.fixed_symbol(256);
  w.align();

  write_raw_zip(dir_ / "d64.zip", {raw("x.bin", 9, w.out, expected)});
  auto z = ZipArchive::open(dir_ / "d64.zip");
  ASSERT_TRUE(z.ok()) << z.error().text;
  auto whole = z->read_whole(0);
  ASSERT_TRUE(whole.ok()) << whole.error().text;
  EXPECT_TRUE(*whole == expected);
  auto s = z->open_entry(0);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(read_all(*s, 1) == expected);  // stops inside every copy
}

TEST_F(ZipTest, DamagedDeflate64Streams) {
  // Opens a final fixed-Huffman block with the single byte 'a', lets tail add the damage and pads
  // the last byte. One byte of output is thus present before the fault.
  auto literal_then = [](auto&& tail) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_symbol('a');
    tail(w);
    w.align();
    return w.out;
  };
  std::string too_far = literal_then([](BitWriter& w) {
    w.fixed_symbol(257);  // length 3
    w.code(1, 5);         // distance 2, one byte written so far
    w.fixed_symbol(256);
  });
  // The tail adds nothing here; the damage comes from overwriting the first byte, whose lowest
  // three bits hold the final flag and the block type.
  std::string bad_type = literal_then([](BitWriter& w) { w.bits(0, 0); });
  bad_type[0] = static_cast<char>(0x07);  // final, block type 3
  // Symbol 286 can be written with the fixed code but has no length assigned to it.
  std::string bad_symbol = literal_then([](BitWriter& w) { w.fixed_symbol(286); });
  std::string cut = literal_then([](BitWriter& w) {
    for (int i = 0; i < 40; ++i) w.fixed_symbol('b');
    w.fixed_symbol(256);
  });
  // The full stream takes 338 bits, or 43 bytes. Cut to 21, it ends among the literals, before the
  // end of the block.
  cut.resize(cut.size() / 2);
  std::string no_final = literal_then([](BitWriter& w) { w.fixed_symbol(256); });
  // Bits fill a byte from the low end, so the final flag, written first, is the lowest bit.
  no_final[0] = static_cast<char>(no_final[0] & ~1);  // not final, and nothing follows

  struct Case {
    std::string payload, detail;
  } cases[] = {{too_far, "distance beyond the start of the data"},
               {bad_type, "invalid block type"},
               {bad_symbol, "invalid length code"},
               {cut, "data ends early"},
               {no_final, "data ends early"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // The declared size of 42 is more than any of these streams can yield, so the damage is met
    // before the declared end.
    write_raw_zip(dir_ / "bad.zip", {raw("v.mp4", 9, c.payload, std::string(42, 'a'))});
    auto z = ZipArchive::open(dir_ / "bad.zip");
    ASSERT_TRUE(z.ok()) << z.error().text;
    std::string want = "invalid Zip archive: damaged Deflate64 data in \"v.mp4\" (" + c.detail + ")";
    auto whole = z->read_whole(0);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error().text, want);
    EXPECT_EQ(stream_error(*z, 0), want);
  }
}

TEST_F(ZipTest, DamagedEntriesFailAtTheirEnd) {
  const std::string data = sample_data().substr(0, 100000);
  const std::string frame = zstd_frame(data);
  auto size = static_cast<std::uint32_t>(data.size());
  struct Case {
    // Three kinds of damage: a wrong CRC under three methods, a declared size one byte too large
    // or too small, and a frame that lacks its last ten bytes.
    RawEntry entry;
    std::string want;
  } cases[] = {
      {declaring(raw("a.txt", 0, data, data), 0xDEADBEEF), "invalid Zip archive: CRC-32 mismatch in \"a.txt\""},
      {declaring(raw("a.txt", 8, deflate_raw(data), data), 0xDEADBEEF), "invalid Zip archive: CRC-32 mismatch in \"a.txt\""},
      {declaring(raw("a.txt", 93, frame, data), 0xDEADBEEF), "invalid Zip archive: CRC-32 mismatch in \"a.txt\""},
      {declaring(raw("a.txt", 93, frame, data), std::nullopt, size + 1),
       "invalid Zip archive: data ends after 100000 of 100001 bytes in \"a.txt\""},
      {declaring(raw("a.txt", 93, frame, data), std::nullopt, size - 1),
       "invalid Zip archive: data longer than the 99999 bytes declared in \"a.txt\""},
      {raw("a.txt", 93, frame.substr(0, frame.size() - 10), data),
       "invalid Zip archive: damaged Zstandard data (data ends early) in \"a.txt\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want + " method " + std::to_string(c.entry.method));
    // Each round writes over the same file. The archive of the round before is gone by then, since
    // z lives only inside the loop body.
    write_raw_zip(dir_ / "bad.zip", {c.entry});
    auto z = ZipArchive::open(dir_ / "bad.zip");
    ASSERT_TRUE(z.ok()) << z.error().text;
    auto whole = z->read_whole(0);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error().text, c.want);
    // A wrong CRC is known only after the last byte, so the stream may hand out all the data
    // first. A caller has to read to the end before relying on what it got.
    EXPECT_EQ(stream_error(*z, 0), c.want);
  }
}

TEST_F(ZipTest, RefusesEncryptedAndUnknownMethods) {
  // The text repeats enough to shrink well. An archiver may store data that it cannot make
  // smaller, and the entry would then not carry the method that the test asks for.
  std::string text;
  for (int i = 0; i < 500; ++i) text += "segredo de justiça " + std::to_string(i) + "\n";
  write_whole(dir_ / "a.txt", text);
  // Without a further option 7zz uses the traditional ZIP encryption; the next line asks for
  // AES-256. Both have to end in the same refusal.
  run("cd " + q(dir_) + " && 7zz a -tzip -pSenha zc.zip a.txt");
  run("cd " + q(dir_) + " && 7zz a -tzip -pSenha -mem=AES256 aes.zip a.txt");
  run("cd " + q(dir_) + " && 7zz a -tzip -mm=PPMd ppmd.zip a.txt");
  for (const char* name : {"zc.zip", "aes.zip"}) {
    SCOPED_TRACE(name);
    auto z = ZipArchive::open(dir_ / name);
    ASSERT_TRUE(z.ok()) << z.error().text;
    ASSERT_EQ(z->entries().size(), 1u);
    EXPECT_TRUE(z->entries()[0].encrypted);
    // ZIP encrypts the contents and not the names, so the directory can be listed without a
    // password.
    EXPECT_EQ(z->entries()[0].name, "a.txt");
    EXPECT_EQ(z->check_entry(0).error().text, "Password required to decrypt file");
    EXPECT_EQ(z->open_entry(0).error().text, "Password required to decrypt file");
    EXPECT_EQ(z->read_whole(0).error().text, "Password required to decrypt file");
  }
  auto z = ZipArchive::open(dir_ / "ppmd.zip");
  ASSERT_TRUE(z.ok()) << z.error().text;
  EXPECT_EQ(z->entries()[0].method, 98);
  std::string want = "unsupported Zip archive: compression method 98 not supported in \"a.txt\"";
  // Listing works for an unknown method as well. The refusal comes from the three calls that
  // concern the entry, with the same text from each.
  EXPECT_EQ(z->check_entry(0).error().text, want);
  EXPECT_EQ(z->open_entry(0).error().text, want);
  EXPECT_EQ(z->read_whole(0).error().text, want);
}

TEST_F(ZipTest, NamesByFlagAndCentralDirectoryOrder) {
  // The flag 0x0800 decides how a name is read, not the look of its bytes. The unflagged C3 A7
  // would be valid UTF-8 but is read as CP437, which gives two other characters. In the link
  // entry, octal 0120000 is the file type of a symbolic link, moved to the upper half of the
  // attributes.
  write_raw_zip(dir_ / "names.zip",
                {
                    raw("z.txt", 0, "z", "z"),
                    raw("Cora\x87\xA0o.txt", 0, "1", "1"),                 // CP437: ç, á
                    with(raw("Cora\xC3\xA7\xC3\xA3o.txt", 0, "2", "2"), 0x0800),  // UTF-8, flagged
                    raw("\xC3\xA7.txt", 0, "3", "3"),                      // UTF-8 bytes, not flagged
                    raw("fotos\\", 0, "", ""),                             // folder, Windows separator
                    with(raw("a/link", 0, "z.txt", "z.txt"), 0, 0120777u << 16),  // symbolic link
                });
  auto z = ZipArchive::open(dir_ / "names.zip");
  ASSERT_TRUE(z.ok()) << z.error().text;
  std::vector<std::string> names;
  for (const auto& e : z->entries()) {
    // names.size() is read before the name is added, so it equals the position of the entry in the
    // directory.
    EXPECT_EQ(e.index, names.size());
    names.push_back(e.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"z.txt", "Cora\xC3\xA7\xC3\xA1o.txt", "Cora\xC3\xA7\xC3\xA3o.txt",
                                             "\xE2\x94\x9C\xC2\xBA.txt", "fotos\\", "a/link"}));
  // The trailing backslash marks a folder although the name keeps it unchanged.
  EXPECT_TRUE(z->entries()[4].is_dir);
  EXPECT_FALSE(z->entries()[4].is_file());
  EXPECT_TRUE(z->entries()[5].is_symlink);
  EXPECT_FALSE(z->entries()[5].is_dir);
  EXPECT_TRUE(z->entries()[0].is_file());
  // Entries are read by index, so the converted name need not be turned back into the stored
  // bytes.
  EXPECT_EQ(*z->read_whole(1), "1");
}

TEST_F(ZipTest, InfoZipFoldersLinksAndZip64) {
  const std::string data = sample_data();
  fs::create_directories(dir_ / "chat" / "media");
  write_whole(dir_ / "chat" / "media" / "v.mp4", data);
  fs::create_symlink("media/v.mp4", dir_ / "chat" / "link.mp4");
  // The option -y stores the link itself. The next command lacks it, so zip follows the link
  // there, and -fz makes it write ZIP64 fields even for small data.
  run("cd " + q(dir_) + " && zip -y -r plain.zip chat");
  run("cd " + q(dir_) + " && zip -fz -r z64.zip chat");
  // Read from a pipe: ZIP64 sizes in a data descriptor after the data.
  run("cd " + q(dir_) + " && cat chat/media/v.mp4 | zip -fz piped.zip -");

  auto plain = ZipArchive::open(dir_ / "plain.zip");
  ASSERT_TRUE(plain.ok()) << plain.error().text;
  const ZipEntry* folder = find(*plain, "chat/media/");
  const ZipEntry* link = find(*plain, "chat/link.mp4");
  const ZipEntry* video = find(*plain, "chat/media/v.mp4");
  // All three lookups are checked together before the pointers are used.
  ASSERT_TRUE(folder && link && video);
  EXPECT_TRUE(folder->is_dir);
  EXPECT_TRUE(link->is_symlink);
  EXPECT_FALSE(link->is_dir);
  EXPECT_TRUE(video->is_file());

  auto z64 = ZipArchive::open(dir_ / "z64.zip");
  ASSERT_TRUE(z64.ok()) << z64.error().text;
  const ZipEntry* v64 = find(*z64, "chat/media/v.mp4");
  ASSERT_TRUE(v64);
  EXPECT_EQ(v64->size, data.size());
  EXPECT_TRUE(*z64->read_whole(v64->index) == data);

  auto piped = ZipArchive::open(dir_ / "piped.zip");
  ASSERT_TRUE(piped.ok()) << piped.error().text;
  ASSERT_EQ(piped->entries().size(), 1u);
  auto s = piped->open_entry(0);
  ASSERT_TRUE(s.ok()) << s.error().text;
  // When zip reads from a pipe it does not know the sizes while writing the local header. The
  // stream has to find its end without help from that header.
  EXPECT_TRUE(read_all(*s, 4096) == data);
}

TEST_F(ZipTest, ArchivesThatCannotBeRead) {
  write_whole(dir_ / "data.bin", sample_data());
  run("cd " + q(dir_) + " && 7zz a -tzip good.zip data.bin");
  std::string good = read_whole(dir_ / "good.zip");
  // The directory stands at the end of an archive, so half a file has lost it and opening fails at
  // once.
  write_whole(dir_ / "cut.zip", good.substr(0, good.size() / 2));
  write_whole(dir_ / "chat.txt", "12/01/2024 10:00 - Ana: oi\n");
  write_whole(dir_ / "empty.zip", "");
  fs::create_directories(dir_ / "folder.zip");

  // A damaged local header (its name length) shows when the entry is read.
  std::string bad_local = good;
  // Byte 26 is the low byte of the name length in the first local header. Adding 5 moves the place
  // where the data seem to begin, while the directory used for opening stays intact.
  bad_local[26] = static_cast<char>(bad_local[26] + 5);
  write_whole(dir_ / "local.zip", bad_local);
  auto local = ZipArchive::open(dir_ / "local.zip");
  ASSERT_TRUE(local.ok()) << local.error().text;
  std::string local_error = stream_error(*local, 0);
  // rfind with position 0 tests for a prefix. The rest of the message is left open, so its details
  // may change without breaking this test.
  EXPECT_EQ(local_error.rfind("invalid Zip archive: ", 0), 0u) << local_error;

  struct Case {
    // Damage to the archive is reported with a common prefix, while failures of the system itself
    // keep their own text and error number; 2 and 21 are the Linux numbers for a missing file and
    // for a folder.
    std::string file, prefix;
  } cases[] = {
      {"cut.zip", "invalid Zip archive: "},
      {"chat.txt", "invalid Zip archive: "},
      {"empty.zip", "invalid Zip archive: "},
      {"missing.zip", "No such file or directory (os error 2)"},
      {"folder.zip", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto z = ZipArchive::open(dir_ / c.file);
    ASSERT_FALSE(z.ok());
    EXPECT_EQ(z.error().text.rfind(c.prefix, 0), 0u) << z.error().text;
  }
}

TEST_F(ZipTest, SizeOfAllOnesWithoutZip64IsInvalid) {
  // In ZIP a size of all ones says that the real size is in a ZIP64 extra field. The writer above
  // sets the length of the extra field to 0, so there is nothing to look up.
  write_raw_zip(dir_ / "ff.zip", {declaring(raw("a.txt", 0, "abc", "abc"), std::nullopt, 0xFFFFFFFFu)});
  auto z = ZipArchive::open(dir_ / "ff.zip");
  // The fault may show on opening or on reading; both are accepted as long as the message has the
  // usual prefix.
  const std::string error = z ? stream_error(*z, 0) : z.error().text;
  EXPECT_EQ(error.rfind("invalid Zip archive: ", 0), 0u) << error;
}

// An .xz stream whose LZMA2 filter asks for a dictionary of `dict_byte` (40
// is 4 GiB), with its block header's CRC-32 made right again.
std::string xz_with_dictionary(std::string_view plain, std::uint8_t dict_byte) {
  std::string out(plain.size() + 1024, '\0');
  std::size_t pos = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const std::uint8_t*>(plain.data()),
                                    plain.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  // Stream header (12 bytes), then the block header: size, flags, the sizes
  // the flags announce (multibyte numbers), filter id 0x21, properties size
  // 1, the dictionary byte, padding, CRC-32.
  const std::size_t block = 12, header_size = (static_cast<std::uint8_t>(out[block]) + 1u) * 4u;
  const auto flags = static_cast<std::uint8_t>(out[block + 1]);
  std::size_t at = block + 2;
  // 0x40 announces the compressed size and 0x80 the uncompressed size. Each is a number whose
  // bytes go on while their top bit is set, so the inner loop leaves at just behind it.
  for (const std::uint8_t announced : {0x40, 0x80})
    if (flags & announced)
      while (static_cast<std::uint8_t>(out[at++]) & 0x80) {
      }
  // Confirms that the walk ended at the LZMA2 filter id. Otherwise the write to at + 2 would
  // change some other byte.
  EXPECT_EQ(out[at], '\x21');
  out[at + 2] = static_cast<char>(dict_byte);
  // The CRC covers the header without its own last four bytes. If it were not renewed, the decoder
  // could reject the header for the checksum and never get to the dictionary size.
  const std::uint32_t crc = crc_of(std::string_view(out).substr(block, header_size - 4));
  for (int i = 0; i < 4; ++i) out[block + header_size - 4 + i] = static_cast<char>(crc >> (8 * i));
  return out;
}

TEST_F(ZipTest, LzmaAndXzDictionariesAreBounded) {
  const std::string plain = "12/03/2024 10:30 - Ana: oi\n";
  // LZMA: a dictionary of 4 GiB, cut to a declared size of 300 MiB (the
  // compressed bytes are enough for that size not to look like a bomb).
  std::string lzma = zip_lzma_without_end_marker(plain);
  // Four header bytes and one byte of coding parameters come first; the next four are the
  // dictionary size.
  for (int i = 0; i < 4; ++i) lzma[4 + 1 + i] = '\xFF';
  // The filler lifts the compressed size so that 300 MiB from 320 KiB is an expansion of about 960
  // to 1. The dictionary needed is still 300 MiB, above the limit of 256 MiB.
  lzma += std::string(320 * 1024, '\x55');
  write_raw_zip(dir_ / "dict.zip", {raw("xz.txt", 95, xz_with_dictionary(plain, 40), plain),
                                    raw("ok.txt", 95, xz_with_dictionary(plain, 16), plain),
                                    declaring(raw("lzma.txt", 14, lzma, plain), std::nullopt, 300u << 20)});
  auto z = ZipArchive::open(dir_ / "dict.zip");
  ASSERT_TRUE(z.ok()) << z.error().text;
  EXPECT_EQ(stream_error(*z, 0),
            "o arquivo \"xz.txt\" dentro do .zip pede mais de 256 MiB de memória para ser descompactado (XZ)");
  // The counterpart to the refused entry: the same text and the same patched header, but a
  // dictionary byte of 16, which means 1 MiB.
  EXPECT_EQ(*z->read_whole(1), plain);
  EXPECT_EQ(stream_error(*z, 2),
            "o arquivo \"lzma.txt\" dentro do .zip pede mais de 256 MiB de memória para ser descompactado (LZMA)");
}

TEST_F(ZipTest, EntriesThatExpandAbsurdlyAreRefused) {
  // 20 MiB of zeros deflate to about 20 KB: a thousandfold expansion.
  const std::string zeros(20u << 20, '\0');
  const std::string text = sample_data();
  // small.bin holds zeros too and shrinks about as strongly as result.json, yet it has to be read.
  // The ratio alone must not lead to a refusal; the size of the entry counts as well.
  write_raw_zip(dir_ / "bomb.zip", {raw("result.json", 8, deflate_raw(zeros), zeros),
                                    raw("small.bin", 8, deflate_raw(std::string(1u << 20, '\0')), std::string(1u << 20, '\0')),
                                    raw("chat.txt", 8, deflate_raw(text), text)});
  auto z = ZipArchive::open(dir_ / "bomb.zip");
  ASSERT_TRUE(z.ok()) << z.error().text;
  const std::string error = z->check_entry(0).error().text;
  // Only the beginning and the closing phrase are fixed here; the part between them is left open.
  // The two readings below must return exactly the text of check_entry.
  EXPECT_EQ(error.rfind("o arquivo \"result.json\" dentro do .zip se expande ", 0), 0u) << error;
  EXPECT_NE(error.find("parece uma bomba de compactação"), std::string::npos) << error;
  EXPECT_EQ(z->read_whole(0).error().text, error);
  EXPECT_EQ(stream_error(*z, 0), error);
  // A small entry, however compressible, and ordinary data are read.
  EXPECT_TRUE(z->read_whole(1).ok());
  EXPECT_TRUE(*z->read_whole(2) == text);
}

TEST_F(ZipTest, WholeReadsAreCapped) {
  const std::string data(5000, 'x');
  write_raw_zip(dir_ / "big.zip", {raw("grande.txt", 8, deflate_raw(data), data)});
  auto z = ZipArchive::open(dir_ / "big.zip");
  ASSERT_TRUE(z.ok()) << z.error().text;
  // The limit is inclusive: 5000 bytes are refused at 4999 and accepted at 5000.
  auto refused = z->read_whole(0, 4999);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text,
            "o arquivo \"grande.txt\" dentro do .zip é grande demais para ser lido de uma vez: 5000 bytes "
            "descompactado, acima do limite de 4999 bytes");
  auto fits = z->read_whole(0, 5000);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(*fits, data);
  // Callers that read large entries whole depend on this cap of 1 GiB, so a change to it has to be
  // deliberate.
  EXPECT_EQ(kZipWholeReadCap, std::uint64_t{1} << 30);
  // Streaming is not capped.
  auto s = z->open_entry(0);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(read_all(*s, 100), data);
}

}  // namespace

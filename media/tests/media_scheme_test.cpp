// The media scheme's request handling, its MIME table and the media cache.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "media/media_cache.hpp"
#include "media/media_scheme.hpp"

using namespace lav;
namespace fs = std::filesystem;

namespace {

// Holds the text behind a shared pointer to const, so one buffer can be handed to several
// responses in the same test.
MediaBytes bytes_of(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// A cache over an in-memory "export": every name answers its own content,
// "missing.opus" fails like the media lookup.
MediaCache memory_cache(std::string content) {
  // `content` is captured by value: the returned cache calls the reader long after this function's
  // parameter is gone.
  return MediaCache([content](const fs::path&, std::string_view name) -> Result<std::string> {
    // The requests test below expects this exact text back as the body of its 404.
    if (name == "missing.opus") return fail_text("mídia não encontrada: missing.opus");
    return content;
  });
}

// Sends one request through the whole handler. The origin need not exist on disk, since the
// readers behind these caches ignore it.
MediaResponse get(MediaCache& cache, std::string uri, std::optional<std::string> range = std::nullopt,
                  std::string method = "GET") {
  MediaRequest r{std::move(method), std::move(uri), {}};
  r.headers.emplace_back("Accept", "*/*");
  // Without a range the header is left out altogether, which is not the same as sending it with an
  // empty value.
  if (range) r.headers.emplace_back("Range", *range);
  return serve_media_request(r, fs::path("/exports/a"), cache);
}

}  // namespace

// Ten bytes give valid positions 0 to 9, both ends of a range included. An end past the last byte
// is cut to it (0-999 becomes 0-9), a suffix counts from the end (-4 starts at 10 - 4 = 6) and one
// longer than the file starts at 0. A start at or past 10, a reversed pair, a list of ranges or a
// malformed number gives 416.
TEST(MediaScheme, RangeTable) {
  const auto content = bytes_of("0123456789");
  struct Case {
    std::optional<std::string> range;
    int status;
    std::string body;
    std::optional<std::string> content_range;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 200, "0123456789", std::nullopt},
      {"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=0-999", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=3-5", 206, "345", "bytes 3-5/10"},
      {"bytes=-4", 206, "6789", "bytes 6-9/10"},
      {"bytes=-40", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=+2-3", 206, "23", "bytes 2-3/10"},
      {" bytes= 2 - 3 ", 206, "23", "bytes 2-3/10"},
      {"bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=5-2", 416, "", "bytes */10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=10-12", 416, "", "bytes */10"},
      {"Bytes=0-1", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 416, "", "bytes */10"},
      {"bytes=-", 416, "", "bytes */10"},
      {"bytes=", 416, "", "bytes */10"},
      {"bytes= -5", 416, "", "bytes */10"},
      {"bytes=++1-2", 416, "", "bytes */10"},
      {"bytes=1-+", 416, "", "bytes */10"},
      {"bytes=99999999999999999999-", 416, "", "bytes */10"},
      {"", 416, "", "bytes */10"},
  };
  for (const Case& c : cases) {
    // "(none)" tells the case without a header apart from the last one, whose header is present
    // but empty.
    SCOPED_TRACE(c.range.value_or("(none)"));
    auto r = ranged_media_response(content, "audio/ogg", c.range, false);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body(), c.body);
    // For the 200 case both sides are empty optionals, so this also checks that no Content-Range
    // is sent.
    EXPECT_EQ(r.header("Content-Range"), c.content_range);
    if (c.status == 416) {
      // The single header is the Content-Range just checked: a refused range carries no type and
      // no length.
      EXPECT_EQ(r.headers.size(), 1u);
    } else {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
    }
  }
}

TEST(MediaScheme, HeadersInOrderAndHead) {
  const auto content = bytes_of("0123456789");
  auto whole = ranged_media_response(content, "audio/ogg", std::nullopt, false);
  // Comparing the whole list also fails on an added header or a changed order, which lookups by
  // name would miss.
  EXPECT_EQ(whole.headers, (HeaderList{{"Content-Type", "audio/ogg"},
                                       {"Accept-Ranges", "bytes"},
                                       {"Content-Length", "10"},
                                       {"Cache-Control", "no-store"}}));
  auto part = ranged_media_response(content, "video/mp4", "bytes=2-3", false);
  // Content-Length is that of the part, 3 - 2 + 1 = 2, while the file's full 10 shows only in
  // Content-Range.
  EXPECT_EQ(part.headers, (HeaderList{{"Content-Type", "video/mp4"},
                                      {"Accept-Ranges", "bytes"},
                                      {"Content-Length", "2"},
                                      {"Cache-Control", "no-store"},
                                      {"Content-Range", "bytes 2-3/10"}}));
  // One range for each outcome: none gives 200, 2-3 gives 206, and 7-2, which ends before it
  // starts, gives 416.
  for (std::optional<std::string> range : {std::optional<std::string>(), std::optional<std::string>("bytes=2-3"),
                                           std::optional<std::string>("bytes=7-2")}) {
    auto g = ranged_media_response(content, "audio/ogg", range, false);
    auto h = ranged_media_response(content, "audio/ogg", range, true);
    EXPECT_EQ(h.status, g.status);
    // The HEAD answer keeps the Content-Length of the GET, even though its own body is empty.
    EXPECT_EQ(h.headers, g.headers);
    EXPECT_EQ(h.body(), "");
  }
  // An empty file: whole without a range, 416 with any.
  auto empty = bytes_of("");
  auto e200 = ranged_media_response(empty, "audio/ogg", std::nullopt, false);
  EXPECT_EQ(e200.status, 200);
  EXPECT_EQ(e200.header("Content-Length"), "0");
  for (const char* range : {"bytes=0-", "bytes=-1", "bytes=0-0"}) {
    auto e = ranged_media_response(empty, "audio/ogg", std::string(range), false);
    EXPECT_EQ(e.status, 416) << range;
    // With no byte at all, even position 0 lies past the end, and the total is reported as 0.
    EXPECT_EQ(e.header("Content-Range"), "bytes */0");
  }
}

TEST(MediaScheme, RequestsMethodsNamesAndErrors) {
  auto cache = memory_cache("0123456789");
  auto r = get(cache, "http://lavrato-audio.localhost/%C3%A1udio%201.opus?x=1", "bytes=0-1");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.header("Content-Type"), "audio/ogg");
  // The newest key shows the name the cache was asked for: already decoded and without the query.
  EXPECT_EQ(cache.keys().back().second, "áudio 1.opus");

  // Both leading slashes go and the extension is matched in any case, but the name keeps its
  // capitals.
  EXPECT_EQ(get(cache, "//PTT-1.OPUS").header("Content-Type"), "audio/ogg");
  EXPECT_EQ(cache.keys().back().second, "PTT-1.OPUS");

  auto head = get(cache, "/a.mp3", std::nullopt, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "10");
  EXPECT_EQ(head.body(), "");

  // Lowercase "get" is among the refused ones because methods are compared with their case.
  for (const char* method : {"POST", "PUT", "OPTIONS", "get"}) {
    auto m = get(cache, "/a.mp3", std::nullopt, method);
    EXPECT_EQ(m.status, 405) << method;
    EXPECT_TRUE(m.headers.empty());
    EXPECT_EQ(m.body(), "");
  }

  // A Range value with a byte outside tab and 0x20-0x7E counts as none.
  auto odd = get(cache, "/a.mp3", std::string("bytes=0-1\x01"));
  // Had the trailing control byte merely been trimmed, the answer would be 206 with "01".
  EXPECT_EQ(odd.status, 200);
  EXPECT_EQ(odd.body(), "0123456789");
  // Only the first Range header counts, whatever its case.
  MediaRequest two{"GET", "/a.mp3", {{"range", "bytes=1-1"}, {"Range", "bytes=2-2"}}};
  EXPECT_EQ(serve_media_request(two, fs::path("/exports/a"), cache).body(), "1");

  auto missing = get(cache, "/missing.opus", "bytes=0-");
  // A failed lookup takes precedence over the range, and its error text becomes the body.
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.headers.empty());
  EXPECT_EQ(missing.body(), "mídia não encontrada: missing.opus");

  MediaRequest any{"GET", "/a.opus", {{"Range", "bytes=0-1"}}};
  auto none = serve_media_request(any, std::nullopt, cache);
  // This cache would answer a.opus, so the 404 comes from the absent origin alone.
  EXPECT_EQ(none.status, 404);
  EXPECT_TRUE(none.headers.empty());
  EXPECT_EQ(none.body(), "origem nao definida");
}

TEST(MediaScheme, NameDecoding) {
  // Decoding leaves what is no full escape as it stands and goes on after it: in "%4x%41" the
  // first stays and the second becomes "A". A "+" is no space, the query and fragment are cut off,
  // and a byte that is not UTF-8 turns into U+FFFD, the bytes EF BF BD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/%C3%A1udio%201.opus", "áudio 1.opus"},
      {"//PTT-1.OPUS", "PTT-1.OPUS"},
      {"/a+b.opus?q=%41", "a+b.opus"},
      {"/100%.opus", "100%.opus"},
      {"/%4x%41.opus", "%4xA.opus"},
      {"/x%2", "x%2"},
      {"/%FF.opus", "\xEF\xBF\xBD.opus"},
      {"/pasta%2Fa.jpg", "pasta/a.jpg"},
      {"http://lavrato-audio.localhost", ""},
      {"http://lavrato-audio.localhost/", ""},
      {"http://lavrato-audio.localhost/b%20c.mp4#t=1", "b c.mp4"},
  };
  for (const auto& [uri, name] : cases) EXPECT_EQ(media_request_name(uri), name) << uri;
}

TEST(MediaScheme, MimeTable) {
  // What follows the last dot decides, in any case, so "a.opus.txt" counts as txt. A name without
  // a dot is taken whole as the extension, as "mp3" shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.ogg", "audio/ogg"},   {"a.OGA", "audio/ogg"},   {"PTT-1.Opus", "audio/ogg"},
      {"a.mp3", "audio/mpeg"},  {"mp3", "audio/mpeg"},    {"a.m4a", "audio/mp4"},
      {"a.aac", "audio/mp4"},   {"a.wav", "audio/wav"},   {"a.mp4", "video/mp4"},
      {"a.MOV", "video/mp4"},   {"a.m4v", "video/mp4"},   {"a.", "application/octet-stream"},
      {"a.jpg", "application/octet-stream"},              {"", "application/octet-stream"},
      {"a.opus.txt", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(media_mime_type(name), mime) << name;
}

// No limit is passed, so the figures rest on the cache's default: it must hold two files of 12 MiB
// (24) but not three (36). Changing that default can break this table.
TEST(MediaCacheTest, EvictionTable) {
  constexpr std::size_t MiB = 1 << 20;
  // Counts reads by the loader, so a hit leaves it unchanged.
  std::atomic<int> reads{0};
  MediaCache cache([&](const fs::path&, std::string_view name) -> Result<std::string> {
    ++reads;
    return std::string(name.starts_with("big") ? 40 * MiB : 12 * MiB, 'x');
  });
  const fs::path a("/exports/a");
  // Keys come in eviction order, the next to go first.
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& [p, n] : cache.keys()) out.push_back(n);
    return out;
  };
  ASSERT_TRUE(cache.get(a, "1"));
  ASSERT_TRUE(cache.get(a, "2"));
  ASSERT_TRUE(cache.get(a, "3"));
  // The third file brings the total to 36 MiB, so "1", the oldest, is dropped and 24 remain.
  EXPECT_EQ(names(), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(cache.total(), 24 * MiB);

  // A hit moves "2" to the back: "3" is the next to go.
  ASSERT_TRUE(cache.get(a, "2"));
  EXPECT_EQ(reads, 3);
  ASSERT_TRUE(cache.get(a, "4"));
  EXPECT_EQ(names(), (std::vector<std::string>{"2", "4"}));

  // A file over the limit stays alone until the next insertion.
  ASSERT_TRUE(cache.get(a, "big"));
  EXPECT_EQ(names(), (std::vector<std::string>{"big"}));
  EXPECT_EQ(cache.total(), 40 * MiB);
  ASSERT_TRUE(cache.get(a, "5"));
  // 40 + 12 is over the limit, so the older, big file goes and only the new one remains.
  EXPECT_EQ(names(), (std::vector<std::string>{"5"}));

  // The same name under two origins: two entries, each its own content.
  MediaCache two([](const fs::path& p, std::string_view) -> Result<std::string> { return p.string(); });
  // The loader returns the origin itself as content, so each answer shows which origin it was read
  // for.
  EXPECT_EQ(**two.get("/x", "a.opus"), "/x");
  EXPECT_EQ(**two.get("/y", "a.opus"), "/y");
  EXPECT_EQ(two.keys().size(), 2u);
  // Paths compare as paths: "\" and "/" alike, repeated separators too.
  EXPECT_EQ(**two.get("\\x", "a.opus"), "/x");
  EXPECT_EQ(two.keys().size(), 2u);
  // Names compare byte for byte.
  EXPECT_EQ(**two.get("/x", "A.opus"), "/x");
  EXPECT_EQ(two.keys().size(), 3u);
}

TEST(MediaCacheTest, FailuresAreNotKeptAndContentOutlivesEviction) {
  int reads = 0;
  bool fail_next = true;
  // With a limit of 32, two contents of 20 bytes cannot stay together, so a second file pushes out
  // the first.
  MediaCache cache(
      [&](const fs::path&, std::string_view) -> Result<std::string> {
        ++reads;
        if (fail_next) return fail_text("Permission denied (os error 13)");
        return std::string(20, 'y');
      },
      32);
  auto first = cache.get("/a", "x.opus");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text, "Permission denied (os error 13)");
  EXPECT_TRUE(cache.keys().empty());
  fail_next = false;
  auto kept = cache.get("/a", "x.opus");
  ASSERT_TRUE(kept);
  // The failed call and the retry each reached the loader: a remembered failure would have left
  // this at 1.
  EXPECT_EQ(reads, 2);
  ASSERT_TRUE(cache.get("/a", "y.opus"));  // evicts x.opus
  EXPECT_EQ(cache.keys().size(), 1u);
  // The caller's shared pointer keeps the bytes alive after the cache has let go of its entry.
  EXPECT_EQ(**kept, std::string(20, 'y'));
}

// Several requests for one cold file read it once; the others wait for it.
TEST(MediaCacheTest, OneReadInFlightPerFile) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> reads{0};
  MediaCache cache([&](const fs::path&, std::string_view name) -> Result<std::string> {
    ++reads;
    std::unique_lock<std::mutex> l(m);
    // The loader stays here until the test sets `release`, which keeps the read in flight while
    // the other callers arrive. The predicate also covers a release that comes before the wait.
    cv.wait(l, [&] { return release; });
    if (name == "bad.opus") return fail_text("falhou");
    return std::string(1000, 'z');
  });
  // The second round checks that a failure is shared with the waiters just as content is.
  for (const char* name : {"a.opus", "bad.opus"}) {
    reads = 0;
    {
      std::lock_guard<std::mutex> l(m);
      // Closed again for each round, or the second file's read would finish before anyone had to
      // wait for it.
      release = false;
    }
    std::vector<std::future<Result<MediaBytes>>> results;
    results.push_back(std::async(std::launch::async, [&] { return cache.get("/e", name); }));
    while (reads.load() == 0) std::this_thread::yield();
    // Started only once the first read is under way, so these five must find it in flight. The
    // lambdas refer to `name`, which is sound because every future is collected within the same
    // round.
    for (int i = 0; i < 5; ++i) results.push_back(std::async(std::launch::async, [&] { return cache.get("/e", name); }));
    // Without one read in flight per file the waiters never appear: give up
    // after a generous guard instead of hanging.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cache.waiting_for_read() < 5 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
    // Must not be an ASSERT: leaving the test here would destroy the futures, which wait for their
    // threads, while the loader still waits for a release that never comes.
    EXPECT_EQ(cache.waiting_for_read(), 5u) << name;
    {
      std::lock_guard<std::mutex> l(m);
      release = true;
    }
    cv.notify_all();
    for (auto& f : results) {
      auto r = f.get();
      EXPECT_EQ(r.ok(), std::string(name) == "a.opus");
    }
    // Six callers and one read, for the failing file too: waiters take the failure and do not try
    // again themselves.
    EXPECT_EQ(reads, 1) << name;
  }
  // Only a.opus is kept; bad.opus left no entry.
  EXPECT_EQ(cache.keys().size(), 1u);
}

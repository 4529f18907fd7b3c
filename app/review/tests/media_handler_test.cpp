// The media scheme's handler in the program and the prewarm command.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/review.hpp"
#include "media/media_cache.hpp"
#include "test_support.hpp"

using namespace lav;
namespace fs = std::filesystem;

// Runs requests and the command first without an export, then with a folder, so the same calls are
// seen in both states.
TEST(MediaScheme, HandlerAnswersFromThePoolAndPrewarmFills) {
  test::TempAppData appdata;
  test::Harness h;
  // No export: 404 through the pool, and prewarming answers null.
  auto ask = [&](std::string method, std::string uri) {
    std::promise<MediaResponse> p;
    auto f = p.get_future();
    media_scheme_handler(h.state, h.runtime.blocking, MediaRequest{std::move(method), std::move(uri), {}},
                         [&p](MediaResponse r) { p.set_value(std::move(r)); });
    // Blocks until the callback delivers, which keeps the local promise alive while the callback
    // holds a reference to it.
    return f.get();
  };
  EXPECT_EQ(ask("GET", "/a.opus").body(), "origem nao definida");
  EXPECT_EQ(ask("DELETE", "/a.opus").status, 405);
  auto none = h.call("prewarm_audio", R"({"filenames":["a.opus"]})");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.body, "null");
  EXPECT_FALSE(h.call("prewarm_audio", R"({"filenames":"a.opus"})").ok);

  const fs::path folder = appdata.dir() / "export";
  fs::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // prewarming.
  std::ofstream(folder / "PTT-1.opus", std::ios::binary) << "OggS-bytes";
  h.state.export_path.set(folder);
  // A missing name does not fail the command, and the repeated one must leave a single cache
  // entry.
  auto warm = h.call("prewarm_audio", R"({"filenames":["PTT-1.opus","nada.opus","PTT-1.opus"]})");
  EXPECT_EQ(warm.body, "null");
  int held = 0;
  // Counts only this folder's key, so other entries in the cache do not matter.
  for (auto& [p, n] : media_cache().keys()) held += (p == folder && n == "PTT-1.opus");
  EXPECT_EQ(held, 1);
  auto r = ask("GET", "/PTT-1.opus");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body(), "OggS-bytes");
}

/*
 * Builds the tensors of a one-layer whisper model in memory, then writes header, mel filters,
 * vocabulary and tensors in the order the loader reads them. The options are checked before the
 * output is opened, so a refused one leaves an existing file as it was. The variant picks a short
 * list of tokens, and each is wired to its decoder position by two weights that share a dimension.
 * The vocabulary then decides which bytes those tokens print.
 */
#include "synth_model.hpp"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <vector>

#include <ggml.h>
#include <whisper.h>

namespace lav::synth {

namespace {

// Hyperparameters: a multilingual vocabulary, the real audio and text
// contexts (so timestamps keep their 20 ms steps), tiny states.
constexpr int32_t kVocab = 51865;
constexpr int32_t kAudioCtx = 1500;
constexpr int32_t kState = 64;
constexpr int32_t kHeads = 1;
constexpr int32_t kLayers = 1;
constexpr int32_t kTextCtx = 448;
constexpr int32_t kMels = 80;
constexpr int32_t kFtypeF16 = 1;

constexpr int32_t kBaseTokens = 50257;  // the loader adds the special tokens
constexpr int32_t kTokEot = 50257;
constexpr int32_t kTokSot = 50258;
// Timestamp 0.00; each later id adds 20 ms. The last id, 51864, is step 1500, or 30.00 s, the
// largest end time accepted.
constexpr int32_t kTokBeg = 50364;
constexpr int32_t kTokSpace = 220;
// This id and the next three are ordinary ones below kBaseTokens, so the file's own vocabulary can
// give them their text.
constexpr int32_t kTokText = 1000;
constexpr int32_t kTokBlank = 1001;
constexpr int32_t kTokInvalid = 1002;
constexpr int32_t kTokCut = 1003;

// The prompt is SOT, language, task: the token of step k is read from the
// output at position 2 + k. Each step owns one dimension of the state: its
// position embedding points there with kPos and its token's embedding with
// kTok, so after the final norm that token's logit is about 8 * kTok = 32
// while all others stay near 0. Every block is zero and adds nothing.
constexpr float kPos = 50.0f;
// Must stay well below kPos: the input token's embedding is added to the position's, so the
// previous step's token also scores, but only about 2 against 32.
constexpr float kTok = 4.0f;
constexpr int kPromptLen = 3;
constexpr int kLangDim = 0;  // automatic detection reads position 0

enum class Type : int32_t { F32 = 0, F16 = 1 };

// The first size in ne varies fastest: in a {kState, kVocab} tensor, dimension d of token t is
// data[t * kState + d].
struct Tensor {
  std::string name;
  Type type;
  std::vector<int32_t> ne;
  std::vector<float> data;  // converted to the type on writing
};

Tensor zeros(std::string name, Type type, std::vector<int32_t> ne) {
  size_t n = 1;
  for (int32_t d : ne) n *= static_cast<size_t>(d);
  return Tensor{std::move(name), type, std::move(ne), std::vector<float>(n, 0.0f)};
}

// Slaney-style mel filter bank for 16 kHz, a 400-point FFT and 80 bands.
std::vector<float> mel_filters() {
  // Bins of a 400-point real FFT: 400 / 2 + 1.
  constexpr int n_fft = 201;
  constexpr double sr = 16000.0;
  // Linear below 1000 Hz, which is mel 15, then logarithmic with 27 mels for each factor of 6.4:
  // 6400 Hz gives 42.
  auto hz_to_mel = [](double f) {
    const double f_sp = 200.0 / 3.0, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return f < min_log_hz ? f / f_sp : min_log_mel + std::log(f / min_log_hz) / logstep;
  };
  auto mel_to_hz = [](double m) {
    const double f_sp = 200.0 / 3.0, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return m < min_log_mel ? m * f_sp : min_log_hz * std::exp(logstep * (m - min_log_mel));
  };
  const double mel_max = hz_to_mel(sr / 2.0);
  std::vector<double> hz(kMels + 2);
  // Each band needs a left edge, a peak and a right edge, shared with its neighbours, so 80 bands
  // take 82 points evenly spaced in mels.
  for (int i = 0; i < kMels + 2; ++i) hz[i] = mel_to_hz(mel_max * i / (kMels + 1));
  std::vector<float> out(static_cast<size_t>(kMels) * n_fft, 0.0f);
  for (int m = 0; m < kMels; ++m) {
    // A triangle of this height has area 1 whatever its width, so wide high bands do not outweigh
    // narrow low ones.
    const double enorm = 2.0 / (hz[m + 2] - hz[m]);
    for (int k = 0; k < n_fft; ++k) {
      const double f = k * sr / 400.0;
      const double lower = (f - hz[m]) / (hz[m + 1] - hz[m]);
      const double upper = (hz[m + 2] - f) / (hz[m + 2] - hz[m + 1]);
      // The lower of the two slopes forms the triangle; outside the band it is negative and cut to
      // 0.
      const double w = std::max(0.0, std::min(lower, upper));
      out[static_cast<size_t>(m) * n_fft + k] = static_cast<float>(w * enorm);
    }
  }
  return out;
}

std::vector<std::string> vocabulary(const SynthOptions& o) {
  std::vector<std::string> v(kBaseTokens);
  // The placeholders keep the unused entries distinct and non-empty; the entries that matter are
  // replaced afterwards.
  for (int32_t i = 0; i < kBaseTokens; ++i) v[i] = "#" + std::to_string(i);
  v[kTokSpace] = " ";  // blank suppression looks this one up
  v[kTokText] = o.text;
  v[kTokBlank] = "   ";
  v[kTokInvalid] = kInvalidUtf8Text;
  v[kTokCut] = kCutUtf8Text;
  return v;
}

std::vector<int32_t> steered_tokens(const SynthOptions& o, int32_t ts_start, int32_t ts_end) {
  switch (o.variant) {
    case Variant::Speech: return {ts_start, kTokText, ts_end, kTokEot};
    // Starts with a timestamp because whisper's blank suppression, on by default, bars the end
    // token as the first one sampled.
    case Variant::ImmediateEnd: return {kTokBeg, kTokEot};
    case Variant::Blank: return {ts_start, kTokBlank, ts_end, kTokEot};
    case Variant::InvalidUtf8: return {ts_start, kTokInvalid, ts_end, kTokEot};
    case Variant::CutUtf8: return {ts_start, kTokCut, ts_end, kTokEot};
  }
  return {};
}

// The loader finds tensors by name and checks their shapes, so both must match whisper's exactly;
// the key has no bias there. Only the decoder has cross attention.
void layer_tensors(std::vector<Tensor>& out, const std::string& prefix, bool cross) {
  const int32_t s = kState;
  auto block = [&](const std::string& p) {
    out.push_back(zeros(p + "_ln.weight", Type::F32, {s}));
    out.push_back(zeros(p + "_ln.bias", Type::F32, {s}));
    out.push_back(zeros(p + ".query.weight", Type::F16, {s, s}));
    out.push_back(zeros(p + ".query.bias", Type::F32, {s}));
    out.push_back(zeros(p + ".key.weight", Type::F16, {s, s}));
    out.push_back(zeros(p + ".value.weight", Type::F16, {s, s}));
    out.push_back(zeros(p + ".value.bias", Type::F32, {s}));
    out.push_back(zeros(p + ".out.weight", Type::F16, {s, s}));
    out.push_back(zeros(p + ".out.bias", Type::F32, {s}));
  };
  for (int l = 0; l < kLayers; ++l) {
    const std::string b = prefix + ".blocks." + std::to_string(l);
    out.push_back(zeros(b + ".mlp_ln.weight", Type::F32, {s}));
    out.push_back(zeros(b + ".mlp_ln.bias", Type::F32, {s}));
    out.push_back(zeros(b + ".mlp.0.weight", Type::F16, {s, 4 * s}));
    out.push_back(zeros(b + ".mlp.0.bias", Type::F32, {4 * s}));
    out.push_back(zeros(b + ".mlp.2.weight", Type::F16, {4 * s, s}));
    out.push_back(zeros(b + ".mlp.2.bias", Type::F32, {s}));
    block(b + ".attn");
    if (cross) block(b + ".cross_attn");
  }
}

// The width written is that of the T named at the call, in the machine's byte order.
template <class T>
void put(std::ofstream& f, T v) {
  f.write(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

bool write_synthetic_model(const std::filesystem::path& out, const SynthOptions& o, std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  // Written as negated ranges so that NaN is refused too. By default whisper suppresses a first
  // timestamp beyond 1 s, so a later start could not be steered.
  if (!(o.start_s >= 0.0 && o.start_s <= 1.0)) return refuse("start must lie within 0 and 1 s");
  if (!(o.end_s > o.start_s && o.end_s <= 30.0)) return refuse("end must lie after start and within 30 s");
  if (o.text.empty() || o.text.find('\0') != std::string::npos) return refuse("text must be non-empty, without NUL");
  const int lang = whisper_lang_id(o.language.c_str());
  if (lang < 0) return refuse("unknown language code");

  // Rounds to the nearest step, since 0.02 has no exact binary form and a quotient just short of a
  // whole number would lose a step if cut. 2.0 s gives 50364 + 100 = 50464.
  const auto ts_start = static_cast<int32_t>(kTokBeg + std::lround(o.start_s / 0.02));
  const auto ts_end = static_cast<int32_t>(kTokBeg + std::lround(o.end_s / 0.02));

  std::vector<Tensor> tensors;
  tensors.push_back(zeros("encoder.positional_embedding", Type::F32, {kState, kAudioCtx}));
  tensors.push_back(zeros("encoder.conv1.weight", Type::F16, {3, kMels, kState}));
  tensors.push_back(zeros("encoder.conv1.bias", Type::F32, {1, kState}));
  tensors.push_back(zeros("encoder.conv2.weight", Type::F16, {3, kState, kState}));
  tensors.push_back(zeros("encoder.conv2.bias", Type::F32, {1, kState}));
  tensors.push_back(zeros("encoder.ln_post.weight", Type::F32, {kState}));
  tensors.push_back(zeros("encoder.ln_post.bias", Type::F32, {kState}));
  layer_tensors(tensors, "encoder", false);

  Tensor pe = zeros("decoder.positional_embedding", Type::F32, {kState, kTextCtx});
  Tensor te = zeros("decoder.token_embedding.weight", Type::F16, {kState, kVocab});
  Tensor ln_w = zeros("decoder.ln.weight", Type::F32, {kState});
  // With zero weights the final norm would wipe out the state and leave every logit equal.
  for (float& w : ln_w.data) w = 1.0f;

  pe.data[0 * kState + kLangDim] = kPos;
  // Language tokens follow SOT in the order of whisper's ids: "pt" is 8, so its token is 50267.
  te.data[static_cast<size_t>(kTokSot + 1 + lang) * kState + kLangDim] += kTok;
  const auto steps = steered_tokens(o, ts_start, ts_end);
  for (size_t k = 0; k < steps.size(); ++k) {
    const size_t dim = 1 + k;
    // For Speech, step 0 (the start time) is read at position 2 through dimension 1, and step 3
    // (the end token) at position 5 through dimension 4.
    const size_t pos = kPromptLen - 1 + k;
    pe.data[pos * kState + dim] = kPos;
    te.data[static_cast<size_t>(steps[k]) * kState + dim] += kTok;
  }
  tensors.push_back(std::move(pe));
  tensors.push_back(std::move(te));
  tensors.push_back(std::move(ln_w));
  tensors.push_back(zeros("decoder.ln.bias", Type::F32, {kState}));
  layer_tensors(tensors, "decoder", true);

  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  if (!f) return refuse("cannot open the output file");

  put<uint32_t>(f, GGML_FILE_MAGIC);
  // The order is fixed, with no names in the file: state, heads and layers come once for the audio
  // side and again for the text side.
  for (int32_t v : {kVocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState, kHeads, kLayers, kMels, kFtypeF16}) {
    put<int32_t>(f, v);
  }

  const auto filters = mel_filters();
  put<int32_t>(f, kMels);
  put<int32_t>(f, 201);
  f.write(reinterpret_cast<const char*>(filters.data()), static_cast<std::streamsize>(filters.size() * sizeof(float)));

  const auto vocab = vocabulary(o);
  // Fewer than kVocab: the loader names the remaining 1608 ids itself.
  put<int32_t>(f, kBaseTokens);
  for (const auto& word : vocab) {
    put<uint32_t>(f, static_cast<uint32_t>(word.size()));
    f.write(word.data(), static_cast<std::streamsize>(word.size()));
  }

  std::vector<ggml_fp16_t> half;
  for (const auto& t : tensors) {
    // The lengths come before the sizes and the name, as the loader needs them to know how much to
    // read.
    put<int32_t>(f, static_cast<int32_t>(t.ne.size()));
    put<int32_t>(f, static_cast<int32_t>(t.name.size()));
    put<int32_t>(f, static_cast<int32_t>(t.type));
    for (int32_t d : t.ne) put<int32_t>(f, d);
    f.write(t.name.data(), static_cast<std::streamsize>(t.name.size()));
    if (t.type == Type::F32) {
      f.write(reinterpret_cast<const char*>(t.data.data()), static_cast<std::streamsize>(t.data.size() * sizeof(float)));
    } else {
      half.resize(t.data.size());
      // The steering weight 4.0 is exact in half precision, so the conversion does not change it.
      ggml_fp32_to_fp16_row(t.data.data(), half.data(), static_cast<int64_t>(t.data.size()));
      f.write(reinterpret_cast<const char*>(half.data()),
              static_cast<std::streamsize>(half.size() * sizeof(ggml_fp16_t)));
    }
  }
  // Closing flushes the buffer, so a full disk may show only here. Earlier write errors stay set
  // in the stream, which lets one check cover them all; after a failure the partial file remains.
  f.close();
  if (!f) return refuse("cannot write the output file");
  return true;
}

}  // namespace lav::synth

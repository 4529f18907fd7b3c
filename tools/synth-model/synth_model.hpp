#pragma once
// Writes a tiny whisper model in the ggml file format whose output is fixed
// by its weights, for tests and benchmarks. It recognises no speech at all:
// whatever the audio, every 30-second window yields the same steered tokens.
#include <filesystem>
#include <string>

namespace lav::synth {

enum class Variant {
  Speech,        // one segment with the chosen text and times
  ImmediateEnd, // the transcript ends at once: no segment
  Blank,         // one segment of blanks only
  InvalidUtf8,  // one segment whose bytes are not UTF-8 (a bad byte)
  CutUtf8,      // one segment that ends inside a UTF-8 sequence
};

struct SynthOptions {
  Variant variant = Variant::Speech;
  std::string text = " Olá, este é um teste do Lavrato.";
  double start_s = 0.0;   // at most 1.0
  double end_s = 2.0;     // after start_s, at most 30.0
  std::string language = "pt";  // what automatic detection finds
};

// The bytes of the segment text of the two UTF-8 variants.
inline constexpr const char* kInvalidUtf8Text = " texto \xFF inv\xC3lido";
inline constexpr const char* kCutUtf8Text = " texto \xE2\x82";

// Writes the model; false (with a reason) when an option is out of range or
// the file cannot be written.
bool write_synthetic_model(const std::filesystem::path& out, const SynthOptions& options, std::string* why);

}  // namespace lav::synth

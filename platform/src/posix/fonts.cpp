// Installed fonts through fontconfig.
#include "platform/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <mutex>

#include "platform/environment.hpp"

namespace lav::platform {

namespace fs = std::filesystem;

namespace {

// fontconfig's own configuration, loaded once for the process.
FcConfig* config() {
  // FcConfigReference(nullptr) takes a counted reference on the current configuration, so the
  // pointer stays valid for the life of the process. It may be null, which callers check.
  static FcConfig* cfg = [] {
    FcInit();
    return FcConfigReference(nullptr);
  }();
  return cfg;
}

// Held by the functions here that query fontconfig. It is not recursive, so none of them may call
// another while holding it.
std::mutex& fc_lock() {
  static std::mutex m;
  return m;
}

// Fonts with CFF outlines pass too, despite the name; a pattern without a format does not.
bool is_truetype(FcPattern* p) {
  FcChar8* format = nullptr;
  if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch || !format) return false;
  const std::string f(reinterpret_cast<const char*>(format));
  return f == "TrueType" || f == "CFF";
}

bool under(const fs::path& file, const fs::path& folder) {
  if (folder.empty()) return false;
  auto f = file.lexically_normal().generic_string();
  auto d = folder.lexically_normal().generic_string();
  // The slash ends the match at a folder boundary: /home/a covers /home/a/x.ttf but not
  // /home/ab/x.ttf. The test is on text alone and resolves no links.
  if (!d.ends_with('/')) d += '/';
  return f.starts_with(d);
}

}  // namespace

// Fonts outside home come first, then each group goes by path. An empty home covers nothing, which
// leaves plain path order.
void order_font_records(std::vector<FontRecord>& records, const fs::path& home) {
  std::stable_sort(records.begin(), records.end(), [&](const FontRecord& a, const FontRecord& b) {
    const bool ua = under(a.file, home), ub = under(b.file, home);
    if (ua != ub) return !ua;
    return a.file < b.file;
  });
}

std::vector<FontRecord> installed_font_records() {
  std::vector<FontRecord> out;
  std::lock_guard lock(fc_lock());
  FcConfig* cfg = config();
  if (!cfg) return out;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // FcFontList fills in only the properties named here, so whatever the loop reads must be listed.
  FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_FULLNAME, FC_FAMILY, FC_STYLE, FC_FONTFORMAT, FC_INDEX, nullptr);
  FcFontSet* set = FcFontList(cfg, pat, os);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcPattern* p = set->fonts[i];
      FcChar8* file = nullptr;
      if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      if (!is_truetype(p)) continue;
      int index = 0;
      // Only the first face of a file is taken; the further faces of a collection have other
      // indexes.
      if (FcPatternGetInteger(p, FC_INDEX, 0, &index) == FcResultMatch && index != 0) continue;
      std::string name;
      FcChar8* full = nullptr;
      if (FcPatternGetString(p, FC_FULLNAME, 0, &full) == FcResultMatch && full) {
        name = reinterpret_cast<const char*>(full);
      } else {
        FcChar8* family = nullptr;
        FcChar8* style = nullptr;
        if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
        name = reinterpret_cast<const char*>(family);
        if (FcPatternGetString(p, FC_STYLE, 0, &style) == FcResultMatch && style) {
          std::string s(reinterpret_cast<const char*>(style));
          // Family "Foo" with style "Bold" gives "Foo Bold", while "Regular" and "Book" add
          // nothing and leave "Foo".
          if (s != "Regular" && s != "Book") name += " " + s;
        }
      }
      // The strings belong to the pattern, so they are copied into the record before the set is
      // destroyed. CFF fonts get the same suffix.
      out.push_back({name + " (TrueType)", reinterpret_cast<const char*>(file)});
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  order_font_records(out, home_dir().value_or(fs::path()));
  return out;
}

FontCharset::~FontCharset() {
  if (set_) FcCharSetDestroy(static_cast<FcCharSet*>(set_));
}
FontCharset::FontCharset(FontCharset&& o) noexcept : set_(o.set_) { o.set_ = nullptr; }
// The swap passes the old set to o, whose destructor frees it.
FontCharset& FontCharset::operator=(FontCharset&& o) noexcept {
  std::swap(set_, o.set_);
  return *this;
}

bool FontCharset::has(char32_t c) const noexcept {
  return set_ && FcCharSetHasChar(static_cast<FcCharSet*>(set_), static_cast<FcChar32>(c));
}

// Reads the file directly, so it need not be an installed font. Null means that it could not be
// read or has no character set.
std::unique_ptr<FontCharset> FontCharset::of_file(const fs::path& file) {
  std::lock_guard lock(fc_lock());
  int count = 0;
  FcPattern* p = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), 0, nullptr, &count);
  if (!p) return nullptr;
  FcCharSet* cs = nullptr;
  std::unique_ptr<FontCharset> out;
  if (FcPatternGetCharSet(p, FC_CHARSET, 0, &cs) == FcResultMatch && cs) {
    // The pattern only lends its set; the copy holds a reference of its own that outlives
    // FcPatternDestroy below.
    out.reset(new FontCharset(FcCharSetCopy(cs)));
  }
  FcPatternDestroy(p);
  return out;
}

std::vector<fs::path> font_files_covering(char32_t c) {
  std::vector<fs::path> out;
  std::lock_guard lock(fc_lock());
  FcConfig* cfg = config();
  if (!cfg) return out;
  FcPattern* pat = FcPatternCreate();
  FcCharSet* cs = FcCharSetCreate();
  FcCharSetAddChar(cs, static_cast<FcChar32>(c));
  // fontconfig matches character sets by containment, so a set of one character selects each font
  // that has it. The pattern keeps its own reference, and cs is still ours to destroy.
  FcPatternAddCharSet(pat, FC_CHARSET, cs);
  FcPatternAddString(pat, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  FcFontSet* set = FcFontList(cfg, pat, os);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) == FcResultMatch && index != 0) continue;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file) {
        fs::path f(reinterpret_cast<const char*>(file));
        auto ext = f.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
        // The extension was lowercased, so "A.TTF" passes, while .otf and .ttc files are left out.
        if (ext == ".ttf") out.push_back(std::move(f));
      }
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcCharSetDestroy(cs);
  FcPatternDestroy(pat);
  // fontconfig promises no order, so sorting keeps the result the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lav::platform

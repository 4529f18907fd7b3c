// FFmpeg's libraries bound on first use, the stand-in of the Windows build's
// delay-loaded DLLs: the program names none of them, so starting it loads
// neither them nor the seventy libraries they bring in (codecs, TLS, network
// protocols), which no page needs before a medium or a figure is read. Each
// function the program calls is defined here with FFmpeg's own declaration
// (a signature that drifted would not compile) and hands its arguments to
// the library's function, looked up once. A library that cannot be loaded
// is a broken installation: the program ends naming it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace {

// kLibraries counts the entries before it and sizes the arrays in handle(), so a new library goes
// above it.
enum Library { kUtil, kCodec, kFormat, kLibraries };

// The major version comes from the headers the program was compiled with, so the loaded library
// matches the struct layouts the callers use. A major of 60 for libavcodec gives
// "libavcodec.so.60".
std::string file_name(Library library) {
  switch (library) {
    case kUtil: return "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
    case kCodec: return "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
    case kFormat: return "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
    case kLibraries: break;
  }
  std::abort();
}

// The wrappers have FFmpeg's signatures and many could not report a failed load, so this must not
// return: callers go on to use the handle or symbol without checking it.
[[noreturn]] void unavailable(const std::string& what) {
  std::fprintf(stderr, "Lavrato: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Each library has its own once_flag: threads racing on the first use wait for one dlopen and then
// share its handle. The handle is never closed, because real() keeps function pointers into the
// library until the process ends.
void* handle(Library library) {
  static void* handles[kLibraries] = {};
  static std::once_flag once[kLibraries];
  std::call_once(once[library], [library] {
    const std::string name = file_name(library);
    // RTLD_NOW resolves the library's functions at once, so a missing symbol shows up here and not
    // in the middle of decoding. RTLD_LOCAL keeps its names out of the lookup done for libraries
    // loaded later.
    handles[library] = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handles[library] == nullptr) {
      // dlerror() clears its message when read and may return null, so it is called once and the
      // result kept.
      const char* why = dlerror();
      unavailable("não foi possível carregar " + name + ": " + (why ? why : "?"));
    }
  });
  return handles[library];
}

// The library's own function of that name, looked up once.
template <auto Ours>
auto real(Library library, const char* name) {
  // Ours is a template argument, so each FFmpeg function has its own instantiation and its own
  // static pointer. The language runs the initializer once even when threads race; after that a
  // call costs a guard check and an indirect call. The arguments of later calls are ignored, which
  // holds because the macro below always pairs the same name with the same function.
  static const auto found = [&] {
    // The search starts at the library's handle, not at the program. A global lookup could find
    // the wrapper of the same name, which would then call itself without end.
    void* symbol = dlsym(handle(library), name);
    if (symbol == nullptr) unavailable(std::string(name) + " não encontrada em " + file_name(library));
    return reinterpret_cast<decltype(Ours)>(symbol);
  }();
  return found;
}

}  // namespace

// Writes the name once for both uses: LAV_FFMPEG(kUtil, av_freep) becomes real<&::av_freep>(kUtil,
// "av_freep"). The pointer type therefore always comes from the header's declaration of the very
// symbol looked up.
#define LAV_FFMPEG(library, name) real<&::name>(library, #name)

extern "C" {

// libavutil
AVFrame* av_frame_alloc(void) { return LAV_FFMPEG(kUtil, av_frame_alloc)(); }
void av_frame_free(AVFrame** frame) { LAV_FFMPEG(kUtil, av_frame_free)(frame); }
void av_frame_unref(AVFrame* frame) { LAV_FFMPEG(kUtil, av_frame_unref)(frame); }
// Despite the void*, ptr is the address of the pointer to free, which the library also sets to
// null. Passing the pointer itself compiles but corrupts memory.
void av_freep(void* ptr) { LAV_FFMPEG(kUtil, av_freep)(ptr); }
// Memory from here goes back through FFmpeg's own free functions such as av_freep, not through
// free().
void* av_malloc(size_t size) { return LAV_FFMPEG(kUtil, av_malloc)(size); }
enum AVSampleFormat av_get_packed_sample_fmt(enum AVSampleFormat sample_fmt) {
  return LAV_FFMPEG(kUtil, av_get_packed_sample_fmt)(sample_fmt);
}
int av_sample_fmt_is_planar(enum AVSampleFormat sample_fmt) {
  return LAV_FFMPEG(kUtil, av_sample_fmt_is_planar)(sample_fmt);
}
// Even this call loads libavutil, so making it at startup would give up part of the late loading.
void av_log_set_level(int level) { LAV_FFMPEG(kUtil, av_log_set_level)(level); }
// The descriptor lives in the library's static tables; it stays valid because handle() never
// unloads the library.
const AVPixFmtDescriptor* av_pix_fmt_desc_get(enum AVPixelFormat pix_fmt) {
  return LAV_FFMPEG(kUtil, av_pix_fmt_desc_get)(pix_fmt);
}
void av_read_image_line2(void* dst, const uint8_t* data[4], const int linesize[4], const AVPixFmtDescriptor* desc,
                         int x, int y, int c, int w, int read_pal_component, int dst_element_size) {
  LAV_FFMPEG(kUtil, av_read_image_line2)(dst, data, linesize, desc, x, y, c, w, read_pal_component, dst_element_size);
}
int64_t av_rescale(int64_t a, int64_t b, int64_t c) { return LAV_FFMPEG(kUtil, av_rescale)(a, b, c); }
int64_t av_rescale_q(int64_t a, AVRational bq, AVRational cq) { return LAV_FFMPEG(kUtil, av_rescale_q)(a, bq, cq); }
int av_strerror(int errnum, char* errbuf, size_t errbuf_size) {
  return LAV_FFMPEG(kUtil, av_strerror)(errnum, errbuf, errbuf_size);
}

// libavcodec
int av_new_packet(AVPacket* pkt, int size) { return LAV_FFMPEG(kCodec, av_new_packet)(pkt, size); }
AVPacket* av_packet_alloc(void) { return LAV_FFMPEG(kCodec, av_packet_alloc)(); }
void av_packet_free(AVPacket** pkt) { LAV_FFMPEG(kCodec, av_packet_free)(pkt); }
void av_packet_unref(AVPacket* pkt) { LAV_FFMPEG(kCodec, av_packet_unref)(pkt); }
AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  return LAV_FFMPEG(kCodec, avcodec_alloc_context3)(codec);
}
const AVCodec* avcodec_find_decoder(enum AVCodecID id) { return LAV_FFMPEG(kCodec, avcodec_find_decoder)(id); }
void avcodec_free_context(AVCodecContext** avctx) { LAV_FFMPEG(kCodec, avcodec_free_context)(avctx); }
int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
  return LAV_FFMPEG(kCodec, avcodec_open2)(avctx, codec, options);
}
int avcodec_parameters_to_context(AVCodecContext* codec, const AVCodecParameters* par) {
  return LAV_FFMPEG(kCodec, avcodec_parameters_to_context)(codec, par);
}
// Negative results such as AVERROR(EAGAIN), when the decoder wants more input, reach the caller
// unchanged; only a failed load or lookup ends the program.
int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
  return LAV_FFMPEG(kCodec, avcodec_receive_frame)(avctx, frame);
}
// A null avpkt is meaningful, as it starts draining the decoder, so it must be passed on and not
// filtered out.
int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
  return LAV_FFMPEG(kCodec, avcodec_send_packet)(avctx, avpkt);
}

// libavformat
const AVInputFormat* av_demuxer_iterate(void** opaque) { return LAV_FFMPEG(kFormat, av_demuxer_iterate)(opaque); }
const AVInputFormat* av_find_input_format(const char* short_name) {
  return LAV_FFMPEG(kFormat, av_find_input_format)(short_name);
}
const AVOutputFormat* av_guess_format(const char* short_name, const char* filename, const char* mime_type) {
  return LAV_FFMPEG(kFormat, av_guess_format)(short_name, filename, mime_type);
}
int av_match_ext(const char* filename, const char* extensions) {
  return LAV_FFMPEG(kFormat, av_match_ext)(filename, extensions);
}
int av_read_frame(AVFormatContext* s, AVPacket* pkt) { return LAV_FFMPEG(kFormat, av_read_frame)(s, pkt); }
AVFormatContext* avformat_alloc_context(void) { return LAV_FFMPEG(kFormat, avformat_alloc_context)(); }
void avformat_close_input(AVFormatContext** s) { LAV_FFMPEG(kFormat, avformat_close_input)(s); }
int avformat_find_stream_info(AVFormatContext* ic, AVDictionary** options) {
  return LAV_FFMPEG(kFormat, avformat_find_stream_info)(ic, options);
}
int avformat_index_get_entries_count(const AVStream* st) {
  return LAV_FFMPEG(kFormat, avformat_index_get_entries_count)(st);
}
int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options) {
  return LAV_FFMPEG(kFormat, avformat_open_input)(ps, url, fmt, options);
}
// The callbacks are the program's own functions, called back from inside the library with opaque.
// The buffer must come from av_malloc, since the library may free it and put another in its place.
AVIOContext* avio_alloc_context(unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
                                int (*read_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int (*write_packet)(void* opaque, uint8_t* buf, int buf_size),
                                int64_t (*seek)(void* opaque, int64_t offset, int whence)) {
  return LAV_FFMPEG(kFormat, avio_alloc_context)(buffer, buffer_size, write_flag, opaque, read_packet, write_packet,
                                                 seek);
}
// This frees the context but not its buffer, which the caller must release first through the
// context's current buffer pointer.
void avio_context_free(AVIOContext** s) { LAV_FFMPEG(kFormat, avio_context_free)(s); }

}  // extern "C"

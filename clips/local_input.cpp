#include "clips/local_input.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr int kBufferBytes = 1 << 16;

using Steady = std::chrono::steady_clock;

// The descriptor behind one context, and the deadline its reads run to.
struct LocalFile {
  int fd = -1;
  Steady::time_point deadline;
  bool late() const { return Steady::now() > deadline; }
};

// Opens a path as a regular file, never waiting: O_NONBLOCK keeps a FIFO's
// open from waiting for a writer, and the check is made on the descriptor, so
// what is read is what was checked. -1 for anything else.
int openRegular(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int readPacket(void* opaque, uint8_t* buf, int size) {
  auto* f = static_cast<LocalFile*>(opaque);
  if (f->late()) return AVERROR_EXIT;
  for (;;) {
    const ssize_t n = ::read(f->fd, buf, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seekTo(void* opaque, int64_t offset, int whence) {
  auto* f = static_cast<LocalFile*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(f->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(f->fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

int interrupted(void* opaque) { return static_cast<LocalFile*>(opaque)->late() ? 1 : 0; }

AVIOContext* makeIo(int fd) {
  auto* f = new LocalFile;
  f->fd = fd;
  f->deadline = Steady::now() + std::chrono::milliseconds(kInputOpenMs);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  AVIOContext* io =
      buffer ? avio_alloc_context(buffer, kBufferBytes, 0, f, readPacket, nullptr, seekTo) : nullptr;
  if (!io) {
    av_free(buffer);
    ::close(fd);
    delete f;
    return nullptr;
  }
  io->seekable = AVIO_SEEKABLE_NORMAL;
  return io;
}

void freeIo(AVIOContext* io) {
  if (!io) return;
  auto* f = static_cast<LocalFile*>(io->opaque);
  av_freep(&io->buffer);
  avio_context_free(&io);
  if (f) {
    ::close(f->fd);
    delete f;
  }
}

// Files a demuxer opens next to the first: local regular files only, read
// through the same kind of descriptor.
int openBeside(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**) {
  if ((flags & AVIO_FLAG_WRITE) || !url) return AVERROR(EPERM);
  const int fd = openRegular(url);
  if (fd < 0) return AVERROR(ENOENT);
  AVIOContext* io = makeIo(fd);
  if (!io) return AVERROR(ENOMEM);
  // The nested file shares the main file's deadline.
  if (s->pb && s->pb->opaque)
    static_cast<LocalFile*>(io->opaque)->deadline = static_cast<LocalFile*>(s->pb->opaque)->deadline;
  *pb = io;
  return 0;
}

int closeBeside(AVFormatContext*, AVIOContext* pb) {
  freeIo(pb);
  return 0;
}

}  // namespace

bool pictureTooLarge(int64_t width, int64_t height) {
  return width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels;
}

void boundDecoder(AVCodecContext* codec) {
  if (codec) av_opt_set_int(codec, "max_pixels", kMaxPicturePixels, 0);
}

int findStreamInfo(AVFormatContext* ctx) {
  std::vector<AVDictionary*> options(ctx->nb_streams, nullptr);
  for (AVDictionary*& d : options) av_dict_set_int(&d, "max_pixels", kMaxPicturePixels, 0);
  const int r = avformat_find_stream_info(ctx, options.empty() ? nullptr : options.data());
  for (AVDictionary*& d : options) av_dict_free(&d);
  return r;
}

int openLocalInput(AVFormatContext** ctx, const std::string& path, const AVInputFormat* format) {
  *ctx = nullptr;
  const int fd = openRegular(path.c_str());
  if (fd < 0) return AVERROR(ENOENT);
  AVIOContext* io = makeIo(fd);
  if (!io) return AVERROR(ENOMEM);
  AVFormatContext* s = avformat_alloc_context();
  if (!s) {
    freeIo(io);
    return AVERROR(ENOMEM);
  }
  s->pb = io;
  s->flags |= AVFMT_FLAG_CUSTOM_IO;
  s->interrupt_callback.callback = interrupted;
  s->interrupt_callback.opaque = io->opaque;
  s->io_open = openBeside;
  s->io_close2 = closeBeside;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The path names the file for the demuxers that look at its extension.
  const int r = avformat_open_input(&s, path.c_str(), format, &options);
  av_dict_free(&options);
  if (r < 0) {
    // avformat_open_input freed the context, never a caller's I/O.
    freeIo(io);
    return r;
  }
  *ctx = s;
  return r;
}

namespace {
std::atomic<int> readMs{kInputReadMs};
}  // namespace

int inputReadMs() { return readMs.load(std::memory_order_relaxed); }
void setInputReadMs(int ms) { readMs.store(ms, std::memory_order_relaxed); }

void armInputDeadline(AVFormatContext* ctx, int ms) {
  if (!ctx || !(ctx->flags & AVFMT_FLAG_CUSTOM_IO) || ctx->interrupt_callback.callback != interrupted)
    return;
  static_cast<LocalFile*>(ctx->interrupt_callback.opaque)->deadline =
      Steady::now() + std::chrono::milliseconds(ms);
}

void closeLocalInput(AVFormatContext* ctx) {
  if (!ctx) return;
  const bool ours = (ctx->flags & AVFMT_FLAG_CUSTOM_IO) && ctx->interrupt_callback.callback == interrupted;
  AVIOContext* io = ours ? ctx->pb : nullptr;
  avformat_close_input(&ctx);
  freeIo(io);
}

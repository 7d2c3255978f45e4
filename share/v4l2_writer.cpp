/*
 * Sends canvas frames to a v4l2loopback device from a thread of its own. V4l2Writer::open settles
 * format, size and rate through negotiateLoopback, and only then does the constructor start the
 * thread. run() takes frames from handover_, encodes them into one reused image buffer and writes
 * it, or writes the old image again when a wait times out. The settings stay fixed after
 * negotiation, and the counters are relaxed atomics because they are plain tallies that order no
 * other data.
 */
#include "share/v4l2_writer.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "share/share_formats.h"

std::unique_ptr<FileVideoDevice> FileVideoDevice::open(const std::string& path, std::string& error) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno == ENOENT ? "no such device" : std::strerror(errno);
    return nullptr;
  }
  // Only a character device is opened, so a FIFO or a plain file named by
  // mistake is never waited on or written over.
  if (!S_ISCHR(st.st_mode)) {
    error = "not a video device";
    return nullptr;
  }
  // O_NONBLOCK asks the driver to fail a write it has no room for instead of stalling the writer
  // thread; O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<FileVideoDevice>(new FileVideoDevice(fd));
}

FileVideoDevice::~FileVideoDevice() { ::close(fd_); }

// A call cut short by a signal is made again. The errno is folded into the result at once, so
// callers need not read it before another call changes it.
int FileVideoDevice::control(unsigned long request, void* arg) {
  int r;
  do r = ::ioctl(fd_, request, arg);
  while (r < 0 && errno == EINTR);
  return r < 0 ? -errno : 0;
}

// A short count is handed back as it is; run() counts a frame as sent only when the whole image
// was taken.
ssize_t FileVideoDevice::write(const void* data, size_t size) {
  ssize_t n;
  do n = ::write(fd_, data, size);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -errno : n;
}

namespace {

// The name the v4l2loopback driver reports.
constexpr const char* kLoopbackDriver = "v4l2 loopback";

uint32_t fourccOf(LoopbackFormat f) { return f == LoopbackFormat::Yuyv ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_YUV420; }

// A name that fills its array has no terminating zero, so the scan also stops at size.
std::string fixedString(const uint8_t* bytes, size_t size) {
  size_t n = 0;
  while (n < size && bytes[n]) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

bool negotiateLoopback(VideoDevice& device, int width, int height, uint32_t rate, uint32_t rateDen, LoopbackSettings& out,
                       std::string& error, std::string& note) {
  v4l2_capability cap{};
  if (device.control(VIDIOC_QUERYCAP, &cap) != 0) {
    error = "not a video device";
    return false;
  }
  // capabilities covers the whole physical device, device_caps just the node that was opened; the
  // latter is filled in only when the flag says so.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  const std::string driver = fixedString(cap.driver, sizeof cap.driver);
  if (!(caps & V4L2_CAP_VIDEO_OUTPUT) || driver != kLoopbackDriver) {
    error = "not a v4l2loopback output (its driver is \"" + driver + "\")";
    return false;
  }
  // Design note: both formats halve the chroma across, so the width must be
  // even; the canvas is refused rather than cut or padded.
  if (width <= 0 || height <= 0 || width % 2 != 0) {
    error = "the canvas is " + std::to_string(width) + " x " + std::to_string(height) +
            ": a loopback camera needs an even width";
    return false;
  }
  for (LoopbackFormat format : {LoopbackFormat::Yuyv, LoopbackFormat::I420}) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix.width = static_cast<uint32_t>(width);
    f.fmt.pix.height = static_cast<uint32_t>(height);
    f.fmt.pix.pixelformat = fourccOf(format);
    f.fmt.pix.field = V4L2_FIELD_NONE;
    f.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    f.fmt.pix.bytesperline = static_cast<uint32_t>(format == LoopbackFormat::Yuyv ? width * 2 : width);
    // VIDIOC_S_FMT may succeed and still change the fields to what the driver prefers, so the
    // pixel format is read back. A refusal or a swap moves on to the next format.
    if (device.control(VIDIOC_S_FMT, &f) != 0 || f.fmt.pix.pixelformat != fourccOf(format)) continue;
    // Another size ends the negotiation without trying I420, since frames are never scaled to fit.
    if (f.fmt.pix.width != static_cast<uint32_t>(width) || f.fmt.pix.height != static_cast<uint32_t>(height)) {
      error = "the device takes " + std::to_string(f.fmt.pix.width) + " x " + std::to_string(f.fmt.pix.height) +
              ", not the canvas's " + std::to_string(width) + " x " + std::to_string(height);
      return false;
    }
    const size_t minLine = static_cast<size_t>(format == LoopbackFormat::Yuyv ? width * 2 : width);
    out.format = format;
    out.width = width;
    out.height = height;
    // The driver may pad its lines, and that stride is kept; one below the minimum is raised. At
    // width 640 YUYV needs 1280, so a reported 0 becomes 1280 and 1344 stays.
    out.bytesPerLine = f.fmt.pix.bytesperline >= minLine ? f.fmt.pix.bytesperline : minLine;
    const size_t needed = format == LoopbackFormat::Yuyv ? out.bytesPerLine * static_cast<size_t>(height)
                                                         : i420Size(height, out.bytesPerLine);
    out.imageSize = f.fmt.pix.sizeimage >= needed ? f.fmt.pix.sizeimage : needed;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // V4L2 takes the time per frame, the inverse of the rate: 30000 frames per 1001 s becomes 1001
    // / 30000. A rate of 0 asks for 1 / 60.
    parm.parm.output.timeperframe.numerator = rate > 0 ? (rateDen > 0 ? rateDen : 1) : 1;
    parm.parm.output.timeperframe.denominator = rate > 0 ? rate : 60;
    // Copied before VIDIOC_S_PARM, which may overwrite parm with the driver's own choice; out
    // keeps the rate asked for, and run() paces its repeats by it.
    out.rate = parm.parm.output.timeperframe.denominator;
    out.rateDen = parm.parm.output.timeperframe.numerator;
    out.rateSet = device.control(VIDIOC_S_PARM, &parm) == 0;
    if (!out.rateSet) note = "the device did not take the frame rate of " + std::to_string(rate) + " per " + std::to_string(rateDen) + " s";
    return true;
  }
  error = "the device takes neither YUYV nor I420 at " + std::to_string(width) + " x " + std::to_string(height);
  return false;
}

void encodeLoopbackFrame(const HandedFrame& frame, const LoopbackSettings& s, const WideningTable& wide,
                         std::vector<uint8_t>& out) {
  // Zeroing first clears line padding and any bytes past the picture, which the converters do not
  // write. The frame must have the settled width and height, since imageSize was worked out from
  // them; run() checks this before calling.
  out.assign(s.imageSize, 0);
  if (s.format == LoopbackFormat::Yuyv)
    toYuyv(frame.pixels.data(), frame.width, frame.height, wide, out.data(), s.bytesPerLine);
  else
    toI420(frame.pixels.data(), frame.width, frame.height, wide, out.data(), s.bytesPerLine);
}

std::unique_ptr<V4l2Writer> V4l2Writer::open(std::unique_ptr<VideoDevice> device, const std::string& path, int width,
                                             int height, uint32_t rate, uint32_t rateDen, std::string& error,
                                             std::string& note) {
  LoopbackSettings settings;
  std::string why;
  if (!device || !negotiateLoopback(*device, width, height, rate, rateDen, settings, why, note)) {
    error = "--v4l2 " + path + ": " + (why.empty() ? "cannot be opened" : why);
    return nullptr;
  }
  if (!note.empty()) note = "--v4l2 " + path + ": " + note;
  return std::unique_ptr<V4l2Writer>(new V4l2Writer(std::move(device), settings));
}

V4l2Writer::V4l2Writer(std::unique_ptr<VideoDevice> device, LoopbackSettings settings)
    : device_(std::move(device)), settings_(settings) {
  // Started in the body, once the members run() uses have been constructed.
  thread_ = std::thread([this] { run(); });
}

V4l2Writer::~V4l2Writer() {
  // Closing ends the loop in run(), and the join must finish before device_ and handover_ are
  // destroyed, as the thread uses both.
  handover_.close();
  if (thread_.joinable()) thread_.join();
}

void V4l2Writer::run() {
  WideningTable wide565(PixelLayout::Rgb565), wide555(PixelLayout::Rgb555);
  std::vector<uint8_t> image;
  image.reserve(settings_.imageSize);
  // Whole milliseconds, rounded down: 60 per 1 s gives 16, 30000 per 1001 s gives 33. The lower
  // bound of 1 keeps rates above 1000 from waiting 0 ms and spinning.
  const auto period = std::chrono::milliseconds(
      std::max<uint64_t>(1, 1000ull * std::max<uint32_t>(settings_.rateDen, 1) / std::max<uint32_t>(settings_.rate, 1)));
  while (!handover_.closed()) {
    if (!handover_.waitForFrame(period)) {
      // image stays empty until a frame of the right size has been encoded, so nothing is repeated
      // before that. Repeats count apart from sent_, and a repeat the device refuses is not
      // counted as dropped.
      if (!image.empty() && !handover_.closed() &&
          device_->write(image.data(), image.size()) == static_cast<ssize_t>(image.size()))
        repeated_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    const HandedFrame& frame = *handover_.peek();
    if (frame.width != settings_.width || frame.height != settings_.height) {
      wrongSize_.fetch_add(1, std::memory_order_relaxed);
    } else {
      encodeLoopbackFrame(frame, settings_, frame.layout == PixelLayout::Rgb555 ? wide555 : wide565, image);
      // A device that cannot take the frame now (no room, no reader with
      // its exclusive caps) drops it; the next one tries again.
      if (device_->write(image.data(), image.size()) == static_cast<ssize_t>(image.size()))
        sent_.fetch_add(1, std::memory_order_relaxed);
      else
        notTaken_.fetch_add(1, std::memory_order_relaxed);
    }
    // Reached for wrong-sized frames too. It comes after the encoding because frame refers to the
    // handover's own slot, not to a copy.
    handover_.release();
  }
}

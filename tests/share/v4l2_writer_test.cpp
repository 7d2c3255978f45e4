/*
 * Tests the negotiation with a v4l2loopback device and the writer that feeds it, mostly without
 * the kernel module. A fake device answers the driver's requests from its fields, so a case
 * changes a field or two and looks at the settings, the error or the note that come back. The
 * writer test sends offered frames through that fake into a plain file and reads the bytes back
 * once the writer is gone. The last two tests open real paths, among them a loopback device if one
 * is found.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "share/share_formats.h"
#include "share/v4l2_writer.h"

namespace {

// Answers as the v4l2loopback driver would, as far as each case says, and
// writes the frames into a plain file.
struct FakeLoopback final : VideoDevice {
  // The defaults describe a device that negotiation accepts, so a test sets just what it wants to
  // differ.
  std::string driver = "v4l2 loopback";
  uint32_t caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  bool isVideo = true;
  bool takesYuyv = true;
  bool takesI420 = true;
  int forcedWidth = 0;          // a device that has another size fixed
  uint32_t paddedLine = 0;      // bytes per line the device asks for
  bool takesRate = true;
  v4l2_fract timePerFrame{};
  // Borrowed: nothing here closes it, so the test that opens the file also closes it, after the
  // writer is gone.
  int fd = -1;

  int control(unsigned long request, void* arg) override {
    if (!isVideo) return -ENOTTY;
    if (request == VIDIOC_QUERYCAP) {
      auto& c = *static_cast<v4l2_capability*>(arg);
      std::strncpy(reinterpret_cast<char*>(c.driver), driver.c_str(), sizeof c.driver - 1);
      // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in. Both fields carry the
      // same caps, so either one gives the same answer.
      c.capabilities = caps | V4L2_CAP_DEVICE_CAPS;
      c.device_caps = caps;
      return 0;
    }
    if (request == VIDIOC_S_FMT) {
      auto& f = *static_cast<v4l2_format*>(arg);
      if (f.type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return -EINVAL;
      // Noted before the format may be replaced, since the image size below is worked out for the
      // format that was asked for.
      const bool yuyv = f.fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV;
      // A driver puts in a format it has rather than failing.
      if ((yuyv && !takesYuyv) || (!yuyv && !takesI420)) f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
      if (forcedWidth) f.fmt.pix.width = static_cast<uint32_t>(forcedWidth);
      if (paddedLine) f.fmt.pix.bytesperline = paddedLine;
      // For I420 the line length is that of the luma plane, and the two chroma planes add half as
      // much again: 320 * 240 * 3 / 2 = 115200. YUYV is line length times height: 640 * 240 =
      // 153600.
      f.fmt.pix.sizeimage = f.fmt.pix.bytesperline * f.fmt.pix.height * (yuyv ? 1 : 3) / (yuyv ? 1 : 2);
      return 0;
    }
    if (request == VIDIOC_S_PARM) {
      if (!takesRate) return -EINVAL;
      timePerFrame = static_cast<v4l2_streamparm*>(arg)->parm.output.timeperframe;
      return 0;
    }
    return -ENOTTY;
  }
  ssize_t write(const void* data, size_t size) override { return ::write(fd, data, size); }
};

struct Case {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*adjust)(FakeLoopback&);
  int width;
  const char* error;  // part of the error; null when the device is taken
};

// Each row departs from an acceptable set-up in one respect, so that the refusal has one possible
// cause. The last row clears both format flags because a device without YUYV alone is still taken
// with I420.
const Case kRefusals[] = {
    {"not a video device", [](FakeLoopback& d) { d.isVideo = false; }, 320, "not a video device"},
    {"a capture device", [](FakeLoopback& d) { d.caps = V4L2_CAP_VIDEO_CAPTURE; }, 320, "not a v4l2loopback output"},
    {"another driver's output", [](FakeLoopback& d) { d.driver = "vivid"; }, 320, "its driver is \"vivid\""},
    {"an odd width", [](FakeLoopback&) {}, 321, "needs an even width"},
    {"a fixed other size", [](FakeLoopback& d) { d.forcedWidth = 640; }, 320, "takes 640 x 240"},
    {"neither format", [](FakeLoopback& d) { d.takesYuyv = d.takesI420 = false; }, 320, "neither YUYV nor I420"},
};

}  // namespace

TEST(LoopbackNegotiation, DevicesThatCannotBeUsedAreRefusedWithTheReason) {
  for (const Case& c : kRefusals) {
    SCOPED_TRACE(c.name);
    FakeLoopback device;
    c.adjust(device);
    LoopbackSettings settings;
    std::string error, note;
    EXPECT_FALSE(negotiateLoopback(device, c.width, 240, 60, 1, settings, error, note));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(LoopbackNegotiation, YuyvFirstThenI420TheDevicesLinePaddingAndTheRate) {
  {
    FakeLoopback device;
    LoopbackSettings s;
    std::string error, note;
    ASSERT_TRUE(negotiateLoopback(device, 320, 240, 100, 1, s, error, note)) << error;
    EXPECT_EQ(s.format, LoopbackFormat::Yuyv);
    // The fake leaves bytesperline as requested unless paddedLine is set, so this is 320 pixels at
    // 2 bytes each.
    EXPECT_EQ(s.bytesPerLine, 640u);
    EXPECT_EQ(s.imageSize, 640u * 240u);
    EXPECT_TRUE(s.rateSet);
    EXPECT_EQ(device.timePerFrame.numerator, 1u);
    // The rate of 100 / 1 frames per second reaches the driver inverted, as a time per frame of 1
    // / 100 second.
    EXPECT_EQ(device.timePerFrame.denominator, 100u);
    EXPECT_TRUE(note.empty());
  }
  {
    FakeLoopback device;
    // The fake answers the YUYV request with success but puts MJPEG in its place, so the format
    // has to be read back to notice the refusal and go on to I420.
    device.takesYuyv = false;
    device.takesRate = false;
    LoopbackSettings s;
    std::string error, note;
    ASSERT_TRUE(negotiateLoopback(device, 320, 240, 1000, 3, s, error, note)) << error;
    EXPECT_EQ(s.format, LoopbackFormat::I420);
    EXPECT_EQ(s.imageSize, 320u * 240u * 3 / 2);
    EXPECT_FALSE(s.rateSet);
    EXPECT_NE(note.find("frame rate"), std::string::npos) << "a rate the device will not take is a note, no error";
  }
  {
    FakeLoopback device;
    // 64 bytes more than 320 pixels of YUYV need. The device's figure has to win over the computed
    // 640, or every row after the first would land in the wrong place.
    device.paddedLine = 704;
    LoopbackSettings s;
    std::string error, note;
    ASSERT_TRUE(negotiateLoopback(device, 320, 240, 60, 1, s, error, note)) << error;
    EXPECT_EQ(s.bytesPerLine, 704u);
    EXPECT_EQ(s.imageSize, 704u * 240u);
  }
}

TEST(V4l2Writer, FramesHandedOverReachTheDeviceInItsFormat) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("velmora-v4l2-" + std::to_string(::getpid()) + ".yuv");
  auto device = std::make_unique<FakeLoopback>();
  device->paddedLine = 12;  // 4 pixels of YUYV are 8 bytes
  device->fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(device->fd, 0);
  // Copied before the device is moved into the writer, because the test still has to close the
  // file.
  const int fd = device->fd;
  std::string error, note;
  auto writer = V4l2Writer::open(std::move(device), "/dev/video42", 4, 2, 60, 1, error, note);
  ASSERT_TRUE(writer) << error;

  Surface red(4, 2, PixelLayout::Rgb565);
  // Full red in 565, which gives the y 82, cb 90 and cr 240 looked for in the file.
  red.fill(0xF800);
  Surface wrong(6, 2, PixelLayout::Rgb565);
  writer->offer(red, 0);
  writer->offer(wrong, 1);
  writer->offer(red, 2);
  // The counters move while the test waits, so it polls them; the limit turns a stuck writer into
  // failed checks instead of a hang.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Then nothing new: the last frame is written again at the rate.
  while ((writer->sent() < 2 || writer->wrongSize() < 1 || writer->repeated() < 1) &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(writer->sent(), 2u);
  EXPECT_EQ(writer->wrongSize(), 1u) << "the frame of another size is left out";
  EXPECT_GE(writer->repeated(), 1u);
  // The writer has to go before the descriptor is closed and the file read, so that no write meets
  // a closed descriptor or comes after the reading.
  writer.reset();
  ::close(fd);

  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  // Whole frames of two padded lines each: the two sent and the repeats.
  ASSERT_EQ(bytes.size() % (12u * 2u), 0u);
  // Two sent frames and at least one repeat, at 24 bytes each, make 72 bytes or more.
  ASSERT_GE(bytes.size(), 3u * 12u * 2u);
  // Pixel pairs start at bytes 0 and 4 of a line; bytes 8 to 11 are padding and are not compared.
  // Repeated frames are checked like the sent ones.
  for (size_t line = 0; line < bytes.size() / 12; ++line)
    for (size_t x = 0; x < 8; x += 4) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + line * 12 + x;
      EXPECT_EQ(p[0], 82);
      EXPECT_EQ(p[1], 90);
      EXPECT_EQ(p[2], 82);
      EXPECT_EQ(p[3], 240);
    }
}

TEST(V4l2Writer, OnlyACharacterDeviceIsOpened) {
  std::string error;
  EXPECT_FALSE(FileVideoDevice::open("/nonexistent/video9", error));
  EXPECT_EQ(error, "no such device");
  const std::filesystem::path plain =
      std::filesystem::temp_directory_path() / ("velmora-v4l2-plain-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the open below is tried.
  std::ofstream(plain) << "frames";
  EXPECT_FALSE(FileVideoDevice::open(plain, error));
  EXPECT_EQ(error, "not a video device");
  std::ifstream kept(plain);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "frames") << "a plain file named by mistake is left as it was";
  std::filesystem::remove(plain);

  // A character device that is no video device is opened, and its answer
  // to the first question refuses it.
  auto null = FileVideoDevice::open("/dev/null", error);
  ASSERT_TRUE(null) << error;
  std::string note;
  // Size and rate are ones the fake device was accepted with, which leaves the device itself as
  // the reason for the refusal.
  EXPECT_FALSE(V4l2Writer::open(std::move(null), "/dev/null", 320, 240, 60, 1, error, note));
  EXPECT_EQ(error, "--v4l2 /dev/null: not a video device");
}

// The real device path, where a v4l2loopback device exists.
TEST(V4l2Writer, ARealLoopbackDeviceTakesTheCanvas) {
  std::string found;
  // With an error code, a /dev that cannot be listed gives an empty loop, and so a skipped test,
  // rather than an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("video", 0) != 0) continue;
    std::string error;
    // This device lasts for one pass of the loop, so the one that matches is opened again below.
    auto device = FileVideoDevice::open(entry.path(), error);
    v4l2_capability cap{};
    if (device && device->control(VIDIOC_QUERYCAP, &cap) == 0 &&
        std::string(reinterpret_cast<const char*>(cap.driver)) == "v4l2 loopback") {
      found = entry.path();
      break;
    }
  }
  if (found.empty()) GTEST_SKIP() << "no v4l2loopback device under /dev (the kernel module is not loaded): skipped";
  std::string error, note;
  auto writer = V4l2Writer::open(FileVideoDevice::open(found, error), found, 320, 240, 60, 1, error, note);
  ASSERT_TRUE(writer) << error;
  Surface red(320, 240, PixelLayout::Rgb565);
  red.fill(0xF800);
  writer->offer(red, 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A dropped frame ends the wait too, so the check below fails at once instead of after ten
  // seconds.
  while (writer->sent() + writer->dropped() < 1 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(writer->sent(), 1u);
}

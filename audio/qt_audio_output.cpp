#include "audio/qt_audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "clips/audio_output.h"

namespace {

// About a fifth of a second of sound queued in the device: enough to ride
// over an irregular tick, little enough that a key press is heard at once.
constexpr int kBufferMilliseconds = 200;

// Push mode: the tick writes what the sink has room for and never waits.
class QtAudioOutput final : public AudioOutput {
 public:
  static std::unique_ptr<AudioOutput> open() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return nullptr;
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
      format = device.preferredFormat();
      format.setSampleFormat(QAudioFormat::Int16);
      if (format.channelCount() < 1 || format.sampleRate() <= 0 ||
          !device.isFormatSupported(format))
        return nullptr;
    }
    auto out = std::unique_ptr<QtAudioOutput>(new QtAudioOutput(device, format));
    if (!out->io_) return nullptr;
    return out;
  }

  int sampleRate() const override { return format_.sampleRate(); }
  int channels() const override { return format_.channelCount(); }

  size_t write(const int16_t* samples, size_t frames) override {
    if (!io_) return 0;
    const qsizetype frameBytes = static_cast<qsizetype>(channels()) * 2;
    const qsizetype room = sink_->bytesFree() / frameBytes;
    const size_t n = std::min(frames, static_cast<size_t>(std::max<qsizetype>(room, 0)));
    if (n == 0) return 0;
    const qint64 wrote =
        io_->write(reinterpret_cast<const char*>(samples), static_cast<qint64>(n) * frameBytes);
    return wrote > 0 ? static_cast<size_t>(wrote / frameBytes) : 0;
  }

  void clear() override {
    sink_->reset();
    io_ = sink_->start();
  }

 private:
  QtAudioOutput(const QAudioDevice& device, const QAudioFormat& format)
      : format_(format), sink_(std::make_unique<QAudioSink>(device, format)) {
    sink_->setBufferSize(format.bytesForDuration(kBufferMilliseconds * 1000));
    io_ = sink_->start();
    if (sink_->error() != QAudio::NoError) io_ = nullptr;
  }

  QAudioFormat format_;
  std::unique_ptr<QAudioSink> sink_;
  QIODevice* io_ = nullptr;  // owned by the sink
};

}  // namespace

void installQtAudioOutput(std::FILE* notes) {
  setAudioOutputFactory([notes] {
    std::unique_ptr<AudioOutput> out = QtAudioOutput::open();
    // Said once a run, the first time a movie's sound finds no device.
    static bool told = false;
    if (!out && !told && notes) {
      told = true;
      std::fputs("no audio output: movie sound is off\n", notes);
      std::fflush(notes);
    }
    return out;
  });
}

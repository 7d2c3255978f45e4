#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "render/encode_settings.h"

// The sound beside the pictures: interleaved signed 16-bit samples.
struct SoundSettings {
  int sampleRate = 48000;
  int channels = 2;
};

// One encoded output through libavcodec and libavformat: a picture stream
// and, when asked for, a sound stream (AAC in MP4, MOV and MPEG-TS, FLAC in
// Matroska), written to a file or sent to a stream address. Pictures are the
// canvas's 16-bit pixels; their timestamps are their frame indexes at the
// settings' rate, never a clock. Not thread-safe: one thread writes.
class VideoFile {
 public:
  struct Impl;

  // A file: the path is opened as a file whatever it looks like. A stream:
  // only srt:// and udp:// addresses are taken (see streamAddressProblem).
  // Null, with one line naming the cause in error, when the output cannot be
  // made: an encoder this FFmpeg lacks, a codec the container cannot hold,
  // settings the codec refuses, a file that cannot be created.
  static std::unique_ptr<VideoFile> openFile(const std::string& path, Container container,
                                             const VideoSettings& video, const SoundSettings* sound,
                                             std::string& error);
  static std::unique_ptr<VideoFile> openStream(const std::string& url, const VideoSettings& video,
                                               const SoundSettings* sound, std::string& error);
  // Without finish(), what was written stays as it is (the file is closed,
  // its index not written).
  ~VideoFile();
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;

  // Encodes one picture (rows of the settings' width, pitchBytes apart) as
  // frame `index`, which is above the last one written. False with the cause
  // when it could not be encoded or written (a full disk, a peer gone).
  bool writePicture(const uint16_t* pixels, int pitchBytes, int64_t index, std::string& error);
  // The next `frames` sample frames of the sound stream (none: ignored).
  bool writeSound(const int16_t* samples, size_t frames, std::string& error);
  // Drains the encoders, writes the container's index and closes the output.
  bool finish(std::string& error);

  int64_t picturesWritten() const;

 private:
  explicit VideoFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Why the address cannot be streamed to (not srt:// or udp://, no host or
// port), or empty.
std::string streamAddressProblem(const std::string& url);

// Writes outPath in `container`: the pictures of videoPath (a file written by
// VideoFile, copied as they are) with the sound of pcmPath (raw interleaved
// samples in `sound`'s format) encoded beside them. False with the cause.
bool addSoundTrack(const std::string& videoPath, const std::string& pcmPath, const std::string& outPath,
                   Container container, const SoundSettings& sound, std::string& error);

// Whether this FFmpeg can encode the codec (its encoder is built in).
bool encoderAvailable(VideoCodecChoice codec);

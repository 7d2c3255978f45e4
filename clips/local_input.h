#pragma once
// Opening clip files for FFmpeg as local regular files only. Only the clip
// readers' own files include this header.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>

#include <string>

#include "clips/read_deadline.h"

// How long one open (the demuxer's header and probing) may take before FFmpeg
// is told to give up; one read or seek has inputReadMs().
inline constexpr int kInputOpenMs = 3000;

// Design note: a picture larger than 8192 pixels a side or 40 megapixels is
// refused before it is decoded, silently as any file FFmpeg cannot open: it
// would take hundreds of megabytes and seconds of a tick for a 320 x 240
// picture. Decoders enforce the bound themselves (their max_pixels) the moment
// a header names the size, so probing never allocates such a picture.
inline constexpr int kMaxPictureSide = 8192;
inline constexpr int64_t kMaxPicturePixels = 40000000;
bool pictureTooLarge(int64_t width, int64_t height);
// Sets a decoder's picture bound; before avcodec_open2.
void boundDecoder(AVCodecContext* codec);
// avformat_find_stream_info with every probing decoder bounded the same way.
int findStreamInfo(AVFormatContext* ctx);

// Opens path itself, without blocking and without any protocol (a name such
// as "http://..." or "file:..." is a file name like any other), checks that
// what it opened is a regular file, and hands FFmpeg that descriptor: no
// FIFO, device, socket or network source ever reaches a demuxer, and no file
// swapped in between a check and the open either. Files the demuxer opens
// beside it (image sequences) go through the same check; nothing but local
// files is whitelisted. The context gets an interrupt callback whose deadline
// is kInputOpenMs from now. Returns avformat_open_input's result; on success
// *ctx is closed by InputCloser as any other input.
int openLocalInput(AVFormatContext** ctx, const std::string& path, const AVInputFormat* format);

// Gives a context opened by openLocalInput `ms` more milliseconds of reading
// from now; the readers call it before their reads and seeks.
void armInputDeadline(AVFormatContext* ctx, int ms = inputReadMs());

// Closes a context opened by openLocalInput, with its descriptor.
void closeLocalInput(AVFormatContext* ctx);

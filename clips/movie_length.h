#pragma once
#include <string>

struct AVInputFormat;

// Design note: a movie whose header tells no length (a Matroska file whose
// Duration was never written, a recording cut short) is measured from the end
// of its file: a seek past its last picture lands on its last key frame (by
// the container's index where there is one, else by the demuxer's own search),
// and the packets read from there to the end give the latest time a picture
// shows until, its time plus its duration. Nothing is decoded. The file is
// opened a second time for it, so the reader's own demuxer stays where the
// open left it.
//
// The length in seconds from the stream's start of the picture stream
// `streamIndex` of `path`, read with the demuxer `format` (null probes);
// frameSeconds stands for a packet's duration when it has none. 0 when it
// cannot be told: the file cannot seek, the stream is no picture stream, no
// packet tells its time, the packets run on past what one tail may hold, the
// read stalls, or the length is not a plausible one.
double lengthFromLastPackets(const std::string& path, const AVInputFormat* format, int streamIndex,
                             double frameSeconds);

// The longest length believed; a longer one is taken for damage.
inline constexpr double kMaxLearntSeconds = 24 * 3600.0;

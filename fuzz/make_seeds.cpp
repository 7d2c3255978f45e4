// Writes the starting corpus of every fuzz target into OUT/<target>/: clips
// made by the media writer (small, so that each run is quick), key maps,
// events files and command lines. Run by `make fuzz`; nothing it writes is
// kept in the tree.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clips/ffmpeg_log.h"
#include "lengthless_movie.h"
#include "media_writer.h"

namespace fs = std::filesystem;
using namespace media_writer;

namespace {

// Counts the seeds that could not be written. Work goes on after a failure, so one run reports
// them all, and main turns the count into its exit status.
int failures = 0;

// The picture callback handed to the media writers. The casts wrap at 256, so x = 40 in frame 0
// gives 280 - 256 = 24, and the index shifts two of the channels so that successive frames differ.
void paint(int index, const Picture& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      p.set(x, y, static_cast<uint8_t>(x * 7 + index * 20), static_cast<uint8_t>(y * 5), static_cast<uint8_t>(index * 40));
}

// A file that cannot be opened reads as an empty string and is not counted as a failure here.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that never opened fails this test too, so one message covers both opening and
  // writing.
  if (!out) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    ++failures;
  }
}

void rawAvi(const fs::path& dir, const std::string& name, const RawAviSpec& spec) {
  std::string error;
  if (!writeRawAvi((dir / name).string(), spec, paint, &error)) {
    std::fprintf(stderr, "make_seeds: %s: %s\n", name.c_str(), error.c_str());
    ++failures;
  }
}

void movie(const fs::path& dir, const std::string& name, const MovieSpec& spec) {
  const MovieResult r = writeMovie((dir / name).string(), spec, paint);
  if (!r.ok) {
    std::fprintf(stderr, "make_seeds: %s: %s\n", name.c_str(), r.error.c_str());
    ++failures;
  }
}

MovieSpec small(Container c, VideoCodec v, int frames, bool sound = false) {
  MovieSpec s;
  s.container = c;
  s.video = v;
  s.width = 32;
  s.height = 24;
  s.frames = frames;
  s.fps = 25;
  s.gop = 4;
  s.sound = sound;
  s.soundSeconds = 0.3;
  return s;
}

// AVIs as the clip check sees them: uncompressed ones stored as they are
// (true and lying headers), and compressed ones through a decoder.
void aviSeeds(const fs::path& dir) {
  RawAviSpec accepted;
  accepted.frames = 2;
  rawAvi(dir, "raw-320x240.avi", accepted);
  // The base of the raw variants below; each copies it and changes only what its file name speaks
  // of.
  RawAviSpec tiny;
  tiny.width = 16;
  tiny.height = 8;
  tiny.frames = 3;
  rawAvi(dir, "raw-16x8.avi", tiny);
  RawAviSpec topDown = tiny;
  topDown.bitCount = 16;
  topDown.topDown = true;
  rawAvi(dir, "raw-16x8-555-topdown.avi", topDown);
  RawAviSpec lying = tiny;
  // The header claims a length of 1000 and 320 x 240, while the file holds 3 frames of 16 x 8. A
  // reader that sized its buffers or its index range by the header would go wrong here.
  lying.headerLength = 1000;
  lying.headerWidth = 320;
  lying.headerHeight = 240;
  rawAvi(dir, "raw-lying-header.avi", lying);
  RawAviSpec zeroRate = tiny;
  // Rate and scale are both zero, so a frame rate worked out by dividing one by the other has no
  // value.
  zeroRate.rate = 0;
  zeroRate.scale = 0;
  rawAvi(dir, "raw-zero-rate.avi", zeroRate);

  // Enlarged to 320 x 240; the MPEG-4 and H.264 seeds named small keep 32 x 24, so compressed
  // clips of both sizes are in the corpus.
  MovieSpec mjpeg = small(Container::Avi, VideoCodec::Mjpeg, 5);
  mjpeg.width = 320;
  mjpeg.height = 240;
  movie(dir, "mjpeg-320x240.avi", mjpeg);
  movie(dir, "mpeg4-small.avi", small(Container::Avi, VideoCodec::Mpeg4, 8));
  // Valid AVIs whose decoder holds pictures back: B-frames.
  MovieSpec bFrames = small(Container::Avi, VideoCodec::Mpeg4, 8);
  bFrames.width = 320;
  bFrames.height = 240;
  bFrames.bFrames = 2;
  movie(dir, "mpeg4-bframes-320x240.avi", bFrames);
  movie(dir, "h264-small.avi", small(Container::Avi, VideoCodec::H264, 8));
  movie(dir, "mjpeg-sound.avi", small(Container::Avi, VideoCodec::Mjpeg, 4, true));
}

// Raw AAC frames can be joined end to end: the sound changes from stereo to
// mono part way, as broadcast recordings do.
void layoutChange(const fs::path& dir, const std::string& name) {
  // Works because each ADTS frame carries its own header with the channel layout, so no file
  // header has to be mended after joining. Each piece has 0.2 seconds of sound and no pictures.
  MovieSpec part = small(Container::Adts, VideoCodec::None, 0, true);
  part.soundSeconds = 0.2;
  std::string joined;
  for (const int channels : {2, 1}) {
    part.channels = channels;
    // Both pieces use this name in turn. Each is read and removed within its pass, so the corpus
    // folder is left with the joined file only.
    const fs::path piece = dir / (name + ".part");
    movie(dir, piece.filename().string(), part);
    joined += readAll(piece.string());
    fs::remove(piece);
  }
  writeFile(dir / name, joined);
}

// Playlists that name something other than a local file, or a file that never
// ends: clips open as local regular files only.
void playlistSeeds(const fs::path& dir) {
  // Both lists are complete, with a duration and an end mark, so what sets them apart is the entry
  // itself: one is a network address, the other a device that can be read for ever.
  writeFile(dir / "remote.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:9/a.ts\n#EXT-X-ENDLIST\n");
  writeFile(dir / "endless.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:/dev/zero\n#EXT-X-ENDLIST\n");
}

// Spreads the seeds over containers and codecs, with pictures alone, sound alone and both, a still
// and an animation, followed by the files made to be awkward.
void movieSeeds(const fs::path& dir) {
  movie(dir, "h264-sound.mp4", small(Container::Mp4, VideoCodec::H264, 12, true));
  movie(dir, "mjpeg.mov", small(Container::Mov, VideoCodec::Mjpeg, 6));
  movie(dir, "mpeg4.mkv", small(Container::Mkv, VideoCodec::Mpeg4, 10));
  // No length in its header: measured from its last packets.
  movie(dir, "mpeg4-nolength.mkv", small(Container::Mkv, VideoCodec::Mpeg4, 10));
  // The file is first written as usual and then altered in place. If there is no Duration to
  // remove, the seed would not test what it is for, so that counts as a failure.
  if (!forgetMatroskaDuration((dir / "mpeg4-nolength.mkv").string())) {
    std::fprintf(stderr, "make_seeds: mpeg4-nolength.mkv: no Duration element\n");
    ++failures;
  }
  movie(dir, "anim.gif", small(Container::Gif, VideoCodec::Gif, 4));
  movie(dir, "still.png", small(Container::Png, VideoCodec::Png, 1));
  movie(dir, "tone.m4a", small(Container::M4a, VideoCodec::None, 0, true));
  movie(dir, "mjpeg-sound.avi", small(Container::Avi, VideoCodec::Mjpeg, 4, true));
  layoutChange(dir, "stereo-then-mono.aac");
  playlistSeeds(dir);
  // Wider than any picture is allowed to be, in a file of a few hundred bytes.
  std::string error;
  // Written by a function of its own instead of movie(), so it reports its own failure.
  if (!writeBlankPng((dir / "blank-9000x16.png").string(), 9000, 16, &error)) {
    std::fprintf(stderr, "make_seeds: blank-9000x16.png: %s\n", error.c_str());
    ++failures;
  }
  // Codecs performers bring, where this FFmpeg can write them.
  const struct {
    const char* name;
    // The name FFmpeg knows the encoder by, which can differ from the codec's: HEVC is asked for
    // as libx265.
    const char* encoder;
    Container container;
    VideoCodec codec;
  } optional[] = {{"vp9.webm", "libvpx-vp9", Container::Webm, VideoCodec::Vp9},
                  {"prores.mov", "prores_ks", Container::Mov, VideoCodec::ProRes},
                  {"hap.mov", "hap", Container::Mov, VideoCodec::Hap},
                  {"hevc.mp4", "libx265", Container::Mp4, VideoCodec::Hevc}};
  // An encoder that is absent skips its seed without counting a failure, so the corpus can still
  // be made with a smaller FFmpeg build.
  for (const auto& o : optional)
    if (hasEncoder(o.encoder)) movie(dir, o.name, small(o.container, o.codec, 4));
}

// Some of these repeat the movie seeds, because each target starts from its own folder.
void soundSeeds(const fs::path& dir) {
  layoutChange(dir, "stereo-then-mono.aac");
  movie(dir, "tone.m4a", small(Container::M4a, VideoCodec::None, 0, true));
  movie(dir, "h264-sound.mp4", small(Container::Mp4, VideoCodec::H264, 8, true));
  movie(dir, "mpeg4-sound.mkv", small(Container::Mkv, VideoCodec::Mpeg4, 8, true));
  movie(dir, "pcm-sound.avi", small(Container::Avi, VideoCodec::Mjpeg, 4, true));
}

// The header list is all the reader looks at; the first few kilobytes of each
// AVI keep the corpus small.
void riffSeeds(const fs::path& avis, const fs::path& dir) {
  // Reads what aviSeeds has written, so it must run after it; from an empty folder it would make
  // no seeds and report nothing.
  for (const auto& entry : fs::directory_iterator(avis)) {
    std::string bytes = readAll(entry.path().string());
    // Longer files are cut at 4096 bytes, shorter ones are kept whole.
    if (bytes.size() > 4096) bytes.resize(4096);
    writeFile(dir / entry.path().filename(), bytes);
  }
}

// Builds a key map's bytes by chained calls: the opening mark, then for each bank a count followed
// by its records. Nothing checks the order or the counts, which lets the seeds be malformed on
// purpose.
struct KeyMap {
  std::string b = "QZARTO_v01";
  // Starts a bank with a zero byte and the number of records; the caller must add that many.
  KeyMap& bank(uint8_t count) {
    b += '\0';
    b += static_cast<char>(count);
    return *this;
  }
  // One record: the key index, four fixed bytes, the length in four bytes, the path and its
  // closing zero.
  KeyMap& record(uint8_t index, const std::string& path, int extraLength = 0) {
    b += static_cast<char>(index);
    b += std::string("\xDE\xAD\xBE\xEF", 4);
    // The length includes the closing zero: "/a.mov" has 6 characters and is stored as 7.
    // extraLength only raises the number, so the caller appends the bytes it promises.
    const uint32_t length = static_cast<uint32_t>(static_cast<int>(path.size()) + 1 + extraLength);
    // Lowest byte first, whatever the machine's own order: 7 becomes 07 00 00 00.
    for (int k = 0; k < 4; ++k) b += static_cast<char>(length >> (8 * k));
    b += path;
    b += '\0';
    return *this;
  }
};

void keyMapSeeds(const fs::path& dir) {
  KeyMap full;
  // Three records in each of 12 banks, with the index running on across them: bank 0 has 0 to 2,
  // bank 11 has 33 to 35.
  for (int bank = 0; bank < 12; ++bank) {
    full.bank(3);
    for (int k = 0; k < 3; ++k)
      full.record(static_cast<uint8_t>(bank * 3 + k), "/clips/set" + std::to_string(bank) + "/c" + std::to_string(k) + ".avi");
  }
  writeFile(dir / "twelve-banks.kmp", full.b);
  writeFile(dir / "one-key.kmp", KeyMap().bank(1).record(0, "/a.mov").b);
  // Both indexes lie above 35, the highest in the full map.
  writeFile(dir / "no-such-key.kmp", KeyMap().bank(2).record(45, "/x.avi").record(39, "/y.avi").b);
  // With the closing zero the stored length is 256, or 00 01 00 00, so it no longer fits in the
  // lowest byte.
  writeFile(dir / "long-path.kmp", KeyMap().bank(1).record(2, std::string(255, 'p')).b);
  KeyMap padded;
  // The stored length is 8 + 1 + 12 = 21, and the 12 zero bytes added next make the file as long
  // as it claims.
  padded.bank(1).record(3, "/pad.avi", 12);
  padded.b += std::string(12, '\0');
  writeFile(dir / "padded-path.kmp", padded.b);
  // The full map has 1048 bytes and the cut falls at 524, two bytes before the end of the sixth
  // bank: its last path loses its final letter and its closing zero.
  const std::string cut = full.b.substr(0, full.b.size() / 2);
  writeFile(dir / "cut-off.kmp", cut);
  writeFile(dir / "magic-only.kmp", KeyMap().b);
  // The mark is ten characters long, so everything after it is unchanged and the file differs in
  // one digit only.
  writeFile(dir / "wrong-magic.kmp", "QZARTO_v02" + full.b.substr(10));
}

void eventsSeeds(const fs::path& dir) {
  // A comment, an empty line and a line ending in \r\n stand among the events. Times never go
  // down, and equal ones are used as well.
  writeFile(dir / "every-kind.txt",
            "# every kind of line\n"
            "{\"t\":0,\"folder\":{\"row\":0,\"path\":\"/clips/set1\"}}\n"
            "{\"t\":0,\"folder\":{\"row\":2,\"path\":null}}\n"
            "{\"t\":10,\"drop\":[\"/clips/a.avi\",\"b.mov\",\"../c/./d.mp4\"]}\n"
            "{\"t\":20,\"key\":30,\"down\":true}\n"
            "\n"
            "{\"t\":40,\"key\":30,\"down\":false}\r\n"
            "{\"t\":50,\"fkey\":3}\n"
            "{\"t\":60,\"click\":[120,-4]}\n"
            "{\"t\":70,\"menu\":40001}\n"
            "{\"t\":80,\"paint\":true}\n"
            "{\"t\":90,\"shot\":\"out/a.png\"}\n"
            "{\"t\":90,\"preview\":\"p.png\"}\n"
            "{\"t\":100,\"state\":\"s.json\"}\n"
            "{\"t\":110,\"midi\":[144,36,100]}\n"
            "{\"t\":120,\"midi\":[192,3]}\n"
            "{\"t\":130,\"osc\":[\"/velmora/key\",30,1]}\n"
            "{\"t\":140,\"osc\":[\"/velmora/clear\"]}\n");
  // Covers escapes for accented letters, a surrogate pair for one character beyond 16 bits and a
  // control character. The hex form carries path bytes that are not valid UTF-8, such as ff.
  writeFile(dir / "unicode-paths.txt",
            "{\"t\":0,\"drop\":[\"/clips/\\u00e9t\\u00e9/\\ud83c\\udfb5.avi\",\"/x/\\u0001y\"]}\n"
            "{\"t\":5,\"folder\":{\"row\":1,\"path\":\"/a//b/../c/\"}}\n"
            "{\"t\":6,\"drop\":[{\"hex\":\"2f636c6970732fff2e617669\"},\"/ok.avi\"]}\n"
            "{\"t\":7,\"folder\":{\"row\":0,\"path\":{\"hex\":\"2fe9\"}}}\n");
  // The first line is good and the second has key 300, too large for a byte, so the refusal comes
  // when an event has already been read.
  writeFile(dir / "bad-line.txt", "{\"t\":0,\"key\":1,\"down\":true}\n{\"t\":1,\"key\":300,\"down\":true}\n");
  // Each line is valid by itself; only the step back from 10 to 9 is wrong.
  writeFile(dir / "back-in-time.txt", "{\"t\":10,\"paint\":true}\n{\"t\":9,\"paint\":true}\n");
}

void commandLineSeeds(const fs::path& dir) {
  auto line = [&](const std::string& name, const std::vector<std::string>& args) {
    std::string bytes;
    // Ends each argument with a zero byte, as the command-line target splits its input, so empty
    // arguments would survive too.
    for (const std::string& a : args) bytes += a + '\0';
    writeFile(dir / name, bytes);
  };
  // Joined and separate values are mixed here and below, so that both ways of giving an option are
  // in the corpus.
  line("window.args", {"--pixel-layout", "555", "--demo", "--folder-a=/clips/a", "--folder-c", "/c", "x.avi"});
  line("headless.args", {"--headless", "--events", "run.txt", "--tick-ms=33", "--answer", "cancel", "--", "-dash.mov"});
  line("record.args", {"--record=take1.txt", "--folder-b", "/b", "-", "y.mp4"});
  line("controllers.args", {"--midi", "nano", "--midi-map", "m.map", "--osc=9000", "--osc-any", "--osc-feedback",
                            "127.0.0.1:9001", "z.avi"});
  line("output.args", {"--keymap", "set.kmp", "--bank", "3", "--folder-b=/b3", "--output-screen", "1", "--output-fit=fill",
                       "--output-filter", "smooth"});
  line("save-keymap.args", {"--demo", "--bank=11", "--folder-a", "/a", "--save-keymap", "out.kmp"});
  // An option with an equals sign and nothing after it: the value is present but empty.
  line("midi-list.args", {"--midi=", "--midi-list"});
  // A tick of 0 is below the least allowed, 1, and 16 names neither pixel layout.
  line("bad.args", {"--tick-ms", "0", "--pixel-layout=16"});
}

void midiMapSeeds(const fs::path& dir) {
  // A zero byte divides the map's text from the raw MIDI bytes. Those are given with their length,
  // 17, because they contain a zero that would otherwise end the string early.
  writeFile(dir / "every-kind.map",
            std::string("# a pad controller\n"
                        "note 36 1\n"
                        "NOTE 40 channel 10 space   # channel ten only\n"
                        "cc 64 LSHIFT\n"
                        "note 90 scan 157\n"
                        "cc 7 mix\n"
                        "program 3 bank 3\n"
                        "note 37 bank 11\n") +
                '\0' + std::string("\x90\x24\x64\x80\x24\x00\xb0\x07\x40\xc0\x03\x99\x28\x7f\xb0\x40\x7f", 17));
  // The same note is mapped to two different keys.
  writeFile(dir / "twice.map", "note 36 1\nnote 36 2\n");
  // MIDI has channels 1 to 16, so 17 is just past the end.
  writeFile(dir / "bad-channel.map", "cc 1 channel 17 mix\n");
}

void oscSeeds(const fs::path& dir) {
  // Strings and blobs padded to four bytes, numbers big-endian.
  auto padded = [](std::string s) {
    // One zero is added before the padding, so a string that already fills its last group still
    // gets an end: "/velmora/key" has 12 characters and becomes 16 bytes, while ",ii" becomes 4.
    s += '\0';
    while (s.size() % 4) s += '\0';
    return s;
  };
  auto i32 = [](int32_t v) {
    std::string s(4, '\0');
    // The shifts run 24, 16, 8, 0, so 30 becomes 00 00 00 1e. The value is made unsigned first, so
    // a negative one gives its plain bit pattern.
    for (int k = 0; k < 4; ++k) s[static_cast<size_t>(k)] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * k));
    return s;
  };
  const std::string key = padded("/velmora/key") + padded(",ii") + i32(30) + i32(1);
  const std::string mix = padded("/velmora/mix") + padded(",f") + std::string("\x41\x80\x00\x00", 4);
  // A 64-bit argument made of two halves, the high one first, which gives 5.
  const std::string bank = padded("/velmora/bank") + padded(",h") + i32(0) + i32(5);
  writeFile(dir / "key.osc", key);
  writeFile(dir / "mix-float.osc", mix);
  writeFile(dir / "bank-int64.osc", bank);
  writeFile(dir / "text-argument.osc", padded("/velmora/clear") + padded(",s") + padded("all"));
  // A bundle is its name, eight bytes of time and then elements, each led by its size. This one
  // holds the 24-byte mix message and is 8 + 8 + 4 + 24 = 44 bytes long.
  const std::string inner = padded("#bundle") + std::string(8, '\1') + i32(static_cast<int32_t>(mix.size())) + mix;
  // The outer bundle holds a plain message and then the inner bundle, so a reader has to step over
  // the first by its size and then descend into the second.
  writeFile(dir / "nested-bundle.osc", padded("#bundle") + std::string(8, '\0') + i32(static_cast<int32_t>(key.size())) +
                                           key + i32(static_cast<int32_t>(inner.size())) + inner);
}

// Format index, source size, target, target size, flags, colour tags: the
// widths that once ran the scaler off a compressed AVI's rows, a movie's
// usual reduction, a quarter turn, bottom-up rows.
void pictureScalerSeeds(const fs::path& dir) {
  // Packs one case into 14 bytes, two-byte numbers with the low byte first. Sizes are stored less
  // one, so zero stands for one pixel and no size can be empty: a width of 360 is kept as 359,
  // bytes 67 01.
  auto seed = [](unsigned format, unsigned w, unsigned h, unsigned target, unsigned dw, unsigned dh,
                 unsigned flags) {
    std::string s;
    for (unsigned v : {format, w - 1, h - 1}) s += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    s += static_cast<char>(target);
    for (unsigned v : {dw - 1, dh - 1}) s += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    s += {static_cast<char>(flags), 1, 1};
    return s;
  };
  int n = 0;
  for (unsigned w : {2u, 8u, 62u, 126u, 318u, 360u})
    writeFile(dir / ("avi-width-" + std::to_string(w) + ".bin"), seed(0, w, 240, 2, w, 240, 16));
  // Steps through the formats by 7, giving 35 files. Since 7 shares no factor with 3 or 8, the
  // targets and the low three flag bits take all their values along the way. The file number
  // counts the steps, so format 7 is in format-1.bin.
  for (unsigned format = 0; format < 240; format += 7)
    writeFile(dir / ("format-" + std::to_string(n++) + ".bin"), seed(format, 399, 33, format % 3, 320, 240, format & 7));
}

}  // namespace

// Returns 0 when all went well, 1 when a seed failed and 2 for a wrong call.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  silenceFfmpegLog();
  // These names must match the folders used below, since the seed writers do not create them.
  // Emptying a folder first clears out seeds of earlier runs, along with anything else kept there.
  for (const char* t : {"avi", "riff_header", "movie", "sound", "key_map", "events", "command_line", "midi_map", "osc", "picture_scaler"}) {
    fs::remove_all(out / t);
    fs::create_directories(out / t);
  }
  aviSeeds(out / "avi");
  // Must follow aviSeeds, whose files it shortens.
  riffSeeds(out / "avi", out / "riff_header");
  movieSeeds(out / "movie");
  soundSeeds(out / "sound");
  keyMapSeeds(out / "key_map");
  eventsSeeds(out / "events");
  commandLineSeeds(out / "command_line");
  midiMapSeeds(out / "midi_map");
  oscSeeds(out / "osc");
  pictureScalerSeeds(out / "picture_scaler");
  return failures == 0 ? 0 : 1;
}
